// Appending a CD file (a 16-bit word 1, then canonical records: a font table and the
// records of an item) at a running chunk operation's output position. The file's faces are
// merged into the note's font table and its text follows the merge; its paragraph
// definitions are moved above the item's own by a fixed offset, never matched.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/chunk/item_copy_support.h"
#include "toolkit/records/record_writer.h"
#include "zvp/cdrecords.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr WORD kErrorCDFile = 20029;
constexpr WORD kCDFileIdShift = 125;  // above the item's paragraph-definition base

void ShiftId(BYTE *record, DWORD length, DWORD at, WORD offset) {
    if (at + 2 > length) return;
    const WORD id = static_cast<WORD>(record[at] | (record[at + 1] << 8));
    const WORD shifted = static_cast<WORD>(id + offset);
    record[at] = static_cast<BYTE>(shifted);
    record[at + 1] = static_cast<BYTE>(shifted >> 8);
}

// Raises the paragraph-definition ids a record carries.
void ShiftParagraphIds(BYTE *record, WORD signature, DWORD length, WORD offset) {
    switch (signature) {
        case SIG_CD_PABFORMULAREF:
            ShiftId(record, length, 2, offset);
            ShiftId(record, length, 4, offset);
            break;
        case SIG_CD_PABREFERENCE: ShiftId(record, length, 2, offset); break;
        case SIG_CD_STYLENAME: ShiftId(record, length, 8, offset); break;
        case SIG_CD_PABDEFINITION:
        case SIG_CD_PABHIDE: ShiftId(record, length, 4, offset); break;
        default: break;
    }
}

void MarkFailed(chunk_context *context) {
    context->writer.detail_code = kErrorCDFile;
    if (context->chunk) context->chunk->error_detail = kErrorCDFile;
}

}  // namespace

STATUS AppendCDFile_OneCDRecord(char *record, WORD signature, DWORD length, void *state) {
    auto *context = static_cast<chunk_context *>(state);
    TavixRTItem *item = context->writer.item;
    if (signature == SIG_CD_FONTTABLE)
        return item->MergeWithCDFONTTABLE(reinterpret_cast<const BYTE *>(record), signature, length);
    STATUS status = NOERROR;
    BYTE *native = ConvertCopiedRecord(item, record, signature, &length, &status, &context->writer.detail_code);
    if (!native) return status;
    if (signature == SIG_CD_TEXT) MapTextFace(context->session, native, signature, length);
    else if (context->pab_offset) ShiftParagraphIds(native, signature, length, context->pab_offset);
    return CopyCDUpdated(native, signature, length, &context->writer);
}

STATUS AppendImportFile(const char *path, chunk_context *context) {
    if (!context || !context->session || !context->session->priv || !context->writer.item) return kFailed;
    if (!path || !*path) {
        MarkFailed(context);
        return kFailed;
    }
    context->pab_offset = static_cast<WORD>(context->session->priv->pabid_base + kCDFileIdShift);
    ResetAppendParagraphImage(context);
    const STATUS status = EnumCompositeFile(path, AppendCDFile_OneCDRecord, context);
    if (status) MarkFailed(context);
    return status;
}
