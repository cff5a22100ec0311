// Base64 of a note's attachment: read whole and encoded line by line when stored as is,
// streamed through the platform's extraction when compressed, and repaired through a
// private temporary file when the compressed object is no smaller than the file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/base64_lines.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/input_files.h"
#include "zvp/addin.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kRepairLines = 512;  // lines' worth of bytes per read of the repair file

const char *Product(ZADLsiSession *session) {
    return session && session->product_name[0] ? session->product_name : ATTACHMENT_MESSAGE_PRODUCT;
}

// The directory of temporary files: TEMP, else TMP, else /tmp/; always ending in '/'.
std::string TemporaryDirectory() {
    const char *dir = getenv("TEMP");
    if (!dir || !*dir) dir = getenv("TMP");
    if (!dir || !*dir) dir = "/tmp/";
    std::string path(dir);
    if (path.back() != '/') path += '/';
    return path;
}

// Starts a stream state for the attachment layout of the mode.
void StartState(base64_stream_state *state, WORD mode) {
    *state = base64_stream_state{};
    state->mode = mode;
    bool crlf = mode == B64_MODE_CRLF || mode == B64_MODE_JSON;
    state->line_end = crlf ? "\r\n" : "\n";
    state->line_end_length = crlf ? 2 : 1;
}

// Extracts the damaged attachment to a new private file (created exclusively, mode 0600)
// and feeds it to the stream. False when the file cannot be made or read.
bool RepairThroughFile(ZADLsiSession *session, NOTEHANDLE note, BLOCKID item, base64_stream_state *state) {
    const DWORD lineBytes = state->mode == B64_MODE_ICAL ? B64_INDENT_LINE_BYTES : B64_LINE_BYTES;
    std::vector<BYTE> piece;
    try {
        piece.resize(size_t(kRepairLines) * lineBytes + 1);
    } catch (...) {
        return false;
    }
    std::string path = TemporaryDirectory() + "ZVXXXXXX";
    int fd = zvfiles::MakePrivateFile(path);
    if (fd < 0) return false;
    bool fed = false;
    if (NSFNoteExtractFileExt(note, item, path.c_str(), nullptr, EXTRACT_TOLERANT) == NOERROR) {
        // The extraction puts a new file in the name's place: it is read from there.
        close(fd);
        fd = OpenInput(path.c_str(), O_NOFOLLOW);
        fed = fd >= 0;
        for (;;) {
            ssize_t n = read(fd, piece.data(), piece.size() - 1);
            if (n < 0) {
                fed = false;
                break;
            }
            if (n == 0) break;
            GenerateBase64StreamFromAttachment_Fragment(piece.data(), DWORD(n), state);
        }
        if (fed) AddInLogMessageText("%s: Defect corrected! Attachment compression size fixed.", 0, Product(session));
    }
    if (fd >= 0) close(fd);
    zvfiles::RemoveName(path);
    return fed;
}

}  // namespace

DWORD GenerateBase64StreamFromAttachment(ZADLsiSession *session, NOTEHANDLE note, char *output, const char *name,
                                         ENCRYPTION_KEY *key, FILE *file, WORD mode) {
    if (!name) return ERR_NOT_FOUND;
    BLOCKID item;
    FILEOBJECT object;
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, &object);
    if (status == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;
    if (status) return status;
    return GenerateBase64StreamFromAttachmentItem(session, note, item, object, name, output, key, file, mode);
}

DWORD GenerateBase64StreamFromAttachmentItem(ZADLsiSession *session, NOTEHANDLE note, BLOCKID item,
                                             const FILEOBJECT &object, const char *name, char *output,
                                             ENCRYPTION_KEY *key, FILE *file, WORD mode) {
    if (object.FileSize == 0) return 0;
    if (!output && !file) return 0;

    const DBHANDLE db = NoteDatabase(note);
    if (object.CompressionType == COMPRESS_NONE) {
        DHANDLE memory = NULLHANDLE;
        const STATUS status = NSFDbReadObject(db, object.RRV, 0, 0xFFFFFFFFu, &memory);
        if (status) {
            LogAttachmentReadError(note, Product(session), name ? name : "", status);
            return status;  // an unreadable attachment is an error, not empty text
        }
        DWORD stored = 0;
        OSMemGetSize(memory, &stored);
        const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(memory));
        DWORD count = object.FileSize < stored ? object.FileSize : stored;
        b64::Layout layout = b64::MakeLayout(mode, 1, true);
        DWORD result = 0;
        if (file) {
            b64::Sink sink(file);
            b64::PutAll(sink, layout, bytes, count);
            sink.Finish();
        } else {
            b64::Sink sink(output);
            b64::PutAll(sink, layout, bytes, count);
            sink.Finish();
            result = sink.count();
        }
        OSUnlockObject(memory);
        OSMemFree(memory);
        return result;
    }

    base64_stream_state state;
    StartState(&state, mode);
    state.file = file;
    state.output = file ? nullptr : output;
    DWORD stored = 0;
    if (NSFDbGetObjectSize(db, object.RRV, OBJECT_FILE, &stored, nullptr, nullptr) == NOERROR &&
        stored >= object.FileSize) {
        AddInLogMessageText("%s: Defect detected! Attachment with incorrect compression size.", 0, Product(session));
        if (RepairThroughFile(session, note, item, &state)) return Base64StreamFinish(&state);
        StartState(&state, mode);  // start over through the extraction
        state.file = file;
        state.output = file ? nullptr : output;
    }
    const STATUS status =
        NSFNoteExtractWithCallback(note, item, key, 0, GenerateBase64StreamFromAttachment_Fragment, &state);
    if (status) return status;
    return Base64StreamFinish(&state);
}

DWORD GenerateBase64StreamFromAttachmentToCache(ZADLsiSession *session, NOTEHANDLE note, const char *cacheName,
                                                const char *name, ENCRYPTION_KEY *key, WORD mode) {
    if (!name) return ERR_NOT_FOUND;
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, nullptr);
    if (status == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;
    if (status) return status;
    return GenerateBase64StreamFromAttachmentItemToCache(session, note, item, cacheName, key, mode);
}

DWORD GenerateBase64StreamFromAttachmentItemToCache(ZADLsiSession *session, NOTEHANDLE note, BLOCKID item,
                                                    const char *cacheName, ENCRYPTION_KEY *key, WORD mode) {
    if (!session) return 0;
    base64_stream_state state{};
    state.session = session;
    const char *cache = cacheName && *cacheName ? cacheName : "n/a";
    std::strncpy(state.cache_name, cache, sizeof state.cache_name - 1);
    state.mode = mode;
    const STATUS status =
        NSFNoteExtractWithCallback(note, item, key, 0, GenerateBase64StreamFromAttachment_Fragment, &state);
    if (status) return status;
    return Base64StreamFinish(&state);
}
