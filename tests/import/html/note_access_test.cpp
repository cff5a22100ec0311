// Notes named by imported HTML are opened as the process's user.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "import/html/note_access.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// A document whose "$Readers" (a readers item) lists `readers`; its UNID into *unid.
NOTEID ReadersDoc(DBHANDLE db, const std::vector<std::string> &readers, UNID *unid) {
    NOTEHANDLE n = 0;
    EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
    NSFItemSetText(n, "Subject", "secret", 6);
    // A text list is a WORD count, then one WORD length for each entry, then the texts end to end
    // without terminators. Two names of 13 bytes take 2 + 4 + 26 = 32 bytes.
    std::string list;
    WORD count = static_cast<WORD>(readers.size());
    list.append(reinterpret_cast<const char *>(&count), 2);
    for (const std::string &r : readers) {
        WORD len = static_cast<WORD>(r.size());
        list.append(reinterpret_cast<const char *>(&len), 2);
    }
    // A loop of its own, because all the lengths must come before the first text.
    for (const std::string &r : readers) list += r;
    NSFItemAppend(n, ITEM_READERS | ITEM_SUMMARY, "$Readers", 8, TYPE_TEXT_LIST, list.data(),
                  static_cast<DWORD>(list.size()));
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    ORIGINATORID oid{};
    // Asked for after the update, so that both ids are those of the saved note.
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteGetInfo(n, _NOTE_OID, &oid);
    *unid = UNID{oid.File, oid.Note};
    NSFNoteClose(n);
    return id;
}

TEST(NoteAccess, OpensNotesOnlyWhereTheProcessUserIsAReader) {
    // The process user is Bob, whom only the second document lists.
    zvtest::ScratchEnv env("ZVPUserName=CN=Bob/O=Acme\n");
    ASSERT_EQ(NSFDbCreate("docs.nsf"), NOERROR);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &db), NOERROR);
    UNID annUnid{}, bobUnid{};
    NOTEID annId = ReadersDoc(db, {"CN=Ann/O=Acme"}, &annUnid);
    NOTEID bobId = ReadersDoc(db, {"CN=Ann/O=Acme", "CN=Bob/O=Acme"}, &bobUnid);

    DBHANDLE byPath = 0, reopened = 0;
    ASSERT_EQ(OpenDbForProcessUser("docs.nsf", &byPath), NOERROR);
    ASSERT_EQ(ReopenDbForProcessUser(db, &reopened), NOERROR);
    // A handle opened by path and one reopened from db must give the same answers, for a note
    // named by UNID as for one named by note id.
    for (DBHANDLE user : {byPath, reopened}) {
        // Not zero, so that the check after the refused open proves the handle was cleared.
        NOTEHANDLE n = 7;
        EXPECT_EQ(OpenNoteForUser(user, &annUnid, 0, 0, &n), ERR_NOACCESS);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(OpenNoteForUser(user, nullptr, annId, 0, &n), ERR_NOACCESS);
        EXPECT_EQ(n, 0u);
        ASSERT_EQ(OpenNoteForUser(user, &bobUnid, 0, 0, &n), NOERROR);
        char subject[16] = "";
        NSFItemGetText(n, "Subject", subject, sizeof subject);
        EXPECT_STREQ(subject, "secret");
        NSFNoteClose(n);
        ASSERT_EQ(OpenNoteForUser(user, nullptr, bobId, 0, &n), NOERROR);
        NSFNoteClose(n);
        NSFDbClose(user);
    }
    NSFDbClose(db);
}

TEST(NoteAccess, NoUserNoDatabase) {
    zvtest::ScratchEnv env("ZVPUserName=\nServerName=\n");
    ASSERT_EQ(NSFDbCreate("docs.nsf"), NOERROR);
    // Starts at 9 for the same reason. The database exists, so the error comes from the user and
    // not from a missing file.
    DBHANDLE db = 9;
    EXPECT_EQ(OpenDbForProcessUser("docs.nsf", &db), ERR_NO_USER);
    EXPECT_EQ(db, 0u);
}

}  // namespace
