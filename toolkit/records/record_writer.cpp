// The record writer: every record a rewrite keeps or a generator makes passes through
// CopyCDUpdated, which works on a copy in the session's scratch record buffer, applies the
// writer's rules and appends the result to the item's output body as a node of its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

DWORD allow_save_with_defects = 0;
WORD copycd_previous_record_type = 0;
html_import_hooks gHtmlImportHooks = {};

namespace zvwriter {

namespace {

constexpr const char *kFileTag = "rtproc3";
// Bytes zeroed behind the working copy, so that the fixed part of a short record reads as
// zeros rather than as the previous record.
constexpr DWORD kFixedPartSlack = 128;

}  // namespace

record_storage *LastNode(body_context *body) {
    if (!body) return nullptr;
    record_storage *last = body->last_node;
    if (!last && body->head)
        for (last = body->head; last->next; last = last->next) {
        }
    return last;
}

ZADLsiSession *Session(const writer_context *writer) {
    if (writer->session) return writer->session;
    return writer->item ? writer->item->session : nullptr;
}

STATUS Fault(writer_context *writer, const char *message, bool log) {
    if (allow_save_with_defects) return NOERROR;
    writer->detail_code = WRITER_DETAIL_STRUCTURE;
    ZADLsiSession *session = Session(writer);
    if (session) {
        std::snprintf(session->message_buffer, sizeof session->message_buffer, "%s", message);
        TavixPostMessage(session->message_buffer);
    } else {
        TavixPostMessage(message);
    }
    if (log) AddInLogMessageText("%s", 0, message);
    return WRITER_STATUS_STRUCTURE;
}

STATUS AppendNode(writer_context *writer, const BYTE *data, WORD signature, DWORD length) {
    body_context *body = writer->item->priv->output_body;
    const DWORD padded = length + (length & 1);
    // The node and its record are carved from the output body's record blocks, which go
    // with the body's records at once: a rewrite of a large field makes no heap call per
    // record, and its release frees no record one by one.
    ZADLsiSession *session = Session(writer);
    void *place = TakeFromRecordBlocks(session, body, sizeof(record_storage));
    auto *copy = place ? static_cast<BYTE *>(TakeRecordDataFromBlocks(session, body, padded)) : nullptr;
    if (!copy) {
        AddInLogMessageText("Out of memory at %d in %s", WRITER_STATUS_NO_MEMORY, __LINE__, kFileTag);
        return WRITER_STATUS_NO_MEMORY;
    }
    std::memcpy(copy, data, length);
    if (padded != length) copy[length] = 0;
    auto *node = new (place) record_storage;
    node->signature = signature;
    node->length = length;
    node->data = copy;
    node->flags = RECORD_FLAG_IN_BLOCK;
    if (session && session->priv && session->priv->mark_switch) node->flags |= RECORD_FLAG_MARK;

    record_storage *last = LastNode(body);
    node->sequence = last ? last->sequence + 1 : 1;
    if (last)
        last->InsertRecordAfter(node);
    else
        body->head = node;
    body->last_node = node;

    if (writer->item_open) writer->used = std::min<DWORD>(writer->used + padded, writer->capacity);
    writer->records_written = 1;
    return NOERROR;
}

}  // namespace zvwriter

using namespace zvwriter;

namespace {

// Header size of the form a signature is written in (native: the long form is 8 bytes).
DWORD HeaderSize(WORD signature) {
    switch (ZVPCDSignatureForm(signature)) {
    case CD_HEADER_WORD: return CD_WSIG_SIZE;
    case CD_HEADER_LONG: return CD_LSIG_NATIVE_SIZE;
    default: return CD_BSIG_SIZE;
    }
}

bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

// Construct signature of a BEGIN or END record.
WORD Construct(const BYTE *record, DWORD length) { return length >= 6 ? Get16(record + 4) : 0; }

bool BoundToImageData(const TavixRTItem *item) {
    return item->item_name && strcasecmp(item->item_name, "$ImageData") == 0;
}

// Records that a rewrite never copies.
bool Dropped(const writer_context *w, const BYTE *record, WORD signature, DWORD length) {
    if (signature == SIG_CD_TEXT && length == 8 && w->last_text_kind == WRITER_TEXT_EMPTY) return true;
    if (signature == SIG_CD_LARGEPARAGRAPH) return true;
    if (BoundToImageData(w->item)) {
        switch (signature) {
        case SIG_CD_PABREFERENCE:
        case SIG_CD_PABDEFINITION:
        case SIG_CD_TEXT:
        case SIG_CD_TEXTEFFECT: return true;
        case SIG_CD_BEGIN:
        case SIG_CD_END: return Construct(record, length) == SIG_CD_TEXT;
        default: break;
        }
    }
    return false;
}

// Opens the first output buffer, or a new one when this record would fill the current one.
STATUS MakeRoom(writer_context *w, DWORD length) {
    if (!w->item_open) {
        w->capacity = BODY_OUTPUT_CAPACITY;
        return CreateBodyItem(w);
    }
    const DWORD used = w->used;
    if (used == 0 || used + length <= w->capacity - BODY_OUTPUT_RESERVE) return NOERROR;
    STATUS status = StoreBodyItem(w);
    return status ? status : CreateBodyItem(w);
}

// Hotspot begins (0xFFA9, 0xFFAD): the hotspot state and the file-hotspot nesting check.
STATUS HotspotBegin(writer_context *w, const BYTE *record, WORD signature) {
    const WORD type = Get16(record + 4);
    if (type == 12 || (type & 0x000D)) {
        w->hotspot_kind = 1;
        w->hotspot_pabid = w->last_pabid > 1 ? static_cast<WORD>(w->last_pabid - 1) : w->last_pabid;
    }
    if (type == HOTSPOTREC_TYPE_URL) w->in_link = 1;
    if (type == HOTSPOTREC_TYPE_FILE || type == 10) {
        const bool nested = signature == SIG_CD_HOTSPOTBEGIN ? (w->file_hotspot_a9 || w->file_hotspot_ad)
                                                             : w->file_hotspot_ad != 0;
        if (nested) {
            STATUS status = Fault(w, "ORVIN: Non-nestable file hotspot.  Operation failed!");
            if (status) return status;
        } else if (signature == SIG_CD_HOTSPOTBEGIN) {
            w->file_hotspot_a9 = 1;
        } else {
            w->file_hotspot_ad = 1;
        }
    }
    if (type == HOTSPOTREC_TYPE_POPUP || type == HOTSPOTREC_TYPE_MOUSEOVER_POPUP) w->in_popup = 1;
    return NOERROR;
}

// The structure rules by signature; 0 or the status that ends the copy.
STATUS ApplyStructureRules(writer_context *w, BYTE *record, WORD signature, DWORD *length) {
    STATUS status = NOERROR;
    switch (signature) {
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL: status = TableCell(w, record, length); break;
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND: status = TableEnd(w); break;
    case SIG_CD_PABREFERENCE: status = ParagraphReference(w, record, length); break;
    case SIG_CD_PARAGRAPH: w->table_just_ended = 0; break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN: status = TableBegin(w, record, length); break;
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
        w->hotspot_kind = w->in_link = w->file_hotspot_a9 = w->file_hotspot_ad = w->in_popup = 0;
        break;
    case SIG_CD_LAYOUT:
        if (InTable(w)) status = Fault(w, "ORVIN: Layout region cannot be inside table.  Operation failed!");
        break;
    case SIG_CD_PABDEFINITION: ParagraphDefinition(w, record); break;
    case SIG_CD_BACKGROUNDRESOURCE:
    case SIG_CD_RESOURCE_FF71:
    case SIG_CD_RESOURCE_FF78:
    case SIG_CD_RESOURCE: {
        const WORD kind = Get16(record + 8);
        if (kind == CDRESOURCE_TYPE_URL || kind == CDRESOURCE_TYPE_NOTELINK) w->in_link = 1;
        break;
    }
    case SIG_CD_HTMLBEGIN: w->passthru_html = 1; break;
    case SIG_CD_HTMLEND: w->passthru_html = 0; break;
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN: status = HotspotBegin(w, record, signature); break;
    default: break;
    }
    if (status) return status;
    const int level = w->table_level;
    if (level > 0 && level < WRITER_LEVELS && w->level_in_table[level] && w->level_no_cell_yet[level] &&
        !IsTableBegin(signature) && !IsTableCell(signature))
        return Fault(w, "ORVIN: Invalid table format.  Operation failed!");
    return NOERROR;
}

// The text state that the empty-text drop rule reads.
void TrackText(writer_context *w, const BYTE *record, WORD signature, DWORD length) {
    if (signature == SIG_CD_TEXT) {
        if (length <= 8) {
            w->last_text_kind = WRITER_TEXT_EMPTY;
            if (w->in_text_bracket) w->item->merge_requested = 1;
        } else {
            w->last_text_kind = WRITER_TEXT;
        }
    } else if (signature == SIG_CD_END && Construct(record, length) == SIG_CD_TEXT) {
        w->last_text_kind = WRITER_TEXT_BRACKET_END;
        w->in_text_bracket = 0;
    } else {
        if (signature == SIG_CD_BEGIN && Construct(record, length) == SIG_CD_TEXT) w->in_text_bracket = 1;
        w->last_text_kind = WRITER_TEXT_OTHER;
    }
}

}  // namespace

STATUS CopyCDUpdated(const void *record, WORD signature, DWORD length, writer_context *w) {
    if (!w || !record) return WRITER_STATUS_BAD_RECORD;
    if (w->import && gHtmlImportHooks.copy_record)
        return gHtmlImportHooks.copy_record(w->import, record, signature, length);
    ZADLsiSession *session = Session(w);
    if (!session || !session->priv || !w->item || !w->item->priv) return WRITER_STATUS_BAD_RECORD;
    // A record longer than the working buffer would be cut (or its length wrapped); one
    // shorter than its header has no fields to read.
    if (length > ZV_SEGMENT_SIZE || length < HeaderSize(signature)) return WRITER_STATUS_BAD_RECORD;
    // One whose stored form would pass the longest record an item takes could never be
    // saved: it is refused here, where the caller learns of it.
    const DWORD nativeFixed = TavixRTItem::NonCanonicalLength(signature, static_cast<WORD>(length));
    const DWORD canonicalFixed = TavixRTItem::CanonicalLength(signature, static_cast<WORD>(length));
    if (length + canonicalFixed > BODY_MAX_RECORD + nativeFixed) return WRITER_STATUS_BAD_RECORD;

    BYTE *copy = session->priv->record_scratch;
    std::memmove(copy, record, length);
    std::memset(copy + length, 0, std::min<DWORD>(kFixedPartSlack, ZV_SEGMENT_SIZE - length));

    if (IsTableBegin(signature) && w->table_level < WRITER_LEVELS - 1) EnterWriterTableLevel(w);
    if (Dropped(w, copy, signature, length)) return NOERROR;

    body_context *body = w->item->priv->output_body;
    if (signature == SIG_CD_PABREFERENCE && body) {
        if (w->mark_existing)
            for (record_storage *n = body->head; n; n = n->next) n->flags |= RECORD_FLAG_REMOVE;
        record_storage *last = LastNode(body);
        if (last && last->signature == SIG_CD_PABREFERENCE && last->length >= 4) {
            Put16(last->data + 2, Get16(copy + 2));
            return NOERROR;
        }
    }

    STATUS status = MakeRoom(w, length);
    if (status) return status;
    if (!w->skip_structure_checks) {
        status = ApplyStructureRules(w, copy, signature, &length);
        if (status) return status;
    }
    TrackText(w, copy, signature, length);
    if (IsTableEnd(signature)) CloseTableLevel(w);
    w->item->AutoMergeText = 0;

    status = AppendNode(w, copy, signature, length);
    if (status) return status;
    copycd_previous_record_type = signature;
    return NOERROR;
}
