#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {
void Collect(const char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(line); }
}  // namespace

TEST(AddIn, LogLinesCarryStatusTextAndReachTheLogFile) {
    zvtest::ScratchEnv env;
    std::vector<std::string> lines;
    ZVPTestCaptureLog(Collect, &lines);
    AddInLogMessageText("prog: text", ERR_NOEXIST);
    AddInLogMessageText("prog: %d items, %s", 0, 3, "ok");
    AddInLogMessageText("prog: flagged", 0xC000 | ERR_NOT_FOUND);  // flag bits are masked off
    AddInLogMessageText("prog: unknown", 12345);
    ZVPTestCaptureLog(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "prog: text: File does not exist");
    EXPECT_EQ(lines[1], "prog: 3 items, ok");
    EXPECT_EQ(lines[2], "prog: flagged: Entry not found");
    EXPECT_EQ(lines[3], "prog: unknown: Error 12345 (0x3039)");
    std::string log = zvtest::ReadFile(env.path("log.txt"));
    EXPECT_NE(log.find(" prog: text: File does not exist\n"), std::string::npos);
    EXPECT_NE(log.find(" prog: 3 items, ok\n"), std::string::npos);
}

TEST(AddIn, ControlCharactersOfArgumentsCannotForgeLogLines) {
    zvtest::ScratchEnv env;
    std::vector<std::string> lines;
    ZVPTestCaptureLog(Collect, &lines);
    AddInLogMessageText("prog: cannot open %s", ERR_NOEXIST, "x.nsf\n2026-01-01 00:00:00 prog: forged");
    AddInLogMessageText("prog: %s", 0, "tab\there, cr\r, bell\a, del\x7F, caf\xC3\xA9 kept");
    ZVPTestCaptureLog(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "prog: cannot open x.nsf\\n2026-01-01 00:00:00 prog: forged: File does not exist");
    EXPECT_EQ(lines[1], "prog: tab\\there, cr\\r, bell\\x07, del\\x7F, caf\xC3\xA9 kept");
    // One line each in the log file.
    std::string log = zvtest::ReadFile(env.path("log.txt"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    EXPECT_EQ(log.find("\nprog: forged"), std::string::npos);
}

// A log file that cannot be written loses no line without a word: the failure is said
// once on stderr, where every line goes as well.
TEST(AddIn, ALogFileThatCannotBeWrittenIsSaidOnce) {
    zvtest::ScratchEnv env;
    const std::string folder = env.path("a-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    env.writeIni("ZVPLogFile=" + folder + "\n");
    const std::string err = env.path("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(2);
    const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    for (int i = 1; i <= 3; ++i) AddInLogMessageText("prog: line %d", 0, i);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    const std::string said = zvtest::ReadFile(err);
    const std::string failure = "The log file " + folder + " cannot be written: Is a directory";
    ASSERT_NE(said.find(failure), std::string::npos) << said;
    EXPECT_EQ(said.find(failure, said.find(failure) + 1), std::string::npos) << said;
    for (int i = 1; i <= 3; ++i) EXPECT_NE(said.find(" prog: line " + std::to_string(i) + "\n"), std::string::npos);
}

TEST(AddIn, LoadStringCutsToTheBuffer) {
    char buf[5];
    EXPECT_EQ(OSLoadString(0, ERR_NOEXIST, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "File");
}

// A failed system call's status by its errno, and the text each status gives.
TEST(AddIn, StatusesOfSystemErrorsNameTheirCause) {
    const struct {
        int error;
        STATUS status;
        const char *text;
    } cases[] = {
        {ENOSPC, ERR_DISK_FULL, "the disk is full"},
        {EACCES, ERR_ACCESS_DENIED, "Permission denied"},
        {EMFILE, ERR_SYSTEM + EMFILE, "Too many open files"},
        {EFBIG, ERR_SYSTEM + EFBIG, "File too large"},
        {EROFS, ERR_SYSTEM + EROFS, "Read-only file system"},
        {0, ERR_IO, "Storage error"},
        {-1, ERR_IO, "Storage error"},
        {256, ERR_IO, "Storage error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(OSStatusFromErrno(c.error), c.status);
        char text[64];
        OSLoadString(0, OSStatusFromErrno(c.error), text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    char text[64];
    OSLoadString(0, ERR_SYSTEM, text, sizeof text);  // no errno 0: a number as any unknown status
    EXPECT_STREQ(text, "Error 16100 (0x3EE4)");
}

TEST(AddIn, StatusLinesAndDefaults) {
    DHANDLE line = AddInCreateStatusLine("ZuvoLinks");
    EXPECT_NE(line, 0u);
    AddInSetDefaults(0, line);
    AddInSetStatusText("Idle %d", 1);
    HMODULE mod = 1;
    DHANDLE got = 0;
    AddInQueryDefaults(&mod, &got);
    EXPECT_EQ(got, line);
    AddInDeleteStatusLine(line);
    AddInQueryDefaults(&mod, &got);
    EXPECT_EQ(got, 0u);
}

TEST(AddIn, TerminationBySignalTestHookAndStopFile) {
    zvtest::ScratchEnv env;
    int argc = 3;
    char a0[] = "zvtask", a1[] = "=/nonexistent/notes.ini", a2[] = "-v";
    char *argv[] = {a0, a1, a2, nullptr};
    const char *saved = std::getenv("NOTES_INI");
    const std::string before = saved ? saved : "";
    ZVPInitialize(&argc, argv, "zvtask");
    ASSERT_EQ(argc, 2);  // the =PATH argument is taken out
    EXPECT_STREQ(argv[1], "-v");
    EXPECT_STREQ(std::getenv("NOTES_INI"), "/nonexistent/notes.ini");  // for the processes it starts
    if (saved) ::setenv("NOTES_INI", before.c_str(), 1);
    else ::unsetenv("NOTES_INI");
    ZVPSetIniPath(env.ini().c_str());

    EXPECT_FALSE(AddInShouldTerminate());
    EXPECT_FALSE(AddInIdleDelay(10));
    ZVPTestRequestTermination(TRUE);
    EXPECT_TRUE(AddInShouldTerminate());
    EXPECT_TRUE(AddInIdleDelay(100000));  // returns at once
    ZVPTestRequestTermination(FALSE);
    ZVPTestIdleDelaysPass(TRUE);
    EXPECT_FALSE(AddInIdleDelay(100000));  // at once, as after its wait
    ZVPTestIdleDelaysPass(FALSE);

    raise(SIGTERM);
    EXPECT_TRUE(AddInShouldTerminate());
    ZVPTestRequestTermination(FALSE);

    zvtest::WriteFile(env.path("zvtask.stop"), "");
    EXPECT_TRUE(AddInShouldTerminate());
    std::remove(env.path("zvtask.stop").c_str());
    EXPECT_FALSE(AddInShouldTerminate());
}

// The stop file of a task: one found at start-up is an earlier run's and is removed; one
// the run stopped on is removed at its end; a process started by a manager leaves it to
// the manager either way. Each removal is logged.
TEST(AddIn, StopFileIsRemovedAtStartAndAfterItStoppedTheRun) {
    zvtest::ScratchEnv env;
    const std::string stop = env.path("zvtask.stop");
    std::vector<std::string> lines;
    ZVPTestCaptureLog(Collect, &lines);
    const auto initialize = [](bool managed) {
        if (managed) ::setenv(ZVP_MANAGED_CHILD, "1", 1);
        int argc = 1;
        char a0[] = "zvtask";
        char *argv[] = {a0, nullptr};
        ZVPInitialize(&argc, argv, "zvtask");
        EXPECT_EQ(std::getenv(ZVP_MANAGED_CHILD), nullptr) << "the mark goes no further";
    };

    initialize(true);
    zvtest::WriteFile(stop, "");
    ZVPStopFileAtStart();
    EXPECT_TRUE(AddInShouldTerminate());
    ZVPStopFileAtEnd();
    EXPECT_TRUE(std::filesystem::exists(stop)) << "a managed child removed it";

    initialize(false);
    ZVPStopFileAtStart();
    EXPECT_FALSE(std::filesystem::exists(stop));
    ZVPStopFileAtEnd();  // the run ended on it (above): nothing left to remove, nothing said
    zvtest::WriteFile(stop, "");
    EXPECT_TRUE(AddInShouldTerminate());
    ZVPStopFileAtEnd();
    EXPECT_FALSE(std::filesystem::exists(stop));
    ZVPTestCaptureLog(nullptr, nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"zvtask: The stop file " + stop + " of an earlier run was removed",
                                               "zvtask: The stop file " + stop + " ended the run and was removed"}));
}

// A task started with "=DIR/notes.ini" from another folder, whose own notes.ini names another
// data directory, starts a child by name: the child works in DIR.
TEST(AddIn, ChildrenStartedByNameUseTheParentsIni) {
    zvtest::ScratchEnv env;
    ASSERT_EQ(NSFDbCreate("mail1.box"), NOERROR);
    zvtest::ScratchEnv elsewhere;  // the working directory, with a notes.ini of its own
    ZVPSetIniPath(env.ini().c_str());
    const std::string cmd = "cd '" + elsewhere.dir() + "' && env -u NOTES_INI " ZV_ADDIN_CHILD " '=" + env.ini() +
                            "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string log = zvtest::ReadFile(env.path("log.txt"));
    EXPECT_NE(log.find(" child: data directory '" + env.dir() + "', mail1.box opened\n"), std::string::npos) << log;
    EXPECT_EQ(zvtest::ReadFile(elsewhere.path("log.txt")), "");
}

// A task does not start without its settings: no NOTES.INI, one it cannot read or a data
// directory that does not exist ends it at once with status 1 and the cause.
TEST(AddIn, ATaskWithoutUsableSettingsDoesNotStart) {
    zvtest::ScratchEnv env;
    std::filesystem::create_directories(env.path("folder.ini"));
    zvtest::WriteFile(env.path("gone.ini"), "Directory=" + env.path("gone") + "\n");
    struct Case {
        std::string ini;
        std::string cause;
    } cases[] = {{env.path("missing.ini"), "no NOTES.INI at " + env.path("missing.ini")},
                 {env.path("folder.ini"), "cannot be read: Is a directory"},
                 {env.path("gone.ini"), "Directory= of NOTES.INI " + env.path("gone.ini") + "): No such directory"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        const std::string cmd = "env -u NOTES_INI " ZV_ADDIN_CHILD " '=" + c.ini + "' -mbox mail1.box 2>'" +
                                env.path("stderr.txt") + "'";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string said = zvtest::ReadFile(env.path("stderr.txt"));
        EXPECT_NE(said.find("not started: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.cause), std::string::npos) << said;
        EXPECT_EQ(said.find("child: data directory"), std::string::npos) << "the task ran: " << said;
    }
}
