// Adders that fill an archive entry from Base64 text or from a disk file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/pool.h"
#include "zvp/environment.h"

namespace {

// Bytes of the session text buffer that a text result may fill.
constexpr size_t kTextBufferUse = 65342;

int OpenForReading(const char *path) { return OpenInput(path); }

// Writes the open file as one deflated entry, piece by piece through the text buffer.
int AddFileContent(ZADLsiSession *session, zipstorage *archive, const char *name, int fd) {
    uint64_t remaining = TavixGetFHFileLength(fd);
    if (remaining == 0) return -1;
    BYTE *piece = reinterpret_cast<BYTE *>(session->text_buffer);
    int status = 0;
    bool opened = false;
    while (remaining > 0) {
        ssize_t n = ::read(fd, piece, size_t(std::min<uint64_t>(remaining, ZIP_FILE_PIECE)));
        if (n <= 0) break;
        remaining -= uint64_t(n);
        status = TavixAddToZipFile(archive, name, piece, DWORD(n), !opened, remaining == 0, 0);
        if (status != 0) return status;
        opened = true;
    }
    // A file that ended early still leaves a closed entry.
    if (opened && remaining > 0) status = TavixAddToZipFile(archive, name, piece, 0, 0, 1, 0);
    return status;
}

}  // namespace

int TavixAddFromB64ToZipFile(ZADLsiSession *session, zipstorage *archive, const char *name, const char *text,
                             int open, int close, int store) {
    if (!session || !text) return ZIP_STATUS_BAD_ARGUMENT;
    size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFu) return ZIP_STATUS_BAD_ARGUMENT;
    // The decoder writes at most three bytes for every four characters: text that may
    // decode to more than the text buffer holds gets a block of its own.
    size_t most = length / 4 * 3 + 3;
    BYTE *block = nullptr;
    BYTE *bytes = reinterpret_cast<BYTE *>(session->text_buffer);
    if (most > kTextBufferUse) {
        if (most >= 0x7FFFFFFF) return ZIP_STATUS_BAD_ARGUMENT;
        block = TavixAllocatePtr(session, __LINE__, "tavixzip", int(most), 0);
        if (!block) return ZIP_STATUS_BAD_ARGUMENT;
        bytes = block;
    }
    DWORD count = B64ToBinaryL(text, bytes, DWORD(length));
    int status = TavixAddToZipFile(archive, name, bytes, count, open, close, store);
    if (block) TavixDeallocatePtr(session, block);
    return status;
}

int TavixAddFromGraphicFileToZipFile(ZADLsiSession *session, zipstorage *archive, const char *name,
                                     const char *path) {
    if (!session || !path) return -1;
    int fd = OpenForReading(path);
    if (fd < 0) return -1;
    int status = AddFileContent(session, archive, name, fd);
    ::close(fd);
    return status;
}

int TavixAddFromFileToZipFile(ZADLsiSession *session, zipstorage *archive, const char *name, const char *path) {
    if (!session || !path) return -1;
    int fd = OpenForReading(path);
    if (fd < 0) {
        char directory[MAXPATH] = {};
        OSGetDataDirectory(directory);
        fd = OpenForReading((std::string(directory) + "/" + path).c_str());
        if (fd < 0) return -1;
    }
    int status = AddFileContent(session, archive, name, fd);
    ::close(fd);
    return status;
}
