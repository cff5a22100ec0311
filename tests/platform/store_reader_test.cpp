// Opening and reading a database: a reader of another account while the owner writes, and
// the cause an open that fails names.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db_fixture.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::ScratchEnv;

std::string StatusText(STATUS status) {
    char text[128];
    OSLoadString(0, status, text, sizeof text);
    return text;
}

// A database of the owner's (this process's account), owned.nsf, that another account may
// read but not write, in a data directory open to others.
class StoreReader : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
        zvtest::OpenToOthers(env.dir());
        ASSERT_EQ(NSFDbCreate("owned.nsf"), NOERROR);
        ASSERT_EQ(chmod(env.path("owned.nsf").c_str(), 0644), 0);
    }
    ScratchEnv env;
};

// The body the owner stores with version `v` of a note: a reader that finds another body
// beside that version read a note no one ever stored.
std::string BodyOf(const std::string &v) {
    const size_t n = std::stoul(v);
    return std::string(1500 + (n % 7) * 700, static_cast<char>('a' + n % 26)) + ":" + v;
}

// The owner: adds 200 notes, tells `ready`, then opens the database, adds a note or
// rewrites one it added a few times, closes it for a moment, and again, until a byte arrives on `stop`.
// Runs in a child process and never returns.
[[noreturn]] void Owner(int ready, int stop) {
    fcntl(stop, F_SETFL, O_NONBLOCK);
    std::vector<NOTEID> ids;
    unsigned version = 0, seed = 7;
    for (char c; ids.size() < 200 || read(stop, &c, 1) != 1;) {
        DBHANDLE db = 0;
        if (NSFDbOpen("owned.nsf", &db) != NOERROR) _exit(2);
        for (int k = 0; k < 5; ++k) {
            NOTEHANDLE h = 0;
            seed = seed * 1103515245 + 12345;
            const bool rewrite = ids.size() >= 200 && (seed >> 16) % 5 != 0;
            if (rewrite ? NSFNoteOpen(db, ids[(seed >> 8) % ids.size()], 0, &h) : NSFNoteCreate(db, &h)) _exit(3);
            const std::string v = std::to_string(++version);
            const std::string body = BodyOf(v);
            NSFItemSetText(h, "V", v.data(), static_cast<WORD>(v.size()));
            NSFItemSetText(h, "Body", body.data(), static_cast<WORD>(body.size()));
            if (NSFNoteUpdate(h, 0) != NOERROR) _exit(4);
            NOTEID id = 0;
            NSFNoteGetInfo(h, _NOTE_ID, &id);
            if (!rewrite) ids.push_back(id);
            NSFNoteClose(h);
        }
        NSFDbClose(db);
        usleep(2000);  // closed for a moment: a reader may open the database meanwhile
        if (ids.size() == 200 && ready >= 0) {
            if (write(ready, "r", 1) != 1) _exit(5);
            close(ready);
            ready = -1;
        }
    }
    _exit(0);
}

struct Export {
    DBHANDLE db = 0;
    std::string failure;
    size_t notes = 0;
};

STATUS ExportNote(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    auto *e = static_cast<Export *>(ctx);
    NOTEHANDLE h = 0;
    if (STATUS st = NSFNoteOpen(e->db, m->ID.NoteID, 0, &h)) {
        e->failure = "note " + std::to_string(m->ID.NoteID) + ": " + StatusText(st);
        return st;
    }
    char v[32];
    std::string body(8000, '\0');
    NSFItemGetText(h, "V", v, sizeof v);
    body.resize(NSFItemGetText(h, "Body", body.data(), static_cast<WORD>(body.size())));
    NSFNoteClose(h);
    if (!*v || body != BodyOf(v)) {
        e->failure = "note " + std::to_string(m->ID.NoteID) + " is no stored version (V " + v + ")";
        return ERR_BAD_VALUE;
    }
    ++e->notes;
    return NOERROR;
}

// A reader of another account, who may read the database but not write it or its folder,
// exports every note again and again while the owner adds and rewrites notes: every export
// ends whole, each note as one version the owner stored.
TEST_F(StoreReader, ExportsWhileTheOwnerWritesReadStoredVersions) {
    int stop[2], ready[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(stop[1]);
        close(ready[0]);
        Owner(ready[1], stop[0]);
    }
    close(stop[0]);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const std::string result = zvtest::AsUnprivilegedUser([] {
        size_t notes = 0;
        for (int i = 0; i < 50; ++i) {
            Export e;
            if (STATUS st = NSFDbOpen("owned.nsf", &e.db))
                return "export " + std::to_string(i) + ": open: " + StatusText(st);
            const STATUS st = NSFSearch(e.db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, ExportNote, &e, nullptr);
            NSFDbClose(e.db);
            if (st || !e.failure.empty())
                return "export " + std::to_string(i) + ": " + (e.failure.empty() ? StatusText(st) : e.failure);
            notes += e.notes;
        }
        return notes > 0 ? std::string() : std::string("no notes were read");
    });
    ASSERT_EQ(write(stop[1], "s", 1), 1);
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "owner " << status;
    if (result.rfind("prepare: ", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

// Runs SQL on a database file through a connection of its own; SQLite's result.
int Sql(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc;
}

// Writes one byte to a pipe, or reads one from it; false when that fails.
bool Tell(int fd) { return write(fd, "x", 1) == 1; }
bool Hear(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1;
}

// The first attachment's object of a note.
DWORD AttachmentObject(NOTEHANDLE note) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note, "$FILE", 5, &item, &type, &value, &length) != NOERROR) return 0;
    FILEOBJECT object{};
    ZVPFileObjectRead(static_cast<const BYTE *>(OSLockObject(value.pool)) + value.block + 2, &object);
    OSUnlockObject(value.pool);
    return object.RRV;
}

// A reader of another account opens a note, and asks its attachment's size, while the owner
// has the database closed (it is then read as the file alone); the owner then rewrites the
// note's attachment and moves its log into the file. The reader's read of the attachment
// afterwards gives the bytes of the version it opened, or says that the note changed (its
// object gone): never bytes of the file as the owner left it.
TEST_F(StoreReader, AReadOfTheFileAloneNeverMixesInTheOwnersLaterWrites) {
    const std::string before(100000, 'a'), after(100000, 'b');
    zvtest::WriteFile(env.path("attached.bin"), before);
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFDbOpen("owned.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("attached.bin").c_str(), "a.bin", 0), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    NSFDbClose(db);  // the file alone holds the database: no log beside it
    ASSERT_FALSE(std::filesystem::exists(env.path("owned.nsf-wal")));
    zvtest::WriteFile(env.path("attached.bin"), after);

    int opened[2], rewritten[2], done[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(rewritten), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        DBHANDLE own = 0;
        NOTEHANDLE n = 0;
        BLOCKID item{};
        WORD type = 0;
        if (!Hear(opened[0]) || NSFDbOpen("owned.nsf", &own) || NSFNoteOpen(own, id, 0, &n) ||
            NSFItemInfo(n, "$FILE", 5, &item, &type, nullptr, nullptr) || NSFNoteDetachFile(n, item) ||
            NSFNoteAttachFile(n, "$FILE", 5, env.path("attached.bin").c_str(), "a.bin", 0) || NSFNoteUpdate(n, 0))
            _exit(2);
        NSFNoteClose(n);
        // The log moved into the file while the owner keeps it open.
        if (Sql(env.path("owned.nsf"), "PRAGMA wal_checkpoint(TRUNCATE)") != SQLITE_OK) _exit(3);
        if (!Tell(rewritten[1]) || !Hear(done[0])) _exit(4);
        NSFDbClose(own);
        _exit(0);
    }
    const std::string read = zvtest::AsUnprivilegedUser([&]() -> std::string {
        DBHANDLE own = 0;
        NOTEHANDLE n = 0;
        if (STATUS st = NSFDbOpen("owned.nsf", &own)) return "open: " + StatusText(st);
        if (STATUS st = NSFNoteOpen(own, id, 0, &n)) return "note: " + StatusText(st);
        const DWORD object = AttachmentObject(n);
        DWORD size = 0;
        if (STATUS st = NSFDbGetObjectSize(own, object, 0, &size, nullptr, nullptr)) return "size: " + StatusText(st);
        if (!Tell(opened[1]) || !Hear(rewritten[0])) return "the owner did not rewrite the note";
        DHANDLE bytes = 0;
        const STATUS st = NSFDbReadObject(own, object, 0, 0xFFFFFFFFu, &bytes);
        std::string got;
        if (st == NOERROR) {
            OSMemGetSize(bytes, &size);
            got.assign(static_cast<const char *>(OSLockObject(bytes)), size);
            OSUnlockObject(bytes);
            OSMemFree(bytes);
        }
        NSFNoteClose(n);
        NSFDbClose(own);
        // The object released by the owner's rewrite: the note read is not the stored one.
        if (st == ERR_NOTE_CHANGED || (st == NOERROR && got == before)) return "";
        return "read: " + StatusText(st) + ", " + std::to_string(got.size()) + " bytes from '" + got.substr(0, 8) +
               "' to '" + (got.size() > 8 ? got.substr(got.size() - 8) : got) + "'";
    });
    ASSERT_TRUE(Tell(done[1]));
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "owner " << status;
    EXPECT_EQ(read, "");
}

// The Subjects of the documents of an open database, sorted; a failed search is said instead.
std::vector<std::string> Subjects(DBHANDLE db) {
    struct Found {
        DBHANDLE db;
        std::vector<std::string> subjects;
    } found{db, {}};
    const STATUS st = NSFSearch(
        db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) -> STATUS {
            auto *f = static_cast<Found *>(ctx);
            NOTEHANDLE n = 0;
            if (const STATUS opened = NSFNoteOpen(f->db, m->ID.NoteID, 0, &n)) return opened;
            char subject[32] = "";
            NSFItemGetText(n, "Subject", subject, sizeof subject);
            NSFNoteClose(n);
            f->subjects.push_back(subject);
            return NOERROR;
        },
        &found, nullptr);
    if (st) return {"search: " + StatusText(st)};
    std::sort(found.subjects.begin(), found.subjects.end());
    return found.subjects;
}

// A reader of another account opens the database while the owner has it closed (the file
// alone holds it): its first read finds no log, and just after it looked for one the owner
// opens the database and saves a document, its change kept in its log. The reader's open
// succeeds and reads the database as the owner left it, the new document with the old one.
TEST_F(StoreReader, AnOwnerOpeningJustAsTheReaderFindsNoLogIsReadThroughItsLog) {
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("owned.nsf", &db), NOERROR);
    zvtest::FixtureDb(db).Doc({{"Subject", "before"}});
    NSFDbClose(db);
    ASSERT_FALSE(std::filesystem::exists(env.path("owned.nsf-wal")));

    int come[2], came[2], done[2];
    ASSERT_EQ(pipe(come), 0);
    ASSERT_EQ(pipe(came), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(come[1]), close(came[0]), close(done[1]);
        DBHANDLE own = 0;
        if (!Hear(come[0]) || NSFDbOpen("owned.nsf", &own)) _exit(2);
        zvtest::FixtureDb(own).Doc({{"Subject", "after"}});
        // The change lies in the log while the owner keeps the database open.
        struct stat log {};
        if (stat(env.path("owned.nsf-wal").c_str(), &log) != 0 || log.st_size == 0) _exit(3);
        if (!Tell(came[1])) _exit(4);
        Hear(done[0]);  // the reader is done as the test closes its end
        NSFDbClose(own);
        _exit(0);
    }
    close(come[0]), close(came[1]), close(done[0]);
    // In the reader: at its first look that finds no log beside the file, the owner comes.
    struct Watch {
        int come, came;
        bool told = false, heard = false;
    } watch{come[1], came[0]};
    const std::string read = zvtest::AsUnprivilegedUser([&]() -> std::string {
        ZVPTestWatchStoreLooks(
            [](const char *path, BOOL found, void *ctx) {
                auto *w = static_cast<Watch *>(ctx);
                const std::string_view p(path), log("/owned.nsf-wal");
                if (w->told || found || p.size() < log.size() || p.substr(p.size() - log.size()) != log) return;
                w->told = Tell(w->come);
                w->heard = w->told && Hear(w->came);
            },
            &watch);
        DBHANDLE own = 0;
        const STATUS st = NSFDbOpen("owned.nsf", &own);
        ZVPTestWatchStoreLooks(nullptr, nullptr);
        if (!watch.heard) return "the owner did not come as the reader looked for its log";
        if (st) return "open: " + StatusText(st);
        const std::vector<std::string> subjects = Subjects(own);
        NSFDbClose(own);
        const std::vector<std::string> whole{"after", "before"};
        if (subjects == whole) return "";
        std::string got = "read:";
        for (const std::string &s : subjects) got += " " + s;
        return got;
    });
    close(come[1]), close(came[0]), close(done[1]);  // an owner still waiting to come ends too
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "owner " << status;
    EXPECT_EQ(read, "");
}

// A reader of another account whose database's latest changes lie in a log it may not read
// (the owner's alone, with or without its index beside it, or the journal of a write killed
// midway that only a writer may roll back) is told that, not that it may not write, and
// reads nothing; a log it may read, without an index it could use, is read.
TEST_F(StoreReader, ALogOnlyItsOwnerMayReadIsNamed) {
    // The owner keeps the database open with a change in its log.
    DBHANDLE owner = 0;
    ASSERT_EQ(NSFDbOpen("owned.nsf", &owner), NOERROR);
    const NOTEID kept = zvtest::FixtureDb(owner).Doc({{"Subject", "kept"}});
    const std::string log = env.path("owned.nsf-wal"), index = env.path("owned.nsf-shm");
    ASSERT_GT(std::filesystem::file_size(log), 0u);
    // What the reader's open says; with `read`, the change it then reads.
    const auto opened = [kept](bool read) {
        DBHANDLE db = 0;
        const STATUS st = NSFDbOpen("owned.nsf", &db);
        std::string what = "open: " + StatusText(st);
        NOTEHANDLE n = 0;
        char subject[16] = "";
        if (st == NOERROR && NSFNoteOpen(db, kept, 0, &n) == NOERROR) {
            NSFItemGetText(n, "Subject", subject, sizeof subject);
            NSFNoteClose(n);
        }
        NSFDbClose(db);
        if (read) return std::string(subject) == "kept" ? std::string() : what + ", subject \"" + subject + "\"";
        return what == "open: cannot be read: its log belongs to another account" ? std::string() : what;
    };
    struct Case {
        const char *name;
        std::function<void()> make;
        bool read;
    };
    const Case cases[] = {
        {"log and index the owner's alone", [&] { chmod(log.c_str(), 0600), chmod(index.c_str(), 0600); }, false},
        {"log the owner's alone, no index", [&] { unlink(index.c_str()); }, false},
        {"log readable, no index", [&] { chmod(log.c_str(), 0644); }, true},
    };
    for (const Case &c : cases) {
        c.make();
        EXPECT_EQ(zvtest::AsUnprivilegedUser([&] { return opened(c.read); }), "") << c.name;
    }
    NSFDbClose(owner);

    // A file in the other journal mode whose writer was killed mid-write, part of the write
    // in the file and its journal beside it: only a process that may write rolls it back.
    const std::string file = env.path("owned.nsf");
    ASSERT_EQ(Sql(file, "PRAGMA journal_mode = DELETE"), SQLITE_OK);
    const pid_t writer = fork();
    if (writer == 0) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; UPDATE items SET value = zeroblob(200000)", nullptr, nullptr,
                     nullptr);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_GT(std::filesystem::file_size(file + "-journal"), 0u);
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&] { return opened(false); }), "") << "a journal to roll back";
}

// A full disk and a name whose companion files' names pass the file system's limit are told
// as such; a file that is no database still says so.
TEST(StoreOpenFailures, NameTheirCause) {
    ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("made.nsf"), NOERROR);
    zvtest::WriteFile(env.path("junk.nsf"), std::string(8192, 'j'));

    // 255 bytes in all: the file itself may be named so, its "-wal" and "-shm" may not.
    const std::string longName = std::string(251, 'n') + ".nsf";
    std::filesystem::copy_file(env.path("made.nsf"), env.path(longName));

    struct Case {
        std::string path;
        std::string text;
    };
    std::vector<Case> cases = {{"junk.nsf", "File is not a database"},
                               {longName, "the name is too long for its companion files"}};

    // A small file system the database fills but for a few bytes: its log files find no room.
    const std::string small = env.path("small");
    std::filesystem::create_directory(small);
    const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0;
    if (mounted) {
        std::filesystem::copy_file(env.path("made.nsf"), small + "/full.nsf");
        const int fill = open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'f');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        close(fill);
        cases.push_back({"small/full.nsf", "the disk is full"});
    }
    for (const Case &c : cases) {
        DBHANDLE db = 0;
        EXPECT_EQ(StatusText(NSFDbOpen(c.path.c_str(), &db)), c.text) << c.path.substr(0, 40);
        EXPECT_EQ(db, 0u);
    }
    // With room again the same file opens.
    if (mounted) {
        ASSERT_EQ(unlink((small + "/filler").c_str()), 0);
        DBHANDLE db = 0;
        EXPECT_EQ(NSFDbOpen("small/full.nsf", &db), NOERROR);
        NSFDbClose(db);
        EXPECT_EQ(umount(small.c_str()), 0);
    } else {
        std::printf("full disk not shown: no small file system could be mounted\n");
    }
}

// The storage's opens made to fail: every open of a path ending in `tail` (only those
// for writing with `writing`), after the first `pass` of them, fails with `error`. The
// storage's own table of system calls takes the stand-in, for one scope.
struct FailedOpens {
    std::string tail;
    int error = 0;
    bool writing = false;
    int pass = 0;
};
FailedOpens g_failedOpens;
sqlite3_syscall_ptr g_realOpen = nullptr;

int FailingOpen(const char *path, int flags, int mode) {
    const std::string_view p(path);
    FailedOpens &f = g_failedOpens;
    if (p.size() >= f.tail.size() && p.substr(p.size() - f.tail.size()) == f.tail &&
        (!f.writing || (flags & O_ACCMODE) != O_RDONLY) && f.pass-- <= 0) {
        errno = f.error;
        return -1;
    }
    return reinterpret_cast<int (*)(const char *, int, int)>(g_realOpen)(path, flags, mode);
}

class OpensFail {
public:
    explicit OpensFail(FailedOpens rule) : vfs_(sqlite3_vfs_find(nullptr)) {
        g_failedOpens = std::move(rule);
        g_realOpen = vfs_->xGetSystemCall(vfs_, "open");
        vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(FailingOpen));
    }
    // The call as it was (the stores' counted one, where it was in place), not the storage's default.
    ~OpensFail() { vfs_->xSetSystemCall(vfs_, "open", g_realOpen); }
    OpensFail(const OpensFail &) = delete;
    OpensFail &operator=(const OpensFail &) = delete;

private:
    sqlite3_vfs *vfs_;
};

// An open the system fails (descriptors used up, an I/O error), of the file itself, of its
// log, or of the file for writing (which the storage then opens for reading alone), is
// named by the system's text, never taken for a missing file, a file that is no database
// or one that may not be written; in a folder it may not write, where the file is read
// alone, likewise. The same file opens and takes a note once the system lets it.
TEST(StoreOpenFailures, AFailureOfTheSystemIsNamedNotTakenForTheFile) {
    ScratchEnv env;
    zvtest::OpenToOthers(env.dir());
    ASSERT_EQ(NSFDbCreate("made.nsf"), NOERROR);
    std::filesystem::create_directory(env.path("shut"));
    std::filesystem::copy_file(env.path("made.nsf"), env.path("shut/made.nsf"));
    ASSERT_EQ(chmod(env.path("shut/made.nsf").c_str(), 0444), 0);
    ASSERT_EQ(chmod(env.path("shut").c_str(), 0555), 0);
    // The layer puts its own system calls in place at its first open: before the stand-ins,
    // which put back the call they found.
    DBHANDLE first = 0;
    ASSERT_EQ(NSFDbOpen("made.nsf", &first), NOERROR);
    NSFDbClose(first);
    // What the open says, and a note's save where the open succeeds.
    const auto outcome = [](const char *path) {
        DBHANDLE db = 0;
        STATUS st = NSFDbOpen(path, &db);
        std::string what = StatusText(st);
        if (st == NOERROR) {
            NOTEHANDLE note = 0;
            st = NSFNoteCreate(db, &note);
            if (st == NOERROR) st = NSFNoteUpdate(note, 0);
            what = "saved: " + StatusText(st);
            NSFNoteClose(note);
            NSFDbClose(db);
        }
        return what;
    };
    struct Case {
        const char *name, *path;
        FailedOpens fail;
        std::string said;
    };
    const Case cases[] = {
        {"the file", "made.nsf", {"/made.nsf", EMFILE}, "Too many open files"},
        {"its log", "made.nsf", {"/made.nsf-wal", EIO}, "Input/output error"},
        {"the file for writing", "made.nsf", {"/made.nsf", EIO, true}, "saved: Input/output error"},
        {"the file for writing, out of room", "made.nsf", {"/made.nsf", ENOSPC, true}, "saved: the disk is full"},
        // Opened for reading (its open for writing refused), its log not made: the file is
        // read alone, opened a third time.
        {"the file read alone", "shut/made.nsf", {"/made.nsf", EMFILE, false, 2}, "Too many open files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder it may not write holds for an unprivileged account alone.
        const bool shut = std::string_view(c.path).rfind("shut/", 0) == 0;
        const auto check = [&]() -> std::string {
            std::string said;
            {
                OpensFail failing(c.fail);
                said = outcome(c.path);
            }
            if (said != c.said) return "said \"" + said + "\"";
            const std::string again = outcome(c.path);
            return again == "saved: " + StatusText(shut ? ERR_DB_NOT_WRITABLE : NOERROR) ? "" : "then: " + again;
        };
        EXPECT_EQ(shut ? zvtest::AsUnprivilegedUser(check) : check(), "");
    }
    chmod(env.path("shut").c_str(), 0755);
}

}  // namespace
