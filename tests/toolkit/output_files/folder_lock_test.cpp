// One commit at a time in a folder, under a lock no other account can hold: a bounded wait
// for a writer of this account, a stop that ends it, and nothing another account puts at
// the lock's name or holds that makes a writer wait.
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
#include <string>

#include "support/other_user.h"
#include "support/scratch_env.h"
#include "toolkit/output_files/folder_lock.h"
#include "toolkit/output_files/owned_files.h"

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
    zvtest::ScratchFolder folder;
    const pid_t holder = ::fork();
    if (holder == 0) {
        zvfiles::FolderLock lock;
        lock.Take(folder.dir(), nullptr);
        ::raise(SIGKILL);
    }
    ::waitpid(holder, nullptr, 0);
    const std::string lockPath = folder.path(zvfiles::FolderLockName());
    ASSERT_TRUE(Exists(lockPath));
    const int dir = zvfiles::OpenFolder(folder.dir());
    zvfiles::RemoveStaleFolderLock(dir);
    EXPECT_FALSE(Exists(lockPath));
    // Held, it stays.
    zvfiles::FolderLock live;
    ASSERT_EQ(live.Take(folder.dir(), nullptr), 0);
    zvfiles::RemoveStaleFolderLock(dir);
    EXPECT_TRUE(Exists(lockPath));
    live.Release();
    ::close(dir);
}

TEST(FolderLock, AnotherAccountNeitherHoldsNorBlocksTheLock) {
    zvtest::ScratchFolder folder;
    zvtest::OpenToOthers(folder.dir());
    ASSERT_EQ(::chmod(folder.dir().c_str(), 01777), 0);
    Bound bound(200);
    // Another account's file at the lock's name, held by it: no lock, and no wait.
    const std::string lockPath = folder.path(zvfiles::FolderLockName());
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const std::string failed = zvtest::AsUnprivilegedUser([&]() -> std::string {
            // The folder itself and a file at the lock's name, both locked by the other account.
            const int dir = ::open(folder.dir().c_str(), O_RDONLY | O_DIRECTORY);
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
            if (dir < 0 || fd < 0 || ::flock(dir, LOCK_EX) != 0 || ::flock(fd, LOCK_EX) != 0) return "not made";
            (void)!::write(ready[1], "x", 1);
            char byte;
            (void)!::read(release[0], &byte, 1);
            return "";
        });
        ::_exit(failed.empty() ? 0 : 2);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    zvfiles::FolderLock lock;
    const auto started = Clock::now();
    EXPECT_EQ(lock.Take(folder.dir(), nullptr), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_FALSE(lock.Held());  // not this account's: the commit goes on without
    lock.Release();
    EXPECT_TRUE(Exists(lockPath));  // the other account's file stays
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
