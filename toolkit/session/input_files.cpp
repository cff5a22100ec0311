// Files read by their path: see input_files.h.
#include "toolkit/session/input_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

// Opens a path for reading, as a stream or a descriptor; a null path fails with EINVAL.
FILE *OpenInputFile(const char *path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path, "rbe");
}

int OpenInput(const char *path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // The mask keeps flags such as O_CREAT or O_TRUNC out.
    return ::open(path, O_RDONLY | O_CLOEXEC | (flags & (O_NOFOLLOW | O_NONBLOCK | O_DIRECTORY)));
}
