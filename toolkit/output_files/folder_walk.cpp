// How a writer reaches the names it acts on below a folder: see folder_walk.h.
#include "toolkit/output_files/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "toolkit/output_files/run_folders.h"
#include "zvp/addin.h"

namespace zvfiles {

bool InsideRelative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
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
    int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return -1;
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
        const std::string part(relative.substr(start, slash - start));
        const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

size_t BelowRoot(const std::string &root, const std::string &path) {
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty() || base == ".") {
        if (path.empty() || path.front() == '/') return std::string::npos;
        size_t start = 0;
        while (path.compare(start, 2, "./") == 0) start += 2;
        return start;
    }
    if (path.compare(0, base.size(), base) != 0) return std::string::npos;
    if (path.size() == base.size()) return path.size();
    if (base == "/") return 1;
    return path[base.size()] == '/' ? base.size() + 1 : std::string::npos;
}

namespace {

// True when the link name in the folder open as dir may be followed: the link and the
// folder are this account's, and no other account may write the folder.
bool OwnLink(int dir, const std::string &name) {
    struct stat link {}, folder {};
    return ::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
           link.st_uid == ::geteuid() && ::fstat(dir, &folder) == 0 && folder.st_uid == ::geteuid() &&
           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int Walk(const std::string &root, const std::string &folder, std::string *refused,
         const std::function<int(const std::string &path, bool done)> &made, bool make) {
    const size_t below = BelowRoot(root, folder);
    if (below == std::string::npos)
        return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The root as named; in an export run, the run's descriptor of it, kept open.
    RunFolders *run = RunFolders::Current();
    const std::shared_ptr<FolderHandle> handle = run ? run->Folder(root) : nullptr;
    const int kept = handle ? handle->fd : -1;
    int at = kept >= 0 ? kept : ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return -1;
    size_t start = below;
    while (start < folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        const std::string part = folder.substr(start, slash - start);
        const std::string path = folder.substr(0, slash);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        int next = -1;
        int error = 0;
        for (int tries = 0; tries < 2 && next < 0; ++tries) {
            next = part == ".." ? -1 : ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            error = part == ".." ? EINVAL : errno;
            if (next >= 0) break;
            if (error == ENOENT && make) {
                if (made)
                    if (const int refusedMaking = made(path, false)) {
                        error = refusedMaking;
                        break;
                    }
                if (::mkdirat(at, part.c_str(), 0777) == 0) {
                    if (made) made(path, true);
                } else if (errno != EEXIST) {
                    error = errno;
                    break;
                }
                continue;  // made, or made meanwhile: opened again
            }
            if (error == ELOOP || error == ENOTDIR) {
                if (OwnLink(at, part)) {
                    next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    error = errno;
                } else {
                    struct stat st {};
                    if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                        error = ELOOP;
                        if (refused) *refused = path;
                        AddInLogMessageText("%s is a link this writer does not follow: another account may have made it",
                                            0, path.c_str());
                    }
                }
            }
            break;
        }
        if (at != kept) ::close(at);
        if (next < 0) {
            errno = error ? error : EIO;
            return -1;
        }
        at = next;
    }
    // The root itself: a descriptor of the caller's own (opened anew, not a copy, whose
    // position in a listing would be the run's).
    return at == kept ? ::openat(kept, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : at;
}

}  // namespace

int OpenFolderBelow(const std::string &root, const std::string &folder, std::string *refused) {
    return Walk(root, folder, refused, nullptr, false);
}

int MakeFolderBelow(const std::string &root, const std::string &folder, std::string *refused,
                    const std::function<int(const std::string &path, bool done)> &made) {
    return Walk(root, folder, refused, made, true);
}

bool FolderShared(const std::string &folder) {
    struct stat st {};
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
