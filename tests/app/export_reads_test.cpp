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

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/unid_text.h"
#include "app_fixture.h"
#include "run_task.h"
#include "support/other_user.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "toolkit/encode/attachment_backend.h"
#include "zuvolinks_program.h"
#include "zvp/addin.h"
#include "zvp/object.h"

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
// to (a file hotspot) when `linked`.
STATUS WriteVersion(DBHANDLE db, NOTEHANDLE n, unsigned v, bool linked = false) {
    BLOCKID item{};
    WORD type = 0;
    if (NSFItemInfo(n, "$FILE", 5, &item, &type, nullptr, nullptr) == NOERROR) {
        if (STATUS st = NSFNoteDetachFile(n, item)) return st;
    }
    const std::string subject = "V" + std::to_string(v);
    NSFItemSetText(n, "Form", "Memo", 4);
    NSFItemSetText(n, "Subject", subject.data(), static_cast<WORD>(subject.size()));
    NSFItemSetText(n, "From", "ann@example.com", 15);
    NSFItemSetText(n, "SendTo", "bob@example.com", 15);
    TIMEDATE posted;
    OSCurrentTIMEDATE(&posted);
    NSFItemSetTime(n, "PostedDate", &posted);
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
    // not write, with `count` memos, in the journal mode given, closed; its path relative to
    // the data directory. The ids of its memos in `ids`.
    std::string OwnedDatabase(const std::string &name, const char *journalMode, int count, std::vector<NOTEID> *ids,
                              bool linked = false) {
        zvtest::OpenToOthers(env.dir());
        const std::string path = "mail/" + name;
        EXPECT_EQ(NSFDbCreate(env.path(path).c_str()), NOERROR);
        DBHANDLE db = 0;
        EXPECT_EQ(NSFDbOpen(path.c_str(), &db), NOERROR);
        for (int i = 1; i <= count; ++i) {
            NOTEHANDLE n = 0;
            EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
            EXPECT_EQ(WriteVersion(db, n, static_cast<unsigned>(i), linked), NOERROR);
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

// A database an earlier build made, without the index of design notes: `count` memos with
// attachments, closed; its path relative to the data directory.
std::string EarlierBuildsDatabase(const std::string &name, int count) {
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
    return path;
}

// Exports read their database and leave it byte for byte as it was, also a file an earlier
// build made without the index of design notes, which this process may write; the pages'
// design look-ups in such a file list its notes as often with many pages as with few.
TEST_F(ExportReads, AnExportLeavesAnEarlierBuildsFileAsItWas) {
    DWORD listings[2] = {};
    const int pages[2] = {10, 100};
    for (int size = 0; size < 2; ++size) {
        const std::string path = EarlierBuildsDatabase("earlier" + std::to_string(size) + ".nsf", pages[size]);
        const std::string file = env.path(path);
        ASSERT_EQ(Sql(file, "DROP INDEX notes_design"), SQLITE_OK);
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
            EXPECT_EQ(written, static_cast<size_t>(pages[size])) << format << ": " << ::testing::PrintToString(lines);
            EXPECT_TRUE(zvtest::ReadFile(file) == bytes) << format << " export changed " << path;
            for (const std::string &line : lines) EXPECT_EQ(line.find("index of design notes"), std::string::npos);
        }
    }
    EXPECT_LE(listings[1], listings[0]) << "listings of every note, 100 pages against 10";
}

// An export by another account stalls opening its first mail's output: a FIFO at the mail's
// output name that no process reads. Meanwhile the owner saves 20 notes, each at once, in
// either journal mode. (A save that waited for the reader would wait the storage's 5 s busy
// timeout and fail: the bound of a second catches that and nothing else.)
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
        const std::string fifo = out + "/" + unid + ".eml";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);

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
            EXPECT_LT(took, std::chrono::seconds(1)) << "save " << i;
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

// The owner: adds, rewrites (Subject, Body and attachment together) and deletes memos of the
// database, now and then moving its log into the file (checkpoint) and closing it for a
// moment, until a byte arrives on `stop`. Runs in a child process and never returns.
[[noreturn]] void Owner(const std::string &path, const std::string &file, std::vector<NOTEID> ids, int stop,
                        bool linked = false) {
    fcntl(stop, F_SETFL, O_NONBLOCK);
    unsigned version = 1000, seed = 11;
    for (char c; read(stop, &c, 1) != 1;) {
        DBHANDLE db = 0;
        if (NSFDbOpen(path.c_str(), &db) != NOERROR) _exit(2);
        for (int k = 0; k < 8; ++k) {
            seed = seed * 1103515245u + 12345u;
            const unsigned roll = (seed >> 16) % 10;
            NOTEHANDLE n = 0;
            if (roll < 2 || ids.size() < 10) {
                if (NSFNoteCreate(db, &n) || WriteVersion(db, n, ++version, linked)) _exit(3);
                NOTEID id = 0;
                NSFNoteGetInfo(n, _NOTE_ID, &id);
                ids.push_back(id);
            } else if (roll < 8) {
                if (NSFNoteOpen(db, ids[(seed >> 4) % ids.size()], 0, &n) || WriteVersion(db, n, ++version, linked))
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
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        const std::string next = env.path("mail/next.nsf"), at = env.path("mail/both.nsf");
        for (int turn = 0; [&] { char c; return read(stop[0], &c, 1) != 1; }(); ++turn) {
            const std::string from = env.path(turn % 2 ? "mail/a.nsf" : "mail/b.nsf");
            unlink(next.c_str());
            if (link(from.c_str(), next.c_str()) != 0 || rename(next.c_str(), at.c_str()) != 0) _exit(2);
            usleep(5000);
        }
        _exit(0);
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

}  // namespace
