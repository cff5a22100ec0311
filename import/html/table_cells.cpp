// The cells of an imported HTML table: cell-border text, neighbour cells, and the
// formatting of each cell's skeleton records.
#include "import/html/table_cells.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "import/html/import_context.h"
#include "import/html/property_text.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/table_grid.h"
#include "import/html/table_marks.h"
#include "import/html/text_runs.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

namespace {

// Turns what an HTML cell says about borders, alignment and background into changes to skeleton
// records that already exist for the table. FormatHTMLTableCell drives the work: it finds the
// cell's last record, walks back to the cell record, edits that record and its paragraph
// definitions in place, then calls the background step, which adds image, style and colour
// records. The steps share the import context: insert_after is where the next record goes, and
// cell_record must be set before the background step reads it. Changes to a spanned cell are
// repeated on the other positions of its block. The border-text routine and the neighbour look-ups
// work on the parse tree alone.
constexpr WORD kPabDefinition = 0xFF82, kImageReference = 0xFF78, kIdName = 0xFF7B;
constexpr WORD kTableBegin = 0xA3, kTableCell = 0xA4, kTableEnd = 0xA5, kNestedTableBegin = 0xCF,
               kNestedTableCell = 0xD0, kNestedTableEnd = 0xD1, kCellColor = 0xD3, kCellData = 87;

// Cell record fields.
constexpr int kCellRow = 2, kCellColumn = 3, kCellBorder = 10, kCellFlags = 11, kCellWidths = 12, kCellRowSpan = 14,
              kCellColumnSpan = 15, kCellBackground = 16;
// Bits of the byte at kCellFlags. The two vertical alignment bits exclude each other, so they are
// set through Valign, which clears the partner; a valign value that is neither middle, center nor
// bottom clears both.
constexpr BYTE kValignCenter = 0x20, kValignBottom = 0x80, kBackground = 0x01, kGradient = 0x10,
               kHorizontal = 0x40;
// Paragraph definition fields.
constexpr int kPabJustify = 6, kPabFlags2 = 68, kPabRightPercent = 82;

// Outer and nested tables use different signatures but are treated alike by these three tests, so
// a walk has to count begins and ends to know which table a record belongs to.
bool IsCellSig(WORD s) { return s == kTableCell || s == kNestedTableCell; }
bool IsBeginSig(WORD s) { return s == kTableBegin || s == kNestedTableBegin; }
bool IsEndSig(WORD s) { return s == kTableEnd || s == kNestedTableEnd; }

// Fields are copied with memcpy because a record is a plain byte buffer: reading a WORD through a
// cast pointer would depend on alignment and break the aliasing rules.
WORD Get16(const BYTE *p) {
    WORD v;
    std::memcpy(&v, p, 2);
    return v;
}
void Put16(BYTE *p, WORD v) { std::memcpy(p, &v, 2); }

bool IsCell(const Node *n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }
bool IsRow(const Node *n) { return IsElementNamed(n, "tr"); }

// A CSS value of the element (inline style first, then the import's rule stores).
std::optional<std::string> Css(html_import_context *context, Node *element, const char *name) {
    // A missing element counts as having no value, which lets callers pass the result of RowOf or
    // TableAboveRow without testing it first.
    if (!element) return std::nullopt;
    BOOL copied = 0;
    char *v = FindStyleValue(element, name, &copied, context->css_rules, context->css_rules_extra);
    if (!v) return std::nullopt;
    // The text is copied before the look-up's own copy is freed, so the result stays valid
    // whatever later happens to the declaration list.
    std::string value(v);
    if (copied) MemFree(v);
    return value;
}
const char *Text(const std::optional<std::string> &v) { return v ? v->c_str() : nullptr; }
bool Contains(const char *text, const char *word) { return text && stristr(text, word); }
bool Is(const char *text, const char *word) { return text && strcasecmp(text, word) == 0; }
// Stricter than testing the optional: a property declared with an empty value is present but not
// filled, and the fallback chains then go on to the next source.
bool Filled(const std::optional<std::string> &v) { return v && !v->empty(); }
// The leading integer of a length: units are not read.
int LeadingInt(const char *text) { return text ? std::atoi(text) : 0; }

// The cell, row or table at or above the node (NULL when a row or the root comes first for
// a cell).
Node *CellOf(Node *node) {
    for (Node *n = node; n; n = n->parent) {
        if (IsCell(n)) return n;
        // Stopping at the row keeps a node that sits in a nested table's row, but in none of its
        // cells, from being given the enclosing table's cell.
        if (IsRow(n)) return nullptr;
    }
    return nullptr;
}
Node *RowOf(Node *node) {
    for (Node *n = node; n; n = n->parent)
        if (IsRow(n)) return n;
    return nullptr;
}
Node *TableAboveRow(Node *row) { return row ? FindAncestorTag(row, "table", nullptr) : nullptr; }

// One element's own keys of the cell-border text; 1 once the text holds both.
int OwnBorderKeys(html_import_context *context, Node *element, char *text, size_t size) {
    PropertyText out(text, size, true);
    // A key already in the text is left alone, so the first element to supply it wins. Colour and
    // style are tested separately and may come from different elements.
    if (!std::strstr(text, "CellBorderColor=")) {
        static const char *const kColors[] = {"border-color", "border-top-color", "border-left-color",
                                              "border-bottom-color", "border-right-color"};
        std::optional<std::string> colour;
        for (const char *name : kColors) {
            colour = Css(context, element, name);
            if (Filled(colour) && !Is(colour->c_str(), "none")) break;
            // Drops the rejected value; without this, an empty or "none" value of the last
            // property would survive the loop and be taken for a colour.
            colour.reset();
        }
        if (colour) {
            std::string c = *colour;
            // Cuts the value down to its first colour. "#ff0000 #00ff00" becomes "#ff0000", and
            // "1px solid #ff0000" loses everything in front of the "#". An rgb() value is cut
            // after its parenthesis instead, since it may hold blanks itself, as in "rgb(1, 2,
            // 3)". A named colour passes unchanged.
            if (c[0] == '#' && c.find(' ') != std::string::npos) {
                c.erase(c.find(' '));
            } else if (strncasecmp(c.c_str(), "rgb", 3) == 0 && c.find(')') != std::string::npos) {
                c.erase(c.find(')') + 1);
            } else if (const char *rgb = stristr(c.c_str(), "rgb")) {
                c.erase(0, rgb - c.c_str());
                if (c.find(')') != std::string::npos) c.erase(c.find(')') + 1);
            } else if (c.find('#') != std::string::npos) {
                c.erase(0, c.find('#'));
                if (c.find(' ') != std::string::npos) c.erase(c.find(' '));
            }
            if (!c.empty() && !Contains(c.c_str(), "none")) out.Add(" CellBorderColor='%s'", c.c_str());
        }
    }
    if (!std::strstr(text, "CellBorderStyle=")) {
        std::optional<std::string> style;
        for (const char *name : {"border-style", "border-top-style", "border-left-style"}) {
            style = Css(context, element, name);
            if (Filled(style)) break;
            style.reset();
        }
        if (style) {
            const char *s = style->c_str();
            const char *word;
            // The order of the tests decides for values of several words: visible styles come
            // before "none", so "none solid" gives solid.
            if (Contains(s, "solid") || Contains(s, "dashed") || Contains(s, "dotted")) {
                word = "solid";
            } else if (Contains(s, "groove") || Contains(s, "emboss") || Contains(s, "inset")) {
                word = "emboss";
            } else if (Contains(s, "ridge") || Contains(s, "extrude") || Contains(s, "outset")) {
                word = "extrude";
            } else if (Contains(s, "none") || Contains(s, "hidden")) {
                word = "none";
            } else {
                // A style without a known word, such as "double", counts as solid unless the first
                // width property found has a leading number of 0 or less: "double" with a
                // border-width of "0px" gives none.
                word = "solid";
                for (const char *name : {"border-width", "border-top-width", "border-left-width"}) {
                    if (const auto width = Css(context, element, name)) {
                        if (LeadingInt(width->c_str()) <= 0) word = "none";
                        break;
                    }
                }
            }
            out.Add(" CellBorderStyle='%s'", word);
        }
    }
    // The 1 lets the caller end its walk over the tree early.
    return std::strstr(text, "CellBorderColor=") && std::strstr(text, "CellBorderStyle=") ? 1 : 0;
}

// The records of a cell's span block: the other positions of a spanned cell lie above and to
// the left of the cell record that carries the spans (the span's last position).
struct SpanBlock {
    record_storage *cell = nullptr;
    int row = 0, column = 0, rows = 0, columns = 0;  // rows and columns before the cell's own

    SpanBlock(record_storage *record) : cell(record) {
        // Offsets up to 15 are read below, so a shorter record is dropped; Larger then answers
        // false and ForEachOther visits nothing.
        if (!cell || !cell->data || cell->length < 16) {
            cell = nullptr;
            return;
        }
        row = cell->data[kCellRow];
        column = cell->data[kCellColumn];
        // A span byte of 0 counts as 1, and the block is cut off at row 0. A cell at row 3 with
        // row span 2 gives rows = 1, that is rows 2 to 3; a span of 5 at row 2 gives rows = 2,
        // that is rows 0 to 2.
        rows = std::min(cell->data[kCellRowSpan] ? cell->data[kCellRowSpan] - 1 : 0, row);
        columns = std::min(cell->data[kCellColumnSpan] ? cell->data[kCellColumnSpan] - 1 : 0, column);
    }
    bool Larger() const { return cell && rows + columns > 0; }
    // Calls visit on every other cell record of the block, walking back through the table's
    // records (those of nested tables passed over) to the table's begin.
    template <typename Visit>
    void ForEachOther(LONG level, Visit visit) const {
        if (!Larger()) return;
        LONG depth = level;
        // Walking backwards, a table's end is met before its begin, so an end raises the depth and
        // a begin lowers it. At level 1, a nested table's end gives depth 2, its cells are passed
        // over, and its begin returns to 1; the table's own begin gives 0 and ends the walk.
        for (record_storage *r = cell->prev; r; r = r->prev) {
            if (IsEndSig(r->signature)) ++depth;
            if (IsBeginSig(r->signature) && --depth < level) return;
            if (depth == level && IsCellSig(r->signature) && r->data && r->length >= 18) {
                const int rr = r->data[kCellRow], rc = r->data[kCellColumn];
                if (rr >= row - rows && rr <= row && rc >= column - columns && rc <= column) visit(r);
            }
        }
    }
};

// The width of one side, as the side procedure works it out; -1 for none.
struct Side {
    // The property named by facing is the neighbour's width on the shared edge: for the top side,
    // the bottom width of the cell above. The shift is the place of the side's four bits in the
    // border-width word.
    const char *shorthand, *own, *facing;
    Node *(*neighbour)(Node *);
    int shift;
};
// Widths of left 1, right 2, top 3 and bottom 4 give the word 0x4321. The right side comes last,
// so its width, when there is one, is what last_border_width holds after the loop.
constexpr Side kSides[] = {
    {"border-top", "border-top-width", "border-bottom-width", &FindTDAbove, 8},
    {"border-bottom", "border-bottom-width", "border-top-width", &FindTDBelow, 12},
    {"border-left", "border-left-width", "border-right-width", &FindTDToLeft, 0},
    {"border-right", "border-right-width", "border-left-width", &FindTDToRight, 4},
};

// Settles a side from the cell's own width, then the row's, then the default in cell_border_width.
// The neighbour is asked just where the cell's values say "none". Returning 0 and returning -1
// differ: 0 is written and counts as a stated side, -1 leaves the side open for the table-wide
// fallback.
int SideWidth(html_import_context *context, Node *cell, Node *row, const Side &side,
              const std::optional<std::string> &bw) {
    const int table = context->cell_border_width;
    Node *nb = nullptr;
    bool looked = false;
    // Finds the neighbour on first use and keeps the answer. The separate flag is needed because
    // NULL is also a valid answer and must not cause a second search.
    auto neighbour = [&]() {
        if (!looked) nb = side.neighbour(cell);
        looked = true;
        return nb;
    };
    std::optional<std::string> nv;
    const auto shorthand = Css(context, cell, side.shorthand);
    if (shorthand && Contains(shorthand->c_str(), "none")) {
        if (Filled(bw)) {
            if (Contains(bw->c_str(), "none")) return table;
        } else if (Node *n = neighbour()) {
            nv = Css(context, n, side.facing);
            // A neighbour whose border-width contains "none" overrides its facing width, so the
            // side can end up with the default below.
            if (const auto nbw = Css(context, n, "border-width"); nbw && Contains(nbw->c_str(), "none")) nv = nbw;
        }
    }
    std::optional<std::string> x = Css(context, cell, side.own);
    // A width of exactly "none" says nothing about the size, so it is replaced by the cell's
    // border-width, else by the neighbour's facing width found above, else by that width looked up
    // now.
    if (x && Is(x->c_str(), "none")) {
        if (Filled(bw)) x = bw;
        else if (Filled(nv)) x = nv;
        else if (Node *n = neighbour()) x = Css(context, n, side.facing);
        else x.reset();
    }
    // A "none" that is still left stands for the default width, not for zero.
    if (x && Contains(x->c_str(), "none")) return table;
    if (!x) {
        const auto rowWidth = Css(context, row, side.own);
        if (rowWidth && Is(rowWidth->c_str(), "none")) x = bw;
        else x = rowWidth;
    }
    if (x) {
        // The number is taken without its unit, so "2px" and "2pt" both give 2. The keywords are
        // tried when the number is 0: thin gives 1, medium 2, thick 4, and "0px" stays 0.
        int w = LeadingInt(x->c_str());
        if (w == 0) {
            if (Contains(x->c_str(), "thin")) w = 1;
            else if (Contains(x->c_str(), "medium")) w = 2;
            else if (Contains(x->c_str(), "thick")) w = 4;
        }
        return w;
    }
    return table ? table : -1;
}

// Writes a width into a side of the cell's border-width word: clamped to its four bits.
void WriteSide(html_import_context *context, BYTE *cell, int width, int shift) {
    const WORD w = static_cast<WORD>(std::clamp(width, 0, 15));
    // The bits are ORed in, so the word must have been cleared before the first side is written. A
    // top width of 2 adds 0x0200.
    Put16(cell + kCellWidths, static_cast<WORD>(Get16(cell + kCellWidths) | (w << shift)));
    context->last_border_width = w;
    // Set for a width of 0 as well: a side stated as zero keeps the table's border attribute from
    // being applied to all four sides later.
    context->cell_border_sides = 1;
}

// Sets one vertical alignment bit and clears the other.
BYTE Valign(BYTE flags, BYTE set, BYTE clear) { return static_cast<BYTE>((flags | set) & ~clear); }

// Steps back over one record of the given signature, so that what is inserted next lands in front
// of it.
void MoveBehind(html_import_context *context, WORD signature) {
    if (context->insert_after && context->insert_after->signature == signature)
        context->insert_after = context->insert_after->prev;
}

LONG Level(const html_import_context *context) { return context->table_level; }
// The flags are indexed directly by levels 1 to 8; for a level outside that range the answer is 0
// and the array is not read.
int LevelFlag(const DWORD *flags, LONG level) { return level >= 1 && level <= 8 ? static_cast<int>(flags[level]) : 0; }

}  // namespace

int CalculateCellBorderSettingFromHTML(html_import_context *context, Node *element, char *text, size_t size) {
    if (!context || !element || !text || size == 0) return 0;
    // In document order below the element: a cell's or row's own keys, never a cell's
    // content; done once both keys are there.
    if (IsCell(element)) return OwnBorderKeys(context, element, text, size);
    if (IsRow(element) && OwnBorderKeys(context, element, text, size)) return 1;
    for (Node *n = element->content; n;) {
        const bool cell = IsCell(n);
        if ((cell || IsRow(n)) && OwnBorderKeys(context, n, text, size)) return 1;
        n = NextNodeBelow(element, n, cell ? 1 : 0);
    }
    // A result of 0 can still leave one of the two keys in the text, when only a colour or only a
    // style was found.
    return 0;
}

Node *FindTDToRight(Node *node) {
    Node *cell = CellOf(node);
    // Looks at the immediate sibling and nothing further: another kind of node in between gives
    // NULL.
    return cell && IsCell(cell->next) ? cell->next : nullptr;
}
Node *FindTDToLeft(Node *node) {
    Node *cell = CellOf(node);
    return cell && IsCell(cell->prev) ? cell->prev : nullptr;
}

namespace {
Node *CellInRowAt(Node *row, Node *node, bool above) {
    if (!row) return nullptr;
    // The other row must be the direct sibling, so a row under a different parent is not a
    // neighbour.
    Node *other = above ? row->prev : row->next;
    if (!IsRow(other)) return nullptr;
    // The node's cell: the row's child at or above it.
    Node *cell = node;
    while (cell && cell->parent != row) cell = cell->parent;
    // Cells are matched by count, not by grid column, so column spans do not shift the match. For
    // a node in the third cell k ends at 3, and the second loop counts it down to 0 on the other
    // row's third cell; a shorter row gives NULL.
    int k = 0;
    bool found = false;
    for (Node *c = row->content; c; c = c->next) {
        if (!IsCell(c)) continue;
        ++k;
        if (c == cell) {
            found = true;
            break;
        }
    }
    // Reached when the node is the row itself or lies in a child of the row that is not a cell.
    if (!found) return nullptr;
    for (Node *c = other->content; c; c = c->next)
        if (IsCell(c) && --k == 0) return c;
    return nullptr;
}
}  // namespace

Node *FindTDAbove(Node *node) { return CellInRowAt(RowOf(node), node, true); }
Node *FindTDBelow(Node *node) { return CellInRowAt(RowOf(node), node, false); }

STATUS FormatHTMLTableCell(chunk_context *chunk, html_import_context *context, Node *cell) {
    if (!chunk || !context || !cell) return 0;
    const LONG level = Level(context);

    // Locate: the cell's last skeleton record, in front of its colour record.
    const int tabFlag = LevelFlag(context->level_has_tab_rows, level);
    const int captionFlag = LevelFlag(context->level_has_caption_rows, level);
    context->insert_after = FindRelevantTableCell(cell, context, nullptr, nullptr, tabFlag, captionFlag);
    MoveBehind(context, kCellColor);
    // A cell past the table's last column adds its content to the row's last cell, after a
    // blank that keeps the two texts apart; that cell keeps its own formatting.
    if (context->insert_after && IsCellPastLastColumn(cell, context, tabFlag, captionFlag))
        return GenerateCDTextToRec(" ", 1, zvgen::ItemTemplate(chunk), context);

    // The cell record, and its paragraph definitions given the cell's alignment.
    context->cell_border_sides = 0;
    // Cleared so that nothing of the previous cell is edited if the walk below finds no record.
    context->cell_pabdef = nullptr;
    context->cell_record = nullptr;
    std::optional<std::string> align;
    // The HTML attribute wins over the CSS property here; CSS is read when the attribute is
    // absent.
    if (const char *a = FindAttrValuePtr(cell, "align")) align = a;
    else align = Css(context, cell, "text-align");
    // 0xFFFF means the paragraph definitions keep their own justification, which is also what
    // "left" or an unknown word leads to.
    WORD justify = 0xFFFF;
    if (align && Is(align->c_str(), "center")) justify = 3;
    else if (align && Is(align->c_str(), "right")) justify = 1;
    else if (align && Is(align->c_str(), "justify")) justify = 2;
    // The walk runs backwards and overwrites cell_pabdef as it goes, so it ends with the
    // definition nearest the cell record, the first one in the cell's content. The length test
    // covers the last field used, two bytes at offset 82.
    for (record_storage *r = context->insert_after; r; r = r->prev) {
        if (IsCellSig(r->signature)) {
            context->cell_record = r;
            break;
        }
        if (r->signature == kPabDefinition && r->data && r->length >= 84) {
            if (justify != 0xFFFF) Put16(r->data + kPabJustify, justify);
            context->cell_pabdef = r;
        }
    }
    record_storage *record = context->cell_record;
    // The background index at offset 16 needs 18 bytes. Clearing the context's pointer too makes
    // the background step leave such a record alone.
    if (record && (!record->data || record->length < 18)) record = context->cell_record = nullptr;

    if (record) {
        BYTE *c = record->data;
        Node *row = RowOf(cell);
        // Borders: the table's or row's border attribute as the default width.
        Put16(c + kCellWidths, 0);
        context->cell_border_width = 0;
        if (context->word2000) {
            if (const char *b = FindAttrValuePtr(cell, "border")) context->cell_border_width = b[0] ? LeadingInt(b) : 1;
        }
        const char *rowBorder = FindAttrValuePtr(row, "border");
        const char *tableBorder = FindAttrValuePtr(TableAboveRow(row), "border");
        // A filled row attribute goes before the table's, and either replaces the width taken from
        // the cell above.
        if (rowBorder && rowBorder[0]) context->cell_border_width = static_cast<WORD>(LeadingInt(rowBorder));
        else if (tableBorder && tableBorder[0]) context->cell_border_width = static_cast<WORD>(LeadingInt(tableBorder));
        std::optional<std::string> bw = Css(context, cell, "border-width");
        // A plain "none" is treated as if border-width were not given, so that the side look-ups
        // go on to their other sources.
        if (bw && Is(bw->c_str(), "none")) bw.reset();
        for (const Side &side : kSides) {
            const int w = SideWidth(context, cell, row, side, bw);
            if (w >= 0) WriteSide(context, c, w, side.shift);
        }

        // A right-aligned paragraph before any border width: its right margin at 99 percent.
        if (record_storage *p = context->cell_pabdef) {
            const WORD flags2 = Get16(p->data + kPabFlags2);
            // Nothing in this routine resets last_border_width, so when no side was written it
            // still holds an earlier cell's width. The test also runs ahead of the table-wide
            // fallback, whose width therefore counts from the next cell on.
            if (Get16(p->data + 6) == 1 && context->last_border_width == 0 &&
                ((flags2 & 0x0400) || ((flags2 & 0x0080) && Get16(p->data + kPabRightPercent) == 100))) {
                Put16(p->data + kPabFlags2, static_cast<WORD>((flags2 & ~0x0400) | 0x0080));
                Put16(p->data + kPabRightPercent, 99);
            }
        }

        // No side of its own: the table's border attribute on all four.
        if (!context->cell_border_sides) {
            if (const char *b = FindAttrValuePtr(FindAncestorTag(cell, "table", nullptr), "border")) {
                const WORD w = static_cast<WORD>(std::clamp(b[0] ? LeadingInt(b) : 1, 0, 15));
                // Repeats the width in the four places: 2 gives 0x2222. A table with an empty
                // border attribute and no widths elsewhere arrives here with a default of 0; the
                // empty value counts as 1, the word becomes 0x1111, and the single border kind is
                // set below.
                Put16(c + kCellWidths, static_cast<WORD>(Get16(c + kCellWidths) | w | w << 4 | w << 8 | w << 12));
                context->last_border_width = w;
            }
        }

        if (const char *valign = FindAttrValueIncludingParentsPtr(cell, "valign", "tr", "table")) {
            BYTE &flags = c[kCellFlags];
            if (Is(valign, "middle") || Is(valign, "center")) flags = Valign(flags, kValignCenter, kValignBottom);
            else if (Is(valign, "bottom")) flags = Valign(flags, kValignBottom, kValignCenter);
            else flags = static_cast<BYTE>(flags & ~(kValignCenter | kValignBottom));
        }

        // Single borders all round get the single border kind; a span's other positions
        // take the cell's borders and vertical alignment.
        if (Get16(c + kCellWidths) == 0x1111 && c[kCellBorder] == 0) c[kCellBorder] = 0x55;
        SpanBlock(record).ForEachOther(level, [&](record_storage *other) {
            BYTE *o = other->data;
            std::memcpy(o + kCellWidths, c + kCellWidths, 2);
            o[kCellBorder] = c[kCellBorder];
            // When the cell has neither bit, the other positions keep the alignment they already
            // have.
            if (c[kCellFlags] & kValignCenter) o[kCellFlags] = Valign(o[kCellFlags], kValignCenter, kValignBottom);
            else if (c[kCellFlags] & kValignBottom) o[kCellFlags] = Valign(o[kCellFlags], kValignBottom, kValignCenter);
        });
    }

    // Must follow the border work, because it copies the cell's border fields to the span's other
    // positions once more.
    ImportTableCellBackground(chunk, context, cell);

    if (IsElementNamed(cell, "th")) {
        const char *scope = FindAttrValuePtr(cell, "scope");
        // The value is 1 without a scope or with "col", 2 when the scope contains "row" (so
        // "rowgroup" too), and 3 when it contains both words.
        DWORD value = 1;
        if (scope && Contains(scope, "row") && Contains(scope, "col")) value = 3;
        else if (scope && Contains(scope, "row")) value = 2;
        context->status = GenerateTableCellData(kCellData, value, 0x0026FF7B, &chunk->writer);
        // Puts the insert position back in front of the cell data record, where the label's
        // records then go.
        MoveBehind(context, kCellData);
    }

    ImportTableCellLabel(chunk, context, cell);
    return context->status;
}

namespace {

// The text from `from` up to `to`, at most 19 characters.
std::string Gradient(const char *from, const char *to) { return std::string(from, std::min<size_t>(to - from, 19)); }
const char *SkipBlanks(const char *p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The two colours of a linear gradient, read from the background's first comma on.
void ReadGradient(const char *bg, std::string &g1, std::string &g2) {
    // Skips the direction in front of the first comma. "linear-gradient(to bottom, rgb(1,2,3),
    // rgb(4,5,6))" gives "rgb(1,2,3)" and "rgb(4,5,6)". A colour that cannot be read leaves the
    // caller's string as it was.
    const char *p = std::strchr(bg, ',');
    if (!p) return;
    p = SkipBlanks(p + 1);
    // An rgb() colour has commas of its own, so its end is looked for at the parenthesis; cutting
    // at the next comma would leave "rgb(1".
    if (strncasecmp(p, "rgb", 3) == 0) {
        if (const char *close = std::strchr(p, ')')) {
            const char *q = SkipBlanks(close + 1);
            if (*q == ',') {
                g1 = Gradient(p, q);
                p = q + 1;
            }
        }
    } else if (const char *comma = std::strchr(p, ',')) {
        g1 = Gradient(p, comma);
        p = comma + 1;
    }
    p = SkipBlanks(p);
    const char *close = std::strchr(p, ')');
    if (strncasecmp(p, "rgb", 3) == 0 && close) {
        g2 = Gradient(p, close + 1);
    } else if (const char *end = std::strchr(p, ' ')) {
        g2 = Gradient(p, end);
    } else if (const char *semi = std::strchr(p, ';')) {
        g2 = Gradient(p, semi);
    }
}

// The image reference record of a "cid:" background: the MIME part's name.
void WriteImageReference(html_import_context *context, const std::string &name) {
    const size_t length = 36 + name.size();
    if (length + 1 > CELL_BACKGROUND_AREA) return;  // a name longer than the work area: no record
    // The buffer starts as zeros, so header fields not set below are 0. The name follows the 36
    // header bytes: a name of 10 characters makes a record of 46.
    std::string record(length + 1, '\0');
    BYTE *r = reinterpret_cast<BYTE *>(record.data());
    Put16(r, kImageReference);
    Put16(r + 2, static_cast<WORD>(length));
    Put16(r + 8, 3);
    Put16(r + 10, 19);
    Put16(r + 12, static_cast<WORD>(name.size()));
    std::memcpy(r + 36, name.data(), name.size());
    CopyCDUpdatedToRec(r, kImageReference, static_cast<DWORD>(length), context);
}

// An IDNAME record carrying only a style, left behind the cell's content.
void WriteStyleRecord(html_import_context *context, const std::string &style) {
    const size_t length = 26 + style.size();
    // The second test is there because the style's length is stored in a 16-bit field.
    if (length > CELL_BACKGROUND_AREA || style.size() > 0xFFFF) return;  // too long for the work area: no record
    std::string record(length, '\0');
    BYTE *r = reinterpret_cast<BYTE *>(record.data());
    Put16(r, kIdName);
    Put16(r + 2, static_cast<WORD>(length));
    Put16(r + 8, static_cast<WORD>(style.size()));
    std::memcpy(r + 26, style.data(), style.size());
    CopyCDUpdatedToRec(r, kIdName, static_cast<DWORD>(length), context);
    // Later records, such as the colour record, are then inserted in front of this one.
    MoveBehind(context, kIdName);
}

}  // namespace

// Expects insert_after at the end of the cell's content. Without a cell record the new records are
// still written, but no flags are set and no span is followed.
void ImportTableCellBackground(chunk_context *chunk, html_import_context *context, Node *cell) {
    if (!chunk || !context || !cell) return;
    std::string g1, g2;
    bool gradient = false, vertical = false;
    std::optional<std::string> bg = Css(context, cell, "background");
    if (bg) {
        if (const char *lg = stristr(bg->c_str(), "linear-gradient(")) {
            gradient = true;
            // White stands in when the second colour cannot be read.
            g2 = "#ffffff";
            // The word "bottom" from the gradient on makes it vertical; other directions are
            // marked horizontal.
            vertical = stristr(lg, "bottom") != nullptr;
            ReadGradient(bg->c_str(), g1, g2);
        }
    }

    // Background image: a MIME part by "cid:", else a style the HTML renderer writes back.
    if (g1.empty()) {
        const char *url = nullptr;
        bool fromImage = false;
        if (bg) {
            url = stristr(bg->c_str(), "url(");
        } else {
            bg = Css(context, cell, "background-image");
            if (bg && strncasecmp(bg->c_str(), "url(", 4) == 0) url = bg->c_str();
            // The value came from background-image alone, so colour, repeat and position must be
            // collected separately for the style text.
            fromImage = true;
        }
        if (bg && url) {
            const char *inside = url + 4;
            const char quote = (*inside == '\'' || *inside == '"') ? *inside : '\0';
            const char *name = quote ? inside + 1 : inside;
            if (strncasecmp(name, "cid:", 4) == 0) {
                name += 4;
                // For "url('cid:pic1')" the text up to the parenthesis is "pic1'", and removing
                // the closing quote leaves "pic1".
                const char *end = std::strchr(name, ')');
                std::string n = end ? std::string(name, end - name) : std::string(name);
                if (quote && !n.empty() && n.back() == quote) n.pop_back();
                WriteImageReference(context, n);
            } else {
                // A background-image of "url(a.png)" with a background-repeat of "no-repeat" gives
                // "background: url(a.png) no-repeat;".
                std::string style = "background: " + *bg;
                if (fromImage) {
                    for (const char *part : {"background-color", "background-repeat", "background-position"})
                        if (const auto v = Css(context, cell, part)) style += " " + *v;
                }
                style += ";";
                WriteStyleRecord(context, style);
            }
        }
    }

    // Colour: the gradient's first colour, the cell's bgcolor, the CSS of the cell, row and
    // table, the row's and the table's bgcolor.
    Node *row = RowOf(cell);
    Node *table = TableAboveRow(row);
    std::optional<std::string> css, attr;
    if (g1.empty()) {
        css = Css(context, cell, "background-color");
        if (!css) css = Css(context, row, "background-color");
        if (!css) css = Css(context, table, "background-color");
    }
    if (!g1.empty()) attr = g1;
    else if (const char *b = FindAttrValuePtr(cell, "bgcolor")) attr = b;
    // The bgcolor of the row or table is consulted only if no CSS colour was found on the cell,
    // row or table and the cell has no bgcolor.
    if (!css && !attr) {
        if (const char *b = FindAttrValuePtr(row, "bgcolor")) attr = b;
        else if (const char *t = FindAttrValuePtr(table, "bgcolor")) attr = t;
    }
    // attr goes first, so the cell's bgcolor wins over a CSS background-color.
    const char *k = attr ? attr->c_str() : Text(css);
    WORD index = 0;
    DWORD rgb = 0;
    if (Is(k, "windowtext") && chunk->chunk && chunk->chunk->item)
        index = FONT_COLOR(ItemTextFont(chunk->chunk->item, FONT_DEFAULT));
    // Leaves without a colour record; an image or style record written above stays in place.
    if (!k || !k[0] || Is(k, "transparent") || ParseColorString(k, &index, &rgb) != 0) return;
    if (context->suppress_black_background && index == 0 && rgb == 0) return;

    record_storage *record = context->cell_record;
    if (record) {
        BYTE *c = record->data;
        Put16(c + kCellBackground, index);
        c[kCellFlags] |= kBackground;
        if (gradient) {
            if (vertical) c[kCellFlags] &= static_cast<BYTE>(~kHorizontal);
            else c[kCellFlags] |= kHorizontal;
            c[kCellFlags] |= kGradient;
        }
    }
    BYTE colour[14] = {static_cast<BYTE>(kCellColor), sizeof colour};
    Put16(colour + 2, gradient ? 0x0011 : 1);
    // The colour is stored low byte first: an rgb of 0x332211 puts 0x11, 0x22 and 0x33 at offsets
    // 4 to 6.
    colour[4] = static_cast<BYTE>(rgb);
    colour[5] = static_cast<BYTE>(rgb >> 8);
    colour[6] = static_cast<BYTE>(rgb >> 16);
    if (gradient) {
        Put16(colour + 8, 1);
        WORD index2 = 0;
        DWORD rgb2 = 0xFFFFFF;
        if (ParseColorString(g2.c_str(), &index2, &rgb2) != 0) rgb2 = 0xFFFFFF;
        colour[10] = static_cast<BYTE>(rgb2);
        colour[11] = static_cast<BYTE>(rgb2 >> 8);
        colour[12] = static_cast<BYTE>(rgb2 >> 16);
    }
    context->status = CopyCDUpdatedToRec(colour, kCellColor, sizeof colour, context);
    record_storage *written = context->insert_after;
    // Checks that the copy really became the newest record at the insert position. If not, the
    // span's other positions get the flags but no colour record.
    const bool placed = written && written->signature == kCellColor && written == context->last_record;

    // The other positions of a spanned cell: its borders and colour flags, and the colour
    // record at the end of their content.
    if (record) {
        const BYTE *c = record->data;
        SpanBlock(record).ForEachOther(Level(context), [&](record_storage *other) {
            BYTE *o = other->data;
            std::memcpy(o + kCellWidths, c + kCellWidths, 2);
            o[kCellBorder] = c[kCellBorder];
            const BYTE bits = kBackground | kGradient | kHorizontal;
            // The old background bits are cleared before the cell's are copied, so a position
            // cannot keep a gradient bit the cell does not have.
            o[kCellFlags] = static_cast<BYTE>((o[kCellFlags] & ~bits) | (c[kCellFlags] & bits));
            if (!placed) return;
            for (record_storage *r = other->next; r; r = r->next) {
                // A colour record the position already has is overwritten in place, so it does not
                // end up with two.
                if (r->signature == kCellColor && r->data && r->length >= sizeof colour) {
                    std::memcpy(r->data, colour, sizeof colour);
                    r->length = sizeof colour;
                    break;
                }
                if (IsCellSig(r->signature)) {
                    // The next cell record marks the end of this position's content, so the colour
                    // goes just before it. insert_after is borrowed for the insertion and then
                    // restored to the cell's own colour record. The enclosing walk is not
                    // disturbed, because it continues backwards from the position while the new
                    // record lies after it.
                    context->insert_after = r->prev;
                    context->status = CopyCDUpdatedToRec(colour, kCellColor, sizeof colour, context);
                    context->insert_after = written;
                    break;
                }
                // A table's begin or end met first ends the search, and this position gets no
                // colour record.
                if (IsBeginSig(r->signature) || IsEndSig(r->signature)) break;
            }
        });
    }
    // Records added afterwards for the same cell go in front of its colour record, which stays at
    // the end of the content.
    MoveBehind(context, kCellColor);
}
