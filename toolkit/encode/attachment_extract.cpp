// Reading attachments out: whole into memory, to a file, and streamed with CR LF as LF to
// a FILE or to the session cache.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "toolkit/encode/attachments.h"
#include "toolkit/encode/md5.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/output_files/hidden_names.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;

// State of one streamed export: where the bytes go, and whether the previous piece ended
// in a CR whose LF may open the next piece.
struct stream_export {
    FILE *file;
    ZADLsiSession *session;
    bool pending_cr;
};

void Put(stream_export *s, const BYTE *bytes, size_t n) {
    if (n == 0) return;
    if (s->file) fwrite(bytes, 1, n, s->file);
    else s->session->CopyToCachedStuff(DWORD(n), ATTACHMENT_STREAM_CACHE, bytes, 0);
}

// Writes the piece with each CR LF pair as LF (to a FILE) or left out (to the cache).
// Runs between pairs go out whole.
void PutWithoutCRLF(stream_export *s, const BYTE *data, DWORD length) {
    static const BYTE kLF = '\n', kCR = '\r';
    const bool toFile = s->file != nullptr;
    DWORD i = 0;
    if (s->pending_cr) {
        s->pending_cr = false;
        if (length > 0 && data[0] == '\n') {
            if (toFile) Put(s, &kLF, 1);
            i = 1;
        } else {
            Put(s, &kCR, 1);
        }
    }
    DWORD run = i;
    while (i < length) {
        const void *cr = std::memchr(data + i, '\r', length - i);
        if (!cr) break;
        DWORD at = DWORD(static_cast<const BYTE *>(cr) - data);
        if (at + 1 == length) {
            // A CR at the end of the piece: the next piece decides.
            Put(s, data + run, at - run);
            s->pending_cr = true;
            return;
        }
        if (data[at + 1] == '\n') {
            Put(s, data + run, at - run);
            if (toFile) Put(s, &kLF, 1);
            run = i = at + 2;
        } else {
            i = at + 1;
        }
    }
    Put(s, data + run, length - run);
}

STATUS StreamExport(NOTEHANDLE note, const char *name, ENCRYPTION_KEY *key, stream_export *state) {
    if (!name) return ERR_NOT_FOUND;
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, nullptr);
    if (status == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;
    if (status) return status;
    status = NSFNoteExtractWithCallback(note, item, key, 0,
                                        state->file ? ExportStreamFromAttachment_Fragment
                                                    : ExportStreamFromAttachmentToCache_Fragment,
                                        state);
    if (state->pending_cr) {
        static const BYTE kCR = '\r';
        Put(state, &kCR, 1);
    }
    return status;
}

}  // namespace

STATUS ExtractFileToBuffer(NOTEHANDLE note, const char *name, BYTE **buffer, DWORD *size, int remove) {
    if (buffer) *buffer = nullptr;
    if (size) *size = 0;
    if (!name || !buffer) return kFailed;
    BLOCKID item;
    FILEOBJECT object;
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, &object);
    if (status) return status;
    std::vector<BYTE> content;
    status = ReadAttachmentContent(note, name, item, object, &content);
    if (status) return status;
    BYTE *out = new (std::nothrow) BYTE[content.size() + 1];
    if (!out) return 263;
    if (!content.empty()) std::memcpy(out, content.data(), content.size());
    out[content.size()] = 0;
    *buffer = out;
    if (size) *size = DWORD(content.size());
    if (remove) NSFItemDeleteByBLOCKID(note, item);
    return 0;
}

STATUS ExtractFirstFileCopyingName(NOTEHANDLE note, const char *prefix, char *outPath) {
    if (!outPath) return kFailed;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        // The stored name is outside input: only its last component names the file.
        std::string_view name = cursor.name();
        size_t slash = name.find_last_of("/\\");
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return kFailed;
        // Never a name of the writers' own hidden kinds, which a sweep would take.
        const std::string file = zvfiles::DocumentFileName(name);
        int n = std::snprintf(outPath, 256, "%s%s", prefix ? prefix : "", file.c_str());
        if (n < 0 || n >= 256) return kFailed;
        BLOCKID item = cursor.item();
        cursor.Unlock();
        return NSFNoteExtractFile(note, item, outPath, nullptr);
    }
    return cursor.status();
}

STATUS ExtractFileGivenName(NOTEHANDLE note, const char *name, const char *path) {
    if (!name) return kFailed;
    BLOCKID item;
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, nullptr);
    if (status) return status;
    return NSFNoteExtractFile(note, item, path, nullptr);
}

STATUS ExportStreamFromAttachment_Fragment(const BYTE *data, DWORD length, void *context) {
    if (data && length) PutWithoutCRLF(static_cast<stream_export *>(context), data, length);
    return 0;
}

STATUS ExportStreamFromAttachmentToCache_Fragment(const BYTE *data, DWORD length, void *context) {
    if (data && length) PutWithoutCRLF(static_cast<stream_export *>(context), data, length);
    return 0;
}

STATUS ExportStreamFromAttachment(NOTEHANDLE note, const char *name, ENCRYPTION_KEY *key, FILE *file) {
    if (!file) return 0;
    stream_export state{file, nullptr, false};
    return StreamExport(note, name, key, &state);
}

STATUS ExportStreamFromAttachmentToCache(ZADLsiSession *session, NOTEHANDLE note, const char *name,
                                         ENCRYPTION_KEY *key) {
    if (!session) return kFailed;
    stream_export state{nullptr, session, false};
    return StreamExport(note, name, key, &state);
}

namespace {

// The file an extraction writes to, the errno of its failed write, and the digest of what
// it wrote when one is asked for.
struct Piece {
    int fd;
    int error;
    md5_context *digest;
};

// Writes each piece of an extraction to the descriptor in ctx; a failed write is said by
// its cause (a full disk as such).
STATUS WritePiece(const BYTE *data, DWORD length, void *ctx) {
    Piece *piece = static_cast<Piece *>(ctx);
    if (piece->digest) MD5HashProcessPartial(piece->digest, data, length);
    while (length > 0) {
        const ssize_t n = write(piece->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            piece->error = n < 0 ? errno : EIO;
            return OSStatusFromErrno(piece->error);
        }
        data += n;
        length -= DWORD(n);
    }
    return NOERROR;
}

}  // namespace

STATUS ExtractFileBeside(NOTEHANDLE note, BLOCKID item, const char *path, char *digest) {
    if (!path || !*path) return ERR_BAD_ARGUMENT;
    zvfiles::SideFile file;
    if (const int error = file.Begin(path)) return OSStatusFromErrno(error);
    md5_context context;
    if (digest) MD5HashPrepare(&context);
    Piece piece{file.Descriptor(), 0, digest ? &context : nullptr};
    const STATUS status = NSFNoteExtractWithCallback(note, item, nullptr, 0, WritePiece, &piece);
    if (digest && (status != NOERROR || MD5HashFinalize(&context, digest) != NOERROR)) digest[0] = '\0';
    // A file the system does not let be written is lost to the output it goes beside: the
    // output's set fails with it, whatever its caller makes of the status.
    if (piece.error && zvfiles::SystemError(piece.error)) zvfiles::FailCurrentSet(piece.error);
    const int finished = file.Finish(status == NOERROR);
    return status ? status : finished ? OSStatusFromErrno(finished) : NOERROR;
}
