/* Attachments as the encoders, the zip storage and the record store reach them: the walk
 * over a note's "$FILE" items, the look-up of one by name, reading an attachment's
 * content, and writing bytes as a new attachment. */
#ifndef ZV_TOOLKIT_ENCODE_ATTACHMENT_BACKEND_H
#define ZV_TOOLKIT_ENCODE_ATTACHMENT_BACKEND_H

#include <string>
#include <string_view>
#include <vector>

#include "zvp/object.h"
#include "zvp/types.h"

/* Product name of the messages about unreadable attachments. */
#define ATTACHMENT_MESSAGE_PRODUCT "ZuvoLinks Kalvex"
/* Longest stored name the toolkit copies out (a 256-byte buffer with its NUL). */
#define ATTACHMENT_NAME_MAX 255

/* Walks a note's "$FILE" items in item order. The item after the current one is found
 * before the current one is handed out, so the caller may detach the current item. While
 * an item is current its value stays locked. */
class AttachmentCursor {
public:
    explicit AttachmentCursor(NOTEHANDLE note) : note_(note) {}
    ~AttachmentCursor() { Unlock(); }
    AttachmentCursor(const AttachmentCursor &) = delete;
    AttachmentCursor &operator=(const AttachmentCursor &) = delete;

    /* Moves to the next item (the first on the first call). false at the end; status()
     * then gives what ended the walk (546 after the last item). */
    bool Next();
    STATUS status() const { return status_; }

    /* The current value could be locked. */
    bool locked() const { return value_ != nullptr; }
    /* The current value is locked and holds a file object and its whole name. */
    bool valid() const { return valid_; }
    BLOCKID item() const { return item_; }
    const FILEOBJECT &object() const { return object_; }
    std::string_view name() const { return name_; }
    /* The same name as the current one, compared as SameAttachmentName compares (equal
     * length; one-byte letters without regard to case). */
    bool Matches(std::string_view name) const;
    /* Releases the current value early (Next and the destructor do it otherwise). */
    void Unlock();

private:
    bool Load();

    NOTEHANDLE note_;
    bool started_ = false;
    STATUS status_ = 0;
    BLOCKID item_{}, valueBlock_{};
    DWORD valueLength_ = 0;
    STATUS nextStatus_ = 0;          // the item after the current one, found in advance
    BLOCKID nextItem_{}, nextValue_{};
    DWORD nextLength_ = 0;
    char *value_ = nullptr;
    bool valid_ = false;
    FILEOBJECT object_{};
    std::string_view name_;
};

/* The first "$FILE" item whose stored name is the name, or, when none is, the first whose
 * stored name has the given length and equals the name without regard to the case of its
 * one-byte letters (SameAttachmentName): its item block id and file object. 0 when found,
 * else the status that ended the scan (546 after the last item). */
STATUS FindAttachmentItem(NOTEHANDLE note, const char *name, WORD nameLength, BLOCKID *item, FILEOBJECT *object);
/* The same for the number-th such item, in the order of AlikeAttachments (attachment_index.h:
 * the items of exactly the name, then the others, each in item order): a note may hold
 * several attachments of one name. *stored: the stored name of the one found. */
STATUS FindNumberedAttachment(NOTEHANDLE note, std::string_view name, unsigned number, BLOCKID *item,
                              FILEOBJECT *object, std::string *stored = nullptr);

/* The attachment's content: the stored object of an uncompressed attachment (never more
 * than file-size bytes), the decompressed content (through the platform's extraction) of
 * a compressed one. A read failure is logged ("%s: Error reading attached file %s in %s")
 * and its status returned. */
STATUS ReadAttachmentContent(NOTEHANDLE note, const char *name, BLOCKID item, const FILEOBJECT &object,
                             std::vector<BYTE> *content);
/* Logs "%s: Error reading attached file %s in %s" for the note with the status. */
void LogAttachmentReadError(NOTEHANDLE note, const char *product, std::string_view name, STATUS status);

/* The note's universal id as 32 upper-case hex digits (out holds 33 bytes). */
void NoteUniversalIdText(NOTEHANDLE note, char *out);
/* The database that holds the note. */
DBHANDLE NoteDatabase(NOTEHANDLE note);

/* Writes count bytes at offset of a database object through a new memory block. */
STATUS WriteObjectBytes(DBHANDLE db, DWORD objectId, DWORD offset, const void *bytes, DWORD count);
/* Appends a "$FILE" item (flags 7): type word 3, the file object, then the name. The
 * object's name length is set from the name here. The platform's status. */
STATUS AppendFileItem(NOTEHANDLE note, FILEOBJECT object, std::string_view name);
/* Gives an attachment another stored name: a "$FILE" item of that name with the same
 * file object (so the same bytes and attributes) and the old item's flags is appended, and
 * the old item deleted without freeing the object. The platform's status; on a failure the
 * note keeps the old item. The name is the caller's to make unique. */
STATUS RenameAttachmentItem(NOTEHANDLE note, BLOCKID item, const FILEOBJECT &object, std::string_view name);

ZVP_BEGIN_DECLS

/* Attaches the bytes to the note as a new "$FILE" item of that name (created and modified
 * now); the note is not saved. The item is appended only once the object holds the bytes:
 * a failed write leaves no item. The platform's status with its flag bits cleared. */
STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char *name, const void *bytes,
                                         DWORD count);

ZVP_END_DECLS

#endif
