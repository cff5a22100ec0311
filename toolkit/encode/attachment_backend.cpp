// The "$FILE" walk, attachment look-up, content reads and writing bytes as a new attachment.
#include "toolkit/encode/attachment_backend.h"

#include <algorithm>
#include <new>

#include <cstdio>
#include <cstring>

#include "toolkit/encode/attachment_index.h"
#include "toolkit/session/utilities.h"

#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

// Reads and writes the "$FILE" items of a note and the database objects they refer to. Look-ups
// run an AttachmentCursor over the items, copy out what matches and let AlikeAttachments choose by
// index. Content is then read straight from the object, or gathered piece by piece through
// CollectFragment when it is compressed. Writing goes the other way: the object gets its bytes
// first, then an item carrying its RRV is appended, so each failure path has to undo what came
// before it.
constexpr WORD kFileItemFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
constexpr WORD kItemNameLength = sizeof(ITEM_NAME_ATTACHMENT) - 1;

// Recorded file sizes come from the note and may be wrong: they only size a first
// reservation, never more than this.
constexpr DWORD kMaxReserve = 64u * 1024u * 1024u;

// Receives the extraction's pieces in call order; context is the caller's vector. Running out of
// memory becomes a status here, so that the exception does not pass through the platform's
// extraction call.
STATUS CollectFragment(const BYTE *data, DWORD length, void *context) {
    auto *content = static_cast<std::vector<BYTE> *>(context);
    try {
        content->insert(content->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        return ERR_MEMORY;
    }
    return NOERROR;
}

}  // namespace

bool AttachmentCursor::Next() {
    // Must come before valueBlock_ is overwritten below, since the unlock needs the block that was
    // locked.
    Unlock();
    if (!started_) {
        started_ = true;
        status_ = NSFItemInfo(note_, ITEM_NAME_ATTACHMENT, kItemNameLength, &item_, nullptr, &valueBlock_,
                              &valueLength_);
    } else {
        status_ = nextStatus_;
        item_ = nextItem_;
        valueBlock_ = nextValue_;
        valueLength_ = nextLength_;
    }
    if (status_ != NOERROR) return false;
    // With two items, the first call finds both, the second hands out the stored one and keeps the
    // end status in nextStatus_, and the third returns false with it.
    nextStatus_ = NSFItemInfoNext(note_, item_, ITEM_NAME_ATTACHMENT, kItemNameLength, &nextItem_, nullptr,
                                  &nextValue_, &nextLength_);
    // The result is ignored on purpose of the walk: an item whose value cannot be read still
    // becomes current, with valid() false.
    Load();
    return true;
}

bool AttachmentCursor::Load() {
    valid_ = false;
    name_ = {};
    object_ = FILEOBJECT{};
    value_ = OSLockBlock(char, valueBlock_);
    if (!value_) return false;
    const DWORD fixed = ODSLength(ODS_WORD) + ODSLength(ODS_FILEOBJECT);
    if (valueLength_ < fixed) return false;
    WORD type;
    std::memcpy(&type, value_, sizeof type);
    if (type != TYPE_OBJECT) return false;
    // ODSReadMemory moves this pointer past the file object, which leaves it at the first byte of
    // the name.
    void *at = value_ + ODSLength(ODS_WORD);
    if (ODSReadMemory(&at, ODS_FILEOBJECT, &object_, 1) != NOERROR) return false;
    // The subtraction cannot wrap, as valueLength_ is at least fixed here. A value 10 bytes longer
    // than fixed admits names of up to 10 bytes.
    if (object_.FileNameLength > valueLength_ - fixed) return false;  // a name running past the value
    // A view into the locked value without a closing NUL; it is gone after Unlock, so callers copy
    // what they keep.
    name_ = std::string_view(static_cast<const char *>(at), object_.FileNameLength);
    valid_ = true;
    return true;
}

bool AttachmentCursor::Matches(std::string_view name) const {
    return valid_ && SameAttachmentName(name, name_);
}

// May be called repeatedly: a null value_ means no lock is held. The item id and the file object
// stay readable afterwards.
void AttachmentCursor::Unlock() {
    if (value_) OSUnlockBlock(valueBlock_);
    value_ = nullptr;
    valid_ = false;
    name_ = {};
}

STATUS FindAttachmentItem(NOTEHANDLE note, const char *name, WORD nameLength, BLOCKID *item, FILEOBJECT *object) {
    if (!name) return ERR_BAD_ARGUMENT;
    return FindNumberedAttachment(note, std::string_view(name, nameLength), 1, item, object);
}

// The order of AlikeAttachments over the note's attachments alike to the name.
STATUS FindNumberedAttachment(NOTEHANDLE note, std::string_view name, unsigned number, BLOCKID *item,
                              FILEOBJECT *object, std::string *stored) {
    struct Found {
        BLOCKID item;
        FILEOBJECT object;
        std::string name;
    };
    // found and alike grow together, so an index from alike.Find also serves found. For items
    // "A.TXT", "a.txt" and the name "a.txt", number 1 gives index 1 and number 2 gives index 0.
    std::vector<Found> found;
    AlikeAttachments alike;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.Matches(name)) continue;
        alike.Add(cursor.name());
        found.push_back(Found{cursor.item(), cursor.object(), std::string(cursor.name())});
    }
    const size_t at = alike.Find(name, number);
    // An index equal to the size means there is no such number. The loop ends only on a non-zero
    // status, so a miss is never reported as NOERROR.
    if (at == found.size()) return cursor.status();
    if (item) *item = found[at].item;
    if (object) *object = found[at].object;
    if (stored) *stored = std::move(found[at].name);
    return NOERROR;
}

STATUS ReadAttachmentContent(NOTEHANDLE note, const char *name, BLOCKID item, const FILEOBJECT &object,
                             std::vector<BYTE> *content) {
    content->clear();
    STATUS status;
    if (object.CompressionType == COMPRESS_NONE) {
        DHANDLE memory = NULLHANDLE;
        status = NSFDbReadObject(NoteDatabase(note), object.RRV, 0, 0xFFFFFFFFu, &memory);
        if (status == NOERROR) {
            // The smaller size counts: 500 recorded with 300 read gives 300 bytes, and 300
            // recorded with 500 read also gives 300.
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
        try {
            content->reserve(std::min(object.FileSize, kMaxReserve));
        } catch (const std::bad_alloc &) {
            return ERR_MEMORY;
        }
        // A failure midway can leave the pieces received so far in content, so callers must go by
        // the status.
        status = NSFNoteExtractWithCallback(note, item, nullptr, 0, CollectFragment, content);
    }
    if (status != NOERROR) LogAttachmentReadError(note, ATTACHMENT_MESSAGE_PRODUCT, name ? name : "", status);
    return status;
}

void LogAttachmentReadError(NOTEHANDLE note, const char *product, std::string_view name, STATUS status) {
    char unid[33];
    NoteUniversalIdText(note, unid);
    char shown[ATTACHMENT_NAME_MAX + 1];
    // The precision bounds the read, as the view need not end in a NUL; 255 bytes and the NUL just
    // fill the buffer.
    std::snprintf(shown, sizeof shown, "%.*s", int(name.size() > ATTACHMENT_NAME_MAX ? ATTACHMENT_NAME_MAX : name.size()),
                  name.data());
    AddInLogMessageText("%s: Error reading attached file %s in %s", status, product, shown, unid);
}

void NoteUniversalIdText(NOTEHANDLE note, char *out) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    FormatUnidText(oid.File, oid.Note, out);
}

DBHANDLE NoteDatabase(NOTEHANDLE note) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    return db;
}

STATUS WriteObjectBytes(DBHANDLE db, DWORD objectId, DWORD offset, const void *bytes, DWORD count) {
    // Lets an empty attachment through without a memory block; bytes may then be null.
    if (count == 0) return NOERROR;
    DHANDLE data = NULLHANDLE;
    STATUS status = OSMemAlloc(0, count, &data);
    if (status) return status;
    void *p = OSLockObject(data);
    if (!p) {
        OSMemFree(data);
        return ERR_MEMORY;
    }
    std::memcpy(p, bytes, count);
    OSUnlockObject(data);
    status = NSFDbWriteObject(db, objectId, data, offset, count);
    OSMemFree(data);
    return status;
}

namespace {

// The file object is taken by value, so setting its name length leaves the caller's copy alone.
// New attachments pass kFileItemFlags, a rename the flags of the old item.
STATUS AppendFileItemFlagged(NOTEHANDLE note, FILEOBJECT object, std::string_view name, WORD flags) {
    const WORD fixed = ODSLength(ODS_FILEOBJECT);
    if (name.size() > MAXONESEGSIZE - 2 - fixed) return ERR_BAD_ARGUMENT;
    object.FileNameLength = WORD(name.size());
    DWORD valueLength = DWORD(2 + fixed + name.size());
    DHANDLE value = NULLHANDLE;
    STATUS status = OSMemAlloc(0, valueLength, &value);
    if (status) return status;
    char *p = static_cast<char *>(OSLockObject(value));
    if (!p) {
        OSMemFree(value);
        return ERR_MEMORY;
    }
    WORD type = TYPE_OBJECT;
    std::memcpy(p, &type, 2);
    void *at = p + 2;
    ODSWriteMemory(&at, ODS_FILEOBJECT, &object, 1);
    std::memcpy(at, name.data(), name.size());
    OSUnlockObject(value);
    status = NSFItemAppendObject(note, flags, ITEM_NAME_ATTACHMENT, kItemNameLength, BLOCKID{value, 0}, valueLength,
                                 TRUE);
    // After a successful append the block belongs to the note; it is freed here only when the
    // append failed.
    if (status) OSMemFree(value);
    return status;
}

}  // namespace

STATUS AppendFileItem(NOTEHANDLE note, FILEOBJECT object, std::string_view name) {
    return AppendFileItemFlagged(note, object, name, kFileItemFlags);
}

STATUS RenameAttachmentItem(NOTEHANDLE note, BLOCKID item, const FILEOBJECT &object, std::string_view name) {
    WORD flags = 0;
    STATUS status = NSFItemQuery(note, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    if (status) return status;
    // The new item first: whatever fails, the attachment keeps an item.
    if ((status = AppendFileItemFlagged(note, object, name, flags))) return status;
    status = NSFItemDeleteByBLOCKID(note, item);
    if (status) {
        // Two items may not hold one object: the new one goes again.
        BLOCKID added{};
        // Finds the new item by name, an exact match going first: when "A.txt" was to become
        // "a.txt", the item "a.txt" is removed. The status returned stays that of the failed
        // delete.
        if (FindAttachmentItem(note, name.data(), WORD(name.size()), &added, nullptr) == NOERROR)
            NSFItemDeleteByBLOCKID(note, added);
    }
    return status;
}

STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char *name, const void *bytes,
                                         DWORD count) {
    if (!name || (!bytes && count)) return ERR_BAD_ARGUMENT;
    size_t nameLength = std::strlen(name);
    // The limit AppendFileItemFlagged applies, tested here before an object is allocated for a
    // name that would be refused.
    if (nameLength > MAXONESEGSIZE - 2 - ODSLength(ODS_FILEOBJECT)) return ERR_BAD_ARGUMENT;

    DWORD objectId = 0;
    STATUS status = NSFDbAllocObject(db, count, NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (status) return status & ERR_MASK;
    status = WriteObjectBytes(db, objectId, 0, bytes, count);
    if (status == NOERROR) {
        FILEOBJECT object{};
        object.ObjectType = OBJECT_FILE;
        object.RRV = objectId;
        object.FileSize = count;
        OSCurrentTIMEDATE(&object.FileCreated);
        object.FileModified = object.FileCreated;
        status = AppendFileItem(note, object, std::string_view(name, nameLength));
    }
    // No item refers to the object after a failure, so it is freed here.
    if (status) NSFDbFreeObject(db, objectId);
    return status & ERR_MASK;
}
