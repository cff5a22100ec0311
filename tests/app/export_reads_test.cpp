// What an export reads of its database, and when: the pages of an htm export read no more of
// the database than those of an mht export, whatever the number of documents; an export by
// another account holds no read of the database while it writes or waits on an output, so
// the owner's writes never wait for it; and each note it exports is one stored version of
// the note, whatever the owner adds, rewrites, deletes or checkpoints meanwhile.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/unid_text.h"
#include "app_fixture.h"
#include "run_task.h"
#include "support/earlier_builds.h"
#include "support/epub_check.h"
#include "support/other_user.h"
#include "support/output_counts.h"
#include "support/python_script.h"
#include "support/work_bound.h"
#include "support/record_builder.h"
#include "toolkit/encode/attachment_backend.h"
#include "zuvolinks_program.h"
#include "zvp/addin.h"
#include "zvp/object.h"
#include "zvp/time.h"

namespace {

using zvtest::RunTask;

// The bytes of the attachment of version `v` of a note: "V<v>:" over and over, of a size
// that depends on the version.
std::string Content(unsigned v) {
    const std::string unit = "V" + std::to_string(v) + ":";
    std::string bytes;
    const size_t size = 20000 + (v % 7) * 3000;
    while (bytes.size() < size) bytes += unit;
    bytes.resize(size);
    return bytes;
}

// Makes the note version `v` of a memo: Subject "V<v>", a rich-text Body that says so, and
// one attachment "v<v>.bin" of Content(v) (replacing the one it had), which the Body links
// to (a file hotspot) when `linked`. With `form` "Appointment", a calendar entry of an hour
// instead.
STATUS WriteVersion(DBHANDLE db, NOTEHANDLE n, unsigned v, bool linked = false, const char *form = "Memo") {
    BLOCKID item{};
    WORD type = 0;
    if (NSFItemInfo(n, "$FILE", 5, &item, &type, nullptr, nullptr) == NOERROR) {
        if (STATUS st = NSFNoteDetachFile(n, item)) return st;
    }
    const std::string subject = "V" + std::to_string(v);
    NSFItemSetText(n, "Form", form, static_cast<WORD>(std::strlen(form)));
    NSFItemSetText(n, "Subject", subject.data(), static_cast<WORD>(subject.size()));
    NSFItemSetText(n, "From", "ann@example.com", 15);
    NSFItemSetText(n, "SendTo", "bob@example.com", 15);
    TIMEDATE posted;
    OSCurrentTIMEDATE(&posted);
    NSFItemSetTime(n, "PostedDate", &posted);
    if (std::strcmp(form, "Appointment") == 0) {
        TIMEDATE start{}, end{};
        ZVPMakeTIMEDATE(2026, 7, 10, 12, 0, 0, 0, &start);
        ZVPMakeTIMEDATE(2026, 7, 10, 13, 0, 0, 0, &end);
        NSFItemSetTime(n, "StartDateTime", &start);
        NSFItemSetTime(n, "EndDateTime", &end);
    }
    NSFItemDelete(n, "Body", 4);
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("Body of " + subject).Paragraph();
    if (linked) body.FileHotspot("v" + std::to_string(v) + ".bin").Paragraph();
    for (const zvtest::Bytes &value : body.Items())
        if (STATUS st = NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                      static_cast<DWORD>(value.size() - 2)))
            return st;
    const std::string bytes = Content(v);
    const std::string name = "v" + std::to_string(v) + ".bin";
    if (STATUS st = CreateAttachmentBackendFromBuffer(db, n, name.c_str(), bytes.data(),
                                                      static_cast<DWORD>(bytes.size())))
        return st;
    return NSFNoteUpdate(n, 0);
}

// Runs SQL on a database file through a connection of its own; SQLite's result.
int Sql(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    return rc;
}

class ExportReads : public zvtest::AppFixture {
protected:
    // Saves `count` rich-text memos, every other one with a picture.
    void Memos(int count) {
        for (int i = 1; i <= count; ++i) {
            NOTEHANDLE n = NewNote();
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text("Memo " + std::to_string(i)).Paragraph();
            if (i % 2) body.Image(zvtest::TinyGif(), 1, 1).Paragraph();
            SentMemo(n, "Memo " + std::to_string(i), body);
            ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        }
    }

    // A database of the owner's (this process's account) that another account may read but
    // not write, with `count` memos (versions `first` + 1 to `first` + `count`), in the
    // journal mode given, closed; its path relative to the data directory. The ids of its
    // memos in `ids`. The memos' UNIDs are fixed by their place, so two databases made alike
    // hold the same documents, note for note, object for object (versions k and k + 700 have
    // attachments of one size).
    std::string OwnedDatabase(const std::string &name, const char *journalMode, int count, std::vector<NOTEID> *ids,
                              bool linked = false, const char *form = "Memo", unsigned first = 0) {
        zvtest::OpenToOthers(env.dir());
        const std::string path = "mail/" + name;
        EXPECT_EQ(NSFDbCreate(env.path(path).c_str()), NOERROR);
        DBHANDLE db = 0;
        EXPECT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
        for (int i = 1; i <= count; ++i) {
            NOTEHANDLE n = 0;
            EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
            ORIGINATORID oid{};
            NSFNoteGetInfo(n, _NOTE_OID, &oid);
            oid.File.Innards[0] = 0x005EED00u + static_cast<DWORD>(i);
            oid.File.Innards[1] = 0x00C0FFEEu;
            oid.Note.Innards[0] = static_cast<DWORD>(i);
            oid.Note.Innards[1] = 0x00C0FFEEu;
            NSFNoteSetInfo(n, _NOTE_OID, &oid);
            EXPECT_EQ(WriteVersion(db, n, first + static_cast<unsigned>(i), linked, form), NOERROR);
            NOTEID id = 0;
            NSFNoteGetInfo(n, _NOTE_ID, &id);
            ids->push_back(id);
            NSFNoteClose(n);
        }
        NSFDbClose(db);
        const std::string pragma = std::string("PRAGMA journal_mode = ") + journalMode;
        EXPECT_EQ(Sql(env.path(path), pragma.c_str()), SQLITE_OK);
        EXPECT_EQ(chmod(env.path(path).c_str(), 0644), 0);
        EXPECT_EQ(chmod(env.path("mail").c_str(), 0755), 0);
        return path;
    }

    // Exports `database` with -fmt:`format` into `folder` as the other account: its exit
    // status; what it logged is in reader.txt.
    int ExportAsReader(const std::string &format, const std::string &folder, const std::string &database) {
        return zvtest::WaitZuvolinks(zvtest::StartZuvolinksAsNobody(
            env.ini(), {"-fmt:" + format, "-dir:" + folder, "-scope:all", "-export", database},
            env.path("reader.txt")));
    }

    // Tells the owner's process to stop (through the pipe `stop` it reads) and waits for it:
    // it must end with 0.
    static void StopOwner(int stop, pid_t owner) {
        ASSERT_EQ(write(stop, "s", 1), 1);
        close(stop);
        int status = 0;
        ASSERT_EQ(waitpid(owner, &status, 0), owner);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "owner " << status;
    }

    // What the judge (a Python script reading the folders named, a line each, in the file of
    // its first argument) prints of the output folders.
    std::string Judge(const char *script, const std::vector<std::string> &outputs) {
        std::string folders;
        for (const std::string &o : outputs) folders += o + "\n";
        zvtest::WriteFile(env.path("outputs.txt"), folders);
        return RunPythonScript("python3", script, env.path("outputs.txt"));
    }

    // A folder every account may write, for a reader's output.
    std::string OutputFolder(const std::string &name) {
        const std::string dir = env.path(name);
        std::filesystem::create_directories(dir);
        EXPECT_EQ(chmod(dir.c_str(), 0777), 0);
        return dir;
    }
};

// Each htm page's header looks up its two pictures among the design notes (the database
// has neither, so each page looks again): those look-ups read the design notes alone, and
// the export lists the notes of the database as often as an mht export of the same pages.
TEST_F(ExportReads, AnHtmExportListsTheDatabaseAsOftenAsAnMhtExport) {
    Memos(30);
    DWORD listings[2] = {};
    const char *formats[2] = {"htm", "mht"};
    for (int f = 0; f < 2; ++f) {
        const std::string dir = env.path(formats[f]);
        const DWORD before = ZVPTestStoreListings();
        const std::vector<std::string> lines =
            RunTask({std::string("-fmt:") + formats[f], "-dir:" + dir, "-max:10", "-scope:all", "-export",
                     "mail/user.nsf"});
        listings[f] = ZVPTestStoreListings() - before;
        size_t pages = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) pages += entry.path().extension() == ".htm";
        EXPECT_EQ(pages, 10u) << formats[f] << ": " << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(listings[0], listings[1]) << "htm against mht";
    EXPECT_GT(listings[1], 0u);
}

// A database an earlier build made, without the index of design notes, and of the first
// storage layout too when `firstLayout`: `count` memos with attachments, closed; its path
// relative to the data directory of `env`.
std::string EarlierBuildsDatabase(const zvtest::ScratchEnv &env, const std::string &name, int count, bool firstLayout) {
    const std::string path = "mail/" + name;
    EXPECT_EQ(NSFDbCreate(path.c_str()), NOERROR);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
    for (int i = 1; i <= count; ++i) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
        EXPECT_EQ(WriteVersion(db, n, static_cast<unsigned>(i), true), NOERROR);
        NSFNoteClose(n);
    }
    NSFDbClose(db);
    EXPECT_EQ(zvtest::MakeEarlierBuildsFile(env.path(path), firstLayout), SQLITE_OK);
    return path;
}

// Exports read their database and leave it byte for byte as it was, also a file an earlier
// build made without the index of design notes, or of the first storage layout as well,
// which this process may write; the pages' design look-ups in such a file list its notes as
// often with many pages as with few.
TEST_F(ExportReads, AnExportLeavesAnEarlierBuildsFileAsItWas) {
    for (const bool firstLayout : {false, true}) {
        SCOPED_TRACE(firstLayout ? "first layout" : "without the index");
        DWORD listings[2] = {};
        const int pages[2] = {10, 100};
        for (int size = 0; size < 2; ++size) {
            const std::string path = EarlierBuildsDatabase(
                env, std::string(firstLayout ? "first" : "earlier") + std::to_string(size) + ".nsf", pages[size],
                firstLayout);
            const std::string file = env.path(path);
            const std::string bytes = zvtest::ReadFile(file);
            for (const char *format : {"eml", "htm"}) {
                const std::string dir = env.path(path + "." + format);
                const DWORD before = ZVPTestStoreListings();
                const std::vector<std::string> lines =
                    RunTask({std::string("-fmt:") + format, "-dir:" + dir, "-scope:all", "-export", path});
                if (std::string(format) == "htm") listings[size] = ZVPTestStoreListings() - before;
                size_t written = 0;
                for (const auto &entry : std::filesystem::directory_iterator(dir))
                    written += entry.path().extension() == std::string(".") + format;
                EXPECT_EQ(written, static_cast<size_t>(pages[size]))
                    << format << ": " << ::testing::PrintToString(lines);
                EXPECT_TRUE(zvtest::ReadFile(file) == bytes) << format << " export changed " << path;
                for (const std::string &line : lines) {
                    EXPECT_EQ(line.find("index of design notes"), std::string::npos) << line;
                    EXPECT_EQ(line.find("storage layout"), std::string::npos) << line;
                }
            }
        }
        EXPECT_LE(listings[1], listings[0]) << "listings of every note, 100 pages against 10";
    }
}

// An export by another account stalls opening its first mail's output: a FIFO of its own at
// the mail's output name that no process reads. Meanwhile the owner saves 20 notes, each at once, in
// either journal mode. (A save that waited for the reader would wait the storage's 5 s busy
// timeout and fail: its status shows that, and the bound of 4 s, under that timeout and far
// above a save's cost on a loaded machine, a save that waited for a read let go of late.)
TEST_F(ExportReads, AReaderStalledOnAnOutputHoldsNoRead) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    // The export says on stderr when it has the mail open, just before it opens the output,
    // and when it has got past the output's open.
    Configure("ZUVODebug=2\n");
    const char kOpened[] = "About to ProcessZuvoLinksLogic", kPast[] = "About to enter Try";
    for (const char *mode : {"WAL", "DELETE"}) {
        SCOPED_TRACE(mode);
        std::vector<NOTEID> ids;
        const std::string path = OwnedDatabase(std::string("stalled-") + mode + ".nsf", mode, 3, &ids);
        const std::string out = OutputFolder(std::string("stalled-") + mode);
        DBHANDLE db = 0;
        ASSERT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
        NOTEHANDLE first = 0;
        ASSERT_EQ(NSFNoteOpen(db, ids[0], 0, &first), NOERROR);
        char unid[ZV_UNID_TEXT_SIZE];
        ZVNoteUnidText(first, unid);
        NSFNoteClose(first);
        NSFDbClose(db);
        // The exporting account's own FIFO (another account's would be replaced by the file).
        const std::string fifo = out + "/" + unid + ".eml";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);

        const std::string said = env.path(std::string("reader-") + mode + ".txt");
        const pid_t reader =
            zvtest::StartZuvolinksAsNobody(env.ini(), {"-fmt:eml", "-dir:" + out, "-scope:all", "-export", path}, said);
        ASSERT_GT(reader, 0);
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(ended = waitpid(reader, &status, WNOHANG) == reader) &&
               zvtest::ReadFile(said).find(kOpened) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(ended) << zvtest::ReadFile(said);
        ASSERT_NE(zvtest::ReadFile(said).find(kOpened), std::string::npos) << "the export did not reach the mail";

        ASSERT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
        for (int i = 0; i < 20; ++i) {
            NOTEHANDLE n = 0;
            ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
            const std::string subject = "Saved while the reader waits " + std::to_string(i);
            NSFItemSetText(n, "Subject", subject.data(), static_cast<WORD>(subject.size()));
            const auto started = std::chrono::steady_clock::now();
            const STATUS saved = NSFNoteUpdate(n, 0);
            const auto took = std::chrono::steady_clock::now() - started;
            NSFNoteClose(n);
            EXPECT_EQ(saved, NOERROR) << "save " << i;
            EXPECT_LT(took, std::chrono::seconds(4)) << "save " << i;
        }
        NSFDbClose(db);
        // All the while the export waited at the output: nothing opened the FIFO to read.
        EXPECT_EQ(zvtest::ReadFile(said).find(kPast), std::string::npos) << zvtest::ReadFile(said);
        kill(reader, SIGKILL);
        waitpid(reader, &status, 0);
        ASSERT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
        databases.push_back(db);
        EXPECT_EQ(Documents(db).size(), 23u);
    }
}

// Whether the owner is to stop: a byte arrived on `stop` (non-blocking), or the test that
// holds its other end is gone.
bool Stopped(int stop) {
    char c;
    const ssize_t n = read(stop, &c, 1);
    return n >= 0 || (errno != EAGAIN && errno != EINTR);
}

// The owner: adds, rewrites (Subject, Body and attachment together) and deletes memos of the
// database, now and then moving its log into the file (checkpoint) and closing it for a
// moment, until a byte arrives on `stop`. Runs in a child process and never returns.
[[noreturn]] void Owner(const std::string &path, const std::string &file, std::vector<NOTEID> ids, int stop,
                        bool linked = false, const char *form = "Memo") {
    fcntl(stop, F_SETFL, O_NONBLOCK);
    unsigned version = 1000, seed = 11;
    while (!Stopped(stop)) {
        DBHANDLE db = 0;
        if (NSFDbOpen(path.c_str(), &db) != NOERROR) _exit(2);
        for (int k = 0; k < 8; ++k) {
            seed = seed * 1103515245u + 12345u;
            const unsigned roll = (seed >> 16) % 10;
            NOTEHANDLE n = 0;
            if (roll < 2 || ids.size() < 10) {
                if (NSFNoteCreate(db, &n) || WriteVersion(db, n, ++version, linked, form)) _exit(3);
                NOTEID id = 0;
                NSFNoteGetInfo(n, _NOTE_ID, &id);
                ids.push_back(id);
            } else if (roll < 8) {
                if (NSFNoteOpen(db, ids[(seed >> 4) % ids.size()], 0, &n) ||
                    WriteVersion(db, n, ++version, linked, form))
                    _exit(4);
            } else {
                const size_t at = (seed >> 4) % ids.size();
                if (NSFNoteDelete(db, ids[at], 0)) _exit(5);
                ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
            }
            if (n) NSFNoteClose(n);
        }
        if (Sql(file, "PRAGMA wal_checkpoint(TRUNCATE)") != SQLITE_OK && (seed >> 8) % 2) usleep(1000);
        NSFDbClose(db);
        usleep(1000);  // closed for a moment: a reader may open the file alone meanwhile
    }
    _exit(0);
}

// A database the owner replaces: two versions of it, and the path they take in turn.
struct Replaced {
    std::string a, b, at;
};

// The owner replacing databases: for each, links the version whose turn it is beside the
// path and renames the link over the path (so the path always names a whole file), a few
// milliseconds apart, until a byte arrives on `stop`. Runs in a child process and never
// returns.
[[noreturn]] void Replacer(const std::vector<Replaced> &files, int stop) {
    fcntl(stop, F_SETFL, O_NONBLOCK);
    for (int turn = 0; !Stopped(stop); ++turn) {
        for (const Replaced &f : files) {
            const std::string next = f.at + ".next";
            unlink(next.c_str());
            if (link((turn % 2 ? f.a : f.b).c_str(), next.c_str()) != 0 || rename(next.c_str(), f.at.c_str()) != 0)
                _exit(2);
        }
        usleep(5000);
    }
    _exit(0);
}

bool EndsWith(const std::string &line, const std::string &end) {
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// The text of a document changed under its read (its attachment released by the owner).
std::string ChangedText() {
    char text[128] = {};
    OSLoadString(NULLHANDLE, ERR_NOTE_CHANGED, text, sizeof text);
    return text;
}

// Five exports by another account while the owner adds, rewrites, deletes and checkpoints:
// every exported mail is one version the owner stored, its Subject, Body and attachment of
// that version. A memo deleted between the export's listing and its read ("Entry not
// found"), or whose attachment the owner released after the export read the memo (the
// document changed while it was read), is counted as an error and not written, so an
// export may end with 1.
TEST_F(ExportReads, EachExportedNoteIsAStoredVersionWhateverTheOwnerDoes) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    std::vector<NOTEID> ids;
    const std::string path = OwnedDatabase("shared.nsf", "WAL", 40, &ids);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(stop[1]);
        Owner(path, env.path(path), ids, stop[0]);
    }
    close(stop[0]);
    std::vector<std::string> outputs;
    for (int i = 0; i < 5; ++i) {
        outputs.push_back(OutputFolder("export" + std::to_string(i)));
        const int code = ExportAsReader("eml", outputs.back(), path);
        const std::string log = zvtest::ReadFile(env.path("reader.txt"));
        EXPECT_TRUE(code == 0 || code == 1) << code << ": " << log;
        // What failed was read after the owner deleted it, or its attachment after the owner
        // replaced or deleted it.
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Unable") == std::string::npos && line.find("Error") == std::string::npos) continue;
            const bool deleted = line.size() > 17 && line.compare(line.size() - 17, 17, ": Entry not found") == 0;
            const bool released = EndsWith(line, ": " + ChangedText());
            EXPECT_TRUE(deleted || released) << line;
        }
    }
    StopOwner(stop[1], owner);

    static const char kJudge[] =
        "import sys, os, email, email.policy\n"
        "def content(v):\n"
        "    unit = ('V%d:' % v).encode()\n"
        "    size = 20000 + (v % 7) * 3000\n"
        "    return (unit * (size // len(unit) + 1))[:size]\n"
        "mails, faults = 0, []\n"
        "for folder in open(sys.argv[1]).read().split():\n"
        "    for name in sorted(os.listdir(folder)):\n"
        "        if not name.endswith('.eml'):\n"
        "            continue\n"
        "        m = email.message_from_bytes(open(os.path.join(folder, name), 'rb').read(),\n"
        "                                     policy=email.policy.default)\n"
        "        v = int(str(m['Subject'])[1:])\n"
        "        html = ' '.join(m.get_body(('html',)).get_content().split())\n"
        "        files = [(p.get_filename(), p.get_payload(decode=True)) for p in m.iter_attachments()]\n"
        "        if 'Body of V%d' % v not in html or files != [('v%d.bin' % v, content(v))]:\n"
        "            faults.append('%s: subject V%d, %s' % (name, v, [f for f, _ in files]))\n"
        "        mails += 1\n"
        "print('mails' if mails else 'no mails', faults)\n";
    EXPECT_EQ(Judge(kJudge, outputs), "mails []\n");
}

}  // namespace

namespace {

// Pages exported by another account while the owner adds, rewrites, deletes and checkpoints:
// a page whose attachment the owner released after the page's memo was read fails (the
// export ends with 1) rather than being written without it, so every page written has every
// file it links to.
TEST_F(ExportReads, APageIsNeverWrittenWithoutWhatItLinksTo) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    std::vector<NOTEID> ids;
    const std::string path = OwnedDatabase("pages.nsf", "WAL", 40, &ids, true);
    // Before the owner starts, every page is written whole (so that the judge has pages
    // whatever the race does).
    std::vector<std::string> outputs{OutputFolder("calm")};
    EXPECT_EQ(ExportAsReader("htm", outputs.back(), path), 0) << zvtest::ReadFile(env.path("reader.txt"));
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, outputs.back(), ids.size(), ".htm");
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(stop[1]);
        Owner(path, env.path(path), ids, stop[0], true);
    }
    close(stop[0]);
    for (int i = 0; i < 5; ++i) {
        outputs.push_back(OutputFolder("pages" + std::to_string(i)));
        const int code = ExportAsReader("htm", outputs.back(), path);
        EXPECT_TRUE(code == 0 || code == 1) << code << ": " << zvtest::ReadFile(env.path("reader.txt"));
    }
    StopOwner(stop[1], owner);

    static const char kJudge[] =
        "import sys, os, re, urllib.parse\n"
        "pages, faults = 0, []\n"
        "for folder in open(sys.argv[1]).read().split():\n"
        "    for name in sorted(os.listdir(folder)):\n"
        "        if not name.endswith('.htm'):\n"
        "            continue\n"
        "        pages += 1\n"
        "        text = open(os.path.join(folder, name), encoding='utf-8', errors='replace').read()\n"
        "        for link in re.findall(r'(?:src|href)=\"([^\"]*)\"', text):\n"
        "            if not link or link.startswith('#') or re.match(r'^[a-zA-Z][a-zA-Z0-9+.-]*:', link):\n"
        "                continue\n"
        "            target = urllib.parse.unquote(link.split('#')[0].split('?')[0])\n"
        "            if target and not os.path.exists(os.path.join(folder, target)):\n"
        "                faults.append('%s: %s' % (name, link))\n"
        "print('pages' if pages else 'no pages', faults)\n";
    EXPECT_EQ(Judge(kJudge, outputs), "pages []\n");
}

}  // namespace

namespace {

// Version `version` ('A' or 'B') of a database at `file` of one memo: Subject "VERSION A",
// five attachments "1.txt".."5.txt" holding "A1".."A5" over and over. Both versions have the
// same note and object ids.
void Version(const std::string &file, char version) {
    ASSERT_EQ(NSFDbCreate(file.c_str()), NOERROR);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen(file.c_str(), &db), NOERROR);
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
    const std::string subject = std::string("VERSION ") + version;
    NSFItemSetText(n, "Form", "Memo", 4);
    NSFItemSetText(n, "Subject", subject.data(), static_cast<WORD>(subject.size()));
    NSFItemSetText(n, "From", "ann@example.com", 15);
    NSFItemSetText(n, "SendTo", "bob@example.com", 15);
    TIMEDATE posted;
    OSCurrentTIMEDATE(&posted);
    NSFItemSetTime(n, "PostedDate", &posted);
    for (int i = 1; i <= 5; ++i) {
        const std::string unit = std::string(1, version) + std::to_string(i);
        std::string bytes;
        while (bytes.size() < 30000) bytes += unit;
        const std::string name = std::to_string(i) + ".txt";
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, n, name.c_str(), bytes.data(), static_cast<DWORD>(bytes.size())),
                  NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteClose(n);
    NSFDbClose(db);
    ASSERT_EQ(Sql(file, "PRAGMA journal_mode = WAL"), SQLITE_OK);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
}

// The owner puts the two versions at the path in turn (each renamed over it) while another
// account exports the database 10 times: each mail written is one version, its Subject and
// every attachment; a document whose file at the path changed between its note and its
// attachments fails rather than mixing them.
TEST_F(ExportReads, ADocumentIsReadFromOneFileWhenTheDatabaseIsReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    zvtest::OpenToOthers(env.dir());
    std::filesystem::create_directories(env.path("mail"));
    Version(env.path("mail/a.nsf"), 'A');
    Version(env.path("mail/b.nsf"), 'B');
    ASSERT_EQ(link(env.path("mail/a.nsf").c_str(), env.path("mail/both.nsf").c_str()), 0);
    ASSERT_EQ(chmod(env.path("mail").c_str(), 0755), 0);
    // Before the owner starts, the mail is written whole (so that the judge has a mail
    // whatever the race does).
    std::vector<std::string> outputs{OutputFolder("calm")};
    EXPECT_EQ(ExportAsReader("eml", outputs.back(), "mail/both.nsf"), 0) << zvtest::ReadFile(env.path("reader.txt"));
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, outputs.back(), 1, ".eml");
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(stop[1]);
        Replacer({{env.path("mail/a.nsf"), env.path("mail/b.nsf"), env.path("mail/both.nsf")}}, stop[0]);
    }
    close(stop[0]);
    for (int i = 0; i < 10; ++i) {
        outputs.push_back(OutputFolder("both" + std::to_string(i)));
        const int code = ExportAsReader("eml", outputs.back(), "mail/both.nsf");
        EXPECT_TRUE(code == 0 || code == 1) << code << ": " << zvtest::ReadFile(env.path("reader.txt"));
    }
    StopOwner(stop[1], owner);

    static const char kJudge[] =
        "import sys, os, email, email.policy\n"
        "mails, faults = 0, []\n"
        "for folder in open(sys.argv[1]).read().split():\n"
        "    for name in sorted(os.listdir(folder)):\n"
        "        if not name.endswith('.eml'):\n"
        "            continue\n"
        "        m = email.message_from_bytes(open(os.path.join(folder, name), 'rb').read(),\n"
        "                                     policy=email.policy.default)\n"
        "        v = str(m['Subject'])[-1]\n"
        "        files = sorted((p.get_filename(), p.get_payload(decode=True)) for p in m.iter_attachments())\n"
        "        want = [('%d.txt' % i, ((v + str(i)).encode() * 15000)[:30000]) for i in range(1, 6)]\n"
        "        if files != want:\n"
        "            faults.append('%s: subject %s, %s' % (name, v, [(f, b[:2]) for f, b in files]))\n"
        "        mails += 1\n"
        "print('mails' if mails else 'no mails', faults)\n";
    EXPECT_EQ(Judge(kJudge, outputs), "mails []\n") << zvtest::ReadFile(env.path("reader.txt"));
}


// The owner puts two versions of a database of memos at its path in turn (each renamed over
// it), the first holding documents 1 to 9 and the second 3 to 13, while another account
// exports the database with nsftool as combined documents (mail archives, web archives and
// HTML, under each Capsule) and as a CSV table: an export that ends with 0 wrote the
// documents of one version, all of them, and left none out; one that read a listing of one
// version where the other stood fails (exit 1) and names the document changed.
TEST_F(ExportReads, ACombinedExportOfAReplacedDatabaseIsOfOneVersionOrFails) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    std::vector<NOTEID> first, second;
    const std::string a = OwnedDatabase("a.nsf", "WAL", 9, &first);
    const std::string b = OwnedDatabase("b.nsf", "WAL", 13, &second, false, "Memo", 700);
    {
        DBHANDLE db = 0;
        ASSERT_EQ(NSFDbOpen(b.c_str(), &db), NOERROR);
        for (int i = 0; i < 2; ++i) ASSERT_EQ(NSFNoteDelete(db, second[static_cast<size_t>(i)], 0), NOERROR);
        NSFDbClose(db);
    }
    ASSERT_EQ(link(env.path(a).c_str(), env.path("mail/both.nsf").c_str()), 0);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(stop[1]);
        Replacer({{env.path(a), env.path(b), env.path("mail/both.nsf")}}, stop[0]);
    }
    close(stop[0]);
    std::vector<std::pair<std::string, std::vector<std::string>>> kinds;
    for (const char *capsule : {"Capsule=0", "Capsule=1", "Capsule=2"})
        for (const char *kind : {"--eml", "--mht", "--html"})
            kinds.push_back({std::string(kind) + " " + capsule, {kind, kind + 2, capsule}});
    kinds.push_back({"--csv", {"--csv", "csv", "--items", "Subject"}});
    std::string judged;  // a line per run: its folder, exit status and log
    for (int round = 0; round < 2; ++round)
        for (const auto &[name, words] : kinds) {
            std::string folder = name.substr(2) + "-" + std::to_string(round);
            std::replace(folder.begin(), folder.end(), ' ', '-');
            const std::string out = OutputFolder(folder), said = env.path(folder + ".log");
            std::vector<std::string> args{"export", "mail/both.nsf", words[0], out + "/all." + words[1], "--all"};
            args.insert(args.end(), words.begin() + 2, words.end());
            const int code = zvtest::WaitZuvolinks(
                zvtest::StartZuvolinksAsNobody(env.ini(), args, said, ZV_NSFTOOL_PROGRAM), 120);
            const std::string log = zvtest::ReadFile(said);
            EXPECT_TRUE(code == 0 || (code == 1 && log.find(ChangedText()) != std::string::npos))
                << name << ": " << code << ": " << log;
            judged += out + " " + std::to_string(code) + " " + said + "\n";
        }
    StopOwner(stop[1], owner);

    // The documents each output holds, by the place of their UNIDs (Subject "V<n>", and
    // "Body of V<n>", of version n, n + 700 in the second file).
    static const char kJudge[] = R"PY(
import sys, os, re, email, email.policy
faults = []
versions = (set(range(1, 10)), set(range(3, 14)))
for line in open(sys.argv[1]).read().splitlines():
    folder, code, log = line.split()
    text = ''
    for at, _, names in os.walk(folder):
        for name in names:
            data = open(os.path.join(at, name), 'rb').read()
            ext = os.path.splitext(name)[1].lower()
            if ext in ('.eml', '.mht'):
                m = email.message_from_bytes(data, policy=email.policy.default)
                for p in m.walk():
                    text += ' %s ' % (p['Subject'] or '')
                    if p.get_content_maintype() == 'text':
                        text += p.get_content()
            elif ext in ('.htm', '.html', '.csv'):
                text += data.decode('utf-8', 'replace')
    seen = {int(v) % 700 for v in re.findall(r'(?<![A-Za-z0-9])V(\d+)\b', text)}
    said = open(log, errors='replace').read()
    if code == '0' and (seen not in versions or 'could not be read' in said):
        faults.append('%s: exit 0 with %s' % (folder, sorted(seen)))
print(faults)
)PY";
    zvtest::WriteFile(env.path("runs.txt"), judged);
    EXPECT_EQ(RunPythonScript("python3", kJudge, env.path("runs.txt")), "[]\n");
}

}  // namespace

namespace {

// One output kind of the reader tests: zuvolinks's export of each mail in a format, or
// nsftool's export of the collection of every document into a file of the output folder,
// with the words given.
struct OutputKind {
    const char *name;
    const char *format;              // zuvolinks's -fmt: or nsftool's export flag
    const char *file = nullptr;      // nsftool's output file; none for zuvolinks
    std::vector<std::string> words;  // nsftool's options
    bool calendar = false;           // exports the database of calendar entries
    // How the outputs of a whole run are counted (the files of the folder ending in
    // `counted`, or the rows, objects or chapters of nsftool's file), `each` per document;
    // none for a calendar file and the combined kinds.
    bool counts = false;
    zvtest::OutputKind count = zvtest::OutputKind::Files;
    const char *counted = "";
    int each = 1;

    bool nsftool() const { return file != nullptr; }
    std::vector<std::string> Args(const std::string &path, const std::string &out) const {
        if (!nsftool()) return {std::string("-fmt:") + format, "-dir:" + out, "-scope:all", "-export", path};
        std::vector<std::string> args{"export", path, format, out + "/" + file, "--all"};
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }
};

// Every output kind: pages, single mails and web archives of each mail, a calendar, CSV
// and JSON tables with the attachments extracted and the rich text rendered, a book, and
// the combined exports of the collection as separate outputs (Capsule 0), one combined
// document (1) and separate outputs with a table of contents (2).
const std::vector<OutputKind> kOutputKinds = [] {
    const std::vector<std::string> table{"--items", "Subject,Body[Everything]{H}", "RepeatBy=attach",
                                         "SkipExtracts=No"};
    std::vector<OutputKind> kinds{
        {"htm", "htm", nullptr, {}, false, true, zvtest::OutputKind::Files, ".htm"},
        {"eml", "eml", nullptr, {}, false, true, zvtest::OutputKind::Files, ".eml"},
        {"mht", "mht", nullptr, {}, false, true, zvtest::OutputKind::Files, ".htm"},  // a message file ".htm"
        {"ics", "ics", nullptr, {}, true},
        // Repeated by file: a row for each memo's attachment and one for its Body's page.
        {"csv", "--csv", "memos.csv", table, false, true, zvtest::OutputKind::CsvRows, "", 2},
        {"json", "--json", "memos.json", table, false, true, zvtest::OutputKind::Json, "", 2},
        {"epub", "--epub", "memos.epub", {"RenderWithForm=No"}, false, true, zvtest::OutputKind::Epub},
    };
    static const char *const names[][3] = {
        {"combined mht 0", "combined mht 1", "combined mht 2"},
        {"combined eml 0", "combined eml 1", "combined eml 2"},
        {"combined html 0", "combined html 1", "combined html 2"},
    };
    const char *const combined[][3] = {
        {"--mht", "memos.mht", ".mht"}, {"--eml", "memos.eml", ".eml"}, {"--html", "memos.htm", ".htm"}};
    for (int k = 0; k < 3; ++k)
        for (int capsule = 0; capsule < 3; ++capsule) {
            kinds.push_back({names[k][capsule], combined[k][0], combined[k][1], {"Capsule=" + std::to_string(capsule)}});
            if (capsule == 0) {  // separate outputs: a file for each document
                kinds.back().counts = true;
                kinds.back().counted = combined[k][2];
            }
        }
    return kinds;
}();

// Judges the outputs in the folders listed in the file argv[1] (each line a folder, the exit
// status of the run that wrote it, that run's log, and the number of documents the
// database held throughout, 0 when the owner added and deleted some). Every attachment
// "v<N>.bin" written (a file, a part of a message, an entry of a book) holds version N's
// bytes whole; every file or part a page, a message, a book or a table links to (as
// html5lib reads its HTML) or names is there; messages have no defect (Python's email) and
// books no fault (unzip -t); a message of one memo (Subject "V<N>") carries that memo's
// attachment; a document (a page, a message, a table row, one document of a combined
// output) of one memo's version names no other version's attachment; and a run that ended
// with 0 wrote every document of a database that held a fixed number (versions k and
// k + 700 are one document). A run that ended with 1 may leave faults in what its log names
// as failed, an attachment or a document (a calendar keeps a failed entry: its head may lie
// in it; a table of contents lists a failed document). Prints "outputs" (or "no outputs")
// and the faults.
const char kOutputJudge[] = R"PY(
import sys, os, re, io, csv, json, base64, zipfile, posixpath, subprocess, email, email.policy, urllib.parse
import html5lib
def content(v):
    unit = ('V%d:' % v).encode()
    size = 20000 + (v % 7) * 3000
    return (unit * (size // len(unit) + 1))[:size]
outputs, faults = 0, []
seen = set()  # the documents the outputs of a folder hold
def whole(name, data, where):
    m = re.fullmatch(r'v(\d+)\.bin', os.path.basename(name or ''))
    if m and data != content(int(m.group(1))):
        faults.append('%s: %s is not whole (%d bytes)' % (where, name, len(data or b'')))
def references(text):
    # Every src and href of the HTML, as html5lib reads it: the links to files and parts
    # (link, its target), and the Content-IDs.
    found, ids = [], []
    for e in html5lib.parse(text, namespaceHTMLElements=False).iter():
        for attribute in ('src', 'href'):
            link = (e.get(attribute) or '').strip()
            if link.lower().startswith('cid:'):
                ids.append(urllib.parse.unquote(link[4:]))
            elif link and not link.startswith('#') and not re.match(r'^[a-zA-Z][a-zA-Z0-9+.-]*:', link):
                target = urllib.parse.unquote(link.split('#')[0].split('?')[0])
                if target:
                    found.append((link, target))
    return found, ids
def links(text):
    return references(text)[0]
def one_version(text, names, where):
    # Each document of a page or message (one, or each behind its anchor in a combined
    # one) is of one version: the attachments it names and links to are of that version.
    documents = re.split(r"<div id=.capsuleDoc\d+.>", text)
    for document in documents:
        bodies = set(re.findall(r'Body of V(\d+)\b', document))
        seen.update(int(b) % 700 for b in bodies)
        named = set(re.findall(r'(?<![A-Za-z0-9])v(\d+)\.bin', document))
        if len(documents) == 1:
            named |= {m.group(1) for m in (re.fullmatch(r'v(\d+)\.bin', os.path.basename(n)) for n in names) if m}
        if len(bodies) == 1 and named - bodies:
            faults.append('%s: Body of V%s with %s' % (where, bodies.pop(), sorted(named - bodies)))
def named(cells, folder, where):
    # A row of a table: the files it names are there, of the row's version.
    subjects = [c for c in cells if re.fullmatch(r'V\d+', c)]
    for c in cells:
        if not re.fullmatch(r'[0-9A-F]{32}[/_][^/\s]+', c):
            continue
        if not os.path.exists(os.path.join(folder, c)):
            faults.append('%s: names %s, not there' % (where, c))
        m = re.search(r'/v(\d+)\.bin$', c)
        if m and subjects and subjects[0] != 'V' + m.group(1):
            faults.append('%s: %s with %s' % (where, subjects[0], c))
def message(data, folder, where):
    m = email.message_from_bytes(data, policy=email.policy.default)
    ids, locations, files = set(), set(), []
    for p in m.walk():
        if p.defects:
            faults.append('%s: %s' % (where, [type(d).__name__ for d in p.defects]))
        if p.get('Content-ID'):
            ids.add(str(p['Content-ID']).strip('<>'))
        if p.get('Content-Location'):
            locations.add(str(p['Content-Location']))
        if p.is_multipart():
            continue
        name = p.get_filename()
        if name:
            files.append(name)
            whole(name, p.get_payload(decode=True), where)
    for p in m.walk():
        if p.get_content_type() != 'text/html':
            continue
        text = p.get_content()
        one_version(text, files, where)
        found, cids = references(text)
        for c in cids:
            if c not in ids:
                faults.append('%s: cid:%s is no part' % (where, c))
        for link, target in found:
            if link not in locations and target not in locations and os.path.basename(target) not in files \
                    and not os.path.exists(os.path.join(folder, target)):
                faults.append('%s: %s is no part nor file' % (where, link))
    v = re.fullmatch(r'V(\d+)', str(m['Subject'] or ''))
    if v and 'v%s.bin' % v.group(1) not in files:
        faults.append('%s: subject V%s without v%s.bin: %s' % (where, v.group(1), v.group(1), files))
def page(text, folder, where):
    one_version(text, [], where)
    for link, target in links(text):
        if not os.path.exists(os.path.join(folder, target)):
            faults.append('%s: %s' % (where, link))
def book(path, where):
    test = subprocess.run(['unzip', '-tq', path], capture_output=True, text=True)
    if test.returncode != 0:
        faults.append('%s: unzip -t: %s' % (where, test.stdout.strip()))
        return
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    for n in names:
        whole(n, z.read(n), where)
        if re.search(r'\.(x?html?)$', n):
            text = z.read(n).decode('utf-8', 'replace')
            one_version(text, [], where + ': ' + n)
            for link, target in links(text):
                if posixpath.normpath(posixpath.join(posixpath.dirname(n), target)) not in names:
                    faults.append('%s: %s: %s' % (where, n, link))
def calendar(text, where):
    # Each entry's attachments: whole, of the entry's version.
    lines = []
    for line in text.replace('\r\n', '\n').split('\n'):
        if line.startswith(' ') and lines:
            lines[-1] += line[1:]
        else:
            lines.append(line)
    entries, summary, files = 0, None, []
    for line in lines:
        if line.startswith('BEGIN:VEVENT'):
            summary, files = None, []
        elif line.startswith('SUMMARY:'):
            summary = line[8:]
        elif line.startswith('ATTACH;'):
            m = re.search(r'X-FILENAME="([^"]*)"', line)
            if m:
                name = m.group(1)
                files.append(name)
                try:
                    data = base64.b64decode(line.split(':', 1)[1].replace(' ', ''), validate=True)
                except Exception:
                    data = b''
                whole(name, data, where)
        elif line.startswith('END:VEVENT'):
            entries += 1
            v = re.fullmatch(r'V(\d+)', summary or '')
            if v:
                seen.add(int(v.group(1)) % 700)
            if v and files != ['v%s.bin' % v.group(1)]:
                faults.append('%s: entry V%s with %s' % (where, v.group(1), files))
    if not entries:
        faults.append('%s: no calendar entries' % where)
def rows(value):
    # The objects of a JSON table, each as the list of its texts.
    if isinstance(value, dict):
        yield [v for v in value.values() if isinstance(v, str)]
        for v in value.values():
            yield from rows(v)
    elif isinstance(value, list):
        for v in value:
            yield from rows(v)
for line in open(sys.argv[1]).read().splitlines():
    folder, code, log, documents = line.split()
    before = len(faults)
    seen = set()
    for at, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(at, name)
            where = os.path.relpath(path, os.path.dirname(folder))
            data = open(path, 'rb').read()
            whole(name, data, where)
            ext = os.path.splitext(name)[1].lower()
            if ext in ('.eml', '.mht') or (ext == '.htm' and re.match(rb'^(From |[A-Za-z-]+:)', data)):
                outputs += 1
                message(data, at, where)
            elif ext in ('.htm', '.html'):
                outputs += 1
                page(data.decode('utf-8', 'replace'), at, where)
            elif ext == '.ics':
                outputs += 1
                calendar(data.decode('utf-8', 'replace'), where)
            elif ext == '.epub':
                outputs += 1
                book(path, where)
            elif ext == '.csv':
                outputs += 1
                for row in csv.reader(io.StringIO(data.decode('utf-8', 'replace'))):
                    named(row, at, where)
                    for cell in row:
                        page(cell, at, where)
            elif ext == '.json':
                outputs += 1
                for row in rows(json.loads(data.decode('utf-8'))):
                    named(row, at, where)
                    for text in row:
                        page(text, at, where)
    said = open(log, errors='replace').read()
    if code == '0' and int(documents) and seen != set(range(1, int(documents) + 1)):
        faults.append('%s: exit 0 without %s' % (folder, sorted(set(range(1, int(documents) + 1)) - seen)))
    if code == '1':
        def excused(fault):
            # The attachments or documents (by UNID) it names, all named in the log.
            names = re.findall(r'v\d+\.bin', fault) or re.findall(r'[0-9A-F]{32}', fault.split(': ', 1)[-1])
            return names and all(n in said for n in names)
        faults[before:] = [f for f in faults[before:] if not excused(f)]
print('outputs' if outputs else 'no outputs', faults)
)PY";

// Every output kind, written by another account while the owner rewrites the database
// (adds, rewrites Subject, Body and attachment together, deletes and checkpoints memos with
// linked attachments) or replaces it (renames one of two versions of it, the same
// documents and objects with other contents, over its path in turn): every file, part or
// entry an output links to or names is there and whole, and every document is of one
// stored version; a document whose attachment the owner released after its memo was read,
// or that would be read from two files, fails the run (exit 1, the log naming the cause)
// rather than being written without it or mixed; a run that ends with 0 wrote every
// document.
TEST_F(ExportReads, EveryOutputKindHasWhatItLinksToWhateverTheOwnerDoes) {
    if (geteuid() != 0) GTEST_SKIP() << "no second account: the tests do not run as root";
    if (std::system("python3 -c 'import html5lib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 without html5lib";
    Configure("ZUVOIncludeCalendarMsgs=1\n");
    constexpr int kDocuments = 30;
    std::string judged;              // the judge's lines: folder, exit status, log, documents
    std::vector<std::string> books;  // for epubcheck
    // Runs kind `k` into a folder of its own; its exit status.
    const auto run = [&](const OutputKind &k, const std::string &memos, const std::string &calendar,
                         std::string folder, int documents) {
        std::replace(folder.begin(), folder.end(), ' ', '-');
        const std::string out = OutputFolder(folder), said = env.path(folder + ".log");
        const int code = zvtest::WaitZuvolinks(
            zvtest::StartZuvolinksAsNobody(env.ini(), k.Args(k.calendar ? calendar : memos, out), said,
                                           k.nsftool() ? std::string(ZV_NSFTOOL_PROGRAM)
                                                       : std::string(ZV_ZUVOLINKS_PROGRAM)),
            120);
        judged += out + " " + std::to_string(code) + " " + said + " " + std::to_string(documents) + "\n";
        if (std::string(k.format) == "--epub" && code == 0) books.push_back(out + "/" + k.file);
        const std::string log = zvtest::ReadFile(said);
        EXPECT_TRUE(code == 0 || code == 1) << k.name << ": " << code << ": " << log;
        if (code == 1) {
            const bool named = log.find(ChangedText()) != std::string::npos ||
                               log.find("Entry not found") != std::string::npos;
            EXPECT_TRUE(named) << k.name << " failed for another cause: " << log;
        }
        return code;
    };
    for (const bool replaces : {false, true}) {
        const std::string action = replaces ? "replaced" : "rewritten";
        SCOPED_TRACE(action);
        std::vector<NOTEID> ids, entries;
        // The databases at the paths exported: written by the owner, or each the first of its
        // two versions (versions k and k + 700 of each document).
        const std::string memos = OwnedDatabase(action + "-memos.nsf", "WAL", kDocuments, &ids, true);
        const std::string calendar =
            OwnedDatabase(action + "-calendar.nsf", "WAL", kDocuments, &entries, true, "Appointment");
        std::vector<Replaced> versions;
        if (replaces) {
            for (const std::string &path : {memos, calendar}) {
                const std::string second = path.substr(0, path.size() - 4) + "-b.nsf";
                std::vector<NOTEID> same;
                OwnedDatabase(second.substr(5), "WAL", kDocuments, &same, true,
                              path == calendar ? "Appointment" : "Memo", 700);
                EXPECT_EQ(same, path == calendar ? entries : ids);
                const std::string first = path.substr(0, path.size() - 4) + "-a.nsf";
                ASSERT_EQ(link(env.path(path).c_str(), env.path(first).c_str()), 0);
                versions.push_back({env.path(first), env.path(second), env.path(path)});
            }
        }
        // Before the owner starts, each kind is written whole (so that the judge has outputs
        // of each whatever the race does).
        for (const OutputKind &k : kOutputKinds) {
            std::string folder = action + "-calm-" + k.name;
            std::replace(folder.begin(), folder.end(), ' ', '-');  // as the run names it
            EXPECT_EQ(run(k, memos, calendar, folder, kDocuments), 0) << k.name;
            if (k.counts) {
                const bool files = k.count == zvtest::OutputKind::Files;
                EXPECT_ONE_OUTPUT_PER_DOCUMENT(k.count, env.path(k.nsftool() && !files ? folder + "/" + k.file : folder),
                                               kDocuments * k.each, k.counted);
            }
        }
        // The owner: one for each database it rewrites, or one replacing both; all stop at
        // one byte each.
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        std::vector<pid_t> owners;
        for (int o = 0; o < (replaces ? 1 : 2); ++o) {
            owners.push_back(fork());
            if (owners.back() == 0) {
                close(stop[1]);
                if (replaces) Replacer(versions, stop[0]);
                if (o == 0) Owner(memos, env.path(memos), ids, stop[0], true);
                Owner(calendar, env.path(calendar), entries, stop[0], true, "Appointment");
            }
        }
        close(stop[0]);
        for (int i = 0; i < zvtest::Work(2); ++i)
            for (const OutputKind &k : kOutputKinds)
                run(k, memos, calendar, action + "-" + k.name + "-" + std::to_string(i), replaces ? kDocuments : 0);
        ASSERT_EQ(write(stop[1], "ss", owners.size()), static_cast<ssize_t>(owners.size()));
        close(stop[1]);
        for (const pid_t owner : owners) {
            int status = 0;
            ASSERT_EQ(waitpid(owner, &status, 0), owner);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "owner " << status;
        }
    }

    zvtest::WriteFile(env.path("kinds.txt"), judged);
    EXPECT_EQ(RunPythonScript("python3", kOutputJudge, env.path("kinds.txt")), "outputs []\n");
    zvtest::EpubCheck check(books);
    if (!check.ran()) {
        if (check.required()) ADD_FAILURE() << check.why();
        return;
    }
    for (const std::string &book : books) EXPECT_EQ(check.Problems(book), "") << book;
}

}  // namespace
