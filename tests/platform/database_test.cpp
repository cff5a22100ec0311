/*
 * Drives the database layer through its C API and checks the status codes, handles, paths and
 * stored values that come back. The plain tests begin with a scratch environment of their own,
 * whose folder serves as the data directory, so that short relative names resolve inside it. Most
 * of the work is create, open, inspect and close; where stored values matter, the database is
 * opened a second time before they are read. Test hooks fix the clock and count open calls, and
 * their state lies outside a single handle. The tests at the end use a fixture that brings an open
 * database and note helpers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

using zvtest::ScratchEnv;
using zvtest::StoreTest;

TEST(Database, OpenFailuresAndTheDirectoryHandle) {
    ScratchEnv env;
    // Starts non-zero, so that the check for 0 below proves the failed open itself cleared the
    // handle.
    DBHANDLE h = 123;
    EXPECT_EQ(NSFDbOpen("nothere.nsf", &h), ERR_NOEXIST);
    EXPECT_EQ(h, 0u);
    // Both this file and the zero-length one exist, so their status must differ from that of a
    // missing file.
    zvtest::WriteFile(env.path("junk.nsf"), "this is not a database at all, just some text............");
    EXPECT_EQ(NSFDbOpen("junk.nsf", &h), ERR_NOT_DATABASE);
    zvtest::WriteFile(env.path("empty.nsf"), "");
    EXPECT_EQ(NSFDbOpen("empty.nsf", &h), ERR_NOT_DATABASE);
    ASSERT_EQ(NSFDbCreate("real.nsf"), NOERROR);
    EXPECT_EQ(NSFDbCreate("real.nsf"), ERR_IO);  // never overwrites

    char dataDir[MAXPATH];
    OSGetDataDirectory(dataDir);
    DBHANDLE dir = 0;
    // Opening the data directory itself succeeds and gives a handle for directory-wide calls such
    // as the replica search; calls that need a real database refuse it with a status of their own.
    ASSERT_EQ(NSFDbOpen(dataDir, &dir), NOERROR);
    char path[MAXPATH];
    EXPECT_EQ(NSFDbPathGet(dir, path, nullptr), ERR_DIRECTORY_HANDLE);
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteCreate(dir, &note), ERR_DIRECTORY_HANDLE);
    EXPECT_EQ(NSFDbClose(dir), NOERROR);
    // The first close ends the handle, so the same value is refused the second time.
    EXPECT_EQ(NSFDbClose(dir), ERR_INVALID_HANDLE);
}

// A database behind a folder this account may not enter, or one it may not read, is no
// missing file: the open says why it failed.
TEST(Database, ADatabaseItMayNotReadIsNotAMissingOne) {
    ScratchEnv env;
    zvtest::OpenToOthers(env.dir());
    ASSERT_EQ(NSFDbCreate("locked/x.nsf"), NOERROR);
    ASSERT_EQ(NSFDbCreate("closed.nsf"), NOERROR);
    // No permission at all: not even an owner who runs the tests may enter or read them.
    ASSERT_EQ(chmod(env.path("locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(env.path("closed.nsf").c_str(), 0), 0);
    // The lambda gathers mismatches as text and returns them instead of using the test macros
    // inside, so the comparison is made out here. A wrong status shows up with its path and its
    // message.
    EXPECT_EQ(zvtest::AsUnprivilegedUser([] {
                  std::string failures;
                  for (const char *path : {"locked/x.nsf", "closed.nsf"}) {
                      DBHANDLE h = 0;
                      const STATUS status = NSFDbOpen(path, &h);
                      char text[64];
                      // The status is judged by its message and not by a constant, so a change of
                      // the wording fails this test too.
                      OSLoadString(0, status, text, sizeof text);
                      if (std::string(text) != "Permission denied") failures += std::string(path) + ": " + text + "; ";
                  }
                  return failures;
              }),
              "");
    chmod(env.path("locked").c_str(), 0755);  // for the clean-up
}

// A creation killed halfway leaves its build files; the next create or open of the same
// database removes them, but never the files of a build still going on.
TEST(Database, WhatAKilledCreationLeftIsRemovedByTheNextCreateOrOpen) {
    ScratchEnv env;
    // Makes the three files an abandoned build can leave: the database itself and SQLite's
    // write-ahead log and shared-memory file beside it.
    const auto leftover = [&](const std::string &name) {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const std::string file = env.path(name + suffix);
            zvtest::WriteFile(file, "half");
            // Access and modification time go back to 2001. Age is what sets these files apart
            // from the New001 file below, which is not locked either but keeps its fresh time.
            const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
            utimes(file.c_str(), old);
        }
    };
    // Three old builds: one of the database about to be created, one of another database, and one
    // of the same database whose creator is still at work.
    leftover("mail.box.creating-AbC123");
    leftover("other.nsf.creating-Zz9Zz9");
    leftover("mail.box.creating-Busy01");
    const int busy = open(env.path("mail.box.creating-Busy01").c_str(), O_RDONLY);  // its creator still works
    ASSERT_GE(busy, 0);
    // The lock stands in for a live creator. A flock belongs to the open file description, so it
    // also holds against another open of the file within this same process, and it lasts until the
    // descriptor is closed.
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    zvtest::WriteFile(env.path("mail.box.creating-New001"), "");  // just made: its creator may not lock it yet

    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(env.dir())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".creating-") != std::string::npos) left.push_back(name);
    }
    // The directory iterator promises no order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    // Only the AbC123 files are gone. Busy01 keeps its log and shared-memory files as well,
    // although just its main file is locked, and the build of other.nsf is no business of a
    // creation of mail.box.
    EXPECT_EQ(left, (std::vector<std::string>{"mail.box.creating-Busy01", "mail.box.creating-Busy01-shm",
                                              "mail.box.creating-Busy01-wal", "mail.box.creating-New001",
                                              "other.nsf.creating-Zz9Zz9", "other.nsf.creating-Zz9Zz9-shm",
                                              "other.nsf.creating-Zz9Zz9-wal"}));
    close(busy);

    // Creating the database these leftovers belong to is what removes them.
    ASSERT_EQ(NSFDbCreate("other.nsf"), NOERROR);
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(env.path(std::string("other.nsf.creating-Zz9Zz9") + suffix)));
    leftover("third.nsf.creating-Qq1Qq1");
    // Made under another name and then renamed, because creating third.nsf directly would already
    // clear its leftovers and the open would have nothing to prove.
    ASSERT_EQ(NSFDbCreate("made.nsf"), NOERROR);
    std::filesystem::rename(env.path("made.nsf"), env.path("third.nsf"));
    DBHANDLE h = 0;
    ASSERT_EQ(NSFDbOpen("third.nsf", &h), NOERROR);
    NSFDbClose(h);
    EXPECT_FALSE(std::filesystem::exists(env.path("third.nsf.creating-Qq1Qq1")));
}

// With the clock standing still, creations in a row must still get different ids, each taking the
// next hundredth that is free.
TEST(Database, DatabasesCreatedAtTheSameTimeHaveTheirOwnIds) {
    ScratchEnv env;
    TIMEDATE now{};
    ZVPMakeTIMEDATE(2026, 3, 4, 23, 59, 59, 99, &now);  // the last hundredth of a day
    ZVPTestFixClock(&now);
    std::vector<DBID> ids;
    for (const char *name : {"one.nsf", "two.nsf", "three.nsf"}) {
        DBHANDLE h = 0;
        ASSERT_EQ(NSFDbCreate(name), NOERROR);
        ASSERT_EQ(NSFDbOpen(name, &h), NOERROR);
        ids.emplace_back();
        EXPECT_EQ(NSFDbIDGet(h, &ids.back()), NOERROR);
        NSFDbClose(h);
    }
    ZVPTestFixClock(nullptr);
    // Still the creation time, to a hundredth or two: the next free hundredths, over midnight.
    EXPECT_EQ(std::memcmp(&ids[0], &now, sizeof now), 0);
    // The second id rolls over midnight: the hundredths in Innards[0] start again at 0 and the day
    // in Innards[1] goes up by one. The third id is then hundredth 1 of that same new day.
    EXPECT_EQ(ids[1].Innards[0], 0u);
    EXPECT_EQ(ids[1].Innards[1], now.Innards[1] + 1);
    EXPECT_EQ(ids[2].Innards[0], 1u);
    EXPECT_EQ(ids[2].Innards[1], now.Innards[1] + 1);
}

// Four threads create and then open the same name at once, in five rounds with a new name each.
// One creation wins and the others get the status of an existing file, yet the losers' opens must
// succeed too: once a creation has been refused, the database under that name has to be complete.
TEST(Database, AFileBeingCreatedIsNeverSeenHalfMade) {
    zvtest::ScratchEnv env;
    for (int round = 0; round < 5; ++round) {
        std::string name = "race" + std::to_string(round) + ".box";
        std::vector<std::thread> threads;
        // Sized before the threads start, and each thread writes only its own element, so no lock
        // is needed; the results are read after the joins.
        std::vector<STATUS> created(4), opened(4);
        // The index is captured by value because the loop moves on while the threads run. The
        // other captures are references, which stay valid because the threads are joined within
        // the same round.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                created[i] = NSFDbCreate(name.c_str());
                DBHANDLE h = 0;
                opened[i] = NSFDbOpen(name.c_str(), &h);
                if (h) NSFDbClose(h);
            });
        for (auto &t : threads) t.join();
        int winners = 0;
        for (int i = 0; i < 4; ++i) {
            winners += created[i] == NOERROR;
            if (created[i]) {
                EXPECT_EQ(created[i], ERR_IO);
            }
            EXPECT_EQ(opened[i], NOERROR);  // never ERR_NOT_DATABASE
        }
        EXPECT_EQ(winners, 1);
    }
}

TEST(Database, PathsResolveWithoutRegardToCase) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    ASSERT_EQ(NSFDbCreate("mail/jdoe.nsf"), NOERROR);  // folders are created
    char dataDir[MAXPATH];
    OSGetDataDirectory(dataDir);
    // Spellings and the path the handle must report for them: other case, a server prefix ending
    // in "!!", backslashes as separators, and dot segments, where "./mail/../mail/jdoe.nsf"
    // shrinks to "mail/jdoe.nsf".
    struct {
        const char *given, *canonical;
    } cases[] = {{"MAIL.BOX", "mail.box"},
                 {"Srv/Acme!!mail.box", "mail.box"},
                 {"MAIL\\JDoe.NSF", "mail/jdoe.nsf"},
                 {"./mail/../mail/jdoe.nsf", "mail/jdoe.nsf"}};
    for (const auto &c : cases) {
        DBHANDLE h = 0;
        ASSERT_EQ(NSFDbOpen(c.given, &h), NOERROR) << c.given;
        char canonical[MAXPATH], expanded[MAXPATH];
        ASSERT_EQ(NSFDbPathGet(h, canonical, expanded), NOERROR);
        EXPECT_STREQ(canonical, c.canonical);
        EXPECT_EQ(std::string(expanded), std::string(dataDir) + "/" + c.canonical);
        NSFDbClose(h);
    }
    DBHANDLE abs = 0;
    // An absolute path to a file inside the data directory is also reported in its relative form,
    // as the check on the second handle shows.
    ASSERT_EQ(NSFDbOpen(env.path("mail.box").c_str(), &abs), NOERROR);
    DBHANDLE second = 0;
    ASSERT_EQ(NSFDbReopen(abs, &second), NOERROR);
    EXPECT_NE(second, abs);
    // The original is closed first, to show that the reopened handle does not depend on it.
    NSFDbClose(abs);
    char canonical[MAXPATH];
    EXPECT_EQ(NSFDbPathGet(second, canonical, nullptr), NOERROR);  // still usable
    EXPECT_STREQ(canonical, "mail.box");
    NSFDbClose(second);
}

// The test hook counts the open calls that name a database, however spelled, and those
// that fail too: tests tell by it how often code reached for a database.
TEST(Database, OpenCallsAreCountedPerDatabase) {
    ScratchEnv env;
    // The count is a running total that may not start at 0, so the checks compare differences.
    const DWORD missing = ZVPTestDbOpenCount("names.nsf");
    DBHANDLE h = 0;
    EXPECT_EQ(NSFDbOpen("names.nsf", &h), ERR_NOEXIST);
    EXPECT_EQ(ZVPTestDbOpenCount("names.nsf"), missing + 1);
    ASSERT_EQ(NSFDbCreate("names.nsf"), NOERROR);
    ASSERT_EQ(NSFDbCreate("other.nsf"), NOERROR);
    // Read again after the creations, so that only the opens below can make the difference, and in
    // capitals, since case does not matter to the count either.
    const DWORD before = ZVPTestDbOpenCount("NAMES.NSF");
    ASSERT_EQ(NSFDbOpen("Names.nsf", &h), NOERROR);
    NSFDbClose(h);
    ASSERT_EQ(NSFDbOpen("other.nsf", &h), NOERROR);
    NSFDbClose(h);
    DHANDLE names = NULLHANDLE;
    ASSERT_EQ(NSFBuildNamesList("Alice Smith", 0, &names), NOERROR);
    ASSERT_EQ(NSFDbOpenExtended("names.nsf", 0, names, &h), NOERROR);
    NSFDbClose(h);
    OSMemFree(names);
    // The two are the plain open as "Names.nsf" and the extended open; the open of other.nsf does
    // not count here.
    EXPECT_EQ(ZVPTestDbOpenCount("names.nsf"), before + 2);
    EXPECT_EQ(ZVPTestDbOpenCount(nullptr), 0u);
}

// A relative path is resolved inside the data directory: one that climbs out of it with
// ".." names no database; an absolute path still reaches any file, on purpose.
TEST(Database, RelativePathsStayInTheDataDirectory) {
    ScratchEnv env;
    const std::string data = env.path("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    // Moves the data directory one level below the scratch folder, so that outside.nsf lies just
    // outside it, where a path with ".." could reach it.
    zvtest::WriteFile(env.ini(), "Directory=" + data + "\n");
    ZVPSetIniPath(env.ini().c_str());
    ASSERT_EQ(NSFDbCreate(env.path("outside.nsf").c_str()), NOERROR);
    ASSERT_EQ(NSFDbCreate("mail/inside.nsf"), NOERROR);
    // Followed literally, these paths lead to outside.nsf, which exists, so the status comes from
    // the climb and not from a missing file. The last one goes into mail, back to data, out to the
    // scratch folder, into data again and out once more.
    for (const char *given : {"../outside.nsf", "mail/../../outside.nsf", "..\\OUTSIDE.NSF", "Srv/Acme!!../outside.nsf",
                              "./mail/../.././data/../outside.nsf"}) {
        DBHANDLE h = 7;
        EXPECT_EQ(NSFDbOpen(given, &h), ERR_NOEXIST) << given;
        EXPECT_EQ(h, 0u);
    }
    EXPECT_NE(NSFDbCreate("../made.nsf"), NOERROR);
    // Looks at the disk as well: a refused creation must leave no file behind.
    EXPECT_NE(::access(env.path("made.nsf").c_str(), F_OK), 0);

    DBHANDLE h = 0;
    char canonical[MAXPATH];
    // Segments of ".." are fine as long as the path stays inside: each "mail/.." cancels out and
    // "mail/inside.nsf" remains.
    ASSERT_EQ(NSFDbOpen("mail/../mail/../mail/inside.nsf", &h), NOERROR);
    ASSERT_EQ(NSFDbPathGet(h, canonical, nullptr), NOERROR);
    EXPECT_STREQ(canonical, "mail/inside.nsf");
    NSFDbClose(h);
    ASSERT_EQ(NSFDbOpen(env.path("outside.nsf").c_str(), &h), NOERROR);
    ASSERT_EQ(NSFDbPathGet(h, canonical, nullptr), NOERROR);
    // A file outside the data directory has no relative form, so the full path is reported.
    EXPECT_EQ(std::string(canonical), env.path("outside.nsf"));
    NSFDbClose(h);
}

// File name, title, item name and item value carry quotes and SQL commands. Text pasted into a
// statement would break it or run as a command; here all four must come back unchanged.
TEST(Database, HostileNamesAndValuesAreStoredLiterally) {
    ScratchEnv env;
    const char *name = "x'; DROP TABLE notes; --.nsf";
    ASSERT_EQ(NSFDbCreate(name), NOERROR);
    struct stat sb {};
    // The file on disk must carry exactly this name, with nothing replaced or escaped.
    EXPECT_EQ(::stat(env.path(name).c_str(), &sb), 0);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen(name, &db), NOERROR);
    const std::string title = "Robert'); DROP TABLE dbinfo;--";
    ASSERT_EQ(ZVPDbSetTitle(db, title.c_str()), NOERROR);
    NOTEHANDLE h = 0;
    ASSERT_EQ(NSFNoteCreate(db, &h), NOERROR);
    const std::string value = "'); DELETE FROM items; SELECT ('";
    const std::string itemName = "Name'; DROP TABLE items; --";
    ASSERT_EQ(NSFItemSetText(h, itemName.c_str(), value.data(), static_cast<WORD>(value.size())), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(h, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    NSFNoteClose(h);
    NSFDbClose(db);

    // Opened anew, so that the values are read through another handle than the one that wrote
    // them.
    ASSERT_EQ(NSFDbOpen(name, &db), NOERROR);
    char info[NSF_INFO_SIZE], got[128];
    ASSERT_EQ(NSFDbInfoGet(db, info), NOERROR);
    NSFDbInfoParse(info, INFOPARSE_TITLE, got, sizeof got);
    EXPECT_EQ(std::string(got), title);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &h), NOERROR);
    char buf[128];
    NSFItemGetText(h, itemName.c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), value);
    NSFNoteClose(h);
    NSFDbClose(db);
}

TEST(Database, InfoReplicaAndLocate) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("a.nsf"), NOERROR);
    ASSERT_EQ(NSFDbCreate("sub/b.box"), NOERROR);
    DBHANDLE a = 0, b = 0;
    ASSERT_EQ(NSFDbOpen("a.nsf", &a), NOERROR);
    ASSERT_EQ(NSFDbOpen("sub/b.box", &b), NOERROR);
    DBREPLICAINFO ra{}, rb{};
    ASSERT_EQ(NSFDbReplicaInfoGet(a, &ra), NOERROR);
    ASSERT_EQ(NSFDbReplicaInfoGet(b, &rb), NOERROR);
    EXPECT_NE(std::memcmp(&ra.ID, &rb.ID, sizeof ra.ID), 0);  // random at creation
    TIMEDATE fixed{{0x11223344, 0x55667788}};
    // A known replica id gives the searches below something definite to look for.
    ASSERT_EQ(ZVPDbSetReplicaID(b, &fixed), NOERROR);
    ASSERT_EQ(NSFDbReplicaInfoGet(b, &rb), NOERROR);
    EXPECT_EQ(std::memcmp(&rb.ID, &fixed, sizeof fixed), 0);

    char dataDir[MAXPATH];
    OSGetDataDirectory(dataDir);
    DBHANDLE dir = 0;
    ASSERT_EQ(NSFDbOpen(dataDir, &dir), NOERROR);
    char path[255];
    // The database lies in a subfolder, so the search must go below the top level; the path it
    // returns is relative to the data directory.
    ASSERT_EQ(NSFDbLocateByReplicaID(dir, &fixed, path, sizeof path), NOERROR);
    EXPECT_STREQ(path, "sub/b.box");
    TIMEDATE unknown{{1, 2}};
    EXPECT_EQ(NSFDbLocateByReplicaID(dir, &unknown, path, sizeof path), ERR_NOT_FOUND);
    EXPECT_EQ(NSFDbLocateByReplicaID(a, &ra.ID, path, sizeof path), NOERROR);  // a database handle works too
    EXPECT_STREQ(path, "a.nsf");
    NSFDbClose(dir);

    // The info is one string of parts separated by newlines. It comes back whole, and the parser
    // cuts single parts out of it, "Cat" being the second.
    ASSERT_EQ(NSFDbInfoSet(a, "Title A\nCat\nClass\nDesign"), NOERROR);
    char info[NSF_INFO_SIZE];
    ASSERT_EQ(NSFDbInfoGet(a, info), NOERROR);
    EXPECT_STREQ(info, "Title A\nCat\nClass\nDesign");
    char part[16];
    NSFDbInfoParse(info, INFOPARSE_CATEGORIES, part, sizeof part);
    EXPECT_STREQ(part, "Cat");
    // The size includes the terminator: 4 bytes leave room for three characters, so "Title A" is
    // cut to "Tit".
    NSFDbInfoParse(info, INFOPARSE_TITLE, part, 4);
    EXPECT_STREQ(part, "Tit");
    DBID idA{}, idB{};
    EXPECT_EQ(NSFDbIDGet(a, &idA), NOERROR);
    EXPECT_EQ(NSFDbIDGet(b, &idB), NOERROR);
    EXPECT_NE(idA.Innards[1], 0u);  // the creation time
    NSFDbClose(a);
    NSFDbClose(b);
}

// Adds nothing of its own; it gives these tests their own suite name on top of the shared fixture.
class Databases : public StoreTest {};

// The icon note is found by its class alone, whereas a form becomes the default form only once it
// is marked as such.
TEST_F(Databases, SpecialNotes) {
    NOTEID id = 0;
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_ICON, &id), ERR_NOT_FOUND);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_DEFAULT_FORM, &id), ERR_NOT_FOUND);
    NOTEHANDLE icon = NewNote(), form = NewNote();
    WORD cls = NOTE_CLASS_ICON;
    NSFNoteSetInfo(icon, _NOTE_CLASS, &cls);
    NOTEID iconId = Save(icon);
    cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    NOTEID formId = Save(form);
    NSFNoteClose(icon);
    NSFNoteClose(form);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_ICON, &id), NOERROR);
    EXPECT_EQ(id, iconId);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_DEFAULT_FORM, &id), ERR_NOT_FOUND);  // not marked
    ASSERT_EQ(ZVPDbSetSpecialNote(db, SPECIAL_ID_DEFAULT_FORM, formId), NOERROR);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_DEFAULT_FORM, &id), NOERROR);
    EXPECT_EQ(id, formId);
    // Deleting the note also ends its mark, so that the look-up does not return the id of a note
    // that is gone.
    ASSERT_EQ(NSFNoteDelete(db, formId, DELETE_FORCE), NOERROR);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db, SPECIAL_ID_DEFAULT_FORM, &id), ERR_NOT_FOUND);
}

TEST_F(Databases, GeneratedIdentitiesAreUnique) {
    ORIGINATORID a{}, b{};
    ASSERT_EQ(NSFDbGenerateOID(db, &a), NOERROR);
    ASSERT_EQ(NSFDbGenerateOID(db, &b), NOERROR);
    // The first 16 bytes are the File and Note parts, which together identify a note; the sequence
    // data after them is left out.
    EXPECT_NE(std::memcmp(&a, &b, 16), 0);
    // Stricter than the check above: the Note part must differ by itself, not just the pair.
    EXPECT_FALSE(a.Note.Innards[0] == b.Note.Innards[0] && a.Note.Innards[1] == b.Note.Innards[1]);
    EXPECT_EQ(a.Sequence, 0u);
}

}  // namespace
