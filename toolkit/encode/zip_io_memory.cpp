// The zip library's file functions over a zipstorage: stdio for a disk archive, the
// growing memory buffer otherwise.
#include "toolkit/encode/zip_io_memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "toolkit/encode/zip_storage.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/session/input_files.h"

namespace tavix_ioapi {

namespace {

constexpr uint64_t kSeekGrowth = 1024;

zipstorage *Archive(voidpf opaque) { return static_cast<zipstorage *>(opaque); }
// A memory stream is the holder itself; any other stream is a FILE.
bool InMemory(zipstorage *z, voidpf stream) { return stream == z; }
uint64_t Offset(const zipstorage *z) { return uint64_t(z->position - z->buffer); }

// A stream of its own over the descriptor of the file an archive is written into, so that
// the library's close leaves the file to be put in place when the archive is whole.
FILE *TargetStream(zvfiles::WholeFile *target, const char *how) {
    const int fd = ::dup(target->Descriptor());
    FILE *f = fd >= 0 ? ::fdopen(fd, how) : nullptr;
    if (!f && fd >= 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return f;
}

}  // namespace

voidpf fopen_file_func(voidpf opaque, const char *filename, int mode) {
    zipstorage *z = Archive(opaque);
    if (!z) return nullptr;
    if (filename) {
        const char *how = nullptr;
        if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
            how = "rb";
        else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
            how = "r+b";
        else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
            how = "wb";
        z->on_disk = 1;
        z->io_error = 0;
        // An archive being written goes into its target, not to the name.
        const bool writing = (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0;
        errno = 0;
        // An archive is read by its name; one written without a target has no file to go to.
        FILE *f = !how ? nullptr
                  : writing ? (z->target ? TargetStream(z->target, how) : nullptr)
                            : OpenInputFile(filename);
        if (f) z->file = f;
        else if (writing) z->io_error = errno ? errno : EIO;
        return f;
    }
    z->on_disk = 0;
    if (!z->buffer) return nullptr;
    z->reading = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
    z->position = z->buffer;
    return z;
}

uLong fread_file_func(voidpf opaque, voidpf stream, void *buf, uLong size) {
    zipstorage *z = Archive(opaque);
    if (!InMemory(z, stream)) return uLong(std::fread(buf, 1, size, static_cast<FILE *>(stream)));
    uint64_t at = Offset(z);
    if (at > z->length || z->length - at < size) return 0;
    std::memcpy(buf, z->position, size);
    z->position += size;
    return size;
}

uLong fwrite_file_func(voidpf opaque, voidpf stream, const void *buf, uLong size) {
    zipstorage *z = Archive(opaque);
    if (!InMemory(z, stream)) {
        errno = 0;
        const size_t written = std::fwrite(buf, 1, size, static_cast<FILE *>(stream));
        if (written < size && !z->io_error) z->io_error = errno ? errno : EIO;
        return uLong(written);
    }
    uint64_t end = Offset(z) + size;
    if (end > z->capacity) {
        // Half the capacity again, or at once what a large write needs.
        uint64_t grow = end - z->capacity < z->capacity / 2 ? z->capacity / 2 : end;
        if (!z->ExtendZipContext(grow)) {
            z->error = 1;  // nothing written: the library sees the short write
            return 0;
        }
    }
    std::memcpy(z->position, buf, size);
    z->position += size;
    if (Offset(z) > z->length) z->length = Offset(z);
    return size;
}

long ftell_file_func(voidpf opaque, voidpf stream) {
    zipstorage *z = Archive(opaque);
    if (!InMemory(z, stream)) return std::ftell(static_cast<FILE *>(stream));
    return long(Offset(z));
}

long fseek_file_func(voidpf opaque, voidpf stream, uLong offset, int origin) {
    zipstorage *z = Archive(opaque);
    if (!InMemory(z, stream)) {
        int how;
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: how = SEEK_SET; break;
        case ZLIB_FILEFUNC_SEEK_CUR: how = SEEK_CUR; break;
        case ZLIB_FILEFUNC_SEEK_END: how = SEEK_END; break;
        default: return -1;
        }
        return std::fseek(static_cast<FILE *>(stream), long(offset), how) == 0 ? 0 : -1;
    }
    uint64_t target;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = Offset(z) + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: target = z->length + offset; break;
    default: return -1;
    }
    // A seek moves the position only; the data length changes with writes alone. An
    // archive being read has all its bytes: offsets beyond them come from damaged or
    // hostile directories and must not decide an allocation.
    if (z->reading && target > z->length) return -1;
    if (target > z->capacity) {
        uint64_t shortfall = target - z->capacity;
        if (!z->ExtendZipContext(shortfall > kSeekGrowth ? shortfall : kSeekGrowth)) return -1;
    }
    z->position = z->buffer + target;
    z->error = 0;
    return 0;
}

int fclose_file_func(voidpf opaque, voidpf stream) {
    zipstorage *z = Archive(opaque);
    if (!InMemory(z, stream)) {
        FILE *f = static_cast<FILE *>(stream);
        if (z->file == f) z->file = nullptr;
        errno = 0;
        if (std::fclose(f) == 0) return 0;
        if (!z->io_error) z->io_error = errno ? errno : EIO;
        return -1;
    }
    // The archive stays in memory, rewound for the next opening.
    z->position = z->buffer;
    z->error = 0;
    z->reading = 0;
    return 0;
}

int ferror_file_func(voidpf opaque, voidpf stream) {
    zipstorage *z = Archive(opaque);
    if (!InMemory(z, stream)) return std::ferror(static_cast<FILE *>(stream));
    return z->error;
}

void fill_fopen_filefunc(zlib_filefunc_def *table) {
    table->zopen_file = fopen_file_func;
    table->zread_file = fread_file_func;
    table->zwrite_file = fwrite_file_func;
    table->ztell_file = ftell_file_func;
    table->zseek_file = fseek_file_func;
    table->zclose_file = fclose_file_func;
    table->zerror_file = ferror_file_func;
    table->opaque = nullptr;
}

}  // namespace tavix_ioapi
