// The one maker of a writer's hidden files: see hidden_file.h.
#include "toolkit/output_files/hidden_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/writer_steps.h"

namespace zvfiles {

namespace {

// Makes a file that stays out of sight until it is complete, then gives it its final name by a
// hard link. Where the system allows, the file has no name at all; otherwise it gets a temporary
// name and a lock, and device and inode are compared before that name is relied on.
std::atomic<bool> g_refuseUnnamed{false};

}  // namespace

bool UnnamedFiles() {
    // Probed once per process, while the test switch is read on each call.
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc && !g_refuseUnnamed.load();
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool Lock(int fd) { return TryLock(fd) != EWOULDBLOCK; }

// A link at name is not followed, so one pointing to the open file does not match.
bool NamesFile(int dir, const std::string &name, int fd) {
    struct stat named {}, open {};
    return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void RemoveIfOwn(int dir, const std::string &name, int fd) {
    if (fd >= 0 && NamesFile(dir, name, fd)) ::unlinkat(dir, name.c_str(), 0);
}

int MakeHiddenFile(int dir, const std::string &path, mode_t mode, HiddenFile *file) {
    if (UnnamedFiles()) {
        // O_TMPFILE takes the folder, not a file name; without O_EXCL the file can still be linked
        // later.
        const int fd = ::openat(dir, FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            Step("open");
            file->fd = fd;
            file->name.clear();
            return 0;
        }
        // These errors mean unnamed files are not supported here, so a named one is tried; others,
        // such as ENOSPC, end the call.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
        const std::string name = TemporaryName(path);
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // taken: another name
            return errno;
        }
        Step("open");
        const bool locked = Lock(fd);
        Step("lock");
        // A lock on an already unlinked file still succeeds, so the name is checked after locking.
        if (!locked || !NamesFile(dir, name, fd)) {
            // A sweep took the file before it was locked: made again.
            ::close(fd);
            continue;
        }
        file->fd = fd;
        file->name = name;
        return 0;
    }
    return EEXIST;
}

int LinkHiddenFile(int from, const HiddenFile &file, int toDir, const std::string &name) {
    // Without AT_SYMLINK_FOLLOW, linkat would act on the /proc link itself instead of the open
    // file.
    if (file.name.empty())
        return ::linkat(AT_FDCWD, ProcPath(file.fd).c_str(), toDir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    if (!NamesFile(from, file.name, file.fd)) return ESTALE;  // the hidden name no longer names this file
    return ::linkat(from, file.name.c_str(), toDir, name.c_str(), 0) == 0 ? 0 : errno;
}

mode_t NewFileMode() {
    // umask can only be read by setting it; this sets it back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // With umask 027 this gives 0640.
    return 0666 & ~mask;
}

namespace testing {
void RefuseUnnamedTemporaries(bool refuse) { g_refuseUnnamed = refuse; }
}  // namespace testing

}  // namespace zvfiles
