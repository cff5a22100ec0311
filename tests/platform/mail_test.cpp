/*
 * Exercises local mail transfer, attachment look-up and the user name taken from settings, against
 * real files in a scratch environment. The fixture saves one mail with two attached files; one
 * test sends it to the mail box twice and compares the copies with it, another walks its
 * attachments by index. The user-name test needs no mail and builds a new environment for each
 * settings text. Databases are opened by relative name and checked through the environment's path,
 * so the environment must exist first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

using zvtest::ScratchEnv;

// A saved mail with two attachments in "mail/jdoe.nsf".
class Mail : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("mail/jdoe.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail/jdoe.nsf", &db_), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
        NSFItemSetText(note_, "Subject", "Report", 6);
        zvtest::WriteFile(env_.path("a.txt"), "first file");
        zvtest::WriteFile(env_.path("b.pdf"), "second, longer file");
        ASSERT_EQ(NSFNoteAttachFile(note_, "$FILE", 5, env_.path("a.txt").c_str(), "a.txt", 0), NOERROR);
        // A text item between the two $FILE items: index 1 must pass over it, as the index counts
        // attachments and not items.
        NSFItemSetText(note_, "Between", "x", 1);
        // Attached under a name other than the file's own, so finding "Report B.pdf" later proves
        // that the given name is kept. This one reads back as HOST_STREAM, the one attached with 0
        // as HOST_MSDOS.
        ASSERT_EQ(NSFNoteAttachFile(note_, "$FILE", 5, env_.path("b.pdf").c_str(), "Report B.pdf", 0x0900), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
    }
    // Runs even when an ASSERT in SetUp has failed, so either handle may still be 0 here.
    void TearDown() override {
        NSFNoteClose(note_);
        NSFDbClose(db_);
    }
    ScratchEnv env_;
    DBHANDLE db_ = 0;
    NOTEHANDLE note_ = 0;
};

TEST_F(Mail, TransferStoresANewCopyInTheMailBox) {
    ASSERT_NE(access(env_.path(MAIL_BOX_NAME).c_str(), F_OK), 0);
    ASSERT_EQ(MailTransferMessageLocal(note_), NOERROR);  // creates mail.box
    ASSERT_EQ(MailTransferMessageLocal(note_), NOERROR);

    DBHANDLE box = 0;
    ASSERT_EQ(NSFDbOpen(MAIL_BOX_NAME, &box), NOERROR);
    ORIGINATORID original{};
    NOTEID originalId = 0;
    NSFNoteGetInfo(note_, _NOTE_OID, &original);
    NSFNoteGetInfo(note_, _NOTE_ID, &originalId);
    std::vector<UNID> unids;
    // The new mail box numbers its notes from 0x100 in steps of 4, so two transfers give 0x100 and
    // 0x104.
    for (NOTEID id : {NOTEID(0x100), NOTEID(0x104)}) {
        NOTEHANDLE copy = 0;
        ASSERT_EQ(NSFNoteOpen(box, id, 0, &copy), NOERROR) << id;
        char subject[32] = {};
        NSFItemGetText(copy, "Subject", subject, sizeof subject);
        EXPECT_STREQ(subject, "Report");
        ORIGINATORID oid{};
        NSFNoteGetInfo(copy, _NOTE_OID, &oid);
        // The first 16 bytes are the UNID, File and Note; a transferred mail must get its own.
        EXPECT_NE(std::memcmp(&oid, &original, 16), 0);
        unids.push_back(UNID{oid.File, oid.Note});
        // The attachment's bytes came along into the mail box.
        BLOCKID item{};
        char name[MAXPATH] = {};
        ASSERT_TRUE(MailGetMessageAttachmentInfo(copy, 1, &item, name, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_STREQ(name, "Report B.pdf");
        ASSERT_EQ(NSFNoteExtractFile(copy, item, env_.path("out.pdf").c_str(), nullptr), NOERROR);
        EXPECT_EQ(zvtest::ReadFile(env_.path("out.pdf")), "second, longer file");
        NSFNoteClose(copy);
    }
    EXPECT_NE(std::memcmp(&unids[0], &unids[1], sizeof(UNID)), 0);
    NSFDbClose(box);

    // The note handed over is unchanged.
    NOTEID after = 0;
    NSFNoteGetInfo(note_, _NOTE_ID, &after);
    EXPECT_EQ(after, originalId);
    EXPECT_EQ(MailTransferMessageLocal(0), ERR_INVALID_HANDLE);
}

TEST_F(Mail, AttachmentInfoWalksTheFileItemsByIndex) {
    BLOCKID item{};
    char name[MAXPATH] = {};
    DWORD size = 0;
    // Starting at 9 shows that the 0 expected for the attributes was written by the call.
    WORD attributes = 9, host = 9;
    TIMEDATE created{}, modified{};
    ASSERT_TRUE(MailGetMessageAttachmentInfo(note_, 0, &item, name, &size, &attributes, &host, &created, &modified));
    EXPECT_STREQ(name, "a.txt");
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(attributes, 0);
    EXPECT_EQ(host, HOST_MSDOS);
    EXPECT_NE(modified.Innards[1], 0u);
    WORD type = 0;
    EXPECT_EQ(NSFItemQuery(note_, item, nullptr, 0, nullptr, nullptr, &type, nullptr, nullptr), NOERROR);
    EXPECT_EQ(type, TYPE_OBJECT);

    ASSERT_TRUE(MailGetMessageAttachmentInfo(note_, 1, nullptr, name, &size, nullptr, &host, nullptr, nullptr));
    EXPECT_STREQ(name, "Report B.pdf");
    EXPECT_EQ(size, 19u);
    EXPECT_EQ(host, HOST_STREAM);

    // A miss also empties the name, which still holds "Report B.pdf" from the call before.
    EXPECT_FALSE(MailGetMessageAttachmentInfo(note_, 2, &item, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(MailGetMessageAttachmentInfo(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// ZVPUserName wins; when it is absent or empty ServerName stands in, and "Mail1/Acme" comes back
// as "CN=Mail1/O=Acme". With neither, the old buffer content must be cleared.
TEST(MailUser, EffectiveUserNameFromSettings) {
    struct Case {
        const char *ini;
        STATUS status;
        const char *name;
    } cases[] = {
        {"ZVPUserName=CN=Alice Smith/O=Acme\nServerName=CN=Mail1/O=Acme\n", NOERROR, "CN=Alice Smith/O=Acme"},
        {"ServerName=Mail1/Acme\n", NOERROR, "CN=Mail1/O=Acme"},
        {"ZVPUserName=\nServerName=CN=Mail1/O=Acme\n", NOERROR, "CN=Mail1/O=Acme"},
        {"Domain=Acme\n", ERR_NO_USER, ""},
        {"ZVPUserName=\nServerName=\n", ERR_NO_USER, ""},
    };
    for (const Case &c : cases) {
        ScratchEnv env(c.ini);
        char buf[MAXUSERNAME] = "garbage";
        EXPECT_EQ(SECKFMGetUserName(buf), c.status) << c.ini;
        EXPECT_STREQ(buf, c.name) << c.ini;
    }
}

}  // namespace
