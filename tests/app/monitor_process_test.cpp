// The zuvolinks program run as a process of its own under the multi-process setting: the
// manager starts one child monitor per mail box (fork and exec of the program itself),
// each child converts the held mail of its own box, a child that dies is started again,
// and when the manager ends no process of its tree is left running or unreaped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/hold_mail.h"
#include "app/unid_text.h"
#include "app_fixture.h"
#include "support/record_builder.h"
#include "support/run_paths.h"
#include "zuvolinks_program.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#ifndef ZV_ZUVOLINKS_PROGRAM
#define ZV_ZUVOLINKS_PROGRAM ""
#endif

// A live process and its arguments.
struct Process {
    pid_t pid;
    std::vector<std::string> args;
};

// The live (not ended) children of `parent`, read from /proc.
std::vector<Process> ChildrenOf(pid_t parent) {
    std::vector<Process> children;
    DIR *proc = opendir("/proc");
    if (!proc) return children;
    while (dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        const std::string stat = zvtest::ReadFile(base + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid != parent || state == 'Z' || state == 'X') continue;
        Process child{pid, {}};
        const std::string line = zvtest::ReadFile(base + "/cmdline");
        for (size_t at = 0; at < line.size();) {
            const size_t end = line.find('\0', at);
            child.args.push_back(line.substr(at, end - at));
            at = end == std::string::npos ? line.size() : end + 1;
        }
        children.push_back(child);
    }
    closedir(proc);
    return children;
}

// Polls `done` until it holds or `limit` has passed.
template <class Done>
bool WaitFor(Done done, milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// The lines of the log that hold `part`, and `also` when given.
size_t Count(const std::string &log, const std::string &part, const std::string &also = "") {
    size_t n = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        n += line.find(part) != std::string::npos && line.find(also) != std::string::npos;
        at = end + 1;
    }
    return n;
}

class MonitorProcess : public zvtest::AppFixture {
protected:
    // Each child monitor names its box in its log lines (debug 2: every mail it saves).
    MonitorProcess() : AppFixture("ZUVOMultiProcess=1\nZUVODebug=2\n") {
        // Children that the manager leaves behind come to this process, which sees and
        // reaps them, instead of to the machine's first process.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~MonitorProcess() override {
        KillWhatIsLeft();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // Starts the program in a process group of its own, its children with it. The
    // NOTES.INI comes as the start-up argument "=PATH" or in $NOTES_INI.
    void Start(bool iniAsArgument, std::string program = ZV_ZUVOLINKS_PROGRAM,
               std::vector<std::string> extraEnvironment = {}) {
        std::string iniArgument = "=" + env.ini();
        std::vector<char *> argv{program.data()};
        if (iniAsArgument) argv.push_back(iniArgument.data());
        argv.push_back(nullptr);
        std::string iniVariable = "NOTES_INI=" + env.ini();
        std::vector<char *> envp;
        if (!iniAsArgument) envp.push_back(iniVariable.data());
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "NOTES_INI=", 10) != 0) envp.push_back(*e);
        for (std::string &variable : extraEnvironment) envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string err = env.path("stderr.txt");
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&manager, program.c_str(), &files, &attributes, argv.data(), envp.data()), 0);
        group = manager;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }

    // The manager's live child monitoring `box`, or pid 0.
    Process Monitor(const std::string &box) const {
        for (const Process &child : ChildrenOf(manager))
            if (child.args.size() == 3 && child.args[1] == "-mbox" && child.args[2] == box) return child;
        return {0, {}};
    }

    // Waits for the manager to end; its exit code, or -1 when it did not end in time.
    int WaitForManager(milliseconds limit) {
        int status = 0;
        pid_t ended = 0;
        WaitFor([&] { return (ended = waitpid(manager, &status, WNOHANG)) != 0; }, limit);
        if (ended != manager) return -1;
        manager = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // True when no process of the program's group is left, running or unreaped.
    bool GroupGone() const { return kill(-group, 0) == -1 && errno == ESRCH; }

    // Kills and reaps whatever of the group is left, so that no test leaves a process.
    void KillWhatIsLeft() {
        if (group <= 0) return;
        kill(-group, SIGKILL);
        WaitFor([&] { return waitpid(-group, nullptr, WNOHANG) == -1 && errno == ECHILD; }, milliseconds(5000));
    }

    // A box holding one rich-text memo that the hook library held for the task.
    void BoxWithHeldMemo(const std::string &box, const std::string &subject) {
        ASSERT_EQ(NSFDbCreate(env.path(box).c_str()), NOERROR);
        if (!subject.empty()) HoldMemo(box, subject);
    }

    // A further held rich-text memo in the box; with storedForm, one with a stored form and no
    // form name (which a message store copies).
    void HoldMemo(const std::string &box, const std::string &subject, bool storedForm = false) {
        DBHANDLE database = 0;
        ASSERT_EQ(NSFDbOpen(box.c_str(), &database), NOERROR);
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteCreate(database, &note), NOERROR);
        SetText(note, storedForm ? "$TITLE" : "Form", storedForm ? "Order form" : "Memo");
        SetText(note, "Subject", subject);
        SetText(note, "From", "CN=Ann Lee/O=Acme");
        SetText(note, "SendTo", "bob@example.com");
        SetText(note, "RoutingState", "TRANSFER");
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text(subject + " text").Paragraph();
        for (const zvtest::Bytes &value : body.Items())
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        zvtest::HoldForTask(note);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(database);
    }

    // The documents of a box after the run.
    std::vector<NOTEHANDLE> Mails(const std::string &box) {
        DBHANDLE database = 0;
        EXPECT_EQ(NSFDbOpen(box.c_str(), &database), NOERROR);
        databases.push_back(database);
        return Documents(database);
    }

    // The one mail of a box after the run.
    NOTEHANDLE OnlyMail(const std::string &box) {
        DBHANDLE database = 0;
        EXPECT_EQ(NSFDbOpen(box.c_str(), &database), NOERROR);
        databases.push_back(database);
        std::vector<NOTEHANDLE> mails = Documents(database);
        EXPECT_EQ(mails.size(), 1u) << box;
        return mails.empty() ? NULLHANDLE : mails[0];
    }

    std::string Log() const { return zvtest::ReadFile(env.path("log.txt")); }

    bool Skip() const { return access(ZV_ZUVOLINKS_PROGRAM, X_OK) != 0; }

    pid_t manager = 0;  // 0 once reaped
    pid_t group = 0;
};

// Started with "=PATH": the children, started without it, still find the same NOTES.INI
// and data directory, each converts the mail of its own box, a child killed is started
// again, and a stop request to the manager alone ends the whole tree.
TEST_F(MonitorProcess, ChildPerBoxConvertsItsMailIsRestartedAndEndsWithTheManager) {
    if (Skip()) GTEST_SKIP() << "zuvolinks not built";
    BoxWithHeldMemo("mail1.box", "First box memo");
    BoxWithHeldMemo("mail2.box", "Second box memo");
    Start(true);
    const pid_t started = manager;

    ASSERT_TRUE(WaitFor([&] { return Monitor("mail1.box").pid && Monitor("mail2.box").pid; }, milliseconds(10000)))
        << Log();
    const Process first = Monitor("mail1.box");
    char program[PATH_MAX];
    ASSERT_NE(realpath(ZV_ZUVOLINKS_PROGRAM, program), nullptr);
    EXPECT_EQ(first.args[0], program) << "the child is the program itself";
    ASSERT_TRUE(WaitFor(
        [&] { return Count(Log(), "ZVMsgProc: Processed and saved Note") >= 2; }, milliseconds(15000)))
        << Log();

    // A child that dies is noticed and started again for the same box.
    ASSERT_EQ(kill(first.pid, SIGKILL), 0);
    EXPECT_TRUE(WaitFor(
        [&] {
            const pid_t again = Monitor("mail1.box").pid;
            return again > 0 && again != first.pid && Count(Log(), "Process monitoring mail1.box") == 2;
        },
        milliseconds(5000)))
        << Log();

    // The platform asks the manager alone to stop; its children end with it.
    ASSERT_EQ(kill(started, SIGTERM), 0);
    EXPECT_EQ(WaitForManager(milliseconds(15000)), 0) << Log();
    EXPECT_TRUE(GroupGone()) << "a child monitor was left behind";

    const std::string log = Log();
    EXPECT_EQ(Count(log, "ZVMsgProc: Program started"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Process monitoring mail1.box"), 2u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Process monitoring mail2.box"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Respawning mail1.box process"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Monitor process mail1.box shutdown"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Monitor process mail2.box shutdown"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Monitor manager shutdown"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Processed and saved Note", "'First box memo'"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Processed and saved Note", "'Second box memo'"), 1u) << log;

    for (const char *box : {"mail1.box", "mail2.box"}) {
        NOTEHANDLE mail = OnlyMail(box);
        if (!mail) continue;
        WORD type = 0;
        NSFItemInfo(mail, "Body", 4, nullptr, &type, nullptr, nullptr);
        EXPECT_EQ(type, TYPE_MIME_PART) << box;
        EXPECT_EQ(Text(mail, "$ZUVOVersion"), "4.3") << box;
        EXPECT_EQ(Text(mail, "RoutingState"), "TRANSFER") << box;
        EXPECT_FALSE(Present(mail, "ZUVORoutingState")) << box;
    }
}

// Started with $NOTES_INI and ended by the stop file that every process of the task
// sees: the manager waits for its children, so none is left unreaped, and then removes the
// file (the children leave it to the manager), so that the next run is not stopped by it.
TEST_F(MonitorProcess, StopFileEndsManagerAndChildrenWithNoneLeftBehind) {
    if (Skip()) GTEST_SKIP() << "zuvolinks not built";
    BoxWithHeldMemo("mail1.box", "");
    BoxWithHeldMemo("mail2.box", "");
    Start(false);
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string log = Log();
            return Count(log, "Process monitoring mail1.box") && Count(log, "Process monitoring mail2.box");
        },
        milliseconds(10000)))
        << Log();
    const std::string stop = env.path("zuvolinks.stop");
    zvtest::WriteFile(stop, "");
    EXPECT_EQ(WaitForManager(milliseconds(15000)), 0) << Log();
    EXPECT_TRUE(GroupGone()) << "a child monitor was left behind";
    EXPECT_FALSE(std::filesystem::exists(stop));
    const std::string log = Log();
    EXPECT_EQ(Count(log, "ZVMsgProc: Monitor process mail1.box shutdown"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Monitor process mail2.box shutdown"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: Monitor manager shutdown"), 1u) << log;
    EXPECT_EQ(Count(log, "zuvolinks: The stop file " + stop + " ended the run and was removed"), 1u) << log;
    EXPECT_EQ(Count(log, "Respawning"), 0u) << log;
}

// One task without a manager: the stop file ends the monitor and is removed once it has;
// a stop file that is there when a run starts is an earlier run's, and is removed without
// stopping the run.
TEST_F(MonitorProcess, StopFileEndsOneRunAndIsGoneForTheNext) {
    if (Skip()) GTEST_SKIP() << "zuvolinks not built";
    env.writeIni("ZUVODebug=2\n");
    Start(true);
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), "ZVMsgProc: Program started") > 0; }, milliseconds(10000)))
        << Log();
    const std::string stop = env.path("zuvolinks.stop");
    zvtest::WriteFile(stop, "");
    EXPECT_EQ(WaitForManager(milliseconds(15000)), 0) << Log();
    EXPECT_FALSE(std::filesystem::exists(stop));
    EXPECT_EQ(Count(Log(), "zuvolinks: The stop file " + stop + " ended the run and was removed"), 1u) << Log();

    zvtest::WriteFile(stop, "");
    EXPECT_EQ(zvtest::RunZuvolinks(env.ini(), {"-scope:all", "-convert", "mail/user.nsf"}, env.path("stderr.txt")), 0);
    EXPECT_FALSE(std::filesystem::exists(stop));
    const std::string log = Log();
    EXPECT_EQ(Count(log, "zuvolinks: The stop file " + stop + " of an earlier run was removed"), 1u) << log;
    EXPECT_EQ(Count(log, "ZVMsgProc: DB 'mail/user.nsf'. 0 documents processed"), 1u) << log;
    EXPECT_EQ(Count(log, "ended the run"), 1u) << "the batch run did not stop on it: " << log;
}

// A program replaced or removed while it runs cannot be started again: the child whose
// exec fails says so and ends (it never runs on as a copy of the manager), and the
// manager keeps going and still ends cleanly.
TEST_F(MonitorProcess, ChildWhoseExecFailsLogsItAndEnds) {
    if (Skip()) GTEST_SKIP() << "zuvolinks not built";
    const std::string copy = env.path("zuvolinks");
    std::filesystem::copy_file(ZV_ZUVOLINKS_PROGRAM, copy);
    BoxWithHeldMemo("mail1.box", "");
    Start(false, copy);
    ASSERT_TRUE(WaitFor([&] { return Monitor("mail1.box").pid != 0; }, milliseconds(10000))) << Log();
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    ASSERT_EQ(kill(Monitor("mail1.box").pid, SIGKILL), 0);
    EXPECT_TRUE(WaitFor([&] { return Count(Log(), "ZVMsgProc: Failed to respawn mail1.box process") > 0; },
                        milliseconds(5000)))
        << Log();
    EXPECT_EQ(Count(Log(), "ZVMsgProc: Program started"), 1u) << Log();
    ASSERT_EQ(kill(manager, SIGTERM), 0);
    EXPECT_EQ(WaitForManager(milliseconds(15000)), 0) << Log();
    EXPECT_TRUE(GroupGone());
}

// Under the journaling override the monitor journals every held mail of a box in one
// cycle: each is released with one journal record beside it, and no mail stays held for
// a later cycle.
TEST_F(MonitorProcess, JournalingOverrideReleasesEveryHeldMailInOneCycle) {
    if (Skip()) GTEST_SKIP() << "zuvolinks not built";
    constexpr int kMails = 30;  // as the log lines below count them
    env.writeIni("ZUVODebug=4\nZUVOJournaling=1\nZUVOJournalingOverride=1\n"
                 "ZUVOJournalingRecipient=journal@example.com\n");
    BoxWithHeldMemo("mail1.box", "");
    for (int i = 1; i <= kMails; ++i) HoldMemo("mail1.box", "Held " + std::to_string(i));
    Start(true);
    // A cycle that finds nothing left to release ends with a delay.
    ASSERT_TRUE(WaitFor([&] { return Count(Log(), "because no documents were processed") > 0; },
                        milliseconds(120000)))
        << Log();
    ASSERT_EQ(kill(manager, SIGTERM), 0);
    EXPECT_EQ(WaitForManager(milliseconds(15000)), 0) << Log();

    const std::string log = Log();
    EXPECT_EQ(Count(log, "Failed to process"), 0u) << log;
    // The first cycle finds the held mails, the second them and their records.
    const size_t first = log.find("Running on");
    const size_t second = log.find("Running on", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    const auto documents = [&](size_t line) {
        const size_t with = log.find(" with ", line);
        return log.substr(with, log.find('\n', with) - with);
    };
    EXPECT_EQ(documents(first), " with 30 documents") << log;
    EXPECT_EQ(documents(second), " with 60 documents") << log;
    EXPECT_EQ(Count(log.substr(0, second), "ZuvoLinks MsgProc: Journaled email"), static_cast<size_t>(kMails))
        << log;

    std::map<std::string, int> records, mails;
    for (NOTEHANDLE n : Mails("mail1.box")) {
        const std::string subject = Text(n, "Subject");
        if (Present(n, "MS-Journal-Report")) {
            ++records[subject];
            continue;
        }
        ++mails[subject];
        WORD type = 0;
        NSFItemInfo(n, "Body", 4, nullptr, &type, nullptr, nullptr);
        EXPECT_EQ(type, TYPE_MIME_PART) << subject;
        EXPECT_EQ(Text(n, "RoutingState"), "TRANSFER") << subject;
        EXPECT_FALSE(Present(n, "ZUVORoutingState")) << subject;
        EXPECT_EQ(Text(n, "$ZUVOJournalStatus"), "done") << subject;
    }
    EXPECT_EQ(mails.size(), static_cast<size_t>(kMails));
    EXPECT_EQ(records, mails) << "one record for each mail";
}

// One message-store copy per mail whatever write of its cycle fails, seen from outside: the
// monitor program, under the journaling override, takes a held mail with a stored form (which
// the store copies) while the n-th write under the data folder fails alone (ENOSPC, by the
// fault preload), for n spread over the writes of a clean run; the cycles after it are clean,
// and the run is stopped once the mail is delivered. The store then holds the mail's one copy
// (none where the copy's own write failed), and the delivered mail links it.
TEST_F(MonitorProcess, AWriteOfTheCycleFailingAloneLeavesOneStoreCopy) {
    if (Skip()) GTEST_SKIP() << "zuvolinks not built";
    const std::optional<std::string> preload = zvtest::OptionalBuildPath("ZV_FAULT_PRELOAD");
    if (!preload) GTEST_SKIP() << "this build has no fault preload";
    env.writeIni("ZUVOMessageStoreDB=store.nsf\nZUVOMessageStoreFlags=*\nZUVOJournaling=1\n"
                 "ZUVOJournalingOverride=1\nZUVOJournalingRecipient=journal@example.com\n");
    ASSERT_EQ(NSFDbCreate(env.path("store.nsf").c_str()), NOERROR);
    BoxWithHeldMemo("mail.box", "");
    const std::string counts = env.path("counts");
    // The mail's place ("held", "delivered" with the text of its body, "" when missing) and the
    // universal ids of its copies in the store.
    struct Seen {
        std::string place, body;
        std::vector<std::string> copies;
    };
    const auto look = [&](const std::string &subject) {
        Seen seen;
        for (const char *path : {"mail.box", "store.nsf"}) {
            DBHANDLE database = 0;
            if (NSFDbOpen(path, &database) != NOERROR) continue;
            for (NOTEHANDLE n : Documents(database)) {
                if (Text(n, "Subject") != subject || Present(n, "MS-Journal-Report")) continue;
                char unid[ZV_UNID_TEXT_SIZE];
                if (std::strcmp(path, "store.nsf") == 0) {
                    seen.copies.push_back(ZVNoteUnidText(n, unid));
                    continue;
                }
                seen.place = Text(n, "FailureReason") == ZV_HELD_TEXT ? "held" : "delivered";
                for (const std::string &part : zvtest::ItemValues(n, "Body")) seen.body += part;
            }
            NSFDbClose(database);
        }
        return seen;
    };
    // One run of the monitor until the mail is delivered; its log.
    const auto run = [&](const std::string &subject, const std::string &fault) {
        HoldMemo("mail.box", subject, true);
        std::remove(counts.c_str());
        std::remove(env.path("log.txt").c_str());
        std::vector<std::string> variables{"LD_PRELOAD=" + *preload, "ZV_FAULT_ROOTS=" + env.dir(),
                                           "ZV_FAULT_COUNTS=" + counts, "ZV_FAULT_NO_WAIT=1"};
        if (!fault.empty()) variables.push_back("ZV_FAULT=" + fault);
        Start(true, ZV_ZUVOLINKS_PROGRAM, variables);
        EXPECT_TRUE(WaitFor([&] { return look(subject).place == "delivered"; }, milliseconds(60000))) << Log();
        zvtest::WriteFile(env.path("zuvolinks.stop"), "");
        EXPECT_EQ(WaitForManager(milliseconds(60000)), 0) << Log();
        return Log();
    };
    run("Clean", "");
    uint64_t writes = 0;
    const std::string counted = zvtest::ReadFile(counts);
    ASSERT_GE(counted.size(), 3 * sizeof writes);
    std::memcpy(&writes, counted.data() + 2 * sizeof writes, sizeof writes);
    ASSERT_GT(writes, 0u);
    constexpr uint64_t kPoints = 16;
    for (uint64_t point = 1; point <= kPoints; ++point) {
        const uint64_t n = (writes * point + kPoints - 1) / kPoints;
        const std::string fault = "write:" + std::to_string(n) + ":ENOSPC";
        SCOPED_TRACE(fault);
        const std::string subject = "Order " + fault;
        const std::string log = run(subject, fault);
        const Seen seen = look(subject);
        const bool copyFailed = Count(log, "Cannot save note in Message Store database") > 0;
        ASSERT_EQ(seen.copies.size(), copyFailed ? 0u : 1u) << log;
        if (copyFailed) continue;
        EXPECT_NE(seen.body.find("Original message copied to ZuvoLinks Message Store"), std::string::npos);
        EXPECT_NE(seen.body.find(seen.copies[0]), std::string::npos) << seen.copies[0];
    }
}

}  // namespace
