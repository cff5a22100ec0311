// Whole-archive operations: unzipping every entry to disk, and copying the entries on one
// side of a marker entry into the archive being written.
#include <strings.h>
#include <sys/stat.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/encode/zip_entry_reader.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"

namespace {

constexpr size_t kCopyPiece = 8192;
constexpr size_t kUnzipPiece = 32768;  // bytes inflated into a file at a time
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

enum class Inflated { kWhole, kBadEntry, kWriteFailed };

// Inflates the current entry straight into the file, piece by piece; the close checks the
// CRC.
Inflated InflateInto(unzFile unzip, uint64_t size, BYTE *piece, FILE *f) {
    if (unzOpenCurrentFilePassword(unzip, nullptr) != UNZ_OK) return Inflated::kBadEntry;
    Inflated result = Inflated::kWhole;
    uint64_t total = 0;
    int n = 0;
    while ((n = unzReadCurrentFile(unzip, piece, unsigned(kUnzipPiece))) > 0) {
        total += uint64_t(n);
        if (std::fwrite(piece, 1, size_t(n), f) != size_t(n)) {
            result = Inflated::kWriteFailed;
            break;
        }
    }
    if (result == Inflated::kWhole && (n < 0 || total != size)) result = Inflated::kBadEntry;
    if (unzCloseCurrentFile(unzip) != UNZ_OK && result == Inflated::kWhole) result = Inflated::kBadEntry;
    return result;
}

}  // namespace

int TavixUnzipAllFiles(zipstorage *archive, int, int replace, int, const char *directory) {
    if (!archive) return 2;
    std::string prefix = directory ? directory : "";
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    unzFile unzip = static_cast<unzFile>(archive->unzip_handle);
    BYTE *piece = nullptr;
    std::string madeFolder;  // the last folder made: entries of one folder come together
    int result = 0;
    auto finish = [&](int code) {
        if (piece) TavixDeallocatePtr(archive->session, piece);
        return code;
    };
    for (zip_item_storage *entry = archive->entries; entry; entry = entry->next) {
        // An entry already holding data is written from it unless replace asks for the
        // archive's bytes; every other entry is inflated straight into its file.
        const bool kept = entry->data && !replace;
        if (!kept && (!unzip || !entry->name || !tavix_zip::GoToEntry(unzip, entry))) return finish(2);
        uint64_t size = 0;
        if (!kept) {
            entry->DeleteData();
            entry->flags &= WORD(~ZIP_ITEM_DATA);
            if (!tavix_zip::CurrentEntrySize(archive, unzip, &size)) {
                result = 1;  // a damaged entry is not written (an empty file would pass for it)
                continue;
            }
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
            if (!MakeFolders(path, path.size() - 1)) return finish(1);
            continue;
        }
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (folder != madeFolder) {
            if (!MakeFolders(path, slash)) return finish(1);
            madeFolder = folder;
        }
        if (!kept && !piece) {
            piece = TavixAllocatePtr(archive->session, __LINE__, "tavixzip", int(kUnzipPiece), 0);
            if (!piece) return finish(1);
        }
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return finish(1);
        Inflated outcome = Inflated::kWhole;
        if (kept) {
            if (std::fwrite(entry->data, 1, entry->length, f) != entry->length) outcome = Inflated::kWriteFailed;
        } else {
            outcome = InflateInto(unzip, size, piece, f);
        }
        if (std::fclose(f) != 0 && outcome == Inflated::kWhole) outcome = Inflated::kWriteFailed;
        if (outcome != Inflated::kWhole) {
            std::remove(path.c_str());  // no partial file passes for the entry
            if (outcome == Inflated::kWriteFailed) return finish(1);
            result = 1;
        }
    }
    return finish(result);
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
