// Message-store copies: the mail copied into a message-store or trace database (a note copy
// that keeps a signature, or a new note with the mail's items and OLE objects), and the
// universal id of the saved copy for the notice that links to it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/message_store.h"
#include "app/note_items.h"
#include "app/recipient_filters.h"
#include "app/unid_text.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

constexpr WORD kItemNameSize = 64;   // item names are read up to 63 characters
constexpr DWORD kObjectPiece = 16000;  // object bytes move in pieces of at most this size
constexpr STATUS kFailure = 257;
constexpr DWORD kFileValueMin = 2 + FILEOBJECT_CANONICAL_SIZE;  // type word and file object

// Attachments whose objects a copy carries: OLE objects and their kin.
bool IsCopiedHost(WORD hostType) {
    const WORD host = hostType & HOST_MASK;
    return host == 0x0100 || host == 0x0600 || host == 0x0700;
}

// Copies `size` bytes of object `from` in the source database into object `to` in the
// target; the first failure ends the copy and is returned.
STATUS CopyObjectBytes(DBHANDLE source, DWORD from, DBHANDLE target, DWORD to, DWORD size) {
    for (DWORD offset = 0; offset < size;) {
        const DWORD piece = std::min(kObjectPiece, size - offset);
        DHANDLE block = NULLHANDLE;
        STATUS status = NSFDbReadObject(source, from, offset, piece, &block);
        if (status) {
            AddInLogMessageText("ZuvoLinks Kalvex: Failed call to NSFDbReadObject with %ld remaining of %ld bytes",
                                status, static_cast<long>(size - offset), static_cast<long>(size));
            return status;
        }
        status = NSFDbWriteObject(target, to, block, offset, piece);
        OSMemFree(block);
        if (status) {
            AddInLogMessageText("ZuvoLinks Kalvex: Failed call to NSFDbWriteObject", status);
            return status;
        }
        offset += piece;
    }
    return NOERROR;
}

// Appends the $FILE item for the copied object: the source value with type word 3 and the
// new object id.
STATUS AppendFileItem(NOTEHANDLE copy, const std::vector<BYTE> &source, FILEOBJECT object, DWORD objectId) {
    DHANDLE block = NULLHANDLE;
    STATUS status = OSMemAlloc(0, static_cast<DWORD>(source.size()), &block);
    BYTE *value = status ? nullptr : static_cast<BYTE *>(OSLockObject(block));
    if (!value) {
        AddInLogMessageText("ZuvoLinks Kalvex: Failed call to OSMemAlloc", status ? status : ERR_MEMORY);
        if (block) OSMemFree(block);
        return status ? status : ERR_MEMORY;
    }
    std::memcpy(value, source.data(), source.size());
    const WORD type = TYPE_OBJECT;
    std::memcpy(value, &type, sizeof type);
    object.RRV = objectId;
    ZVPFileObjectWrite(&object, value + 2);
    OSUnlockObject(block);
    status = NSFItemAppendObject(copy, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, ITEM_NAME_ATTACHMENT, 5,
                                 BLOCKID{block, 0}, static_cast<DWORD>(source.size()), FALSE);
    OSMemFree(block);
    return status;
}

// The mail as a note copy for the target database: a new originator id from the target
// (the mail's own when none can be had), no note id yet; its signature stays.
STATUS CopySignedNote(NOTEHANDLE mail, DBHANDLE target, NOTEHANDLE *copy) {
    if (const STATUS status = NSFNoteCopy(mail, copy)) return status;
    ORIGINATORID oid{};
    if (NSFDbGenerateOID(target, &oid)) NSFNoteGetInfo(mail, _NOTE_OID, &oid);
    const NOTEID none = 0;
    NSFNoteSetInfo(*copy, _NOTE_DB, &target);
    NSFNoteSetInfo(*copy, _NOTE_ID, &none);
    NSFNoteSetInfo(*copy, _NOTE_OID, &oid);
    return NOERROR;
}

// Gives the new copy the universal id of its name.
void NameCopy(NOTEHANDLE copy, const UNID &name) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(copy, _NOTE_OID, &oid);
    oid.File = name.File;
    oid.Note = name.Note;
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
}

// The copy of the mail in the target database, named when a name is given; the status of its
// creation or of its save (a copy short of an item or of a reader is not saved).
STATUS MakeCopy(JobContext *job, NOTEHANDLE mail, DBHANDLE target, int trace, char *unidText, const char *reason,
                const UNID *name) {
    const char *kind = trace ? "Trace" : "Message Store";
    const bool signedOrSealed = NSFNoteIsSignedOrSealed(mail, nullptr, nullptr) != FALSE;
    NOTEHANDLE copy = NULLHANDLE;
    STATUS status = signedOrSealed ? CopySignedNote(mail, target, &copy) : NSFNoteCreate(target, &copy);
    if (status) {
        AddInLogMessageText("%s: Warning. Cannot create note in %s database", status, gProgramName, kind);
        return status;
    }
    if (name) NameCopy(copy, *name);
    // A copy short of an item, or of a reader (which others could then read), is not saved.
    if (!signedOrSealed) status = copy_all_items(job, mail, target, copy);
    if (const STATUS readers = copy_all_names_to_readers(job, mail, copy); !status) status = readers;
    if (status) {
        AddInLogMessageText("%s: Warning. Cannot copy note to %s database", status, gProgramName, kind);
        NSFNoteClose(copy);
        return status;
    }
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    NSFItemSetTime(copy, "PostedDate", &now);
    zvitems::SetText(copy, "$MsgStoreReason", reason && reason[0] ? reason : "Unknown");
    status = NSFNoteUpdate(copy, UPDATE_FORCE);
    // Only a saved copy gives its id, so that the mail's notice never links to nothing.
    if (status)
        AddInLogMessageText("%s: Warning. Cannot save note in %s database", status, gProgramName, kind);
    else if (unidText)
        ZVNoteUnidText(copy, unidText);
    NSFNoteClose(copy);
    return status;
}

// The live note a store holds under the name: its universal-id text into unidText; false when
// there is none (a deletion stub is none: the copy was removed from the store).
bool FindNamed(DBHANDLE store, const UNID &name, char *unidText) {
    NOTEID id = 0;
    WORD noteClass = 0;
    if (!store || NSFDbGetNoteInfoByUNID(store, &name, &id, nullptr, nullptr, &noteClass) != NOERROR ||
        (noteClass & NOTE_CLASS_NOTIFYDELETION))
        return false;
    get_unid_text(&name.File, &name.Note, unidText, 0, 0);
    return true;
}

}  // namespace

STATUS copy_document_to_database(JobContext *job, NOTEHANDLE mail, DBHANDLE target, int trace, char *unidText,
                                 const char *reason, WORD *mix) {
    if (unidText) std::strcpy(unidText, "-");
    if (!target || !IncludesMessageStoreDomain(job, mail, mix)) return NOERROR;
    return MakeCopy(job, mail, target, trace, unidText, reason, nullptr);
}

void ZVStoreCopyUnid(NOTEHANDLE mail, UNID *copy) {
    ORIGINATORID oid{};
    NOTEID id = 0;
    DBHANDLE box = NULLHANDLE;
    NSFNoteGetInfo(mail, _NOTE_OID, &oid);
    NSFNoteGetInfo(mail, _NOTE_ID, &id);
    NSFNoteGetInfo(mail, _NOTE_DB, &box);
    DBREPLICAINFO replica{};
    if (box) NSFDbReplicaInfoGet(box, &replica);
    char unid[ZV_UNID_TEXT_SIZE];
    get_unid_text(&oid.File, &oid.Note, unid, 0, 0);
    char key[ZV_REPLICA_TEXT_SIZE + ZV_UNID_TEXT_SIZE + 16];
    const int length = std::snprintf(key, sizeof key, "%.8X%.8X|%s|%X", static_cast<unsigned>(replica.ID.Innards[1]),
                                     static_cast<unsigned>(replica.ID.Innards[0]), unid, static_cast<unsigned>(id));
    ZVDigestUnid("ZuvoLinks message-store copy of ", key, static_cast<size_t>(length), copy);
}

STATUS ZVCopyOncePerMail(JobContext *job, NOTEHANDLE mail, char *unidText, const char *reason, WORD *mix) {
    std::strcpy(unidText, "-");
    if (!job || !job->msgstore_db || !IncludesMessageStoreDomain(job, mail, mix)) return NOERROR;
    UNID name{};
    ZVStoreCopyUnid(mail, &name);
    if (FindNamed(job->msgstore_db, name, unidText)) return NOERROR;
    // Found in another store (the stores take turns): that store becomes the current one.
    const PreloadContext *settings = ZVJobSettings(job);
    for (WORD i = 0; settings && i < settings->msgstore_count && i < ZV_MSGSTORE_MAX; ++i) {
        const DBHANDLE store = job->msgstore_handles[i];
        if (store == job->msgstore_db || !FindNamed(store, name, unidText)) continue;
        job->msgstore_index = i;
        job->msgstore_db = store;
        zvhelpers::CopyBounded(job->msgstore_replica, sizeof job->msgstore_replica, settings->msgstore_replica[i]);
        return NOERROR;
    }
    return MakeCopy(job, mail, job->msgstore_db, 0, unidText, reason, &name);
}

STATUS copy_all_items(JobContext *, NOTEHANDLE mail, DBHANDLE target, NOTEHANDLE copy) {
    zvitems::Delete(copy, "$Readers");
    DBHANDLE source = NULLHANDLE;
    NSFNoteGetInfo(mail, _NOTE_DB, &source);
    BLOCKID item{};
    BLOCKID value{};
    DWORD length = 0;
    STATUS failed = NOERROR;
    for (STATUS found = NSFItemInfo(mail, nullptr, 0, &item, nullptr, &value, &length); found == NOERROR;
         found = NSFItemInfoNext(mail, item, nullptr, 0, &item, nullptr, &value, &length)) {
        char name[kItemNameSize] = "";
        NSFItemQuery(mail, item, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (zvhelpers::EqualsNoCase(name, "$File")) {
            if (const STATUS status = copy_file_object(source, target, copy, value, length)) {
                AddInLogMessageText("File object copy of %s", status, name);
                if (status != ERR_BAD_VALUE && !failed) failed = status;
            }
        } else if (!zvhelpers::EqualsNoCase(name, "$Readers")) {
            if (const STATUS status = NSFItemCopy(copy, item)) {
                AddInLogMessageText("Item copy of %s", status, name);
                if (!failed) failed = status;
            }
        }
    }
    return failed;
}

STATUS copy_file_object(DBHANDLE source, DBHANDLE target, NOTEHANDLE copy, BLOCKID value, DWORD length) {
    const BYTE *locked = value.pool ? static_cast<const BYTE *>(OSLockObject(value.pool)) : nullptr;
    if (!locked) {
        AddInLogMessageText("ZuvoLinks Kalvex: Unable to lock value of $File object", 0);
        return kFailure;
    }
    const std::vector<BYTE> item(locked + value.block, locked + value.block + length);
    OSUnlockObject(value.pool);
    if (length < kFileValueMin) return ERR_BAD_VALUE;
    FILEOBJECT object;
    ZVPFileObjectRead(item.data() + 2, &object);
    if (!IsCopiedHost(object.HostType)) return NOERROR;

    // The stored bytes move as they are: their size is the object's, which differs from the
    // file's own size when the object is compressed.
    DWORD size = 0;
    STATUS status = NSFDbGetObjectSize(source, object.RRV, OBJECT_FILE, &size, nullptr, nullptr);
    if (status) return status;
    DWORD objectId = 0;
    if ((status = NSFDbAllocObject(target, size, NOTE_CLASS_DOCUMENT, 0, &objectId))) {
        AddInLogMessageText("ZuvoLinks Kalvex: Failed call to NSFDbAllocObject", status);
        return status;
    }
    // The bytes first, then the item: a failure leaves no item pointing at a partial object.
    status = CopyObjectBytes(source, object.RRV, target, objectId, size);
    if (!status) status = AppendFileItem(copy, item, object, objectId);
    if (status) NSFDbFreeObject(target, objectId);
    return status;
}
