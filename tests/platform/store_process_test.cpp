// Several processes on one database file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "db_fixture.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::ScratchEnv;

// Appends `count` notes (Writer = tag, N = i) once a byte arrives on `start` (when given);
// tells `ready` after the first `signalAfter`. Runs in a child process and never returns.
[[noreturn]] void Writer(const char *tag, int count, int start = -1, int ready = -1, int signalAfter = 0) {
    char go = 0;
    if (start >= 0 && read(start, &go, 1) != 1) _exit(6);
    DBHANDLE db = 0;
    if (NSFDbOpen("shared.nsf", &db) != NOERROR) _exit(2);
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE h = 0;
        if (NSFNoteCreate(db, &h) != NOERROR) _exit(3);
        std::string n = std::to_string(i);
        NSFItemSetText(h, "Writer", tag, static_cast<WORD>(std::strlen(tag)));
        NSFItemSetText(h, "N", n.c_str(), static_cast<WORD>(n.size()));
        NSFItemSetText(h, "Body", std::string(200, 'b').c_str(), 200);
        if (NSFNoteUpdate(h, 0) != NOERROR) _exit(4);
        NSFNoteClose(h);
        if (ready >= 0 && i + 1 == signalAfter) {
            char c = 'r';
            if (write(ready, &c, 1) != 1) _exit(5);
        }
    }
    NSFDbClose(db);
    _exit(0);
}

struct Tally {
    DBHANDLE db;
    std::map<std::string, std::set<std::string>> byWriter;
    std::set<NOTEID> ids;
};

STATUS Count(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    auto *t = static_cast<Tally *>(ctx);
    NOTEHANDLE h = 0;
    if (STATUS st = NSFNoteOpen(t->db, m->ID.NoteID, 0, &h)) return st;
    char writer[16], n[16];
    NSFItemGetText(h, "Writer", writer, sizeof writer);
    NSFItemGetText(h, "N", n, sizeof n);
    t->byWriter[writer].insert(n);
    t->ids.insert(m->ID.NoteID);
    return NSFNoteClose(h);
}

std::string Integrity(const ScratchEnv &env) {
    char result[256];
    EXPECT_EQ(ZVPTestCheckDatabase(env.path("shared.nsf").c_str(), result, sizeof result), NOERROR);
    return result;
}

TEST(StoreProcesses, TwoWritersLoseNothing) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("shared.nsf"), NOERROR);
    const int kEach = 300;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t a = fork();
    if (a == 0) Writer("a", kEach, start[0]);
    pid_t b = fork();
    if (b == 0) Writer("b", kEach, start[0]);
    ASSERT_EQ(write(start[1], "gg", 2), 2);  // both start together
    close(start[0]);
    close(start[1]);
    for (pid_t p : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer exit " << status;
    }
    Tally t{};
    ASSERT_EQ(NSFDbOpen("shared.nsf", &t.db), NOERROR);
    ASSERT_EQ(NSFSearch(t.db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Count, &t, nullptr), NOERROR);
    NSFDbClose(t.db);
    EXPECT_EQ(t.byWriter["a"].size(), static_cast<size_t>(kEach));
    EXPECT_EQ(t.byWriter["b"].size(), static_cast<size_t>(kEach));
    EXPECT_EQ(t.ids.size(), static_cast<size_t>(2 * kEach));
    EXPECT_EQ(Integrity(env), "ok");
}

TEST(StoreProcesses, AWriterKilledMidRunLeavesASoundDatabase) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("shared.nsf"), NOERROR);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t p = fork();
    if (p == 0) {
        close(pipefd[0]);
        Writer("k", 100000, -1, pipefd[1], 50);
    }
    close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    close(pipefd[0]);
    kill(p, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Integrity(env), "ok");
    Tally t{};
    ASSERT_EQ(NSFDbOpen("shared.nsf", &t.db), NOERROR);
    ASSERT_EQ(NSFSearch(t.db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Count, &t, nullptr), NOERROR);
    EXPECT_GE(t.byWriter["k"].size(), 50u);
    // Every note that made it is whole, and the database takes new notes.
    for (const auto &n : t.byWriter["k"]) EXPECT_FALSE(n.empty());
    NOTEHANDLE h = 0;
    ASSERT_EQ(NSFNoteCreate(t.db, &h), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(h, 0), NOERROR);
    NSFNoteClose(h);
    NSFDbClose(t.db);
}

// A process keeps the database info it read for a moment; a change made by another process
// shows within a second, one made by itself at once.
TEST(StoreProcesses, InfoChangedByAnotherProcessShows) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("shared.nsf"), NOERROR);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("shared.nsf", &db), NOERROR);
    auto title = [&] {
        char info[NSF_INFO_SIZE] = "";
        NSFDbInfoGet(db, info);
        return std::string(info, std::strcspn(info, "\n"));
    };
    ASSERT_EQ(NSFDbInfoSet(db, "Own\n\n\n"), NOERROR);
    EXPECT_EQ(title(), "Own");
    DBREPLICAINFO before{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &before), NOERROR);

    const TIMEDATE replica{{0x01020304, 0x05060708}};
    pid_t p = fork();
    if (p == 0) {
        DBHANDLE other = 0;
        if (NSFDbOpen("shared.nsf", &other) != NOERROR) _exit(2);
        if (NSFDbInfoSet(other, "Other\n\n\n") != NOERROR) _exit(3);
        if (ZVPDbSetReplicaID(other, &replica) != NOERROR) _exit(4);
        NSFDbClose(other);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int i = 0; i < 100 && title() != "Other"; ++i) usleep(100 * 1000);
    EXPECT_EQ(title(), "Other");
    DBREPLICAINFO after{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &after), NOERROR);
    EXPECT_EQ(std::memcmp(&after.ID, &replica, sizeof replica), 0);
    NSFDbClose(db);
}

// V of note `id` as the handle reads it, or the status of the failed read.
std::string ValueOf(DBHANDLE db, NOTEID id) {
    NOTEHANDLE h = 0;
    if (STATUS st = NSFNoteOpen(db, id, 0, &h)) return "status " + std::to_string(st);
    char text[64] = "";
    NSFItemGetText(h, "V", text, sizeof text);
    NSFNoteClose(h);
    return text;
}

// V of note `id` of shared.nsf as another process reads it.
std::string ValueElsewhere(NOTEID id) {
    return zvtest::InAnotherProcess([id]() -> std::string {
        DBHANDLE db = 0;
        return NSFDbOpen("shared.nsf", &db) ? "no open" : "V " + ValueOf(db, id);
    });
}

// This process keeps the database open while another one changes it in place (the change
// stays in the log, which the open handle keeps beside the file), then a copy edited
// elsewhere is renamed over it: the kept handle, one opened since and another process all
// read the copy as it was put there, and so does the next open once every handle has
// closed. Removed, the file is missing for a kept handle; put back, it is read again.
TEST(StoreProcesses, AFileReplacedAtItsPathIsReadAsItWasPutThere) {
    ScratchEnv env;
    const NOTEID id = zvtest::FixtureDb(env, "shared.nsf").Doc({{"V", "first"}});  // closed: in the file
    DBHANDLE kept = 0;
    ASSERT_EQ(NSFDbOpen("shared.nsf", &kept), NOERROR);
    ASSERT_EQ(zvtest::SetTextElsewhere("shared.nsf", id, "V", "in place"), "");
    EXPECT_EQ(ValueOf(kept, id), "in place");

    std::filesystem::copy_file(env.path("shared.nsf"), env.path("copy.nsf"));
    ASSERT_EQ(zvtest::SetTextElsewhere("copy.nsf", id, "V", "copy"), "");
    ASSERT_EQ(rename(env.path("copy.nsf").c_str(), env.path("shared.nsf").c_str()), 0);
    EXPECT_EQ(ValueOf(kept, id), "copy");
    DBHANDLE later = 0;
    ASSERT_EQ(NSFDbOpen("shared.nsf", &later), NOERROR);
    EXPECT_EQ(ValueOf(later, id), "copy");
    EXPECT_EQ(ValueElsewhere(id), "V copy");
    NSFDbClose(later);
    NSFDbClose(kept);
    EXPECT_EQ(Integrity(env), "ok");
    EXPECT_EQ(ValueElsewhere(id), "V copy");

    ASSERT_EQ(NSFDbOpen("shared.nsf", &kept), NOERROR);
    ASSERT_EQ(rename(env.path("shared.nsf").c_str(), env.path("away.nsf").c_str()), 0);
    EXPECT_EQ(ValueOf(kept, id), "status " + std::to_string(ERR_NOEXIST));
    ASSERT_EQ(rename(env.path("away.nsf").c_str(), env.path("shared.nsf").c_str()), 0);
    EXPECT_EQ(ValueOf(kept, id), "copy");
    NSFDbClose(kept);
}

// A note missing from the file at the path, looked up through a handle opened on another
// file there (renamed over it since, the handle staying open), may well be in the handle's
// own file: its look-ups say the document changed (ERR_NOTE_CHANGED), as for a note changed
// under its read, and so do those of a handle reopened from it. One deleted from the
// handle's own file, or looked up through a handle opened on the file now there, is not
// found; a note of both files is read from the one at the path.
TEST(StoreProcesses, ANoteMissingFromAFileRenamedOverTheHandleIsChanged) {
    ScratchEnv env;
    UNID deleted{}, missing{}, kept{};
    NOTEID deletedId = 0;
    {
        zvtest::FixtureDb db(env, "shared.nsf");
        deletedId = db.Doc({{"V", "deleted"}}, &deleted);
        db.Doc({{"V", "missing"}}, &missing);
        db.Doc({{"V", "kept"}}, &kept);
    }
    // The other version: a file of its own holding "deleted" and "kept" (their UNIDs kept).
    {
        ASSERT_EQ(NSFDbCreate(env.path("copy.nsf").c_str()), NOERROR);
        DBHANDLE from = 0, copy = 0;
        ASSERT_EQ(NSFDbOpen("shared.nsf", &from), NOERROR);
        ASSERT_EQ(NSFDbOpen("copy.nsf", &copy), NOERROR);
        for (const UNID &unid : {deleted, kept}) {
            NOTEID id = 0;
            ASSERT_EQ(NSFDbGetNoteInfoByUNID(from, &unid, &id, nullptr, nullptr, nullptr), NOERROR);
            ASSERT_EQ(NSFDbCopyNote(from, nullptr, nullptr, id, copy, nullptr, nullptr, 0, nullptr, nullptr), NOERROR);
        }
        NSFDbClose(copy);
        NSFDbClose(from);
    }
    // The look-ups of a note by UNID (opening it, and its header): their statuses, or the
    // note's V where it opens.
    const auto lookUps = [](DBHANDLE db, const UNID &unid) {
        NOTEHANDLE h = 0;
        NOTEID id = 0;
        std::string said;
        if (const STATUS st = NSFNoteOpenByUNID(db, &unid, 0, &h)) {
            said = std::to_string(st);
        } else {
            char text[64] = "";
            NSFItemGetText(h, "V", text, sizeof text);
            NSFNoteClose(h);
            said = text;
        }
        return said + " " + std::to_string(NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr));
    };
    const std::string notFound = std::to_string(ERR_NOT_FOUND), changed = std::to_string(ERR_NOTE_CHANGED);
    DBHANDLE before = 0;
    ASSERT_EQ(NSFDbOpen("shared.nsf", &before), NOERROR);
    // Deleted from the handle's own file (a deletion keeps a stub, whose header is found).
    ASSERT_EQ(NSFNoteDelete(before, deletedId, 0), NOERROR);
    EXPECT_EQ(ValueOf(before, deletedId), "status " + notFound);
    EXPECT_EQ(lookUps(before, deleted), notFound + " 0");

    ASSERT_EQ(rename(env.path("copy.nsf").c_str(), env.path("shared.nsf").c_str()), 0);
    DBHANDLE reopened = 0;
    ASSERT_EQ(NSFDbReopen(before, &reopened), NOERROR);
    for (DBHANDLE db : {before, reopened}) {
        EXPECT_EQ(lookUps(db, missing), changed + " " + changed);
        EXPECT_EQ(lookUps(db, kept), "kept 0");
        EXPECT_EQ(lookUps(db, deleted), "deleted 0");  // still in the other version
    }
    DBHANDLE after = 0;
    ASSERT_EQ(NSFDbOpen("shared.nsf", &after), NOERROR);
    EXPECT_EQ(lookUps(after, missing), notFound + " " + notFound);
    EXPECT_EQ(lookUps(after, kept), "kept 0");
    for (DBHANDLE db : {before, reopened, after}) NSFDbClose(db);
}

}  // namespace
