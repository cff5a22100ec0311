// One commit at a time in a folder, under locks no other account can hold or take away: a
// bounded wait for a writer of this account, a stop that ends it, nothing another account
// puts at the lock's name, holds or removes that makes a writer wait or lets two writers of
// the account in at once, and a run that keeps the lock to its end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "support/other_user.h"
#include "support/scratch_env.h"
#include "toolkit/output_files/folder_lock.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/run_folders.h"

namespace {

using Clock = std::chrono::steady_clock;

class Bound {
public:
    explicit Bound(long milliseconds) { zvfiles::testing::SetFolderLockBound(milliseconds); }
    ~Bound() { zvfiles::testing::SetFolderLockBound(0); }
};

bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::atomic<int> g_stopAfter{-1};
bool StopAfterSomePolls() { return g_stopAfter.load() >= 0 && g_stopAfter.fetch_sub(1) == 0; }

TEST(FolderLock, ASecondWriterOfTheAccountWaitsAtMostTheBound) {
    zvtest::ScratchFolder folder;
    const std::string lockPath = folder.path(zvfiles::FolderLockName());
    zvfiles::FolderLock first;
    ASSERT_EQ(first.Take(folder.dir(), nullptr), 0);
    ASSERT_TRUE(first.Held());
    struct stat st {};
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // no other account may open it

    Bound bound(300);
    zvfiles::FolderLock second;
    const auto started = Clock::now();
    EXPECT_EQ(second.Take(folder.dir(), nullptr), EBUSY);
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(second.Held());

    // A stop ends the wait at once.
    g_stopAfter = 2;
    EXPECT_EQ(second.Take(folder.dir(), StopAfterSomePolls), ECANCELED);
    g_stopAfter = -1;

    // Let go, the file goes, and the next writer takes the lock.
    first.Release();
    EXPECT_FALSE(Exists(lockPath));
    EXPECT_EQ(second.Take(folder.dir(), nullptr), 0);
    EXPECT_TRUE(second.Held());
    second.Release();
    EXPECT_FALSE(Exists(lockPath));
}

TEST(FolderLock, AWaiterTakesTheLockWhenTheHolderLetsGo) {
    zvtest::ScratchFolder folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        zvfiles::FolderLock lock;
        if (lock.Take(folder.dir(), nullptr) != 0 || !lock.Held()) ::_exit(2);
        (void)!::write(ready[1], "x", 1);
        ::usleep(200000);
        lock.Release();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    zvfiles::FolderLock waiter;
    EXPECT_EQ(waiter.Take(folder.dir(), nullptr), 0);
    EXPECT_TRUE(waiter.Held());
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(FolderLock, AKilledHoldersLockIsTakenAndTheSweepRemovesIt) {
    zvtest::ScratchFolder folder, account;
    zvfiles::testing::SetAccountLockFolder(account.dir());
    const pid_t holder = ::fork();
    if (holder == 0) {
        zvfiles::FolderLock lock;
        lock.Take(folder.dir(), nullptr);
        ::raise(SIGKILL);
    }
    ::waitpid(holder, nullptr, 0);
    const std::string lockPath = folder.path(zvfiles::FolderLockName());
    struct stat st {};
    ASSERT_EQ(::stat(folder.dir().c_str(), &st), 0);
    const std::string ownPath = account.path(std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".zvlock");
    ASSERT_TRUE(Exists(lockPath));
    ASSERT_TRUE(Exists(ownPath));
    const int dir = zvfiles::OpenFolder(folder.dir());
    zvfiles::RemoveStaleFolderLock(dir);
    EXPECT_FALSE(Exists(lockPath));
    EXPECT_FALSE(Exists(ownPath));
    // Held, they stay.
    zvfiles::FolderLock live;
    ASSERT_EQ(live.Take(folder.dir(), nullptr), 0);
    zvfiles::RemoveStaleFolderLock(dir);
    EXPECT_TRUE(Exists(lockPath));
    EXPECT_TRUE(Exists(ownPath));
    live.Release();
    ::close(dir);
    zvfiles::testing::SetAccountLockFolder("");
}

// What another account may do in a folder it may write: put its own file, a link, a pipe or
// a folder at the name of this account's lock file there, holding a lock on it and on the
// folder, or remove that file while a writer holds it. None of it makes a writer wait, and
// none of it takes away the account's own lock: a second writer of the account still waits.
TEST(FolderLock, NothingAnotherAccountDoesTakesTheLockAwayOrHoldsAWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "another account's files need root to be made";
    struct Case {
        const char *name;
        std::function<std::string(const std::string &lockPath)> before;  // as the other account
        bool removeWhileHeld;
    };
    const Case cases[] = {
        {"its file, locked",
         [](const std::string &lockPath) -> std::string {
             const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
             return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? "" : "not made";
         },
         false},
        {"a link", [](const std::string &lockPath) -> std::string {
             return ::symlink("/etc/passwd", lockPath.c_str()) == 0 ? "" : "not made";
         }, false},
        {"a pipe", [](const std::string &lockPath) -> std::string {
             return ::mkfifo(lockPath.c_str(), 0666) == 0 ? "" : "not made";
         }, false},
        {"a folder", [](const std::string &lockPath) -> std::string {
             return ::mkdir(lockPath.c_str(), 0777) == 0 ? "" : "not made";
         }, false},
        {"the file removed while held", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::ScratchFolder folder;
        zvtest::OpenToOthers(folder.dir());
        ASSERT_EQ(::chmod(folder.dir().c_str(), 0777), 0);
        Bound bound(300);
        const std::string lockPath = folder.path(zvfiles::FolderLockName());
        // The other account's doing, held (its locks with it) until the writers are done.
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t other = ::fork();
        if (other == 0) {
            const std::string failed = zvtest::AsUnprivilegedUser([&]() -> std::string {
                const int dir = ::open(folder.dir().c_str(), O_RDONLY | O_DIRECTORY);
                if (dir < 0 || ::flock(dir, LOCK_EX) != 0) return "the folder not locked";
                if (c.before)
                    if (std::string why = c.before(lockPath); !why.empty()) return why;
                (void)!::write(ready[1], "x", 1);
                char byte;
                (void)!::read(release[0], &byte, 1);
                // Taken away while the first writer holds it.
                if (c.removeWhileHeld && ::unlink(lockPath.c_str()) != 0) return "not removed";
                (void)!::write(ready[1], "x", 1);
                (void)!::read(release[0], &byte, 1);
                return "";
            });
            ::_exit(failed.empty() ? 0 : 2);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        struct stat planted {};
        const bool wasPlanted = ::lstat(lockPath.c_str(), &planted) == 0;
        zvfiles::FolderLock first;
        const auto started = Clock::now();
        EXPECT_EQ(first.Take(folder.dir(), nullptr), 0);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(250));  // no wait for the other account
        EXPECT_TRUE(first.Held());
        EXPECT_FALSE(first.Exclusive());  // another account may write the folder
        (void)!::write(release[1], "x", 1);
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        // A second writer of the account waits for the first, whatever the other did.
        zvfiles::FolderLock second;
        EXPECT_EQ(second.Take(folder.dir(), nullptr), EBUSY);
        first.Release();
        EXPECT_EQ(second.Take(folder.dir(), nullptr), 0);
        second.Release();
        // The other account's file stays as it put it.
        struct stat after {};
        if (wasPlanted) {
            ASSERT_EQ(::lstat(lockPath.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, planted.st_ino);
        }
        (void)!::write(release[1], "x", 1);
        int status = 0;
        ::waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    }
}

// The account's own lock files lie only where no other account may write: a folder another
// account may write is not taken for them, and the lock in the output folder is then all
// there is.
TEST(FolderLock, TheAccountsOwnLockFilesLieWhereNoOtherAccountMayWrite) {
    zvtest::ScratchFolder folder, own, shared;
    zvtest::OpenToOthers(shared.dir());
    ASSERT_EQ(::chmod(shared.dir().c_str(), 0777), 0);
    for (const auto &[place, trusted] : {std::pair{&own, true}, std::pair{&shared, false}}) {
        zvfiles::testing::SetAccountLockFolder(place->dir());
        zvfiles::FolderLock lock;
        ASSERT_EQ(lock.Take(folder.dir(), nullptr), 0);
        EXPECT_TRUE(lock.Held());
        EXPECT_EQ(lock.Exclusive(), trusted);
        struct stat st {};
        ASSERT_EQ(::stat(folder.dir().c_str(), &st), 0);
        const std::string name = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".zvlock";
        EXPECT_EQ(Exists(place->path(name)), trusted);
        EXPECT_TRUE(Exists(folder.path(zvfiles::FolderLockName())));
        lock.Release();
        EXPECT_FALSE(Exists(place->path(name)));
        EXPECT_FALSE(Exists(folder.path(zvfiles::FolderLockName())));
    }
    zvfiles::testing::SetAccountLockFolder("");
}

// In a run, the lock of a folder the user named is taken at the first commit and kept to
// the run's end; another writer waits its bound once for the whole run, then each later
// commit fails at once. Any other folder's lock is taken for each commit.
TEST(FolderLock, ARunKeepsTheLockToItsEndAndWaitsForItOnce) {
    zvtest::ScratchFolder folder, other;
    const std::string lockPath = folder.path(zvfiles::FolderLockName());
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        zvfiles::RunFolders run;
        run.Keep(folder.dir());
        for (int commit = 0; commit < 3; ++commit) {
            zvfiles::FolderLock lock, elsewhere;
            if (lock.Take(folder.dir(), nullptr) != 0 || !lock.Held()) ::_exit(2);
            if (elsewhere.Take(other.dir(), nullptr) != 0 || !elsewhere.Held()) ::_exit(2);
        }  // each commit lets go; the run keeps the lock of its folder
        if (Exists(other.path(zvfiles::FolderLockName()))) ::_exit(3);
        (void)!::write(ready[1], "x", 1);
        char byte;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);  // the run ends with the process: its lock goes with it
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(Exists(lockPath));
    Bound bound(300);
    {
        zvfiles::RunFolders run;
        run.Keep(folder.dir());
        zvfiles::FolderLock first;
        auto started = Clock::now();
        EXPECT_EQ(first.Take(folder.dir(), nullptr), EBUSY);
        EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));
        zvfiles::FolderLock later;
        started = Clock::now();
        EXPECT_EQ(later.Take(folder.dir(), nullptr), EBUSY);  // the run's bound has passed
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(150));
        (void)!::write(release[1], "x", 1);
        int status = 0;
        ::waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Once the holder is gone, the run's next commit takes the lock without a wait.
        zvfiles::FolderLock after;
        EXPECT_EQ(after.Take(folder.dir(), nullptr), 0);
        EXPECT_TRUE(after.Held());
    }
    // The run let go at its end: nothing is left.
    EXPECT_FALSE(Exists(lockPath));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(FolderLock, WithoutLocksTheCommitGoesOnAndLeavesNoFile) {
    zvtest::ScratchFolder folder;
    zvfiles::testing::RefuseLocks(true);
    zvfiles::FolderLock lock;
    EXPECT_EQ(lock.Take(folder.dir(), nullptr), 0);
    EXPECT_FALSE(lock.Held());
    zvfiles::testing::RefuseLocks(false);
    EXPECT_FALSE(Exists(folder.path(zvfiles::FolderLockName())));
}

}  // namespace
