// Writing attachments: from the segments of a session cache, and as copies of another
// note's attachment under a free name. The "$FILE" item is appended only once its object
// holds the content, so a failed write leaves no item that names a broken object.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr DWORD kCopyPiece = 16384;
constexpr int kLastCandidate = 999;
constexpr size_t kLongName = 23;  // longer names are copied as att<n><extension>

// The attachment a cache segment of kind 1 or 2 names: its bytes up to the first NUL.
std::string_view SegmentName(const cachedstuff_info *segment) {
    const char *text = reinterpret_cast<const char *>(segment->data);
    return std::string_view(text, strnlen(text, segment->used));
}

bool TargetHolds(NOTEHANDLE note, std::string_view name) {
    AttachmentCursor cursor(note);
    while (cursor.Next())
        if (cursor.Matches(name)) return true;
    return false;
}

// A name the target note does not hold yet: the name itself, else numbered candidates.
// False when all of them are taken.
bool ChooseCopyName(NOTEHANDLE target, const char *name, std::string *chosen) {
    std::string_view given(name);
    if (!TargetHolds(target, given)) {
        *chosen = given;
        return true;
    }
    size_t dot = given.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? given : given.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : given.substr(dot);
    for (int i = 2; i <= kLastCandidate; ++i) {
        std::string candidate = given.size() <= kLongName ? std::string(stem) + "_" + std::to_string(i)
                                                         : "att" + std::to_string(i);
        candidate += extension;
        if (!TargetHolds(target, candidate)) {
            *chosen = std::move(candidate);
            return true;
        }
    }
    return false;
}

}  // namespace

STATUS CreateAttachmentBackendFromCache(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note, NOTEHANDLE source,
                                        const char *name, const char *cacheName) {
    if (!session || !name || !*name) return kFailed;
    if (!source) source = note;
    if (session->LengthOfCachedStuff(cacheName) == 0) return ERR_ITEM_NOT_FOUND;

    // First pass: the exact size, so that the object is allocated once.
    DWORD total = 0;
    for (cachedstuff_info *s = session->GetNextCache(cacheName, nullptr); s; s = session->GetNextCache(cacheName, s)) {
        if (s->kind == CACHE_KIND_APPENDED) {
            total += s->used;
            continue;
        }
        std::string_view attachment = SegmentName(s);
        FILEOBJECT object;
        if (FindAttachmentItem(source, attachment.data(), WORD(attachment.size()), nullptr, &object)) continue;
        if (s->kind == CACHE_KIND_ATTACHMENT)
            total += object.FileSize;
        else if (s->kind == CACHE_KIND_ATTACHMENT_BASE64 && object.FileSize)
            total += Base64StreamLengthFromBuffer(reinterpret_cast<const BYTE *>(""), object.FileSize, B64_MODE_CRLF, 1);
    }

    DWORD objectId = 0;
    STATUS status = NSFDbAllocObject(db, total, NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (status) return status & ERR_MASK;

    // Second pass: the content at a running offset.
    DWORD offset = 0;
    STATUS readFailure = 0;
    std::vector<BYTE> content;
    std::vector<char> text;
    for (cachedstuff_info *s = session->GetNextCache(cacheName, nullptr); s && !status;
         s = session->GetNextCache(cacheName, s)) {
        const BYTE *bytes = s->data;
        DWORD count = s->used;
        if (s->kind != CACHE_KIND_APPENDED) {
            std::string_view attachment = SegmentName(s);
            BLOCKID item;
            FILEOBJECT object;
            if (FindAttachmentItem(source, attachment.data(), WORD(attachment.size()), &item, &object)) continue;
            if (STATUS read = ReadAttachmentContent(source, std::string(attachment).c_str(), item, object, &content)) {
                if (!readFailure) readFailure = read;
                continue;
            }
            if (content.size() > object.FileSize) content.resize(object.FileSize);  // as sized in the first pass
            bytes = content.data();
            count = DWORD(content.size());
            if (s->kind == CACHE_KIND_ATTACHMENT_BASE64) {
                if (count == 0) continue;
                text.resize(size_t(Base64StreamLengthFromBuffer(bytes, count, B64_MODE_CRLF, 1)) + 1);
                count = GenerateBase64StreamFromBuffer(session, text.data(), bytes, count, nullptr, B64_MODE_CRLF, 1);
                bytes = reinterpret_cast<const BYTE *>(text.data());
            }
        }
        if (count > total - offset) count = total - offset;
        status = WriteObjectBytes(db, objectId, offset, bytes, count);
        offset += count;
    }
    // What a source that could not be read left out stays zero at the end (the object
    // starts zero-filled).
    if (!status) {
        FILEOBJECT object{};
        object.ObjectType = OBJECT_FILE;
        object.RRV = objectId;
        object.FileSize = total;
        OSCurrentTIMEDATE(&object.FileCreated);
        object.FileModified = object.FileCreated;
        status = AppendFileItem(note, object, name);
    }
    if (status) {
        NSFDbFreeObject(db, objectId);
        return status & ERR_MASK;
    }
    return readFailure & ERR_MASK;
}

STATUS CopyAttachmentBackend(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char *name, char *newName) {
    if (!name || !*name) return ERR_NOT_FOUND;
    BLOCKID item;
    FILEOBJECT object;
    STATUS status = FindAttachmentItem(source, name, WORD(strnlen(name, 0xFFFF)), &item, &object);
    if (status == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;
    if (status) return status;

    std::string chosen;
    if (!ChooseCopyName(target, name, &chosen)) return kFailed;
    if (chosen.size() > ATTACHMENT_NAME_MAX) chosen.resize(ATTACHMENT_NAME_MAX);
    if (newName) std::snprintf(newName, 256, "%s", chosen.c_str());

    // The new object holds exactly the stored bytes (compressed ones stay compressed).
    DWORD stored = 0;
    status = NSFDbGetObjectSize(db, object.RRV, OBJECT_FILE, &stored, nullptr, nullptr);
    if (status) return status & ERR_MASK;
    DWORD objectId = 0;
    status = NSFDbAllocObject(db, stored, NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (status) return status & ERR_MASK;

    for (DWORD offset = 0; offset < stored && !status;) {
        DWORD piece = stored - offset < kCopyPiece ? stored - offset : kCopyPiece;
        DHANDLE memory = NULLHANDLE;
        status = NSFDbReadObject(db, object.RRV, offset, piece, &memory);
        if (status) {
            LogAttachmentReadError(source, ATTACHMENT_MESSAGE_PRODUCT, name, status);
            break;
        }
        status = NSFDbWriteObject(db, objectId, memory, offset, piece);
        OSMemFree(memory);
        offset += piece;
    }
    if (!status) {
        FILEOBJECT copy = object;
        copy.RRV = objectId;
        copy.FileCreated = TIMEDATE{};
        copy.FileModified = TIMEDATE{};
        status = AppendFileItem(target, copy, chosen);
        if (!status) return NSFNoteUpdate(target, UPDATE_FORCE);
    }
    NSFDbFreeObject(db, objectId);
    return status & ERR_MASK;
}
