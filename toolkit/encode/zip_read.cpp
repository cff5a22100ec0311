// Reading an archive: loading it into memory, opening it, listing, reading and finding
// its entries.
#include <strings.h>
#include <sys/stat.h>
#include <unzip.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "toolkit/encode/zip_entry_reader.h"
#include "toolkit/encode/zip_io_memory.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/pool.h"
#include "zvp/time.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kNoFileTimes = 269;
constexpr const char *kTag = "tavixzip";

// Deflate expands at most about 1:1032; an entry that claims more than that of its
// compressed size (or, stored, more than its stored size) is damaged or hostile, and its
// claimed size must not decide an allocation.
constexpr uint64_t kDeflateRatio = 1032;

// A file time as the platform's time: the local broken-down time with the current zone
// and daylight flag, converted to GMT.
bool GetFileT(time_t when, TIMEDATE *out) {
    struct tm local {};
    if (!localtime_r(&when, &local)) return false;
    TIME t{};
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    int zone = 0, dst = 0;
    OSCurrentTimeZone(&zone, &dst);
    t.zone = zone;
    t.dst = dst;
    if (TimeLocalToGM(&t)) return false;
    *out = t.GM;
    return true;
}

// Replaces the memory buffer by a new one of size bytes (length and capacity = size).
BYTE *NewBuffer(zipstorage *archive, uint64_t size) {
    archive->FreeBuffer();
    if (size == 0 || size >= INT_MAX) return nullptr;
    archive->buffer = TavixAllocatePtr(archive->session, __LINE__, kTag, int(size), 0);
    if (!archive->buffer) return nullptr;
    archive->length = archive->capacity = size;
    archive->position = archive->buffer;
    archive->error = 0;
    return archive->buffer;
}

std::string CurrentName(unzFile unzip) {
    unz_file_info info;
    if (unzGetCurrentFileInfo(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return {};
    std::string name(info.size_filename, '\0');
    if (name.empty()) return name;
    if (unzGetCurrentFileInfo(unzip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
        return {};
    name.resize(strnlen(name.data(), name.size()));
    return name;
}

// Longest name the library's own look-up accepts.
constexpr size_t kLibraryNameLimit = 255;

// Makes the named entry current. The library's look-up takes names of up to 255 bytes;
// longer ones (the format allows 65,535) are found by walking the directory.
bool LocateEntry(unzFile unzip, const char *name) {
    if (std::strlen(name) <= kLibraryNameLimit) return unzLocateFile(unzip, name, 0) == UNZ_OK;
    for (int err = unzGoToFirstFile(unzip); err == UNZ_OK; err = unzGoToNextFile(unzip))
        if (CurrentName(unzip) == name) return true;
    return false;
}

bool IsSeparator(char c, char separator) { return separator ? c == separator : (c == '/' || c == '\\'); }

}  // namespace

namespace tavix_zip {

bool GoToEntry(unzFile unzip, const zip_item_storage *entry) {
    if (entry->has_position) {
        unz64_file_pos at{entry->directory_offset, entry->directory_index};
        // The place is checked against the name: the buffer may hold another archive by now.
        if (unzGoToFilePos64(unzip, &at) == UNZ_OK && CurrentName(unzip) == entry->name) return true;
    }
    return LocateEntry(unzip, entry->name);
}

bool CurrentEntrySize(const zipstorage *archive, unzFile unzip, uint64_t *size) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (info.compressed_size > archive->length) return false;
    uint64_t limit = info.compression_method == 0 ? info.compressed_size : info.compressed_size * kDeflateRatio + 1024;
    if (info.uncompressed_size > limit) return false;
    *size = info.uncompressed_size;
    return true;
}

}  // namespace tavix_zip

STATUS ReadZipFileFromDisk(zipstorage *archive, const char *path) {
    if (!archive || !path || !*path || !archive->ReleaseBufferForReading()) return kFailed;
    FILE *f = OpenInputFile(path);
    if (!f) return kFailed;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return kFailed;
    }
    uint64_t size = uint64_t(st.st_size);
    if (!NewBuffer(archive, size)) {
        std::fclose(f);
        return size == 0 ? kFailed : kNoMemory;
    }
    if (std::fread(archive->buffer, 1, size, f) != size) {
        std::fclose(f);
        archive->FreeBuffer();
        return kFailed;
    }
    if (!GetFileT(st.st_ctime, &archive->created) || !GetFileT(st.st_mtime, &archive->modified)) {
        std::fclose(f);
        return kNoFileTimes;
    }
    archive->file = nullptr;
    archive->SetZipFilepath(path);
    return std::fclose(f) == 0 ? 0 : kFailed;
}

STATUS ReadZipFileFromBuffer(zipstorage *archive, const void *bytes, DWORD count) {
    if (!archive || !bytes || count == 0 || !archive->ReleaseBufferForReading()) return kFailed;
    if (!NewBuffer(archive, count)) return kNoMemory;
    std::memcpy(archive->buffer, bytes, count);
    return 0;
}

int TavixStartUnzip(zipstorage *archive) {
    if (!archive) return -1;
    if (archive->unzip_handle) TavixStopUnzip(archive);  // one reading handle at a time
    archive->error = 0;
    zlib_filefunc_def table;
    tavix_ioapi::fill_fopen_filefunc(&table);
    table.opaque = archive;
    archive->unzip_handle = unzOpen2(nullptr, &table);
    return archive->unzip_handle ? 0 : -1;
}

zip_item_storage *TavixCreateZipItemStorage(zipstorage *archive, int) {
    if (!archive || !archive->unzip_handle) return nullptr;
    unzFile unzip = static_cast<unzFile>(archive->unzip_handle);
    archive->FreeEntries();
    for (int err = unzGoToFirstFile(unzip); err == UNZ_OK; err = unzGoToNextFile(unzip)) {
        std::string name = CurrentName(unzip);
        if (name.empty()) continue;
        auto *node = new (std::nothrow) zip_item_storage(archive->session, name.c_str());
        if (!node || !node->name) {
            delete node;
            break;
        }
        node->flags = ZIP_ITEM_LISTED;
        unz64_file_pos at;
        if (unzGetFilePos64(unzip, &at) == UNZ_OK) {
            node->directory_offset = at.pos_in_zip_directory;
            node->directory_index = at.num_of_file;
            node->has_position = 1;
        }
        archive->AppendEntry(node);
    }
    return archive->entries;
}

int TavixUnzipFile(zipstorage *archive, zip_item_storage *entry, int, int replace) {
    if (!archive || !archive->unzip_handle || !entry || !entry->name) return 2;
    unzFile unzip = static_cast<unzFile>(archive->unzip_handle);
    if (!tavix_zip::GoToEntry(unzip, entry)) return 2;
    if (entry->data) {
        if (!replace) return 1;
        entry->DeleteData();
    }
    entry->flags &= WORD(~ZIP_ITEM_DATA);

    uint64_t size = 0;
    if (!tavix_zip::CurrentEntrySize(archive, unzip, &size) || size >= INT_MAX) return 1;
    if (size) {
        // Every byte is read over, so the buffer is not zeroed; one more byte keeps a NUL
        // behind the data for text entries.
        entry->data = TavixAllocatePtr(archive->session, __LINE__, kTag, int(size + 1), 0);
        if (!entry->data) return 1;
        entry->data[size] = 0;
        entry->capacity = DWORD(size + 1);
        entry->length = DWORD(size);
        entry->cursor = entry->data;
    }
    if (unzOpenCurrentFilePassword(unzip, nullptr) != UNZ_OK) {
        entry->DeleteData();
        return 1;
    }
    int read = size ? entry->AddBDataFromZip(unzip) : 0;
    // The close checks the entry's CRC once everything was read.
    bool ok = read >= 0 && uint64_t(read) == size;
    if (unzCloseCurrentFile(unzip) != UNZ_OK) ok = false;
    if (!ok) {
        entry->DeleteData();
        return 1;
    }
    entry->flags |= ZIP_ITEM_DATA;
    return 0;
}

zip_item_storage *TavixFindMatchingZipItem(zipstorage *archive, char *relativePath, int) {
    if (!archive || !relativePath) return nullptr;
    // The archive's separator: that of the first entry name holding one, '/' first.
    char separator = 0;
    for (zip_item_storage *e = archive->entries; e && !separator; e = e->next) {
        if (!e->name) continue;
        if (std::strchr(e->name, '/'))
            separator = '/';
        else if (std::strchr(e->name, '\\'))
            separator = '\\';
    }
    if (separator) {
        char other = separator == '/' ? '\\' : '/';
        for (char *p = relativePath; *p; ++p)
            if (*p == other) *p = separator;
    }
    const char *rest = relativePath;
    if (rest[0] == '.' && IsSeparator(rest[1], separator)) rest += 2;
    while (rest[0] == '.' && rest[1] == '.' && IsSeparator(rest[2], separator)) rest += 3;

    if (zip_item_storage *e = archive->FindEntry(rest)) return e;
    // A path that ends with an entry's whole name (an absolute URL, say) finds it too.
    size_t restLength = std::strlen(rest);
    for (zip_item_storage *e = archive->entries; e; e = e->next) {
        if (!e->name) continue;
        size_t n = std::strlen(e->name);
        if (n && n < restLength && IsSeparator(rest[restLength - n - 1], separator) &&
            strcasecmp(rest + restLength - n, e->name) == 0)
            return e;
    }
    return nullptr;
}

void TavixStopUnzip(zipstorage *archive) {
    if (!archive || !archive->unzip_handle) return;
    unzFile unzip = static_cast<unzFile>(archive->unzip_handle);
    unzCloseCurrentFile(unzip);
    unzClose(unzip);
    archive->unzip_handle = nullptr;
}
