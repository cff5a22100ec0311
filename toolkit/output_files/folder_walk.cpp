// How a writer reaches the names it acts on below a folder: see folder_walk.h.
#include "toolkit/output_files/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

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

int Duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Where no descriptor number is below the limit, the call says EINVAL: no descriptor
    // can be had, as EMFILE says elsewhere.
    if (copy < 0 && errno == EINVAL) errno = EMFILE;
    return copy;
}

int OpenParentBeneath(int dir, std::string_view relative, std::string *name) {
    if (!InsideRelative(relative)) {
        errno = EINVAL;
        return -1;
    }
    int at = Duplicate(dir);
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

namespace {

// The folders held open, by the path their holders name them with.
std::mutex g_heldMutex;
std::vector<std::pair<std::string, int>> g_held;

// A new descriptor of the deepest held folder path lies at or below, with *below set to
// where path's part below it begins; -2 when path lies below none, -1 (errno set) when the
// descriptor cannot be had.
int FromHeld(const std::string &path, size_t *below) {
    std::lock_guard<std::mutex> lock(g_heldMutex);
    const std::pair<std::string, int> *deepest = nullptr;
    for (const auto &held : g_held) {
        const size_t at = BelowRoot(held.first, path);
        if (at != std::string::npos && (!deepest || held.first.size() > deepest->first.size())) {
            deepest = &held;
            *below = at;
        }
    }
    if (!deepest) return -2;
    return Duplicate(deepest->second);
}

// Walks from at (a descriptor it closes, but kept, one it was lent) to folder's part from
// start on: see OpenFolderBelow.
int WalkFrom(int at, const std::string &folder, size_t start, std::string *refused,
             const std::function<int(const std::string &path, bool done)> &made, bool make, int kept = -1);

// The folders users named, by their owners.
std::mutex g_namedMutex;
std::vector<std::pair<const void *, std::string>> g_named;

}  // namespace

void NameFolders(const void *owner, const std::vector<std::string> &folders) {
    std::lock_guard<std::mutex> lock(g_namedMutex);
    for (auto it = g_named.begin(); it != g_named.end();) it = it->first == owner ? g_named.erase(it) : it + 1;
    for (const std::string &folder : folders) {
        std::string named = folder;
        while (named.size() > 1 && named.back() == '/') named.pop_back();
        if (!named.empty()) g_named.emplace_back(owner, named);
    }
}

std::string NamedFolderOf(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_namedMutex);
    std::string deepest;
    for (const auto &[owner, folder] : g_named) {
        const size_t below = BelowRoot(folder, path);
        if (below != std::string::npos && below < path.size() && folder.size() > deepest.size()) deepest = folder;
    }
    return deepest;
}

int OpenFolder(const std::string &path) {
    size_t below = 0;
    const int held = FromHeld(path, &below);
    if (held != -2) return held < 0 ? -1 : WalkFrom(held, path, below, nullptr, nullptr, false);
    return ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void HeldFolder::Hold(const std::string &path, int fd) {
    Release();
    std::lock_guard<std::mutex> lock(g_heldMutex);
    path_ = path;
    g_held.emplace_back(path, fd);
}

void HeldFolder::Release() {
    if (path_.empty()) return;
    std::lock_guard<std::mutex> lock(g_heldMutex);
    for (auto it = g_held.begin(); it != g_held.end(); ++it)
        if (it->first == path_) {
            g_held.erase(it);
            break;
        }
    path_.clear();
}

bool Held(const std::string &path) {
    size_t below = 0;
    const int held = FromHeld(path, &below);
    if (held >= 0) ::close(held);
    return held != -2;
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

int WalkFrom(int at, const std::string &folder, size_t start, std::string *refused,
             const std::function<int(const std::string &path, bool done)> &made, bool make, int kept) {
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
    // The lent folder itself: a descriptor of the caller's own (opened anew, not a copy, whose
    // position in a listing would be the lender's).
    return at == kept ? ::openat(kept, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : at;
}

// Reaches folder below root (below a held folder first), making missing parts with make.
int Walk(const std::string &root, const std::string &folder, std::string *refused,
         const std::function<int(const std::string &path, bool done)> &made, bool make) {
    size_t below = 0;
    int at = FromHeld(folder, &below);
    if (at == -1) return -1;
    if (at == -2) {
        // Below the root given, else below a folder the user named, else as named.
        std::string from = root;
        below = BelowRoot(from, folder);
        if (below == std::string::npos || below >= folder.size()) {
            if (const std::string named = NamedFolderOf(folder); !named.empty()) {
                from = named;
                below = BelowRoot(named, folder);
            }
        }
        if (below == std::string::npos)
            return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // In an export run, the folder the user named is the run's descriptor of it, kept open.
        RunFolders *run = RunFolders::Current();
        const std::shared_ptr<FolderHandle> handle = run ? run->Folder(from) : nullptr;
        const int kept = handle ? handle->fd : -1;
        at = kept >= 0 ? kept : ::open(from.empty() ? "." : from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) return -1;
        return WalkFrom(at, folder, below, refused, made, make, kept);
    }
    return WalkFrom(at, folder, below, refused, made, make);
}

}  // namespace

int OpenFolderBelow(const std::string &root, const std::string &folder, std::string *refused) {
    return Walk(root, folder, refused, nullptr, false);
}

int MakeFolderBelow(const std::string &root, const std::string &folder, std::string *refused,
                    const std::function<int(const std::string &path, bool done)> &made) {
    return Walk(root, folder, refused, made, true);
}

int OpenFolderBeneath(int dir, const std::string &shown, const std::string &relative, std::string *refused) {
    const int at = Duplicate(dir);
    if (at < 0) return -1;
    const std::string prefix = shown.empty() || shown.back() == '/' ? shown : shown + "/";
    return WalkFrom(at, prefix + relative, prefix.size(), refused, nullptr, false);
}

bool FolderShared(const std::string &folder) {
    struct stat st {};
    size_t below = 0;
    const int held = FromHeld(folder, &below);
    if (held == -2) {
        if (::stat(folder.c_str(), &st) != 0) return true;
    } else {
        const int fd = held < 0 ? -1 : WalkFrom(held, folder, below, nullptr, nullptr, false);
        const bool seen = fd >= 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0) ::close(fd);
        if (!seen) return true;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
}

bool FolderNames(int fd, std::vector<std::string> *names) {
    names->clear();
    // A listing of its own: a copy of fd would share the position another listing left.
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        const int error = errno;
        ::close(listing);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent *entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names->emplace_back(name);
    }
    const int error = errno;
    ::closedir(entries);
    errno = error;
    return error == 0;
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
