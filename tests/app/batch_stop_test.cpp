// The built zuvolinks program stopped in the middle of a batch run: SIGTERM or SIGINT end
// every scope at the next document, with the output ended after a whole mail; SIGKILL
// leaves no cut file under an output's name, and a -skip:existing run after it completes
// the export as an unbroken one would have made it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "platform/view_fixture.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "zuvolinks_program.h"
#include "zvp/time.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMemos = 300;

// Reads every mail of an mbox, or one .eml file, with Python's strict email policy;
// prints each mail's Subject and whether its body text is whole, then the count.
constexpr const char *kReadMails = R"PY(
import email, email.policy, mailbox, sys
def check(raw):
    m = email.message_from_bytes(raw, policy=email.policy.strict)
    body = m.get_body(('plain', 'html'))
    text = ' '.join((body.get_content() if body else '').split())
    whole = (m['Subject'] + ' for Bob') in text and 'Tail line' in text
    print(m['Subject'], 'whole' if whole else 'cut')
path = sys.argv[1]
count = 0
if path.endswith('.mbox'):
    box = mailbox.mbox(path, create=False)
    for key in box.iterkeys():
        check(box.get_bytes(key)); count += 1
else:
    check(open(path, 'rb').read()); count += 1
print('mails', count)
)PY";

class BatchStop : public zvtest::AppFixture {
protected:
    BatchStop() : AppFixture("ZUVOScopeMemos=Form = \"Memo\"\n") {
        for (int i = 1; i <= kMemos; ++i) {
            NOTEHANDLE n = NewNote();
            char subject[16];
            std::snprintf(subject, sizeof subject, "Memo %03d", i);
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text(std::string(subject) + " for Bob").Paragraph();
            body.Text(std::string(2000, 'w')).Paragraph().Text("Tail line").Paragraph();
            SentMemo(n, subject, body);
            EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
            if (i == 1) {
                ORIGINATORID oid{};
                NSFNoteGetInfo(n, _NOTE_OID, &oid);
                std::snprintf(firstUnid, sizeof firstUnid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1],
                              oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
            }
        }
        SubjectView();
        NSFDbClose(db);  // written whole before the program opens it
        db = 0;
    }

    pid_t Start(const std::vector<std::string> &args) {
        return zvtest::StartZuvolinks(env.ini(), args, env.path("stderr.txt"));
    }
    std::string Log() const { return zvtest::ReadFile(env.path("log.txt")); }

    // What Python reads from the mails: "Memo 001 whole" lines and "mails N".
    static std::string ReadMails(const std::string &path) { return RunPythonScript("python3", kReadMails, path); }
    static size_t Count(const std::string &folder) {
        size_t n = 0;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(folder, ec)) n += e.path().extension() == ".eml";
        return n;
    }

    // The .eml files of a folder by name, with their bytes.
    static std::map<std::string, std::string> Files(const std::string &folder, const char *extension = ".eml") {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(folder))
            if (e.path().extension() == extension) files[e.path().filename()] = zvtest::ReadFile(e.path());
        return files;
    }
    static size_t Mails(const std::string &mbox) {
        const std::string text = zvtest::ReadFile(mbox);
        size_t n = text.rfind("From ", 0) == 0 ? 1 : 0;
        for (size_t at = text.find("\nFrom "); at != std::string::npos; at = text.find("\nFrom ", at + 1)) ++n;
        return n;
    }

    char firstUnid[33] = "";
};

// Waits until `ready` holds, polling; false when the program ended first or a minute passed.
template <typename Ready>
bool WaitFor(pid_t pid, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (waitpid(pid, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// The file the program pid is making in folder, read through its descriptor: an output
// in the making has no name of its own (or only a temporary one). "" when it has none open.
std::string Making(pid_t pid, const std::string &folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fds, ec)) {
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(folder + "/", 0) == 0 && target.find('/', folder.size() + 1) == std::string::npos &&
            target != folder + "/user.mbox")
            return e.path().string();
    }
    return "";
}

// The names in a folder.
std::set<std::string> Names(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Stops the started program and waits until it is stopped: what it wrote by then stays as
// it is until it is let go.
void Freeze(pid_t pid) {
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
}

// The run is frozen once its first mails are in the mbox, the signal sent, and the run let
// go: it ends at the next document with the mbox renamed into place holding whole mails,
// at most one more than it held when the signal came, and says so.
TEST_F(BatchStop, ATerminationSignalStopsEveryScopeAtTheNextDocument) {
    struct Case {
        std::vector<std::string> scope;
        int signal;
    } cases[] = {
        {{"-scope:all"}, SIGTERM},
        {{"-scope:all"}, SIGINT},
        {{"-scope:rule", "Memos"}, SIGTERM},
        {{"-scope:view", "BySubject"}, SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scope[0] + " " + std::to_string(c.signal));
        const std::string out = env.path("out");
        fs::remove_all(out);
        fs::remove(env.path("log.txt"));
        std::vector<std::string> args{"-fmt:mbox", "-dir:" + out};
        args.insert(args.end(), c.scope.begin(), c.scope.end());
        args.insert(args.end(), {"-export", "mail/user.nsf"});
        const pid_t pid = Start(args);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(pid, [&] { return Mails(Making(pid, out)) >= 2; }))
            << "the run ended before it could be stopped";
        Freeze(pid);
        const size_t before = Mails(Making(pid, out));
        // A run frozen at its last mail (the test was slow to look) may end its walk whole.
        const bool cut = before + 1 < static_cast<size_t>(kMemos);
        kill(pid, c.signal);
        kill(pid, SIGCONT);
        EXPECT_EQ(zvtest::WaitZuvolinks(pid), 0);

        EXPECT_EQ(Names(out), std::set<std::string>{"user.mbox"});  // no temporary beside it
        const std::string read = ReadMails(out + "/user.mbox");
        const size_t after = Mails(out + "/user.mbox");
        EXPECT_GE(after, before);
        EXPECT_LE(after, before + 1) << read;
        EXPECT_NE(read.find("mails " + std::to_string(after)), std::string::npos) << read;
        EXPECT_EQ(read.find(" cut"), std::string::npos) << read;
        const std::string log = Log();
        if (cut) {
            EXPECT_NE(log.find("Terminated!"), std::string::npos) << log;
        }
        EXPECT_NE(log.find(std::to_string(after) + " documents exported"), std::string::npos) << log;
    }

    // One document by its universal id: stopped before it or after it, never inside.
    const std::string out = env.path("one");
    fs::remove(env.path("log.txt"));
    const pid_t pid = Start({"-fmt:eml", "-dir:" + out, "-scope:unid", firstUnid, "-export", "mail/user.nsf"});
    ASSERT_GT(pid, 0);
    if (WaitFor(pid, [&] { return Log().find("Program started") != std::string::npos; })) kill(pid, SIGTERM);
    EXPECT_EQ(zvtest::WaitZuvolinks(pid), 0);
    // What the run left is looked at before Python reads it: its script is written beside
    // the file it reads. A run stopped before it wrote anything removed the folder it made.
    if (!fs::exists(out)) return;
    for (const auto &e : fs::directory_iterator(out)) EXPECT_EQ(e.path().extension(), ".eml") << e.path();
    const auto files = Files(out);
    EXPECT_LE(files.size(), 1u);
    if (!files.empty()) {
        EXPECT_EQ(ReadMails(out + "/" + files.begin()->first), "Memo 001 whole\nmails 1\n");
    }
}

// A whole mbox from an earlier run, then 20 runs stopped by SIGTERM at random mail counts
// in every scope: each ends with 0 and leaves the mbox byte-equal to the earlier one, with
// no temporary beside it; a run stopped before its last document says the mbox was left as
// it was. (One that the signal reached only at its end wrote the same mails.)
TEST_F(BatchStop, AStoppedRunLeavesAWholeEarlierMboxAsItWas) {
    const std::string out = env.path("out");
    const std::string mbox = out + "/user.mbox";
    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-fmt:mbox", "-dir:" + out, "-scope:all", "-export", "mail/user.nsf"},
                                   env.path("stderr.txt")),
              0);
    const std::string earlier = zvtest::ReadFile(mbox);
    ASSERT_EQ(Mails(mbox), static_cast<size_t>(kMemos));

    const std::vector<std::string> scopes[] = {{"-scope:all"}, {"-scope:rule", "Memos"}, {"-scope:view", "BySubject"}};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Stopped well before the last mail, so that a document is always left to stop before.
    std::uniform_int_distribution<size_t> point(1, kMemos - 20);
    int stopped = 0;
    for (int run = 0; run < 20; ++run) {
        const size_t at = point(random);
        const std::vector<std::string> &scope = scopes[run % 3];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + scope[0] + " stopped at " + std::to_string(at));
        fs::remove(env.path("log.txt"));
        std::vector<std::string> args{"-fmt:mbox", "-dir:" + out};
        args.insert(args.end(), scope.begin(), scope.end());
        args.insert(args.end(), {"-export", "mail/user.nsf"});
        const pid_t pid = Start(args);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(pid, [&] { return Mails(Making(pid, out)) >= at; }))
            << "the run ended before it could be stopped";
        Freeze(pid);
        // The mail in the making when it froze is ended; another is left to stop before.
        const bool cut = Mails(Making(pid, out)) + 1 < static_cast<size_t>(kMemos);
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
        EXPECT_EQ(zvtest::WaitZuvolinks(pid), 0);

        EXPECT_TRUE(zvtest::ReadFile(mbox) == earlier) << "the earlier mbox was replaced";
        EXPECT_EQ(Names(out), std::set<std::string>{"user.mbox"});  // no temporary beside it
        if (!cut) continue;
        ++stopped;
        const std::string log = Log();
        EXPECT_NE(log.find("Terminated!"), std::string::npos) << log;
        EXPECT_NE(log.find(mbox + " left as it was: the run was stopped before its last document"), std::string::npos)
            << log;
    }
    RecordProperty("StoppedBeforeTheirLastDocument", stopped);
}

// A pipe at the mbox's name that no reader opens: the run waits for one, and a stop request
// ends it as a stopped run (exit 0, "Terminated!") with the pipe left as it was and nothing
// else written. The signal is sent once the program has started, wherever it then is.
TEST_F(BatchStop, AStopRequestEndsARunWaitingForAPipeAtTheOutputsName) {
    const std::string out = env.path("out");
    fs::create_directories(out);
    const std::string mbox = out + "/user.mbox";
    ASSERT_EQ(mkfifo(mbox.c_str(), 0600), 0);
    const pid_t pid = Start({"-fmt:mbox", "-dir:" + out, "-scope:all", "-export", "mail/user.nsf"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(pid, [&] { return Log().find("Program started") != std::string::npos; }));
    kill(pid, SIGTERM);
    EXPECT_EQ(zvtest::WaitZuvolinks(pid), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Terminated!"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pipeline output failed"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(lstat(mbox.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    size_t entries = 0;
    for (const auto &e : fs::directory_iterator(out)) entries += e.path() != mbox;
    EXPECT_EQ(entries, 0u);
}

// True when the started program sleeps with the database open: in a run over one
// database, only the wait for a reader of a pipe at an output's name does that (the idle
// second after the run comes once the database is closed).
bool WaitsWithTheDatabaseOpen(pid_t pid, const std::string &database) {
    if (zvtest::ReadFile("/proc/" + std::to_string(pid) + "/wchan").find("sleep") == std::string::npos) return false;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(e.path(), ec) == database) return true;
    return false;
}

// A pipe at the one mail's name (-scope:unid) that no reader opens: a stop request that
// comes while the run waits for a reader ends it as it ends a stopped run of any scope:
// exit 0, "Terminated!" and a line that the mail was not written, the pipe as it was and
// nothing else in the folder.
TEST_F(BatchStop, AStoppedOneDocumentRunSaysItsMailWasNotWritten) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string out = env.path("piped");
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string pipe = out + "/" + firstUnid + ".eml";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        fs::remove(env.path("log.txt"));
        const pid_t pid = Start({"-fmt:eml", "-dir:" + out, "-scope:unid", firstUnid, "-export", "mail/user.nsf"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(pid, [&] { return WaitsWithTheDatabaseOpen(pid, env.path("mail/user.nsf")); }))
            << "the run did not wait for a reader";
        kill(pid, signal);
        EXPECT_EQ(zvtest::WaitZuvolinks(pid), 0);
        const std::string log = Log();
        EXPECT_NE(log.find("Terminated!"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("The mail ") + firstUnid + " was not written: the run was stopped"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_EQ(Names(out), std::set<std::string>{firstUnid + std::string(".eml")});
    }
}

// Kills after the first 1, 2, 3 ... files of an export: every file under its final name is
// byte-equal to the file of an unbroken export, and the -skip:existing run that follows
// completes the export with no temporary left; the mbox of a killed run is not there at all.
TEST_F(BatchStop, AKilledExportLeavesOnlyWholeFilesAndARerunCompletesIt) {
    const std::string whole = env.path("whole");
    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-fmt:eml", "-dir:" + whole, "-scope:all", "-export", "mail/user.nsf"},
                                   env.path("stderr.txt")),
              0);
    const auto reference = Files(whole);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kMemos));

    for (size_t point : {1u, 2u, 3u, 40u}) {
        SCOPED_TRACE(point);
        const std::string out = env.path("killed" + std::to_string(point));
        const pid_t pid = Start({"-fmt:eml", "-dir:" + out, "-scope:all", "-export", "mail/user.nsf"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(pid, [&] { return Count(out) >= point; }));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const auto left = Files(out);
        EXPECT_LT(left.size(), reference.size());
        for (const auto &[name, bytes] : left) EXPECT_EQ(bytes, reference.at(name)) << name;

        ASSERT_EQ(zvtest::RunZuvolinks(env.ini(),
                                       {"-fmt:eml", "-dir:" + out, "-skip:existing", "-scope:all", "-export",
                                        "mail/user.nsf"},
                                       env.path("stderr.txt")),
                  0);
        EXPECT_EQ(Files(out), reference);
        for (const auto &e : fs::directory_iterator(out)) EXPECT_EQ(e.path().extension(), ".eml") << e.path();
    }

    const std::string out = env.path("box");
    const pid_t pid = Start({"-fmt:mbox", "-dir:" + out, "-scope:all", "-export", "mail/user.nsf"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(pid, [&] { return Mails(Making(pid, out)) >= 3; }));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(fs::exists(out + "/user.mbox"));
    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-fmt:mbox", "-dir:" + out, "-scope:all", "-export", "mail/user.nsf"},
                                   env.path("stderr.txt")),
              0);
    EXPECT_EQ(Mails(out + "/user.mbox"), static_cast<size_t>(kMemos));
    EXPECT_EQ(Names(out), std::set<std::string>{"user.mbox"});  // the killed run's temporary swept
}

}  // namespace
