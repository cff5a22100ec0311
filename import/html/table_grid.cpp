// Rows, columns, spans and widths of an imported HTML table, and the place of each cell.
#include "import/html/table_grid.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "import/html/import_context.h"
#include "import/html/style_lookup.h"
#include "import/html/table_marks.h"
#include "import/html/tree_queries.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/session.h"

namespace {

constexpr int kMaxRow = IMPORT_GRID_ROWS - 1;        // last grid row
constexpr int kMaxColumn = IMPORT_GRID_COLUMNS - 1;  // last grid column
constexpr int kMaxCount = 255;                       // 8-bit counts stop here

// Record signatures as the record list holds them (byte forms in the low byte).
constexpr WORD kTableBegin = 0x00A3, kNestedTableBegin = 0x00CF;
constexpr WORD kTableCell = 0x00A4, kNestedTableCell = 0x00D0;
constexpr WORD kTableEnd = 0x00A5, kNestedTableEnd = 0x00D1;
constexpr WORD kParagraphDefinition = 0xFF82;

bool IsTableBegin(WORD s) { return s == kTableBegin || s == kNestedTableBegin; }
bool IsTableCell(WORD s) { return s == kTableCell || s == kNestedTableCell; }
bool IsTableEnd(WORD s) { return s == kTableEnd || s == kNestedTableEnd; }

bool IsCell(const Node *n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }
bool IsRowGroup(const Node *n) {
    return IsElementNamed(n, "tbody") || IsElementNamed(n, "thead") || IsElementNamed(n, "tfoot");
}

// A span attribute as a count: 0 when missing, written without a value or not above 0;
// 255 at most.
int SpanOf(Node *cell, const char *name) {
    const char *value = FindAttrValuePtr(cell, name);
    if (!value || !*value) return 0;
    const long n = std::strtol(value, nullptr, 10);
    return n <= 0 ? 0 : static_cast<int>(std::min<long>(n, kMaxCount));
}
int SpanOrOne(Node *cell, const char *name) { return std::max(SpanOf(cell, name), 1); }

WORD Read16(const BYTE *p) {
    WORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A length in twips as a 16-bit width: negative and unreadable results give 0, larger
// ones stop at 65,535.
WORD ClampWidth(double twips) {
    if (!(twips > 0)) return 0;
    return twips >= 65535.0 ? WORD(65535) : static_cast<WORD>(static_cast<long>(twips));
}
WORD InchesToTwips(float inches) { return ClampWidth(static_cast<float>(inches * 1440.0f)); }

// Visits the rows from `first` on: row groups are entered, and the visit goes on after the
// group; a single place to go on is kept, so a group nested in a group ends the visit of
// the outer group's siblings. Table and colgroup elements are passed over.
template <class Visit>
void ForEachRow(Node *first, bool enterColgroups, Visit visit) {
    Node *resume = nullptr;
    for (Node *n = first; n;) {
        Node *next = n->next;
        if (NodeIsElement(n) && n->element) {
            if (IsRowGroup(n) || (enterColgroups && IsElementNamed(n, "colgroup"))) {
                resume = next;
                next = n->content;
            } else if (IsElementNamed(n, "tr")) {
                visit(n);
            }
        }
        n = next;
        if (!n && resume) {
            n = resume;
            resume = nullptr;
        }
    }
}

// A row that stands for the rows a rowspan already covers: one child, an empty element.
bool IsPlaceholderRow(const Node *row) {
    const Node *child = row->content;
    return child && !child->next && NodeIsElement(child) && child->element && !child->content;
}

import_table_grid *GridOf(html_import_context *context) {
    const LONG level = context ? context->table_level : 0;
    return level >= 1 && level <= IMPORT_TABLE_LEVELS ? &context->table_grid[level - 1] : nullptr;
}

// Covered by a span that started in a row above: the position above is joined below. (The
// other positions of a span's own first row are joined below too, but they lie left of
// the cells that follow the span and are already counted by its colspan; the positions of
// a span's last row beside its corner are covered from above all the same.)
bool OccupiedFromAbove(const import_table_grid &grid, int row, int column) {
    return row > 0 && (grid.cell_flags[row - 1][column] & GRID_COVERED_ROW);
}
int SkippedColumns(const import_table_grid &grid, int row, int column) {
    int skipped = 0;
    for (int i = 0; i <= column + skipped && i <= kMaxColumn; ++i)
        if (OccupiedFromAbove(grid, row, i)) ++skipped;
    return skipped;
}

// Marks the row's spans; the number of grid rows marked so far (the rows past the last one
// a span covers are untouched).
int MarkRow(import_table_grid &grid, Node *tr, int row, int rowsMarked) {
    int column = 0;
    for (Node *cell = tr->content; cell; cell = cell->next) {
        if (!IsCell(cell)) continue;
        const int colspan = SpanOrOne(cell, "colspan");
        const int rowspan = SpanOrOne(cell, "rowspan");
        if (colspan > 1 || rowspan > 1) {
            const int c = column + SkippedColumns(grid, row, column);
            if (c <= kMaxColumn) {
                // Spans are cut at the grid's last row and column.
                const int lastRow = std::min(row + rowspan - 1, kMaxRow);
                const int lastColumn = std::min(c + colspan - 1, kMaxColumn);
                rowsMarked = std::max(rowsMarked, lastRow + 1);
                grid.cell_flags[row][c] |= GRID_SPAN_ORIGIN;
                grid.column_spans[lastRow][lastColumn] = static_cast<BYTE>(lastColumn - c + 1);
                grid.row_spans[lastRow][lastColumn] = static_cast<BYTE>(lastRow - row + 1);
                for (int r = row; r <= lastRow; ++r)
                    for (int k = c; k < lastColumn; ++k)
                        if (!(grid.cell_flags[r][k] & GRID_COVERED_ROW)) grid.cell_flags[r][k] |= GRID_COVERED_COLUMN;
                for (int r = row; r < lastRow; ++r)
                    for (int k = c; k <= lastColumn; ++k)
                        grid.cell_flags[r][k] =
                            static_cast<WORD>((grid.cell_flags[r][k] | GRID_COVERED_ROW) & ~GRID_COVERED_COLUMN);
            }
        }
        column = std::min(column + colspan, 0xFFFF);
    }
    return rowsMarked;
}

// The table element of a row: its parent, or the parent of its row group.
Node *TableOfRow(Node *row) {
    Node *parent = row->parent;
    if (parent && NodeIsElement(parent) && !IsElementNamed(parent, "table")) parent = parent->parent;
    return IsElementNamed(parent, "table") ? parent : nullptr;
}

struct CellPlace {
    Node *table = nullptr;
    int row = 0;
    int column = 0;
    bool past_last_column = false;  // placed at the last column, which it joins
};

// The grid position of a td, th or tr element: the last position of its span. A cell whose
// first position lies past the grid's last column has none, or with `join` takes the last
// column of its row.
bool PlaceOf(Node *element, html_import_context *context, int tabFlag, int captionFlag, CellPlace &place,
             bool join = false) {
    const import_table_grid *grid = GridOf(context);
    if (!grid || !element) return false;
    Node *row = IsElementNamed(element, "tr") ? element : IsCell(element) ? element->parent : nullptr;
    if (!row || row->type != StartTag || !IsElementNamed(row, "tr")) return false;
    Node *table = TableOfRow(row);
    if (!table) return false;

    // Rows are counted back to the row placed last at this level when it comes before
    // this one (cells are placed in document order), else to the first row. (Tables of
    // the export's tab or caption rows are counted whole.)
    auto counts = [&](Node *n) {
        if (!IsElementNamed(n, "tr")) return false;
        if (tabFlag && IsTabRow(context, n, nullptr, nullptr)) return false;
        if (captionFlag && IsCaptionRow(context, n, nullptr, nullptr)) return false;
        return true;
    };
    const LONG level = context->table_level;
    const bool cache = level >= 1 && level <= IMPORT_TABLE_LEVELS && !tabFlag && !captionFlag;
    Node *lastRow = cache ? context->table_last_rows[level] : nullptr;
    int r = 0;
    if (row == lastRow) {
        r = context->table_last_row_numbers[level];
    } else {
        for (Node *n = row->prev; n; n = n->prev) {
            if (n == lastRow) {
                r += context->table_last_row_numbers[level] + (counts(n) ? 1 : 0);
                break;
            }
            if (counts(n)) ++r;
        }
    }
    if (cache) {
        context->table_last_rows[level] = row;
        context->table_last_row_numbers[level] = r;
    }
    int column = 1;
    Node *own = element == row ? row->content : element;
    if (element != row) {
        column = 0;
        Node *n = row->content;
        for (; n && n != element; n = n->next)
            if (IsCell(n)) column += SpanOrOne(n, "colspan");
        if (!n) return false;
    }
    if (r > kMaxRow) return false;
    const int origin = column + SkippedColumns(*grid, r, std::min(column, kMaxColumn));
    if (origin > kMaxColumn) {
        if (!join) return false;
        place.table = table;
        place.column = kMaxColumn;
        place.row = r;
        place.past_last_column = true;
        return true;
    }
    place.table = table;
    place.column = std::min(origin + SpanOrOne(own, "colspan") - 1, kMaxColumn);
    place.row = std::min(r + SpanOrOne(own, "rowspan") - 1, kMaxRow);
    return true;
}

LONG Level(const html_import_context *context) { return context ? context->table_level : 0; }
bool HasWidthRow(LONG level) { return level >= 1 && level <= IMPORT_TABLE_LEVELS; }
bool HasFlags(LONG level) { return level >= 1 && level <= 8; }

// An element's width: its CSS width, else its width attribute. Frees what it copied.
class WidthValue {
public:
    WidthValue(html_import_context *context, Node *element) {
        text_ = FindStyleValue(element, "width", &copied_, context->css_rules, context->css_rules_extra);
        if (!text_) {
            copied_ = 0;
            text_ = const_cast<char *>(FindAttrValuePtr(element, "width"));
        }
    }
    ~WidthValue() {
        if (copied_) MemFree(text_);
    }
    WidthValue(const WidthValue &) = delete;
    WidthValue &operator=(const WidthValue &) = delete;
    const char *text() const { return text_; }

private:
    char *text_ = nullptr;
    BOOL copied_ = 0;
};

// A percentage of the width of the cell or paragraph the import is writing into: the
// first table cell or paragraph definition with room before the insertion point.
bool ShareOfEnclosing(const html_import_context *context, double percent, WORD *width) {
    for (const record_storage *r = context->insert_after; r; r = r->prev) {
        if (!r->data) continue;
        if (IsTableCell(r->signature)) {
            if (r->length < 8) return false;
            const WORD left = Read16(r->data + 4), right = Read16(r->data + 6);
            if (right <= left) return false;
            *width = ClampWidth(percent / 100.0 * (right - left));
            return true;
        }
        if (r->signature == kParagraphDefinition && r->length >= 18) {
            const WORD left = Read16(r->data + 14), right = Read16(r->data + 16);
            if (right > left) {
                *width = ClampWidth(percent / 100.0 * (right - left));
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void FindTDsPerTR(Node *first, BYTE *smallest, BYTE *largest, BYTE *columns) {
    int low = 0, high = 0, count = 0;
    for (Node *n = first; n; n = n->next) {
        if (!NodeIsElement(n) || !n->element || IsElementNamed(n, "table")) continue;
        if (IsElementNamed(n, "tr")) break;
        if (!IsCell(n)) continue;
        count = std::min(count + std::max(SpanOf(n, "colspan"), 1), kMaxCount);
        if (const int v = SpanOf(n, "rowspan")) {
            if (!low || v < low) low = v;
            if (v > high) high = v;
        } else {
            low = 1;
        }
    }
    if (smallest) *smallest = static_cast<BYTE>(low ? low : 1);
    if (largest) *largest = static_cast<BYTE>(high ? high : 1);
    if (columns) *columns = static_cast<BYTE>(count);
}

int RowsOfRow(Node *row, int *pending, int *columns) {
    if (*pending > 0 && IsPlaceholderRow(row)) {
        --*pending;
        return 0;
    }
    BYTE smallest, largest, cells;
    FindTDsPerTR(row->content, &smallest, &largest, &cells);
    *pending = smallest - 1;
    if (columns) *columns = cells;
    return smallest;
}

void CountParsedRowsAndColumns(html_import_context *context, Node *first, BYTE *rows, BYTE *columns) {
    int rowCount = 0, columnCount = 1, pending = 0;
    const bool tabbed = IsTabRow(context, first, nullptr, nullptr) || IsTabInsideRow(context, first, nullptr);
    const bool captions = !tabbed && IsCaptionRow(context, first, nullptr, nullptr);
    ForEachRow(first, false, [&](Node *row) {
        if (tabbed && IsTabRow(context, row, nullptr, nullptr)) return;
        if (captions && IsCaptionRow(context, row, nullptr, nullptr)) return;
        int cells = 0;
        rowCount = std::min(rowCount + RowsOfRow(row, &pending, &cells), kMaxCount);
        columnCount = std::max(columnCount, std::min(cells, TABLE_MAX_COLUMNS));
    });
    if (rows) *rows = static_cast<BYTE>(rowCount);
    if (columns) *columns = static_cast<BYTE>(columnCount);
}

void CheckParsedRowsAndColumnsForSpans(html_import_context *context, Node *first) {
    import_table_grid *grid = GridOf(context);
    if (!grid) return;
    WORD &marked = context->table_grid_rows[context->table_level - 1];
    int rows = marked;
    int row = 0;
    ForEachRow(first, true, [&](Node *tr) {
        if (row <= kMaxRow) rows = MarkRow(*grid, tr, row, rows);
        ++row;
    });
    marked = static_cast<WORD>(rows);
}

int IsCellPastLastColumn(Node *cell, html_import_context *context, int tabFlag, int captionFlag) {
    CellPlace place;
    return PlaceOf(cell, context, tabFlag, captionFlag, place, true) && place.past_last_column ? 1 : 0;
}

int FindTableCellPosition(Node *element, html_import_context *context, int tabFlag, int captionFlag, BYTE *row,
                          BYTE *column) {
    CellPlace place;
    if (!PlaceOf(element, context, tabFlag, captionFlag, place)) return 0;
    if (row) *row = static_cast<BYTE>(place.row);
    if (column) *column = static_cast<BYTE>(place.column);
    return 1;
}

record_storage *FindRelevantTableCell(Node *element, html_import_context *context, BYTE *row, BYTE *column,
                                      int tabFlag, int captionFlag) {
    if (row || column) {
        FindTableCellPosition(element, context, tabFlag, captionFlag, row, column);
        return nullptr;
    }
    CellPlace place;
    if (!PlaceOf(element, context, tabFlag, captionFlag, place, true)) return nullptr;
    // The table's own cells lie at depth 1; nested tables (inside its cells) go deeper.
    // Cells are formatted in document order, the order of their records, so the search
    // starts at the cell found last in the same table when that one comes before this one.
    record_storage *start = static_cast<record_storage *>(place.table->record);
    int depth = 0;
    const LONG level = Level(context);
    const bool cached = level >= 1 && level <= IMPORT_TABLE_LEVELS && start &&
                        context->table_last_cells_table[level] == start && context->table_last_cells[level];
    if (cached) {
        const record_storage *last = context->table_last_cells[level];
        if (last->data[2] < place.row || (last->data[2] == place.row && last->data[3] <= place.column)) {
            start = context->table_last_cells[level];
            depth = 1;
        }
    }
    for (record_storage *r = start; r; r = r->next) {
        if (IsTableBegin(r->signature)) {
            ++depth;
        } else if (IsTableEnd(r->signature)) {
            if (--depth <= 0) return nullptr;  // the table ended without such a cell
        } else if (IsTableCell(r->signature) && depth == 1 && r->data && r->length >= 4 && r->data[2] == place.row &&
                   r->data[3] == place.column) {
            if (level >= 1 && level <= IMPORT_TABLE_LEVELS) {
                context->table_last_cells[level] = r;
                context->table_last_cells_table[level] = place.table->record;
            }
            // The cell's last record: before the table's next cell or its end, with the
            // records of tables nested in the cell passed over whole.
            record_storage *last = r;
            for (int nested = 0; last->next; last = last->next) {
                const WORD next = last->next->signature;
                if (nested == 0 && (IsTableCell(next) || IsTableEnd(next))) break;
                if (IsTableBegin(next)) ++nested;
                if (IsTableEnd(next)) --nested;
            }
            return last;
        }
    }
    return nullptr;
}

Node *FindRelevantTDNode(Node *table, void *, WORD row, WORD column) {
    if (!table || table->type != StartTag || !IsElementNamed(table, "table")) return nullptr;
    Node *n = table->content;
    if (n && NodeIsElement(n) && !IsElementNamed(n, "tr") && n->content) n = n->content;
    int rows = 0;
    for (; n; n = n->next) {
        if (!IsElementNamed(n, "tr")) continue;
        BYTE smallest;
        FindTDsPerTR(n->content, &smallest, nullptr, nullptr);
        rows += smallest;
        if (rows < row) continue;
        int cells = 0;
        for (Node *cell = n->content; cell; cell = cell->next) {
            if (!IsCell(cell)) continue;
            cells += SpanOrOne(cell, "colspan");
            if (cells >= column) return cell;
        }
        return nullptr;
    }
    return nullptr;
}

void CalculateTableWidth(html_import_context *context, Node *element, WORD columns, table_width_info *info) {
    table_width_info result{};
    result.width = TABLE_DEFAULT_WIDTH;
    const LONG level = Level(context);
    if (!context || !context->session || !element || !HasWidthRow(level)) {
        if (info) *info = result;
        return;
    }
    Node *first = element->content;
    result.tab_table = IsTabRow(context, first, nullptr, &result.label_span) || IsTabInsideRow(context, first, nullptr);
    if (!result.tab_table) result.caption_table = IsCaptionRow(context, first, nullptr, &result.label_span);

    {
        const WidthValue value(context, element);
        if (const char *text = value.text()) {
            if (!std::strchr(text, '%')) {
                result.fixed = 1;
                result.width = InchesToTwips(CalculatedMarginFloat(context, text, 12.0f));
            } else if (level >= 2 && context->insert_after) {
                if (ShareOfEnclosing(context, std::strtod(text, nullptr), &result.width)) result.fixed = 1;
            }
            if (strcasecmp(text, "100%") == 0) global_adjustable_table = 1;
        }
    }
    _internal_SESS *work = context->session->priv;
    if (level >= 2 && result.width > work->table_level_widths[level - 2]) {
        result.width = work->table_level_widths[level - 2];
        result.fixed = 1;
    }
    work->table_level_widths[level - 1] = result.width;
    work->table_total_width = result.width;
    if (HasFlags(level)) {
        context->level_has_tab_rows[level] = result.tab_table;
        context->level_has_caption_rows[level] = result.caption_table;
    }
    FindWidthsPerTable(context, element, columns);
    if (info) *info = result;
}

void FindWidthsPerTable(html_import_context *context, Node *element, WORD columns) {
    const LONG level = Level(context);
    if (!context || !context->session || !element || !HasWidthRow(level)) return;
    const int count = std::clamp<int>(columns, 1, TABLE_MAX_COLUMNS);
    _internal_SESS *work = context->session->priv;
    const WORD tableWidth = work->table_level_widths[level - 1];
    WORD *widths = work->table_column_widths[level - 1];
    WORD *marks = work->table_column_marks[level - 1];
    Node *columnElements[TABLE_MAX_COLUMNS] = {};
    bool known[TABLE_MAX_COLUMNS] = {};
    auto allKnown = [&] { return std::all_of(known, known + count, [](bool k) { return k; }); };

    // A width value counts when it begins with a digit: a share of the table, or a length.
    auto readWidth = [&](Node *from, int column) {
        const WidthValue value(context, from);
        const char *text = value.text();
        if (!text || text[0] < '0' || text[0] > '9') return;
        if (std::strchr(text, '%'))
            widths[column] = ClampWidth(tableWidth * (std::strtod(text, nullptr) / 100.0));
        else
            widths[column] = InchesToTwips(CalculatedMarginFloat(context, text, 6.0f / count));
        known[column] = true;
    };

    Node *colgroup = nullptr;
    if (IsElementNamed(element, "table"))
        for (Node *n = element->content; n && !colgroup; n = n->next)
            if (IsElementNamed(n, "colgroup")) colgroup = n;
    bool absolute = false;
    {
        const WidthValue value(context, element);
        absolute = value.text() && !std::strchr(value.text(), '%');
    }
    for (int c = 0; c < count; ++c) {
        widths[c] = static_cast<WORD>(tableWidth / count);
        marks[c] = 0;
    }

    if (colgroup) {
        const char *span = FindAttrValuePtr(colgroup, "span");
        if ((!colgroup->content || !IsElementNamed(colgroup->content, "col")) && span) {
            const int spanned = std::min(count, std::max(std::atoi(span), 0));
            for (int c = 0; c < spanned; ++c) columnElements[c] = colgroup;
        } else {
            int c = 0;
            for (Node *col = colgroup->content; col && c < count; col = col->next) {
                if (!IsElementNamed(col, "col")) continue;
                if (const char *colSpan = FindAttrValuePtr(col, "span"))
                    for (int k = std::atoi(colSpan); k > 0 && c < count; --k) columnElements[c++] = col;
                else
                    columnElements[c++] = col;
            }
        }
        for (int c = 0; c < count && columnElements[c]; ++c) readWidth(columnElements[c], c);
        if (allKnown()) return;
    }

    const int tabFlag = HasFlags(level) ? static_cast<int>(context->level_has_tab_rows[level]) : 0;
    const int captionFlag = HasFlags(level) ? static_cast<int>(context->level_has_caption_rows[level]) : 0;
    Node *row = element->content ? FindTagRecursively(element->content, "tr", nullptr, nullptr, nullptr) : nullptr;
    for (; row; row = row->next) {
        if (!IsElementNamed(row, "tr")) continue;
        if (tabFlag && IsTabRow(context, row, nullptr, nullptr)) continue;
        if (captionFlag && IsCaptionRow(context, row, nullptr, nullptr)) continue;
        for (Node *cell = FindTagRecursively(row->content, "td", "th", nullptr, nullptr); cell; cell = cell->next) {
            if (!NodeIsElement(cell)) continue;  // texts and comments between cells
            BYTE r, c;
            if (!FindTableCellPosition(cell, context, tabFlag, captionFlag, &r, &c) || c > kMaxColumn) break;
            if (SpanOf(cell, "colspan") > 1) break;
            if (!known[c] && c < count) readWidth(cell, c);
        }
        if (allKnown()) break;
    }

    if (!absolute) return;
    long sum = 0;
    for (int c = 0; c < count; ++c) sum += widths[c];
    if (sum == 0) return;
    const double ratio = sum == tableWidth ? 1.0 : static_cast<double>(tableWidth) / sum;
    if (ratio < 0.99 || ratio > 1.01)
        for (int c = 0; c < count; ++c) widths[c] = ClampWidth(widths[c] * ratio);
}
