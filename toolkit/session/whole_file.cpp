// Output files made whole before their name shows them. Where the file system makes unnamed
// files (and /proc can link them), the content goes into an unnamed file in the output's
// folder: nothing else can open, take over or sweep it, and a writer killed meanwhile leaves
// nothing. At commit it is linked straight to the final name when nothing was there at the
// start (atomic: the link fails if a file came meanwhile); otherwise it is linked under a
// name of this writer's own, locked first so that a sweep passes it over, and renamed into
// place. Elsewhere the file is made under a name of this writer's own, locked (flock), and
// linked under the shared temporary name; it stays locked while its writer lives, so a
// temporary found unlocked was left by a writer that ended before its rename and may be
// removed. What is renamed into place from there is again a name of the writer's own: the
// shared temporary name may meanwhile name another writer's file, never the own one.
#include "toolkit/session/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zvp/addin.h"

namespace zvfiles {

namespace {

constexpr std::string_view kPrefix = ".";
constexpr std::string_view kSuffix = ".zvtmp";
constexpr size_t kNameMax = NAME_MAX;
constexpr size_t kStreamBuffer = 1 << 16;
constexpr long kPipePollNanoseconds = 20 * 1000 * 1000;
constexpr mode_t kNewFile = ~mode_t{0};  // mode_ of a new file until it is made

std::atomic<bool (*)()> g_stop{nullptr};
std::atomic<void (*)(const char *)> g_stepHook{nullptr};
std::atomic<bool> g_refuseUnnamed{false};
std::atomic<unsigned> g_counter{0};
thread_local SideFiles *g_current = nullptr;

void Step(const char *step) {
    if (auto hook = g_stepHook.load()) hook(step);
}

bool StopAsked() {
    if (auto stop = g_stop.load()) return stop();
    return AddInShouldTerminate() != 0;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// True when the name at path is the file open as fd.
bool Names(const std::string &path, int fd) {
    struct stat named {}, open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// True when an account other than this process's may write the folder: a group or other
// write bit, or another owner. A name there may have been made by that account.
bool FolderShared(const std::string &folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
}

// Removes the temporary at path when no writer holds it; true when it is gone.
bool RemoveWhenUnheld(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Only the file this lock is on: a name that meanwhile names another stays.
    if (unheld && Names(path, fd)) ::unlink(path.c_str());
    ::close(fd);
    return unheld;
}

// Removes path when it still names the file open as fd.
void RemoveIfOwn(const std::string &path, int fd) {
    if (fd >= 0 && Names(path, fd)) ::unlink(path.c_str());
}

// The name under /proc of the file open as fd, for linking it.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when output files are made unnamed: the file system decides per folder, but linking
// one into place needs /proc, looked for once.
bool UnnamedFiles() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc && !g_refuseUnnamed.load();
}

// A name for a temporary of this writer alone, beside path.
std::string OwnTemporaryName(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    char mark[48];
    std::snprintf(mark, sizeof mark, ".%ld-%u-%ld", static_cast<long>(::getpid()), g_counter.fetch_add(1),
                  static_cast<long>(::time(nullptr)));
    std::string name = path.substr(start);
    const size_t room = kNameMax - kPrefix.size() - kSuffix.size() - std::strlen(mark);
    if (name.size() > room) name.resize(room);
    return path.substr(0, start) + std::string(kPrefix) + name + mark + std::string(kSuffix);
}

}  // namespace

std::string TemporaryName(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    const size_t room = kNameMax - kPrefix.size() - kSuffix.size();
    if (name.size() > room) name.resize(room);
    return path.substr(0, start) + std::string(kPrefix) + name + std::string(kSuffix);
}

bool IsTemporaryName(std::string_view name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - kSuffix.size()) == kSuffix;
}

void RemoveLeftovers(const std::string &folder) {
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent *entry = ::readdir(dir))
        if (IsTemporaryName(entry->d_name) && entry->d_type != DT_DIR) RemoveWhenUnheld(base + entry->d_name);
    ::closedir(dir);
}

std::string WriteErrorText(int error) {
    if (error == ENOSPC) return "the disk is full";
    if (error == EDQUOT) return "the disk quota is used up";
    if (error == ESTALE) return "another writer took over its temporary file";
    return std::strerror(error ? error : EIO);
}

mode_t NewFileMode() {
    // umask can only be read by setting it; this sets it back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

void SetStopCheck(bool (*stop)()) { g_stop = stop; }

namespace testing {
void SetStepHook(void (*hook)(const char *step)) { g_stepHook = hook; }
void RefuseUnnamedTemporaries(bool refuse) { g_refuseUnnamed = refuse; }
}  // namespace testing

// ---------------------------------------------------------------------------------------
// WholeFile

WholeFile::WholeFile() = default;

WholeFile::~WholeFile() { Discard(); }

int WholeFile::Begin(const std::string &path) { return Start(path, false, 0); }

int WholeFile::BeginReplacing(const std::string &path, mode_t mode) { return Start(path, true, mode); }

int WholeFile::Start(const std::string &path, bool replacing, mode_t mode) {
    Discard();
    beside_.reset();
    path_ = path;
    error_ = 0;
    direct_ = false;
    fresh_ = false;
    if (replacing) {
        mode_ = mode & 07777;
        return MakeTemporary();
    }
    mode_ = kNewFile;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        fresh_ = errno == ENOENT;  // a new file: its mode is read only when asked for
        return MakeTemporary();
    }
    if (S_ISREG(st.st_mode)) {
        // A replaced file keeps its permissions (not a set-id bit, which would now be the
        // writer's).
        mode_ = st.st_mode & 0777;
        return MakeTemporary();
    }
    if (!S_ISLNK(st.st_mode)) return OpenDirect(true, S_ISFIFO(st.st_mode));  // a device or a pipe
    // A link: in a folder another account may write, it may be theirs, aimed at a file of
    // this user's; the link itself is then replaced and nothing outside the folder written.
    if (FolderShared(FolderOf(path))) return MakeTemporary();
    if (::stat(path.c_str(), &st) != 0) return MakeTemporary();  // a link to nothing
    if (!S_ISREG(st.st_mode)) return OpenDirect(false, S_ISFIFO(st.st_mode));
    // A link to a file: the file it names is made anew, the link stays.
    if (char *target = ::realpath(path.c_str(), nullptr)) {
        path_ = target;
        ::free(target);
    }
    mode_ = st.st_mode & 0777;
    return MakeTemporary();
}

int WholeFile::OpenDirect(bool noFollow, bool pipe) {
    // Opened without waiting: a pipe with no reader yet is tried again until one comes or
    // the run is asked to stop (a signal's handler restarts a blocked open, which would
    // otherwise wait for ever).
    const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
    int fd;
    while ((fd = ::open(path_.c_str(), flags)) < 0) {
        if (!(pipe && errno == ENXIO) && errno != EINTR) return errno;
        if (StopAsked()) return ECANCELED;
        const timespec pause{0, kPipePollNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
        // Made a regular file meanwhile: it is replaced whole like any other.
        ::close(fd);
        mode_ = S_ISREG(st.st_mode) ? st.st_mode & 0777 : mode_;
        return MakeTemporary();
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);  // writes wait for the reader
    if (mode_ == kNewFile) mode_ = NewFileMode();  // for the files written beside it
    fd_ = fd;
    direct_ = true;
    active_ = true;
    return 0;
}

int WholeFile::MakeTemporary() {
    named_ = false;
    if (UnnamedFiles()) {
        // A new file is made with 0666 less the umask by the open itself; a replaced file's
        // mode is set here, the file being out of every other process's reach meanwhile.
        const mode_t made = mode_ == kNewFile ? 0666 : 0600;
        const int fd = ::open(FolderOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, made);
        if (fd >= 0) {
            Step("open");
            if (mode_ != kNewFile && ::fchmod(fd, mode_) != 0) {
                const int error = errno;
                ::close(fd);
                return error;
            }
            fd_ = fd;
            temporary_ = ProcPath(fd);
            active_ = true;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    return MakeNamed();
}

int WholeFile::MakeNamed() {
    temporary_ = TemporaryName(path_);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string own = OwnTemporaryName(path_);
        // A new file is made with 0666 less the umask by the open itself.
        const mode_t made = mode_ == kNewFile ? 0666 : 0600;
        const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, made);
        if (fd < 0) return errno;
        Step("open");
        ::flock(fd, LOCK_EX | LOCK_NB);
        Step("lock");
        if (!Names(own, fd)) {
            // A sweep took the file before it was locked: made again.
            ::close(fd);
            continue;
        }
        struct stat st {};
        if (mode_ == kNewFile && ::fstat(fd, &st) == 0) mode_ = st.st_mode & 0777;
        if (mode_ == kNewFile || (made != 0666 && ::fchmod(fd, mode_) != 0)) {
            const int error = errno;
            RemoveIfOwn(own, fd);
            ::close(fd);
            return error;
        }
        Step("mode");
        int error = 0;
        for (int tries = 0; tries < 2; ++tries) {
            error = ::link(own.c_str(), temporary_.c_str()) == 0 ? 0 : errno;
            // A writer killed before its rename left this one; a live writer keeps its lock.
            if (error != EEXIST || !RemoveWhenUnheld(temporary_)) break;
            error = EBUSY;
        }
        RemoveIfOwn(own, fd);
        if (error) {
            ::close(fd);
            return error == EEXIST ? EBUSY : error;
        }
        Step("link");
        fd_ = fd;
        named_ = true;
        active_ = true;
        return 0;
    }
    return EBUSY;
}

mode_t WholeFile::Mode() const {
    if (mode_ == kNewFile) {
        struct stat st {};
        mode_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_mode & 0777 : NewFileMode();
    }
    return mode_;
}

int WholeFile::Publish() {
    if (named_) return PublishNamed();
    // Nothing was at the final name: the file is linked there, unless one came meanwhile.
    if (fresh_) {
        if (::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    // A file to replace: the file gets a name of this writer's alone, locked before so that
    // a sweep of the folder leaves it, and that name is renamed over the final one.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    Step("lock");
    int error = EEXIST;
    for (int tries = 0; tries < 2 && error == EEXIST; ++tries) {
        own_ = OwnTemporaryName(path_);
        error = ::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, own_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error) {
        own_.clear();
        return error == EEXIST ? EBUSY : error;
    }
    Step("link");
    // Gone meanwhile: only another account or a hand could have removed it.
    if (::rename(own_.c_str(), path_.c_str()) != 0) return errno == ENOENT ? ESTALE : errno;
    own_.clear();
    return 0;
}

int WholeFile::PublishNamed() {
    // The shared temporary name is first moved to a name of this writer's alone (made from
    // the file's inode number, which no other live file has) and checked there: had
    // another writer taken the shared name over, the file now under the own name is the
    // other's and goes back, and this writer's document counts as failed.
    struct stat open {}, named {};
    if (::fstat(fd_, &open) != 0) return errno;
    const size_t slash = path_.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string mark = "." + std::to_string(open.st_ino);
    std::string name = path_.substr(start);
    const size_t room = kNameMax - kPrefix.size() - kSuffix.size() - mark.size();
    if (name.size() > room) name.resize(room);
    own_ = path_.substr(0, start) + std::string(kPrefix) + name + mark + std::string(kSuffix);
    if (::rename(temporary_.c_str(), own_.c_str()) != 0) {
        own_.clear();
        return errno == ENOENT ? ESTALE : errno;
    }
    if (::lstat(own_.c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
        ::rename(own_.c_str(), temporary_.c_str());
        own_.clear();
        return ESTALE;
    }
    Step("check");
    if (::rename(own_.c_str(), path_.c_str()) != 0) return errno;
    own_.clear();
    return 0;
}

void WholeFile::RemoveNames() {
    if (named_) RemoveIfOwn(temporary_, fd_);
    if (!own_.empty()) RemoveIfOwn(own_, fd_);
    own_.clear();
}

ssize_t WholeFile::WriteCookie(void *cookie, const char *data, size_t size) {
    WholeFile *file = static_cast<WholeFile *>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file->fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!file->error_) file->error_ = n < 0 ? errno : EIO;
            errno = file->error_;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int WholeFile::SeekCookie(void *cookie, off64_t *offset, int whence) {
    const off64_t at = ::lseek64(static_cast<WholeFile *>(cookie)->fd_, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

FILE *WholeFile::Stream() {
    if (stream_ || !active_) return stream_;
    stream_ = ::fopencookie(this, "w", cookie_io_functions_t{nullptr, WriteCookie, SeekCookie, nullptr});
    if (stream_) ::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    return stream_;
}

void WholeFile::Close() {
    if (stream_) {
        // The cookie has no close of its own: the descriptor is closed below.
        if (std::fflush(stream_) != 0 && !error_) error_ = errno ? errno : EIO;
        if (std::ferror(stream_) && !error_) error_ = EIO;
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

SideFiles &WholeFile::Beside() {
    if (!beside_) {
        // Its mode is this file's, read when the first file joins it.
        beside_ = std::make_unique<SideFiles>(kNewFile);
        beside_->owner_ = this;
    }
    return *beside_;
}

int WholeFile::Commit() {
    if (!active_) return EINVAL;
    Close();
    Step("close");
    int error = error_;
    const bool sides = beside_ && !beside_->Empty();
    if (!error && sides) error = beside_->Rename();
    if (!error && !direct_) error = Publish();
    Step("rename");
    if (sides) {
        if (error) beside_->Restore();
        beside_->Settle();
    }
    if (error && !direct_) RemoveNames();
    if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    active_ = false;
    return error;
}

void WholeFile::Discard() {
    if (beside_) beside_->Discard();
    if (!active_) return;
    Close();
    if (!direct_) RemoveNames();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    active_ = false;
}

// ---------------------------------------------------------------------------------------
// SideFiles

SideFiles::SideFiles(mode_t mode) : mode_(mode) {}

SideFiles::~SideFiles() {
    Discard();
    if (g_current == this) g_current = nullptr;
}

SideFiles *SideFiles::Current() { return g_current; }

SideFiles::Scope::Scope(SideFiles *files) : previous_(g_current) { g_current = files; }

SideFiles::Scope::~Scope() { g_current = previous_; }

mode_t SideFiles::Mode() const {
    if (owner_ && mode_ == kNewFile) mode_ = owner_->Mode();
    return mode_;
}

WholeFile *SideFiles::Add(const std::string &path, int *error) {
    Drop(path);
    auto file = std::make_unique<WholeFile>();
    const int made = file->BeginReplacing(path, Mode());
    if (error) *error = made;
    if (made) return nullptr;
    files_.push_back(std::move(file));
    return files_.back().get();
}

void SideFiles::Drop(const std::string &path) {
    for (auto it = files_.begin(); it != files_.end(); ++it)
        if ((*it)->Path() == path) {
            files_.erase(it);  // its destructor removes the temporary
            return;
        }
}

int SideFiles::Rename() {
    renamed_.clear();
    // Every file is finished and checked before the first rename.
    for (auto &file : files_) {
        file->Close();
        if (file->error_) return file->error_;
        if (file->named_ && !Names(file->temporary_, file->fd_)) return ESTALE;
    }
    Step("sides checked");
    for (auto &file : files_) {
        // An earlier file of the name is kept under a name of its own until all are in
        // place, so that a failure can put it back.
        Renamed done{file->path_, std::string()};
        struct stat st {};
        const bool exists = ::lstat(file->path_.c_str(), &st) == 0;
        file->fresh_ = !exists && errno == ENOENT;
        if (exists) {
            done.earlier = OwnTemporaryName(file->path_);
            if (::link(file->path_.c_str(), done.earlier.c_str()) != 0) return errno;
        }
        if (const int error = file->Publish()) {
            if (!done.earlier.empty()) ::unlink(done.earlier.c_str());
            return error;
        }
        renamed_.push_back(std::move(done));
    }
    return 0;
}

void SideFiles::Restore() {
    for (auto it = renamed_.rbegin(); it != renamed_.rend(); ++it) {
        if (it->earlier.empty()) {
            ::unlink(it->path.c_str());
        } else {
            ::rename(it->earlier.c_str(), it->path.c_str());
            it->earlier.clear();
        }
    }
}

void SideFiles::Settle() {
    for (const Renamed &done : renamed_)
        if (!done.earlier.empty()) ::unlink(done.earlier.c_str());
    renamed_.clear();
    Discard();
}

int SideFiles::Commit() {
    const int error = Rename();
    if (error) Restore();
    Settle();
    return error;
}

void SideFiles::Discard() {
    for (auto &file : files_) file->Discard();  // a renamed file's temporary is gone already
    files_.clear();
}

// ---------------------------------------------------------------------------------------
// SideFile

SideFile::~SideFile() {
    if (file_) Finish(false);
}

int SideFile::Begin(const std::string &path) {
    if (file_) Finish(false);
    set_ = SideFiles::Current();
    if (set_) {
        int error = 0;
        file_ = set_->Add(path, &error);
        return error;
    }
    const int error = alone_.BeginReplacing(path, 0600);
    if (!error) file_ = &alone_;
    return error;
}

int SideFile::Finish(bool written) {
    WholeFile *file = file_;
    file_ = nullptr;
    if (!file) return EINVAL;
    if (!set_) {
        if (written) return file->Commit();
        file->Discard();
        return 0;
    }
    if (!written) set_->Drop(file->Path());
    return 0;
}

}  // namespace zvfiles
