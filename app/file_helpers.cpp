// File helpers of the application (descriptors opened with open(2)) and the name of the
// running executable.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/context.h"
#include "app/zv_helpers.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"

// The value -1 stands for "no open file", and ZVFileClose does nothing for it, so a handle set up
// here can be closed even if it was never opened.
STATUS ZVInitFileHandle(int *fd) {
    if (fd) *fd = -1;
    return 0;
}

STATUS ZVFileCreate(int *fd, const char *path) {
    if (!fd) return ZV_ERR_FILE_CREATE;
    *fd = path ? zvfiles::CreateInPlace(path, 0600) : -1;
    if (*fd >= 0) return 0;
    // errno is saved at once, since the calls that build the log lines may change it.
    const int error = errno;
    char process[1024];
    ZVGetProcessName(process, sizeof process);
    AddInLogMessageText("%s: Cannot open temporary file '%s'", 0, gProgramName, path ? path : "");
    AddInLogMessageText("%s: fopen-error no: %d str: %s process: %s", 0, gProgramName, error, std::strerror(error),
                        ZVFindNameWithoutPath(process));
    *fd = -1;
    return ZV_ERR_FILE_CREATE;
}

// write may take fewer bytes than asked, so the loop advances by what was written: of 10 bytes
// with 4 taken, 6 remain. A null text writes nothing and succeeds.
STATUS ZVFileWrite(int fd, const char *text) {
    if (!text) return 0;
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            return ZV_ERR_FILE_IO;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

// The handle becomes -1 even when close fails, so a second call cannot close a descriptor number
// that has since been reused.
STATUS ZVFileClose(int *fd) {
    if (!fd || *fd == -1) return 0;
    const int result = close(*fd);
    *fd = -1;
    return result == 0 ? 0 : ZV_ERR_FILE_IO;
}

STATUS ZVFileDelete(const char *path) { return path && zvfiles::RemoveName(path) == 0 ? 0 : ZV_ERR_FILE_IO; }

int ZVGetProcessName(char *buffer, WORD size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    // readlink adds no terminator, so one byte is kept back for it; a longer path is cut.
    const ssize_t length = readlink(link, buffer, size - 1u);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return 1;
}
