// Writing an archive: start, entries in pieces, the central directory, and saving a
// memory archive to disk.
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "toolkit/encode/zip_io_memory.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"

namespace {

constexpr STATUS kFailed = 257;

bool IsDirectoryName(const char *name, size_t length) {
    return length && (name[length - 1] == '/' || name[length - 1] == '\\');
}

}  // namespace

int TavixStartZip(zipstorage *archive, int mode, const char *path) {
    if (!archive || archive->zip_handle) return -1;
    if (!path || !*path) path = nullptr;
    // An archive being read keeps its buffer: a new one may then only go to a file.
    if (archive->unzip_handle) {
        if (!path) return -1;
    } else {
        archive->FreeBuffer();
    }
    if (!path) {
        archive->buffer = TavixAllocatePtr(archive->session, __LINE__, "tavixzip", ZIP_START_CAPACITY, 1);
        if (!archive->buffer) return -1;
        archive->capacity = ZIP_START_CAPACITY;
        archive->length = 0;
        archive->position = archive->buffer;
    }
    archive->error = 0;
    zlib_filefunc_def table;
    tavix_ioapi::fill_fopen_filefunc(&table);
    table.opaque = archive;
    archive->zip_handle =
        zipOpen2(path, mode == 2 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &table);
    return archive->zip_handle ? 0 : -1;
}

int TavixAddToZipFile(zipstorage *archive, const char *name, const void *bytes, DWORD count, int open, int close,
                      int store) {
    if (!archive || !archive->zip_handle || !name || !bytes) return ZIP_STATUS_BAD_ARGUMENT;
    // The zip format keeps a name in 16 bits; a longer one is refused here, never cut.
    size_t nameLength = strnlen(name, ZIP_NAME_MAX + 1);
    if (nameLength > ZIP_NAME_MAX) return ZIP_STATUS_BAD_ARGUMENT;
    zipFile zip = static_cast<zipFile>(archive->zip_handle);

    if (open) {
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
        int err = zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, store ? 0 : Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION);
        if (err != ZIP_OK) return err;
        TavixAddToZipItems(archive, name, nullptr, 0);
    }
    if (count) {
        int err = zipWriteInFileInZip(zip, bytes, count);
        if (err < 0) return err;
    }
    if (close) return zipCloseFileInZip(zip);
    return 0;
}

void TavixStopZip(zipstorage *archive) {
    if (!archive || !archive->zip_handle) return;
    zipClose(static_cast<zipFile>(archive->zip_handle), nullptr);
    archive->zip_handle = nullptr;
}

STATUS SaveZipFileToDisk(zipstorage *archive, const char *path) {
    if (!archive) return kFailed;
    if (archive->on_disk) return 0;
    if (!archive->buffer || archive->length == 0 || !path || !*path) return kFailed;
    FILE *f = std::fopen(path, "wb");
    if (!f) return kFailed;
    bool written = std::fwrite(archive->buffer, 1, archive->length, f) == archive->length;
    bool closed = std::fclose(f) == 0;
    return written && closed ? 0 : kFailed;
}
