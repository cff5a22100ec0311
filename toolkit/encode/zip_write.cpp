// Writing an archive: start, entries in pieces, the central directory, and saving a
// memory archive to disk. An archive on disk is written whole: into a temporary that is
// put in place when the archive is complete, the earlier file of its name kept until then.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "toolkit/encode/zip_io_memory.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/pool.h"
#include "toolkit/output_files/caller_output.h"
#include "toolkit/output_files/whole_file.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr const char *kTag = "tavixzip";
constexpr uLong kUtf8Name = 1u << 11;  // general-purpose flag: the name is UTF-8
// "Made by" of a UTF-8 name: NTFS (attributes in the DOS form we write), version 2.0.
// Readers take names of entries made on MS-DOS (the library's default) as code page 437
// whatever the flag says.
constexpr uLong kMadeByNtfs = (11u << 8) | 20u;
constexpr uInt kDeflateOut = 16384;   // compressed bytes handed to the library at a time
constexpr size_t kCopyPiece = 65536;  // bytes of an archive added to copied at a time

bool IsDirectoryName(const char *name, size_t length) {
    return length && (name[length - 1] == '/' || name[length - 1] == '\\');
}

// True when the name holds a byte above 127 and reads as UTF-8 throughout.
bool IsUtf8WithHighBytes(const char *name, size_t length) {
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    bool high = false;
    for (size_t i = 0; i < length;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        high = true;
        size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        if (n == 0 || i + n > length) return false;
        for (size_t k = 1; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        unsigned cp = n == 2 ? (c & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu)
                    : n == 3 ? (c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu)
                             : (c & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n;
    }
    return high;
}

}  // namespace

// The deflate state of an archive being written: made for its first deflated entry, reset
// (not freed) for each further one, released with the archive. Deflated entries are
// written raw through the library, which then takes their size and CRC from here.
struct zip_deflater {
    z_stream stream;
    bool entry_open;   // an entry was opened and not yet closed
    bool deflating;    // ... and it is deflated through this state
    uLong crc;
    uint64_t size;     // uncompressed bytes of the entry
    Bytef out[kDeflateOut];
};

namespace {

voidpf PoolAlloc(voidpf opaque, uInt items, uInt size) {
    uint64_t bytes = uint64_t(items) * size;
    if (bytes > INT_MAX) return nullptr;
    // Two bytes at least: a request of one would get the pool's shared read-only byte.
    return TavixAllocatePtr(static_cast<ZADLsiSession *>(opaque), __LINE__, kTag, int(bytes < 2 ? 2 : bytes), 0);
}

void PoolFree(voidpf opaque, voidpf address) { TavixDeallocatePtr(static_cast<ZADLsiSession *>(opaque), address); }

zip_deflater *Deflater(zipstorage *archive) {
    if (archive->deflater) return archive->deflater;
    auto *d = reinterpret_cast<zip_deflater *>(
        TavixAllocatePtr(archive->session, __LINE__, kTag, int(sizeof(zip_deflater)), 0));
    if (!d) return nullptr;
    std::memset(&d->stream, 0, sizeof d->stream);
    d->stream.zalloc = PoolAlloc;
    d->stream.zfree = PoolFree;
    d->stream.opaque = archive->session;
    if (deflateInit2(&d->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        TavixDeallocatePtr(archive->session, d);
        return nullptr;
    }
    d->entry_open = d->deflating = false;
    return archive->deflater = d;
}

// Deflates the bytes (with flush Z_FINISH: the end of the entry) and hands what comes out
// to the library. 0 or the first error.
int Deflate(zipFile zip, zip_deflater *d, const void *bytes, DWORD count, int flush) {
    d->stream.next_in = static_cast<Bytef *>(const_cast<void *>(bytes));
    d->stream.avail_in = count;
    for (;;) {
        d->stream.next_out = d->out;
        d->stream.avail_out = kDeflateOut;
        int z = deflate(&d->stream, flush);
        if (z == Z_STREAM_ERROR) return z;
        uInt produced = kDeflateOut - d->stream.avail_out;
        if (produced) {
            int err = zipWriteInFileInZip(zip, d->out, produced);
            if (err < 0) return err;
        }
        if (flush == Z_FINISH ? z == Z_STREAM_END : d->stream.avail_out != 0) return 0;
    }
}

// Ends the entry open in the archive: the rest of a deflated entry, then its close.
int CloseEntry(zipFile zip, zip_deflater *d) {
    if (!d || !d->entry_open) return zipCloseFileInZip(zip);
    d->entry_open = false;
    if (!d->deflating) return zipCloseFileInZip(zip);
    d->deflating = false;
    int err = Deflate(zip, d, "", 0, Z_FINISH);
    int closed = zipCloseFileInZipRaw64(zip, d->size, d->crc);
    return err ? err : closed;
}

void ReleaseDeflater(zipstorage *archive) {
    if (!archive->deflater) return;
    deflateEnd(&archive->deflater->stream);
    TavixDeallocatePtr(archive->session, archive->deflater);
    archive->deflater = nullptr;
}

// Copies the file open as in into out from its start. 0 or an errno.
int CopyFile(int in, int out) {
    char piece[kCopyPiece];
    for (;;) {
        const ssize_t n = ::read(in, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, piece + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
    }
}

// Begins the file an archive at path is written into, after clearing what killed writers
// left in its folder; to add to an archive (adding), the temporary starts as its copy, taken
// only from a regular file at the name. 0 or an errno.
int BeginArchiveFile(zvfiles::WholeFile *file, const char *path, bool adding) {
    zvfiles::RemoveLeftoversBeside(path);
    if (const int error = file->Begin(path)) return error;
    if (!adding || file->WritePath() == file->Path()) return 0;  // a device is written as it is
    const int in = OpenInput(path, O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    int error = in < 0 ? errno : ::fstat(in, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (!error) error = CopyFile(in, file->Descriptor());
    if (in >= 0) ::close(in);
    if (error) file->Discard();
    return error;
}

// Ends the file the archive was written into: the one the archive began is put in place when
// the archive is whole (a failing rename sets io_error and error), else removed.
void EndTarget(zipstorage *archive, bool whole) {
    if (archive->owns_target) {
        int error = 0;
        if (whole) error = archive->target->Commit();
        else archive->target->Discard();
        if (error) {
            if (!archive->io_error) archive->io_error = error;
            archive->error = 1;
        }
        delete archive->target;
        archive->owns_target = 0;
    }
    archive->target = nullptr;
}

// TavixStartZip, into the caller's file (into) or, with a path, into one of its own.
int StartZip(zipstorage *archive, int mode, const char *path, zvfiles::WholeFile *into) {
    if (!archive || archive->zip_handle) return -1;
    if (!path || !*path) path = nullptr;
    // An archive being read keeps its buffer: a new one may then only go to a file.
    if (archive->unzip_handle) {
        if (!path) return -1;
    } else {
        archive->FreeBuffer();
    }
    if (!path) {
        archive->buffer = TavixAllocatePtr(archive->session, __LINE__, kTag, ZIP_START_CAPACITY, 1);
        if (!archive->buffer) return -1;
        archive->capacity = ZIP_START_CAPACITY;
        archive->length = 0;
        archive->position = archive->buffer;
    }
    archive->error = 0;
    archive->io_error = 0;
    archive->add_failure = 0;
    archive->names.Forget();  // a new archive: its entries are named anew
    archive->failed_entry[0] = '\0';
    if (path) {
        if (!into) {
            auto file = std::make_unique<zvfiles::WholeFile>();
            if (const int error = BeginArchiveFile(file.get(), path, mode == 2)) {
                archive->io_error = error;
                return -1;
            }
            into = file.release();
            archive->owns_target = 1;
        }
        archive->target = into;
    }
    zlib_filefunc_def table;
    tavix_ioapi::fill_fopen_filefunc(&table);
    table.opaque = archive;
    archive->zip_handle =
        zipOpen2(path, mode == 2 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &table);
    if (!archive->zip_handle) EndTarget(archive, false);
    return archive->zip_handle ? 0 : -1;
}

}  // namespace

int TavixStartZip(zipstorage *archive, int mode, const char *path) { return StartZip(archive, mode, path, nullptr); }

int TavixStartZipInto(zipstorage *archive, zvfiles::WholeFile *file) {
    if (!file || !file->Active()) return -1;
    return StartZip(archive, 0, file->Path().c_str(), file);
}

namespace {

int AddPiece(zipstorage *archive, const char *name, const void *bytes, DWORD count, int open, int close, int store) {
    // No bytes are needed for an empty piece (an empty file's entry).
    if (!archive || !archive->zip_handle || !name || (!bytes && count)) return ZIP_STATUS_BAD_ARGUMENT;
    // The zip format keeps a name in 16 bits; a longer one is refused here, never cut.
    size_t nameLength = strnlen(name, ZIP_NAME_MAX + 1);
    if (nameLength > ZIP_NAME_MAX) return ZIP_STATUS_BAD_ARGUMENT;
    zipFile zip = static_cast<zipFile>(archive->zip_handle);
    zip_deflater *d = archive->deflater;

    if (open) {
        // An entry left open is finished here (the library's own close would not know the
        // size and CRC of a raw entry).
        if (d && d->entry_open) {
            int err = CloseEntry(zip, d);
            if (err != ZIP_OK) return err;
        }
        if (!store && !(d = Deflater(archive))) return Z_MEM_ERROR;
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        zip_fileinfo info{};
        info.tmz_date.tm_sec = uInt(local.tm_sec);
        info.tmz_date.tm_min = uInt(local.tm_min);
        info.tmz_date.tm_hour = uInt(local.tm_hour);
        info.tmz_date.tm_mday = uInt(local.tm_mday);
        info.tmz_date.tm_mon = uInt(local.tm_mon);
        info.tmz_date.tm_year = uInt(local.tm_year);
        info.dosDate = 0;
        uLong attributes = IsDirectoryName(name, nameLength) ? 16 : 0;
        info.internal_fa = attributes;
        info.external_fa = attributes;
        const bool utf8 = IsUtf8WithHighBytes(name, nameLength);
        // Deflated entries are written raw: this file deflates them with the kept state.
        int err = zipOpenNewFileInZip4_64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, store ? 0 : Z_DEFLATED,
                                          Z_DEFAULT_COMPRESSION, store ? 0 : 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, utf8 ? kMadeByNtfs : 0, utf8 ? kUtf8Name : 0, 0);
        if (err != ZIP_OK) return err;
        if (d) {
            d->entry_open = true;
            d->deflating = !store;
            d->crc = crc32(0, nullptr, 0);
            d->size = 0;
            if (!store && deflateReset(&d->stream) != Z_OK) return Z_STREAM_ERROR;
        }
        // The entry is in the archive now; a name that cannot be listed is still a failure.
        if (TavixAddToZipItems(archive, name, nullptr, 0) != 0) return Z_MEM_ERROR;
    }
    if (count) {
        if (d && d->deflating) {
            d->crc = crc32(d->crc, static_cast<const Bytef *>(bytes), count);
            d->size += count;
            if (int err = Deflate(zip, d, bytes, count, Z_NO_FLUSH)) return err;
        } else {
            int err = zipWriteInFileInZip(zip, bytes, count);
            if (err < 0) return err;
        }
    }
    if (close) return CloseEntry(zip, d);
    return 0;
}

}  // namespace

int TavixAddToZipFile(zipstorage *archive, const char *name, const void *bytes, DWORD count, int open, int close,
                      int store) {
    const int status = AddPiece(archive, name, bytes, count, open, close, store);
    // The archive keeps its first failure, so that its writer learns of one a caller let by.
    if (status && archive && !archive->add_failure) {
        archive->add_failure = status;
        std::snprintf(archive->failed_entry, sizeof archive->failed_entry, "%s", name ? name : "");
    }
    return status;
}

void TavixStopZip(zipstorage *archive) {
    if (!archive) return;
    if (archive->zip_handle) {
        zipFile zip = static_cast<zipFile>(archive->zip_handle);
        int err = archive->deflater && archive->deflater->entry_open ? CloseEntry(zip, archive->deflater) : ZIP_OK;
        if (zipClose(zip, nullptr) != ZIP_OK) err = ZIP_ERRNO;
        archive->zip_handle = nullptr;
        if (err != ZIP_OK) {
            // The directory did not get written whole: no archive must be saved from here,
            // and a disk archive is known to be cut (its file is not put in place).
            if (!archive->on_disk) archive->length = 0;
            archive->error = 1;
        }
        EndTarget(archive, err == ZIP_OK && !archive->io_error);
    }
    ReleaseDeflater(archive);
}

STATUS SaveZipFileToDisk(zipstorage *archive, const char *path) { return SaveZipFileToDisk(archive, path, nullptr); }

STATUS SaveZipFileToDisk(zipstorage *archive, const char *path, int *error) {
    if (error) *error = 0;
    if (!archive) return kFailed;
    if (archive->on_disk) return 0;
    if (!archive->buffer || archive->length == 0 || !path || !*path) return kFailed;
    // Put in place when whole: no cut archive under its name after a kill, and the earlier
    // file of the name stays when the write fails.
    zvfiles::CallerOutput file;
    int failed = 0;
    if (FILE *f = file.Open(path, &failed)) {
        errno = 0;
        if (std::fwrite(archive->buffer, 1, archive->length, f) != archive->length) failed = errno ? errno : EIO;
        const int closed = file.Close(!failed);
        if (!failed) failed = closed;
    }
    if (error) *error = failed;
    return failed ? kFailed : 0;
}
