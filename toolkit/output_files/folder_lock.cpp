// One commit at a time in a folder, under a lock only the writer's account can hold: see
// folder_lock.h.
#include "toolkit/output_files/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "toolkit/output_files/owned_files.h"
#include "zvp/addin.h"

namespace zvfiles {

namespace {

constexpr long kDefaultBound = 10 * 1000;
constexpr long kPollMilliseconds = 50;
std::atomic<long> g_bound{0};

long long NowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True when the lock file open as fd is this account's own, that no other account may
// open: a regular file of this account with one link and no rights for others.
bool OwnLockFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
           (st.st_mode & 077) == 0;
}

// True when name in dir still names the file open as fd.
bool StillNamed(int dir, const std::string &name, int fd) {
    struct stat named {}, open {};
    return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

std::string FolderLockName() { return ".zv-" + std::to_string(::geteuid()) + ".zvlock"; }

bool IsFolderLockName(std::string_view name) {
    constexpr std::string_view kPrefix = ".zv-", kSuffix = ".zvlock";
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

int FolderLock::Take(const std::string &folder, bool (*stop)()) {
    Release();
    dir_ = OpenFolder(folder);
    if (dir_ < 0) return 0;  // the commit's own calls meet what keeps it from the folder
    const std::string name = FolderLockName();
    const long bound = g_bound.load() > 0 ? g_bound.load() : kDefaultBound;
    const long long deadline = NowMilliseconds() + bound;
    int fd = -1;
    for (;;) {
        if (fd < 0) {
            fd = ::openat(dir_, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            // Not to be had (a link, another account's file, a folder not to be written):
            // the commit goes on without, as where there are no locks.
            if (fd < 0) break;
            if (!OwnLockFile(fd)) {
                ::close(fd);
                fd = -1;
                break;
            }
        }
        const int error = TryLock(fd);
        if (error == 0) {
            // Taken; but a holder that let go meanwhile removed the name: the lock is on what
            // stands there now.
            if (StillNamed(dir_, name, fd)) {
                fd_ = fd;
                return 0;
            }
            ::close(fd);
            fd = -1;
            continue;
        }
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            // No locks on this file system: the file goes again (only this one), and the
            // commit goes on without.
            if (NoLocks(error) && StillNamed(dir_, name, fd)) ::unlinkat(dir_, name.c_str(), 0);
            ::close(fd);
            fd = -1;
            break;
        }
        if (stop && stop()) {
            ::close(fd);
            Release();
            return ECANCELED;
        }
        if (NowMilliseconds() >= deadline) {
            ::close(fd);
            Release();
            AddInLogMessageText("another export holds the folder %s (waited %ld s)", 0, folder.c_str(), bound / 1000);
            return EBUSY;
        }
        const timespec pause{0, kPollMilliseconds * 1000000};
        ::nanosleep(&pause, nullptr);
    }
    Release();
    return 0;
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        // The name first, while the lock is held: a waiter then finds it gone and takes the
        // lock anew on what stands at the name.
        const std::string name = FolderLockName();
        if (StillNamed(dir_, name, fd_)) ::unlinkat(dir_, name.c_str(), 0);
        ::close(fd_);
    }
    fd_ = -1;
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
}

void RemoveStaleFolderLock(int dir) {
    const std::string name = FolderLockName();
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Unheld (or on a file system without locks, where no writer holds one): it goes.
    if (OwnLockFile(fd)) {
        const int error = TryLock(fd);
        if ((error == 0 || NoLocks(error)) && StillNamed(dir, name, fd)) ::unlinkat(dir, name.c_str(), 0);
    }
    ::close(fd);
}

namespace testing {
void SetFolderLockBound(long milliseconds) { g_bound = milliseconds; }
}  // namespace testing

}  // namespace zvfiles
