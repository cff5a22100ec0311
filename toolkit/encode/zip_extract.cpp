// Whole-archive operations: unzipping every entry to disk, and copying the entries on one
// side of a marker entry into the archive being written.
//
// An entry's file is written whole: under a temporary name, put in place only when every
// byte is in it, so that a failure or a kill never leaves a cut file under its name nor
// loses the earlier file of that name. Unzipped beside an output (a set of files is current
// on the thread), the files join that set and go into place with the output; an unzip that
// fails then fails the set, and every earlier file stays. Otherwise each file goes into
// place as soon as it is whole.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "toolkit/encode/zip_entry_reader.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/pool.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"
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

// Creates, one level at a time, the folder ending at every '/' of path up to position upTo;
// a folder made joins the current set of files, which removes it again when it fails. 0 or
// an errno.
int MakeFolders(const std::string &path, size_t upTo) {
    for (size_t at = path.find('/', 1); at != std::string::npos && at <= upTo; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0) continue;  // there already (mkdir below says what it is)
        // Recorded before it is made, so that the sweep after a kill removes it when empty.
        if (const int error = zvfiles::NoteFolderMaking(folder)) return error;
        if (zvfiles::MakeFolder(folder, kDirectoryMode) == 0) zvfiles::NoteFolderMade(folder);
        else if (errno != EEXIST) return errno;
    }
    return 0;
}

// The file of one entry: in the set of files current on this thread, else alone (see the
// top of the file).
class EntryFile {
public:
    // 0 or an errno.
    int Begin(const std::string &path) {
        in_set_ = zvfiles::SideFiles::Current() != nullptr;
        return in_set_ ? side_.Begin(path) : alone_.Begin(path);
    }
    int Descriptor() const { return in_set_ ? side_.Descriptor() : alone_.Descriptor(); }
    // Puts the file in place (or leaves it to its set) when whole, else removes it. 0 or
    // the errno of a file that could not be put in place.
    int Finish(bool whole) {
        if (in_set_) return side_.Finish(whole);
        if (whole) return alone_.Commit();
        alone_.Discard();
        return 0;
    }

private:
    zvfiles::SideFile side_;
    zvfiles::WholeFile alone_;
    bool in_set_ = false;
};

// Writes the bytes to the descriptor. 0 or an errno.
int WriteAll(int fd, const BYTE *bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes += n;
        count -= size_t(n);
    }
    return 0;
}

enum class Inflated { kWhole, kBadEntry, kWriteFailed };

// Inflates the current entry straight into the file, piece by piece; the close checks the
// CRC. A write that fails leaves its errno in *error.
Inflated InflateInto(unzFile unzip, uint64_t size, BYTE *piece, int fd, int *error) {
    if (unzOpenCurrentFilePassword(unzip, nullptr) != UNZ_OK) return Inflated::kBadEntry;
    Inflated result = Inflated::kWhole;
    uint64_t total = 0;
    int n = 0;
    while ((n = unzReadCurrentFile(unzip, piece, unsigned(kUnzipPiece))) > 0) {
        total += uint64_t(n);
        if ((*error = WriteAll(fd, piece, size_t(n)))) {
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
    std::set<std::string> swept;  // folders cleared of what killed writers left
    int result = 0;
    auto finish = [&](int code) {
        if (piece) TavixDeallocatePtr(archive->session, piece);
        return code;
    };
    // An unzip that cannot go on fails the set of files it writes into, if any.
    auto fail = [&](int error) {
        zvfiles::FailCurrentSet(error ? error : EIO);
        return finish(1);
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
            if (const int error = MakeFolders(path, path.size() - 1)) return fail(error);
            continue;
        }
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        if (folder != madeFolder) {
            if (const int error = MakeFolders(path, slash)) return fail(error);
            madeFolder = folder;
        }
        if (swept.insert(folder).second) zvfiles::RemoveLeftovers(folder.empty() ? "." : folder, false);
        if (!kept && !piece) {
            piece = TavixAllocatePtr(archive->session, __LINE__, "tavixzip", int(kUnzipPiece), 0);
            if (!piece) return fail(ENOMEM);
        }
        EntryFile file;
        if (const int error = file.Begin(path)) return fail(error);
        int error = 0;
        Inflated outcome = Inflated::kWhole;
        if (kept) {
            if ((error = WriteAll(file.Descriptor(), entry->data, entry->length))) outcome = Inflated::kWriteFailed;
        } else {
            outcome = InflateInto(unzip, size, piece, file.Descriptor(), &error);
        }
        // No partial file passes for the entry, nor takes the place of an earlier one.
        if (outcome == Inflated::kWhole) {
            if ((error = file.Finish(true))) outcome = Inflated::kWriteFailed;
        } else {
            file.Finish(false);
        }
        if (outcome == Inflated::kWriteFailed) return fail(error);
        if (outcome == Inflated::kBadEntry) result = 1;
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
