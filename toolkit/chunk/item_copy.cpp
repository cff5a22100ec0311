// Copying a rich-text item into another item, record by record: the source's stored
// records go through the record writer in plain-copy mode into a new body that replaces
// the target's field. Between notes the font tables are merged and the OLE objects and
// attachments the records show are re-attached; doclinks that are numbers into the source
// note's link lists become self-contained links.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/attachment_removal.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/chunk/item_copy_support.h"
#include "toolkit/chunk/record_relink.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/canonical.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

// Copies a rich-text item in three steps that share one item_copy_context: BeginItemCopy checks
// both items and opens a writer on a new body, CopySourceItems feeds the stored records to a
// callback, and FinishItemCopy swaps the new body in and releases the writer. The callback brings
// a record to native form, then has it relinked or written. The target's old field stays in place
// until the walk has succeeded, which also lets an item be copied onto itself. Once BeginItemCopy
// has succeeded, FinishItemCopy must run, also after a failed walk.
constexpr const char *kFileTag = "rtproc5";
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kErrorNotRichText = 20026;
constexpr WORD kErrorMemory = 20021;
constexpr BYTE kMappedFaceLimit = 200;

relink_source Relink(const item_copy_context *copy) {
    const bool share = copy->target->priv && copy->target->priv->never_saved;
    return {copy->session, copy->writer, copy->source->Handle, copy->target->Handle, 1, 1, false, share};
}

// Two objects bound to the same field count as one item: same note handle, names compared without
// case. An item without a name matches nothing.
bool SameItem(const TavixRTItem *a, const TavixRTItem *b) {
    return a->Handle == b->Handle && a->item_name && b->item_name && strcasecmp(a->item_name, b->item_name) == 0;
}

}  // namespace

BYTE *ConvertCopiedRecord(TavixRTItem *item, const char *record, WORD signature, DWORD *length, STATUS *status,
                          WORD *detail) {
    *status = NOERROR;
    if (!PrepareConversionBuffers(item, false)) {
        if (!GlobalSuppressMessages) TavixPostMessage("ORVIN: Memory allocation error");
        *detail = kErrorMemory;
        *status = ERR_MEMORY;
        return nullptr;
    }
    const DWORD stored = *length;
    BYTE *native = item->ConvertFromCanonicalData(reinterpret_cast<const BYTE *>(record), signature, length);
    // *status is still NOERROR here, so the callbacks return 0 and the walk goes on with the next
    // record.
    if (!native)
        AddInLogMessageText("%s: Rich text record of type %d and length %ld is too long to copy and was left out", 0,
                            item->session ? item->session->product_name : "", static_cast<int>(signature),
                            static_cast<long>(stored));
    return native;
}

void MapTextFace(ZADLsiSession *session, BYTE *record, WORD signature, DWORD length) {
    const _internal_SESS *map = session->priv;
    if (signature != SIG_CD_TEXT || length < 8 || !map->face_map_marker) return;
    const BYTE face = record[4];
    if (face < FONT_FACE_FIRST_TABLE) return;
    const WORD entries = map->face_map_marker < FONT_FACE_MAP_SIZE ? map->face_map_marker : FONT_FACE_MAP_SIZE;
    // With entries 7 to 210 and 7 to 12, face 7 becomes 12: the first match is passed over because
    // its target is not below 200. A face without a usable entry stays as it is.
    for (WORD i = 0; i < entries; ++i) {
        if (map->face_map_from[i] == face && map->face_map_to[i] < kMappedFaceLimit) {
            record[4] = map->face_map_to[i];
            return;
        }
    }
}

STATUS BeginItemCopy(item_copy_context *copy, TavixRTItem *source, TavixRTItem *target, DWORD sameNote) {
    if (!source || !target || !source->Handle || !target->Handle || !target->priv || !target->session ||
        !target->item_name)
        return kFailed;
    copy->session = target->session;
    copy->source = source;
    copy->target = target;
    copy->same_note = sameNote;
    // Must come before the walk, since the text records take their faces from the merge. Within
    // one note both items already use the same table.
    if (!sameNote) target->MergeFontTables(source->Handle);
    copy->writer = reinterpret_cast<writer_context *>(
        TavixAllocatePtr(copy->session, __LINE__, kFileTag, static_cast<int>(sizeof(writer_context)), 1));
    if (!copy->writer) return kNoMemory;
    writer_context *w = copy->writer;
    w->session = copy->session;
    w->skip_structure_checks = 1;
    w->note = target->Handle;
    w->item_name = target->item_name;
    w->item = target;
    const STATUS status = CreateBodyItem(w);
    // With a failing status this only releases the writer and any output body. Callers therefore
    // return at once when BeginItemCopy fails and do not call FinishItemCopy themselves.
    if (status) FinishItemCopy(copy, status, false);
    return status;
}

STATUS CopySourceItems(item_copy_context *copy, CDRECORDCALLBACK callback) {
    TavixRTItem *source = copy->source;
    if (!source->item_name) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(source->item_name, MAXITEMNAME));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(source->Handle, source->item_name, nameLength, &item, &type, &value, &length);
    while (status == NOERROR) {
        // Checked per item, so a wrong type can turn up after records of earlier items were
        // written. Those are still only in the output body, which FinishItemCopy then drops.
        if (type != TYPE_COMPOSITE) {
            source->last_error = kErrorNotRichText;
            return kFailed;
        }
        status = EnumCompositeBuffer(value, length, callback, copy);
        if (status) break;
        const BLOCKID previous = item;
        status =
            NSFItemInfoNext(source->Handle, previous, source->item_name, nameLength, &item, &type, &value, &length);
    }
    return status == ERR_ITEM_NOT_FOUND || status == 1540 ? NOERROR : status;
}

STATUS FinishItemCopy(item_copy_context *copy, STATUS status, bool removeOld) {
    TavixRTItem *target = copy->target;
    writer_context *w = copy->writer;
    if (!status && w) {
        StoreBodyItem(w);
        const char *name = target->item_name;
        const WORD nameLength = static_cast<WORD>(strnlen(name, MAXITEMNAME));
        if (target->NoteHasItem()) {
            // What the old field shows goes with it, unless the copy is of the field itself.
            if (removeOld && !SameItem(copy->source, target)) RemoveAttachmentsFromItem(target);
            // The delete works by name, so it must run before SaveBodyItems adds the new items
            // under that name; the other way round it would take them too.
            status = NSFItemDelete(target->Handle, name, nameLength);
            if (status == ERR_ITEM_NOT_FOUND) status = NOERROR;
        }
        if (!status && target->priv->output_body) status = SaveBodyItems(target->priv->output_body, target);
    }
    // Runs on success and failure alike. The body hangs on the target's private state, which
    // outlives this copy, so the pointer is cleared to leave no reference to freed memory.
    if (body_context *body = target->priv->output_body) {
        CleanupBodyContext(copy->session, body);
        TavixDeallocatePtr(copy->session, body);
        target->priv->output_body = nullptr;
    }
    if (w) {
        if (status) CleanupBodyItems(w, 0);
        TavixDeallocatePtr(copy->session, w);
        copy->writer = nullptr;
    }
    return status;
}

STATUS CopyRTItem_OneCDRecord(char *record, WORD signature, DWORD length, void *context) {
    auto *copy = static_cast<item_copy_context *>(context);
    // Counted before the conversion, so records left out count too and the number keeps matching
    // the position in the source.
    ++copy->records;
    STATUS status = NOERROR;
    BYTE *native = ConvertCopiedRecord(copy->target, record, signature, &length, &status, &copy->writer->detail_code);
    if (!native) {
        if (status) copy->target->last_error = kErrorMemory;
        return status;
    }
    std::string shown;
    // What the record shows is noted before the record is relinked or written, because the object
    // is attached only afterwards. Within one note there is nothing to re-attach.
    const char kind = copy->same_note ? RELINK_NONE : ShownObject(native, signature, length, &shown);
    const relink_source from = Relink(copy);
    if (signature == SIG_CD_LINK) {
        status = RelinkLink(from, native, length);
    } else if (!RelinkResource(from, native, signature, length, &status)) {
        if (!copy->same_note) MapTextFace(copy->session, native, signature, length);
        status = CopyCDUpdated(native, signature, length, copy->writer);
    }
    if (status) return status;
    return ReattachObject(from, kind, shown);
}

STATUS CopyRTItem(TavixRTItem *source, TavixRTItem *target, DWORD sameNote) {
    item_copy_context copy{};
    STATUS status = BeginItemCopy(&copy, source, target, sameNote);
    if (status) return status;
    status = CopySourceItems(&copy, CopyRTItem_OneCDRecord);
    return FinishItemCopy(&copy, status, true);
}
