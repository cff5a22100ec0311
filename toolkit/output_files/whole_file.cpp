// Output files made whole before their name shows them. Where the file system makes unnamed
// files (and /proc can link them), the content goes into an unnamed file in the output's
// folder: nothing else can open, take over or sweep it, and a writer killed meanwhile leaves
// nothing. At commit it is linked straight to the final name when nothing was there at the
// start (atomic: the link fails if a file came meanwhile); otherwise it is linked under a
// hidden name, locked first so that a sweep passes it over, and renamed into place.
// Elsewhere the file is made under a hidden name of its own, ".NAME.RANDOM-WRITER.zvtmp", created
// exclusively and never through a link (a name that is taken, by chance or by something
// planted there, is passed over for another), and locked (flock) while its writer lives, so
// that a temporary found unlocked was left by a writer that ended before its rename and may
// be removed. The random part leaves nothing to guess: nothing planted beforehand can block
// an output or redirect it.
//
// The files beside an output are committed with it (side_files.cpp): their renames come
// first, this file's rename completing their commit.
#include "toolkit/output_files/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "toolkit/output_files/run_folders.h"
#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/hidden_file.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/writer_steps.h"
#include "zvp/addin.h"

namespace zvfiles {

namespace {

constexpr size_t kStreamBuffer = 1 << 16;
constexpr long kPipePollNanoseconds = 20 * 1000 * 1000;
constexpr int kDirectPollMilliseconds = 100;  // how often a write held by a pipe looks for a stop

std::atomic<bool (*)()> g_stop{nullptr};

bool StopAsked() {
    if (auto stop = g_stop.load()) return stop();
    return AddInShouldTerminate() != 0;
}

}  // namespace

bool StopRequested() { return StopAsked(); }

std::string WriteErrorText(int error) {
    if (error == ENOSPC) return "the disk is full";
    if (error == EDQUOT) return "the disk quota is used up";
    if (error == ESTALE) return "another writer took over its temporary file";
    if (error == ELOOP) return "a link on the way to it, which another account may have made, is not followed";
    if (error == EBUSY) return "another export holds the folder";
    if (error == kForeignInSet) return "another writer's file stands among the files put in place with it";
    return std::strerror(error ? error : EIO);
}

bool SystemError(int error) {
    switch (error) {
        case EIO:
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EROFS:
        case EACCES:
        case EPERM:
            return true;
        default:
            return false;
    }
}

void SetStopCheck(bool (*stop)()) { g_stop = stop; }

int CreateInPlace(const std::string &path, mode_t mode) {
    WholeFile file;
    int error = file.Begin(path);
    // A pipe or device is written directly; a new file (nothing stood at the name) gets the
    // mode asked for.
    if (!error && file.direct_) return ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (!error && file.fresh_ && ::fchmod(file.Descriptor(), mode & NewFileMode()) != 0) error = errno;
    const int fd = error ? -1 : ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (!error && fd < 0) error = errno;
    if (!error) error = file.Commit();
    if (!error) return fd;
    if (fd >= 0) ::close(fd);
    file.Discard();
    errno = error;
    return -1;
}

// ---------------------------------------------------------------------------------------
// WholeFile

WholeFile::WholeFile() = default;

WholeFile::~WholeFile() { Discard(); }

int WholeFile::Begin(const std::string &path) { return Start(path, false, 0); }

int WholeFile::BeginDocument(const std::string &path) { return Start(path, false, 0, true); }

int WholeFile::BeginReplacing(const std::string &path, mode_t mode) { return Start(path, true, mode); }

int WholeFile::BeginNew(const std::string &path, mode_t mode) {
    const int error = Start(path, true, mode);
    new_ = error == 0;
    return error;
}

int WholeFile::Start(const std::string &path, bool replacing, mode_t mode, bool document) {
    Discard();
    beside_.reset();
    path_ = path;
    error_ = 0;
    position_ = -1;
    direct_ = false;
    fresh_ = false;
    new_ = false;
    if (const int error = OpenItsFolder()) return error;
    if (replacing) {
        mode_ = mode & 07777;
        return MakeTemporary();
    }
    mode_ = kNewFile;
    struct stat st {};
    if (::fstatat(At(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fresh_ = errno == ENOENT;  // a new file: its mode is read only when asked for
        return MakeTemporary();
    }
    if (S_ISREG(st.st_mode)) {
        // A replaced file keeps its permissions (not a set-id bit, which would now be the
        // writer's).
        mode_ = st.st_mode & 0777;
        return MakeTemporary();
    }
    if (!S_ISLNK(st.st_mode)) {
        // A device or a pipe: written directly; but at a document's name in a folder other
        // accounts may write, one this account did not make may be another account's, set
        // there to take the page or hold the export: replaced, as a link there is.
        struct stat folder {};
        if (document && st.st_uid != ::geteuid() && ::fstat(At(), &folder) == 0 &&
            ((folder.st_mode & (S_IWGRP | S_IWOTH)) || folder.st_uid != ::geteuid()))
            return MakeTemporary();
        return OpenDirect(true, S_ISFIFO(st.st_mode));
    }
    // A link: in a folder another account may write, it may be theirs, aimed at a file of
    // this user's; the link itself is then replaced and nothing outside the folder written.
    if (FolderShared(FolderOf(path))) return MakeTemporary();
    if (::fstatat(At(), name_.c_str(), &st, 0) != 0) return MakeTemporary();  // a link to nothing
    if (!S_ISREG(st.st_mode)) return OpenDirect(false, S_ISFIFO(st.st_mode));
    // A link to a file: the file it names is made anew, the link stays.
    // The user's own link, in a folder only the user may write: its target's folder is the
    // user's choice too.
    if (char *target = ::realpath(path.c_str(), nullptr)) {
        path_ = target;
        ::free(target);
        folder_.reset();
        root_.clear();
        if (const int error = OpenItsFolder()) return error;
    }
    mode_ = st.st_mode & 0777;
    return MakeTemporary();
}

WholeFile::OpenedFolder::~OpenedFolder() {
    if (fd >= 0 && !kept) ::close(fd);
}

int WholeFile::OpenItsFolder() {
    const std::string folder = FolderOf(path_);
    name_ = BaseName(path_);
    if (folder_ && folder_->path == folder && folder_->fd >= 0) return 0;  // a set's shared folder
    // Below the root a set gives (its output's folder), each part is reached from the
    // root's descriptor, no link another account may have put followed; a file alone is
    // put in the folder its caller named, as named: in an export run, through the run's
    // descriptor of it.
    const std::string root = root_.empty() ? folder : root_;
    RunFolders *run = RunFolders::Current();
    std::shared_ptr<FolderHandle> kept = run && root == folder ? run->Folder(folder) : nullptr;
    std::string refused;
    const int fd = kept ? kept->fd : OpenFolderBelow(root, folder, &refused);
    if (fd < 0) return errno;
    folder_ = std::make_shared<OpenedFolder>();
    folder_->fd = fd;
    folder_->path = folder;
    folder_->kept = std::move(kept);
    return 0;
}

int WholeFile::OpenDirect(bool noFollow, bool pipe) {
    // Opened without waiting: a pipe with no reader yet is tried again until one comes or
    // the run is asked to stop (a signal's handler restarts a blocked open, which would
    // otherwise wait for ever).
    const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
    int fd;
    while ((fd = ::openat(At(), name_.c_str(), flags)) < 0) {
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
    // A new file is made with 0666 less the umask by the open itself; a replaced file's
    // mode is set here, the file being out of every other process's reach meanwhile.
    const mode_t made = mode_ == kNewFile ? 0666 : 0600;
    HiddenFile file;
    if (const int error = MakeHiddenFile(At(), name_, made, &file)) return error;
    named_ = !file.name.empty();
    int error = 0;
    struct stat st {};
    if (named_ && mode_ == kNewFile) {
        if (::fstat(file.fd, &st) == 0) mode_ = st.st_mode & 0777;
        else error = errno;
    } else if (mode_ != kNewFile && ::fchmod(file.fd, mode_) != 0) {
        error = errno;
    }
    if (error) {
        if (named_) RemoveIfOwn(At(), file.name, file.fd);
        ::close(file.fd);
        named_ = false;
        return error;
    }
    if (named_) Step("mode");
    fd_ = file.fd;
    temporary_ = named_ ? Prefix() + file.name : ProcPath(file.fd);
    active_ = true;
    return 0;
}

mode_t WholeFile::Mode() const {
    if (mode_ == kNewFile) {
        struct stat st {};
        mode_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_mode & 0777 : NewFileMode();
    }
    return mode_;
}

int WholeFile::Publish() {
    if (new_) return PublishNew();
    if (named_) return PublishNamed();
    // Nothing was at the final name: the file is linked there, unless one came meanwhile.
    if (fresh_) {
        if (::linkat(AT_FDCWD, temporary_.c_str(), At(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    // A file to replace: the file gets a hidden name, locked before so that a sweep of the
    // folder leaves it, and that name is renamed over the final one.
    Lock(fd_);
    Step("lock");
    int error = EEXIST;
    for (int tries = 0; tries < kHiddenNameAttempts && error == EEXIST; ++tries) {
        own_ = TemporaryName(name_);
        error = ::linkat(AT_FDCWD, temporary_.c_str(), At(), own_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error) {
        own_.clear();
        return error;
    }
    Step("link");
    // Gone meanwhile: only another account or a hand could have removed it.
    if (::renameat(At(), own_.c_str(), At(), name_.c_str()) != 0) return errno == ENOENT ? ESTALE : errno;
    own_.clear();
    return 0;
}

int WholeFile::TakeFurtherName() {
    // The hidden name is first moved to a further new one and checked there: had another
    // account put a file of its own under the hidden name, the file now under the further
    // name is the other's and goes back, and this writer's document counts as failed.
    own_ = TemporaryName(name_);
    if (::renameat(At(), Hidden().c_str(), At(), own_.c_str()) != 0) {
        own_.clear();
        return errno == ENOENT ? ESTALE : errno;
    }
    if (!NamesFile(At(), own_, fd_)) {
        ::renameat(At(), own_.c_str(), At(), Hidden().c_str());
        own_.clear();
        return ESTALE;
    }
    Step("check");
    return 0;
}

int WholeFile::PublishNamed() {
    if (const int error = TakeFurtherName()) return error;
    if (::renameat(At(), own_.c_str(), At(), name_.c_str()) != 0) return errno;
    own_.clear();
    return 0;
}

int WholeFile::PublishNew() {
    // An unnamed file is linked at its name; the link fails when the name is taken.
    if (!named_)
        return ::linkat(AT_FDCWD, temporary_.c_str(), At(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    // A named one takes a further name as for PublishNamed; that name, the file's from then
    // on, is linked at the final one (the link fails when the name is taken, the file then
    // kept under it) and removed.
    if (const int error = TakeFurtherName()) return error;
    temporary_ = Prefix() + own_;
    own_.clear();
    if (::linkat(At(), Hidden().c_str(), At(), name_.c_str(), 0) != 0) return errno;
    Step("link");
    RemoveIfOwn(At(), Hidden(), fd_);
    return 0;
}

void WholeFile::RemoveNames() {
    if (named_) RemoveIfOwn(At(), Hidden(), fd_);
    if (!own_.empty()) RemoveIfOwn(At(), own_, fd_);
    own_.clear();
}

namespace {

// Waits until the pipe or device open as fd takes a write, or a stop is asked (ECANCELED):
// 0 or an errno.
int WaitWritable(int fd) {
    for (;;) {
        pollfd ready{fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, kDirectPollMilliseconds);
        if (n < 0 && errno != EINTR) return errno;
        if (n > 0) return (ready.revents & (POLLERR | POLLNVAL)) && !(ready.revents & POLLOUT) ? EPIPE : 0;
        if (StopAsked()) return ECANCELED;
    }
}

// Writes into the pipe or device open as fd once it takes a write, in pieces it takes whole
// (PIPE_BUF), so that a reader that reads nothing holds the write only until a stop: the
// bytes written, or -1 with *error set.
ssize_t WriteDirect(int fd, const char *data, size_t size, int *error) {
    for (;;) {
        if ((*error = WaitWritable(fd))) return -1;
        const ssize_t n = ::write(fd, data, std::min<size_t>(size, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        *error = n < 0 ? errno : n == 0 ? EIO : 0;
        return *error ? -1 : n;
    }
}

// Standard output as the exports write it: a pipe or device through the same waits, a
// file as it is.
ssize_t WriteStandardOutput(void *, const char *data, size_t size) {
    static const bool direct = [] {
        struct stat st {};
        return ::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
    }();
    size_t done = 0;
    while (done < size) {
        int error = 0;
        ssize_t n = direct ? WriteDirect(STDOUT_FILENO, data + done, size - done, &error)
                           : ::write(STDOUT_FILENO, data + done, size - done);
        if (!direct && n < 0 && errno == EINTR) continue;
        if (!direct && n <= 0) {
            error = n < 0 ? errno : EIO;
            n = -1;
        }
        if (n < 0) {
            errno = error;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

FILE *StandardOutput() {
    // Opened once, and never closed: the process's standard output stays its own.
    static FILE *const stream = [] {
        FILE *made = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, WriteStandardOutput, nullptr, nullptr});
        if (made) ::setvbuf(made, nullptr, _IOFBF, kStreamBuffer);
        return made ? made : stdout;
    }();
    // What the process wrote through stdout before comes first.
    if (stream != stdout) std::fflush(stdout);
    return stream;
}

ssize_t WholeFile::WriteCookie(void *cookie, const char *data, size_t size) {
    WholeFile *file = static_cast<WholeFile *>(cookie);
    size_t done = 0;
    while (done < size) {
        int error = 0;
        ssize_t n = -1;
        if (file->direct_) {
            n = WriteDirect(file->fd_, data + done, size - done, &error);
        } else {
            n = ::write(file->fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            error = n < 0 ? errno : n == 0 ? EIO : 0;
        }
        if (error) {
            if (!file->error_) file->error_ = error;
            errno = file->error_;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
        if (file->position_ >= 0) file->position_ += n;
    }
    return static_cast<ssize_t>(done);
}

int WholeFile::SeekCookie(void *cookie, off64_t *offset, int whence) {
    WholeFile *file = static_cast<WholeFile *>(cookie);
    // Where the stream stands is kept as it writes: telling it asks the system nothing.
    if (whence == SEEK_CUR && *offset == 0 && file->position_ >= 0) {
        *offset = file->position_;
        return 0;
    }
    const off64_t at = ::lseek64(file->fd_, *offset, whence);
    if (at < 0) {
        file->position_ = -1;
        return -1;
    }
    *offset = file->position_ = at;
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
    if (!error && beside_) error = beside_->failed_;  // a file of this output was lost
    const bool sides = beside_ && !beside_->Empty();
    // The files beside go first, this file's rename completing their commit; a file
    // written directly cannot wait for them, and the last of them completes it.
    if (!error && sides) error = beside_->Rename(direct_ ? nullptr : this);
    if (!error && !direct_) error = Publish();
    Step("rename");
    int mixed = 0;
    if (beside_) {
        if (error && sides) beside_->Restore();
        if (!error && sides) mixed = beside_->CheckPlaced(direct_ ? nullptr : this);
        beside_->Settle(!error);
    }
    if (error && !direct_) RemoveNames();
    if (!error) error = mixed;  // in place, but not one writer's set: the output fails
    if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    active_ = false;
    return error;
}

int WholeFile::CommitNew(const std::string &path) {
    const std::string target = path.empty() ? path_ : path;
    if (!active_ || !new_ || FolderOf(target) != FolderOf(path_)) return EINVAL;
    Close();
    int error = error_;
    if (!error) {
        path_ = target;
        name_ = BaseName(target);
        error = PublishNew();
        Step("rename");
        if (error == EEXIST) return error;  // kept whole for another name
    }
    if (error) RemoveNames();
    if (::close(fd_) != 0 && !error) error = errno;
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

}  // namespace zvfiles
