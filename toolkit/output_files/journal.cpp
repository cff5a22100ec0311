// The journals through which a writer proves what it made: see journal.h.
#include "toolkit/output_files/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "toolkit/output_files/hidden_file.h"
#include "toolkit/output_files/writer_identity.h"
#include "zvp/addin.h"

namespace zvfiles {

namespace {

constexpr off_t kJournalMax = 1 << 22;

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
std::string Header(std::string_view magic, Identity id) { return std::string(magic) + " " + JournalId(id); }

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

}  // namespace

std::string JournalField(std::string_view field) { return std::to_string(field.size()) + ":" + std::string(field); }

std::string JournalId(Identity id) { return IdentityText(id); }

std::string JournalMade(Identity id) { return MadeText(id); }

int Journal::Make(int dir, const std::string &folder, const std::string &name, std::string_view magic,
                  std::string_view text) {
    Close();
    HiddenFile file;
    if (const int error = MakeHiddenFile(dir, name, 0600, &file)) return error;
    const int fd = file.fd;
    int error = 0;
    // Locked before its name shows it (a named temporary is locked already). A file system
    // without locks leaves it unlocked, as every other file.
    if (file.name.empty())
        if (const int locked = TryLock(fd); locked && !NoLocks(locked)) error = locked;
    const Identity id = IdentityOfFd(fd);
    if (!error && !id.Known()) error = errno ? errno : EIO;
    if (!error) error = WriteAll(fd, Header(magic, id) + " w " + WriterText(ThisWriter()) + "\n" + std::string(text));
    if (!error) error = LinkHiddenFile(dir, file, dir, name);
    if (!file.name.empty() && IdentityAt(dir, file.name) == id) ::unlinkat(dir, file.name.c_str(), 0);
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
    bool proven = rest.substr(0, header.size()) == header;
    if (proven) {
        rest.remove_prefix(header.size());
        proven = ReadWriter(&rest, &writer) && rest.substr(0, 1) == "\n";
    }
    if (!proven) {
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
                                                         : StateOfFile(writer, st.st_ctime);
        if (state != WriterState::kEnded) {
            if (state == WriterState::kUnknown) *left = writer.pidns ? Left::kUnseen : Left::kUndecided;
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

std::string UnseenWriterText() {
    return "its writer runs where this process cannot see it (in another PID namespace, on another machine, or "
           "before this machine started again): kept until a run that can tell, or for " +
           std::to_string(UndecidedAge() / 3600) + " hours";
}

void LogLeft(const std::string &path, const char *why) {
    AddInLogMessageText("%s left as it is: %s", 0, path.c_str(), why);
}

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
