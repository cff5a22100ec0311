// Table actions: changing table records from property text (2413), collecting a table's
// rows with their sort keys (11) and writing them back in sorted order (2396) or dropping
// them (2397), cell colours (38, 2394), row labels (41, 42), the merged state and target
// position of a cell (2601 to 2603), the extreme margins (36), fit to window (33, 34) and
// a new table at the edge of a part (2359).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/target_scanners.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

namespace {

// Hook functions run as a walk passes over a part's records: they edit a record's bytes in place,
// swap in a larger block, drop the record by zeroing its length, or write extra records to the
// output. Results and progress live in the chunk context and the session's scratch buffers, and
// `found` carries the state from one record to the next, with a meaning that differs per action.
// Row sorting takes two passes, as the first fills `sort_entries` with record ranges and keys and
// the second copies those ranges back by number. The hook tables at the end tie each function to
// its stage.
constexpr char kFileTag[] = "rttable";

enum : WORD {
    kChangeTable = 2413,
    kCollectRows = 11,
    kSortRows = 2396,
    kDropRows = 2397,
    kGetCellColor = 38,
    kSetCellColor = 2394,
    kGetRowLabel = 41,
    kSetRowLabel = 42,
    kCellIsMerged = 2601,
    kTargetColumn = 2602,
    kTargetRow = 2603,
    kMargins = 36,
    kGetFit = 33,
    kSetFit = 34,
    kAppendTable = 2359,
};

// Compared with `p1` when the margins are reported: this value asks for the right margin, anything
// else gives the left one.
constexpr DWORD kMaxRightMargin = 2604;
constexpr DWORD kPretableMinimum = 148, kPretableRoom = 50;
constexpr DWORD kTableBeginSize = 14;
constexpr DWORD kTimerSize = 16, kTimerInterval = 4;
constexpr DWORD kLabelSize = 140, kLabelText = 4, kLongestLabel = 127;
constexpr DWORD kLongestKey = 1023;
// Table sizes run 255, 511, 1023 and so on up to 65535, each one less than a power of two. The
// test for a full table in AddEntry depends on that form, so a different first size must keep it.
constexpr DWORD kFirstEntries = 255;
constexpr DWORD kPabLeft = 14, kPabRight = 16;
// Cell record fields.
constexpr DWORD kCellRow = 2, kCellColumn = 3, kCellLeft = 4, kCellRight = 6, kCellWidth = 8, kCellFlags = 11,
                kCellRowSpan = 14, kCellColumnSpan = 15, kCellColor = 16;
constexpr BYTE kCellMerged = CDTABLECELL_MERGED_LEFT | CDTABLECELL_MERGED_ABOVE;
// Fit flags of the pre-table begin.
constexpr DWORD kFitWidth = 0x1, kFitWindow = 0x40;
constexpr DWORD kPretableFlags = 4, kTableFlags = 12;

// Casts away const so that a hook can change the record where it lies. Callers check the record's
// length before they write.
BYTE *Writable(const chunk_record *r) { return const_cast<BYTE *>(r->data); }
void PutWord(BYTE *at, WORD v) { std::memcpy(at, &v, 2); }
void PutDword(BYTE *at, DWORD v) { std::memcpy(at, &v, 4); }
// Index into the per-level arrays. A depth outside them is clamped, so tables nested deeper than
// the arrays reach share the last slot.
int Level(const chunk_context *c) { return static_cast<int>(std::clamp<LONG>(c->table_depth, 0, CHUNK_TABLE_LEVELS - 1)); }

// ---- Change table (2413) ----

BYTE *Block(chunk_context *c, chunk_record *r, DWORD size) {
    BYTE *block = TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(size), 1);
    if (block) {
        // Clearing first leaves the room beyond the old record as zeros, and the copy takes no
        // more than the block holds. The block is noted in `r->work`, but the caller still has to
        // point `r->data` at it.
        std::memset(block, 0, size);
        std::memcpy(block, r->data, std::min(r->length, size));
        r->work = block;
    }
    return block;
}

STATUS ApplyTo(chunk_context *c, WORD signature, BYTE *block, DWORD size) {
    return ApplyPropertiesToTableRecord(c->session, c->chunk->item, c->font, c->font_mask, signature, block, size,
                                        c->str1, 0);
}

// Applies the property text by record kind. Both kinds of begin record are rebuilt in a fresh
// block, while the row cycle timer is either changed in place or, if the table has none, added at
// the table's end.
STATUS ChangeTable(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    char *work = c->session->scratch1;
    if (s == SIG_CD_PRETABLEBEGIN) {
        // Properties may lengthen this record, so it gets spare room: 90 bytes give a block of
        // 148, and 120 bytes give one of 170.
        const DWORD size = std::max(kPretableMinimum, r->length + kPretableRoom);
        BYTE *block = Block(c, r, size);
        if (!block) return CHUNK_STATUS_NO_MEMORY;
        ApplyTo(c, s, block, size);
        r->data = block;
        // The new length comes from the length word inside the block, read after the properties
        // were applied, and is capped at the block's size.
        r->length = std::min<DWORD>(RecordWord(block, size, 2), size);
        MarkItemModified(c);
    } else if (IsTableBegin(s)) {
        const DWORD size = std::max(kTableBeginSize, r->length);
        BYTE *block = Block(c, r, size);
        if (!block) return CHUNK_STATUS_NO_MEMORY;
        ApplyTo(c, s, block, size);
        // The outermost table keeps the table begin, a nested one the nested begin.
        r->signature = c->table_depth > 1 ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
        block[0] = static_cast<BYTE>(r->signature);
        r->data = block;
        MarkItemModified(c);
    } else if (s == SIG_CD_TIMER) {
        // The interval is a DWORD at offset 4, so the record must have at least 8 bytes. Text that
        // is not a number gives 0.
        if (ExtractProperty(c->str1, "RowCycleMilliseconds=", work) && r->length >= kTimerInterval + 4)
            PutDword(Writable(r) + kTimerInterval, static_cast<DWORD>(std::strtoul(work, nullptr, 10)));
    } else if (IsTableEnd(s)) {
        // A timer among the two records before the end was already updated by the branch above, so
        // a second one must not be written. With fewer than two records before the end nothing is
        // added either.
        const record_storage *before = c->node ? c->node->prev : nullptr;
        const record_storage *earlier = before ? before->prev : nullptr;
        if (!before || !earlier || before->signature == SIG_CD_TIMER || earlier->signature == SIG_CD_TIMER ||
            !ExtractProperty(c->str1, "RowCycleMilliseconds=", work))
            return NOERROR;
        // The size sits in the second byte of this record, and the bytes not named here start as
        // zero.
        BYTE timer[kTimerSize] = {static_cast<BYTE>(SIG_CD_TIMER), static_cast<BYTE>(kTimerSize)};
        PutDword(timer + kTimerInterval, static_cast<DWORD>(std::strtoul(work, nullptr, 10)));
        MarkItemModified(c);
        return CopyCDUpdated(timer, SIG_CD_TIMER, kTimerSize, &c->writer);
    }
    return NOERROR;
}

// ---- Collect rows (11) ----

STATUS AddEntry(chunk_context *c) {
    // The count stops at 65535, which is also the last table size the doubling reaches.
    if (c->sort_count == 0xFFFF) return CHUNK_STATUS_NO_MEMORY;
    const DWORD count = c->sort_count;
    // Room for a common table first, then twice as much whenever it is full.
    const bool full = count == 0 || (count >= kFirstEntries && (count & (count + 1)) == 0);
    if (full) {
        const DWORD room = count == 0 ? kFirstEntries : count * 2 + 1;
        auto *grown = reinterpret_cast<row_sort_entry *>(
            TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(room * sizeof(row_sort_entry)), 1));
        if (!grown) return CHUNK_STATUS_NO_MEMORY;
        std::memset(static_cast<void *>(grown), 0, room * sizeof(row_sort_entry));
        if (count) std::memcpy(static_cast<void *>(grown), c->sort_entries, count * sizeof(row_sort_entry));
        // The old table goes only after its entries were copied. Growing moves the entries, so a
        // reference to one must not be held across a call to AddEntry.
        TavixDeallocatePtr(c->session, c->sort_entries);
        c->sort_entries = grown;
    }
    row_sort_entry &e = c->sort_entries[c->sort_count++];
    e = {};
    // The row covers just this record for now. Its end is set when the next row begins or a table
    // ends.
    e.first = e.last = c->record_number;
    return NOERROR;
}

STATUS SetKey(chunk_context *c, const char *text, DWORD length) {
    // The key belongs to the newest row, so at least one entry must exist. Setting `found`
    // afterwards makes the first match in a row win, and a failed allocation leaves the earlier
    // key in place.
    row_sort_entry &e = c->sort_entries[c->sort_count - 1];
    length = std::min(length, kLongestKey);
    char *key = reinterpret_cast<char *>(
        TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(length + 1), 1));
    if (!key) return CHUNK_STATUS_NO_MEMORY;
    if (length) std::memcpy(key, text, length);
    key[length] = '\0';
    TavixDeallocatePtr(c->session, e.text);
    e.text = key;
    e.text_length = static_cast<WORD>(length);
    c->found = 1;
    return NOERROR;
}

// A cell in column 0 opens a new entry, and the records after it supply the key until one is
// found. With no kind given, the key is the cell text.
STATUS CollectRows(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    const char *kind = c->str2 ? c->str2 : "TEXT";
    if (IsTableCell(s)) {
        // The first cell met fixes the level to be sorted. Cells of tables at other depths are
        // passed over and stay within the row that holds them.
        if (!c->sort_level) c->sort_level = static_cast<DWORD>(c->table_depth);
        if (static_cast<LONG>(c->sort_level) != c->table_depth) return NOERROR;
        const BYTE row = RecordByte(r->data, r->length, kCellRow);
        const BYTE column = RecordByte(r->data, r->length, kCellColumn);
        // Changes only for cells of the sorted level, so text inside a nested table counts under
        // the outer cell's column.
        c->sort_column = column;
        if (column != 0) return NOERROR;
        // The previous row ends just before this cell: with first cells at records 5 and 12, the
        // first row becomes 5 to 11.
        if (c->sort_count) c->sort_entries[c->sort_count - 1].last = c->record_number - 1;
        if (STATUS status = AddEntry(c)) return status;
        c->found = 0;
        // Rows are held in place only when `p2` is set: row 0 in that case, and others below `p3`.
        // With `p3` at 3, rows 0, 1 and 2 are fixed.
        if (c->p2 && (row == 0 || row < c->p3)) c->sort_entries[c->sort_count - 1].fixed = 1;
        return NOERROR;
    }
    if (IsTableEnd(s)) {
        // The walk has left the table's level when its end is handed over.
        if (c->sort_count) c->sort_entries[c->sort_count - 1].last = c->record_number - 1;
        return NOERROR;
    }
    if (!c->sort_count || c->found) return NOERROR;
    // A `p1` of 0 accepts the row's first match in whatever column it stands; another value must
    // equal the cell's column byte.
    const bool inColumn = c->p1 == 0 || c->p1 == c->sort_column;
    // Text starts 8 bytes in, so a record of 20 bytes gives a key of 12. A record without text is
    // skipped and leaves the search open for the next one.
    if (std::strncmp(kind, "TEXT", 4) == 0 && s == SIG_CD_TEXT && r->length > 8 && inColumn) {
        // The title row's key is empty: it keeps its place whatever its text.
        const bool titleRow = c->p2 && c->sort_count == 1;
        return SetKey(c, reinterpret_cast<const char *>(r->data) + 8, titleRow ? 0 : r->length - 8);
    }
    // Captions are taken from whichever column holds the bar. They start at offset 12, or at 14
    // when the flag adds a word, and end at a NUL or at the record's end.
    if (std::strncmp(kind, "SECTION", 7) == 0 && s == SIG_CD_BAR) {
        constexpr DWORD kBarFixed = 12, kBarFontField = 0x4000000;
        const DWORD at = kBarFixed + ((RecordDword(r->data, r->length, 4) & kBarFontField) ? 2 : 0);
        if (at >= r->length) return NOERROR;
        const char *caption = reinterpret_cast<const char *>(r->data) + at;
        return SetKey(c, caption, static_cast<DWORD>(strnlen(caption, r->length - at)));
    }
    if (std::strncmp(kind, "TABLABEL", 8) == 0 && s == SIG_CD_TABLELABEL && inColumn && r->length > kLabelText) {
        const char *label = reinterpret_cast<const char *>(r->data) + kLabelText;
        return SetKey(c, label, static_cast<DWORD>(strnlen(label, std::min(r->length - kLabelText, 128u))));
    }
    return NOERROR;
}

// ---- Sort rows (2396), drop rows (2397) ----

// Copies the records numbered first to last of the chunk's item to the output.
STATUS CopyRecordRange(chunk_context *c, DWORD first, DWORD last) {
    // Counts from 1 at the top of the body, as the collecting pass must have done, so the ranges
    // hold only while the body is unchanged. A range whose first number exceeds its last copies
    // nothing.
    body_context *body = c->chunk->item->priv->current_body;
    DWORD number = 1;
    STATUS status = NOERROR;
    for (record_storage *n = GetNextCDRecord(body, nullptr); n && number <= last && !status; n = n->next, ++number)
        if (number >= first) status = CopyCDUpdated(n->data, n->signature, n->length, &c->writer);
    return status;
}

STATUS SortStart(chunk_context *c, chunk_record *) {
    // `sort_state` is the cursor: each start hook writes the next entry in array order, so the
    // entries must already be sorted. Once they are used up nothing is written, and the row's own
    // records are dropped all the same.
    if (c->action != kSortRows || c->sort_state >= c->sort_count) return NOERROR;
    const row_sort_entry &e = c->sort_entries[c->sort_state++];
    c->range_first = e.first;
    c->range_last = e.last;
    MarkItemModified(c);
    return CopyRecordRange(c, e.first, e.last);
}

STATUS DropRecord(chunk_context *, chunk_record *r) {
    r->length = 0;
    return NOERROR;
}

// ---- Cell colour (38, 2394) ----

DWORD ColourOf(const BYTE *data, DWORD length) {
    // The lowest byte comes first: bytes 0x10, 0x20, 0x30 give 0x302010. SetCellColour stores them
    // in the same order.
    return RecordByte(data, length, 4) | (RecordByte(data, length, 5) << 8) | (RecordByte(data, length, 6) << 16);
}

STATUS WriteCellColour(chunk_context *c) {
    return GenerateCDColorValue(static_cast<BYTE>(SIG_CD_CELLCOLOR), c->session->priv->current_color_rgb, 0,
                                &c->writer);
}

STATUS GetCellColour(chunk_context *c, chunk_record *r) {
    _internal_SESS *s = c->session->priv;
    // A cell's colour is held either as an index in the cell record or as RGB in a colour record.
    // Only the first cell is asked for its index.
    if (IsTableCell(r->signature) && !c->found) {
        c->found = 1;
        if (RecordByte(r->data, r->length, kCellFlags) & CDTABLECELL_BACKGROUND)
            s->current_color = RecordWord(r->data, r->length, kCellColor);
    } else if (r->signature == SIG_CD_CELLCOLOR && (s->current_color_rgb == 0 || !c->found)) {
        c->found = 1;
        s->current_color_rgb = ColourOf(r->data, r->length);
    }
    return NOERROR;
}

// A colour record follows the content of its cell, so it is written when the next cell, the
// table's end or the part's end is reached. A nonzero index, or an RGB of 0, makes the cell record
// alone carry the colour.
STATUS SetCellColour(chunk_context *c, chunk_record *r) {
    const _internal_SESS *s = c->session->priv;
    const DWORD rgb = s->current_color_rgb;
    const WORD index = s->current_color;
    // The colour word occupies offsets 16 and 17, so a shorter cell record is left alone.
    if (IsTableCell(r->signature) && r->length > kCellColor + 1) {
        STATUS status = NOERROR;
        const bool firstCell = RecordByte(r->data, r->length, kCellRow) == 0 && RecordByte(r->data, r->length, kCellColumn) == 0;
        if (c->part_started || rgb == 0 || index != 0 || firstCell)
            c->found = 0;
        else
            status = WriteCellColour(c);  // closes the previous cell
        BYTE *data = Writable(r);
        PutWord(data + kCellColor, index);
        data[kCellFlags] |= CDTABLECELL_BACKGROUND;
        // With no RGB there is no colour record to write, and this keeps the stop hook from adding
        // one.
        if (rgb == 0) c->found = 1;
        MarkItemModified(c);
        return status;
    }
    if (r->signature == SIG_CD_CELLCOLOR) {
        c->found = 1;
        // An existing colour record is dropped when the index is used or no RGB is given, since it
        // would carry the former colour. Otherwise its bytes are overwritten.
        if (index != 0 || rgb == 0) {
            r->length = 0;
        } else if (r->length >= 8) {
            BYTE *data = Writable(r);
            data[4] = static_cast<BYTE>(rgb);
            data[5] = static_cast<BYTE>(rgb >> 8);
            data[6] = static_cast<BYTE>(rgb >> 16);
            data[7] = 0;
        }
        MarkItemModified(c);
        return NOERROR;
    }
    // The last cell has no next cell to trigger its colour record. Setting `found` stops the stop
    // hook from writing it twice.
    if (IsTableEnd(r->signature) && !c->part_started && rgb && index == 0) {
        c->found = 1;
        return WriteCellColour(c);
    }
    return NOERROR;
}

STATUS SetCellColourStart(chunk_context *c, chunk_record *) {
    c->found = 0;
    return NOERROR;
}

STATUS SetCellColourStop(chunk_context *c, chunk_record *) {
    // Covers a part that stops before a table end, such as a single cell.
    if (c->found) return NOERROR;
    c->found = 1;
    return WriteCellColour(c);
}

// ---- Row label (41, 42) ----

STATUS GetRowLabel(chunk_context *c, chunk_record *r) {
    if (c->found || r->signature != SIG_CD_TABLELABEL || r->length <= kLabelText) return NOERROR;
    c->found = 1;
    const char *label = reinterpret_cast<const char *>(r->data) + kLabelText;
    // The text field is 128 bytes, and the search for its NUL stays within both that field and the
    // record.
    const size_t n = strnlen(label, std::min<DWORD>(r->length - kLabelText, 128));
    std::memcpy(c->session->scratch1, label, n);
    c->session->scratch1[n] = '\0';
    return NOERROR;
}

// The new label: up to 126 characters as given, a longer one cut to 127.
DWORD LabelLength(const chunk_context *c) {
    if (!c->str1) return 0;
    // Looking at no more than 128 characters is enough to tell that a label is too long. With `p2`
    // at 200, a text of 200 characters counts as 128 and is cut to 127, which leaves the field its
    // closing NUL.
    const DWORD given = std::min<DWORD>(c->p2, static_cast<DWORD>(strnlen(c->str1, kLongestLabel + 1)));
    return std::min(given, kLongestLabel);
}

STATUS WriteRowLabel(chunk_context *c) {
    // Starts as zeros, so the text is terminated and the 8 bytes behind the 128-byte field are
    // defined.
    BYTE record[kLabelSize] = {};
    PutWord(record, SIG_CD_TABLELABEL);
    PutWord(record + 2, static_cast<WORD>(kLabelSize));
    std::memcpy(record + kLabelText, c->str1, LabelLength(c));
    c->found = 1;
    MarkItemModified(c);
    return CopyCDUpdated(record, SIG_CD_TABLELABEL, kLabelSize, &c->writer);
}

STATUS SetRowLabelStart(chunk_context *c, chunk_record *) {
    // Despite its name, `row_counter` holds the table depth at the start of the part here, so that
    // labels of tables at other depths are not rewritten.
    c->row_counter = static_cast<DWORD>(c->table_depth);
    return NOERROR;
}

STATUS SetRowLabel(chunk_context *c, chunk_record *r) {
    const bool atLevel = static_cast<LONG>(c->row_counter) == c->table_depth;
    // The whole text field must be present, 132 bytes in all, because it is cleared in full.
    // Without the clearing, a shorter label would leave the tail of the old one behind.
    if (r->signature == SIG_CD_TABLELABEL && atLevel && !c->found && r->length >= kLabelText + 128) {
        BYTE *label = Writable(r) + kLabelText;
        std::memset(label, 0, 128);
        std::memcpy(label, c->str1, LabelLength(c));
        c->found = 1;
        MarkItemModified(c);
    } else if (IsTableCell(r->signature)) {
        const BYTE column = RecordByte(r->data, r->length, kCellColumn);
        // Each row begins as unlabelled. If column 1 arrives and no label was met, one is written
        // then, while column 0 is being closed.
        if (column == 0) c->found = 0;
        if (column == 1 && atLevel && !c->found) return WriteRowLabel(c);
    }
    return NOERROR;
}

// Labels a part that ended before column 1 was reached, such as a row with one column.
STATUS SetRowLabelStop(chunk_context *c, chunk_record *) { return c->found ? NOERROR : WriteRowLabel(c); }

// ---- Cell state (2601, 2602, 2603) ----

STATUS CellState(chunk_context *c, chunk_record *r) {
    if (!IsTableCell(r->signature)) return NOERROR;
    const BYTE flags = RecordByte(r->data, r->length, kCellFlags);
    char *out = c->session->scratch3;
    if (c->action == kCellIsMerged) {
        // A cell counts as merged from either side: it is covered by another one, or it spans more
        // than one row or column itself.
        const bool merged = (flags & kCellMerged) || RecordByte(r->data, r->length, kCellRowSpan) > 1 ||
                            RecordByte(r->data, r->length, kCellColumnSpan) > 1;
        std::snprintf(out, ZV_SCRATCH_SIZE, "%s", merged ? "TRUE" : "FALSE");
        return NOERROR;
    }
    const bool column = c->action == kTargetColumn;
    // A cell covered only from the left lies in the same row as the cell covering it, so its own
    // row is already the answer.
    const BYTE covered = column ? kCellMerged : CDTABLECELL_MERGED_ABOVE;
    if (!(flags & covered)) {
        // Stored positions count from 0 and the answer from 1, so column byte 2 gives "3".
        std::snprintf(out, ZV_SCRATCH_SIZE, "%u",
                      static_cast<unsigned>(RecordByte(r->data, r->length, column ? kCellColumn : kCellRow)) + 1);
        return NOERROR;
    }
    // The covering cell's position, found by the cell scan.
    record_storage *const node = c->node;
    // The scan returns its row in `p1` and its column in `p2`, so the walk's position and
    // parameters are saved first and put back whatever the outcome. If the scan fails, no position
    // is written and the walk goes on.
    const DWORD number = c->record_number, p1 = c->p1, p2 = c->p2, p3 = c->p3, p4 = c->p4;
    const STATUS status = RetrieveTargetCell(number, c);
    if (!status) std::snprintf(out, ZV_SCRATCH_SIZE, "%lu", static_cast<unsigned long>(column ? c->p2 : c->p1));
    c->node = node;
    c->record_number = number;
    c->p1 = p1;
    c->p2 = p2;
    c->p3 = p3;
    c->p4 = p4;
    return NOERROR;
}

// ---- Margins (36) ----

STATUS Margins(chunk_context *c, chunk_record *r) {
    DWORD leftAt = 0, rightAt = 0;
    if (IsTableCell(r->signature)) {
        leftAt = kCellLeft;
        rightAt = kCellRight;
    } else if (r->signature == SIG_CD_PABDEFINITION) {
        leftAt = kPabLeft;
        rightAt = kPabRight;
    } else {
        return NOERROR;
    }
    const WORD left = RecordWord(r->data, r->length, leftAt), right = RecordWord(r->data, r->length, rightAt);
    // Zero means that no margin was recorded yet, so the first record sets both values and later
    // ones only widen them. Left margins of 1440, 720 and 2000 give 720.
    if (c->max_right_margin == 0 || c->max_right_margin < right) c->max_right_margin = right;
    if (c->min_left_margin == 0 || c->min_left_margin > left) c->min_left_margin = left;
    return NOERROR;
}

STATUS MarginsStop(chunk_context *c, chunk_record *) {
    const WORD value = c->p1 == kMaxRightMargin ? c->max_right_margin : c->min_left_margin;
    // Margins are stored in units of 1440 to the inch, so 2160 is reported as "1.500".
    std::snprintf(c->session->scratch3, ZV_SCRATCH_SIZE, "%5.3f", value / 1440.0);
    return NOERROR;
}

// ---- Fit to window (33, 34) ----

STATUS GetFit(chunk_context *c, chunk_record *r) {
    // Only the outer table begin is looked at, and only the first one; a nested begin does not
    // answer.
    if (c->found || r->signature != SIG_CD_TABLEBEGIN) return NOERROR;
    c->found = 1;
    const bool fit = RecordWord(r->data, r->length, kTableFlags) & CDTABLE_AUTO_WIDTH;
    std::snprintf(c->session->scratch1, ZV_SCRATCH_SIZE, "%s", fit ? "TRUE" : "FALSE");
    return NOERROR;
}

STATUS SetFit(chunk_context *c, chunk_record *r) {
    const TavixRTItem *item = c->chunk->item;
    const int level = Level(c);
    const WORD s = r->signature;
    BYTE *data = Writable(r);
    if (s == SIG_CD_PRETABLEBEGIN && r->length >= kPretableFlags + 4) {
        DWORD flags = RecordDword(r->data, r->length, kPretableFlags);
        // Turning the fit on adds the window flag only if the item forces tables to the window;
        // turning it off clears both flags, so 0x41 becomes 0.
        flags = c->p2 ? flags | kFitWidth | (item->priv->ForceToWindow ? kFitWindow : 0) : flags & ~(kFitWidth | kFitWindow);
        PutDword(data + kPretableFlags, flags);
    } else if (IsTableBegin(s) && r->length >= kTableFlags + 2) {
        // Kept per depth, so that the cells of a nested table are laid out by their own table's
        // setting.
        c->fit_levels[level] = item->priv->ForceToWindow ? 1 : 0;
        WORD flags = RecordWord(r->data, r->length, kTableFlags);
        flags = static_cast<WORD>(c->p2 ? flags | CDTABLE_AUTO_WIDTH : flags & ~CDTABLE_AUTO_WIDTH);
        PutWord(data + kTableFlags, flags);
    } else if (IsTableCell(s) && c->fit_levels[level] && r->length >= kCellWidth + 2) {
        // The stored width is a share of the whole table: half of CDTABLECELL_WIDTH_WHOLE with a
        // default width of 9360 gives 4680.
        const WORD width = static_cast<WORD>(item->DefaultTableWidth * (RecordWord(r->data, r->length, kCellWidth) /
                                                                         static_cast<double>(CDTABLECELL_WIDTH_WHOLE)));
        WORD left = RecordWord(r->data, r->length, kCellLeft);
        // Column 0 keeps its own left edge and each later cell starts where the one before it
        // ended. Two halves of 9360 starting at 0 run from 0 to 4680 and from 4680 to 9360, so
        // cells must arrive in column order.
        if (RecordByte(r->data, r->length, kCellColumn) != 0) left = c->fit_right_edges[level];
        const WORD right = static_cast<WORD>(left + width);
        PutWord(data + kCellLeft, left);
        PutWord(data + kCellRight, right);
        c->fit_right_edges[level] = right;
    } else if (IsTableEnd(s)) {
        c->fit_levels[level] = 0;
    } else {
        // Returns early so that a record left as it was does not mark the item as modified.
        return NOERROR;
    }
    MarkItemModified(c);
    return NOERROR;
}

// ---- Append table (2359) ----

STATUS InsertTable(chunk_context *c, chunk_record *, bool before) {
    STATUS status = NOERROR;
    if (before) {
        // Inserting in front starts with a paragraph, and at the item's first record an empty text
        // follows it. Both must be written before the table.
        status = CopyCDUpdated(c->paragraph_record, SIG_CD_PARAGRAPH, 2, &c->writer);
        if (!status && c->record_number == 1) status = GenerateCDText(nullptr, 0, nullptr, &c->writer);
    }
    if (!status) status = GenerateTable(static_cast<WORD>(c->p1), static_cast<WORD>(c->p2), c);
    MarkItemModified(c);
    return status;
}

// ---- Dispatch ----

STATUS Record(chunk_context *c, chunk_record *r) {
    // Actions with a hook table of their own, such as setting colours or labels, are not listed;
    // an action unknown here leaves the record unchanged.
    switch (c->action) {
    case kChangeTable: return ChangeTable(c, r);
    case kCollectRows: return CollectRows(c, r);
    case kSortRows:
    case kDropRows: return DropRecord(c, r);
    case kGetCellColor: return GetCellColour(c, r);
    case kGetRowLabel: return GetRowLabel(c, r);
    case kMargins: return Margins(c, r);
    case kGetFit: return GetFit(c, r);
    case kSetFit: return SetFit(c, r);
    default: return NOERROR;
    }
}

}  // namespace

// SortStart runs for each action that uses this table, which is why it checks for the sorting
// action itself.
const chunk_action_hooks kTableActions = {nullptr, SortStart, Record, nullptr};
const chunk_action_hooks kTableMarginActions = {nullptr, nullptr, Margins, MarginsStop};
const chunk_action_hooks kCellColourActions = {nullptr, SetCellColourStart, SetCellColour, SetCellColourStop};
const chunk_action_hooks kRowLabelActions = {nullptr, SetRowLabelStart, SetRowLabel, SetRowLabelStop};
// The state is read from the part's first record alone, so the part has to begin at the cell.
const chunk_action_hooks kCellStateActions = {nullptr, CellState, nullptr, nullptr};
const chunk_action_hooks kTableInsertActions = InsertionHooks<InsertTable>::kHooks;
