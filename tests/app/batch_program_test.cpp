// The batch runs of the built zuvolinks program over a database of rich-text memos, as an
// administrator starts them: -convert leaves every memo in MIME form (and an -export of
// them reads cleanly), -forward puts the converted mails into mail.box and -archive puts
// the copies into the target database. Each test looks at the databases afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/unid_text.h"
#include "app_fixture.h"
#include "support/directory_fixture.h"
#include "support/other_user.h"
#include "support/output_counts.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/output_files/whole_file.h"
#include "zuvolinks_program.h"
#include "zvp/time.h"

namespace {

constexpr int kMemos = 6;

class BatchProgram : public zvtest::AppFixture {
protected:
    BatchProgram() {
        // Written and closed before the program opens it.
        DBHANDLE mail = 0;
        EXPECT_EQ(NSFDbCreate(env.path("mail/jdoe.nsf").c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen("mail/jdoe.nsf", &mail), NOERROR);
        const zvtest::Bytes &picture = zvtest::TinyGif();
        for (int i = 1; i <= kMemos; ++i) {
            NOTEHANDLE n = 0;
            EXPECT_EQ(NSFNoteCreate(mail, &n), NOERROR);
            const std::string subject = "Memo " + std::to_string(i);
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text(subject + " for Bob").Paragraph();
            body.Text("Chart").Image(picture, 1, 1).Paragraph();
            SentMemo(n, subject, body);
            EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
            NSFNoteClose(n);
        }
        NSFDbClose(mail);
    }

    // A meeting (an Appointment with a start and an end) in mail/jdoe.nsf from Ann, with
    // its chair and required attendees (none when empty).
    void SaveMeeting(const std::string &subject, const std::string &chair, const std::vector<std::string> &attendees) {
        DBHANDLE mail = 0;
        ASSERT_EQ(NSFDbOpen("mail/jdoe.nsf", &mail), NOERROR);
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(mail, &n), NOERROR);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("Agenda").Paragraph();
        SentMemo(n, subject, body);
        SetText(n, "Form", "Appointment");
        TIMEDATE start{}, end{};
        ZVPMakeTIMEDATE(2026, 7, 10, 12, 0, 0, 0, &start);
        ZVPMakeTIMEDATE(2026, 7, 10, 13, 0, 0, 0, &end);
        ASSERT_EQ(NSFItemSetTime(n, "StartDateTime", &start), NOERROR);
        ASSERT_EQ(NSFItemSetTime(n, "EndDateTime", &end), NOERROR);
        if (!chair.empty()) SetText(n, "Chair", chair);
        if (!attendees.empty()) SetList(n, "RequiredAttendees", attendees);
        ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
        NSFDbClose(mail);
    }

    // The universal id, as the log gives it, of the document of mail/jdoe.nsf with the Subject.
    std::string UnidOf(const std::string &subject) {
        for (NOTEHANDLE n : After("mail/jdoe.nsf")) {
            if (Text(n, "Subject") != subject) continue;
            char unid[ZV_UNID_TEXT_SIZE];
            return ZVNoteUnidText(n, unid);
        }
        return "<no document '" + subject + "'>";
    }

    // The events of a calendar file as icalendar reads them: each SUMMARY, then one line
    // per attendee with its role, name and address.
    static constexpr char kMeetingJudge[] =
        "import sys\n"
        "from icalendar import Calendar\n"
        "cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
        "for c in cal.walk('VEVENT'):\n"
        "    print(c['SUMMARY'])\n"
        "    attendees = c.get('ATTENDEE')\n"
        "    if attendees is None: continue\n"
        "    for a in attendees if isinstance(attendees, list) else [attendees]:\n"
        "        print('%s|%s|%s' % (a.params.get('ROLE'), a.params.get('CN'), a))\n";

    // Runs the program with these arguments to its end; its exit code (-1 when it did not
    // end within a minute and was killed).
    int Run(std::vector<std::string> args) { return zvtest::RunZuvolinks(env.ini(), args, env.path("stderr.txt")); }

    // The documents of a database after a run, opened afresh.
    std::vector<NOTEHANDLE> After(const std::string &path) {
        DBHANDLE database = 0;
        EXPECT_EQ(NSFDbOpen(path.c_str(), &database), NOERROR);
        databases.push_back(database);
        return Documents(database);
    }

    // The data types of the note's Body items.
    static std::set<WORD> BodyTypes(NOTEHANDLE n) {
        std::set<WORD> types;
        for (const std::string &value : zvtest::ItemValues(n, "Body")) {
            WORD type = 0;
            if (value.size() >= 2) std::memcpy(&type, value.data(), 2);
            types.insert(type);
        }
        return types;
    }

    static std::set<std::string> Subjects(const std::vector<NOTEHANDLE> &mails) {
        std::set<std::string> subjects;
        for (NOTEHANDLE n : mails) subjects.insert(Text(n, "Subject"));
        return subjects;
    }

    // The Subject of every .eml file in the folder.
    static std::set<std::string> FileSubjects(const std::string &folder) {
        std::set<std::string> subjects;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            const std::string text = zvtest::ReadFile(entry.path());
            const size_t at = text.find("\nSubject: ");
            subjects.insert(at == std::string::npos ? "(none) " + entry.path().filename().string()
                                                     : text.substr(at + 10, text.find_first_of("\r\n", at + 1) - at - 10));
        }
        return subjects;
    }

    std::string Log() const { return zvtest::ReadFile(env.path("log.txt")); }

    static std::set<std::string> AllSubjects() {
        std::set<std::string> subjects;
        for (int i = 1; i <= kMemos; ++i) subjects.insert("Memo " + std::to_string(i));
        return subjects;
    }
};

TEST_F(BatchProgram, ConvertSavesEveryMemoAsMimeThatExportsCleanly) {
    ASSERT_EQ(Run({"-scope:all", "-convert", "mail/jdoe.nsf"}), 0) << zvtest::ReadFile(env.path("stderr.txt"));
    const std::vector<NOTEHANDLE> memos = After("mail/jdoe.nsf");
    ASSERT_EQ(memos.size(), static_cast<size_t>(kMemos));
    for (NOTEHANDLE n : memos) {
        SCOPED_TRACE(Text(n, "Subject"));
        EXPECT_EQ(BodyTypes(n), std::set<WORD>{TYPE_MIME_PART});
        EXPECT_TRUE(Present(n, "MIME_Version"));
    }

    // The stored messages, exported as they are, read without defects.
    const std::string out = env.path("eml");
    ASSERT_EQ(system(("mkdir -p '" + out + "'").c_str()), 0);
    ASSERT_EQ(Run({"-fmt:eml", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, out, kMemos, ".eml");
    const std::string script = env.path("read.py");
    zvtest::WriteFile(script,
                      "import sys, pathlib, email, email.policy\n"
                      "files = sorted(pathlib.Path(sys.argv[1]).glob('*.eml'))\n"
                      "for f in files:\n"
                      "    m = email.message_from_bytes(f.read_bytes(), policy=email.policy.default)\n"
                      "    for p in m.walk():\n"
                      "        for d in p.defects: print('DEFECT', f.name, type(d).__name__)\n"
                      "    html = m.get_body(('html',))\n"
                      "    images = [p for p in m.walk() if p.get_content_maintype() == 'image']\n"
                      "    print(m['Subject'], 'html' if html and 'for Bob' in html.get_content() else 'no-html',\n"
                      "          len(images))\n");
    FILE *pipe = popen(("python3 '" + script + "' '" + out + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
    const int status = pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "python3 missing";
    std::sort(lines.begin(), lines.end());  // the files are named by universal id
    ASSERT_EQ(lines.size(), static_cast<size_t>(kMemos)) << ::testing::PrintToString(lines);
    for (int i = 0; i < kMemos; ++i) EXPECT_EQ(lines[i], "Memo " + std::to_string(i + 1) + " html 1\n");
}

TEST_F(BatchProgram, ForwardPutsTheConvertedMailsIntoTheMailBox) {
    ASSERT_EQ(NSFDbCreate(env.path("mail.box").c_str()), NOERROR);
    env.writeIni("ServerName=CN=Mail1/O=Acme\n");  // the task's user, who forwards
    ASSERT_EQ(Run({"-sendto:archive@example.com", "-max:50", "-scope:all", "-forward", "mail/jdoe.nsf"}), 0);
    const std::vector<NOTEHANDLE> forwarded = After("mail.box");
    EXPECT_EQ(Subjects(forwarded), AllSubjects());
    for (NOTEHANDLE n : forwarded) {
        SCOPED_TRACE(Text(n, "Subject"));
        EXPECT_EQ(Text(n, "SendTo"), "archive@example.com");
        EXPECT_EQ(ItemTexts(n, "Recipients"), std::vector<std::string>{"archive@example.com"});
        EXPECT_EQ(Text(n, "From"), "CN=Mail1/O=Acme");
        EXPECT_EQ(BodyTypes(n), std::set<WORD>{TYPE_MIME_PART});
    }
}

TEST_F(BatchProgram, ArchiveCopiesTheConvertedMailsIntoTheTarget) {
    ASSERT_EQ(NSFDbCreate(env.path("archive.nsf").c_str()), NOERROR);
    ASSERT_EQ(Run({"-targetdb:archive.nsf", "-scope:all", "-archive", "mail/jdoe.nsf"}), 0);
    const std::vector<NOTEHANDLE> copies = After("archive.nsf");
    EXPECT_EQ(Subjects(copies), AllSubjects());
    for (NOTEHANDLE n : copies) EXPECT_EQ(BodyTypes(n), std::set<WORD>{TYPE_MIME_PART}) << Text(n, "Subject");
    // The mails themselves stay as they were.
    for (NOTEHANDLE n : After("mail/jdoe.nsf")) EXPECT_EQ(BodyTypes(n), std::set<WORD>{TYPE_COMPOSITE});
}

// The exit status says how a run ended: 2 for a command line the task refused, 1 for a run
// that failed (a database that does not open, whatever the length of its name), 0 for a run
// that did its work. A short database name is a database like any other.
TEST_F(BatchProgram, ExitStatusTellsHowTheRunEnded) {
    std::filesystem::copy_file(env.path("mail/jdoe.nsf"), env.path("a.db"));
    const std::string out = env.path("short");
    std::filesystem::create_directories(out);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char *logged;
    } cases[] = {
        {{"-export", "-scope:all", "mail/jdoe.nsf"}, 2, "-scope parameter required and must appear before -export"},
        {{"-scope:all", "-export"}, 2, "-export must be followed by a database"},
        {{"-scope:all", "-convert", "mail/missing.nsf"}, 1, "Failed to load mail/missing.nsf.: File does not exist"},
        {{"-scope:all", "-convert", "abc"}, 1, "Failed to load abc.: File does not exist"},
        {{"-max:abc", "-scope:all", "-convert", "a.db"}, 2, "-max: takes a number, not 'abc'"},
        {{"-scope:all", "-start:-1", "-convert", "a.db"}, 2, "-start: takes a number, not '-1'"},
        {{"-r5x", "-scope:all", "-convert", "a.db"}, 2, "-r takes a number, not '5x'"},
        {{"-jrn:x", "-scope:all", "-convert", "a.db"}, 2, "-jrn: takes a number, not 'x'"},
        {{"-jrn:4", "-scope:all", "-convert", "a.db"}, 2, "-jrn: takes an envelope level from 0 to 3"},
        {{"-jrn:99999", "-scope:all", "-convert", "a.db"}, 2, "-jrn: takes an envelope level from 0 to 3"},
        {{"-max:99999999999", "-scope:all", "-convert", "a.db"}, 2, "-max: takes a number, not '99999999999'"},
        {{"-fmt:eml", "-dir:" + out, "-scope:all", "-export", "a.db"}, 0, "DB 'a.db'. 6 documents exported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        std::filesystem::remove(env.path("log.txt"));
        EXPECT_EQ(Run(c.args), c.exit);
        EXPECT_NE(zvtest::ReadFile(env.path("log.txt")).find(c.logged), std::string::npos)
            << zvtest::ReadFile(env.path("log.txt"));
        // A database that is not there: where it was looked for is said.
        const bool missing = std::string(c.logged).find("File does not exist") != std::string::npos;
        EXPECT_EQ(zvtest::ReadFile(env.path("log.txt")).find("ZVMsgProc: Database paths are relative to the data directory " +
                                                             env.dir() + " (Directory= in NOTES.INI)") != std::string::npos,
                  missing);
    }
    size_t exported = 0;
    for (const auto &entry : std::filesystem::directory_iterator(out)) exported += entry.path().extension() == ".eml";
    EXPECT_EQ(exported, static_cast<size_t>(kMemos));
}

// An argument the task does not know, beside an action switch, is passed over and said on
// stderr; the values of the switches before them (a scope's name, the databases) are no
// unknown arguments.
TEST_F(BatchProgram, UnknownArgumentsArePassedOverAloud) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string said;
    } cases[] = {
        {{"-exprot", "-scope:all", "-convert", "mail/jdoe.nsf"}, 0,
         "zuvolinks: passing over unknown argument \"-exprot\"\n"},
        {{"-scope:rule", "Missing", "-convert", "mail/jdoe.nsf", "mail/jdoe.nsf", "extra"}, 1, ""},
        {{"-scope:all", "-convert", "mail/jdoe.nsf", "-max:", "+x"}, 0,
         "zuvolinks: passing over unknown argument \"+x\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(Run(c.args), c.exit);
        std::string said;
        const std::string err = zvtest::ReadFile(env.path("stderr.txt"));
        for (size_t at = err.find("zuvolinks: passing over"); at != std::string::npos;
             at = err.find("zuvolinks: passing over", at + 1))
            said += err.substr(at, err.find('\n', at) + 1 - at);
        EXPECT_EQ(said, c.said) << err;
    }
}

// An export to a full disk: each mail that could not be written is counted as an error,
// said to have met a full disk, leaves no partial file (or no partial message in the mbox),
// and the run ends with 1. What stood at an output's name before the run (here the links
// to the full device) stays.
TEST_F(BatchProgram, ExportToAFullDiskSaysWhichMailsWereNotWritten) {
    const std::string out = env.path("full");
    std::filesystem::create_directories(out);
    std::vector<std::string> full;  // where the disk is full: the files of four memos
    for (NOTEHANDLE n : After("mail/jdoe.nsf")) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(n, _NOTE_OID, &oid);
        char name[40];
        std::snprintf(name, sizeof name, "%.8X%.8X%.8X%.8X.eml", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        if (full.size() < 4) full.push_back(out + "/" + name);
    }
    for (const std::string &file : full) ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);
    EXPECT_EQ(Run({"-fmt:eml", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 1);
    std::string log = zvtest::ReadFile(env.path("log.txt"));
    EXPECT_NE(log.find("6 documents exported"), std::string::npos) << log;
    EXPECT_NE(log.find("4 were skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("Of 4 skipped, 4 were errors"), std::string::npos) << log;
    EXPECT_NE(log.find("(the disk is full)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Input/output error"), std::string::npos) << log;
    size_t written = 0;
    for (const auto &entry : std::filesystem::directory_iterator(out)) {
        if (entry.is_symlink()) {
            EXPECT_NE(std::find(full.begin(), full.end(), entry.path().string()), full.end()) << entry.path();
            continue;
        }
        ++written;
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        EXPECT_EQ(entry.path().extension(), ".eml") << entry.path();
        EXPECT_GT(entry.file_size(), 100u) << entry.path();
    }
    EXPECT_EQ(written, 2u);

    std::filesystem::remove(env.path("log.txt"));
    ASSERT_EQ(symlink("/dev/full", (out + "/jdoe.mbox").c_str()), 0);
    EXPECT_EQ(Run({"-fmt:mbox", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 1);
    log = zvtest::ReadFile(env.path("log.txt"));
    EXPECT_NE(log.find("Of 6 skipped, 6 were errors"), std::string::npos) << log;
    EXPECT_NE(log.find("(the disk is full)"), std::string::npos) << log;
}

// An htm export under a limit of open descriptors, at every limit from too few to start
// up to the first that is enough: a run that ends with 0 wrote every page with its
// picture; one that ends with 1 counts as errors exactly the pages it did not write, and
// every page it wrote has its picture. Nothing hidden is left. (Each run starts with only
// its standard streams open.)
TEST_F(BatchProgram, AnHtmExportShortOfDescriptorsWritesEachPageWholeOrCountsItAsFailed) {
    const std::string out = env.path("pages");
    int failing = 0, whole = 0;
    for (int limit = 4; limit <= 32 && !(failing && whole); ++limit) {
        SCOPED_TRACE(std::to_string(limit) + " descriptors");
        std::filesystem::remove_all(out);
        std::filesystem::remove(env.path("log.txt"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = ::open(env.path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            const rlimit descriptors{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_NOFILE, &descriptors);
            const std::string ini = "NOTES_INI=" + env.ini();
            char *envp[] = {const_cast<char *>(ini.c_str()), nullptr};
            const std::string dirArgument = "-dir:" + out;
            const char *argv[] = {ZV_ZUVOLINKS_PROGRAM, "-fmt:htm", dirArgument.c_str(), "-scope:all", "-export",
                                  "mail/jdoe.nsf", nullptr};
            ::execve(ZV_ZUVOLINKS_PROGRAM, const_cast<char *const *>(argv), envp);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const int code = WEXITSTATUS(status);
        const std::string log = zvtest::ReadFile(env.path("log.txt")) + zvtest::ReadFile(env.path("stderr.txt"));
        // Too few to make the folder; a run that wrote nothing into it removed it again.
        if (!std::filesystem::exists(out) && log.find("-dir:directory") != std::string::npos) continue;
        if (!std::filesystem::exists(out)) std::filesystem::create_directories(out);
        size_t pages = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(zvfiles::IsTemporaryName(name)) << entry.path();
            if (entry.path().extension() != ".htm") continue;
            ++pages;
            // The page's picture, in the page's own folder, is there.
            const std::string page = zvtest::ReadFile(entry.path());
            const size_t src = page.find("<img src=\"");
            ASSERT_NE(src, std::string::npos) << name;
            const size_t start = src + 10, end = page.find('"', start);
            EXPECT_TRUE(std::filesystem::is_regular_file(out + "/" + page.substr(start, end - start)))
                << page.substr(start, end - start);
        }
        if (code == 0) {
            ++whole;
            EXPECT_EQ(pages, static_cast<size_t>(kMemos)) << log;
            continue;
        }
        EXPECT_EQ(code, 1) << log;
        // Failed before its first document (the database did not open), or elsewhere than
        // at its pages.
        if (log.find("Failed to load mail/jdoe.nsf") != std::string::npos || pages == static_cast<size_t>(kMemos))
            continue;
        ++failing;
        const size_t lost = kMemos - pages;
        const std::string counted =
            "Of " + std::to_string(lost) + " skipped, " + std::to_string(lost) + (lost == 1 ? " was an error" : " were errors");
        EXPECT_NE(log.find(counted), std::string::npos) << log;
    }
    EXPECT_GT(failing, 0);
    EXPECT_GT(whole, 0);
}

// Command lines that do other than their writer may have meant, or cannot do their work,
// each ending within 5 s, and what they say in the log (whose lines go to stderr too).
// An argument the task does not know, without an action switch, is refused: a mistyped
// batch run does not become a monitor. Without arguments the task monitors the mail boxes
// until it is stopped, naming the boxes or saying that it found none. A folder or database
// that may only be read ends the run with the system's cause, an export folder at its first
// mail, once for the run; a convert run whose mails cannot be saved counts them apart,
// fails, and leaves the database as it was.
TEST_F(BatchProgram, CommandLinesThatCannotDoTheirWorkSaySoAndWhy) {
    const std::string ro = env.path("ro");
    std::filesystem::create_directories(ro);
    const auto unknown = [](const std::string &names) {
        return "ZVMsgProc: Unknown argument" + names +
               " and no action switch (-convert, -export, -forward, -archive or -load): the task does not start";
    };
    const std::string noBox =
        "ZVMsgProc: No mail box found to monitor (mail1.box to mail10.box, mail.box); each cycle looks again";
    struct Case {
        std::vector<std::string> args;
        std::string readOnly;  // a folder the run sees as a read-only mount, "" for none
        bool monitor;          // runs until it is stopped: stopped once its lines are said
        int exit;
        std::vector<std::string> lines;  // each in the log once
        std::vector<std::string> boxes;  // mail boxes made before the run
    } cases[] = {
        {{"mail/jdoe.nsf"}, "", false, 2, {unknown(" \"mail/jdoe.nsf\"")}, {}},
        {{"-fmt:eml", "-dir:" + env.path("x"), "-scope:all", "-exprot", "mail/jdoe.nsf"}, "", false, 2,
         {unknown("s \"-exprot\", \"mail/jdoe.nsf\"")}, {}},
        {{}, "", true, 0, {noBox}, {}},
        {{"-fmt:eml", "-dir:" + ro + "/x", "-scope:all", "-export", "mail/jdoe.nsf"}, ro, false, 2,
         {"ZVMsgProc: Could not access or create create -dir:directory '" + ro + "/x' (Read-only file system)"}, {}},
        {{"-fmt:mbox", "-dir:" + ro, "-scope:all", "-export", "mail/jdoe.nsf"}, ro, false, 1,
         {"ZVMsgProc: Pipeline output failed with " + ro + "/jdoe.mbox (Read-only file system)"}, {}},
        // Its first mail ends the run, the later databases' too.
        {{"-fmt:eml", "-dir:" + ro, "-scope:all", "-export", "mail/jdoe.nsf", "mail/jdoe.nsf"}, ro, false, 1,
         {"ZVMsgProc: The export folder " + ro + "/ cannot be written (Read-only file system): the run ends",
          "ZVMsgProc: DB 'mail/jdoe.nsf'. 1 documents exported"}, {}},
        {{"-scope:all", "-convert", "mail/jdoe.nsf"}, env.path("mail"), false, 1,
         {"6 converted from rich text.", "ZVMsgProc: DB 'mail/jdoe.nsf': 6 mails were not saved"}, {}},
        {{}, "", true, 0, {"ZVMsgProc: Monitoring the mail boxes mail1.box, mail2.box"}, {"mail1.box", "mail2.box"}},
    };
    auto count = [](const std::string &text, const std::string &part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        for (const std::string &box : c.boxes) ASSERT_EQ(NSFDbCreate(env.path(box).c_str()), NOERROR);
        std::filesystem::remove(env.path("log.txt"));
        if (c.monitor) {
            const pid_t pid = zvtest::StartZuvolinks(env.ini(), c.args, env.path("stderr.txt"));
            ASSERT_GT(pid, 0);
            const auto said = [&] {
                const std::string log = Log();
                return std::all_of(c.lines.begin(), c.lines.end(),
                                   [&](const std::string &l) { return log.find(l) != std::string::npos; });
            };
            for (int waited = 0; !said() && waited < 5000 && waitpid(pid, nullptr, WNOHANG) == 0; waited += 10)
                usleep(10000);
            kill(pid, SIGTERM);
            EXPECT_EQ(zvtest::WaitZuvolinks(pid, 5), c.exit);
            EXPECT_NE(Log().find("ZVMsgProc: Monitor manager shutdown"), std::string::npos) << Log();
        } else if (c.readOnly.empty()) {
            EXPECT_EQ(zvtest::RunZuvolinks(env.ini(), c.args, env.path("stderr.txt"), 5), c.exit);
        } else {
            bool ran = false;
            const std::string failed = zvtest::InReadOnlyMount(
                c.readOnly,
                [&]() -> std::string {
                    const int exit = zvtest::RunZuvolinks(env.ini(), c.args, env.path("stderr.txt"), 5);
                    return exit == c.exit ? "" : "exit status " + std::to_string(exit);
                },
                &ran);
            if (!ran) GTEST_SKIP() << failed;
            EXPECT_EQ(failed, "");
        }
        const std::string log = Log();
        for (const std::string &line : c.lines) EXPECT_EQ(count(log, line), 1u) << line << "\n" << log;
        EXPECT_EQ(count(log, "Unable to open export file"), 0u) << log;
    }
    // The convert run saved nothing, and the read-only folder holds nothing.
    for (NOTEHANDLE n : After("mail/jdoe.nsf")) EXPECT_EQ(BodyTypes(n), std::set<WORD>{TYPE_COMPOSITE});
    EXPECT_TRUE(std::filesystem::is_empty(ro));
}

// -skip:existing looks for the file that the export writes for each document: .htm for the
// htm and mht exports, .eml for the eml one. Only the documents without one are written;
// the files there stay as they were, and a .eml file does not stand for a .htm one.
TEST_F(BatchProgram, SkipExistingLooksForTheFileTheExportWrites) {
    const std::string out = env.path("htm");
    ASSERT_EQ(Run({"-fmt:htm", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, out, kMemos, ".htm");
    std::vector<std::filesystem::path> htm;
    for (const auto &entry : std::filesystem::directory_iterator(out))
        if (entry.path().extension() == ".htm") htm.push_back(entry.path());
    std::sort(htm.begin(), htm.end());
    ASSERT_EQ(htm.size(), static_cast<size_t>(kMemos));
    // Two documents lose their file, one of them to a .eml in its place; the others' files
    // are the user's own.
    std::filesystem::path mine = htm[1];
    mine.replace_extension(".eml");
    std::filesystem::remove(htm[0]);
    std::filesystem::remove(htm[1]);
    zvtest::WriteFile(mine, "mine");
    for (size_t i = 2; i < htm.size(); ++i) zvtest::WriteFile(htm[i], "kept " + std::to_string(i));

    struct Step {
        const char *format;
        const char *exported;
    } steps[] = {
        {"-fmt:htm", "DB 'mail/jdoe.nsf'. 2 documents exported"},
        {"-fmt:mht", "DB 'mail/jdoe.nsf'. 0 documents exported"},
        {"-fmt:eml", "DB 'mail/jdoe.nsf'. 5 documents exported"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.format);
        std::filesystem::remove(env.path("log.txt"));
        EXPECT_EQ(Run({step.format, "-skip:existing", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 0);
        EXPECT_NE(Log().find(step.exported), std::string::npos) << Log();
        for (size_t i = 0; i < 2; ++i) EXPECT_NE(zvtest::ReadFile(htm[i]).find("Memo "), std::string::npos) << htm[i];
        for (size_t i = 2; i < htm.size(); ++i) EXPECT_EQ(zvtest::ReadFile(htm[i]), "kept " + std::to_string(i));
        EXPECT_EQ(zvtest::ReadFile(mine), "mine");
    }
    size_t eml = 0;
    for (const auto &entry : std::filesystem::directory_iterator(out)) eml += entry.path().extension() == ".eml";
    EXPECT_EQ(eml, static_cast<size_t>(kMemos));
}

// The questions about the program itself are answered at once, without any settings, and
// start no task: not even with an action on the same command line.
TEST_F(BatchProgram, HelpAndVersionAnswerAndStartNothing) {
    std::filesystem::remove(env.path("log.txt"));
    const std::string missing = env.path("none/notes.ini");
    const std::string out = env.path("stdout.txt");
    struct Case {
        std::vector<std::string> args;
        const char *answer;
    } cases[] = {
        {{"--help"}, "usage: zuvolinks "},
        {{"-h"}, "usage: zuvolinks "},
        {{"-?"}, "usage: zuvolinks "},
        {{"--version"}, "zuvolinks 4.3\n"},
        {{"-scope:all", "-convert", "mail/jdoe.nsf", "--help"}, "usage: zuvolinks "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(zvtest::RunZuvolinks(missing, c.args, env.path("stderr.txt"), 10, out), 0);
        EXPECT_EQ(zvtest::ReadFile(out).rfind(c.answer, 0), 0u) << zvtest::ReadFile(out);
        EXPECT_EQ(zvtest::ReadFile(env.path("stderr.txt")), "");
    }
    const std::string usage = zvtest::ReadFile(out);
    for (const char *part : {"-scope:view", "-forward", "-max:N", "Exit status: 0", "log.txt"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    EXPECT_FALSE(std::filesystem::exists(env.path("log.txt")));
    for (NOTEHANDLE n : After("mail/jdoe.nsf")) EXPECT_EQ(BodyTypes(n), std::set<WORD>{TYPE_COMPOSITE});
}

// Without a NOTES.INI the task does not start: it names the file it looked for on stderr,
// writes no log into the folder it would have worked in, and ends with 1.
TEST_F(BatchProgram, WithoutNotesIniTheTaskDoesNotStart) {
    std::filesystem::remove(env.path("log.txt"));
    const std::string missing = env.path("other.ini");
    EXPECT_EQ(Run({"-scope:all", "-convert", "mail/jdoe.nsf"}), 0);  // with it, it runs
    std::filesystem::remove(env.path("log.txt"));
    EXPECT_EQ(zvtest::RunZuvolinks(missing, {"-scope:all", "-convert", "mail/jdoe.nsf"}, env.path("stderr.txt")), 1);
    EXPECT_EQ(zvtest::ReadFile(env.path("stderr.txt")), "zuvolinks: not started: no NOTES.INI at " + missing + "\n");
    EXPECT_FALSE(std::filesystem::exists(env.path("log.txt")));
}

// A forward whose mails the router does not take (the task has no user name without
// ServerName=) counts each as an error and ends with 1; nothing reaches the mail box.
TEST_F(BatchProgram, ForwardWhoseTransfersFailEndsWithOne) {
    ASSERT_EQ(NSFDbCreate(env.path("mail.box").c_str()), NOERROR);
    EXPECT_EQ(Run({"-sendto:archive@example.com", "-scope:all", "-forward", "mail/jdoe.nsf"}), 1);
    EXPECT_TRUE(After("mail.box").empty());
    const std::string log = Log();
    EXPECT_NE(log.find("Error transfering email to mail.box: "), std::string::npos) << log;
    EXPECT_NE(log.find("6 documents processed"), std::string::npos) << log;
    EXPECT_NE(log.find("Of 6 skipped, 6 were errors"), std::string::npos) << log;
}

// -start: and -max: limit a run over every document as they limit a view walk: a forward
// takes the first 3, an export passes over 2 and writes the next 4.
TEST_F(BatchProgram, StartAndMaxLimitTheAllScope) {
    ASSERT_EQ(NSFDbCreate(env.path("mail.box").c_str()), NOERROR);
    env.writeIni("ServerName=CN=Mail1/O=Acme\n");
    ASSERT_EQ(Run({"-sendto:archive@example.com", "-max:3", "-scope:all", "-forward", "mail/jdoe.nsf"}), 0);
    EXPECT_EQ(Subjects(After("mail.box")), (std::set<std::string>{"Memo 1", "Memo 2", "Memo 3"}));

    const std::string out = env.path("some");
    ASSERT_EQ(Run({"-fmt:eml", "-dir:" + out, "-start:3", "-max:4", "-scope:all", "-export", "mail/jdoe.nsf"}), 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, out, 4, ".eml");
    EXPECT_EQ(FileSubjects(out), (std::set<std::string>{"Memo 3", "Memo 4", "Memo 5", "Memo 6"}));
    EXPECT_NE(Log().find("DB 'mail/jdoe.nsf'. 4 documents exported"), std::string::npos) << Log();
}

// An export that fails leaves no empty output behind, and a calendar export of memos writes
// no empty calendar: it says why it exported none.
TEST_F(BatchProgram, ExportsThatWriteNothingLeaveNoFile) {
    const std::string out = env.path("out");
    std::filesystem::create_directories(out);
    EXPECT_EQ(Run({"-fmt:mbox", "-dir:" + out, "-scope:view", "($Inbox)", "-export", "mail/jdoe.nsf"}), 1);
    EXPECT_NE(Log().find("Unable to open ($Inbox) view for 'mail/jdoe.nsf'"), std::string::npos) << Log();
    EXPECT_FALSE(std::filesystem::exists(out + "/jdoe.mbox"));

    std::filesystem::remove(env.path("log.txt"));
    EXPECT_EQ(Run({"-fmt:ics", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 0);
    EXPECT_FALSE(std::filesystem::exists(out + "/jdoe.ics"));
    EXPECT_NE(Log().find("0 converted from rich text. 6 were skipped."), std::string::npos) << Log();
    EXPECT_NE(Log().find("Of 6 skipped, 6 were no calendar entries"), std::string::npos) << Log();

    // A file that was there before the run is the user's: it stays.
    zvtest::WriteFile(out + "/jdoe.mbox", "");
    EXPECT_EQ(Run({"-fmt:mbox", "-dir:" + out, "-scope:view", "($Inbox)", "-export", "mail/jdoe.nsf"}), 1);
    EXPECT_TRUE(std::filesystem::exists(out + "/jdoe.mbox"));

    // The folders a run that writes nothing made for -dir: go again; a folder that was there
    // stays, empty or not.
    for (const char *format : {"-fmt:htm", "-fmt:mbox"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(Run({format, "-dir:" + env.path("new/inner"), "-scope:view", "($Sent)", "-export", "mail/jdoe.nsf"}), 1);
        EXPECT_FALSE(std::filesystem::exists(env.path("new")));
    }
    std::filesystem::create_directories(env.path("there"));
    EXPECT_EQ(Run({"-fmt:htm", "-dir:" + env.path("there/new"), "-scope:view", "($Sent)", "-export", "mail/jdoe.nsf"}), 1);
    EXPECT_TRUE(std::filesystem::is_directory(env.path("there")));
    EXPECT_FALSE(std::filesystem::exists(env.path("there/new")));
}

// A meeting whose attendees the directory does not know (a name, and a plain Internet
// address) is written whole, each of those with its name as its address, and counts as
// exported: the run ends with 0 and counts no error, whether or not ZUVOResolveINET looks
// addresses up; with a debug level each fall-back is logged.
TEST_F(BatchProgram, AMeetingWithAttendeesOutsideTheDirectoryIsExported) {
    if (std::system("python3 -c 'import icalendar' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 without icalendar";
    {
        zvtest::DirectoryFixture directory;
        directory.AddPerson({"CN=Carla Chair/O=Acme"}, "carla@acme.example");
    }
    SaveMeeting("Planning", "CN=Carla Chair/O=Acme", {"CN=Bob Unknown/O=Acme", "dave@example.org"});
    // Without the debug level the look-up's status goes unlogged, and is no failure either.
    for (const auto &[resolve, debug] : {std::pair{"1", "1"}, std::pair{"0", "1"}, std::pair{"1", "0"}}) {
        SCOPED_TRACE(std::string("ZUVOResolveINET=") + resolve + " ZUVODebug=" + debug);
        env.writeIni(std::string("ZUVOIncludeCalendarMsgs=1\nZUVOResolveINET=") + resolve + "\nZUVODebug=" + debug +
                     "\n");
        std::filesystem::remove(env.path("log.txt"));
        const std::string out = env.path(std::string("ics") + resolve + debug);
        EXPECT_EQ(Run({"-fmt:ics", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 0) << Log();
        EXPECT_EQ(RunPythonScript("python3", kMeetingJudge, out + "/jdoe.ics"),
                  "Planning\n"
                  "CHAIR|Carla Chair/Acme|mailto:carla@acme.example\n"
                  "REQ-PARTICIPANT|Bob Unknown/Acme|mailto:Bob Unknown/Acme\n"
                  "REQ-PARTICIPANT|dave@example.org|mailto:dave@example.org\n");
        const std::string log = Log();
        EXPECT_NE(log.find("1 converted from rich text. 6 were skipped."), std::string::npos) << log;
        EXPECT_NE(log.find("Of 6 skipped, 6 were no calendar entries"), std::string::npos) << log;
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
        EXPECT_EQ(log.find("could not be converted"), std::string::npos) << log;
        for (const char *attendee : {"'Bob Unknown/Acme'", "'dave@example.org'"})
            EXPECT_EQ(log.find(std::string("the attendee ") + attendee + " is written with its name as address") !=
                          std::string::npos,
                      *debug == '1')
                << attendee << ": " << log;
    }
}

// A directory that cannot be read is no name outside it: with names.nsf replaced by a file
// that is no database, a meeting with attendees fails (the run ends with 1, the look-up's
// failure and the entry's are logged, the entry counts as an error) while a meeting without
// any is exported.
TEST_F(BatchProgram, AMeetingWhoseAttendeesTheDirectoryCannotAnswerFails) {
    if (std::system("python3 -c 'import icalendar' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 without icalendar";
    {
        zvtest::DirectoryFixture directory;
        directory.AddPerson({"CN=Carla Chair/O=Acme"}, "carla@acme.example");
    }
    zvtest::WriteFile(env.path("names.nsf"), std::string(8192, 'x'));
    SaveMeeting("Planning", "CN=Carla Chair/O=Acme", {"CN=Bob Unknown/O=Acme"});
    SaveMeeting("Alone", "", {});
    env.writeIni("ZUVOIncludeCalendarMsgs=1\n");
    const std::string out = env.path("ics");
    EXPECT_EQ(Run({"-fmt:ics", "-dir:" + out, "-scope:all", "-export", "mail/jdoe.nsf"}), 1) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("Directory look-up of names failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Unable to export the mail " + UnidOf("Planning") + ": it could not be converted: File is not a "
                       "database"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Unable to export the mail " + UnidOf("Alone")), std::string::npos) << log;
    EXPECT_NE(log.find("2 converted from rich text. 7 were skipped."), std::string::npos) << log;
    EXPECT_NE(log.find("Of 7 skipped, 1 was an error"), std::string::npos) << log;
    EXPECT_NE(RunPythonScript("python3", kMeetingJudge, out + "/jdoe.ics").find("Alone\n"), std::string::npos);
}

// A memo with an empty Subject, 200 recipients, nested collapsible sections (a table in
// the inner one, an empty third) and file hotspots for a 0-byte attachment named ".." and
// for report.csv is written whole, to the .eml files and to the mbox, as Python reads
// them. A memo that cannot be written (a hotspot of an attachment the note lacks) leaves
// nothing behind, counts as an error, and the run ends with 1.
TEST_F(BatchProgram, EveryMemoIsWrittenWholeOrCountedAsAnError) {
    DBHANDLE mail = 0;
    ASSERT_EQ(NSFDbCreate(env.path("mail/odd.nsf").c_str()), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail/odd.nsf", &mail), NOERROR);
    const std::string csv = "region,units\nNorth,410\nSouth,388\nEast,12\nWest,7\n";
    for (const char *subject : {"", "Unwritable"}) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(mail, &n), NOERROR);
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", subject);
        SetText(n, "From", "ann@example.com");
        for (int i = 0; i < 200; ++i) {
            const std::string to = "Recipient " + std::to_string(i) + " <r" + std::to_string(i) + "@example.com>";
            ASSERT_EQ(NSFItemAppendTextList(n, "SendTo", to.data(), static_cast<WORD>(to.size()), FALSE), NOERROR);
        }
        TIMEDATE posted;
        OSCurrentTIMEDATE(&posted);
        ASSERT_EQ(NSFItemSetTime(n, "PostedDate", &posted), NOERROR);
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Before the sections").Paragraph();
        zvtest::AppendNestedSections(b);
        b.PabReference(1).Text("Files:");
        const bool writable = subject[0] == '\0';
        for (const char *name : {"..", writable ? "report.csv" : "gone.csv"})
            b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string(name) + '\0')
                .Text(name)
                .HotspotEnd(SIG_CD_HOTSPOTEND);
        b.Paragraph();
        for (const zvtest::Bytes &value : b.Items())
            ASSERT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(mail, n, "..", "", 0), NOERROR);
        if (writable) {
            ASSERT_EQ(CreateAttachmentBackendFromBuffer(mail, n, "report.csv", csv.data(), static_cast<DWORD>(csv.size())),
                      NOERROR);
        }
        ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
    }
    NSFDbClose(mail);

    const std::string out = env.path("odd");
    for (const char *format : {"-fmt:eml", "-fmt:mbox"}) {
        SCOPED_TRACE(format);
        std::filesystem::remove(env.path("log.txt"));
        EXPECT_EQ(Run({format, "-dir:" + out, "-scope:all", "-export", "mail/odd.nsf"}), 1);
        EXPECT_NE(Log().find("2 documents exported"), std::string::npos) << Log();
        EXPECT_NE(Log().find("Of 1 skipped, 1 was an error"), std::string::npos) << Log();
    }
    // The mbox of a failed run does not replace one that was there, which stays as it was.
    const std::string mbox = out + "/odd.mbox";
    const std::string made = zvtest::ReadFile(mbox);
    zvtest::WriteFile(mbox, "From earlier\n");
    std::filesystem::remove(env.path("log.txt"));
    EXPECT_EQ(Run({"-fmt:mbox", "-dir:" + out, "-scope:all", "-export", "mail/odd.nsf"}), 1);
    EXPECT_EQ(zvtest::ReadFile(mbox), "From earlier\n");
    EXPECT_NE(Log().find(mbox + " left as it was: the run failed"), std::string::npos) << Log();
    zvtest::WriteFile(mbox, made);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(out)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);  // one .eml, and the mbox
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 missing";
    static const char kScript[] =
        "import sys, mailbox, email, email.policy\n"
        "path = sys.argv[1]\n"
        "if path.endswith('.mbox'):\n"
        "    messages = [email.message_from_bytes(m.as_bytes(), policy=email.policy.strict)\n"
        "                for m in mailbox.mbox(path, create=False)]\n"
        "else:\n"
        "    messages = [email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.strict)]\n"
        "for m in messages:\n"
        "    html = m.get_body(('html',)).get_content()\n"
        "    print(len(m['To'].addresses), m['To'].addresses[199].addr_spec,\n"
        "          all(t in html for t in ('Outer body', 'In the inner section', 'Empty section')))\n"
        "    for p in m.iter_attachments():\n"
        "        print(p.get_filename(), (p.get_payload(decode=True) or b'').decode())\n";
    const std::string expected = "200 r199@example.com True\nattachment \nreport.csv " + csv + "\n";
    for (const std::string &file : files) EXPECT_EQ(RunPythonScript("python3", kScript, file), expected) << file;
}

// A memo whose body shows an empty attachment by a file hotspot, one that carries an empty
// attachment it does not show, and one with a full file: every export kind writes every
// memo (one page or message each, exit 0), the empty file with no bytes (a message part
// empty, a page's link to a file of 0 bytes), as Python's email and html5lib read them; a
// -convert run saves each memo with the empty part, which an -export then writes so too.
TEST_F(BatchProgram, AnEmptyAttachmentIsWrittenWithNoBytesByEveryExport) {
    DBHANDLE mail = 0;
    ASSERT_EQ(NSFDbCreate(env.path("mail/empty.nsf").c_str()), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail/empty.nsf", &mail), NOERROR);
    const struct {
        const char *subject, *name, *content;
        bool shown;
    } memos[] = {{"Shown", "empty.bin", "", true}, {"Hidden", "empty.bin", "", false}, {"Full", "full.txt", "full words", true}};
    for (const auto &m : memos) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(mail, &n), NOERROR);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text(std::string(m.subject) + " memo").Paragraph();
        if (m.shown) body.Text("File: ").FileHotspot(m.name).Paragraph();
        SentMemo(n, m.subject, body);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(mail, n, m.name, m.content, static_cast<DWORD>(std::strlen(m.content))),
                  NOERROR);
        ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
    }
    NSFDbClose(mail);
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 missing";
    // Per output: the attachments' parts (name and size) of a message or each message of an
    // mbox (with every defect), or a page's links to local files (name and the size behind
    // it), sorted.
    static const char kScript[] = R"(import sys, os, mailbox, email, email.policy, html5lib
folder = sys.argv[1]
messages = folder.endswith('mht')  # the mht export's files end in .htm
lines = []
def read(m, where):
    for part in m.walk():
        for d in part.defects:
            lines.append('DEFECT %s %s' % (where, type(d).__name__))
        if part.get_filename() and not part.is_multipart():
            lines.append('part %s %d' % (part.get_filename(), len(part.get_payload(decode=True) or b'')))
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    if name.endswith('.mbox'):
        for m in mailbox.mbox(path, create=False):
            read(email.message_from_bytes(m.as_bytes(), policy=email.policy.default), name)
    elif name.endswith('.eml') or (messages and name.endswith('.htm')):
        read(email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default), name)
    elif name.endswith('.htm'):
        tree = html5lib.parse(open(path, 'rb').read(), namespaceHTMLElements=False)
        for element in tree.iter():
            target = element.get('href') or ''
            if target and '://' not in target and not target.startswith('#') and not target.startswith('mailto:'):
                local = os.path.join(folder, target)
                lines.append('link %s %s' % (os.path.basename(target),
                                             os.path.getsize(local) if os.path.isfile(local) else 'MISSING'))
print('\n'.join(sorted(lines)))
)";
    const std::string mailParts = "part empty.bin 0\npart empty.bin 0\npart full.txt 10";
    const struct {
        const char *format, *extension;
        std::string read;
    } kinds[] = {
        {"-fmt:eml", ".eml", mailParts},
        {"-fmt:mbox", "", mailParts},
        {"-fmt:mht", ".htm", mailParts},
        {"-fmt:htm", ".htm", "link empty.bin 0\nlink full.txt 10"},
    };
    for (const bool converted : {false, true}) {
        if (converted) {
            ASSERT_EQ(Run({"-scope:all", "-convert", "mail/empty.nsf"}), 0) << zvtest::ReadFile(env.path("stderr.txt"));
        }
        for (const auto &k : kinds) {
            if (converted && std::strcmp(k.format, "-fmt:eml") != 0) continue;
            SCOPED_TRACE(std::string(k.format) + (converted ? " after -convert" : ""));
            const std::string out = env.path(std::string(converted ? "converted-" : "") + (k.format + 5));
            std::filesystem::remove(env.path("log.txt"));
            EXPECT_EQ(Run({k.format, "-dir:" + out, "-scope:all", "-export", "mail/empty.nsf"}), 0) << Log();
            EXPECT_NE(Log().find("3 documents exported"), std::string::npos) << Log();
            if (k.extension[0]) {
                EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, out, 3, k.extension);
            } else {
                EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Mbox, out + "/empty.mbox", 3);
            }
            EXPECT_EQ(RunPythonScript("python3", kScript, out), k.read + "\n");
        }
    }
}

}  // namespace
