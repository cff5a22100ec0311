// What a writer may touch of a folder it writes into: see owned_files.h.
#include "toolkit/session/owned_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "toolkit/session/whole_file.h"
#include "toolkit/session/writer_identity.h"
#include "zvp/addin.h"

namespace zvfiles {

namespace {

constexpr off_t kJournalMax = 1 << 22;
std::atomic<bool> g_refuseUnnamed{false};
std::atomic<bool> g_refuseLocks{false};


// Up to size bytes of fd from its start; fewer where the file ends sooner or a read fails.
std::string ReadUpTo(int fd, off_t size) {
    std::string all(static_cast<size_t>(size), '\0');
    size_t got = 0;
    while (got < all.size()) {
        const ssize_t n = ::pread(fd, all.data() + got, all.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    all.resize(got);
    return all;
}

// The header's first part, "<magic> <dev> <ino> <birth>": the journal's own identity; the
// writer follows it, " w <writer>\n".
std::string Header(std::string_view magic, Identity id) { return std::string(magic) + " " + IdentityText(id); }

// The journals this process holds open (made and not yet closed), by identity: on a file
// system without locks, a sweep of this process takes its own journal only once it is let
// go.
std::mutex g_openMutex;
std::vector<Identity> g_open;

void Opened(Identity id, bool open) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    if (open) g_open.push_back(id);
    else if (auto it = std::find(g_open.begin(), g_open.end(), id); it != g_open.end()) g_open.erase(it);
}

bool HeldOpen(Identity id) {
    std::lock_guard<std::mutex> lock(g_openMutex);
    return std::find(g_open.begin(), g_open.end(), id) != g_open.end();
}

unsigned long long Nanoseconds(const struct statx_timestamp &t) {
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + t.tv_nsec;
}

// The identity statx gives for name in dir (flags: AT_SYMLINK_NOFOLLOW, or AT_EMPTY_PATH for
// dir itself).
Identity Statx(int dir, const char *name, int flags) {
    struct statx st {};
    if (::statx(dir, name, flags, STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME, &st) != 0) return Identity{};
    Identity id{(static_cast<unsigned long long>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, 0};
    if (st.stx_mask & STATX_BTIME) id.birth = Nanoseconds(st.stx_btime);
    id.size = st.stx_size;
    id.mtime = Nanoseconds(st.stx_mtime);
    return id;
}

}  // namespace

bool Unchanged(const Identity &recorded, const Identity &now) {
    return recorded == now && recorded.size == now.size && recorded.mtime == now.mtime;
}

Identity IdentityOf(const struct stat &st) {
    return Identity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::string IdentityText(Identity id) {
    return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.birth);
}

std::string MadeText(Identity id) {
    return IdentityText(id) + " " + std::to_string(id.size) + " " + std::to_string(id.mtime);
}

Identity IdentityOfFd(int fd) { return fd >= 0 ? Statx(fd, "", AT_EMPTY_PATH) : Identity{}; }

Identity IdentityAt(int dir, const std::string &name) { return Statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW); }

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

bool RemoveMade(int dir, const std::string &name, Identity made) {
    const Identity now = IdentityAt(dir, name);
    if (!now.Known()) return true;
    if (!Unchanged(made, now)) return false;
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
}

bool PutBack(int keptDir, const std::string &keptName, Identity kept, int dir, const std::string &name,
             Identity made) {
    const Identity there = IdentityAt(keptDir, keptName);
    if (!there.Known()) return true;        // never kept, or back already
    if (kept.Known() && !(there == kept)) return true;  // not the file kept: left as it is
    const Identity now = IdentityAt(dir, name);
    // Only over the file this commit made, as it made it: a file another writer put there,
    // or one the user changed, stays.
    if (now.Known() && Unchanged(made, now))
        return ::renameat(keptDir, keptName.c_str(), dir, name.c_str()) == 0;
    // Nothing there: the kept file goes back under its name (a link, which fails when a
    // file came meanwhile, the kept file then staying for the next sweep).
    if (!now.Known() && ::linkat(keptDir, keptName.c_str(), dir, name.c_str(), 0) != 0) return false;
    // Kept but not replaced (the name holds the same file), put back just now, or
    // replaced by another writer, whose file stays: the kept name alone goes.
    return ::unlinkat(keptDir, keptName.c_str(), 0) == 0 || errno == ENOENT;
}

int Journal::Make(int dir, const std::string &folder, const std::string &name, std::string_view magic,
                  std::string_view text) {
    Close();
    int fd = -1;
    std::string temporary;
    if (!g_refuseUnnamed.load()) {
        fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    int error = 0;
    auto lock = [&error](int file) {
        // A lock another holds (a sweep looking at a temporary name) is waited for.
        if (g_refuseLocks.load()) return;  // no locks here: as every file
        while (::flock(file, LOCK_EX) != 0)
            if (errno != EINTR) {
                error = errno == ENOLCK || errno == EOPNOTSUPP ? 0 : errno;  // no locks here: as every file
                break;
            }
    };
    if (fd < 0) {
        // A temporary name of the writer's, locked while it lives: a sweep passes it over;
        // one a sweep took before it was locked is made again.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temporary = TemporaryName(name);
            fd = ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno != EEXIST) return errno;
            if (fd < 0) continue;
            lock(fd);
            if (error || IdentityAt(dir, temporary) == IdentityOfFd(fd)) break;
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) return EEXIST;
    } else {
        lock(fd);  // before its name shows it
    }
    const Identity id = IdentityOfFd(fd);
    if (!error && !id.Known()) error = errno ? errno : EIO;
    std::string whole = Header(magic, id) + " w " + WriterText(ThisWriter()) + "\n";
    whole += text;
    if (!error) error = WriteAll(fd, whole);
    if (!error) {
        if (temporary.empty()) {
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) error = errno;
        } else if (!(IdentityAt(dir, temporary) == id)) {
            error = ESTALE;  // the temporary's name no longer names this file
        } else if (::linkat(dir, temporary.c_str(), dir, name.c_str(), 0) != 0) {
            error = errno;
        }
    }
    if (!temporary.empty() && IdentityAt(dir, temporary) == id) ::unlinkat(dir, temporary.c_str(), 0);
    if (error) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    path_ = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + name;
    id_ = id;
    Opened(id_, true);
    return 0;
}

int Journal::Append(std::string_view text) { return fd_ < 0 ? EBADF : WriteAll(fd_, text); }

void Journal::Close() {
    if (fd_ >= 0) {
        Opened(id_, false);
        ::close(fd_);
    }
    fd_ = -1;
    path_.clear();
    id_ = Identity{};
}

void Journal::Remove() {
    // By its path, which needs no descriptor: a writer out of them still removes it.
    if (fd_ >= 0 && IdentityAt(AT_FDCWD, path_) == id_) ::unlink(path_.c_str());
    Close();
}

int ReadProvenJournal(int dir, const std::string &name, std::string_view magic, std::string *text, Left *left) {
    *left = Left::kNone;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) *left = Left::kForeign;  // a link at the name: not the writer's
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) ||
        st.st_nlink != 1 || st.st_size > kJournalMax) {
        *left = Left::kForeign;
        ::close(fd);
        return -1;
    }
    // Read before the lock is tried, so that a file of the user's is never locked.
    std::string all = ReadUpTo(fd, st.st_size);
    const Identity own = IdentityOfFd(fd);
    const std::string header = Header(magic, own) + " w ";
    Writer writer;
    std::string_view rest = all;
    if (rest.substr(0, header.size()) != header || (rest.remove_prefix(header.size()), !ReadWriter(&rest, &writer)) ||
        rest.substr(0, 1) != "\n") {
        *left = Left::kForeign;
        ::close(fd);
        return -1;
    }
    const size_t headerSize = all.size() - rest.size() + 1;
    if (const int error = TryLock(fd)) {
        if (!NoLocks(error)) {  // a live writer's
            ::close(fd);
            return -1;
        }
        // No locks on this file system: the writer its header names tells. This process's
        // own journal is taken once let go; one it holds open, like another writer's that
        // runs (stopped or not), stays.
        const WriterState state = writer == ThisWriter() ? (HeldOpen(own) ? WriterState::kRuns : WriterState::kEnded)
                                                         : StateOf(writer);
        if (state != WriterState::kEnded) {
            if (state == WriterState::kUnknown) *left = Left::kUndecided;
            ::close(fd);
            return -1;
        }
    }
    // Read again: its writer may have appended before it ended.
    if (::fstat(fd, &st) == 0 && st.st_size <= kJournalMax) {
        all = ReadUpTo(fd, st.st_size);
    }
    text->assign(all, std::min(headerSize, all.size()));
    return fd;
}

int TryLock(int fd) {
    if (g_refuseLocks.load()) return ENOLCK;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

bool NoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

void LogLeft(const std::string &path, const char *why) {
    AddInLogMessageText("%s left as it is: %s", 0, path.c_str(), why);
}

namespace testing {
void RefuseUnnamedJournals(bool refuse) { g_refuseUnnamed = refuse; }
void RefuseLocks(bool refuse) { g_refuseLocks = refuse; }
}  // namespace testing

int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

bool JournalScanner::Literal(std::string_view text) {
    if (rest_.substr(0, text.size()) != text) return false;
    rest_.remove_prefix(text.size());
    return true;
}

bool JournalScanner::Number(unsigned long long *value) {
    size_t n = 0;
    *value = 0;
    while (n < rest_.size() && n < 20 && rest_[n] >= '0' && rest_[n] <= '9')
        *value = *value * 10 + static_cast<unsigned>(rest_[n++] - '0');
    rest_.remove_prefix(n);
    return n > 0;
}

bool JournalScanner::Id(Identity *id) {
    return Number(&id->dev) && Literal(" ") && Number(&id->ino) && Literal(" ") && Number(&id->birth);
}

bool JournalScanner::Made(Identity *id) {
    return Id(id) && Literal(" ") && Number(&id->size) && Literal(" ") && Number(&id->mtime);
}

bool JournalScanner::Field(std::string *field) {
    unsigned long long size = 0;
    if (!Number(&size) || !Literal(":") || size > rest_.size()) return false;
    field->assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
}


}  // namespace zvfiles
