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

}  // namespace

STATUS copy_document_to_database(JobContext *job, NOTEHANDLE mail, DBHANDLE target, int trace, char *unidText,
                                 const char *reason, WORD *mix) {
    if (unidText) std::strcpy(unidText, "-");
    if (!target || !IncludesMessageStoreDomain(job, mail, mix)) return NOERROR;
    const char *kind = trace ? "Trace" : "Message Store";

    const bool signedOrSealed = NSFNoteIsSignedOrSealed(mail, nullptr, nullptr) != FALSE;
    NOTEHANDLE copy = NULLHANDLE;
    STATUS status = signedOrSealed ? CopySignedNote(mail, target, &copy) : NSFNoteCreate(target, &copy);
    if (status) {
        AddInLogMessageText("%s: Warning. Cannot create note in %s database", status, gProgramName, kind);
        return status;
    }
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

void ZVRecordMessageStoreCopy(NOTEHANDLE mail, const ZVStoreCopy *copy) {
    if (!copy) return;
    char text[ZV_REPLICA_TEXT_SIZE + ZV_UNID_TEXT_SIZE + ZV_MSGSTORE_REASON_SIZE + 16];
    std::snprintf(text, sizeof text, "%s|%s|%u|%s", copy->replica, copy->unid, static_cast<unsigned>(copy->mix),
                  copy->reason);
    zvitems::SetText(mail, ZV_MSGSTORE_COPY_ITEM, text);
}

int ZVRecordedMessageStoreCopy(NOTEHANDLE mail, ZVStoreCopy *copy) {
    if (!copy) return 0;
    const std::string text = zvitems::Text(mail, ZV_MSGSTORE_COPY_ITEM);
    const size_t first = text.find('|');
    const size_t second = first == std::string::npos ? first : text.find('|', first + 1);
    const size_t third = second == std::string::npos ? second : text.find('|', second + 1);
    if (third == std::string::npos) return 0;
    const std::string replica = text.substr(0, first);
    const std::string unid = text.substr(first + 1, second - first - 1);
    const std::string mix = text.substr(second + 1, third - second - 1);
    if (replica.empty() || replica.size() >= sizeof copy->replica || unid.size() != ZV_UNID_TEXT_SIZE - 1 ||
        unid.find_first_not_of("0123456789ABCDEF") != std::string::npos || mix.size() != 1 || mix[0] < '0' ||
        mix[0] > '2')
        return 0;
    zvhelpers::CopyBounded(copy->replica, sizeof copy->replica, replica);
    zvhelpers::CopyBounded(copy->unid, sizeof copy->unid, unid);
    copy->mix = static_cast<WORD>(mix[0] - '0');
    zvhelpers::CopyBounded(copy->reason, sizeof copy->reason, text.substr(third + 1));
    return 1;
}

void ZVCarryMessageStoreCopy(NOTEHANDLE from, NOTEHANDLE to) {
    ZVStoreCopy copy{};
    if (ZVRecordedMessageStoreCopy(from, &copy)) ZVRecordMessageStoreCopy(to, &copy);
}
