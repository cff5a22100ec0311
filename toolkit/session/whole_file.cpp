// Output files written under a temporary name and renamed into place when whole. The
// temporary is locked (flock) while its writer lives, so a temporary found unlocked was
// left by a writer that ended before its rename and may be removed.
#include "toolkit/session/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zvfiles {

namespace {

constexpr std::string_view kPrefix = ".";
constexpr std::string_view kSuffix = ".zvtmp";
constexpr size_t kNameMax = NAME_MAX;
constexpr size_t kStreamBuffer = 1 << 16;

// Removes the temporary at path when no writer holds it; true when it is gone.
bool RemoveWhenUnheld(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (unheld) ::unlink(path.c_str());
    ::close(fd);
    return unheld;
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
    return std::strerror(error ? error : EIO);
}

int WholeFile::Begin(const std::string &path) {
    Discard();
    path_ = path;
    error_ = 0;
    direct_ = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        // A link to a file: the file it names is made anew, the link stays.
        if (char *target = ::realpath(path.c_str(), nullptr)) {
            path_ = target;
            ::free(target);
        }
    } else if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        direct_ = true;  // a device or a pipe: nothing to rename over it
        active_ = true;
        return 0;
    }
    temporary_ = TemporaryName(path_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        if (errno != EEXIST) return errno;
        // A writer killed before its rename left this one; a live writer keeps its lock.
        if (!RemoveWhenUnheld(temporary_)) return EBUSY;
    }
    if (fd_ < 0) return EBUSY;
    ::flock(fd_, LOCK_EX | LOCK_NB);
    active_ = true;
    return 0;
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
    if (direct_ && fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return nullptr;
        }
    }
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

int WholeFile::Commit() {
    if (!active_) return EINVAL;
    Close();
    int error = error_;
    if (!error && !direct_ && ::rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
    if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    if (error && !direct_) ::unlink(temporary_.c_str());
    active_ = false;
    return error;
}

void WholeFile::Discard() {
    if (!active_) return;
    Close();
    if (!direct_) ::unlink(temporary_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    active_ = false;
}

}  // namespace zvfiles
