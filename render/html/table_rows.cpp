// Rows and cells of a table.
//
// A cell record stands for one grid position. Merged cells are stored one record per
// position: the record carrying the content and the span counts sits at the span's
// bottom-right position and the others are placeholders. So at the span's top-left
// position the content record further on is rendered with rowspan and colspan, positions
// inside a span that starts elsewhere are skipped, and after a row span's content the walk
// resumes at the positions it passed over. A row whose positions all belong to spans from
// above is written as an empty "<tr></tr>", so that the row count stays right.
#include "render/html/table_rows.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "render/html/css_text.h"
#include "render/html/element_ids.h"
#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/nearest_definition.h"
#include "render/html/render_names.h"
#include "render/html/stream.h"
#include "render/html/style_block.h"
#include "render/html/table_navigation.h"
#include "render/html/tabbed_tables.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace tables {
namespace {

constexpr WORD kColumnTarget = 6;   // a chunk selected as a table column opens no rows
// Bit of css3_features that CellColour needs, together with the cell's own gradient flag, before
// it writes a linear-gradient.
constexpr BYTE kGradientCss3 = 0x10;
constexpr WORD kNoColour = 0x0004;  // COLOR_VALUE Flags: no colour

WORD Put(xml_properties *ctx, std::string_view text) { return strcat_shift_view(ctx, XBUF_OUTPUT, text); }

// Writes the pieces as one text at the buffer's write pointer, exactly as sprintf_shift
// writes the text a format makes of them (cut the same way when it does not fit), without
// formatting: a cell writes several such attributes.
WORD PutJoined(xml_properties *ctx, WORD buffer, std::initializer_list<std::string_view> pieces) {
    return strcpy_shift_pieces(ctx, buffer, pieces);
}

// A number as decimal digits (as "%u" or "%d" writes it).
class Decimal {
public:
    // The digits are not NUL-terminated, so the text is read only through view(). 24 bytes hold
    // the longest long long, 19 digits and a sign, so to_chars has room for each value.
    explicit Decimal(long long value) : length_(std::to_chars(text_, text_ + sizeof text_, value).ptr - text_) {}
    // The view points into this object. Passing Decimal(x).view() inside a PutJoined call works
    // because the temporary lives until that full statement ends; a view kept in a variable past
    // it would dangle.
    std::string_view view() const { return {text_, static_cast<size_t>(length_)}; }

private:
    char text_[24];
    long length_;
};

// Accepts NULL, so the result of FindNextTableCell can be tested directly: false then means a
// table end or the end of the list.
bool IsCell(const record_storage *r) { return r && IsTableCell(r->signature); }

// 1440 twips and 96 pixels both make an inch. The division truncates: 1440 gives 96, and 100 gives
// 9600 / 1440 = 6.
int Pixels(int twips) { return twips * 96 / 1440; }

// The next cell or table end after a cell, else the table's end.
record_storage *After(record_storage *cell) {
    record_storage *next = FindNextTableCell(cell);
    return next ? next : FindEndOfTable(cell);
}

// The cell's own records (up to its next cell), at depth 0.
template <class Fn>
const record_storage *FindInCell(const record_storage *cell, Fn match) {
    // Depth counts the nested tables open at r. The walk starts behind the cell record, as the
    // cell itself would otherwise end it at once.
    int depth = 0;
    for (const record_storage *r = cell->next; r; r = r->next) {
        const WORD s = r->signature;
        if (IsTableBegin(s)) {
            ++depth;
        } else if (IsTableEnd(s)) {
            // The test uses the depth before the decrement: at 0 this is the end of the cell's own
            // table and so of the cell; above 0 it only closes a nested table.
            if (depth-- == 0) return nullptr;
        } else if (depth == 0) {
            if (IsTableCell(s)) return nullptr;
            // The match may also act on the records it sees: StartCell passes a visitor that
            // returns false to keep walking and true to stop.
            if (match(r)) return r;
        }
    }
    return nullptr;
}

const record_storage *CellIdName(const record_storage *cell) {
    return FindInCell(cell, [](const record_storage *r) { return r->signature == SIG_CD_IDNAME_FF7B; });
}

// A "Yes" pseudo-property of the other text, removed after reading.
bool TakeSwitch(char *other, const char *key) {
    // Without a text there is no switch. RowGroups and StartCell rely on this, since a cell
    // without an id record can leave the text NULL.
    if (!other) return false;
    char value[8] = "";
    if (!ExtractProperty_s(other, key, value, sizeof value - 1)) return false;
    // The property is removed whatever its value, but only "Yes" in any letter case counts as set.
    EliminateProperty(other, key);
    return strcasecmp(value, "Yes") == 0;
}

// Pops a closing tag when it is open before (above) the stop tag.
void PopBefore(xml_properties *ctx, std::string_view tag, std::string_view stop) {
    // The stop tag keeps the search inside the current table or row; without it a tag of an
    // enclosing table could be popped.
    if (TagOnXMLStackBeforeView(ctx, 0, tag, stop)) PopXMLStackView(ctx, 0, tag, 1, 1);
}

void EmptyRow(xml_properties *ctx) {
    // An open "</td>" and then an open "</tr>" are popped first, innermost before outer, so that
    // the empty row follows the last row and does not land inside it.
    PopBefore(ctx, "</td>", "</table>");
    PopBefore(ctx, "</tr>", "</table>");
    Put(ctx, "<tr></tr>");
}

// Closes the cell open in the row.
void ClosePreviousCell(xml_properties *ctx) {
    // The order matters: lists are closed first, then a pending break is written while the cell is
    // still open, and only then is the cell's own tag popped.
    CloseCellLists(ctx);
    PayCellBreak(ctx);
    if (TagOnXMLStackBeforeView(ctx, 0, "</th>", "</td>", "</table>"))
        PopXMLStackView(ctx, 0, "</th>", 1, 1);
    else
        PopBefore(ctx, "</td>", "</table>");
}

// ---- Grid position ----

// Moves the current record to the first position whose content starts there; writes
// "<tr></tr>" for rows passed over whole when emptyRows. false when the table's cells ran
// out (the current record is then the table end, or NULL).
bool SeekStartingPosition(xml_properties *ctx, bool emptyRows, record_storage **content) {
    record_storage *current = ctx->current_record;
    // The row is known only when the walk begins at column 0. A walk that begins mid-row keeps -1,
    // because that row may already have cells written and must not be followed by an empty one for
    // itself.
    int row = IsCell(current) && ReadCell(current).column == 0 ? ReadCell(current).row : -1;
    *content = FindDisplayedTableCell(current);
    // Positions covered by a span that starts elsewhere are stepped over one by one. The displayed
    // cell is looked up again at each stop, since every position can belong to a different span.
    while (!CellStartsSpan(current, *content)) {
        record_storage *next = FindNextTableCell(current);
        if (!next) {
            // The list ended without another cell or table end. FindEndOfTable may give NULL here
            // as well, so callers must not expect a record after a false result.
            ctx->current_record = FindEndOfTable(current);
            return false;
        }
        current = next;
        const bool end = !IsCell(next);
        // Reaching column 0 or the table end with a known row means that row was passed from its
        // first column without a stop. With a 2-row span over both columns, row 1 is passed from
        // column 0 to the next row, so one "<tr></tr>" is written.
        if (emptyRows && row >= 0 && (end || ReadCell(next).column == 0)) EmptyRow(ctx);
        ctx->current_record = current;
        if (end) return false;
        if (ReadCell(next).column == 0) row = ReadCell(next).row;
        *content = FindDisplayedTableCell(current);
    }
    // The grid position is kept apart from the current record, which ProcessTableCell may move on
    // to the span's content. Row and column of the output come from this position.
    ctx->position_cell = current;
    return true;
}

// ---- Widths ----

struct CellWidth {
    unsigned pixels = 0;
    double percent = 0;
    // While this is false, StartCell lets the cell's paragraph definitions supply a width through
    // DefinitionWidth.
    bool known = false;
    int justify = -1;  // of the paragraph definition that gave the width, -1 none
};

CellWidth OwnWidth(const xml_properties *ctx, const CellFields &c, WORD level) {
    CellWidth w;
    const int twips = c.Width();
    int pixels = Pixels(twips);
    const int left = c.Side(0);
    // The left border is taken off the width only when it is smaller than the width: 1440 twips
    // with a 2 pixel border give 96 - 2 = 94.
    if (left < pixels) pixels -= left;
    w.pixels = unsigned(std::max(0, pixels));
    const WORD tableWidth = ctx->table_width[level];
    // A percentage is set only for a table marked in table_fit, else it stays 0 and WriteWidth
    // uses pixels. With a known table width, 2880 of 9600 twips give 30; without one the cell's
    // stored fraction of CDTABLECELL_WIDTH_WHOLE is used.
    if (ctx->table_fit[level] && tableWidth)
        w.percent = double(twips) * 100.0 / tableWidth;
    else if (ctx->table_fit[level])
        w.percent = double(c.fractional) * 100.0 / CDTABLECELL_WIDTH_WHOLE;
    return w;
}

CellWidth SpanWidth(const xml_properties *ctx, const record_storage *content, const CellFields &c, WORD level) {
    CellWidth w = OwnWidth(ctx, c, level);
    // A cell in one column needs no sum. Marking the width as known also keeps DefinitionWidth
    // from replacing it.
    if (c.column_span < 2) {
        w.known = true;
        return w;
    }
    const WORD *widths = ctx->session->priv->table_column_widths[level];
    // The bounds test must come before the table lookup. A last column without a stored width
    // leaves the result unknown, with the cell's own width as a provisional value.
    if (c.column >= ZV_TABLE_COLUMNS || !widths[c.column]) return w;
    const WORD tableWidth = ctx->table_width[level];
    const record_storage *begin = CellTableBegin(content);
    // Summing percentages needs a table width to divide by, besides an automatic width on the
    // table or the kPreFitMargins flag on the pre-table record.
    const bool percent = ((NodeWord(begin, offsetof(CDTABLEBEGIN, Flags)) & CDTABLE_AUTO_WIDTH) ||
                          (NodeDword(ctx->last_pretable, offsetof(CDPRETABLEBEGIN, Flags)) & kPreFitMargins)) &&
                         tableWidth;
    double sum = 0;
    // The content record sits in the span's last column, so the span reaches back from it: column
    // 3 with a column span of 3 adds columns 1, 2 and 3. In pixel mode each column is truncated
    // before it is added.
    for (int i = std::max(0, c.column - c.column_span + 1); i <= c.column; ++i)
        sum += percent ? double(widths[i]) * 100.0 / tableWidth : double(Pixels(widths[i]));
    if (percent)
        w.percent = sum;
    else
        w.pixels = unsigned(sum);
    // A sum of 0 leaves the width unknown, so a paragraph definition may still give it.
    w.known = sum > 0;
    return w;
}

// The width a paragraph definition of the cell gives, while the cell's own is unknown.
void DefinitionWidth(xml_properties *ctx, const record_storage *content, const record_storage *item, WORD level,
                     CellWidth *w) {
    const record_storage *definition = item;
    // A reference carries only an id, which is mapped and then resolved to a definition. If none
    // is found, the width stays unknown and the next paragraph record of the cell gets its turn.
    if (item->signature == SIG_CD_PABREFERENCE) {
        const WORD id = ConvertPABIDToMapping(ctx, NodeWord(item, offsetof(CDPABREFERENCE, PABID)));
        definition = NearestDefinition(ctx, item, id, DefinitionId::kMapped);
        if (!definition) return;
    }
    const int left = NodeWord(definition, offsetof(CDPABDEFINITION, LeftMargin));
    const int right = NodeWord(definition, offsetof(CDPABDEFINITION, RightMargin));
    // Both margins are usable only when the right one lies beyond the left: 1440 and 7200 leave
    // 5760 twips, which is 384 pixels.
    if (right > left) {
        w->pixels = unsigned(Pixels(right - left));
    } else {
        // Otherwise the right edge comes from the nearest cell record before the definition,
        // whichever cell that is. The left margin is taken off it and a negative result becomes 0;
        // with no cell before it the width is 96 pixels.
        const record_storage *cell = definition->prev;
        while (cell && !(IsCell(cell) && cell == content) && !IsCell(cell)) cell = cell->prev;
        w->pixels = cell ? unsigned(std::max(0, Pixels(ReadCell(cell).right - left))) : 96u;
    }
    (void)level;
    w->known = true;
    // StartCell turns this into the align attribute, so the alignment comes from the same
    // definition as the width.
    w->justify = NodeWord(definition, offsetof(CDPABDEFINITION, JustifyMode));
}

// ---- Colours ----

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool none = false;
};
Rgb ReadColourValue(const record_storage *r, DWORD at) {
    Rgb c;
    // Five bytes are read: a flags word and one byte each for red, green and blue. A missing or
    // shorter record gives black with none left false.
    if (!r || r->length < at + 5) return c;
    const WORD flags = NodeWord(r, at);
    c.red = r->data[at + 2];
    c.green = r->data[at + 3];
    c.blue = r->data[at + 4];
    c.none = flags & kNoColour;
    return c;
}

// The table's colour style for a cell: StyleColor1 or StyleColor2 of its pre-table record.
bool StyleColour(const record_storage *cell, const CellFields &c, DWORD *colour) {
    const record_storage *pretable = CellPretable(cell);
    const record_storage *begin = CellTableBegin(cell);
    if (!pretable || !begin) return false;
    // Only the colour style bits count here; the flags word also holds others, such as the border
    // style bits. With no style bit set the table has no colour style and the cell stays
    // uncoloured.
    const WORD flags = NodeWord(begin, offsetof(CDTABLEBEGIN, Flags)) & CDTABLE_COLOR_MASK;
    if (!flags) return false;
    const auto *size = static_cast<const table_size *>(begin->side);
    // The last column is known only when the table begin carries its size; without it no cell
    // counts as last.
    const bool last = size && c.column + 1 == size->columns;
    // True picks StyleColor1, false StyleColor2. The tests run in order and the first matching bit
    // decides; all mask bits set together give each cell StyleColor1. For 0x0800, row 1 takes
    // StyleColor1 and rows 0 and 2 take StyleColor2, as rows count from 0.
    bool first;
    if (flags == CDTABLE_COLOR_MASK) first = true;
    else if (flags & 0x0400) first = c.column % 2 == 1;
    else if (flags & 0x0800) first = c.row % 2 == 1;
    else if (flags & 0x0080) first = c.row == 0 || c.column == 0;
    else if (flags & 0x0200) first = c.column == 0;
    else if (flags & 0x0100) first = c.row == 0;
    else if (flags & 0x2000) first = c.row == 0 || last;
    else first = last;  // 0x4000
    *colour = NodeDword(pretable, first ? offsetof(CDPRETABLEBEGIN, StyleColor1) : offsetof(CDPRETABLEBEGIN, StyleColor2));
    return true;
}

// ---- Background image ----

constexpr WORD kImageResource = 3;     // CDRESOURCE Type
constexpr WORD kResourceClassImage = 19;
// With this bit in the resource's Flags, the stored text is a formula to be computed, not the name
// itself.
constexpr DWORD kResourceFormula = 0x0001;
// Buffers for escaped names are three times this size, because UrlSafe can turn one byte into
// three, such as a blank into "%20".
constexpr size_t kNameMax = 512;

// Both texts are read only as NUL-terminated texts, so only their first bytes are cleared:
// every cell makes one, and clearing the whole 3 KB each time was a cost of its own.
struct Background {
    char css[kNameMax * 3 + 160];
    char attribute[kNameMax * 3 + 64];
    Background() { css[0] = attribute[0] = '\0'; }
};

// A name as it may stand in a URL inside an attribute or a CSS url(): characters that
// could end the value, the attribute or the declaration are percent-encoded.
void UrlSafe(const char *name, char *out, size_t size) {
    // Works on unsigned bytes, so bytes from 0x80 up do not compare as below a blank and pass
    // unchanged. "%" and "/" pass too, so paths keep their slashes.
    size_t n = 0;
    // The bound leaves room for a three-character escape and the NUL, so a long name is cut
    // between characters and never inside an escape.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && n + 4 < size; ++p) {
        // For example "a b(1).gif" becomes "a%20b%281%29.gif".
        if (*p <= ' ' || std::strchr("\"'<>&();\\{}", *p))
            n += std::snprintf(out + n, size - n, "%%%02X", *p);
        else
            out[n++] = char(*p);
    }
    out[n] = '\0';
}

// Backslashes and slashes become "_" and the name ends at the first "|".
void FlattenName(char *name) {
    // Works in place, as the name can only get shorter: "img\logo.gif|alias" becomes
    // "img_logo.gif".
    for (char *p = name; *p; ++p) {
        if (*p == '|') {
            *p = '\0';
            break;
        }
        if (*p == '\\' || *p == '/') *p = '_';
    }
}

// The image a cell's resource reference names (a formula is evaluated on the item's note).
void ResourceName(xml_properties *ctx, const record_storage *resource, char *name, size_t size) {
    // The text follows the fixed part, the two hints, whose lengths the record gives, and eight
    // more bytes.
    const DWORD at = sizeof(CDRESOURCE) + NodeWord(resource, offsetof(CDRESOURCE, ServerHintLength)) +
                     NodeWord(resource, offsetof(CDRESOURCE, FileHintLength)) + 8;
    const WORD length = NodeWord(resource, offsetof(CDRESOURCE, Length1));
    name[0] = '\0';
    // A record that ends before its text leaves the name empty. The test also keeps the unsigned
    // subtraction below from wrapping round.
    if (at >= resource->length) return;
    // The stored length is not taken on its own: the copy is also limited by what the record still
    // holds and by the buffer less its NUL.
    const size_t n = std::min<size_t>({length, resource->length - at, size - 1});
    const char *text = reinterpret_cast<const char *>(resource->data) + at;
    if (NodeDword(resource, offsetof(CDRESOURCE, Flags)) & kResourceFormula) {
        TavixRTItem *item = ctx->item;
        // The item's evaluation note goes before its own handle; without an item the formula is
        // computed with note 0.
        const NOTEHANDLE note = item ? (item->evaluation_note ? item->evaluation_note : item->Handle) : 0;
        const STATUS status = CopyComputedValueToBuffer(ctx->session, note, text, static_cast<WORD>(n), 0, nullptr, name,
                                                        DWORD(size), 0, 0, 0);
        // When the computation fails, control falls through and the stored text itself is copied
        // as the name.
        if (status == 0) return;
    }
    std::memcpy(name, text, n);
    name[n] = '\0';
}

// Writes the image resource to the image directory ("ImageResourceToDisk="); the name
// becomes the file's name there.
void SaveResource(xml_properties *ctx, char *name, size_t size) {
    const char *dir = ctx->image_directory;
    // The directory is checked once per context; the flag spares the later images the call.
    if (dir && *dir && !ctx->image_directory_made) {
        MakeDirectoryIfNecessary(dir);
        ctx->image_directory_made = 1;
    }
    char resource[kNameMax];
    // The name as stored is kept for fetching the resource from the database, because the next
    // steps rewrite the name into a file name.
    std::snprintf(resource, sizeof resource, "%s", name);
    FlattenName(name);
    // A name without any dot gets ".gif". The bound counts the text already there and the NUL, so
    // a name that fills the buffer is cut, not overrun.
    if (!std::strchr(name, '.')) std::strncat(name, ".gif", size - std::strlen(name) - 1);
    char path[kNameMax * 2];
    if (dir && *dir)
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
    else
        std::snprintf(path, sizeof path, "%s", name);
    TavixRTItem *item = ctx->item;
    // A file of its own: another database's resource of the name takes a numbered one.
    const std::string given =
        RenderResourcePath(ctx, item && item->database_path ? item->database_path : "", resource, path);
    // No path means no file can be written. The failure is recorded on the context and the name
    // stays in its flattened form.
    if (given.empty()) {
        KeepRenderSystemFailure(ctx, OSStatusFromErrno(EEXIST));
        return;
    }
    // The path that came back can differ from the one asked for, so the name is taken from it
    // again: "img/logo_1.gif" gives "logo_1.gif", and a path without a slash is the name as it is.
    const size_t slash = given.rfind('/');
    std::snprintf(name, size, "%s", given.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    if (debug_level) AddInLogMessageText("DBG: Saving image resource '%s' to '%s'", 0, resource, given.c_str());
    // The page names the picture: one the system fails to write fails the page.
    if (item)
        KeepRenderSystemFailure(ctx, GenerateGraphicFileFromImageResource(ctx->session, item->server_name,
                                                                          item->database_path, resource, given.c_str()));
}

// The background image of a cell: its CSS text and its attribute text.
Background CellBackground(xml_properties *ctx, const record_storage *cell) {
    Background out;
    // With standard font tags both texts stay empty, so callers can add them without a test.
    if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS) return out;
    // Only a resource of the cell itself counts, not one inside a nested table, and only an image
    // resource with a name of nonzero length. The first match wins.
    const record_storage *resource = FindInCell(cell, [](const record_storage *r) {
        return (r->signature == SIG_CD_RESOURCE_FF78 || r->signature == SIG_CD_BACKGROUNDRESOURCE) &&
               NodeWord(r, offsetof(CDRESOURCE, Type)) == kImageResource &&
               NodeWord(r, offsetof(CDRESOURCE, ResourceClass)) == kResourceClassImage &&
               NodeWord(r, offsetof(CDRESOURCE, Length1)) != 0;
    });
    if (!resource) return out;
    char name[kNameMax];
    ResourceName(ctx, resource, name, sizeof name);
    const bool epub = Epub(ctx);
    // Both branches leave a flat file name. Only when saving to disk can the name change further,
    // so escaping has to wait until after this step.
    if (ctx->image_mode == XMODE_DISK && (ctx->file_flags & XFILE_RESOURCE_TO_DISK) && !epub)
        SaveResource(ctx, name, sizeof name);
    else
        FlattenName(name);
    char safe[kNameMax * 3];
    UrlSafe(name, safe, sizeof safe);
    CssText css(out.css, sizeof out.css);
    CssText attribute(out.attribute, sizeof out.attribute);
    // A book page gets the CSS only; the attribute text stays empty.
    if (epub) {
        // The book's image resources lie beside the pages' folder, under the entries the
        // book's table gives them.
        if (ctx->resource_entries)
            css.Add("background-image: url(../%s);",
                    EPubHref(ctx->resource_entries->Entry(ctx->database_slot, EPubFileName(name))).c_str());
        else
            css.Add("background-image: url(../%s);", EPubImageResourcePath(ctx->database_slot, safe).c_str());
    } else if (ctx->feature_flags & XFEATURE_WEB_PROCESS) {
        char database[kNameMax * 3] = "";
        if (ctx->item && ctx->item->database_path) UrlSafe(ctx->item->database_path, database, sizeof database);
        css.Add("background-image: url(/%s/%s);", database, safe);
        attribute.Add(" background=\"/%s/%s\"", database, safe);
    } else if (ctx->mime_mode) {
        // In a MIME message the image is addressed as another part of the same message, by its
        // content id.
        css.Add("background-image: url(cid:%s);", safe);
        attribute.Add(" background=\"cid:%s\"", safe);
    } else if (ctx->image_url_directory && *ctx->image_url_directory) {
        char directory[kNameMax * 3];
        UrlSafe(ctx->image_url_directory, directory, sizeof directory);
        css.Add("background-image: url(%s/%s);", directory, safe);
        attribute.Add(" background=\"%s/%s\"", directory, safe);
    } else {
        css.Add("background-image: url(%s);", safe);
        attribute.Add(" background=\"%s\"", safe);
    }
    // The repeat setting counts only when its record directly follows the resource record;
    // otherwise the image repeats in both directions.
    const record_storage *repeat = resource->next;
    if (repeat && repeat->signature == SIG_CD_CELLBACKGROUND) {
        const BYTE kind = RecordByte(repeat->data, repeat->length, offsetof(CDCELLBACKGROUNDDATA, Repeat));
        // Kind 2 repeats downwards, 3 across, 4 and 5 both ways, and each other value shows the
        // image once. Besides that, 6 centres the image and 5 sizes it to the cell's full width.
        css.Put(kind == 2 ? "background-repeat:repeat-y;"
                : kind == 3 ? "background-repeat:repeat-x;"
                : kind == 4 || kind == 5 ? "background-repeat:repeat;"
                : "background-repeat:no-repeat;");
        css.Put(kind == 6 ? "background-position:center;" : "background-position:left top;");
        if (kind == 5) css.Put("background-size:100%;");
    } else {
        css.Put("background-repeat:repeat;");
    }
    return out;
}

// ---- Borders ----

const char *BorderStyleName(const record_storage *begin) {
    const WORD flags = NodeWord(begin, offsetof(CDTABLEBEGIN, Flags));
    // Ridge is tested first, so it wins when both bits are set.
    if (flags & 0x0008) return "ridge";
    if (flags & 0x0004) return "groove";
    return "solid";
}

bool StyledBorders(const record_storage *cell) {
    // Borders count as styled when the table asks for ridge or groove, or when its pre-table
    // record gives the inner border colour as RGB. Otherwise the plain solid black forms in
    // CellBorders apply.
    const WORD flags = NodeWord(CellTableBegin(cell), offsetof(CDTABLEBEGIN, Flags));
    const WORD colour = NodeWord(CellPretable(cell), offsetof(CDPRETABLEBEGIN, InnerBorderColor));
    return (flags & 0x000C) || (colour & COLOR_VALUE_FLAGS_ISRGB);
}

void BorderColour(xml_properties *ctx, const record_storage *cell, char *out, size_t size) {
    const record_storage *pretable = CellPretable(cell);
    const DWORD at = offsetof(CDPRETABLEBEGIN, InnerBorderColor);
    // The border of a tabbed table is made transparent and not dropped, so its width still takes
    // up space. This goes before any stored colour.
    if (ctx->table_tabbed[Level(ctx)])
        std::snprintf(out, size, "transparent");
    else if (pretable && (NodeWord(pretable, at) & COLOR_VALUE_FLAGS_ISRGB)) {
        const Rgb c = ReadColourValue(pretable, at);
        std::snprintf(out, size, "#%02x%02x%02x", c.red, c.green, c.blue);
    } else {
        std::snprintf(out, size, "black");
    }
}

void Padding(xml_properties *ctx, WORD level) {
    const WORD *pad = ctx->cell_padding_twips[level];
    if (!pad[0] && !pad[1]) return;
    // Every cell of a table has the same padding: its text is formatted once and kept for
    // the next cell with the same values.
    thread_local struct {
        WORD horizontal = 0, vertical = 0;
        char text[64] = "";
    } last;
    // An empty text marks the first use on this thread. Testing the values alone would not be
    // enough for a later change to the initial ones.
    if (!*last.text || last.horizontal != pad[0] || last.vertical != pad[1]) {
        // Element 0 is horizontal and element 1 vertical, while CSS names the vertical value
        // first: 108 and 72 twips give "padding: 0.0750in" for the sides and 0.0500in for top and
        // bottom, written as "0.0500in 0.0750in".
        std::snprintf(last.text, sizeof last.text, "padding: %6.4fin %6.4fin; ", pad[1] / 1440.0, pad[0] / 1440.0);
        last.horizontal = pad[0];
        last.vertical = pad[1];
    }
    strcpy_shift(ctx, XBUF_STYLE, last.text);
}

// Border CSS of a cell with styled borders: padding, then the border declarations.
void StyledBorderCss(xml_properties *ctx, const record_storage *cell, const CellFields &c, WORD level, bool perSide) {
    Padding(ctx, level);
    const char *style = BorderStyleName(CellTableBegin(cell));
    char colour[24];
    BorderColour(ctx, cell, colour, sizeof colour);
    const int left = c.Side(0), right = c.Side(1), top = c.Side(2), bottom = c.Side(3);
    // Without perSide the left width stands for all four sides and one declaration is written.
    if (!perSide) {
        if (left)
            sprintf_shift(ctx, XBUF_STYLE, "border:%dpx %s %s;", left, style, colour);
        else
            strcat_shift_view(ctx, XBUF_STYLE, "border:none;");
        return;
    }
    // Four equal widths fit the short form; otherwise each side is named, and a side of width 0 is
    // switched off explicitly with "none".
    if (left == right && left == top && left == bottom) {
        if (left)
            sprintf_shift(ctx, XBUF_STYLE, "border: %dpx %s %s; ", left, style, colour);
        else
            strcat_shift_view(ctx, XBUF_STYLE, "border: none; ");
    } else {
        const struct {
            const char *name;
            int width;
        } sides[] = {{"border-top", top}, {"border-left", left}, {"border-right", right}, {"border-bottom", bottom}};
        for (const auto &s : sides) {
            if (s.width)
                sprintf_shift(ctx, XBUF_STYLE, "%s: %dpx %s %s; ", s.name, s.width, style, colour);
            else
                sprintf_shift(ctx, XBUF_STYLE, "%s: none; ", s.name);
        }
    }
    // The final blank is dropped.
    size_t n = std::strlen(ctx->style_buffer);
    if (n && ctx->style_buffer[n - 1] == ' ') {
        ctx->style_buffer[--n] = '\0';
        ctx->style_cursor = ctx->style_buffer + n;
    }
}

// The cell's borders, after its background image's CSS (which every cell keeps).
void CellBorders(TableCall &t, const record_storage *cell, const CellFields &c, WORD level, bool *styled) {
    xml_properties *ctx = t.ctx;
    *styled = StyledBorders(cell);
    const Background background = CellBackground(ctx, cell);
    strcat_shift(ctx, XBUF_STYLE, background.css);
    const int left = c.Side(0), right = c.Side(1), top = c.Side(2), bottom = c.Side(3);
    // -1 stands for no border mode of the table's own: the borders then come from per-side CSS or
    // a border class. Any other value leads to the single-width forms further down.
    if (ctx->cell_border_mode[level] == -1) {
        // These cases write no borders here. The background CSS is already in the style buffer and
        // stays.
        if (!(ctx->generation_flags & XGEN_CSS_BORDERS) || Sparse(ctx) || ctx->table_no_cell_borders[level] ||
            AuthorGave(t.other, "class="))
            return;
        if (*styled) {
            StyledBorderCss(ctx, cell, c, level, true);
        } else {
            char key[24];
            // Each width is reduced to its low four bits, 0 to 15, in the order top, right,
            // bottom, left. Cells with equal widths therefore share one key and one rule.
            CellBorderKey(key, top & 0xF, right & 0xF, bottom & 0xF, left & 0xF);
            if (ctx->html_flags & XHTML_STYLES_INLINE) {
                const char *css = FindCellBorderClass(ctx, key);
                // A key without a rule falls back to the first stored border rule; with no rules
                // at all, nothing is added.
                if (!css) {
                    const paragraph_styles *tables = ctx->style_tables;
                    css = tables && tables->border_count ? tables->border_text[0] : nullptr;
                }
                // The stored rule is "td.brdrKEY {declarations": its declarations go inline.
                if (const char *brace = css ? std::strchr(css, '{') : nullptr) {
                    strcat_shift(ctx, XBUF_STYLE, brace + 1);
                    EndAuthorStyle(ctx);
                }
            } else {
                // The class goes straight into the output, which works only because the cell's
                // start tag is still open at this point.
                PutJoined(ctx, XBUF_OUTPUT, {" class='brdr", key, "'"});
            }
        }
        return;
    }
    if (*styled) {
        // This is the only place where the image's attribute form is written; the other branches
        // leave the background to its CSS.
        Put(ctx, background.attribute);
        StyledBorderCss(ctx, cell, c, level, false);
    } else if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS) {
        PutJoined(ctx, XBUF_OUTPUT, {" border=\"", Decimal(left).view(), "\""});
    } else if (left) {
        PutJoined(ctx, XBUF_STYLE, {"border:", Decimal(left).view(), "px solid black;"});
    } else {
        strcat_shift_view(ctx, XBUF_STYLE, "border:none;");
    }
}

// ---- Row ----

void RowGroups(TableCall &t, const record_storage *content) {
    xml_properties *ctx = t.ctx;
    // Each switch both opens its group and leaves the closing tag on the stack, so a later group,
    // row or table end can pop it.
    if (TakeSwitch(t.other, "OrvinTHEAD=")) {
        Put(ctx, "<thead>");
        PushXMLStackView(ctx, 0, "</thead>");
    }
    if (TakeSwitch(t.other, "OrvinTFOOT=")) {
        // A foot may follow an open head, which is closed first, as row groups do not nest.
        PopBefore(ctx, "</thead>", "</table>");
        Put(ctx, "<tfoot>");
        PushXMLStackView(ctx, 0, "</tfoot>");
    }
    if (TakeSwitch(t.other, "OrvinTBODY=")) {
        // A new body ends whichever group is open, an earlier body included, so one table can have
        // several bodies.
        for (const char *group : {"</thead>", "</tfoot>", "</tbody>"}) PopBefore(ctx, group, "</table>");
        Put(ctx, "<tbody>");
        PushXMLStackView(ctx, 0, "</tbody>");
    }
    (void)content;
}

// Whether a body row follows the cell's row in its table: a later row whose first cell is
// not a header cell (a row is the head's or the body's by its first cell). A table of
// header rows alone has no body rows after its head, whatever cells its rows hold besides.
bool BodyRowFollows(const record_storage *cell) {
    // Starting from the given cell's own row skips the rest of that row. With header rows 0 and 1
    // and a plain row 2, row 1 is checked and passed, and row 2 gives true.
    int row = ReadCell(cell).row;
    for (record_storage *c = FindNextTableCell(const_cast<record_storage *>(cell)); IsCell(c); c = FindNextTableCell(c)) {
        // Only the first cell met in each later row is judged; the others share its row number and
        // are skipped here.
        if (ReadCell(c).row == row) continue;
        row = ReadCell(c).row;
        if (!(CellIsHeader(c->next) & 0x1)) return true;
    }
    return false;
}

void StartRow(TableCall &t, const record_storage *position, record_storage *content) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    const CellFields p = ReadCell(position);
    // The text is read before the row tag because its switches open row groups, which must stand
    // outside "<tr>".
    if (const record_storage *idname = CellIdName(content)) TakeOtherText(ctx, idname, &t.other);
    // Row 0 has no earlier row of this table to close. From row 1 on, the open row must go before
    // any group is opened or closed.
    if (p.row != 0) PopBefore(ctx, "</tr>", "</table>");
    RowGroups(t, content);
    TabHeaderRow(t, position, content);
    // A table has one head: header rows from the first row on make it; header rows that
    // recur between body rows stay rows of the body.
    const DWORD header = CellIsHeader(content->next);
    // The stack is read after RowGroups and TabHeaderRow, so a group opened through a switch
    // counts as open and is not opened twice.
    const bool headOpen = TagOnXMLStackBeforeView(ctx, 0, "</thead>", "</table>");
    const bool bodyOpen = TagOnXMLStackBeforeView(ctx, 0, "</tbody>", "</table>") ||
                          TagOnXMLStackBeforeView(ctx, 0, "</tfoot>", "</table>");
    // Only row 0 can open the head automatically. A header row after a body has begun finds
    // bodyOpen set and stays in the body.
    if (!headOpen && !bodyOpen && p.row == 0 && (header & 0x1)) {
        // A book's page (XHTML 1.1) takes no table of a head alone: header rows with no body
        // rows after them are the body.
        const bool head = !EPubPage(ctx) || BodyRowFollows(position);
        Put(ctx, head ? "<thead>" : "<tbody>");
        PushXMLStackView(ctx, 0, head ? "</thead>" : "</tbody>");
    } else if (headOpen && !(header & 0x1)) {
        // The first row whose first cell is no column header ends the head and starts the body.
        PopXMLStackView(ctx, 0, "</thead>", 1, 1);
        Put(ctx, "<tbody>");
        PushXMLStackView(ctx, 0, "</tbody>");
    }
    Put(ctx, "<tr");
    // StartCell compares each later cell with these flags and writes a valign only where the cell
    // differs.
    t.row_flags = static_cast<BYTE>(p.flags);
    // Rows count from 1 in ids: row 0 of table 3 is "tbl3_r1", and in a table at nesting level 2
    // it is "n2tbl3_r1", so that tables at different levels do not share an id.
    if (ctx->structure_flags & XSTRUCT_TAG_ROWS) {
        if (ctx->table_level < 2)
            sprintf_shift(ctx, XBUF_OUTPUT, " id='tbl%u_r%d'", unsigned(ctx->table_number[level]), p.row + 1);
        else
            sprintf_shift(ctx, XBUF_OUTPUT, " id='n%utbl%u_r%d'", unsigned(ctx->table_level),
                          unsigned(ctx->table_number[level]), p.row + 1);
    } else if (!TabRowAttributes(t, content)) {
        // The bottom bit is tested before the centre bit; with neither set the row aligns to the
        // top.
        const char *align = (t.row_flags & CDTABLECELL_VALIGN_BOTTOM)   ? "bottom"
                            : (t.row_flags & CDTABLECELL_VALIGN_CENTER) ? "middle"
                                                                         : "top";
        // A minimum height of 720 twips becomes 48px. A height from the author suppresses it,
        // while the vertical alignment is written in either case.
        const WORD height = NodeWord(CellPretable(position), offsetof(CDPRETABLEBEGIN, MinRowHeight));
        if (height && !AuthorGave(t.other, "height="))
            PutJoined(ctx, XBUF_OUTPUT, {" style='min-height:", Decimal(unsigned(Pixels(height))).view(),
                                         "px;vertical-align:", align, ";'"});
        else
            PutJoined(ctx, XBUF_OUTPUT, {" style='vertical-align:", align, ";'"});
    }
    Put(ctx, ">");
    PushXMLStackView(ctx, 0, "</tr>");
}

// ---- Cell start tag ----

void WriteWidth(TableCall &t, const CellFields &c, const CellWidth &w, WORD level) {
    xml_properties *ctx = t.ctx;
    if (AuthorGave(t.other, "width=")) return;
    if (Sparse(ctx) && !(ctx->structure_flags & XSTRUCT_SPARSE_BY_WIDTH)) return;
    const record_storage *pretable = ctx->last_pretable;
    // One bit per column marks a fixed width: columns 0 to 31 in the first word, 32 to 63 in the
    // second, so column 35 is bit 3 there. Columns from 64 on have no bit, and the tests also keep
    // the shifts below 32.
    DWORD fixedBits = 0;
    if (c.column < 32)
        fixedBits = NodeDword(pretable, offsetof(CDPRETABLEBEGIN, ColumnSizingBits1)) & (DWORD(1) << c.column);
    else if (c.column < 64)
        fixedBits = NodeDword(pretable, offsetof(CDPRETABLEBEGIN, ColumnSizingBits2)) & (DWORD(1) << (c.column - 32));
    // A fixed column keeps its pixel width even in a table that fits its surroundings, as does a
    // cell for which no percentage could be worked out.
    const bool percent = ctx->table_fit[level] && !fixedBits && w.percent > 0;
    // Book pages carry the width in the style attribute, the others in a width attribute; the
    // percentage is rounded to a whole number, so 33.3 becomes 33.
    if (Epub(ctx)) {
        if (percent)
            sprintf_shift(ctx, XBUF_STYLE, "width:%2.0f%%;", w.percent);
        else
            PutJoined(ctx, XBUF_STYLE, {"width:", Decimal(w.pixels).view(), "px;"});
    } else if (percent) {
        sprintf_shift(ctx, XBUF_OUTPUT, " width='%2.0f%%'", w.percent);
    } else {
        PutJoined(ctx, XBUF_OUTPUT, {" width='", Decimal(w.pixels).view(), "'"});
    }
}

// Data tables by column (mode 1) or by row (mode 4): the header line's cells get the ids
// c1, c2, ... (r1, r2, ...) and every other cell names its header.
void HeaderLinks(TableCall &t, bool inHeaderLine, char prefix, int index, bool cellHasId, bool *hasId) {
    // The index counts from 1: in mode 1 the header cell of column 0 gets "c1" and the cells below
    // it say headers='c1'.
    if (!inHeaderLine && !AuthorGave(t.other, "headers="))
        sprintf_shift(t.ctx, XBUF_OUTPUT, " headers='%c%d'", prefix, index);
    if (inHeaderLine && !cellHasId) {
        sprintf_shift(t.ctx, XBUF_OUTPUT, " id='%c%d'", prefix, index);
        *hasId = true;
    }
}

void DataTableAttributes(TableCall &t, const CellFields &p, bool cellHasId, bool *hasId) {
    xml_properties *ctx = t.ctx;
    // Modes 1 and 4 link cells by id, modes 2 and 3 only mark the scope of the header line. Modes
    // 1 and 2 have their headers in row 0, modes 3 and 4 in column 0.
    switch (t.data_mode) {
    case 1: HeaderLinks(t, p.row == 0, 'c', p.column + 1, cellHasId, hasId); break;
    case 2:
        if (p.row == 0 && !AuthorGave(t.other, "scope=")) Put(ctx, " scope='col'");
        break;
    case 3:
        if (p.column == 0 && !AuthorGave(t.other, "scope=")) Put(ctx, " scope='row'");
        break;
    case 4: HeaderLinks(t, p.column == 0, 'r', p.row + 1, cellHasId, hasId); break;
    default: break;
    }
}

WORD StartCell(TableCall &t, const record_storage *position, record_storage *content) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    const record_storage *idname = CellIdName(content);
    if (idname) {
        // A failure returns before anything of this cell is written or popped.
        if (WORD status = TakeOtherText(ctx, idname, &t.other)) return status;
    } else {
        // Without an id record, a text left from before is dropped, or its attributes would apply
        // to this cell too.
        FreeText(ctx, &t.other);
    }
    const bool forcedHeader = TakeSwitch(t.other, "OrvinTH=");
    // A cell still open in this row is closed here. The stop at "</tr>" keeps a cell that encloses
    // a nested table open, since the nested row lies above it on the stack.
    if (TagOnXMLStackBeforeView(ctx, 0, "</td>", "</tr>", "</table>"))
        PopXMLStackView(ctx, 0, "</td>", 1, 1);
    else if (TagOnXMLStackBeforeView(ctx, 0, "</th>", "</tr>", "</table>"))
        PopXMLStackView(ctx, 0, "</th>", 1, 1);
    // From here to the end of the tag two buffers fill side by side: attributes go straight to the
    // output, CSS gathers in the style buffer and is written last as one style attribute.
    reset_shift(ctx, XBUF_STYLE, 0);
    t.author_style = false;

    // The two differ for a merged cell: the position is the span's top-left and decides header
    // rows and columns, while the content record is the bottom-right and holds the spans, borders
    // and colours.
    const CellFields p = ReadCell(position);
    const CellFields c = ReadCell(content);
    const DWORD header = CellIsHeader(content->next);
    // A header forced by the switch alone keeps the flags of the last cell that set them, and so
    // takes its scope from there.
    if (header || !forcedHeader) t.header_flags = header;
    const bool th = forcedHeader || header || ((t.data_mode == 1 || t.data_mode == 2) && p.row == 0) ||
                    ((t.data_mode == 3 || t.data_mode == 4) && p.column == 0);
    if (th) {
        Put(ctx, "<th");
        // A cell flagged as both row and column header gets the row scope.
        if (t.header_flags & 0x2)
            Put(ctx, " scope=\"row\"");
        else if (t.header_flags & 0x1)
            Put(ctx, " scope=\"col\"");
    } else {
        Put(ctx, "<td");
    }
    // Noted as owed when the cell opens; PayCellBreak settles it when the cell closes, if the
    // option for filling empty cells is on and the mark is still set.
    ctx->pending_cell_break[level] = 1;

    CellWidth w = SpanWidth(ctx, content, c, level);
    bool cellHasId = false;
    int justify = -1;
    // One walk serves both needs: it collects a width until one is known and stops at the id
    // record, so definitions after that record are not looked at.
    FindInCell(content, [&](const record_storage *r) {
        if (r->signature == SIG_CD_IDNAME_FF7B) {
            char style[XP_STYLE_BUFFER_SIZE] = "";
            CalculateXMLIDName(r->data, ctx, t.other, style, sizeof style);
            cellHasId = NodeWord(r, offsetof(CDIDNAME, IdLength)) != 0;
            // The author's style enters the buffer before the borders, colours and padding; in CSS
            // the later of two declarations of one property wins.
            if (*style) {
                strcat_shift(ctx, XBUF_STYLE, style);
                EndAuthorStyle(ctx);
                t.author_style = true;
            }
            return true;
        }
        // SpanWidth leaves the width unknown only for column spans without usable stored column
        // widths. So the alignment in justify is also taken only for those cells.
        if (!w.known && (r->signature == SIG_CD_PABDEFINITION || r->signature == SIG_CD_PABREFERENCE)) {
            DefinitionWidth(ctx, content, r, level, &w);
            justify = w.justify;
        }
        return false;
    });
    if (c.row_span == 1 && c.column_span == 1) {
        const CellWidth own = OwnWidth(ctx, c, level);
        w.pixels = own.pixels;
        w.percent = own.percent;
    }
    WriteWidth(t, c, w, level);
    bool hasId = cellHasId;
    DataTableAttributes(t, p, cellHasId, &hasId);
    // Here the row and column are those of the content record, not of the position: content in row
    // 2, column 1 of table 1 gives "tbl1_r3_c2".
    if ((ctx->structure_flags & XSTRUCT_TAG_CELLS) && !hasId) {
        if (ctx->table_level < 2)
            sprintf_shift(ctx, XBUF_OUTPUT, " id='tbl%u_r%d_c%d'", unsigned(ctx->table_number[level]), c.row + 1,
                          c.column + 1);
        else
            sprintf_shift(ctx, XBUF_OUTPUT, " id='n%utbl%u_r%d_c%d'", unsigned(ctx->table_level),
                          unsigned(ctx->table_number[level]), c.row + 1, c.column + 1);
    }

    bool styled = false;
    CellBorders(t, content, c, level, &styled);

    const bool sparse = Sparse(ctx);
    if (justify >= 0 && !AuthorGave(t.other, "align=") && !sparse && !(ctx->generation_flags & XGEN_FORCE_PARAGRAPHS)) {
        if (justify == JUSTIFY_RIGHT) Put(ctx, " align='right'");
        else if (justify == JUSTIFY_BLOCK) Put(ctx, " align='justify'");
        else if (justify == JUSTIFY_CENTER) Put(ctx, " align='center'");
    }
    // Cleared before the tests, so a cell without a colour does not keep that of the cell before
    // it at this level.
    ctx->cell_colour[level][0] = '\0';
    if (!AuthorGave(t.other, "bgcolor=") && !sparse) {
        const CellColourText colour = CellColour(ctx, content);
        // The gradient case fills the attribute on book pages too, so it is held back here and
        // only the CSS is used.
        if (*colour.attribute && !Epub(ctx)) Put(ctx, colour.attribute);  // EPUB pages: the CSS alone
        if (*colour.css) strcat_shift(ctx, XBUF_STYLE, colour.css);
        char value[20];
        if (*colour.attribute && ExtractProperty_s(colour.attribute, "bgcolor=", value, sizeof value - 1) &&
            std::strlen(value) <= 19)
            std::memcpy(ctx->cell_colour[level], value, sizeof value);
    }
    // Column 0 gets no valign of its own, and neither does a cell whose flags equal those of the
    // row.
    if (c.column != 0 && c.flags != t.row_flags && !AuthorGave(t.other, "valign=") && !sparse) {
        const char *align = (c.flags & CDTABLECELL_VALIGN_BOTTOM)   ? "bottom"
                            : (c.flags & CDTABLECELL_VALIGN_CENTER) ? "middle"
                                                                     : "top";
        if (Epub(ctx))
            sprintf_shift(ctx, XBUF_STYLE, "vertical-align:%s;", align);
        else
            sprintf_shift(ctx, XBUF_OUTPUT, " valign='%s'", align);
    }
    if (c.column_span > 1) sprintf_shift(ctx, XBUF_OUTPUT, " colspan='%d'", c.column_span);
    if (c.row_span > 1) {
        sprintf_shift(ctx, XBUF_OUTPUT, " rowspan='%d'", c.row_span);
        // Arms the resume point that ProcessTableCell has set, so that the walk can go back to the
        // positions passed over on the way to the content.
        ctx->resume_armed[level] = 1;
    }
    // StyledBorderCss writes the padding itself; this covers the cells that did not go that way.
    if (!styled) Padding(ctx, level);
    // An empty buffer writes no style attribute at all.
    if (*ctx->style_buffer) {
        PutJoined(ctx, XBUF_OUTPUT,
                  {" style=\"", ctx->curly_open ? ctx->curly_open : "", ctx->style_buffer,
                   ctx->curly_close ? ctx->curly_close : "", "\""});
        reset_shift(ctx, XBUF_STYLE, 0);
    }
    Put(ctx, ">");
    // The closing tag must match the start tag chosen above, as the code that closes cells looks
    // for the two names separately.
    PushXMLStackView(ctx, 0, th ? std::string_view("</th>") : std::string_view("</td>"));
    FreeText(ctx, &t.other);
    // The caller goes on with the first record of the cell's content, which for a span may lie
    // rows further down the list.
    ctx->current_record = content->next;
    return 0;
}

}  // namespace

void CloseCellLists(xml_properties *ctx) {
    // One list is closed per turn. Both tests must hold, so lists opened outside the cell, around
    // the table, stay open.
    while (ctx->list_level > 0) {
        std::string_view list;
        for (std::string_view tag : {std::string_view("</ol>"), std::string_view("</ul>")})
            if (TagOnXMLStackBeforeView(ctx, 0, tag, "</td>", "</th>", "</table>") &&
                TagOnXMLStackBeforeView(ctx, 0, tag, "</tr>")) {
                list = tag;
                break;
            }
        // A default string_view has a null data pointer, which here means that no list tag of this
        // cell was found. Without this exit the loop would not end while outer lists keep the
        // level above 0.
        if (!list.data()) return;
        PopXMLStackView(ctx, 0, list, 1, 1);
        // Levels beyond 49 share the last slot, which keeps the index in range however deep the
        // lists go.
        ctx->list_slots[std::min<WORD>(ctx->list_level, 49)] = nullptr;
        --ctx->list_level;
    }
}

void PayCellBreak(xml_properties *ctx) {
    const WORD level = Level(ctx);
    if (ctx->pending_cell_break[level] && (ctx->content_flags & XCONTENT_FILL_EMPTY_CELLS)) AddBRElement(ctx, 1, 0);
    // Cleared even when no break was written, so a cell is settled only once.
    ctx->pending_cell_break[level] = 0;
}

void BgColourAttribute(char (&out)[64], char quote, int red, int green, int blue) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Each part is masked to one byte, so a value out of range cannot spill into its neighbour.
    const unsigned value = unsigned(red & 0xFF) << 16 | unsigned(green & 0xFF) << 8 | unsigned(blue & 0xFF);
    // The nine characters are copied without their NUL. With two quotes, "#", six digits and the
    // final NUL the text takes 19 of the 64 bytes.
    char *at = std::copy_n(" bgcolor=", 9, out);
    *at++ = quote;
    *at++ = '#';
    // Six digits, the highest four bits first: 255, 128, 0 gives "#ff8000".
    for (int shift = 20; shift >= 0; shift -= 4) *at++ = kHex[value >> shift & 0xF];
    *at++ = quote;
    *at = '\0';
}

CellColourText CellColour(xml_properties *ctx, const record_storage *cell) {
    CellColourText out;
    const CellFields c = ReadCell(cell);
    const bool epub = Epub(ctx);
    const record_storage *record =
        FindInCell(cell, [](const record_storage *r) { return r->signature == SIG_CD_CELLCOLOR; });
    if (record) {
        // A colour record of the cell goes before everything else; only without one are the
        // palette number and then the table's colour style tried.
        const Rgb first = ReadColourValue(record, offsetof(CDCOLOR, Color));
        if ((c.flags & CDTABLECELL_GRADIENT) && (ctx->css3_features & kGradientCss3)) {
            Improve(ctx);
            // The end colour is stored right behind the first one. A record too short to hold it
            // yields black.
            const Rgb end = ReadColourValue(record, offsetof(CDCOLOR, Color) + sizeof(COLOR_VALUE));
            const char *direction = (c.flags & CDTABLECELL_HGRADIENT) ? (ctx->paragraph_rtl ? "to left" : "to right")
                                                                       : "to bottom";
            // A start colour marked as no colour is drawn as white in the gradient.
            const int r = first.none ? 255 : first.red, g = first.none ? 255 : first.green,
                      b = first.none ? 255 : first.blue;
            std::snprintf(out.css, sizeof out.css,
                          "background:linear-gradient(%s, rgb(%d,%d,%d), rgb(%d,%d,%d)); "
                          "background-color:rgb(%d,%d,%d);",
                          direction, r, g, b, end.red, end.green, end.blue, first.red, first.green, first.blue);
            BgColourAttribute(out.attribute, '"', first.red, first.green, first.blue);
            out.gradient = true;
        } else if (epub) {
            std::snprintf(out.css, sizeof out.css, "background:rgb(%d,%d,%d);", first.red, first.green, first.blue);
        } else {
            BgColourAttribute(out.attribute, '"', first.red, first.green, first.blue);
        }
        return out;
    }
    DWORD rgb = 0;
    // Only palette numbers 1 to 239 are looked up; any other number, 0 included, leaves the choice
    // to the table's style.
    if (c.background >= 1 && c.background <= 239) {
        rgb = RGB_TABLE[c.background];
        // The palette holds red in the lowest byte, while "#rrggbb" needs it highest, so red and
        // blue change places: 0x0080FF becomes 0xFF8000.
        const unsigned value = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
        if (epub)
            std::snprintf(out.css, sizeof out.css, "background:#%06x;", value);
        else
            BgColourAttribute(out.attribute, '\'', value >> 16, value >> 8 & 0xFF, value & 0xFF);
    } else if (StyleColour(cell, c, &rgb)) {
        // The style colours have the same byte order as the palette, with red lowest.
        const int r = rgb & 0xFF, g = rgb >> 8 & 0xFF, b = rgb >> 16 & 0xFF;
        if (epub)
            std::snprintf(out.css, sizeof out.css, "background:rgb(%d,%d,%d);", r, g, b);
        else
            BgColourAttribute(out.attribute, '"', r, g, b);
    }
    return out;
}

CellNext ProcessTableCell(TableCall &t, WORD *status) {
    xml_properties *ctx = t.ctx;
    *status = 0;
    const WORD level = Level(ctx);
    // A pending resume point may lead to the table end instead of a cell. The caller's loop then
    // handles that record.
    if (TakeResume(ctx) && !IsCell(ctx->current_record)) return CellNext::Loop;
    reset_shift(ctx, XBUF_STYLE, 0);
    t.author_style = false;

    record_storage *content = nullptr;
    if (!SeekStartingPosition(ctx, true, &content)) return CellNext::Loop;
    record_storage *current = ctx->current_record;
    const CellFields here = ReadCell(current);
    // The table's first position has no earlier cell to close. At merged positions nothing is
    // closed here; StartCell pops a cell still open in the row when it writes the next one.
    if ((here.row == 0 && here.column == 0) || (here.flags & (CDTABLECELL_MERGED_LEFT | CDTABLECELL_MERGED_ABOVE))) {
        // A resume point already set is kept, as it lies at an earlier place that still has to be
        // visited.
        if ((here.flags & CDTABLECELL_MERGED_ABOVE) && !ctx->resume_record[level])
            ctx->resume_record[level] = FindNextTableCell(current);
    } else {
        ClosePreviousCell(ctx);
    }
    const record_storage *position = ctx->position_cell;
    // The content lies further on, so the walk jumps there and notes where to return. For a 2 by 2
    // span at row 0, column 0 the content is at row 1, column 1, and the resume point is row 0,
    // column 1. It starts unarmed; StartCell arms it only for a row span, since a pure column span
    // has passed over nothing but its own positions.
    if (content != current) {
        ctx->resume_record[level] = After(current);
        ctx->resume_armed[level] = 0;
        ctx->current_record = content;
    }
    if (!ctx->current_record) {
        *status = 257;
        return CellNext::Return;
    }
    // The row must start before the cell: it writes the enclosing tag and sets the flags with
    // which StartCell compares the cell's alignment.
    if (CellStartsRow(const_cast<record_storage *>(position)) && ctx->chunk_target_type != kColumnTarget)
        StartRow(t, position, content);
    *status = StartCell(t, position, content);
    // Content tells the caller that the start tag is written and the current record is the first
    // one of the cell's content.
    return *status ? CellNext::Return : CellNext::Content;
}

}  // namespace tables
