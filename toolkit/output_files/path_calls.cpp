// The layer's calls for a name a caller gives by its path: see path_calls.h.
#include "toolkit/output_files/path_calls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/side_files.h"

namespace zvfiles {

namespace {

// The folder holding path's last part, reached by the walk (below the current set's root
// where path lies there), with *name set to that part: a descriptor to close, or -1 with
// errno set.
int OpenParent(const std::string &path, std::string *name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    *name = BaseName(trimmed);
    if (name->empty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return -1;
    }
    const std::string folder = FolderOf(trimmed);
    const std::string root = CurrentRoot();
    return OpenFolderBelow(!root.empty() && BelowRoot(root, folder) != std::string::npos ? root : folder, folder,
                           nullptr);
}

}  // namespace

int MakeFolder(const std::string &path, mode_t mode) {
    std::string name;
    const int dir = OpenParent(path, &name);
    if (dir < 0) return -1;
    const int made = ::mkdirat(dir, name.c_str(), mode);
    const int error = errno;
    ::close(dir);
    errno = error;
    return made;
}

int RemoveName(const std::string &path) {
    std::string name;
    const int dir = OpenParent(path, &name);
    if (dir < 0) return -1;
    int removed = ::unlinkat(dir, name.c_str(), 0);
    if (removed != 0 && (errno == EISDIR || errno == EPERM)) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            removed = ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        else errno = EPERM;
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    return removed;
}

int RemoveTree(const std::string &path) {
    std::string name;
    const int dir = OpenParent(path, &name);
    if (dir < 0) return -1;
    const Identity there = IdentityAt(dir, name);
    struct stat st {};
    int removed = 0;
    if (!there.Known()) {
        removed = -1;
        errno = ENOENT;
    } else if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        removed = ::unlinkat(dir, name.c_str(), 0);
    } else if (!RemoveFolderTree(dir, name, there)) {
        removed = -1;
        errno = ENOTEMPTY;
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    return removed;
}

int CreateNewFile(const std::string &path, mode_t mode) {
    std::string name;
    const int dir = OpenParent(path, &name);
    if (dir < 0) return -1;
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    ::close(dir);
    errno = error;
    return fd;
}

bool MakePrivateFolder(char *pattern) { return pattern && ::mkdtemp(pattern) != nullptr; }

int MakePrivateFile(std::string &pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

}  // namespace zvfiles
