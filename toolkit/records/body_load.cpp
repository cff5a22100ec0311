// Loading a rich-text field: every item of the field copied once into an item segment,
// every record converted once to native form and appended as a node with the side data
// that later passes need (text views, image positions, table links).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/canonical.h"
#include "toolkit/records/field_loads.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "rtproc2";
constexpr STATUS kOutOfMemory = 263;
constexpr STATUS kFailure = 257;
// Zero bytes kept behind each value copy, so that a record header read near the end of
// an item never leaves the copy.
constexpr DWORD kCopySlack = 16;
constexpr WORD kFieldTextMax = 65341;

std::atomic<DWORD> gFieldLoads{0};
constexpr DWORD kLastGraphicOffset = 2 + 32;  // type word + native graphic record

inline WORD Read16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD Read32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

const char *ProductName(const ZADLsiSession *session) { return session ? session->product_name : ""; }

void LogOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", kOutOfMemory, line, kFileTag); }

// A record that cannot be stored: the message, then the note's subject when it has one.
void LogDamagedRecord(const record_load_context &ctx, const char *format, DWORD length) {
    NOTEID id = 0;
    NSFNoteGetInfo(ctx.body->note, _NOTE_ID, &id);
    long number = ctx.last_node ? static_cast<long>(ctx.last_node->sequence) : 0;
    AddInLogMessageText(format, kFailure, ProductName(ctx.session), number, static_cast<long>(length),
                        static_cast<long>(id));
    char subject[101];
    if (NSFItemConvertToText(ctx.body->note, "Subject", subject, sizeof subject, ','))
        AddInLogMessageText("%s: [INF} Subject='%s'", 0, ProductName(ctx.session), subject);
}

// A new zero-filled segment at the end of the body's chain; it becomes the current one.
item_segment *AppendSegment(record_load_context &ctx, BYTE *copy, DWORD length) {
    body_context *body = ctx.body;
    auto *segment = reinterpret_cast<item_segment *>(
        TavixAllocatePtr(ctx.session, __LINE__, kFileTag, static_cast<int>(sizeof(item_segment)), 1));
    if (!segment) return nullptr;
    item_segment *last = body->current_segment ? body->current_segment : body->first_segment;
    while (last && last->next) last = last->next;
    segment->buffer = segment->scan_start = copy;
    segment->length = length;
    if (last) {
        segment->item_index = static_cast<WORD>(last->item_index + 1);
        last->next = segment;
    } else {
        segment->first_record = 1;
        body->first_segment = segment;
    }
    body->current_segment = segment;
    return segment;
}

// A stored record's header, read once: the length it gives (uncut), its own size (6 in
// the long form, 4 in the word form, 2 in the byte form) and the signature.
struct StoredHeader {
    DWORD length;
    DWORD size;
    WORD signature;
};

[[gnu::always_inline]] inline StoredHeader ReadStoredHeader(const BYTE *record) {
    const WORD first = Read16(record);
    switch (first >> 8) {
        case 0x00: return {Read32(record + 2), 6, first};
        case 0xFF: return {Read16(record + 2), 4, first};
        default: return {static_cast<DWORD>(first >> 8), 2, static_cast<WORD>(first & 0xFF)};
    }
}

// CheckBodyRecord for a header of a zero length or signature, or of a length past the
// traced limit.
STATUS CheckUnusualBodyRecord(const StoredHeader &header, DWORD *length, WORD *signature) {
    DWORD recordLength = header.length;
    const WORD recordSignature = header.signature;
    if (recordLength == 0 || recordSignature == 0) {
        if (debug_level >= 3)
            AddInLogMessageText("GSBR - Error: record_length=%ld record_type=%ld", 0, static_cast<long>(recordLength),
                                static_cast<long>(recordSignature));
        *length = recordLength;
        *signature = recordSignature;
        return ERR_ITEM_NOT_FOUND;
    }
    if (recordLength > BODY_TRACE_RECORD) {
        if (debug_level >= 2)
            AddInLogMessageText("GSBR - Error: record_length=%ld record_type=%ld", 0, static_cast<long>(recordLength),
                                static_cast<long>(recordSignature));
        if (recordLength > BODY_MAX_STORED_RECORD) {
            recordLength = BODY_TRACE_RECORD;
            AddInLogMessageText("Truncating record of type %ld greater than 64K in size to %ld bytes ", 0,
                                static_cast<long>(recordSignature), static_cast<long>(recordLength));
        }
    }
    *length = recordLength;
    *signature = recordSignature;
    return NOERROR;
}

// The length and signature of a read header as the load takes them: ERR_ITEM_NOT_FOUND
// for a zero length or signature, a length past any stored record cut to the traced limit.
[[gnu::always_inline]] inline STATUS CheckBodyRecord(const StoredHeader &header, DWORD *length, WORD *signature) {
    if (header.length == 0 || header.signature == 0 || header.length > BODY_TRACE_RECORD)
        return CheckUnusualBodyRecord(header, length, signature);
    *length = header.length;
    *signature = header.signature;
    return NOERROR;
}

// Long-form records of at least this many bytes (picture and file data) are left out of
// the item's copy: each is read once from the stored value into its own block.
constexpr DWORD kCopyGapMinimum = 2048;
// Bytes of a left-out record kept in the copy: its header, which the scan reads there.
constexpr DWORD kCopyGapHeader = 6;
// How far ahead of the header step the stored value is fetched, and a cache line.
constexpr DWORD kStepFetchAhead = 2048;
constexpr DWORD kLine = 64;

// Copies a record item's value (`length` bytes at `value`) into `copy`, leaving out the
// bodies of its large long-form records and noting them in the context. The records are
// stepped through as the scan will step through them; at the first record the scan would
// stop at or skip, the rest is copied whole.
void CopyRecordsLeavingOutLarge(record_load_context &ctx, const BYTE *value, DWORD length, BYTE *copy) {
    DWORD copied = 0;
    DWORD at = 2;  // behind the type word
    DWORD fetched = 0;  // the value's bytes before this are asked for
    while (at + kCopyGapHeader <= length && ctx.copy_gap_count < RECORD_COPY_GAPS) {
        // Each header's place follows from the length read before it: without asking for
        // the value's next lines ahead of the step, every header read waits for memory in
        // turn when a large body's values are no longer in the caches. The copy and the
        // scan read the same lines right after, so nothing fetched is wasted.
        for (const DWORD ahead = std::min(at + kStepFetchAhead, length); fetched < ahead; fetched += kLine)
            __builtin_prefetch(value + fetched);
        const BYTE *record = value + at;
        const StoredHeader header = ReadStoredHeader(record);
        const DWORD stored = header.length;
        if (header.signature == 0 || stored < header.size || stored > length - at || stored > BODY_MAX_STORED_RECORD)
            break;
        if (header.size == 6 && stored >= kCopyGapMinimum) {
            std::memcpy(copy + copied, value + copied, at + kCopyGapHeader - copied);
            ctx.copy_gaps[ctx.copy_gap_count][0] = at;
            ctx.copy_gaps[ctx.copy_gap_count][1] = stored;
            ++ctx.copy_gap_count;
            copied = at + stored;
        }
        at += stored + (stored & 1);
    }
    if (copied < length) std::memcpy(copy + copied, value + copied, length - copied);
}

// Whether the stored record at `offset` of `length` bytes lies in a part of the value
// that the copy left out. The gaps are in value order and the scan only moves forward, so
// the gaps wholly behind it are passed once and for all.
bool InCopyGap(record_load_context &ctx, DWORD offset, DWORD length) {
    while (ctx.next_copy_gap < ctx.copy_gap_count &&
           ctx.copy_gaps[ctx.next_copy_gap][0] + ctx.copy_gaps[ctx.next_copy_gap][1] <= offset)
        ++ctx.next_copy_gap;
    return ctx.next_copy_gap < ctx.copy_gap_count && ctx.copy_gaps[ctx.next_copy_gap][0] < offset + length;
}

// Locks the current item's value and copies it into a new segment and points the scan at
// it. A record item's copy may leave out its large records (see above): the value then
// stays locked for the scan, which reads those from it, and ReleaseValue unlocks it.
STATUS CopyValue(record_load_context &ctx, WORD itemType) {
    body_context *body = ctx.body;
    const DWORD length = body->value_length;
    auto *locked = static_cast<BYTE *>(OSLockObject(body->value_block.pool));
    if (!locked) return kOutOfMemory;
    BYTE *copy = TavixAllocatePtr(ctx.session, __LINE__, kFileTag, static_cast<int>(length + kCopySlack), 0);
    if (!copy) {
        OSUnlockObject(body->value_block.pool);
        LogOutOfMemory(__LINE__);
        return kOutOfMemory;
    }
    const BYTE *value = locked + body->value_block.block;
    ctx.copy_gap_count = ctx.next_copy_gap = 0;
    // A MIME container saves its item copies back as they are: those stay whole.
    if (itemType == TYPE_COMPOSITE && ctx.item->priv->container_type != RTITEM_CONTAINER_MIME)
        CopyRecordsLeavingOutLarge(ctx, value, length, copy);
    else
        std::memcpy(copy, value, length);
    std::memset(copy + length, 0, kCopySlack);
    if (ctx.copy_gap_count)
        ctx.value = value;
    else
        OSUnlockObject(body->value_block.pool);
    if (!AppendSegment(ctx, copy, length)) {
        if (ctx.copy_gap_count) OSUnlockObject(body->value_block.pool);
        ctx.copy_gap_count = ctx.next_copy_gap = 0;
        ctx.value = nullptr;
        TavixDeallocatePtr(ctx.session, copy);
        LogOutOfMemory(__LINE__);
        return kOutOfMemory;
    }
    body->scan = body->buffer = copy;
    return NOERROR;
}

// Ends the scan of the current item's value: unlocks it when the scan read from it.
void ReleaseValue(record_load_context &ctx) {
    if (ctx.copy_gap_count) OSUnlockObject(ctx.body->value_block.pool);
    ctx.copy_gap_count = ctx.next_copy_gap = 0;
    ctx.value = nullptr;
}

// A field that is not rich text: its text as one text record with the item's template font.
STATUS StoreFieldText(record_load_context &ctx) {
    body_context *body = ctx.body;
    auto *text = reinterpret_cast<char *>(ctx.session->priv->field_text);
    WORD n = NSFItemConvertToText(body->note, body->item_name, text, kFieldTextMax + 1, ';');
    const DWORD length = static_cast<DWORD>(n) + 8;

    item_segment *segment = AppendSegment(ctx, nullptr, length);
    if (!segment) {
        LogOutOfMemory(__LINE__);
        return kOutOfMemory;
    }
    // A body that already holds records gets the text record behind them.
    record_storage *last = ctx.last_node;
    const DWORD sequence = last ? last->sequence + 1 : 1;
    segment->first_record = segment->last_record = sequence;
    auto *node = new (std::nothrow) record_storage;
    BYTE *data = node ? new (std::nothrow) BYTE[length + (length & 1)] : nullptr;
    if (!data) {
        delete node;
        LogOutOfMemory(__LINE__);
        return kOutOfMemory;
    }
    const BYTE *tmpl = ctx.item->priv->text_record_template;
    std::memcpy(data, tmpl, 8);
    WSIG header = {SIG_CD_TEXT, static_cast<WORD>(length)};
    std::memcpy(data, &header, sizeof header);
    std::memcpy(data + 8, text, n);
    if (length & 1) data[length] = 0;
    node->signature = SIG_CD_TEXT;
    node->sequence = sequence;
    node->length = length;
    node->data = data;
    node->flags = RECORD_FLAG_OWNS_DATA;
    if (last)
        last->InsertRecordAfter(node);
    else
        body->head = node;
    ctx.last_node = node;
    return NOERROR;
}

// Reads the header at the scan position into the body and `header`, or ends the item when
// fewer than 2 bytes remain.
STATUS ReadHeader(body_context *body, StoredHeader &header) {
    if (body->bytes_left < 2) {
        body->bytes_left = 0;
        return NOERROR;
    }
    header = ReadStoredHeader(body->scan);
    return CheckBodyRecord(header, &body->record_length, &body->record_signature);
}

// Steps through the records of the current item copy.
STATUS ScanItem(record_load_context &ctx, WORD itemType) {
    body_context *body = ctx.body;
    WORD typeWord = 0;
    void *at = body->scan;
    ODSReadMemory(&at, ODS_WORD, &typeWord, 1);
    body->scan = static_cast<BYTE *>(at);
    body->bytes_left = body->value_length >= 2 ? body->value_length - 2 : 0;
    body->record_length = 0;
    if (itemType == TYPE_MIME_PART) return NOERROR;  // raw MIME part: no records

    StoredHeader header{};
    STATUS status = ReadHeader(body, header);
    while (status == NOERROR && body->bytes_left) {
        const DWORD length = body->record_length;
        const DWORD stored = header.length;
        if (stored > BODY_MAX_STORED_RECORD) {
            // GetBodyRecord reports such a length cut short; reading on from the cut
            // length would take the rest of the record for records. Skip it whole.
            LogDamagedRecord(ctx, "%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld", stored);
            if (stored >= body->bytes_left) {
                body->bytes_left = 0;
                break;
            }
            body->scan += stored + (stored & 1);
            body->bytes_left -= stored;
            if ((stored & 1) && body->bytes_left) --body->bytes_left;
            status = ReadHeader(body, header);
            continue;
        }
        if (length > body->bytes_left) {
            LogDamagedRecord(ctx, "%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld", length);
            body->bytes_left = 0;
            break;
        }
        if (length < header.size) {
            // Too short to hold its own header (lengths 0 and 1, or a word-form or long-form
            // record of fewer bytes than its header): the next record would start inside
            // this one's length field.
            LogDamagedRecord(ctx, "%s: Invalid rich text record #%ld of length %ld in NoteID=%ld", length);
            body->bytes_left = 0;
            break;
        }
        status = StoreBodyRecords_OneCDRecord(body->scan, body->record_signature, length, &ctx);
        if (status) break;
        body->bytes_left -= length;
        if ((length & 1) && body->bytes_left) --body->bytes_left;
        status = ReadHeader(body, header);
    }
    if (debug_level >= 3)
        AddInLogMessageText("SBR - item done: bytes_left=%ld record_length=%ld record_type=%ld", 0,
                            static_cast<long>(body->bytes_left), static_cast<long>(body->record_length),
                            static_cast<long>(body->record_signature));
    return status;
}

// The stored bytes themselves when the native record equals them (most records): the node
// then points into the item's value copy instead of holding a copy of its own. An odd
// record's pad byte behind it in the copy is set to zero by the caller.
BYTE *SharedRecordData(const body_context *body, const BYTE *record, const BYTE *native, DWORD storedLength,
                       DWORD length, bool asStored) {
    const item_segment *segment = body->current_segment;
    if (!segment || !segment->buffer || length != storedLength) return nullptr;
    const BYTE *end = segment->buffer + segment->length + kCopySlack;
    if (record < segment->buffer || record + length + (length & 1) > end) return nullptr;
    if (!asStored && std::memcmp(record, native, length) != 0) return nullptr;
    return const_cast<BYTE *>(record);
}

// Zero-filled side data for a loaded node, taken from the body's record blocks beside the
// node itself (it lives exactly as long): a pool step instead of a heap call per record.
template <class T>
T *NewSide(record_load_context &ctx, record_storage *node) {
    auto *side = static_cast<T *>(TakeFromRecordBlocks(ctx.session, ctx.body, sizeof(T)));
    if (side) {
        std::memset(static_cast<void *>(side), 0, sizeof(T));
        node->flags |= RECORD_FLAG_SIDE_IN_BLOCK;
    }
    node->side = side;
    return side;
}

// Converted text view: multi-byte characters as "&#n;" references (UTF-16 code units).
STATUS AttachConvertedView(record_load_context &ctx, record_storage *node, const BYTE *native) {
    const DWORD textLength = node->length > 8 ? node->length - 8 : 0;
    const BYTE *text = native + 8;
    // Text of plain ASCII (and NULs, the line breaks) has no multi-byte character.
    bool plain = std::all_of(text, text + textLength, [](BYTE c) { return c == 0 || (c >= 0x20 && c < 0x80); });
    if (plain) return NOERROR;

    NLS_PINFO lmbcs = ctx.session->priv->lmbcs_cls;
    auto charBytes = [&](DWORD at) {
        WORD n = 0;
        NLS_string_bytes(text + at, 1, &n, lmbcs);
        if (n == 0) n = 1;
        return std::min<DWORD>(n, textLength - at);
    };
    DWORD estimate = 0;
    for (DWORD at = 0; at < textLength;) {
        DWORD n = charBytes(at);
        estimate += n == 1 ? 1 : 9;
        at += n;
    }
    if (estimate <= textLength) return NOERROR;

    const DWORD room = std::min<DWORD>(estimate, 0xFFFF);  // the view's length is 16-bit
    auto *buffer = new (std::nothrow) char[room + 1];
    auto *view = buffer ? NewSide<text_view>(ctx, node) : nullptr;
    if (!view) {
        delete[] buffer;
        AddInLogMessageText("Out of memory at CDR4270", kOutOfMemory);
        return kOutOfMemory;
    }
    node->flags |= RECORD_FLAG_OWNS_TEXT;
    view->text = buffer;

    NLS_PINFO unicode = nullptr;
    NLS_load_charset(NLS_CS_UNICODE, &unicode);
    BYTE *translated = ctx.session->priv->translated_char;
    DWORD out = 0;
    for (DWORD at = 0; at < textLength && out < room;) {
        DWORD n = charBytes(at);
        char reference[16];
        const char *piece = reinterpret_cast<const char *>(text + at);
        DWORD pieceLength = n;
        if (n > 1 && unicode) {
            WORD translatedLength = sizeof ctx.session->priv->translated_char;
            if (NLS_translate(text + at, static_cast<WORD>(n), translated, &translatedLength, 0x90, unicode) ==
                    NLS_SUCCESS &&
                translatedLength == 2) {
                pieceLength = static_cast<DWORD>(std::snprintf(reference, sizeof reference, "&#%u;",
                                                               translated[1] * 256u + translated[0]));
                piece = reference;
            }
        }
        if (out + pieceLength > room) break;
        std::memcpy(buffer + out, piece, pieceLength);
        out += pieceLength;
        buffer[out] = 0;
        at += n;
    }
    buffer[out] = 0;
    if (unicode) NLS_unload_charset(unicode);
    view->length = static_cast<WORD>(out);
    return NOERROR;
}

STATUS AttachSideData(record_load_context &ctx, record_storage *node, const BYTE *native, DWORD offsetInValue,
                      DWORD storedLength) {
    body_context *body = ctx.body;
    item_segment *segment = body->current_segment;
    const WORD itemIndex = segment ? segment->item_index : 0;
    switch (node->signature) {
        case SIG_CD_TEXT:
            if (ctx.converted_text_view) return AttachConvertedView(ctx, node, native);
            if (ctx.plain_text_view) {
                auto *view = NewSide<text_view>(ctx, node);
                if (!view) {
                    LogOutOfMemory(__LINE__);
                    return kOutOfMemory;
                }
                const DWORD header = std::min<DWORD>(node->length, 8);
                view->text = reinterpret_cast<char *>(node->data + header);
                view->length = static_cast<WORD>(std::min<DWORD>(node->length - header, 0xFFFF));
            }
            return NOERROR;
        case SIG_CD_GRAPHIC: {
            auto *position = NewSide<image_position>(ctx, node);
            if (!position) {
                AddInLogMessageText("Out of memory at CDR4342", kOutOfMemory);
                return kOutOfMemory;
            }
            if (offsetInValue + storedLength == body->value_length) {
                // The last record of its item: the picture's data starts in the next item.
                position->offset = kLastGraphicOffset;
                position->item_index = static_cast<WORD>(itemIndex + 1);
            } else {
                // The offset of the byte behind the graphic record in its stored item.
                position->offset = static_cast<WORD>(offsetInValue + storedLength + (storedLength & 1));
                position->item_index = itemIndex;
            }
            return NOERROR;
        }
        case SIG_CD_BITMAPHEADER: {
            auto *position = NewSide<image_position>(ctx, node);
            if (!position) {
                AddInLogMessageText("Out of memory at CDR4380", kOutOfMemory);
                return kOutOfMemory;
            }
            position->offset = offsetInValue;
            position->item_index = itemIndex;
            return NOERROR;
        }
        case SIG_CD_TABLECELL:
        case SIG_CD_NESTEDTABLECELL: {
            if (ctx.table_depth == 0) {
                node->signature = SIG_CD_TABLECELL;  // a cell outside any table
                return NOERROR;
            }
            const int level = ctx.table_depth - 1;
            auto *links = NewSide<cell_links>(ctx, node);
            if (!links) {
                LogOutOfMemory(__LINE__);
                return kOutOfMemory;
            }
            links->pretable = ctx.pretables[level];
            links->table_begin = ctx.table_begins[level];
            // The native fixed part is whole in the conversion buffer, even for a short record.
            const BYTE row = native[2], column = native[3];
            if (auto *size = static_cast<table_size *>(ctx.table_begins[level]->side)) {
                size->rows = static_cast<WORD>(row + 1);
                size->columns = std::max<WORD>(size->columns, static_cast<WORD>(column + 1));
            }
            return NOERROR;
        }
        case SIG_CD_PRETABLEBEGIN:
            ctx.pending_pretable = node;
            return NOERROR;
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN: {
            if (ctx.table_depth < RECORD_TABLE_LEVELS) ++ctx.table_depth;
            const int level = ctx.table_depth - 1;
            ctx.table_begins[level] = node;
            ctx.pretables[level] = ctx.pending_pretable;
            ctx.pending_pretable = nullptr;
            if (!NewSide<table_size>(ctx, node)) {
                LogOutOfMemory(__LINE__);
                return kOutOfMemory;
            }
            return NOERROR;
        }
        case SIG_CD_TABLEEND:
        case SIG_CD_NESTEDTABLEEND:
            if (ctx.table_depth) {
                const int level = ctx.table_depth - 1;
                ctx.table_begins[level] = nullptr;
                ctx.pretables[level] = nullptr;
                ctx.pending_pretable = nullptr;
                --ctx.table_depth;
            }
            return NOERROR;
        default:
            return NOERROR;
    }
}

}  // namespace

STATUS GetBodyRecord(const void *record, DWORD *length, WORD *signature) {
    return CheckBodyRecord(ReadStoredHeader(static_cast<const BYTE *>(record)), length, signature);
}

STATUS StoreBodyRecords_OneCDRecord(const BYTE *record, WORD signature, DWORD storedLength,
                                    record_load_context *ctx) {
    body_context *body = ctx->body;
    ++ctx->record_counter;
    if (item_segment *segment = body->current_segment) {
        if (segment->first_record == 0) segment->first_record = ctx->record_counter;
        segment->last_record = ctx->record_counter;
    }
    const DWORD offsetInValue = static_cast<DWORD>(record - body->buffer);
    auto advance = [&] { body->scan = const_cast<BYTE *>(record) + storedLength + (storedLength & 1); };
    // A record the item's copy left out is read from the stored value and never shares
    // the copy's bytes.
    const bool inGap = ctx->copy_gap_count && InCopyGap(*ctx, offsetInValue, storedLength);
    const BYTE *stored = inGap ? ctx->value + offsetInValue : record;

    DWORD length = storedLength;
    // Most records read the same in both forms: those are taken as stored, not converted
    // into the conversion buffer and compared back.
    const bool asStored = CanonicalIsNative(signature, stored, storedLength);
    // A record whose native form differs in length never shares the stored bytes: it is
    // converted straight into its own block rather than into the conversion buffer and
    // copied from there. Not a record the highlight filter may drop after reading it.
    const bool mayDrop =
        ctx->drop_highlight && (signature == SIG_CD_BEGIN || signature == SIG_CD_END || signature == SIG_CD_COLOR);
    const bool intoBlock = !asStored && !mayDrop && CanonicalNativeLength(signature, stored, storedLength, &length) &&
                           length != storedLength;
    if (!intoBlock) length = storedLength;
    if (!asStored && !intoBlock && !PrepareConversionBuffers(ctx->item, false)) {
        LogOutOfMemory(__LINE__);
        return kOutOfMemory;
    }
    const BYTE *native = asStored || intoBlock ? stored
                                               : ctx->item->ConvertFromCanonicalData(stored, signature, &length);
    if (!native) {
        // Too long to convert, or not a record of its kind: left out, the load reads on.
        NOTEID id = 0;
        NSFNoteGetInfo(body->note, _NOTE_ID, &id);
        AddInLogMessageText("%s: Rich text record #%ld of type %d and length %ld in NoteID=%ld left out", kFailure,
                            ProductName(ctx->session), static_cast<long>(ctx->record_counter),
                            static_cast<int>(signature), static_cast<long>(storedLength), static_cast<long>(id));
        advance();
        return NOERROR;
    }
    if (ctx->drop_highlight) {
        WORD construct = 0;
        if (signature == SIG_CD_BEGIN || signature == SIG_CD_END) std::memcpy(&construct, native + 4, sizeof construct);
        if (signature == SIG_CD_COLOR || construct == SIG_CD_TEXT) {
            advance();
            return NOERROR;
        }
    }

    record_storage *last = ctx->last_node;
    const DWORD sequence = last ? last->sequence + 1 : 1;
    void *place = TakeFromRecordBlocks(ctx->session, body, sizeof(record_storage));
    if (!place) {
        AddInLogMessageText(last ? "Out of memory at CDR4164" : "Out of memory at CDR4150", kOutOfMemory);
        return kOutOfMemory;
    }
    auto *node = new (place) record_storage;
    BYTE *data =
        intoBlock || inGap ? nullptr : SharedRecordData(body, record, native, storedLength, length, asStored);
    if (!data) {
        data = static_cast<BYTE *>(TakeRecordDataFromBlocks(ctx->session, body, length + (length & 1)));
        if (!data) {
            AddInLogMessageText("Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s",
                                kOutOfMemory, static_cast<long>(length + 1), static_cast<long>(sequence),
                                static_cast<int>(signature), __LINE__, kFileTag);
            return kOutOfMemory;
        }
        if (intoBlock) {
            ConvertFromCanonicalInto(signature, stored, storedLength, data);
            native = data;
        } else {
            std::memcpy(data, native, length);
        }
    }
    if (length & 1) data[length] = 0;
    node->signature = signature;
    node->length = length;
    node->sequence = sequence;
    node->data = data;
    node->flags = RECORD_FLAG_IN_BLOCK;
    if (last) {
        last->next = node;
        node->prev = last;
    } else {
        body->head = node;
    }
    ctx->last_node = node;

    STATUS status = AttachSideData(*ctx, node, native, offsetInValue, storedLength);
    advance();
    return status;
}

STATUS StoreBodyRecords(TavixRTItem *item, DWORD dropHighlight, DWORD plainTextView, DWORD convertedTextView,
                        body_context *body) {
    if (!item || !body || !body->note || !body->item_name || !item->session || !item->priv) return NOERROR;
    record_load_context ctx{};
    ctx.session = item->session;
    ctx.item = item;
    ctx.drop_highlight = dropHighlight;
    ctx.plain_text_view = plainTextView;
    ctx.converted_text_view = convertedTextView;
    ctx.body = body;
    // A body that already holds records gets the new ones behind them.
    for (record_storage *n = body->head; n; n = n->next) ctx.last_node = n;

    if (debug_level >= 3) AddInLogMessageText("SBR - IN: %s", 0, body->item_name);
    const WORD nameLength = static_cast<WORD>(std::min<size_t>(std::strlen(body->item_name), MAXITEMNAME));
    WORD type = 0;
    if (NSFItemInfo(body->note, body->item_name, nameLength, &body->item_block, &type, &body->value_block,
                    &body->value_length) != NOERROR)
        return NOERROR;
    body->value_type = type;

    const bool mimeContainer = item->priv->container_type == RTITEM_CONTAINER_MIME;
    if (type != TYPE_COMPOSITE && !(type == TYPE_MIME_PART && mimeContainer)) return StoreFieldText(ctx);

    STATUS status = CopyValue(ctx, type);
    if (status) return status;
    status = ScanItem(ctx, type);
    ReleaseValue(ctx);
    body->scan = body->buffer;
    if (status) return status;

    for (;;) {
        body->previous_item_block = body->item_block;
        status = NSFItemInfoNext(body->note, body->previous_item_block, body->item_name, nameLength,
                                 &body->item_block, &type, &body->value_block, &body->value_length);
        if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
        if (status) return status;
        if (debug_level >= 3)
            AddInLogMessageText("SBR_1 - next item: type=%d length=%ld", 0, static_cast<int>(type),
                                static_cast<long>(body->value_length));
        status = CopyValue(ctx, type);
        if (status) return status;
        status = ScanItem(ctx, type);
        ReleaseValue(ctx);
        if (status == ERR_ITEM_NOT_FOUND) continue;  // a rejected header ends this item only
        if (status) return status;
    }
}

body_context *StoreItemsAndRecords(TavixRTItem *item, DWORD dropHighlight, DWORD /*unused*/, body_context *body,
                                   DWORD plainTextView, DWORD convertedTextView, NOTEHANDLE note,
                                   const char *itemName) {
    if (debug_level >= 3) AddInLogMessageText("SIAR - IN", 0);
    if (!item) return nullptr;
    if (debug_level >= 3) AddInLogMessageText("SIAR - Step 1", 0);
    if (!note) {
        note = item->Handle;
        itemName = item->item_name;
    }
    if (!note || !itemName || itemName[0] == '0') return nullptr;
    if (debug_level >= 3) AddInLogMessageText("SIAR - Step 2", 0);
    const bool ownBody = !body;
    if (ownBody) {
        body = reinterpret_cast<body_context *>(
            TavixAllocatePtr(item->session, __LINE__, kFileTag, static_cast<int>(sizeof(body_context)), 1));
        if (!body) return nullptr;
    }
    if (debug_level >= 3) AddInLogMessageText("SIAR - Step 3", 0);
    body->note = note;
    body->item_name = itemName;
    if (debug_level >= 3) AddInLogMessageText("SIAR - Step 4", 0);
    gFieldLoads.fetch_add(1, std::memory_order_relaxed);
    if (STATUS status = StoreBodyRecords(item, dropHighlight, plainTextView, convertedTextView, body)) {
        // A body missing some of its records must not pass for the field: saved, it would
        // replace the field by what was read so far.
        if (debug_level >= 3) AddInLogMessageText("SIAR - failed", status);
        CleanupBodyContext(item->session, body);
        if (ownBody) TavixDeallocatePtr(item->session, body);
        return nullptr;
    }
    if (debug_level >= 3) AddInLogMessageText("SIAR - OUT", 0);
    return body;
}

DWORD FieldLoadsCounted() { return gFieldLoads.load(std::memory_order_relaxed); }
