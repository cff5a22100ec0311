/*
 * Checks how a mail is copied into a store database and who may read the copy. A test builds a
 * mail, runs the copy and then inspects the store's documents, the returned id text and the
 * $Readers item; later tests call the steps that collect readers directly. Group expansion, the
 * special job title and the domain filter are driven by the shared settings, and names are
 * resolved through a directory that the test must create first.
 */
#include "app/message_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/directory_lookup.h"
#include "app/unid_text.h"
#include "app_fixture.h"
#include "support/directory_fixture.h"
#include "zvp/mail.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using Entries = std::vector<std::string>;

// GoogleTest constructs the fixture anew for each test, so a test starts with its own store handle
// and an empty id text.
class MessageStore : public zvtest::AppFixture {
protected:
    // A null sender leaves the From item out altogether, which lets a case look at recipients
    // alone. The note is not saved here; tests that need it on disk update it themselves.
    NOTEHANDLE Mail(const char *from, const Entries &sendTo) {
        NOTEHANDLE n = NewNote();
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", "Contract");
        SetText(n, "Body", "See the attached drawings.");
        if (from) SetText(n, "From", from);
        SetList(n, "SendTo", sendTo);
        return n;
    }

    // A file of `size` bytes in the data directory, its content returned.
    std::string File(const std::string &name, size_t size) {
        std::string content(size, '\0');
        // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is 36. A piece copied to the wrong offset therefore shows up in the comparison.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
        zvtest::WriteFile(env.path(name), content);
        return content;
    }

    // The stored names of the note's attachments, with their decoded contents.
    std::vector<std::pair<std::string, std::string>> Attachments(NOTEHANDLE n) {
        std::vector<std::pair<std::string, std::string>> out;
        BLOCKID item{};
        char name[256];
        // The index runs upward until the call reports that there is no such attachment, so the
        // result keeps the note's own order.
        for (WORD i = 0; MailGetMessageAttachmentInfo(n, i, &item, name, nullptr, nullptr, nullptr, nullptr, nullptr);
             ++i) {
            // Every attachment is extracted to this same path, so its content has to be read back
            // before the next round overwrites it.
            const std::string path = env.path("extracted.bin");
            EXPECT_EQ(NSFNoteExtractFile(n, item, path.c_str(), nullptr), 0) << name;
            out.emplace_back(name, zvtest::ReadFile(path));
        }
        return out;
    }

    // The item must be located first, since the query works on its block id. A missing item gives
    // 0, so a test that expects certain bits fails instead of passing by accident.
    static WORD Flags(NOTEHANDLE n, const char *name) {
        BLOCKID item{};
        WORD flags = 0;
        if (NSFItemInfo(n, name, static_cast<WORD>(std::strlen(name)), &item, nullptr, nullptr, nullptr)) return 0;
        NSFItemQuery(n, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
        return flags;
    }

    DBHANDLE store = NewDatabase("store.nsf");
    char unid[ZV_UNID_TEXT_SIZE] = "";
};

TEST_F(MessageStore, AnUnsignedMailBecomesANewNoteWithItsItemsAndOleObjects) {
    NOTEHANDLE mail = Mail("CN=Ann Lee/O=Acme", {"CN=Bob Ray/O=Acme"});
    // This reader must not survive: the copy's list is built anew from sender and recipients, not
    // added to what the mail carried.
    SetList(mail, "$Readers", {"CN=Old Reader/O=Acme"});
    SetText(mail, "$ZuvoServer", "CN=Hub/O=Acme");
    // An ordinary attachment, there to show that the copy leaves it out and takes just the OLE
    // objects.
    const std::string plain = File("report.pdf", 5000);
    const std::string ole = File("sheet.ole", 40000);   // more than two pieces of the object copy
    const std::string packed = File("packed.ole", 30000);
    ASSERT_EQ(NSFNoteAttachFile(mail, "$FILE", 5, env.path("report.pdf").c_str(), "report.pdf", HOST_MSDOS), 0);
    ASSERT_EQ(NSFNoteAttachOLE2Object(mail, "sheet.ole", env.path("sheet.ole").c_str()), 0);
    // A compressed object: the stored bytes are fewer than the file's.
    ASSERT_EQ(NSFNoteAttachFile(mail, "$FILE", 5, env.path("packed.ole").c_str(), "packed.ole",
                                HOST_OLE | COMPRESS_LZ1),
              0);
    ASSERT_EQ(NSFNoteUpdate(mail, UPDATE_FORCE), 0);

    WORD mix = 99;
    EXPECT_EQ(copy_document_to_database(&job, mail, store, 0, unid, "Stored Form", &mix), 0);
    const auto copies = Documents(store);
    ASSERT_EQ(copies.size(), 1u);
    NOTEHANDLE copy = copies[0];
    char copyUnid[ZV_UNID_TEXT_SIZE], mailUnid[ZV_UNID_TEXT_SIZE];
    EXPECT_STREQ(unid, ZVNoteUnidText(copy, copyUnid));
    // The copy is a document of its own, so the id handed back must be the copy's and not the
    // mail's.
    EXPECT_STRNE(unid, ZVNoteUnidText(mail, mailUnid));
    EXPECT_EQ(std::strlen(unid), 32u);

    for (const char *name : {"Form", "Subject", "Body", "From", "SendTo"})
        EXPECT_EQ(Text(copy, name), Text(mail, name)) << name;
    EXPECT_FALSE(Present(copy, "$ZuvoServer"));
    // One entry is expected, with the sender before the recipient and the old reader gone.
    EXPECT_EQ(ItemTexts(copy, "$Readers"), (Entries{"CN=Ann Lee/O=Acme;CN=Bob Ray/O=Acme"}));
    // The mask drops other flags, and comparing with the same mask demands both bits. Notes treats
    // the item as a reader list because of its readers flag; the name alone does not restrict
    // access.
    EXPECT_EQ(Flags(copy, "$Readers") & (ITEM_READERS | ITEM_SUMMARY), ITEM_READERS | ITEM_SUMMARY);
    EXPECT_EQ(Text(copy, "$ZUVOVersion"), "4.3");
    EXPECT_EQ(Text(copy, "$MsgStoreReason"), "Stored Form");
    EXPECT_TRUE(Present(copy, "PostedDate"));
    // Names, order and decoded bytes must all match, so the compressed object has to come out at
    // its full 30000 bytes.
    EXPECT_EQ(Attachments(copy), (std::vector<std::pair<std::string, std::string>>{{"sheet.ole", ole},
                                                                                  {"packed.ole", packed}}));
    // The mail keeps its own attachments.
    EXPECT_EQ(Attachments(mail).size(), 3u);
}

TEST_F(MessageStore, ASignedMailIsANoteCopyWithANewOriginatorIdThatKeepsItsSignature) {
    NOTEHANDLE mail = Mail("CN=Ann Lee/O=Acme", {"CN=Bob Ray/O=Acme"});
    // Signing comes after all items are set and before the note is saved, so the signature covers
    // the content that is copied.
    ASSERT_EQ(NSFNoteSign(mail), 0);
    ASSERT_EQ(NSFNoteUpdate(mail, UPDATE_FORCE), 0);
    // The 1 marks the mail as signed, where the unsigned test passes 0. Reason and mix are
    // optional, and the null reason shows up below as "Unknown".
    EXPECT_EQ(copy_document_to_database(&job, mail, store, 1, unid, nullptr, nullptr), 0);
    const auto copies = Documents(store);
    ASSERT_EQ(copies.size(), 1u);
    NOTEHANDLE copy = copies[0];
    char mailUnid[ZV_UNID_TEXT_SIZE];
    EXPECT_STRNE(unid, ZVNoteUnidText(mail, mailUnid));
    // Equal signature items mean that the original signature was carried over and not replaced by
    // a new one.
    EXPECT_EQ(ItemTexts(copy, "$Signature"), ItemTexts(mail, "$Signature"));
    EXPECT_EQ(Text(copy, "Body"), "See the attached drawings.");
    EXPECT_EQ(Text(copy, "$MsgStoreReason"), "Unknown");
    // Reader names are still added to a signed copy, by the same rule as for an unsigned one.
    EXPECT_EQ(ItemTexts(copy, "$Readers"), (Entries{"CN=Ann Lee/O=Acme;CN=Bob Ray/O=Acme"}));
}

TEST_F(MessageStore, NoCopyMeansNoLink) {
    NOTEHANDLE mail = Mail("CN=Ann Lee/O=Acme", {"x@other.example"});
    // Old text in the buffer shows that the call overwrites it with "-" even when there is no
    // store to copy to.
    std::strcpy(unid, "stale");
    EXPECT_EQ(copy_document_to_database(&job, mail, NULLHANDLE, 0, unid, "Signed", nullptr), 0);
    EXPECT_STREQ(unid, "-");

    // The recipient domains ask for no copy.
    settings.msgstore_domain_count = 1;
    // The recipient is at other.example, which is not in this list of one domain, so the mail is
    // left uncopied. That counts as success with status 0, and the caller can tell it from a real
    // copy only by the "-".
    std::strcpy(settings.msgstore_domains[0], "acme.example");
    settings.msgstore_mix_sensitivity = 3;
    // 99 is a value the call has to replace; with no copy made, 0 is expected.
    WORD mix = 99;
    EXPECT_EQ(copy_document_to_database(&job, mail, store, 0, unid, "Signed", &mix), 0);
    EXPECT_STREQ(unid, "-");
    EXPECT_EQ(mix, 0);

    // A copy that could not be saved does not exist: the mail gets no id to link to.
    settings.msgstore_domain_count = 0;
    // Makes the next note update fail. That status must reach the caller unchanged, and the store
    // must stay empty.
    ZVPTestFailNoteUpdate(1, ERR_TEST_HOOK);
    EXPECT_EQ(copy_document_to_database(&job, mail, store, 0, unid, "Signed", nullptr), ERR_TEST_HOOK);
    EXPECT_STREQ(unid, "-");
    EXPECT_TRUE(Documents(store).empty());
}

// Memory the system refuses at any allocation of the copy (the n-th, for every n the copy
// reaches): a copy is saved with its readers whole, or not saved at all; never a copy that
// every reader of the store may read.
TEST_F(MessageStore, ACopyIsNeverSavedWithoutItsReaders) {
    NOTEHANDLE mail = Mail("CN=Ann Lee/O=Acme", {"CN=Bob Ray/O=Acme"});
    ASSERT_EQ(NSFNoteUpdate(mail, UPDATE_FORCE), 0);
    int failed = 0;
    // There is no upper limit here because the number of allocations is not known in advance. Each
    // round refuses one later allocation, and the loop ends with the first round that finishes
    // before reaching it.
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        // Copies from successful rounds stay in the store, so each round is judged by the change
        // in the count.
        const size_t before = Documents(store).size();
        std::strcpy(unid, "");
        ZVPTestFailAllocation(n);
        const STATUS status = copy_document_to_database(&job, mail, store, 0, unid, "Stored Form", nullptr);
        // Zero pending means that the refusal took place. This has to be read before the next line
        // disarms the hook, which would also leave nothing pending.
        const bool reached = ZVPTestPendingAllocationFailure() == 0;
        // Disarmed before the store is read, so that a refusal still waiting cannot hit the test's
        // own calls.
        ZVPTestFailAllocation(0);
        const std::vector<NOTEHANDLE> copies = Documents(store);
        // A refused allocation may still end in success, but then the reader list must be
        // complete. Any other status must leave the store as it was.
        if (status == NOERROR) {
            ASSERT_EQ(copies.size(), before + 1);
            EXPECT_EQ(ItemTexts(copies.back(), "$Readers"), (Entries{"CN=Ann Lee/O=Acme;CN=Bob Ray/O=Acme"}));
        } else {
            ++failed;
            EXPECT_EQ(copies.size(), before);
        }
        if (!reached) break;
    }
    // Without at least one failed round the loop would have shown nothing about refused memory.
    EXPECT_GT(failed, 0);
}

TEST_F(MessageStore, ReadersFromSendersRecipientsAndGroups) {
    zvtest::DirectoryFixture dir;
    // Ann can be found by full name, short name or Internet address, and each way must yield the
    // full name. The spaces around Legal are there to be trimmed.
    dir.Add("Person", {{"FullName", {"CN=Ann Lee/O=Acme"}},
                       {"ShortName", {"alee"}},
                       {"InternetAddress", {"ann@acme.example"}},
                       {"JobTitle", {"Director"}},
                       {"Department", {"Sales", " Legal "}}});
    dir.AddPerson({"CN=Bob Ray/O=Acme"}, "bob@acme.example");
    // The members cover a name with a Notes domain, a nested group, a full Internet address, and
    // an address without a dot whose domain is cut to leave "dan".
    dir.AddGroup("Team", {"CN=Bob Ray/O=Acme@AcmeDom", "Sub", "carl@partner.example", "dan@acmedom"});
    // Sub lists Team, which lists Sub, so the expansion has to remember the groups it has visited
    // or it would not end.
    dir.AddGroup("Sub", {"Team", "CN=Eve Ng/O=Acme"});
    const struct {
        // With nested at 0, members are added as listed and "Sub" stays a plain name. With 1 it is
        // expanded and with 2 it is dropped; in both of these modes carl and dan, whom the
        // directory does not know, are left out. For "Sub" then "Team" with 1, Sub opens Team
        // first, giving Bob before Eve, and Team adds nothing more.
        WORD groupMembers, nested;
        // An empty title switches the department look-up off. The comparison ignores case, so
        // "director" matches the stored "Director".
        const char *title;
        const char *from;
        Entries sendTo;
        const char *readers;
    } cases[] = {
        // Senders: a Notes domain is cut; an Internet address becomes the person's name;
        // a special job title adds the person's departments.
        {0, 0, "", "CN=Ann Lee/O=Acme@AcmeDom", {}, "CN=Ann Lee/O=Acme"},
        {0, 0, "", "ann@acme.example", {}, "CN=Ann Lee/O=Acme"},
        {0, 0, "director", "CN=Ann Lee/O=Acme", {}, "CN=Ann Lee/O=Acme;Sales;Legal"},
        {0, 0, "", "Unknown <u@ext.example>", {}, "Unknown <u@ext.example>"},
        // Recipients: an address in angle brackets is looked up; a malformed one is cut at
        // its separator; what the directory does not know is kept, a wildcard is not.
        {0, 0, "", nullptr, {"\"Ann\" <ann@acme.example>"}, "CN=Ann Lee/O=Acme"},
        {0, 0, "", nullptr, {"Stranger <s@ext.example; t@ext.example>"}, "s@ext.example"},
        {0, 0, "", nullptr, {"CN=Zed/O=Acme@AcmeDom", "alee@AcmeDom", "*/Acme"}, "CN=Zed/O=Acme;CN=Ann Lee/O=Acme"},
        // Groups: by name, by members, and nested groups once each.
        {0, 0, "", nullptr, {"Team"}, "Team"},
        {1, 0, "", nullptr, {"Team"}, "CN=Bob Ray/O=Acme;Sub;carl@partner.example;dan"},
        {1, 1, "", nullptr, {"Team"}, "CN=Bob Ray/O=Acme;CN=Eve Ng/O=Acme"},
        {1, 2, "", nullptr, {"Team"}, "CN=Bob Ray/O=Acme"},
        {1, 1, "", nullptr, {"Sub", "Team"}, "CN=Bob Ray/O=Acme;CN=Eve Ng/O=Acme"},
    };
    for (const auto &c : cases) {
        settings.use_group_members = c.groupMembers;
        settings.allow_nested_groups = c.nested;
        std::strcpy(settings.special_job_title, c.title);
        NOTEHANDLE mail = Mail(c.from, c.sendTo);
        NOTEHANDLE copy = NewNote();
        // The copy gets the recipients but no From item, so the sender in the result can only have
        // come from the mail.
        SetList(copy, "SendTo", c.sendTo);
        SetText(copy, "$ZuvoServer", "CN=Hub/O=Acme");
        EXPECT_EQ(copy_all_names_to_readers(&job, mail, copy), 0);
        EXPECT_EQ(ItemTexts(copy, "$Readers"), (Entries{c.readers}))
            << (c.from ? c.from : c.sendTo.front()) << " members " << c.groupMembers << " nested " << c.nested;
        // The item is removed by the step that collects readers, even when no database copy is
        // made.
        EXPECT_FALSE(Present(copy, "$ZuvoServer"));
    }
}

TEST_F(MessageStore, NestedGroupsEndAtTheDepthBound) {
    zvtest::DirectoryFixture dir;
    // Four groups more than the bound, so the chain is still going when the expansion has to stop.
    const int groups = ZV_GROUP_DEPTH_MAX + 4;
    for (int i = 0; i < groups; ++i)
        dir.AddGroup("Level" + std::to_string(i),
                     {"Level" + std::to_string(i + 1), "CN=Member" + std::to_string(i) + "/O=Acme"});
    settings.use_group_members = 1;
    settings.allow_nested_groups = 1;
    NOTEHANDLE copy = NewNote();
    char name[ZV_READER_NAME_SIZE] = "Level0";
    EXPECT_EQ(lookup_name_to_readers(&job, copy, name, nullptr, 0), 0);
    // Each group's nested group comes first, so the deepest member that is reached leads.
    std::string expected;
    // Levels 0 up to and including the bound contribute, one more than the bound itself. With a
    // bound of 2 the text would be Member2, Member1, Member0, since each group opens its nested
    // group before adding its own member.
    for (int i = ZV_GROUP_DEPTH_MAX; i >= 0; --i)
        expected += std::string("CN=Member") + std::to_string(i) + "/O=Acme" + (i ? ";" : "");
    EXPECT_EQ(ItemTexts(copy, "$Readers"), (Entries{expected}));
}

// Separates the outcomes a caller can meet: a failed look-up, a name found, a name unknown and an
// empty name. The calls share one copy note, so its reader list shows which of them added
// something.
TEST_F(MessageStore, LookupNameToReadersResults) {
    NOTEHANDLE copy = NewNote();
    char name[ZV_READER_NAME_SIZE] = "Ann Lee";
    // Without a directory the look-up's failure comes back.
    const STATUS missing = lookup_name_to_readers(&job, copy, name, nullptr, 0);
    EXPECT_NE(missing, 0);
    // A missing directory must not look like an unknown name, or callers would take a failed
    // look-up for a plain miss.
    EXPECT_NE(missing, ERR_NOT_FOUND);
    zvtest::DirectoryFixture dir;
    dir.Add("Person", {{"FullName", {"CN=Ann Lee/O=Acme"}}, {"JobTitle", {"Director"}}, {"Department", {"Sales"}}});
    settings.special_job_title[0] = '\0';
    EXPECT_EQ(lookup_name_to_readers(&job, copy, name, nullptr, 0), 0);
    std::strcpy(name, "Nobody");
    EXPECT_EQ(lookup_name_to_readers(&job, copy, name, nullptr, 0), ERR_NOT_FOUND);
    name[0] = '\0';
    // An empty name is accepted with status 0 but adds no reader, as the list checked next shows.
    EXPECT_EQ(lookup_name_to_readers(&job, copy, name, nullptr, 0), 0);
    EXPECT_EQ(ItemTexts(copy, "$Readers"), (Entries{"CN=Ann Lee/O=Acme"}));
    // The job-title look-up replaces the name and fills the departments instead of adding.
    std::strcpy(settings.special_job_title, "DIRECTOR");
    // The name is set again because the buffer was emptied above, and the call is to overwrite it
    // with the full name.
    std::strcpy(name, "Ann Lee");
    char departments[ZV_DEPARTMENTS_SIZE] = "";
    EXPECT_EQ(lookup_name_to_readers(&job, copy, name, departments, 1), 0);
    EXPECT_STREQ(name, "CN=Ann Lee/O=Acme");
    EXPECT_STREQ(departments, "Sales");
    // Still the single entry from the first successful call, so the job-title look-up wrote
    // neither the name nor "Sales" to the note.
    EXPECT_EQ(ItemTexts(copy, "$Readers"), (Entries{"CN=Ann Lee/O=Acme"}));
}

}  // namespace
