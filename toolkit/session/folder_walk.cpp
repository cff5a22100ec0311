// How a writer reaches the names it acts on below a folder: see folder_walk.h.
#include "toolkit/session/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zvfiles {

// Splits paths and opens folders so that a caller can act on a name through the descriptor of its
// parent folder. A relative path is checked as text first, then walked one folder at a time, with
// one descriptor held at each step.
bool InsideRelative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    // The <= lets a trailing '/' be seen: for "a/" the last round starts at 2, finds an empty part
    // and refuses the path.
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

int OpenParentBeneath(int dir, std::string_view relative, std::string *name) {
    if (!InsideRelative(relative)) {
        errno = EINVAL;
        return -1;
    }
    // The walk closes each folder it leaves, so it starts on a duplicate and the caller's dir
    // stays open. A bare name returns this duplicate, which the caller must close.
    int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return -1;
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
        const std::string part(relative.substr(start, slash - start));
        const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved because close may change errno.
        const int error = errno;
        ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
    }
    name->assign(relative.substr(start));
    return at;
}

int OpenFolder(const std::string &path) {
    return ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool FolderShared(const std::string &folder) {
    struct stat st {};
    // A folder that cannot be examined counts as shared.
    if (::stat(folder.c_str(), &st) != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zvfiles
