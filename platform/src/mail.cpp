// Mail calls: the local router hand-over, attachment information and the effective user.
#include <cstring>
#include <string>

#include "note_model.h"
#include "text_util.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace zvp {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Opens the local mail box, creating it first when it does not exist yet. Two threads
// (or processes) may race to create it: whoever loses simply opens the winner's file.
STATUS OpenMailBox(DBHANDLE *ret) {
    STATUS st = NSFDbOpen(MAIL_BOX_NAME, ret);
    // Only a missing file leads to creation; success and other errors go straight back.
    if (ERR(st) != ERR_NOEXIST) return st;
    st = NSFDbCreate(MAIL_BOX_NAME);
    STATUS opened = NSFDbOpen(MAIL_BOX_NAME, ret);
    // The result of the create call is not consulted: the second open decides, so losing the race
    // still succeeds, and a real failure shows up as the open's error.
    return opened ? opened : NOERROR;
}

// A user-name setting; an empty value counts as unset.
bool Setting(const char *key, std::string *out) {
    // One byte more than the limit passed below, and zeroed, so the text ends in a NUL even if all
    // MAXENVVALUE bytes are filled.
    char buf[MAXENVVALUE + 1] = {};
    if (!OSGetEnvironmentString(key, buf, MAXENVVALUE) || !buf[0]) return false;
    *out = buf;
    return true;
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

// Delivers by copying the note, pointing the copy at the mail box and saving it there; the
// caller's note keeps its own database, id and OID.
STATUS MailTransferMessageLocal(NOTEHANDLE hNote) {
    {
        // Checking the handle first keeps a bad one from creating a mail box. The lock is released
        // before the database calls.
        Lock lock(LayerMutex());
        if (!FindNote(hNote)) return ERR_INVALID_HANDLE;
    }
    DBHANDLE hBox = 0;
    STATUS st = OpenMailBox(&hBox);
    if (st) return st;
    NOTEHANDLE copy = 0;
    if ((st = NSFNoteCopy(hNote, &copy)) == NOERROR) {
        ORIGINATORID oid{};
        NOTEID none = 0;
        if ((st = NSFDbGenerateOID(hBox, &oid)) == NOERROR) {
            // The copy must get the box's handle, a zero note id and the new OID before the
            // update, which would otherwise work with the identity taken from the source note.
            NSFNoteSetInfo(copy, _NOTE_DB, &hBox);
            NSFNoteSetInfo(copy, _NOTE_ID, &none);
            NSFNoteSetInfo(copy, _NOTE_OID, &oid);
            st = NSFNoteUpdate(copy, 0);
        }
        // The copy is closed whether or not the update worked, and the box after it; `st` keeps
        // the earlier error, as the close results are not looked at.
        NSFNoteClose(copy);
    }
    NSFDbClose(hBox);
    return st;
}

// `index` counts from 0 over usable attachments only: deleted, short or non-object items are
// passed over without using up a number. `name` needs room for MAXPATH bytes.
BOOL MailGetMessageAttachmentInfo(NOTEHANDLE hNote, WORD index, BLOCKID *retItem, char *name, DWORD *retSize,
                                  WORD *retAttributes, WORD *retHostType, TIMEDATE *retCreated,
                                  TIMEDATE *retModified) {
    if (name) name[0] = '\0';
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return FALSE;
    WORD seen = 0;
    for (const Item &it : n->items) {
        if (it.deleted() || !ItemNameIs(it, ITEM_NAME_ATTACHMENT)) continue;
        auto v = ValueBytes(it);
        if (v.size() < 2 + FILEOBJECT_CANONICAL_SIZE || ValueType(it) != TYPE_OBJECT) continue;
        // For index 1, the first match compares 0 with 1 and moves on, leaving `seen` at 1; the
        // second match is taken.
        if (seen++ != index) continue;
        FILEOBJECT fo{};
        ZVPFileObjectRead(v.data() + 2, &fo);
        size_t room = v.size() - 2 - FILEOBJECT_CANONICAL_SIZE;
        // The recorded name length is capped by the bytes that follow the file object: a length of
        // 300 with 12 bytes left reads 12.
        size_t len = fo.FileNameLength < room ? fo.FileNameLength : room;
        if (name)
            CopyTruncated(name, MAXPATH,
                          std::string_view(reinterpret_cast<const char *>(v.data()) + 2 + FILEOBJECT_CANONICAL_SIZE,
                                           len));
        if (retItem) *retItem = BLOCKID{it.id, 0};
        if (retSize) *retSize = fo.FileSize;
        if (retAttributes) *retAttributes = fo.FileAttributes;
        if (retHostType) *retHostType = fo.HostType;
        if (retCreated) *retCreated = fo.FileCreated;
        if (retModified) *retModified = fo.FileModified;
        return TRUE;
    }
    return FALSE;
}

STATUS SECKFMGetUserName(char *buf) {
    if (!buf) return ERR_BAD_ARGUMENT;
    buf[0] = '\0';
    std::string name;
    // ZVPUserName takes precedence; ServerName is used when that is unset or empty.
    if (!Setting("ZVPUserName", &name) && !Setting("ServerName", &name)) return ERR_NO_USER;
    WORD len = 0;
    // A name that cannot be canonicalized is returned as configured, cut to fit. `buf` must hold
    // MAXUSERNAME bytes either way.
    if (DNCanonicalize(0, nullptr, name.c_str(), buf, MAXUSERNAME, &len) != NOERROR)
        CopyTruncated(buf, MAXUSERNAME, name);
    return NOERROR;
}

}  // extern "C"
