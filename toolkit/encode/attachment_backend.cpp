// Attachment look-up, content reads and writing bytes as a new attachment.
#include "toolkit/encode/attachment_backend.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

constexpr WORD kFileItemFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
constexpr WORD kNameLength = sizeof(ITEM_NAME_ATTACHMENT) - 1;

// True when one "$FILE" value names the file (same length, case ignored); its file object
// goes to *object.
bool ValueNames(BLOCKID value, DWORD valueLength, const char *name, WORD nameLength, FILEOBJECT *object) {
    const DWORD fixed = 2 + ODSLength(ODS_FILEOBJECT);
    if (valueLength < fixed) return false;
    char *p = OSLockBlock(char, value);
    if (!p) return false;
    WORD type;
    std::memcpy(&type, p, 2);
    void *at = p + ODSLength(ODS_WORD);
    bool match = type == TYPE_OBJECT && ODSReadMemory(&at, ODS_FILEOBJECT, object, 1) == NOERROR &&
                 object->FileNameLength == nameLength && fixed + nameLength <= valueLength &&
                 strncasecmp(static_cast<const char *>(at), name, nameLength) == 0;
    OSUnlockBlock(value);
    return match;
}

STATUS CollectFragment(const BYTE *data, DWORD length, void *context) {
    auto *content = static_cast<std::vector<BYTE> *>(context);
    content->insert(content->end(), data, data + length);
    return NOERROR;
}

}  // namespace

STATUS FindAttachmentItem(NOTEHANDLE note, const char *name, WORD nameLength, BLOCKID *item, FILEOBJECT *object) {
    if (!name) return ERR_BAD_ARGUMENT;
    BLOCKID current, value;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, kNameLength, &current, nullptr, &value, &valueLength);
    while (status == NOERROR) {
        FILEOBJECT found{};
        if (ValueNames(value, valueLength, name, nameLength, &found)) {
            if (item) *item = current;
            if (object) *object = found;
            return NOERROR;
        }
        BLOCKID previous = current;
        status = NSFItemInfoNext(note, previous, ITEM_NAME_ATTACHMENT, kNameLength, &current, nullptr, &value,
                                 &valueLength);
    }
    return status;
}

STATUS ReadAttachmentContent(NOTEHANDLE note, const char *name, BLOCKID item, const FILEOBJECT &object,
                             std::vector<BYTE> *content) {
    content->clear();
    STATUS status;
    if (object.CompressionType == COMPRESS_NONE) {
        DBHANDLE db = NULLHANDLE;
        NSFNoteGetInfo(note, _NOTE_DB, &db);
        DHANDLE memory = NULLHANDLE;
        status = NSFDbReadObject(db, object.RRV, 0, 0xFFFFFFFFu, &memory);
        if (status == NOERROR) {
            DWORD stored = 0;
            OSMemGetSize(memory, &stored);
            // Never more than the object holds, however large the recorded file size.
            DWORD n = object.FileSize < stored ? object.FileSize : stored;
            const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(memory));
            if (bytes) content->assign(bytes, bytes + n);
            OSUnlockObject(memory);
            OSMemFree(memory);
        }
    } else {
        content->reserve(object.FileSize);
        status = NSFNoteExtractWithCallback(note, item, nullptr, 0, CollectFragment, content);
    }
    if (status != NOERROR) {
        char unid[33];
        NoteUniversalIdText(note, unid);
        AddInLogMessageText("%s: Error reading attached file %s in %s", status, ATTACHMENT_MESSAGE_PRODUCT, name,
                            unid);
    }
    return status;
}

void NoteUniversalIdText(NOTEHANDLE note, char *out) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    std::snprintf(out, 33, "%.8lX%.8lX%.8lX%.8lX", static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
}

STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char *name, const void *bytes,
                                         DWORD count) {
    if (!name || (!bytes && count)) return ERR_BAD_ARGUMENT;
    size_t nameLength = std::strlen(name);
    WORD fixed = ODSLength(ODS_FILEOBJECT);
    if (nameLength > MAXONESEGSIZE - 2 - fixed) return ERR_BAD_ARGUMENT;

    DWORD objectId = 0;
    STATUS status = NSFDbAllocObject(db, count, NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (status) return status & ERR_MASK;

    FILEOBJECT object{};
    object.ObjectType = OBJECT_FILE;
    object.RRV = objectId;
    object.FileNameLength = WORD(nameLength);
    object.FileSize = count;
    OSCurrentTIMEDATE(&object.FileCreated);
    object.FileModified = object.FileCreated;

    DWORD valueLength = DWORD(2 + fixed + nameLength);
    DHANDLE value = NULLHANDLE;
    status = OSMemAlloc(0, valueLength, &value);
    if (status) {
        NSFDbFreeObject(db, objectId);
        return status & ERR_MASK;
    }
    char *p = static_cast<char *>(OSLockObject(value));
    WORD type = TYPE_OBJECT;
    std::memcpy(p, &type, 2);
    void *at = p + 2;
    ODSWriteMemory(&at, ODS_FILEOBJECT, &object, 1);
    std::memcpy(at, name, nameLength);
    OSUnlockObject(value);

    status = NSFItemAppendObject(note, kFileItemFlags, ITEM_NAME_ATTACHMENT, kNameLength, BLOCKID{value, 0},
                                 valueLength, TRUE);
    if (status) {
        OSMemFree(value);
        return status & ERR_MASK;
    }
    if (count == 0) return NOERROR;

    DHANDLE data = NULLHANDLE;
    status = OSMemAlloc(0, count, &data);
    if (status) return status & ERR_MASK;
    std::memcpy(OSLockObject(data), bytes, count);
    OSUnlockObject(data);
    status = NSFDbWriteObject(db, objectId, data, 0, count);
    OSMemFree(data);
    return status & ERR_MASK;
}
