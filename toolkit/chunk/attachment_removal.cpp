// Removing what rich text shows when the rich text goes: each OLE begin record names an
// OLE object of the note, each file hotspot an attachment ("$FILE") by its stored name.
// The field's stored records are walked through the platform's enumerator, item by item.
#include <strings.h>

#include <cstring>
#include <string_view>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/attachment_removal.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/object.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "rtproc4";
constexpr STATUS kNotRichText = 257;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kEmptyEnding = 1028;
constexpr WORD kErrorNotRichText = 20026;
constexpr DWORD kSmallestShowing = 120;  // a first item this short shows nothing to remove
constexpr DWORD kOleFixed = 20;          // OLE begin: the attachment name follows
constexpr DWORD kHotspotFixed = 16;      // hotspot begin: the data (file name first) follows
constexpr WORD kDeleteObject = 1;

// Copies a name into the session's first scratch string; false when it does not fit
// (no attachment can have such a name, so nothing is removed for it).
bool ScratchName(ZADLsiSession *session, const BYTE *name, DWORD length) {
    if (length >= sizeof session->scratch1) return false;
    std::memcpy(session->scratch1, name, length);
    session->scratch1[length] = '\0';
    return true;
}

// Deletes the OLE object an OLE begin record names; one the note does not hold is passed over.
STATUS RemoveOleObject(chunk_context *context, const BYTE *record, DWORD length) {
    if (length < kOleFixed) return NOERROR;
    const DWORD stated = RecordWord(record, length, 14);
    if (!ScratchName(context->session, record + kOleFixed, stated < length - kOleFixed ? stated : length - kOleFixed))
        return NOERROR;
    const STATUS status =
        NSFNoteDeleteOLE2Object(context->item_note, context->session->scratch1, kDeleteObject, nullptr);
    return status == ERR_ITEM_NOT_FOUND ? NOERROR : status;
}

// Detaches the attachment a hotspot's data names. A hotspot whose data names no attachment
// (a button, a link, an attachment already gone) is passed over.
STATUS RemoveHotspotFile(chunk_context *context, const BYTE *record, DWORD length) {
    if (length <= kHotspotFixed) return NOERROR;
    const BYTE *data = record + kHotspotFixed;
    const void *nul = std::memchr(data, 0, length - kHotspotFixed);
    const DWORD nameLength = nul ? static_cast<DWORD>(static_cast<const BYTE *>(nul) - data) : length - kHotspotFixed;
    if (!nameLength || !ScratchName(context->session, data, nameLength)) return NOERROR;
    BLOCKID item{};
    FILEOBJECT object{};
    const STATUS status = FindAttachmentItem(context->item_note, context->session->scratch1,
                                             static_cast<WORD>(nameLength), &item, &object);
    if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
    return status ? status : NSFNoteDetachFile(context->item_note, item);
}

// The walk over the field's items. In the first item any failure ends the whole removal;
// in a later one a failure of 546 ends only that item.
STATUS WalkField(TavixRTItem *item, chunk_context *context, bool sizeTest) {
    const char *name = item->item_name;
    if (!name || !item->Handle) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(name, MAXITEMNAME));
    BLOCKID id{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(item->Handle, name, nameLength, &id, &type, &value, &length);
    if (status) return status == ERR_ITEM_NOT_FOUND ? NOERROR : status;
    context->record_number = 0;
    if (sizeTest && length <= kSmallestShowing) return NOERROR;
    status = EnumCompositeBuffer(value, length, RemoveAttachments_OneCDRecord, context);
    while (status == NOERROR) {
        const BLOCKID previous = id;
        status = NSFItemInfoNext(item->Handle, previous, name, nameLength, &id, &type, &value, &length);
        if (status) break;
        if (type != TYPE_COMPOSITE) {
            context->writer.detail_code = kErrorNotRichText;
            return kNotRichText;
        }
        status = EnumCompositeBuffer(value, length, RemoveAttachments_OneCDRecord, context);
        if (status == ERR_ITEM_NOT_FOUND) status = NOERROR;
    }
    return status == ERR_ITEM_NOT_FOUND || status == 1540 ? NOERROR : status;
}

}  // namespace

STATUS RemoveAttachments_OneCDRecord(char *record, WORD signature, DWORD length, void *state) {
    auto *context = static_cast<chunk_context *>(state);
    ++context->record_number;
    const DWORD number = context->record_number;
    if (context->range_first && (number < context->range_first || number > context->range_last)) return NOERROR;
    if (signature != SIG_CD_OLEBEGIN && signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN)
        return NOERROR;
    // A record too long for the conversion names nothing that can be removed.
    DWORD nativeLength = length;
    const BYTE *native = context->writer.item->ConvertFromCanonicalData(reinterpret_cast<const BYTE *>(record),
                                                                        signature, &nativeLength);
    if (!native) return NOERROR;
    return signature == SIG_CD_OLEBEGIN ? RemoveOleObject(context, native, nativeLength)
                                        : RemoveHotspotFile(context, native, nativeLength);
}

STATUS RemoveAttachmentsFromItem(TavixRTItem *item) {
    if (!item || !item->session) return NOERROR;
    ZADLsiSession *session = item->session;
    auto *context = reinterpret_cast<chunk_context *>(
        TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(sizeof(chunk_context)), 1));
    if (!context) return kNoMemory;
    context->session = session;
    context->writer.session = session;
    context->writer.item = item;
    context->item_db = item->db_handle;
    context->item_note = item->Handle;
    const STATUS status = WalkField(item, context, true);
    TavixDeallocatePtr(session, context);
    return status;
}

STATUS RemoveAttachmentsFromChunk(TavixRTChunk *chunk, chunk_context *context) {
    if (!chunk || !context || !chunk->item) return NOERROR;
    TavixRTItem *item = chunk->item;
    chunk->error_detail = 0;
    if (!context->session) context->session = chunk->session;
    if (!context->writer.item) context->writer.item = item;
    context->item_db = item->db_handle;
    context->item_note = item->Handle;
    const STATUS status = WalkField(item, context, false);
    if (status == kNotRichText) chunk->error_detail = kErrorNotRichText;
    return status;
}

STATUS RemoveAttachmentByLastPart(NOTEHANDLE note, const char *ending) {
    if (!ending || !*ending) return kEmptyEnding;
    const size_t endingLength = std::strlen(ending);
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        const std::string_view name = cursor.name();
        if (name.size() <= endingLength ||
            strncasecmp(name.data() + name.size() - endingLength, ending, endingLength) != 0)
            continue;
        const BLOCKID item = cursor.item();
        cursor.Unlock();
        // A detach that fails would fail again: the removal ends with its status.
        if (const STATUS status = NSFNoteDetachFile(note, item)) return status;
    }
    return NOERROR;
}
