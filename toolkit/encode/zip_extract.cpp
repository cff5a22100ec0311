// Whole-archive operations: unzipping every entry to disk, and copying the entries on one
// side of a marker entry into the archive being written.
#include <strings.h>
#include <sys/stat.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"

namespace {

constexpr size_t kCopyPiece = 8192;
constexpr mode_t kDirectoryMode = 0777;  // narrowed by the process umask

// The entry name with "/" as the only separator, or "" when it would leave the target
// folder: an absolute name, or a ".." anywhere among its folders.
std::string SafeEntryPath(const char *name) {
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    if (path.empty() || path[0] == '/') return {};
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return {};
        start = end + 1;
    }
    return path;
}

// Creates, one level at a time, the folder ending at every '/' of path up to position upTo.
bool MakeFolders(const std::string &path, size_t upTo) {
    for (size_t at = path.find('/', 1); at != std::string::npos && at <= upTo; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), kDirectoryMode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

int TavixUnzipAllFiles(zipstorage *archive, int, int replace, int, const char *directory) {
    if (!archive) return 2;
    std::string prefix = directory ? directory : "";
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    int result = 0;
    for (zip_item_storage *entry = archive->entries; entry; entry = entry->next) {
        if (TavixUnzipFile(archive, entry, 0, replace) == 2) return 2;
        // An entry that could not be read is not written (an empty file would pass for it).
        if (!(entry->flags & ZIP_ITEM_DATA)) {
            result = 1;
            continue;
        }
        std::string name = SafeEntryPath(entry->name);
        if (name.empty()) {
            AddInLogMessageText("%s: Zip entry %s not unzipped: its path leaves the target folder", 0,
                                archive->session ? archive->session->product_name : "", entry->name);
            result = 1;
            continue;
        }
        std::string path = prefix + name;
        if (path.back() == '/') {
            if (!MakeFolders(path, path.size() - 1)) return 1;
            continue;
        }
        if (!MakeFolders(path, path.rfind('/'))) return 1;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        bool ok = !entry->data || std::fwrite(entry->data, 1, entry->length, f) == entry->length;
        if (std::fclose(f) != 0 || !ok) return 1;
    }
    return result;
}

int TavixUnzipandRezip(zipstorage *archive, int before) {
    if (!archive || !archive->unzip_handle || !archive->zip_handle) return ZIP_STATUS_BAD_ARGUMENT;
    BYTE *piece = TavixAllocatePtr(archive->session, __LINE__, "tavixzip", int(kCopyPiece), 0);
    if (!piece) return ZIP_STATUS_BAD_ARGUMENT;
    unzFile unzip = static_cast<unzFile>(archive->unzip_handle);
    bool markerSeen = false;
    int result = 0;
    for (int err = unzGoToFirstFile(unzip); err == UNZ_OK && result == 0; err = unzGoToNextFile(unzip)) {
        unz_file_info info;
        if (unzGetCurrentFileInfo(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
        std::string name(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo(unzip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        name.resize(strnlen(name.data(), name.size()));
        if (name.empty()) continue;
        if (strcasecmp(name.c_str(), "content.xml") == 0) {
            markerSeen = true;
            continue;
        }
        if (before ? markerSeen : !markerSeen) continue;
        // An entry that cannot be read whole, or fails its CRC, ends the copy with the
        // library's error rather than leaving a short copy behind as a success.
        result = unzOpenCurrentFilePassword(unzip, nullptr);
        if (result != UNZ_OK) break;
        int first = 1;
        int n = 0;
        while (result == 0 && (n = unzReadCurrentFile(unzip, piece, kCopyPiece)) > 0) {
            result = TavixAddToZipFile(archive, name.c_str(), piece, DWORD(n), first, 0, 0);
            first = 0;
        }
        if (result == 0 && n < 0) result = n;
        if (result == 0) result = TavixAddToZipFile(archive, name.c_str(), piece, 0, first, 1, 0);
        int closed = unzCloseCurrentFile(unzip);
        if (result == 0) result = closed;
    }
    TavixDeallocatePtr(archive->session, piece);
    return result;
}
