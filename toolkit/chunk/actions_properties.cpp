// The target property actions that read: the attributes of the chunk's targets as property
// text (2436, and 2414 for tables), one HTML identity string (2421), an image or a file
// attachment as Base64 (2825), the border widths of a table cell (2407), and the three
// small per-part values (2330 the first record's signature, 2615 parts inside a hotspot,
// 54 the cleared mark of a record). Text results go to the session's text buffer; the
// sending chunk method clears it first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/property_actions.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/chunk/walk_support.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/attribute_writers.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtprops";
constexpr BYTE kFourBitBorders = 0x02;   // cell flag: the border word holds the widths
constexpr DWORD kAttachmentNameMax = 1024;

char *ResultText(chunk_context *context) { return context->session->text_buffer; }

void SetResultLength(chunk_context *context) {
    ZADLsiSession *s = context->session;
    s->text_length = static_cast<WORD>(strnlen(s->text_buffer, PROPERTY_RESULT_SIZE - 1));
}

// The record as a whole fixed part of T, in memory aligned for T: the record itself, or an
// aligned pooled copy that the hook's frame returns. NULL for a record shorter than its
// fixed part (damaged: it carries no property) or when no copy can be had.
template <class T>
const T *Fixed(chunk_context *context, chunk_record *record) {
    if (!record->data || record->length < sizeof(T)) return nullptr;
    if (reinterpret_cast<uintptr_t>(record->data) % alignof(T) == 0) return reinterpret_cast<const T *>(record->data);
    TavixDeallocatePtr(context->session, record->work);
    record->work = TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(record->length), 0);
    if (!record->work) return nullptr;
    std::memcpy(record->work, record->data, record->length);
    return reinterpret_cast<const T *>(record->work);
}

void IdentityPairs(chunk_context *context, chunk_record *record, const char *prefix, WORD property,
                   WORD base, WORD all, DWORD *flags) {
    if (const CDIDNAME *idname = Fixed<CDIDNAME>(context, record))
        CalculateAttributesIDNAMEString(idname, ResultText(context), PROPERTY_RESULT_SIZE, prefix, property, base, all,
                                        flags);
}

// "Key=value" written over the result from its start: the value quoted so that it reads
// back whole and cannot add keys of its own.
void SingleValue(chunk_context *context, const char *key, std::string_view value) {
    zvrecords::TextAppender out(ResultText(context), PROPERTY_RESULT_SIZE, false);
    const size_t mark = out.Mark();
    out.Put(key);
    out.Quoted(value);
    out.Commit(mark);
    SetResultLength(context);
}

std::string_view TextBehind(const chunk_record *record, DWORD offset, DWORD length) {
    if (offset >= record->length) return {};
    return {reinterpret_cast<const char *>(record->data) + offset, std::min(length, record->length - offset)};
}

// The table's pairs: the pre-table record, then the table begin not yet given, the timer
// and the table's identity record; 2414 also reads the tab data extension.
void TableProperties(chunk_context *context, chunk_record *record, WORD property, bool tabData) {
    char *text = ResultText(context);
    switch (record->signature) {
    case SIG_CD_PRETABLEBEGIN:
        if (const auto *r = Fixed<CDPRETABLEBEGIN>(context, record); r && !context->found)
            CalculateTableAttributesPRETABLEString(r, text, PROPERTY_RESULT_SIZE, property, context->table_flags);
        break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
        if (const auto *r = Fixed<CDTABLEBEGIN>(context, record); r && !context->found) {
            CalculateTableAttributesTABLEBEGINString(r, text, PROPERTY_RESULT_SIZE, property, context->table_flags);
            context->found = 1;
        }
        break;
    case SIG_CD_TIMER:
        if (const auto *r = Fixed<CDTIMER>(context, record))
            CalculateTableAttributesTIMERINFOString(r, text, PROPERTY_RESULT_SIZE, property, context->table_flags);
        break;
    case SIG_CD_IDNAME:
        if (TopOfBeginStack(context) == SIG_CD_PRETABLEBEGIN)
            IdentityPairs(context, record, "Table", property, TABLE_PROP_HTML_ID, TABLE_PROP_ALL,
                          context->table_flags);
        break;
    case SIG_CD_TABLEDATAEXTENSION:
        if (const auto *r = Fixed<CDTABLEDATAEXTENSION>(context, record); r && tabData && !context->found)
            CalculateTableAttributesTABLEDATAEXTENSIONString(r, context->chunk->item, text, PROPERTY_RESULT_SIZE,
                                                             property, context->table_flags);
        break;
    default: break;
    }
}

// 2436: the pairs of one record of the part, by the target type in p2.
STATUS TargetPropertiesRecord(chunk_context *context, chunk_record *record) {
    const WORD property = static_cast<WORD>(context->p1);
    char *text = ResultText(context);
    const WORD signature = record->signature;
    switch (static_cast<WORD>(context->p2)) {
    case TARGET_TABLE: TableProperties(context, record, property, false); break;
    case TARGET_SECTION:
        if (signature == SIG_CD_IDNAME && TopOfBeginStack(context) == SIG_CD_V4HOTSPOTBEGIN)
            IdentityPairs(context, record, "Section", property, SECTION_PROP_HTML_ID, SECTION_PROP_ALL,
                          context->section_flags);
        break;
    case TARGET_GRAPHIC:
        if (signature == SIG_CD_ALTTEXT) {
            if (const auto *r = Fixed<CDALTTEXT>(context, record))
                CalculateGraphicAttributesALTTEXTString(r, text, PROPERTY_RESULT_SIZE, property,
                                                        context->graphic_flags);
        } else if (signature == SIG_CD_CAPTION) {
            if (const auto *r = Fixed<CDCAPTION>(context, record))
                CalculateGraphicAttributesCAPTIONString(r, text, PROPERTY_RESULT_SIZE, property,
                                                        context->graphic_flags);
        } else if (signature == SIG_CD_IDNAME) {
            IdentityPairs(context, record, "Graphic", property, GRAPHIC_PROP_HTML_ID, GRAPHIC_PROP_ALL,
                          context->graphic_flags);
        }
        break;
    case TARGET_FIELD:
        if (const auto *field = Fixed<CDFIELD>(context, record); field && signature == SIG_CD_FIELD && !context->found) {
            const DWORD at = sizeof(CDFIELD) + field->DVLength + field->ITLength + field->IVLength;
            SingleValue(context, "Fieldname=", TextBehind(record, at, field->NameLength));
            context->found = 1;
        }
        break;
    case TARGET_HR:
        if (signature == SIG_CD_HRULE && context->node && context->node->data == record->data)
            CalculateHRuleAttributesString(context->node, text, PROPERTY_RESULT_SIZE, property, context->hr_flags);
        break;
    case TARGET_LAYER:
        if (signature == SIG_CD_POSITIONING) {
            if (const auto *r = Fixed<CDPOSITIONING>(context, record))
                CalculateLayerAttributesPOSITIONINGString(r, text, PROPERTY_RESULT_SIZE, property,
                                                          context->layer_flags);
        } else if (signature == SIG_CD_IDNAME) {
            IdentityPairs(context, record, "Layer", property, LAYER_PROP_HTML_ID, LAYER_PROP_ALL,
                          context->layer_flags);
        }
        break;
    case TARGET_URLLINK:
        if (const auto *target = Fixed<CDTARGET>(context, record); target && signature == SIG_CD_TARGET)
            SingleValue(context, "Target=", TextBehind(record, sizeof(CDTARGET), target->TargetLength));
        break;
    case TARGET_IMAGEMAP:
        if (context->node) CalculateMapElementAttributesString(context->node, text, PROPERTY_RESULT_SIZE, property);
        break;
    case TARGET_GRAPHICHOTSPOT:
        if (context->node) CalculateAreaElementAttributesString(context->node, text, PROPERTY_RESULT_SIZE, property);
        break;
    default: break;
    }
    SetResultLength(context);
    return NOERROR;
}

// 2414: the table pairs with the tab data extension.
STATUS TablePropertiesRecord(chunk_context *context, chunk_record *record) {
    TableProperties(context, record, static_cast<WORD>(context->p1), true);
    SetResultLength(context);
    return NOERROR;
}

// 2421: the chosen string of every identity record of the part; the last one wins.
STATUS HtmlValueRecord(chunk_context *context, chunk_record *record) {
    if (record->signature != SIG_CD_IDNAME && record->signature != SIG_CD_IDNAME_FF7B) return NOERROR;
    const CDIDNAME *idname = Fixed<CDIDNAME>(context, record);
    if (!idname) return NOERROR;
    context->found = 1;
    const WORD lengths[6] = {idname->IdLength,    idname->ClassLength, idname->StyleLength,
                             idname->TitleLength, idname->OtherLength, idname->NameLength};
    const int chosen = IdentityStringIndex(context->p1);
    DWORD offset = sizeof(CDIDNAME);
    for (int k = 0; k < chosen; ++k) offset += lengths[k];
    const std::string_view piece = TextBehind(record, offset, lengths[chosen]);
    if (piece.empty()) return NOERROR;
    const size_t n = std::min(piece.size(), PROPERTY_RESULT_SIZE - 1);
    std::memcpy(ResultText(context), piece.data(), n);
    ResultText(context)[n] = 0;
    context->session->text_length = static_cast<WORD>(n);
    return NOERROR;
}

// Fewest characters the attachment encoder can write for `size` bytes in a line mode: the
// letters and one line end per line (JSON escaping only adds to it).
DWORD MinimumAttachmentBase64(DWORD size, WORD mode) {
    const unsigned long long letters = 4ull * ((size + 2ull) / 3ull);
    const DWORD lineChars = mode == B64_MODE_ICAL ? B64_INDENT_LINE_CHARS : B64_LINE_CHARS;
    const unsigned long long lines = (letters + lineChars - 1) / lineChars;
    const DWORD perLine = mode == B64_MODE_ICAL ? 2 : (mode == B64_MODE_CRLF || mode == B64_MODE_JSON) ? 2 : 1;
    return static_cast<DWORD>(std::min<unsigned long long>(letters + lines * perLine, 0xFFFFFFFFull));
}

// The attachment named by a hotspot's data, encoded only when its text can fit the limit:
// a larger file is never encoded at all. The encoder writes into a pooled buffer with room
// for every escape the mode may add; only a text within the limit reaches the result.
STATUS EncodeAttachment(chunk_context *context, chunk_record *record) {
    const auto *begin = Fixed<CDHOTSPOTBEGIN>(context, record);
    if (!begin) return NOERROR;
    const std::string_view data = TextBehind(record, sizeof(CDHOTSPOTBEGIN), begin->DataLength);
    char name[kAttachmentNameMax + 1];
    const size_t nameLength = std::min<size_t>(strnlen(data.data(), data.size()), kAttachmentNameMax);
    std::memcpy(name, data.data(), nameLength);
    name[nameLength] = 0;

    const NOTEHANDLE note = context->chunk->item->Handle;
    BLOCKID item{};
    FILEOBJECT object{};
    if (!nameLength || FindAttachmentItem(note, name, static_cast<WORD>(nameLength), &item, &object)) return NOERROR;
    const WORD mode = static_cast<WORD>(context->p3);
    const DWORD minimum = MinimumAttachmentBase64(object.FileSize, mode);
    if (object.FileSize == 0 || minimum > context->p1) return NOERROR;

    const DWORD room = 2 * minimum + 64;  // every character escaped at most once
    char *work = reinterpret_cast<char *>(
        TavixAllocatePtr(context->session, __LINE__, kFileTag, static_cast<int>(room), 1));
    if (!work) return CHUNK_STATUS_NO_MEMORY;
    const DWORD written = GenerateBase64StreamFromAttachment(context->session, note, work, name, nullptr, nullptr, mode);
    // The encoder answers a failure with a status in place of a count: only a count that
    // matches the text it left is a result.
    const size_t actual = strnlen(work, room);
    if (written == actual && written && written <= context->p1) {
        std::memcpy(ResultText(context), work, written);
        ResultText(context)[written] = 0;
        context->session->text_length = static_cast<WORD>(written);
    }
    TavixDeallocatePtr(context->session, work);
    return NOERROR;
}

// 2825: the first image (p2 0) or file attachment (p2 1) of the operation as Base64 text no
// longer than the limit in p1.
STATUS EncodedValueRecord(chunk_context *context, chunk_record *record) {
    if (context->found) return NOERROR;
    if (context->p2 == 0 && record->signature == SIG_CD_IMAGEHEADER && context->node &&
        context->node->data == record->data) {
        context->found = 1;
        // The exact length of the unbroken text decides, so that it always fits the result.
        const DWORD length = Base64StreamLengthFromCDRecords(context->node, 0, 0);
        if (length && length < context->p1 && length < PROPERTY_RESULT_SIZE) {
            const DWORD written =
                GenerateBase64StreamFromCDRecords(context->session, ResultText(context), context->node, nullptr,
                                                  B64_MODE_CRLF, 0, nullptr);
            context->session->text_length = static_cast<WORD>(std::min<DWORD>(written, PROPERTY_RESULT_SIZE - 1));
        }
    } else if (context->p2 == 1 &&
               (record->signature == SIG_CD_HOTSPOTBEGIN || record->signature == SIG_CD_V4HOTSPOTBEGIN)) {
        context->found = 1;
        return EncodeAttachment(context, record);
    }
    return NOERROR;
}

// 2407: the border widths of the first cell: "%d,%d,%d,%d" (left, right, top, bottom) or one
// side's.
STATUS CellBorderRecord(chunk_context *context, chunk_record *record) {
    if (context->found || !IsTableCell(record->signature)) return NOERROR;
    const CDTABLECELL *cell = Fixed<CDTABLECELL>(context, record);
    if (!cell) return NOERROR;
    context->found = 1;
    int widths[4];
    const bool fourBit = cell->Flags & kFourBitBorders;
    for (int side = 0; side < 4; ++side)
        widths[side] = fourBit ? (cell->v42Border >> (4 * side)) & 0x0F : (cell->Border >> (2 * side)) & 0x03;
    char *text = ResultText(context);
    if (context->p1 >= 1 && context->p1 <= 4)
        std::snprintf(text, PROPERTY_RESULT_SIZE, "%d", widths[context->p1 - 1]);
    else
        std::snprintf(text, PROPERTY_RESULT_SIZE, "%d,%d,%d,%d", widths[0], widths[1], widths[2], widths[3]);
    SetResultLength(context);
    return NOERROR;
}

// 2330: the signature of the first part's first record.
STATUS RecordTypeStart(chunk_context *context, chunk_record *record) {
    _internal_SESS *s = context->session->priv;
    if (!s->record_type_value) s->record_type_value = record->signature;
    return NOERROR;
}

// 2615: one more part that begins inside a hotspot.
STATUS InsideHotspotStart(chunk_context *context, chunk_record *) {
    if (context->hotspot_depth > 0) ++context->session->priv->inside_hotspot_count;
    return NOERROR;
}

// 54: the part's first record loses the engine's mark.
STATUS ClearMarkStart(chunk_context *context, chunk_record *) {
    if (context->node) context->node->flags = static_cast<WORD>(context->node->flags & ~RECORD_FLAG_MARK);
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kTargetPropertyActions = {nullptr, nullptr, TargetPropertiesRecord, nullptr};
const chunk_action_hooks kTablePropertyActions = {nullptr, nullptr, TablePropertiesRecord, nullptr};
const chunk_action_hooks kHtmlValueActions = {nullptr, nullptr, HtmlValueRecord, nullptr};
const chunk_action_hooks kEncodedValueActions = {nullptr, nullptr, EncodedValueRecord, nullptr};
const chunk_action_hooks kCellBorderActions = {nullptr, nullptr, CellBorderRecord, nullptr};
const chunk_action_hooks kRecordTypeActions = {nullptr, RecordTypeStart, nullptr, nullptr};
const chunk_action_hooks kInsideHotspotActions = {nullptr, InsideHotspotStart, nullptr, nullptr};
const chunk_action_hooks kClearMarkActions = {nullptr, ClearMarkStart, nullptr, nullptr};
