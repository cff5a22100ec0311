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

// Acts on path's last part from its folder's descriptor: act(dir, name)'s result, with the
// errno act left.
template <typename Act>
int AtParent(const std::string &path, Act act) {
    std::string name;
    const int dir = OpenParent(path, &name);
    if (dir < 0) return -1;
    const int result = act(dir, name);
    const int error = errno;
    ::close(dir);
    errno = error;
    return result;
}

}  // namespace

int MakeFolder(const std::string &path, mode_t mode) {
    return AtParent(path, [mode](int dir, const std::string &name) { return ::mkdirat(dir, name.c_str(), mode); });
}

int RemoveName(const std::string &path) {
    return AtParent(path, [](int dir, const std::string &name) {
        if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
        if (errno != EISDIR && errno != EPERM) return -1;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        errno = EPERM;
        return -1;
    });
}

int RemoveTree(const std::string &path) {
    return AtParent(path, [](int dir, const std::string &name) {
        const Identity there = IdentityAt(dir, name);
        struct stat st {};
        if (!there.Known()) {
            errno = ENOENT;
            return -1;
        }
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            return ::unlinkat(dir, name.c_str(), 0);
        if (RemoveFolderTree(dir, name, there)) return 0;
        errno = ENOTEMPTY;
        return -1;
    });
}

int CreateNewFile(const std::string &path, mode_t mode) {
    return AtParent(path, [mode](int dir, const std::string &name) {
        return ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
}

bool MakePrivateFolder(char *pattern) { return pattern && ::mkdtemp(pattern) != nullptr; }

int MakePrivateFile(std::string &pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

}  // namespace zvfiles
