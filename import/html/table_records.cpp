// The skeleton records of an imported HTML table or pre element.
#include "import/html/table_records.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "import/html/body_walk.h"
#include "import/html/border_settings.h"
#include "import/html/import_context.h"
#include "import/html/import_services.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/table_grid.h"
#include "import/html/text_runs.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

// Signatures as the record list holds them.
constexpr WORD kParagraph = 0x81, kPabReference = 0x83, kPabDefinition = 0xFF82, kText = 0xFF85,
               kPreTable = 0xFFFB, kBorderInfo = 0xFFFC, kDataExtension = 0xFF5C;
// The nested signatures replace the plain ones from table level 2 on. They and the cell colour fit
// in one byte, so those records begin with a signature byte and a length byte instead of the two
// words WordHeader writes.
constexpr BYTE kTableBegin = 0xA3, kTableCell = 0xA4, kTableEnd = 0xA5, kNestedTableBegin = 0xCF,
               kNestedTableCell = 0xD0, kNestedTableEnd = 0xD1, kCellColor = 0xD3;

// Paragraph definition fields.
constexpr int kPabId = 4, kPabLeft = 14, kPabRight = 16, kPabFirstLeft = 18, kPabFlags = 62, kPabFlags2 = 68,
              kPabLeftOffset = 72, kPabFirstOffset = 76, kPabRightPercent = 82;
constexpr WORD kPabLength = 92;

// The page area a centred or right-aligned outermost table is placed in, and the cells' gap.
constexpr LONG kPlacementWidth = 15840, kDefaultLeft = 1440, kCellGap = 45;

// Record fields are copied bytewise because their offsets in a byte buffer need not be aligned for
// a WORD.
WORD Get16(const BYTE *p) {
    WORD v;
    std::memcpy(&v, p, 2);
    return v;
}
// Stores a value as 16 bits, clamped first: a negative margin becomes 0 and one above 65535
// becomes 65535, where a plain cast would wrap to an unrelated position.
void Put16(BYTE *p, LONG v) {
    const WORD w = static_cast<WORD>(std::clamp<LONG>(v, 0, 0xFFFF));
    std::memcpy(p, &w, 2);
}
void Put32(BYTE *p, DWORD v) { std::memcpy(p, &v, 4); }
void WordHeader(BYTE *r, WORD signature, WORD length) {
    std::memcpy(r, &signature, 2);
    std::memcpy(r + 2, &length, 2);
}

// The first failing status of a run of writes; every write is still attempted.
struct FirstFailure {
    STATUS status = 0;
    // The write has already run when its status arrives here as the argument, so an earlier
    // failure stops nothing. The write's own status is returned, not the kept one, so that a
    // caller can still act on the success of that single write.
    STATUS operator()(STATUS s) {
        if (s && !status) status = s;
        return s;
    }
};

// A property of the import's string (first occurrence), or false.
bool Property(const char *properties, const char *key, char *value, WORD size) {
    return properties && ExtractProperty_s(properties, key, value, static_cast<WORD>(size - 1)) != 0;
}

bool ParentIsBlock(const Node *element) {
    const Node *p = element->parent;
    return IsElementNamed(p, "div") || IsElementNamed(p, "p") || IsElementNamed(p, "center") ||
           IsElementNamed(p, "ol") || IsElementNamed(p, "ul");
}

// The definition that a paragraph reference names, the nearest before it that is whole.
const BYTE *DefinitionBefore(html_import_context *context, record_storage *reference) {
    // The id sits at offset 2, so a reference shorter than 4 bytes names no definition.
    if (!reference || !reference->data || reference->length < 4) return nullptr;
    const WORD id = Get16(reference->data + 2);
    // LeftMarginOf reads fields up to offset 77 without checking the length again, so a definition
    // under 80 bytes must not be returned.
    auto whole = [](const record_storage *r) { return r->data && r->length >= 80; };
    const record_storage *r = ParagraphDefinition(context, reference);
    if (r && whole(r)) return r->data;
    // A short definition of the id stands nearer: the walk goes on before it.
    for (r = r ? r->prev : nullptr; r; r = r->prev)
        if (r->signature == kPabDefinition && whole(r) && Get16(r->data + kPabId) == id) return r->data;
    return nullptr;
}

// The left margin the table takes from the paragraph it stands in.
LONG LeftMarginOf(html_import_context *context, record_storage *before) {
    // The flag tests run in order of precedence: 0x0010 selects the first-line offset, then 0x0004
    // the left offset, and 0x0300 alone gives the default. Without these bits the absolute
    // first-line margin counts, or the left margin when that is 0. A cell definition as built in
    // GenerateSparseTable has 0x0010 set and a zero offset, so a table placed in that paragraph
    // gets margin 0.
    if (!before || before->signature != kPabReference) return kDefaultLeft;
    const BYTE *d = DefinitionBefore(context, before);
    if (!d) return kDefaultLeft;
    const WORD flags2 = Get16(d + kPabFlags2);
    if (flags2 & 0x0010) return Get16(d + kPabFirstOffset);
    if (flags2 & 0x0004) return Get16(d + kPabLeftOffset);
    if (flags2 & 0x0300) return kDefaultLeft;
    const WORD first = Get16(d + kPabFirstLeft);
    return first ? first : Get16(d + kPabLeft);
}

// A spacing from the property string (inches), else from the element's attribute (pixels).
LONG Spacing(const char *properties, const char *key, Node *element, const char *attribute) {
    // Returns twips. A property of 0.05 gives 0.05 * 1440 = 72, rounded to the nearest twip; an
    // attribute of 2 gives 2 * 20 = 40. A property that is present wins even when it is 0, and
    // with neither the result is 0.
    char value[64];
    if (Property(properties, key, value, sizeof value))
        return static_cast<LONG>(std::floor(std::atof(value) * 1440 + 0.5));
    const char *a = FindAttrValuePtr(element, attribute);
    return a ? std::atoi(a) * 20 : 0;
}

// A cell padding of the table's first cell, when it has one.
bool CellPadding(html_import_context *context, Node *cell, const char *name, LONG *twips) {
    // When the cell has no such style, *twips keeps the value the caller put there, so the table's
    // own spacing stays in force.
    BOOL copied = 0;
    char *v = StyleAttrElem(cell, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &copied,
                            context->css_rules, context->css_rules_extra);
    if (!v) return false;
    *twips = static_cast<LONG>(std::floor(CalculatedMarginFloat(context, v, 0.0f) * 1440 + 0.5));
    // The style lookup reports through copied whether the string is the caller's to release;
    // otherwise it must be left alone.
    if (copied) MemFree(v);
    return true;
}

// Table begin alignment bits from an align value.
WORD AlignBits(const char *align) {
    // Other values, "left" among them, give no bits, the same as a missing attribute.
    if (!align) return 0;
    if (strcasecmp(align, "center") == 0) return 0x1000;
    if (strcasecmp(align, "right") == 0) return 0x0020;
    return 0;
}

STATUS WriteParagraph(html_import_context *context) {
    const BYTE record[2] = {kParagraph, 2};
    return CopyCDUpdatedToRec(record, kParagraph, sizeof record, context);
}
STATUS WriteReference(html_import_context *context, WORD id) {
    BYTE record[4] = {kPabReference, 4};
    Put16(record + 2, id);
    return CopyCDUpdatedToRec(record, kPabReference, sizeof record, context);
}

// The empty text of a paragraph, in the item's default font.
STATUS WriteEmptyText(html_import_context *context, chunk_context *chunk) {
    // The template is a text record's fixed part: four header bytes left zero, then the font id at
    // offset 4. Without an item to ask, the font stays FONT_DEFAULT.
    BYTE templ[8] = {};
    FONTID font = FONT_DEFAULT;
    if (chunk->chunk && chunk->chunk->item) {
        const BYTE *f = chunk->chunk->item->default_font;
        font = FONT_MAKE(f[3], f[2], f[1], f[0]);
    }
    std::memcpy(templ + 4, &font, sizeof font);
    return GenerateCDTextToRec("", 0, templ, context);
}

}  // namespace

// Reads one character per side in the order top, bottom, left, right and ORs two bits per side
// into each result, so the caller must start from zero; either output may be NULL. "1" runs out
// after the top and repeats for all sides, giving 0x55 and 0x1111. "12" gives a single top and 2
// for the other three: 0x9A and 0x2122. An empty string sets nothing.
void DecodeCellBorderValue(const char *value, BYTE *borderByte, WORD *borderWord) {
    static const int kByteShift[4] = {4, 6, 0, 2};   // top, bottom, left, right
    static const int kWordShift[4] = {8, 12, 0, 4};
    if (!value) return;
    char state = 'N';
    bool ended = false;  // the value's characters ran out: the sides repeat the last
    for (int side = 0; side < 4; ++side) {
        // Once the terminator has been met, the value is not indexed again, so a short string is
        // not read past its end.
        const char c = ended ? '\0' : value[side];
        if (!c) ended = true;
        // State N is final after the first side, whereas '0' merely leaves its own side without
        // bits and lets a later character set others.
        if (side > 0 && state == 'N') {
            // an unknown character leaves every later side without bits
        } else if (c == '0' || c == '1' || c == '2') {
            state = c;
        } else if (c == 'S' || c == 's') {
            state = '1';
        } else if (c == 'D' || c == 'd') {
            state = '2';
        } else if (c == 'N' || c == 'n') {
            state = '0';
        } else if (side == 0 || c != '\0') {
            state = 'N';
        }
        if (state == '1' || state == '2') {
            const int kind = state - '0';
            if (borderByte) *borderByte = static_cast<BYTE>(*borderByte | (kind << kByteShift[side]));
            if (borderWord) *borderWord = static_cast<WORD>(*borderWord | (kind << kWordShift[side]));
        }
    }
}

STATUS ImportHTMLTable(chunk_context *, html_import_context *, Node *, WORD) { return 0; }

// Writes the table in record order: an opening paragraph if one is needed, PRETABLE with its
// optional bracket, the table begin, then for each cell its record, paragraph, definition,
// reference and empty text, and last the table end with a closing paragraph. It relies on the
// level's span grid being filled already. A failing write does not stop the rest; the first
// failure is returned at the end.
STATUS GenerateSparseTable(WORD columns, WORD rows, html_import_context *context, chunk_context *chunk,
                           Node *element, WORD depth) {
    if (!context || !chunk || !element || !context->session) return 0;
    const LONG level = context->table_level;
    // The level indexes the context's per-level arrays and, less one, the grid and width rows, so
    // it is checked before the first of them is touched.
    if (level < 1 || level > IMPORT_TABLE_LEVELS) return TABLE_STATUS_TOO_DEEP;
    // Records remembered from an earlier table at this level must not be taken for cells of the
    // new one.
    context->table_last_cells[level] = nullptr;
    context->table_last_cells_table[level] = nullptr;
    context->table_last_rows[level] = nullptr;
    // The grid and the width rows have 64 columns, and the row count must fit the single byte at
    // offset 8 of PRETABLE. Zero columns become 1, but zero rows stay 0 and produce a table
    // without cells.
    columns = std::clamp<WORD>(columns, 1, TABLE_MAX_COLUMNS);
    rows = std::min<WORD>(rows, 255);
    ZADLsiSession *session = context->session;
    _internal_SESS *work = session->priv;
    TavixRTItem *item = chunk->chunk ? chunk->chunk->item : nullptr;
    const char *properties = context->properties;
    const char *props = properties ? properties : "";
    const bool nested = level >= 2;
    FirstFailure status;
    char value[256];

    // Widths, and whether the rows are the export's tabs or captions.
    table_width_info info{};
    // This has to run before anything below: it fills the session's width rows that the cell loop
    // reads, and it may set global_adjustable_table, which decides several flags.
    CalculateTableWidth(context, element, columns, &info);

    // The opening paragraph: a table at the start of a block goes between the block's
    // paragraph reference and its empty text; elsewhere it gets a paragraph of its own.
    record_storage *before = context->insert_after;
    bool moved = false;
    if (before && before->signature == kText && before->length == 8 && before->prev &&
        before->prev->signature == kPabReference && ParentIsBlock(element)) {
        // A text record of length 8 is just header and font, with no characters. Moving the
        // insertion point back to the reference puts the table's records in front of that text,
        // which then stays behind the table.
        before = context->insert_after = before->prev;
        moved = true;
    } else {
        WORD id = 0;
        // The paragraph style is looked for in the property, then the heading's saved id, then the
        // level's saved id, and falls back to 1. A property that reads as 0, including one that is
        // not a number, also becomes 1.
        if (Property(properties, "PABID=", value, sizeof value) && value[0]) {
            id = static_cast<WORD>(std::atoi(value));
            if (id == 0) id = 1;
        } else if (context->heading_saved_pab_id) {
            id = context->heading_saved_pab_id;
        } else if (context->table_saved_pab_ids[level]) {
            id = context->table_saved_pab_ids[level];
        } else {
            id = 1;
        }
        status(WriteParagraph(context));
        status(WriteReference(context, id));
    }

    char settings[1024];
    CalculateBorderSettingFromHTML(context, element, settings, sizeof settings, 0);
    // Decides whether PRETABLE is wrapped in begin and end records. The same flag guards the
    // closing record further down, so the two stay paired.
    const bool construct = info.tab_table || moved || settings[0];
    if (construct) status(GenerateCDBeginToRec(kPreTable, 1, context));

    // PRETABLE: rows, columns, the caller's table properties, the row display kind.
    BYTE pretable[sizeof(CDPRETABLEBEGIN) + 256] = {};
    WordHeader(pretable, kPreTable, sizeof(CDPRETABLEBEGIN));
    DWORD preFlags = global_adjustable_table ? 1 : 0;
    Put32(pretable + 4, preFlags);
    pretable[8] = static_cast<BYTE>(rows);
    pretable[9] = static_cast<BYTE>(columns);
    // The display kind is set after this call, so a tab or caption table keeps its kind whatever
    // the property text put in that byte.
    ApplyPropertiesToTableRecord(session, item, nullptr, nullptr, kPreTable, pretable, sizeof pretable, props, 1);
    if (info.tab_table) pretable[20] = 4;
    else if (info.caption_table) pretable[20] = 8;

    LONG left = kDefaultLeft;
    if (Property(properties, "TableMarginLeft=", value, sizeof value)) {
        left = static_cast<LONG>(std::atof(value) * 1440.0);
    } else {
        left = LeftMarginOf(context, before);
    }
    // The extent serves only to place an aligned table on the page; the cells take their widths
    // from the session's rows. With nothing given and the default margin of 1440 it is 12240 -
    // 1440 = 10800.
    LONG extent;
    if (info.fixed && info.width) {
        extent = info.width;
    } else if (Property(properties, "TableMarginRight=", value, sizeof value)) {
        extent = static_cast<LONG>(std::atof(value) * 1440.0) - left;
    } else {
        extent = 12240 - left;
    }
    // Fitting to the window applies only when the HTML gave no usable width. The resulting 1080 +
    // 17280 = 18360 exceeds the placement width, so such a table is not shifted by its alignment
    // later.
    if (Property(properties, "TableWidth=", value, sizeof value) && strncasecmp(value, "FIT", 3) == 0 &&
        strcasecmp(value, "FIT_TO_WINDOW") == 0 && (!info.fixed || info.width == 0)) {
        left = 1080;
        extent = TABLE_DEFAULT_WIDTH;
        // The flags are read back from the record because the property step may have changed them
        // since preFlags was stored.
        std::memcpy(&preFlags, pretable + 4, 4);
        Put32(pretable + 4, preFlags | 1);
    }
    // The length comes from the record's own header, in case the property step changed it, and is
    // capped at the buffer.
    const WORD preLength = std::min<WORD>(Get16(pretable + 2), sizeof pretable);
    // The element remembers its PRETABLE record, from which its cells' records are found later. A
    // failed write must not leave it pointing at some other record, and a record already set is
    // kept.
    if (status(CopyCDUpdatedToRec(pretable, kPreTable, preLength, context)) == 0 && !element->record)
        element->record = context->last_record;

    if (construct) {
        if (info.label_span) {
            BYTE extension[62] = {};
            WordHeader(extension, kDataExtension, sizeof extension);
            Put16(extension + 40, 14);
            FONTID font = 0;
            COLOR_VALUE colour{};
            CalculateFontIDFromSpan(chunk, context, info.label_span, &font, &colour, 1);
            std::memcpy(extension + 48, &font, sizeof font);
            // The colour starts at offset 56 of a 62-byte record, so the copy is limited to the 6
            // bytes left.
            std::memcpy(extension + 56, &colour, std::min(sizeof colour, sizeof extension - 56));
            status(CopyCDUpdatedToRec(extension, kDataExtension, sizeof extension, context));
        }
        CalculateBorderSettingFromHTML(context, element, settings, sizeof settings, 0);
        if (settings[0] || stristr(props, "BorderColor=") || stristr(props, "BorderEffects=") ||
            stristr(props, "BorderThickness")) {
            CDBORDERINFO border{};
            WordHeader(reinterpret_cast<BYTE *>(&border), kBorderInfo, sizeof border);
            // The caller's properties go in first and the settings worked out from the HTML
            // second, on top of what the properties left.
            ApplyPropertiesToBorderRecord(session, kBorderInfo, &border, props, 1);
            if (settings[0]) ApplyPropertiesToBorderRecord(session, kBorderInfo, &border, settings, 0);
            status(CopyCDUpdatedToRec(&border, kBorderInfo, sizeof border, context));
        }
        status(GenerateCDEndToRec(kPreTable, 1, context));
    }

    // TABLEBEGIN: margin, inter-cell spaces, flags, alignment.
    LONG spacing = Spacing(properties, "cellspacing=", element, "cellspacing");
    LONG padding = Spacing(properties, "cellpadding=", element, "cellpadding");
    // The first cell's CSS stands for the whole table: its top padding replaces the cell padding,
    // and its right padding replaces the cell spacing.
    if (Node *cell = FindTagRecursively(element->content, "td", "th", nullptr, nullptr)) {
        CellPadding(context, cell, "padding-top", &padding);
        CellPadding(context, cell, "padding-right", &spacing);
    }
    BYTE begin[14] = {static_cast<BYTE>(nested ? kNestedTableBegin : kTableBegin), sizeof begin};
    Put16(begin + 2, left);
    // The first pair of fields has minimums of 40 and 60, while the pair at offsets 8 and 10 keeps
    // the values as found. A spacing of 0 is thus stored as 40 here and as 0 at offset 8.
    Put16(begin + 4, std::max<LONG>(40, spacing));
    Put16(begin + 6, std::max<LONG>(60, padding));
    Put16(begin + 8, spacing);
    Put16(begin + 10, padding);
    WORD flags = 0x0002;
    if (!properties || global_adjustable_table) flags |= 0x0001;
    if (info.tab_table || info.caption_table) flags |= 0x0040;
    // An align attribute on the table itself settles the matter: even "left", which sets no bits,
    // keeps the parent's alignment from being looked at.
    if (const char *align = FindAttrValuePtr(element, "align")) {
        flags |= AlignBits(align);
    } else if (IsElementNamed(element->parent, "center")) {
        flags |= 0x1000;
    } else if (IsElementNamed(element->parent, "div")) {
        flags |= AlignBits(FindAttrValuePtr(element->parent, "align"));
    }
    Put16(begin + 12, flags);
    ApplyPropertiesToTableRecord(session, item, nullptr, nullptr, begin[0], begin, sizeof begin, props, 1);
    // Read back because the properties may have changed the alignment bits that the placement
    // below tests.
    flags = Get16(begin + 12);
    // An outermost centred or right-aligned table is placed on the page; the record keeps
    // the margin it was given.
    LONG placed = left;
    if (!global_adjustable_table && level == 1 && (flags & 0x1020) && extent + left <= kPlacementWidth - 1) {
        // A table 8640 wide with margin 1440 moves to 1440 + (15840 - 8640) / 2 = 5040 when
        // centred and to 15840 - 8640 = 7200 when right-aligned. If both bits are set, centring
        // wins.
        if (flags & 0x1000) placed += (kPlacementWidth - extent) / 2;
        else placed = kPlacementWidth - extent;
        if (placed < kDefaultLeft) placed = kDefaultLeft;
    }
    status(CopyCDUpdatedToRec(begin, begin[0], sizeof begin, context));

    // The cell template.
    BYTE templateBorder = 0;
    WORD templateWidths = 0;
    SetLastPABID(chunk);
    if (properties && Property(properties, "CellBorder=", value, sizeof value))
        DecodeCellBorderValue(value, &templateBorder, &templateWidths);

    // Levels count from 1, but the grid and the width rows are indexed from 0.
    const import_table_grid &grid = context->table_grid[level - 1];
    const WORD *widths = work->table_column_widths[level - 1];
    const WORD tableWidth = work->table_level_widths[level - 1];
    const bool isPre = IsElementNamed(element, "pre");
    WORD cellColorIndex = 0;
    DWORD cellColor = 0;
    // A colour that parses to 0 counts as no colour, so no colour records are written for it.
    const bool colored = Property(properties, "CellColor=", value, sizeof value) &&
                         ParseColorString(value, &cellColorIndex, &cellColor) == 0 && cellColor != 0;
    for (WORD i = 0; i < rows; ++i) {
        // Two running positions are kept: x moves on with each column, xp stands still on columns
        // marked 0x0004, so that it still holds the left edge where a span began.
        LONG x = placed, xp = placed;
        for (WORD j = 0; j < columns; ++j) {
            const WORD marks = grid.cell_flags[i][j];
            LONG w = widths[j];
            if (marks & 0x0004) {
                for (int k = 1; j + k <= TABLE_MAX_COLUMNS - 1; ++k) {
                    const BYTE c = grid.column_spans[i][j + k];
                    if (c == 0 || (c == 1 && !(grid.cell_flags[i][j + k] & 0x0004))) break;
                    if (c > 1 && c == k - 1) {
                        for (int m = 1; m <= k; ++m) w += widths[j + m];
                        break;
                    }
                }
            }
            LONG proportional = 0;
            // A column's share of the table width on a scale of 28800: 4320 of 17280 gives 7200.
            // The test for a zero width prevents a division by zero, and the largest 16-bit width
            // times 28800 still fits in 32 signed bits.
            if (global_adjustable_table && tableWidth)
                proportional = static_cast<LONG>(widths[j]) * 28800 / static_cast<LONG>(tableWidth);
            const LONG cellLeft = x + spacing, cellRight = x + spacing + w;
            // Take a two-column row with 0x0004 at column 0, a count of 2 at column 1, widths of
            // 2000, no spacing and a start at 1440. At column 1 the cell runs from 3485 to 5485,
            // but its paragraph starts at 1440, the left edge of the span.
            const LONG paragraphLeft = grid.column_spans[i][j] ? xp + spacing : x + spacing;
            // Set before the cell's content is walked, so that the level's entry describes the
            // cell being filled and not the previous one.
            chunk->writer.level_cell_right[level - 1] = static_cast<WORD>(std::clamp<LONG>(cellRight, 0, 0xFFFF));
            x += w + kCellGap;
            if (!(marks & 0x0004)) xp += w + kCellGap;

            BYTE cell[18] = {static_cast<BYTE>(nested ? kNestedTableCell : kTableCell), sizeof cell};
            cell[2] = static_cast<BYTE>(i);
            cell[3] = static_cast<BYTE>(j);
            Put16(cell + 4, cellLeft);
            Put16(cell + 6, cellRight);
            Put16(cell + 8, proportional);
            cell[10] = templateBorder;
            cell[11] = static_cast<BYTE>(0x02 | (marks & 0x000C));
            Put16(cell + 12, templateWidths);
            // A count of 0 in the grid means that no span ends at this position; the record then
            // gets 1, since a cell covers at least itself. The same holds for the columns.
            cell[14] = grid.row_spans[i][j] ? grid.row_spans[i][j] : 1;
            cell[15] = grid.column_spans[i][j] ? grid.column_spans[i][j] : 1;
            status(CopyCDUpdatedToRec(cell, cell[0], sizeof cell, context));

            status(WriteParagraph(context));
            BYTE definition[kPabLength] = {};
            WordHeader(definition, kPabDefinition, kPabLength);
            // Each cell has a definition of its own, since its margins differ from column to
            // column. The id is counted up first, and the reference written after the definition
            // must name that same id.
            const WORD id = ++chunk->last_pab_id;
            Put16(definition + kPabId, id);
            Put16(definition + kPabLeft, paragraphLeft);
            Put16(definition + kPabRight, cellRight);
            // First line and left margin are equal, so the cell's paragraph has no indent.
            Put16(definition + kPabFirstLeft, paragraphLeft);
            Put16(definition + kPabFlags, 0x0186);
            Put16(definition + kPabFlags2, global_adjustable_table ? 0x8794 : 0x8494);
            Put16(definition + kPabRightPercent, 100);
            Put32(definition + 84, 1);
            Put32(definition + 88, 4);
            status(CopyCDUpdatedToRec(definition, kPabDefinition, kPabLength, context));
            status(WriteReference(context, id));

            // The table appender fills cells itself from its cell property texts.
            if (j < ZV_TABLE_COLUMNS && work->table_column_props[j]) continue;
            // The continue above skips the walk and the colour as well as this text, so for those
            // columns the cell ends with its paragraph reference.
            status(WriteEmptyText(context, chunk));
            if (isPre && element->content) {
                // The walk returns through the context's status, which is therefore fed to the
                // collector by hand. The content goes one depth further down than the element
                // itself.
                gHtmlImportServices.walk_body(chunk, context, element->content, static_cast<WORD>(depth + 1));
                if (context->status) status(context->status);
            }
            if (colored) status(GenerateCDColorValue(kCellColor, cellColor, 0, &chunk->writer));
        }
    }

    BYTE end[8] = {static_cast<BYTE>(nested ? kNestedTableEnd : kTableEnd), sizeof end};
    if (debug_level > 2)
        AddInLogMessageText("%s: Sig=%ld Len=%ld sizeof=%ld", 0, nested ? "NestedTableEnd" : "TableEnd",
                            static_cast<long>(end[0]), static_cast<long>(sizeof end), static_cast<long>(sizeof end));
    // The resume record is replaced only if the end record was written and really is the last one
    // in the list; otherwise the old value stays.
    if (status(CopyCDUpdatedToRec(end, end[0], sizeof end, context)) == 0 && context->last_record &&
        context->last_record->signature == end[0])
        context->table_resume_records[level] = context->last_record;
    status(WriteParagraph(context));

    // Inside a cell: its paragraph style again, its margin offsets brought back into the
    // cell when they lie a whole inch in.
    if (nested) {
        const STATUS loaded = RetrievePABDEF(context->table_saved_pab_ids[level], 1, chunk);
        // An id is used up here even if the definition turns out to need no change and is not
        // written.
        const WORD id = ++chunk->last_pab_id;
        BYTE *image = chunk->saved_pabdef;
        const WORD loadedLength = Get16(image + 2);
        const WORD leftOffset = Get16(image + kPabLeftOffset), firstOffset = Get16(image + kPabFirstOffset);
        // Only offsets of at least 1440 are moved, and each by exactly 1440: 2160 becomes 720,
        // while 1439 stays as it is. If neither qualifies, the saved definition remains in use.
        if (loaded == 0 && loadedLength > 72 && (leftOffset > 1439 || firstOffset > 1439)) {
            if (leftOffset > 1439) Put16(image + kPabLeftOffset, leftOffset - 1440);
            if (firstOffset > 1439) Put16(image + kPabFirstOffset, firstOffset - 1440);
            Put16(image + kPabId, id);
            // The image buffer holds CHUNK_PAB_IMAGE bytes, so a longer length in its header must
            // not make the copy read beyond it.
            status(CopyCDUpdatedToRec(image, kPabDefinition, std::min<WORD>(loadedLength, CHUNK_PAB_IMAGE), context));
            // The level's saved id now names the shifted definition, which makes the closing
            // reference below, and a later table at this level that falls back on the saved id,
            // use it.
            context->table_saved_pab_ids[level] = id;
            SetReferenceInForce(chunk, id);
        }
    }
    // An id of 0 means that none was saved for the level, and the reference then names definition
    // 1, as at the opening.
    const WORD closing = context->table_saved_pab_ids[level];
    status(WriteReference(context, closing ? closing : 1));
    status(WriteEmptyText(context, chunk));
    return status.status;
}
