// The storage's file layout and its read transactions: a file of the first layout moved to
// the current one by its first write, opens and reads leaving it byte for byte (the move told
// in the log, not tried again at every open's first write after a failure), a file
// of a newer layout refused, design notes found through an index of their own, and a note
// open that keeps no read for its attachments.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db_fixture.h"
#include "support/earlier_builds.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::ScratchEnv;

// A connection of its own on a database file, as another process would have.
class Sql {
public:
    explicit Sql(const std::string &path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(db_, 100);
    }
    ~Sql() { sqlite3_close_v2(db_); }
    int Exec(const std::string &sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of each row, as text.
    std::vector<std::string> Column(const std::string &sql) {
        std::vector<std::string> out;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const auto *p = static_cast<const char *>(sqlite3_column_blob(st, 0));
            out.emplace_back(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string One(const std::string &sql) {
        auto c = Column(sql);
        return c.empty() ? "" : c[0];
    }

private:
    sqlite3 *db_ = nullptr;
};

// Copies `from` to `to` with its items in a table of the first layout; `nameColumn` and
// `extra` (run after the copy) let a test make a file the move cannot take.
void MakeFirstLayout(const ScratchEnv &env, const char *from, const char *to,
                     const std::string &nameColumn = "name TEXT NOT NULL", const std::string &extra = "") {
    std::filesystem::copy_file(env.path(from), env.path(to));
    ASSERT_EQ(zvtest::MakeFirstLayout(env.path(to), nameColumn), SQLITE_OK);
    if (!extra.empty()) {
        ASSERT_EQ(Sql(env.path(to)).Exec(extra), SQLITE_OK);
    }
}

// The layer's log lines while it lives.
class LogLines {
public:
    LogLines() { ZVPTestCaptureLog(Collect, &lines_); }
    ~LogLines() { ZVPTestCaptureLog(nullptr, nullptr); }
    std::vector<std::string> Matching(const std::string &part) const {
        std::vector<std::string> out;
        for (const std::string &l : lines_)
            if (l.find(part) != std::string::npos) out.push_back(l);
        return out;
    }

private:
    static void Collect(const char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(line); }
    std::vector<std::string> lines_;
};

// Every item of a note as read through the API: name, flags, type word and value.
using ItemDump = std::vector<std::string>;

STATUS Collect(WORD, WORD flags, char *name, WORD nameLen, void *value, DWORD valueLen, void *ctx) {
    static_cast<ItemDump *>(ctx)->push_back(std::string(name, nameLen) + "|" + std::to_string(flags) + "|" +
                                            std::string(static_cast<const char *>(value), valueLen));
    return NOERROR;
}

std::map<NOTEID, ItemDump> ReadNotes(const char *file, const std::vector<NOTEID> &ids) {
    std::map<NOTEID, ItemDump> out;
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(file, &db), NOERROR);
    for (NOTEID id : ids) {
        NOTEHANDLE h = 0;
        if (NSFNoteOpen(db, id, 0, &h) != NOERROR) {
            out[id] = {"(cannot open)"};
            continue;
        }
        EXPECT_EQ(NSFItemScan(h, Collect, &out[id]), NOERROR);
        NSFNoteClose(h);
    }
    NSFDbClose(db);
    return out;
}

NOTEID SaveNote(DBHANDLE db, const std::vector<std::pair<std::string, std::string>> &texts,
                const std::string &attachment = "") {
    NOTEHANDLE h = 0;
    EXPECT_EQ(NSFNoteCreate(db, &h), NOERROR);
    for (const auto &[name, text] : texts)
        EXPECT_EQ(NSFItemAppend(h, 0, name.c_str(), static_cast<WORD>(name.size()), TYPE_TEXT, text.data(),
                                static_cast<DWORD>(text.size())),
                  NOERROR);
    if (!attachment.empty()) {
        EXPECT_EQ(NSFNoteAttachFile(h, "$FILE", 5, attachment.c_str(), "a.bin", 0), NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(h, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    NSFNoteClose(h);
    return id;
}

// Notes of every size class (values inline and values spilling over many pages), one with
// an attachment, one without items, and a deletion stub.
std::vector<NOTEID> FillDatabase(const ScratchEnv &env, const char *file) {
    EXPECT_EQ(NSFDbCreate(file), NOERROR);
    zvtest::WriteFile(env.path("a.bin"), std::string(30000, 'z'));
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(file, &db), NOERROR);
    std::vector<NOTEID> ids;
    ids.push_back(SaveNote(db, {{"Subject", "small"}, {"Body", "x"}}));
    ids.push_back(SaveNote(db, {{"Subject", "large"}, {"Body", std::string(20000, 'b')}, {"body", "again"}}));
    ids.push_back(SaveNote(db, {{"Subject", "attached"}, {"Big", std::string(3000, 'c')}}, env.path("a.bin")));
    ids.push_back(SaveNote(db, {}));
    const NOTEID gone = SaveNote(db, {{"Subject", "deleted"}});
    EXPECT_EQ(NSFNoteDelete(db, gone, 0), NOERROR);
    ids.push_back(gone);
    NSFDbClose(db);
    return ids;
}

// Opens `file` and saves a note in it: a program's first write to the file. The note's id.
NOTEID WriteOnce(const char *file, const std::string &subject = "written") {
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(file, &db), NOERROR);
    const NOTEID id = SaveNote(db, {{"Subject", subject}});
    NSFDbClose(db);
    return id;
}

TEST(DbLayout, AFileOfTheFirstLayoutMovesToTheCurrentOneOnce) {
    ScratchEnv env;
    const std::vector<NOTEID> ids = FillDatabase(env, "current.nsf");
    const auto expected = ReadNotes("current.nsf", ids);
    ASSERT_EQ(expected.at(ids[1]).size(), 3u);
    ASSERT_TRUE(expected.at(ids[3]).empty());
    ASSERT_EQ(expected.at(ids[4]), ItemDump{"(cannot open)"});

    // The same content in a file of the first layout.
    ASSERT_FALSE(std::filesystem::exists(env.path("current.nsf-wal")));  // closed: all in the file
    MakeFirstLayout(env, "current.nsf", "old.nsf");
    LogLines log;
    const std::string before = Sql(env.path("old.nsf")).One(
        "SELECT group_concat(note_id || '/' || seq || '/' || name || '/' || flags || '/' || type || '/' || hex(value)) "
        "FROM (SELECT * FROM items ORDER BY note_id, seq)");

    // Opens and reads by this process, which may write the file, leave it byte for byte: it
    // is read on its layout.
    const std::string bytes = zvtest::ReadFile(env.path("old.nsf"));
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_TRUE(zvtest::ReadFile(env.path("old.nsf")) == bytes) << "an open or a read changed the file";
    EXPECT_TRUE(log.Matching("storage layout").empty());
    EXPECT_EQ(Sql(env.path("old.nsf")).One("PRAGMA user_version"), "1");

    // The first write moves it, and the log says so; the note written is in the moved file.
    const NOTEID written = WriteOnce("old.nsf");
    EXPECT_EQ(log.Matching("moved to storage layout"),
              std::vector<std::string>{"Database " + env.path("old.nsf") +
                                       " moved to storage layout 2: earlier versions of the program cannot open it"});
    ASSERT_EQ(ReadNotes("old.nsf", {written}).at(written).size(), 1u);
    Sql moved(env.path("old.nsf"));
    EXPECT_EQ(moved.One("PRAGMA user_version"), "2");
    const std::string items = moved.One("SELECT sql FROM sqlite_master WHERE name = 'items'");
    EXPECT_EQ(items.find("WITHOUT ROWID"), std::string::npos) << items;
    EXPECT_EQ(moved.Column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'items' ORDER BY name"),
              (std::vector<std::string>{"items_name", "items_note"}));
    EXPECT_EQ(moved.One("SELECT group_concat(note_id || '/' || seq || '/' || name || '/' || flags || '/' || type || "
                        "'/' || hex(value)) FROM (SELECT * FROM items WHERE note_id <> " +
                        std::to_string(written) + " ORDER BY note_id, seq)"),
              before);
    EXPECT_EQ(moved.One("PRAGMA integrity_check"), "ok");

    // A second open finds the current layout and changes nothing; the file takes writes,
    // which move nothing again.
    const std::string schemaVersion = moved.One("PRAGMA schema_version");
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_EQ(moved.One("PRAGMA schema_version"), schemaVersion);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("old.nsf", &db), NOERROR);
    const NOTEID added = SaveNote(db, {{"Subject", "after"}, {"Body", std::string(5000, 'd')}});
    NSFDbClose(db);
    EXPECT_EQ(ReadNotes("old.nsf", {added}).at(added).size(), 2u);
    EXPECT_EQ(log.Matching("storage layout").size(), 1u) << "moved once";
}

// A move that fails leaves the file as it was, in use, and the write that tried it is made;
// the first writes of the next day do not copy the items again; a later one does, and
// succeeds once the cause is gone.
TEST(DbLayout, AFailedMoveIsNotTriedAgainAtEveryOpen) {
    ScratchEnv env;
    const std::vector<NOTEID> ids = FillDatabase(env, "current.nsf");
    const auto expected = ReadNotes("current.nsf", ids);
    // An item row the current layout refuses (no name) makes the copy fail.
    MakeFirstLayout(env, "current.nsf", "old.nsf", "name TEXT",
                    "INSERT INTO items VALUES (999999, 0, NULL, 0, 1, x'00')");
    LogLines log;
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_TRUE(log.Matching("storage layout").empty()) << "a read tried the move";
    const NOTEID first = WriteOnce("old.nsf", "first");
    EXPECT_EQ(ReadNotes("old.nsf", {first}).at(first).size(), 1u) << "the write that tried the move";
    const std::string failed = "Database " + env.path("old.nsf") +
                               ": its move to storage layout 2 failed (NOT NULL constraint failed: items.name); it is "
                               "used as it is and the move is tried again in a day";
    EXPECT_EQ(log.Matching("storage layout"), std::vector<std::string>{failed});
    Sql old(env.path("old.nsf"));
    EXPECT_EQ(old.One("PRAGMA user_version"), "1");

    WriteOnce("old.nsf");
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_EQ(log.Matching("storage layout").size(), 1u) << "the second open's write copied again";

    // A day later the move is tried again; without the row it cannot take, it succeeds.
    ASSERT_EQ(old.Exec("UPDATE layout_move SET failed = failed - 86400"), SQLITE_OK);
    WriteOnce("old.nsf");
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_EQ(log.Matching("storage layout"), (std::vector<std::string>{failed, failed}));
    ASSERT_EQ(old.Exec("DELETE FROM items WHERE name IS NULL; UPDATE layout_move SET failed = failed - 86400"),
              SQLITE_OK);
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_EQ(log.Matching("storage layout").size(), 2u) << "a read tried the move";
    WriteOnce("old.nsf");
    EXPECT_EQ(ReadNotes("old.nsf", ids), expected);
    EXPECT_EQ(log.Matching("storage layout").size(), 3u);
    EXPECT_NE(log.Matching("storage layout").back().find("moved to storage layout 2"), std::string::npos);
    EXPECT_EQ(old.One("PRAGMA user_version"), "2");
    EXPECT_EQ(old.One("SELECT count(*) FROM sqlite_master WHERE name = 'layout_move'"), "0");
}

// The move's transient files lie beside the database, not in the system's temporary folder.
TEST(DbLayout, TheMovesTransientFilesLieBesideTheDatabase) {
    ScratchEnv env;
    std::filesystem::create_directories(env.path("mail"));
    ASSERT_EQ(NSFDbCreate("mail/big.nsf"), NOERROR);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("mail/big.nsf", &db), NOERROR);
    for (int i = 0; i < 60; ++i)
        SaveNote(db, {{"Subject", "note " + std::to_string(i)}, {"Body", std::string(20000, 'a' + i % 26)}});
    NSFDbClose(db);
    MakeFirstLayout(env, "mail/big.nsf", "mail/old.nsf");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, env.path("mail").c_str(), IN_CREATE), 0);
    LogLines log;
    WriteOnce("mail/old.nsf");
    EXPECT_EQ(log.Matching("storage layout").size(), 1u);
    std::vector<std::string> made;
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char *p = events; p < events + n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(p);
            if (e->len) made.emplace_back(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    close(watch);
    EXPECT_TRUE(
        std::any_of(made.begin(), made.end(), [](const std::string &n) { return n.rfind(".zvp-move-", 0) == 0; }))
        << "no transient file beside the database";
    for (const auto &entry : std::filesystem::directory_iterator(env.path("mail")))
        EXPECT_EQ(entry.path().filename().string().rfind(".zvp-move-", 0), std::string::npos) << "left behind";
}

// A file of a layout newer than this build knows is refused with its own log text and the
// status of a file that is no database.
TEST(DbLayout, AFileOfANewerLayoutIsRefused) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("new.nsf"), NOERROR);
    ASSERT_EQ(Sql(env.path("new.nsf")).Exec("PRAGMA user_version = 3"), SQLITE_OK);
    LogLines log;
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen("new.nsf", &db), ERR_NOT_DATABASE);
    EXPECT_EQ(log.Matching("newer"),
              std::vector<std::string>{"Database " + env.path("new.nsf") +
                                       " was made by a newer version of the program (storage layout 3; this version "
                                       "reads layouts up to 2): File is not a database"});
}

// Looks the form "Memo" up `times` times (`wanted`: the note it is, 0 for none): the listings
// of every note the look-ups made, or the failure.
std::string MemoLookUps(DBHANDLE d, NOTEID wanted, int times) {
    const DWORD before = ZVPTestStoreListings();
    for (int i = 0; i < times; ++i) {
        NOTEID found = 0;
        const STATUS st = NIFFindDesignNote(d, "memo", NOTE_CLASS_FORM, &found);
        if (wanted ? st != NOERROR || found != wanted : st != ERR_NOT_FOUND)
            return "look-up " + std::to_string(i) + ": " + std::to_string(st);
    }
    return "listings " + std::to_string(ZVPTestStoreListings() - before);
}

// Design notes have an index of their own, through which a look-up reads none of the
// documents. A file without it (as earlier builds made them) keeps its bytes through opens
// and look-ups, also by a process that may write it, and gets the index with its first
// write, which is logged. Until then its look-ups list every note once: the design notes are
// kept while no other connection writes the file, and listed again after one does.
TEST(DbLayout, DesignNotesHaveAnIndexOfTheirOwn) {
    ScratchEnv env;
    NOTEID memo = 0;
    {
        zvtest::FixtureDb db(env, "design.nsf");
        for (int i = 0; i < 50; ++i) db.Doc({{"Subject", "document " + std::to_string(i)}});
        memo = db.Design(NOTE_CLASS_FORM, "Memo", "");
    }
    const std::string indexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'notes' AND sql "
                                "IS NOT NULL ORDER BY name";
    const std::vector<std::string> current{"notes_design", "notes_modified"};
    EXPECT_EQ(Sql(env.path("design.nsf")).Column(indexes), current);

    DBHANDLE d = 0;
    ASSERT_EQ(NSFDbOpen("design.nsf", &d), NOERROR);
    EXPECT_EQ(MemoLookUps(d, memo, 5), "listings 0");
    NSFDbClose(d);

    ASSERT_EQ(zvtest::DropDesignIndex(env.path("design.nsf")), SQLITE_OK);
    const std::string bytes = zvtest::ReadFile(env.path("design.nsf"));
    LogLines log;
    ASSERT_EQ(NSFDbOpen("design.nsf", &d), NOERROR);
    EXPECT_EQ(MemoLookUps(d, memo, 5), "listings 1");
    NSFDbClose(d);
    EXPECT_EQ(zvtest::ReadFile(env.path("design.nsf")), bytes) << "an open and look-ups changed the file";
    EXPECT_EQ(Sql(env.path("design.nsf")).Column(indexes), std::vector<std::string>{"notes_modified"});

    // Another connection's writes: the next look-up lists again, and sees them.
    ASSERT_EQ(NSFDbOpen("design.nsf", &d), NOERROR);
    EXPECT_EQ(MemoLookUps(d, memo, 2), "listings 1");
    Sql other(env.path("design.nsf"));
    ASSERT_EQ(other.Exec("UPDATE notes SET stub = 1 WHERE id = " + std::to_string(memo)), SQLITE_OK);
    EXPECT_EQ(MemoLookUps(d, 0, 3), "listings 1");
    ASSERT_EQ(other.Exec("UPDATE notes SET stub = 0 WHERE id = " + std::to_string(memo)), SQLITE_OK);
    EXPECT_EQ(MemoLookUps(d, memo, 3), "listings 1");
    EXPECT_TRUE(log.Matching("index of design notes").empty());

    // The first write through the store adds the index, and says so; look-ups then use it.
    { zvtest::FixtureDb(d).Doc({{"Subject", "written"}}); }
    EXPECT_EQ(log.Matching("index of design notes"),
              std::vector<std::string>{"Database " + env.path("design.nsf") +
                                       ": the index of design notes added with its first write (earlier versions of "
                                       "the program read and write it as before)"});
    EXPECT_EQ(MemoLookUps(d, memo, 3), "listings 0");
    NSFDbClose(d);
    Sql after(env.path("design.nsf"));
    EXPECT_EQ(after.Column(indexes), current);
    EXPECT_EQ(after.One("PRAGMA user_version"), "2");
    EXPECT_EQ(after.One("PRAGMA integrity_check"), "ok");
}

// Look-ups of design notes in a file without their index cost as much with many documents
// as with few: the notes' rows are read once, at the first look-up, whatever their number.
TEST(DbLayout, DesignLookUpsWithoutTheIndexDoNotGrowWithTheDocuments) {
    ScratchEnv env;
    DWORD listings[2] = {};
    const int documents[2] = {300, 6000};
    for (int size = 0; size < 2; ++size) {
        const std::string name = "grow-" + std::to_string(documents[size]) + ".nsf";
        {
            zvtest::FixtureDb db(env, name);
            for (int i = 0; i < documents[size]; ++i) db.Doc({{"Subject", "document " + std::to_string(i)}});
            db.Design(NOTE_CLASS_FORM, "Memo", "");
        }
        ASSERT_EQ(zvtest::DropDesignIndex(env.path(name)), SQLITE_OK);
        DBHANDLE d = 0;
        ASSERT_EQ(NSFDbOpen(name.c_str(), &d), NOERROR);
        const DWORD before = ZVPTestStoreListings();
        for (int page = 0; page < 100; ++page) {
            NOTEID found = 0;
            ASSERT_EQ(NIFFindDesignNote(d, "memo", NOTE_CLASS_FORM, &found), NOERROR);
            ASSERT_EQ(NIFFindDesignNote(d, "logo.gif", NOTE_CLASS_FORM, &found), ERR_NOT_FOUND);
        }
        listings[size] = ZVPTestStoreListings() - before;
        NSFDbClose(d);
    }
    EXPECT_EQ(listings[0], 1u);
    EXPECT_LE(listings[1], listings[0]);
}

// The owner runs `sql` on the file in a process of its own that is then killed, leaving its
// log (with what it wrote, if anything) and the log's index beside the file; runs once a byte arrives on
// `start` (when given: `unused`, the pipe's other end, is closed in the process), and tells
// `done`. Returns the process's id to wait for.
pid_t OwnerWritesAndIsKilled(const std::string &path, const std::string &sql, int start = -1, int unused = -1,
                             int done = -1) {
    const pid_t owner = fork();
    if (owner != 0) return owner;
    if (unused >= 0) close(unused);
    char go = 0;
    if (start >= 0 && read(start, &go, 1) != 1) _exit(2);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(3);
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
    if (done >= 0 && write(done, "d", 1) != 1) _exit(5);
    _exit(0);  // no close: the log and its index stay, as a killed owner leaves them
}

bool Ended(pid_t p) {
    int status = 0;
    return waitpid(p, &status, 0) == p && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file another account may only read, without the index of design notes (as earlier
// builds made it), whose owner was killed while it read the file, leaving the (empty) log
// and the log's index beside it: that account reads the file through the log, and its data
// version moves at every read. Its design look-ups list the notes once for 200 look-ups
// all the same; a write of the owner's (killed again, its write in the log) shows at the
// next look-up, and the next 200 list the notes once.
TEST(DbLayout, DesignNotesAreKeptForAReaderOfAFileWithTheLogBesideIt) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    ScratchEnv env;
    zvtest::OpenToOthers(env.dir());
    NOTEID memo = 0;
    {
        zvtest::FixtureDb db(env, "design.nsf");
        for (int i = 0; i < 300; ++i) db.Doc({{"Subject", "document " + std::to_string(i)}});
        memo = db.Design(NOTE_CLASS_FORM, "Memo", "");
    }
    const std::string file = env.path("design.nsf");
    ASSERT_EQ(zvtest::DropDesignIndex(file), SQLITE_OK);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(Ended(OwnerWritesAndIsKilled(file, "SELECT count(*) FROM notes")));
    ASSERT_TRUE(std::filesystem::exists(file + "-wal") && std::filesystem::exists(file + "-shm"));
    ASSERT_EQ(std::filesystem::file_size(file + "-wal"), 0u);

    int start[2], done[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t owner = OwnerWritesAndIsKilled(file, "UPDATE notes SET stub = 1 WHERE id = " + std::to_string(memo),
                                               start[0], start[1], done[1]);
    const std::string failed = zvtest::AsUnprivilegedUser([&]() -> std::string {
            if (access(file.c_str(), W_OK) == 0) return "the reader may write the file";
        DBHANDLE d = 0;
        if (NSFDbOpen("design.nsf", &d)) return "no open";
        std::string said = MemoLookUps(d, memo, 200);
        // The owner comes back, takes the form away, and is killed again.
        char got = 0;
        if (write(start[1], "w", 1) != 1 || read(done[0], &got, 1) != 1) said += ", no owner";
        said += ", " + MemoLookUps(d, 0, 200);
        NSFDbClose(d);
        return said == "listings 1, listings 1" ? "" : said;
    });
    EXPECT_EQ(failed, "");
    close(start[1]);
    EXPECT_TRUE(Ended(owner));
    close(start[0]);
    close(done[0]);
    close(done[1]);
}

// Reads object `id` of the database whole.
std::string ReadObject(DBHANDLE db, DWORD id, STATUS *st) {
    DHANDLE mem = 0;
    *st = NSFDbReadObject(db, id, 0, 0xFFFFFFFFu, &mem);
    if (*st) return "";
    DWORD size = 0;
    NSFDbGetObjectSize(db, id, 0, &size, nullptr, nullptr);
    std::string bytes(static_cast<const char *>(OSLockObject(mem)), size);
    OSUnlockObject(mem);
    OSMemFree(mem);
    return bytes;
}

// A note open keeps no read for the note's attachments, which are read later each in a read
// of its own: other processes write while the note is open, and every call of this process
// sees their writes.
TEST(DbLayout, AnOpenNoteKeepsNoReadAndHidesNoChange) {
    ScratchEnv env;
    const std::vector<NOTEID> ids = FillDatabase(env, "kept.nsf");
    Sql other(env.path("kept.nsf"));
    const DWORD object =
        static_cast<DWORD>(std::stoul(other.One("SELECT object_id FROM note_objects WHERE note_id = " +
                                                std::to_string(ids[2]))));
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("kept.nsf", &db), NOERROR);
    for (int round = 0; round < 2; ++round) {
        NOTEHANDLE h = 0;
        ASSERT_EQ(NSFNoteOpen(db, ids[2], 0, &h), NOERROR);
        // Another process writes while the note is open, and is not held up.
        const std::string subject = "changed " + std::to_string(round);
        ASSERT_EQ(other.Exec("UPDATE items SET value = CAST('" + subject + "' AS BLOB) WHERE note_id = " +
                             std::to_string(ids[0]) + " AND name = 'Subject'"),
                  SQLITE_OK);
        STATUS st = NOERROR;
        EXPECT_EQ(ReadObject(db, object, &st), std::string(30000, 'z'));
        EXPECT_EQ(st, NOERROR);
        if (round == 1) NSFNoteClose(h);  // closed before the next reads, or after them
        // This process sees the other's write at once, and writes itself.
        NOTEHANDLE first = 0;
        ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &first), NOERROR);
        char text[64] = "";
        NSFItemGetText(first, "Subject", text, sizeof text);
        EXPECT_STREQ(text, subject.c_str());
        NSFNoteClose(first);
        EXPECT_NE(SaveNote(db, {{"Subject", "written while open"}}), 0u);
        if (round == 0) NSFNoteClose(h);
    }
    NSFDbClose(db);
    EXPECT_EQ(other.One("PRAGMA integrity_check"), "ok");
}

}  // namespace
