// Target and cell scanners. The first two read the stored items of the field with the
// platform's record walk and count the records themselves (the record store numbers the
// loaded records the same way); the last two walk the loaded record list.
#include "toolkit/chunk/target_scanners.h"

#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/chunk/text_search.h"
#include "toolkit/records/body_context.h"
#include "zvp/item.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

// Callbacks return this status to end a walk early. WalkStoredField returns it for an item that is
// not composite as well, so callers look at notRichText before they read it as a stop.
constexpr STATUS kStop = 257;

struct target_search {
    TavixRTChunk *chunk;
    // Number of the record last handed to the callback, counted from 1 and running on from one
    // stored item to the next.
    DWORD counter;
    DWORD first;  // first record eligible
    DWORD last;   // last record eligible; 0: no limit
    // A TARGET_ value, 0 while nothing has matched.
    WORD found;
};

TavixRTItem *ChunkItem(const TavixRTChunk *chunk) { return chunk ? chunk->item : nullptr; }

// Walks every stored item of the item's field with the callback: the first item, then the
// next ones while the walk's status is 0 (a later item's status that `forgiven` accepts
// counts as 0). *notRichText tells an item that is not composite (status 257 then).
template <class Forgiven>
STATUS WalkStoredField(TavixRTItem *item, CDRECORDCALLBACK callback, void *state, Forgiven forgiven,
                       bool *notRichText) {
    *notRichText = false;
    const WORD nameLength = static_cast<WORD>(std::strlen(item->item_name));
    BLOCKID id{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // A field with no first item counts as an empty walk: status 0, with *notRichText left false.
    if (NSFItemInfo(item->Handle, item->item_name, nameLength, &id, &type, &value, &length) != NOERROR) return 0;
    // `forgiven` is not asked about the first item, so a nonzero status there ends the walk at
    // once.
    for (bool first = true;; first = false) {
        // Tested on every pass, since each lookup overwrites type, value and length. A later item
        // of another type also ends the walk, after the earlier ones have been read.
        if (type != TYPE_COMPOSITE) {
            *notRichText = true;
            return kStop;
        }
        // The same state goes to each item's enumeration, which lets a callback's record count
        // continue across items.
        STATUS status = EnumCompositeBuffer(value, length, callback, state);
        if (!first && forgiven(status)) status = NOERROR;
        if (status) return status;
        BLOCKID next{};
        if (NSFItemInfoNext(item->Handle, id, item->item_name, nameLength, &next, &type, &value, &length) != NOERROR)
            return NOERROR;
        // The next lookup starts from this id; without the update it would keep asking for the
        // item after the first one.
        id = next;
    }
}

// The in-memory form of a stored record, or NULL.
const BYTE *Native(TavixRTItem *item, const char *record, WORD signature, DWORD *length) {
    // *length goes in as the stored length; callers then use it as the bound for reads from the
    // converted record.
    return item->ConvertFromCanonicalData(reinterpret_cast<const BYTE *>(record), signature, length);
}

// The flags matter for types 2 and 11 only: type 11 with 0x1000 set gives TARGET_URLLINK, without
// it TARGET_HYPERLINK. Unlisted types fall back to TARGET_HOTSPOT, so a hotspot record never
// yields 0.
WORD HotspotTargetType(WORD type, DWORD flags) {
    switch (type) {
    case 1:
    case 22: return TARGET_POPUP;
    case 2: return (flags & 0x10) ? TARGET_ACTIONHOTSPOT : TARGET_HOTSPOT;
    case 3: return TARGET_BUTTON;
    case 4:
    case 10: return TARGET_FILE;
    case 7:
    case 12:
    case 13: return TARGET_SECTION;
    case 11: return (flags & 0x1000) ? TARGET_URLLINK : TARGET_HYPERLINK;
    case 14: return TARGET_SUBFORM;
    default: return TARGET_HOTSPOT;
    }
}

// The target type a record begins, 0 for none.
WORD TargetOf(WORD signature, const BYTE *data, DWORD length) {
    switch (signature) {
    case SIG_CD_ANCHOR: return TARGET_ANCHOR;
    case SIG_CD_EVENT: return TARGET_EVENT;
    case SIG_CD_HRULE: return TARGET_HR;
    case 0xFFA7: return TARGET_OLEOBJECT;
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN: return HotspotTargetType(RecordWord(data, length, 4), RecordDword(data, length, 8));
    case SIG_CD_LINK:
    case SIG_CD_LINKEXPORT2: return TARGET_DOCLINK;
    case SIG_CD_TABLEBEGIN: return TARGET_TABLE;
    // The text starts after 8 bytes, so a record of 8 bytes or less holds no text and is no
    // target.
    case SIG_CD_TEXT: return length > 8 ? TARGET_TEXT : 0;
    case 0xFF8A: {
        const WORD type = RecordWord(data, length, 6);
        return type == 1 || type == 25 ? TARGET_RTFIELD : TARGET_FIELD;
    }
    case 0xB7: return TARGET_LAYOUTREGION;
    case 0x6F: return TARGET_TAGGEDTEXT;
    case SIG_CD_GRAPHIC: return TARGET_GRAPHIC;
    case 0x6C: return TARGET_LAYER;
    default: return 0;
    }
}

// With a mode, both ends count: first 3 and last 7 accept 3 to 7. Without one, `first` is ignored
// and 8 is the first number accepted. A `last` of 0 has no special meaning here, unlike in
// target_search.
bool Eligible(WORD mode, DWORD first, DWORD last, DWORD sequence) {
    return mode ? sequence >= first && sequence <= last : sequence > last;
}

// The search options of a chunk, in the matcher's form.
struct SearchOptions {
    int wildcards, caseSensitive, accentSensitive, wholeWord;
    NLS_PINFO info;
};

SearchOptions OptionsOf(const TavixRTChunk *chunk) {
    return {chunk->TextWildcards, chunk->CaseSensitive, chunk->AccentSensitive, chunk->SearchWordBoundaries,
            chunk->session && chunk->session->priv ? chunk->session->priv->lmbcs_cls : nullptr};
}

bool TextPasses(const char *text, WORD length, const char *pattern, WORD patternLength, WORD kind,
                const SearchOptions &o) {
    // A kind outside this range means no text condition, so every text passes. The test relies on
    // MATCH_EQUALS being the lowest of the kinds and MATCH_CONTAINS the highest.
    if (kind < MATCH_EQUALS || kind > MATCH_CONTAINS) return true;
    WORD matched = 0;
    // An empty pattern skips the search and counts as a hit of length 0 at position 0, so
    // MATCH_EQUALS then accepts empty text only.
    const int at = patternLength ? SearchBuffer(text, length, pattern, patternLength, o.wildcards, o.caseSensitive,
                                                o.accentSensitive, o.wholeWord, &matched, o.info)
                                 : 0;
    switch (kind) {
    case MATCH_EQUALS: return at == 0 && matched >= length;
    case MATCH_STARTS: return at == 0;
    case MATCH_ENDS: return at >= 0 && at + matched == length;
    default: return at >= 0;
    }
}

body_context *Loaded(const TavixRTChunk *chunk) {
    TavixRTItem *item = ChunkItem(chunk);
    return item && item->priv ? item->priv->current_body : nullptr;
}

// The first record of `signature` inside the group opened at `begin`, before its END.
const record_storage *InGroup(const record_storage *begin, WORD construct, WORD signature) {
    // Groups of other constructs nested inside are searched too. The first END of the same
    // construct closes the search, and without one it runs to the end of the list.
    for (const record_storage *n = begin->next; n; n = n->next) {
        if (n->signature == SIG_CD_END && NodeConstruct(n) == construct) return nullptr;
        if (n->signature == signature) return n;
    }
    return nullptr;
}

}  // namespace

// Finds the position of the target cell and then the spanning cell that covers it. p3 and p4
// receive the target's row and column, p1 and p2 those of the covering cell, all counted from 1,
// so 0 means not found.
STATUS RetrieveTargetCell_OneCDRecord(char *record, WORD signature, DWORD length, void *state) {
    auto *context = static_cast<chunk_context *>(state);
    // Counts every record, before any test, because the target is named by its position among all
    // records.
    const DWORD number = ++context->record_number;
    const DWORD target = context->target_record_number;
    if (IsTableCell(signature) && number >= target) {
        DWORD nativeLength = length;
        const BYTE *cell = Native(context->chunk->item, record, signature, &nativeLength);
        if (!cell) return NOERROR;
        const DWORD row = RecordByte(cell, nativeLength, 2), column = RecordByte(cell, nativeLength, 3);
        // Stored before the span test, so the target itself is tested as well and later cells are
        // compared with it.
        if (number == target) {
            context->p3 = row + 1;
            context->p4 = column + 1;
        }
        const DWORD rowSpan = RecordByte(cell, nativeLength, 14), columnSpan = RecordByte(cell, nativeLength, 15);
        if (rowSpan > 1 || columnSpan > 1) {
            // A spanning cell's record carries the last row and column it covers. Row 3 with a row
            // span of 2 gives top 3, so it covers rows 3 to 4 counted from 1. The arithmetic is
            // signed because row 0 with a span of 3 gives -1.
            const LONG top = static_cast<LONG>(row) - static_cast<LONG>(rowSpan) + 2;
            const LONG left = static_cast<LONG>(column) - static_cast<LONG>(columnSpan) + 2;
            const LONG targetRow = static_cast<LONG>(context->p3), targetColumn = static_cast<LONG>(context->p4);
            if (targetRow >= top && targetRow <= static_cast<LONG>(row) + 1 && targetColumn >= left &&
                targetColumn <= static_cast<LONG>(column) + 1) {
                context->p1 = row + 1;
                context->p2 = column + 1;
                return kStop;
            }
        }
        return NOERROR;
    }
    // The first table end after the target ends the search, so cells of a later table are not
    // compared with it.
    if (IsTableEnd(signature) && number > target) return kStop;
    return NOERROR;
}

// The answer is left in p1 to p4 of the context; NOERROR alone does not say that a cell was found.
// If the chunk, its item, the handle or the name is missing, the context stays as it was.
STATUS RetrieveTargetCell(DWORD recordNumber, chunk_context *context) {
    TavixRTItem *item = context && context->chunk ? context->chunk->item : nullptr;
    if (!item || !item->Handle || !item->item_name) return NOERROR;
    context->item_db = item->db_handle;
    context->item_note = item->Handle;
    // The count and the results start from 0 on each call, so a context can be used again.
    context->record_number = 0;
    context->target_record_number = recordNumber;
    context->p1 = context->p2 = context->p3 = context->p4 = 0;
    // Cleared before the walk, because a kStop is taken as an ordinary stop only while this is 0.
    context->writer.detail_code = 0;
    bool notRichText = false;
    // Later items go on past a stop that found nothing; a cell found ends the walk.
    STATUS status = WalkStoredField(
        item, RetrieveTargetCell_OneCDRecord, context,
        [&](STATUS s) {
            return (s == ERR_ITEM_NOT_FOUND || (s == kStop && !context->writer.detail_code)) && context->p1 == 0;
        },
        &notRichText);
    // Has to come before the mapping below, which would turn the kStop of an item that is not
    // composite into NOERROR.
    if (notRichText) {
        context->writer.detail_code = SCANNER_DETAIL_NOT_RICHTEXT;
        return SCANNER_STATUS_NOT_RICHTEXT;
    }
    if (status == ERR_ITEM_NOT_FOUND || (status == kStop && !context->writer.detail_code)) status = NOERROR;
    return status;
}

// Stops at the first record in range that begins a target. The counter then still holds that
// record's number, which FindNextTarget passes on.
STATUS FindNextTarget_OneCDRecord(char *record, WORD signature, DWORD length, void *state) {
    auto *search = static_cast<target_search *>(state);
    const DWORD number = ++search->counter;
    // Records past `last` are skipped rather than ending the walk, so without a match the counter
    // runs on.
    if (number < search->first || (search->last && number > search->last)) return NOERROR;
    DWORD nativeLength = length;
    const BYTE *native = Native(search->chunk->item, record, signature, &nativeLength);
    if (!native) return NOERROR;
    const WORD type = TargetOf(signature, native, nativeLength);
    if (!type) return NOERROR;
    search->found = type;
    return kStop;
}

// Returns the type of the next target, or 0. Both bounds are exclusive: with a mode, first 5 and
// second 7 leave only record 6, and a second of 0 searches to the end. Without a mode the search
// starts after `second`.
WORD FindNextTarget(TavixRTChunk *chunk, WORD mode, DWORD first, DWORD second) {
    TavixRTItem *item = ChunkItem(chunk);
    if (!item || !item->Handle || !item->item_name) return 0;
    target_search search{};
    search.chunk = chunk;
    if (mode) {
        if (second && second <= first + 1) return 0;  // nothing lies between the two
        search.first = first + 1;
        search.last = second ? second - 1 : 0;
    } else {
        // `last` stays 0 from the initialisation, which means no upper limit.
        search.first = second + 1;
    }
    bool notRichText = false;
    // No status is forgiven, so a match in any item ends the whole walk.
    STATUS status =
        WalkStoredField(item, FindNextTarget_OneCDRecord, &search, [&](STATUS) { return false; }, &notRichText);
    if (notRichText) return 0;
    if (status == kStop || status == ERR_ITEM_NOT_FOUND) status = NOERROR;
    if (status) return 0;
    // The matching record's number when something was found, otherwise the number of records
    // walked; callers need the return value to tell which. The early returns above leave it
    // unchanged.
    if (chunk->session && chunk->session->priv) chunk->session->priv->stat_first = search.counter;
    return search.found;
}

// Returns the number of the text run holding the first eligible text that passes the font and text
// conditions, or 0. A run is a whole text group or a text record outside any group. A lone text, a
// group with three texts and another lone text are runs 1, 2 and 3.
DWORD FindTextChunkInternal(TavixRTChunk *chunk, WORD mode, DWORD first, DWORD last, const char *pattern,
                            WORD patternLength, WORD kind, const font_spec *filters, const font_spec_mask *masks) {
    if (!first || !last || !chunk || !filters || !masks) return 0;
    const SearchOptions options = OptionsOf(chunk);
    DWORD runs = 0;
    bool inGroup = false;
    const record_storage *pendingFont = nullptr;
    const record_storage *groupColor = nullptr;
    body_context *body = Loaded(chunk);
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n)) {
        const WORD s = n->signature;
        if (NodeIsBegin(n, SIG_CD_TEXT)) {
            inGroup = true;
            ++runs;
            // Looked up when the group opens, so the color applies to every text of the group
            // wherever its record stands in it.
            groupColor = InGroup(n, SIG_CD_TEXT, SIG_CD_COLOR);
        } else if (s == SIG_CD_TEXT && !inGroup) {
            ++runs;
        } else if (s == SIG_CD_END && NodeConstruct(n) == SIG_CD_TEXT) {
            inGroup = false;
            groupColor = nullptr;
        }
        // Comes after the counting above: run numbers start at the beginning of the list, not at
        // `first`.
        if (!Eligible(mode, first, last, n->sequence)) continue;
        // Kept as the font source for the text that follows.
        if (s == SIG_CD_TEXTEFFECT) {
            pendingFont = n;
            continue;
        }
        // A BEGIN may stand between the effect and its text, and several texts may share one
        // effect. Any other record drops it.
        if (s != SIG_CD_BEGIN && s != SIG_CD_TEXT) pendingFont = nullptr;
        if (s != SIG_CD_TEXT) continue;
        // Both record kinds are read for their font at offset 4, so an effect simply replaces the
        // text's own font.
        FONTID font = NodeDword(pendingFont ? pendingFont : n, 4);
        COLOR_VALUE color{};
        const COLOR_VALUE *runColor = nullptr;
        // A color record too short for a whole COLOR_VALUE is ignored, and the filter gets no
        // color.
        if (inGroup && groupColor && groupColor->length >= 2 + sizeof color) {
            std::memcpy(&color, groupColor->data + 2, sizeof color);
            runColor = &color;
        }
        // The conditions are read from element 1, so both arrays must have at least two elements.
        if (!FontNotFilteredExt(&font, runColor, &filters[1], &masks[1])) continue;
        // A record of 20 bytes gives 12 of text; a short one gives 0 instead of wrapping round.
        const WORD textLength = static_cast<WORD>(n->length > 8 ? n->length - 8 : 0);
        if (TextPasses(reinterpret_cast<const char *>(n->data) + 8, textLength, pattern, patternLength, kind, options))
            return runs;
    }
    return 0;
}

// Returns the number of the first matching table, layer or button, counted among all loaded ones
// of its kind, or 0. Other target types give 0 at once.
DWORD FindNamedChunkInternal(TavixRTChunk *chunk, WORD mode, DWORD first, DWORD last, const char *name,
                             WORD nameLength, WORD kind, WORD targetType) {
    if (!first || !last || !chunk) return 0;
    WORD construct = 0, nameSignature = SIG_CD_IDNAME;
    DWORD nameOffset = 26;
    switch (targetType) {
    case TARGET_TABLE: construct = SIG_CD_PRETABLEBEGIN; break;
    case TARGET_LAYER: construct = 0x6C; break;
    // A button carries its name in its own record, from offset 16 to the record's end. The others
    // use a separate name record in the group, with a stored length and the text at offset 26.
    case TARGET_BUTTON:
        construct = SIG_CD_BUTTON;
        nameSignature = SIG_CD_BUTTON;
        nameOffset = 16;
        break;
    default: return 0;
    }
    const SearchOptions options = OptionsOf(chunk);
    DWORD count = 0;
    const record_storage *named = nullptr;
    bool inGroup = false;
    body_context *body = Loaded(chunk);
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n)) {
        if (NodeIsBegin(n, construct)) {
            ++count;
            inGroup = true;
            // Stays NULL for a group without a name record, which is therefore counted but cannot
            // match.
            named = InGroup(n, construct, nameSignature);
        } else if (n->signature == construct && !inGroup) {
            ++count;  // outside a group: counted, never matched
        } else if (n->signature == SIG_CD_END && NodeConstruct(n) == construct) {
            inGroup = false;
            named = nullptr;
        }
        // Tested for each record of the group, not just its BEGIN. A group that opens at 8 and
        // ends at 14 can still match with `first` 10, through record 10. The END itself no longer
        // counts, as the name is cleared by then.
        if (!named || !Eligible(mode, first, last, n->sequence)) continue;
        WORD length = 0;
        if (targetType == TARGET_BUTTON)
            length = static_cast<WORD>(named->length > nameOffset ? named->length - nameOffset : 0);
        else
            length = std::min<WORD>(NodeWord(named, 4), static_cast<WORD>(named->length > nameOffset ? named->length - nameOffset : 0));
        WORD matched = 0;
        if (MatchStringInBuffer(reinterpret_cast<const char *>(named->data) + nameOffset, length, name, nameLength, kind,
                                options.wildcards, options.caseSensitive, options.accentSensitive, options.wholeWord,
                                &matched, options.info))
            return count;
    }
    return 0;
}
