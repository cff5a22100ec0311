// One commit at a time in a folder, under locks only the writer's account can hold: see
// folder_lock.h.
#include "toolkit/output_files/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "toolkit/output_files/run_folders.h"
#include "toolkit/output_files/folder_walk.h"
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

// ---- the account's own folder of lock files ----

// True when no account but this one (and root) can change the names in the folder st:
// the folder is this account's or root's, and no other account may write it. A folder
// others may write whose sticky bit keeps them from taking away a name not theirs (/tmp)
// may stand on the way (last: false): the part after it must then be this account's.
bool TrustedFolder(const struct stat &st, bool last) {
    const uid_t self = ::geteuid();
    if (!S_ISDIR(st.st_mode) || (st.st_uid != self && st.st_uid != 0)) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return !last && (st.st_mode & S_ISVTX);
}

// Opens base (an absolute path, its links resolved) one part at a time from "/", each part
// a trusted folder, then the parts of below in it, each made (mode 0700) where missing and
// this account's: the descriptor of the last, or -1.
int OpenTrusted(const std::string &base, const std::vector<std::string> &below) {
    char *real = ::realpath(base.c_str(), nullptr);
    if (!real) return -1;
    const std::string path = real;
    ::free(real);
    int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> parts;
    for (size_t start = 1; start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    const size_t made = parts.size();
    parts.insert(parts.end(), below.begin(), below.end());
    for (size_t i = 0; at >= 0 && i <= parts.size(); ++i) {
        struct stat st {};
        const bool last = i == parts.size();
        // The parts this account makes must be its own.
        if (::fstat(at, &st) != 0 || !TrustedFolder(st, last) || (i > made && st.st_uid != ::geteuid())) {
            ::close(at);
            return -1;
        }
        if (last) break;
        if (i >= made && ::mkdirat(at, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            ::close(at);
            return -1;
        }
        const int next = ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    return at;
}

std::mutex g_accountMutex;
std::string g_accountOverride;
int g_accountFolder = -2;  // -2: not looked for yet; -1: none to be had

// Removes the lock file name in the folder open as at when no writer holds it (or, on a
// file system without locks, where no writer holds one).
void RemoveUnheld(int at, const std::string &name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (OwnLockFile(fd)) {
        const int error = TryLock(fd);
        if ((error == 0 || NoLocks(error)) && StillNamed(at, name, fd)) ::unlinkat(at, name.c_str(), 0);
    }
    ::close(fd);
}

// The lock files of the account's folder that no writer holds (killed holders', of folders
// no export came back to) go when a process first uses the folder.
void RemoveUnheldIn(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name.size() > 7 && name.substr(name.size() - 7) == ".zvlock") names.emplace_back(name);
    }
    ::closedir(entries);
    for (const std::string &name : names) RemoveUnheld(folder, name);
}

// The folder of this account's own lock files, opened once for the process: its runtime
// folder, else its cache folder; -1 where neither is to be had.
int AccountFolder() {
    std::lock_guard<std::mutex> lock(g_accountMutex);
    if (g_accountFolder != -2) return g_accountFolder;
    if (!g_accountOverride.empty()) {
        if ((g_accountFolder = OpenTrusted(g_accountOverride, {})) >= 0) RemoveUnheldIn(g_accountFolder);
        return g_accountFolder;
    }
    auto absolute = [](const char *value) { return value && value[0] == '/' ? std::string(value) : std::string(); };
    std::vector<std::pair<std::string, std::vector<std::string>>> candidates;
    if (const std::string runtime = absolute(::getenv("XDG_RUNTIME_DIR")); !runtime.empty())
        candidates.push_back({runtime, {"zuvolinks"}});
    if (const std::string cache = absolute(::getenv("XDG_CACHE_HOME")); !cache.empty())
        candidates.push_back({cache, {"zuvolinks", "locks"}});
    std::string home = absolute(::getenv("HOME"));
    if (home.empty())
        if (const passwd *entry = ::getpwuid(::geteuid())) home = absolute(entry->pw_dir);
    if (!home.empty()) candidates.push_back({home, {".cache", "zuvolinks", "locks"}});
    g_accountFolder = -1;
    for (const auto &[base, below] : candidates)
        if ((g_accountFolder = OpenTrusted(base, below)) >= 0) break;
    if (g_accountFolder >= 0) RemoveUnheldIn(g_accountFolder);
    return g_accountFolder;
}

// The name of the account's own lock file of the folder of identity st.
std::string AccountLockName(const struct stat &st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".zvlock";
}

// ---- taking one lock file ----

// Takes the lock file name in the folder open as at, waiting until deadline: 0 with *fd its
// descriptor, locked; 0 with *fd -1 where none is to be had there (a name that is not this
// account's lock file, a folder it may not write, a file system without locks: nothing is
// left there then); EBUSY when another writer held it until the deadline; ECANCELED when
// stop() said to stop meanwhile.
int TakeFile(int at, const std::string &name, long long deadline, bool (*stop)(), int *fd) {
    *fd = -1;
    int held = -1;
    for (;;) {
        if (held < 0) {
            held = ::openat(at, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (held < 0) return 0;
            if (!OwnLockFile(held)) {
                ::close(held);
                return 0;
            }
        }
        const int error = TryLock(held);
        if (error == 0) {
            // Taken; but a holder that let go meanwhile removed the name: the lock is on what
            // stands there now.
            if (StillNamed(at, name, held)) {
                *fd = held;
                return 0;
            }
            ::close(held);
            held = -1;
            continue;
        }
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            // No locks on this file system: the file goes again (only this one).
            if (NoLocks(error) && StillNamed(at, name, held)) ::unlinkat(at, name.c_str(), 0);
            ::close(held);
            return 0;
        }
        if (stop && stop()) {
            ::close(held);
            return ECANCELED;
        }
        if (NowMilliseconds() >= deadline) {
            ::close(held);
            return EBUSY;
        }
        const timespec pause{0, kPollMilliseconds * 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Removes the lock file name in dir, open as fd, while it is held, then lets go.
void LetGo(int dir, const std::string &name, int *fd) {
    if (*fd < 0) return;
    // The name first, while the lock is held: a waiter then finds it gone and takes the
    // lock anew on what stands at the name.
    if (dir >= 0 && StillNamed(dir, name, *fd)) ::unlinkat(dir, name.c_str(), 0);
    ::close(*fd);
    *fd = -1;
}

// Takes what is still to be taken of lock, waiting until its deadline: 0 or an errno as
// FolderLock::Take's (EBUSY logged).
int Acquire(HeldFolderLock &lock, const std::string &folder, bool (*stop)()) {
    int error = 0;
    const int account = AccountFolder();
    if (lock.own < 0 && account >= 0) error = TakeFile(account, lock.ownName, lock.deadline, stop, &lock.own);
    if (!error && lock.beside < 0) error = TakeFile(lock.dir, FolderLockName(), lock.deadline, stop, &lock.beside);
    if (error == EBUSY) {
        const long bound = g_bound.load() > 0 ? g_bound.load() : kDefaultBound;
        AddInLogMessageText("another export holds the folder %s (waited %ld s)", 0, folder.c_str(), bound / 1000);
    }
    return error;
}

}  // namespace

void HeldFolderLock::Release() {
    LetGo(dir, FolderLockName(), &beside);
    if (own >= 0) {
        const int account = AccountFolder();
        LetGo(account, ownName, &own);
    }
    if (dir >= 0) ::close(dir);
    dir = -1;
}

std::string FolderLockName() { return ".zv-" + std::to_string(::geteuid()) + ".zvlock"; }

bool IsFolderLockName(std::string_view name) {
    constexpr std::string_view kPrefix = ".zv-", kSuffix = ".zvlock";
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

namespace {

// The descriptor the thread's run keeps for folder (opened at its first use), or -1.
int RunsFolder(RunFolders *run, const std::string &folder) {
    const std::shared_ptr<FolderHandle> kept = run ? run->Folder(folder) : nullptr;
    return kept ? kept->fd : -1;
}

}  // namespace

int FolderLock::Take(const std::string &folder, bool (*stop)()) {
    if (const int kept = RunsFolder(RunFolders::Current(), folder); kept >= 0) return Take(kept, folder, stop);
    const int dir = OpenFolder(folder);
    if (dir < 0) {
        Release();
        return 0;  // the commit's own calls meet what keeps it from the folder
    }
    const int error = Take(dir, folder, stop);
    ::close(dir);
    return error;
}

int FolderLock::Take(int dir, const std::string &folder, bool (*stop)()) {
    Release();
    // A run keeps the lock of a folder it keeps open (one the user named) to its end, found
    // by its name with no look at the folder; any other folder's (one the run makes, moves
    // or removes) is taken for each commit.
    RunFolders *run = RunFolders::Current();
    if (RunsFolder(run, folder) != dir) run = nullptr;
    HeldFolderLock *kept = run ? run->Lock(folder) : nullptr;
    struct stat st {};
    if (!kept) {
        if (::fstat(dir, &st) != 0) return 0;
        kept = run ? run->Lock(st.st_dev, st.st_ino) : nullptr;
    }
    if (kept) {
        // Taken in this run before (or found not to be had), or waited for in vain: then
        // tried again without a further wait, the run's bound having passed.
        const int error = kept->deadline == 0 ? 0 : Acquire(*kept, folder, stop);
        if (!error) kept->deadline = 0;
        lock_ = kept;
        return error;
    }
    auto lock = std::make_unique<HeldFolderLock>();
    lock->dev = st.st_dev;
    lock->ino = st.st_ino;
    lock->ownName = AccountLockName(st);
    lock->shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
    lock->dir = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    const long bound = g_bound.load() > 0 ? g_bound.load() : kDefaultBound;
    lock->deadline = NowMilliseconds() + bound;
    const int error = lock->dir < 0 ? 0 : Acquire(*lock, folder, stop);
    if (!error) lock->deadline = 0;  // done with: taken, or none to be had
    if (run) {
        lock_ = run->Keep(std::move(lock), folder);
    } else if (error) {
        lock->Release();
    } else {
        owned_ = lock.release();
        lock_ = owned_;
    }
    // A lock waited for in vain is the run's all the same: its bound is the run's.
    if (error && !run) lock_ = nullptr;
    return error;
}

void FolderLock::Release() {
    delete owned_;
    owned_ = nullptr;
    lock_ = nullptr;
}

void RemoveStaleFolderLock(int dir) {
    RemoveUnheld(dir, FolderLockName());
    struct stat st {};
    const int account = AccountFolder();
    if (account >= 0 && ::fstat(dir, &st) == 0) RemoveUnheld(account, AccountLockName(st));
}

namespace testing {
void SetFolderLockBound(long milliseconds) { g_bound = milliseconds; }
void SetAccountLockFolder(const std::string &folder) {
    std::lock_guard<std::mutex> lock(g_accountMutex);
    if (g_accountFolder >= 0) ::close(g_accountFolder);
    g_accountFolder = -2;
    g_accountOverride = folder;
}
}  // namespace testing

}  // namespace zvfiles
