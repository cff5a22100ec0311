// Table navigation: finding a table's next and previous cells, its end, the cell that
// carries a merged position's content, row starts, header cells and wholly hidden tables.
// Merged cells are stored one record per grid position: the record with the content and
// the span counts sits at the span's bottom-right position, every other position holds a
// placeholder flagged as covered from the left or from above.
#include "render/html/table_navigation.h"

#include <cstddef>

#include "render/html/paragraphs.h"
#include "render/html/style_block.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

constexpr BYTE kCoveredLeft = CDTABLECELL_MERGED_LEFT;
constexpr BYTE kCoveredAbove = CDTABLECELL_MERGED_ABOVE;
constexpr WORD kHeaderElement = 0x83;
constexpr DWORD kHeaderBits = 0x1 | 0x2;
constexpr int kHeaderDepthLimit = 8;

// The grid fields of a cell record, read within its length (a short record reads 0).
struct Cell {
    int row, column, flags, row_span, column_span;
    bool covered() const { return flags & (kCoveredLeft | kCoveredAbove); }
    bool spans() const { return row_span >= 2 || column_span >= 2; }
    int top() const { return row - row_span + 1; }
    int left() const { return column - column_span + 1; }
};

Cell ReadCell(const record_storage *n) {
    auto byte = [n](size_t offset) { return static_cast<int>(RecordByte(n->data, n->length, DWORD(offset))); };
    return {byte(offsetof(CDTABLECELL, Row)), byte(offsetof(CDTABLECELL, Column)), byte(offsetof(CDTABLECELL, Flags)),
            byte(offsetof(CDTABLECELL, RowSpan)), byte(offsetof(CDTABLECELL, ColumnSpan))};
}

bool IsCell(const record_storage *n) { return n && IsTableCell(n->signature); }

// The first record of the same table in one direction that is a cell or the table's
// bound (end going forward, begin going back), skipping nested tables.
record_storage *Walk(record_storage *from, bool forward) {
    int depth = 0;
    for (record_storage *n = forward ? from->next : from->prev; n; n = forward ? n->next : n->prev) {
        const WORD s = n->signature;
        const bool opens = forward ? IsTableBegin(s) : IsTableEnd(s);
        const bool closes = forward ? IsTableEnd(s) : IsTableBegin(s);
        if (opens) {
            ++depth;
        } else if (closes && depth > 0) {
            --depth;
        } else if (depth == 0 && (closes || IsTableCell(s))) {
            return n;
        }
    }
    return nullptr;
}

// The header flag word of a cell data-flags record, 0 when none is set.
DWORD HeaderFlags(const record_storage *n) {
    if (NodeWord(n, offsetof(CDCELLDATAFLAGS, ElementType)) != kHeaderElement) return 0;
    const DWORD count = NodeWord(n, offsetof(CDCELLDATAFLAGS, Count));
    for (DWORD i = 0; i < count; ++i) {
        const DWORD offset = offsetof(CDCELLDATAFLAGS, Value1) + 4 * i;
        if (offset + 4 > n->length) break;
        const DWORD flags = NodeDword(n, offset);
        if (flags & kHeaderBits) return flags;
    }
    return 0;
}

}  // namespace

record_storage *FindNextTableCell(record_storage *cell) { return IsCell(cell) ? Walk(cell, true) : nullptr; }

record_storage *FindPreviousTableCell(record_storage *cell, int allowEnd) {
    if (!cell || !(IsTableCell(cell->signature) || (allowEnd && IsTableEnd(cell->signature)))) return nullptr;
    return Walk(cell, false);
}

record_storage *FindEndOfTable(record_storage *record) {
    if (record && IsTableEnd(record->signature)) return record;
    while (IsCell(record)) record = FindNextTableCell(record);
    return record && IsTableEnd(record->signature) ? record : nullptr;
}

record_storage *FindDisplayedTableCell(record_storage *cell) {
    if (!IsCell(cell)) return nullptr;
    const Cell position = ReadCell(cell);
    if (!position.covered()) return cell;
    for (record_storage *n = FindNextTableCell(cell); IsCell(n); n = FindNextTableCell(n)) {
        const Cell c = ReadCell(n);
        if (c.spans() && c.top() == position.row && c.left() == position.column) return n;
    }
    return nullptr;
}

int CellStartsSpan(const record_storage *position, const record_storage *displayed) {
    if (!IsCell(position) || !IsCell(displayed)) return 0;
    const Cell d = ReadCell(displayed);
    if (displayed == position && d.row_span == 1 && d.column_span == 1) return 1;
    const Cell p = ReadCell(position);
    return d.spans() && d.top() == p.row && d.left() == p.column ? 1 : 0;
}

int CellStartsRow(record_storage *cell) {
    if (!IsCell(cell)) return 0;
    const Cell x = ReadCell(cell);
    if (x.column == 0) return 1;
    for (record_storage *t = FindPreviousTableCell(cell, 0); t; t = FindPreviousTableCell(t, 0)) {
        if (!IsTableCell(t->signature)) return 1;
        const Cell c = ReadCell(t);
        if (c.row < x.row) return 1;
        bool covered_above = c.flags & kCoveredAbove;
        if (covered_above) {
            if (const record_storage *d = FindDisplayedTableCell(t)) {
                const Cell shown = ReadCell(d);
                if (shown.row + shown.row_span == c.row + 1 && shown.column + shown.column_span == c.column + 1)
                    return 0;
                covered_above = false;
            }
        }
        if (c.row_span > 1 && c.column + c.column_span - 1 < x.column) continue;
        const bool visible = !(c.flags & kCoveredLeft) && !covered_above && c.row_span == 1;
        if (visible || (c.column != 0 && c.column_span > 1 && c.row_span < 2)) return 0;
    }
    return 1;
}

int AllRowCellsInvisible(record_storage *cell) {
    if (!IsCell(cell)) return 0;
    const Cell x = ReadCell(cell);
    if (x.column != 0 || !x.covered()) return 0;
    auto only_left = [](const Cell &c) { return (c.flags & kCoveredLeft) && !(c.flags & kCoveredAbove); };
    bool has_start = only_left(x);
    Cell start = x;
    for (record_storage *q = FindNextTableCell(cell); q; q = FindNextTableCell(q)) {
        if (!IsTableCell(q->signature)) return 1;
        const Cell c = ReadCell(q);
        if (c.row > x.row) return 1;
        if (!has_start && only_left(c)) {
            has_start = true;
            start = c;
        }
        if (c.spans() && (!has_start || (c.top() == start.row && c.left() == start.column))) return 0;
        if (c.column_span >= 2) has_start = false;
    }
    return 0;
}

int AllColumnsFixedInPretable(const BYTE *pretable, DWORD length) {
    if (!pretable) return 0;
    const int columns = RecordByte(pretable, length, offsetof(CDPRETABLEBEGIN, Columns));
    const DWORD low = RecordDword(pretable, length, offsetof(CDPRETABLEBEGIN, ColumnSizingBits1));
    const DWORD high = RecordDword(pretable, length, offsetof(CDPRETABLEBEGIN, ColumnSizingBits2));
    for (int i = 0; i < columns && i < 64; ++i) {
        const DWORD bits = i < 32 ? low : high;
        if (!(bits & (DWORD(1) << (i % 32)))) return 0;
    }
    return 1;
}

namespace {

// A record that shows something: text with characters, a picture, a link or a rule.
bool IsContent(const record_storage *r) {
    const WORD s = r->signature;
    return (IsTextRecord(s) && r->length > 8) || s == SIG_CD_GRAPHIC || s == SIG_CD_HOTSPOTBEGIN ||
           s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT2 || s == SIG_CD_HRULE;
}

// The paragraph reference nearest before the record, NULL when there is none. The render
// remembers the answer for the record before this one: a later table walks back only to
// it, so the tests of a render together pass each record once, however many tables
// follow one paragraph.
record_storage *ReferenceBefore(xml_properties *ctx, record_storage *record) {
    record_storage *r = record->prev;
    while (r && r != ctx->reference_known_at && r->signature != SIG_CD_PABREFERENCE) r = r->prev;
    record_storage *const reference = r && r == ctx->reference_known_at ? ctx->reference_in_force : r;
    if (record->prev) {
        ctx->reference_known_at = record->prev;
        ctx->reference_in_force = reference;
    }
    return reference;
}

// The paragraph in effect before the record (its nearest earlier reference) is hidden by
// a hide-when formula; no reference before it: not hidden.
bool InheritedParagraphHidden(xml_properties *ctx, record_storage *record) {
    const record_storage *r = ReferenceBefore(ctx, record);
    return r && PABIDIsHidden(ctx, ConvertPABIDToMapping(ctx, NodeWord(r, offsetof(CDPABREFERENCE, PABID)))) != 0;
}

}  // namespace

DWORD CellIsHeader(const record_storage *record) {
    int depth = 0;
    for (const record_storage *n = record; n; n = n->next) {
        const WORD s = n->signature;
        if (IsTableBegin(s)) {
            if (depth < kHeaderDepthLimit) ++depth;
        } else if (IsTableEnd(s)) {
            if (depth == 0) return 0;
            --depth;
        } else if (depth == 0 && IsTableCell(s)) {
            return 0;
        } else if (depth == 0 && s == SIG_CD_CELLDATAFLAGS) {
            if (const DWORD flags = HeaderFlags(n)) return flags;
        }
    }
    return 0;
}

int TableAllHidden(xml_properties *ctx, record_storage **record) {
    if (!ctx || !record || !*record || !(ctx->html_flags & XHTML_HIDDEN_FORMULAS)) return 0;
    int depth = 0;
    bool referenced = false, content = false;
    record_storage *n = *record;
    for (; n; n = n->next) {
        const WORD s = n->signature;
        if (IsTableBegin(s)) {
            ++depth;
        } else if (IsTableEnd(s)) {
            if (--depth <= 0) break;
        } else if (s == SIG_CD_PABREFERENCE) {
            referenced = true;
            const WORD id = ConvertPABIDToMapping(ctx, NodeWord(n, offsetof(CDPABREFERENCE, PABID)));
            if (!PABIDIsHidden(ctx, id)) {
                if (const WORD index = DefinitionIndexAt(ctx, n, id)) ctx->pabdef_index = index;
                return 0;
            }
        } else if (IsContent(n)) {
            content = true;
        }
    }
    // Cells that hold content but no paragraph reference of their own are in the paragraph
    // that was in effect before the table: the table is hidden only when that one is (an
    // empty table without references still counts as hidden). Dropping it otherwise lost
    // every cell of tables written without a reference per cell.
    if (!referenced && content && !InheritedParagraphHidden(ctx, *record)) return 0;
    *record = n ? n->next : nullptr;
    return 1;
}
