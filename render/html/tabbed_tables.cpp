// Tabbed and caption tables.
//
// A tabbed table shows one row at a time under a list of tabs; a caption table shows each
// row under a caption bar. With the script forms on ("TabbedTablesInCSS=",
// "CaptionTablesInCSS=") the tab list is written before the table and each row gets an id
// and a display style that the page's switchTab and switchCaption functions change (or
// class names that a pseudo-script page reads). Otherwise each row is preceded by a header
// row holding its label, so that every row stays readable without scripts.
#include "render/html/tabbed_tables.h"

#include <cstdio>
#include <cstring>

#include "render/html/markup.h"
#include "render/html/stream_dispatch.h"
#include "render/html/table_navigation.h"
#include "render/html/table_rows.h"
#include "render/html/text_translation.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

namespace tables {
namespace {

// Turns the label records inside a table into HTML, sharing per-level state in ctx. At the
// pre-table record TabbedPretable stores the tabbed and caption flags for the coming level, and
// with the script forms on it counts the labels and may write the tab list. As each row starts,
// TabHeaderRow and TabRowAttributes read those flags back through Level(ctx), so the pre-table
// step must come first. Tab links, caption switches and row ids are built from the same table
// number and 1-based positions, so a change to one pattern must be made in the others too.
constexpr BYTE kViewerTabbed = 4;
constexpr BYTE kViewerProgrammable = 5;
constexpr BYTE kViewerCaptions = 8;
constexpr WORD kLabelPresent = 0x0002;
constexpr DWORD kLabelFlagsAt = offsetof(CDTABLELABEL, Flags);
constexpr DWORD kLabelTextAt = offsetof(CDTABLELABEL, Label);

// Text goes out literally here, so a percent sign is written once, while the sprintf_shift formats
// need it doubled.
WORD Put(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

bool Pseudo(const xml_properties *ctx) { return ctx->element_flags & XELEMENT_PSEUDO_SCRIPT; }
bool ExpandAll(const xml_properties *ctx) { return ctx->element_flags & XELEMENT_EXPAND_ALL; }
const char *Or(const char *text, const char *fallback) { return text && *text ? text : fallback; }

bool IsLabel(const record_storage *r) { return r && r->signature == SIG_CD_TABLELABEL; }
// A label record can exist without the present flag; it then marks a row whose label text must not
// be used.
bool LabelPresent(const record_storage *r) { return IsLabel(r) && (NodeWord(r, kLabelFlagsAt) & kLabelPresent); }

// The label's text within the record (at most 127 characters).
std::size_t LabelLength(const record_storage *label) {
    // A record that ends at or before the text field has no text, and returning here keeps the
    // subtraction below from wrapping around.
    if (!label || label->length <= kLabelTextAt) return 0;
    const char *text = reinterpret_cast<const char *>(label->data) + kLabelTextAt;
    const std::size_t room = std::min<std::size_t>(label->length - kLabelTextAt, 127);
    // The text need not be terminated: without a zero byte in the room, the whole room counts as
    // the label.
    const void *nul = std::memchr(text, 0, room);
    return nul ? std::size_t(static_cast<const char *>(nul) - text) : room;
}
// The result may lack a terminator, so pair it with LabelLength instead of treating it as a C
// string. The label must not be null.
const char *LabelText(const record_storage *label) {
    return reinterpret_cast<const char *>(label->data) + kLabelTextAt;
}

// The table's present labels at depth 0 from the table begin after the pre-table record.
template <class Fn>
void ForEachLabel(const record_storage *pretable, Fn fn) {
    const record_storage *r = pretable->next;
    while (r && !IsTableBegin(r->signature)) r = r->next;
    if (!r) return;
    // The table's own begin is stepped over, so depth 0 means directly inside this table and
    // labels of nested tables are passed by.
    int depth = 0;
    for (r = r->next; r; r = r->next) {
        if (IsTableBegin(r->signature)) {
            ++depth;
        } else if (IsTableEnd(r->signature)) {
            // The test uses the depth before the decrement: a nested table's end sees 1 and goes
            // back to 0, and the next end sees 0 and finishes the walk.
            if (depth-- == 0) return;
        } else if (depth == 0 && LabelPresent(r)) {
            fn(r);
        }
    }
}

bool IsTabbed(const xml_properties *ctx, const record_storage *pretable) {
    const BYTE viewer = RecordByte(pretable->data, pretable->length, offsetof(CDPRETABLEBEGIN, ViewerType));
    if (viewer == kViewerTabbed) return true;
    // A programmable table counts as tabbed when its flags ask for tabs, or when everything is
    // expanded and its rows need their labels.
    return viewer == kViewerProgrammable &&
           ((NodeDword(pretable, offsetof(CDPRETABLEBEGIN, Flags)) & kPreShowsTabs) || ExpandAll(ctx));
}

// The label font's markup, or NULL when the table has no label font record. The closing
// tags it pushes are closed by CloseLabelFont.
bool OpenLabelFont(xml_properties *ctx) {
    const record_storage *font = ctx->tab_label_font;
    // The font id is read from offset 48, so a record under 52 bytes is treated like a missing
    // one. On false nothing has been written or pushed.
    if (!font || font->length < 52 || !stream::kDriverRenderers.font_markup) return false;
    FONTID id;
    std::memcpy(&id, font->data + 48, sizeof id);
    // The extended font data starts at offset 56 and is passed on when the record reaches 62
    // bytes; shorter records pass null.
    const BYTE *extended = font->length >= 62 ? font->data + 56 : nullptr;
    stream::kDriverRenderers.font_markup(&id, extended, nullptr, ctx, 0, 0, 0, 0, 0);
    return true;
}
// Take mark from ctx->tag_stack before calling OpenLabelFont; every entry above it is popped. A
// mark that is no longer on the stack would empty the whole stack.
void CloseLabelFont(xml_properties *ctx, xml_stack_entry *mark) {
    while (ctx->tag_stack && ctx->tag_stack != mark) PopXMLStack(ctx, 0, nullptr, 1, 0, 0, 0, 0);
}

// The label record of a row: the first label among the records after its first cell.
const record_storage *RowLabel(const record_storage *content) {
    for (const record_storage *r = content ? content->next : nullptr; r; r = r->next) {
        // The next cell, the table's end or a nested table ends the search, so a label stored
        // after a nested table is not found.
        if (IsTableCell(r->signature) || IsTableEnd(r->signature) || IsTableBegin(r->signature)) return nullptr;
        if (LabelPresent(r)) return r;
        // A label without the present flag gives way to a present one directly after it. Otherwise
        // it is returned itself, so callers must test LabelPresent before reading its text.
        if (IsLabel(r)) return LabelPresent(r->next) ? r->next : r;
    }
    return nullptr;
}

// The label text, "BlankTabLabel=" or the default text.
void WriteLabel(xml_properties *ctx, const record_storage *label) {
    if (LabelPresent(label)) {
        CopyTranslatedText(ctx, LabelText(label), static_cast<WORD>(LabelLength(label)), 1, 0, 0);
        return;
    }
    char value[PROPERTY_VALUE_MAX + 1];
    if (ctx->properties && ExtractProperty(ctx->properties, "BlankTabLabel=", value)) {
        Put(ctx, value);
        return;
    }
    const char *blank = Or(ctx->blank_entity, "&nbsp;");
    // The blank goes between the words as an entity, so the default text stays on one line.
    sprintf_shift(ctx, XBUF_OUTPUT, "&lt;No%stab%slabel&gt;", blank, blank);
}

// The page colour a collection export gives a document ("bgcolor=", at most 19
// characters that can make a colour), into value; false when there is none.
bool PageColour(const xml_properties *ctx, char (&value)[32]) {
    if (!ctx->properties || !ExtractProperty_s(ctx->properties, "bgcolor=", value, sizeof value - 1)) return false;
    const size_t n = std::strlen(value);
    // The value ends up inside a quoted attribute or a style, so one quote, semicolon or angle
    // bracket rejects all of it. "rgb(255, 255, 255)" has 18 characters and passes.
    return n && n <= 19 && std::strspn(value, "#0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ(),.% ") == n;
}

// The header cell's background: the enclosing cell's colour, else the page colour, else
// white.
void HeaderBackground(xml_properties *ctx, bool captionForm) {
    const WORD level = Level(ctx);
    char page[32];
    // A nested table lies in a cell of the level below, hence level - 1. The slot may point into
    // page, which must therefore live as long as it does.
    const char *slot = level > 1 && ctx->cell_colour[level - 1][0] ? ctx->cell_colour[level - 1]
                       : PageColour(ctx, page)                    ? page
                                                                  : nullptr;
    // The caller has left a style attribute open: in double quotes for captions, in single quotes
    // for tabs. This character closes it, so it must match the caller's opening quote.
    const char q = captionForm ? '"' : '\'';
    if (Epub(ctx)) {
        if (slot)
            sprintf_shift(ctx, XBUF_OUTPUT, "background:%s;%c", slot, q);
        else
            sprintf_shift(ctx, XBUF_OUTPUT, "background:rgb(255,255,255);%c", q);
        // A tab's cell tag is finished here, but a caption's table tag stays open because
        // CaptionHeaderRow writes the closing bracket itself.
        Put(ctx, captionForm ? " " : ">");
        return;
    }
    // Outside EPUB the style is closed first, since the colour follows as a separate attribute.
    sprintf_shift(ctx, XBUF_OUTPUT, "%c ", q);
    sprintf_shift(ctx, XBUF_OUTPUT, captionForm ? "bgcolor='%s' " : "bgcolor='%s'>", slot ? slot : "#ffffff");
}

// The bgcolor of the row's first cell as an attribute of the header's inner table (not on
// EPUB pages, which take no bgcolor).
void HeaderColour(xml_properties *ctx, const record_storage *content) {
    if (Epub(ctx)) return;
    const CellColourText colour = CellColour(ctx, content);
    Put(ctx, colour.attribute);
}

// The width grows with the label: 10 characters give 13 / 4 + 15 = 18%, and the longest, 127,
// gives 47%. The text is written as an attribute, so the caller's tag must still be open.
void LabelWidth(xml_properties *ctx, const record_storage *label) {
    if (!(ctx->generation_flags & XGEN_STANDARD_FONT_TAGS) || Epub(ctx)) return;
    if (LabelPresent(label))
        sprintf_shift(ctx, XBUF_OUTPUT, " width='%d%%'", int((LabelLength(label) + 3) / 4 + 15));
    else
        Put(ctx, " width='10%'");
}

// The label of a header row in the label font (else in the plain span); a tab's label
// follows the house glyph and ends with a non-breaking space.
void LabelInItsFont(xml_properties *ctx, const record_storage *label, const char *plainSpan, bool tab) {
    // The mark has to be taken before the font opens, or its tags would not be closed.
    xml_stack_entry *mark = ctx->tag_stack;
    const bool font = OpenLabelFont(ctx);
    // The plain span is not on the tag stack, so it is closed by hand below, while font markup is
    // closed by popping.
    if (!font) Put(ctx, plainSpan);
    if (tab)
        Put(ctx, Epub(ctx) ? "<span style=\"color:#000000;font-size:large;\">&#x2302;</span>"
                           : "<font color=\"#000000\" size=\"4\">&#x2302;</font>");
    WriteLabel(ctx, label);
    if (tab) Put(ctx, Or(ctx->blank_entity, "&nbsp;"));
    if (font)
        CloseLabelFont(ctx, mark);
    else
        Put(ctx, "</span>");
}

void TabbedHeaderRow(TableCall &t, const record_storage *content) {
    xml_properties *ctx = t.ctx;
    // A pseudo-script page carries these rows beside its tab list, so they start hidden unless
    // everything is expanded. Elsewhere the row has no display style and simply shows.
    const char *display = Pseudo(ctx) ? (ExpandAll(ctx) ? "display:block;" : "display:none;") : "";
    sprintf_shift(ctx, XBUF_OUTPUT, "<tr class='RTTabTR' style='padding-top:4px;%s'><td ", display);
    // The style attribute stays open here; HeaderBackground adds to it or closes it and ends the
    // cell tag.
    Put(ctx, Epub(ctx) ? "style='width:100%;border: none; " : "width='100%' style='border: none; ");
    HeaderBackground(ctx, false);
    sprintf_shift(ctx, XBUF_OUTPUT,
                  "<div style='margin-left: %dpx; position: relative; margin-top: 2px; '><table "
                  "style=\"padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;"
                  "border-bottom: none; border-left: 1px solid #000000; border-right: 1px solid #000000; "
                  "border-top: 1px solid #000000;%s\"",
                  int(ctx->table_level) * 5 + 2,
                  (ctx->css3_features & 4) ? (ctx->paragraph_rtl ? "box-shadow:-1px 0px 1px #888888;"
                                                                 : "box-shadow:1px 0px 1px #888888;")
                                           : "");
    // The inner table's tag is still open, so the colour and width are added as attributes before
    // the bracket that follows.
    HeaderColour(ctx, content);
    const record_storage *label = RowLabel(content);
    LabelWidth(ctx, label);
    Put(ctx, "><tr><td>");
    LabelInItsFont(ctx, label, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">", true);
    Put(ctx, "</td></tr></table></div></td></tr>");
}

void CaptionHeaderRow(TableCall &t, const record_storage *content) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    const unsigned number = ctx->table_number[level];
    // Rows are stored from 0 but numbered from 1 in ids and switch calls, as in TabRowAttributes.
    const int row = ReadCell(content).row + 1;
    sprintf_shift(ctx, XBUF_OUTPUT,
                  "<tr class='RTCapTblH' id='ctblh%u_%d' style='vertical-align:top;'><td><table "
                  "style=\"border:1px solid #000000;width:100%%;",
                  number, row);
    // This closes the style but not the table tag, so each branch below must begin with the
    // closing bracket.
    HeaderBackground(ctx, true);
    if (ctx->feature_flags & XFEATURE_CAPTION_TABLES_CSS) {
        // Both forms carry label count, table number and row in that order: row 1 of table 2 with
        // 3 labels gives switchCaption_3_2_1 or switchCaption(3,2,1). The count was stored by
        // TabbedPretable.
        if (Pseudo(ctx))
            sprintf_shift(ctx, XBUF_OUTPUT, "><tr class=\"switchCaption_%u_%u_%d\"><td style='width:95%%'",
                          unsigned(ctx->tab_count[level]), number, row);
        else
            sprintf_shift(ctx, XBUF_OUTPUT, "><tr onclick=\"switchCaption(%u,%u,%d)\"><td style='width:95%%'",
                          unsigned(ctx->tab_count[level]), number, row);
    } else {
        Put(ctx, "><tr><td style='width:95%'");
    }
    HeaderColour(ctx, content);
    const record_storage *label = RowLabel(content);
    LabelWidth(ctx, label);
    Put(ctx, ">");
    LabelInItsFont(ctx, label, "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">", false);
    sprintf_shift(ctx, XBUF_OUTPUT,
                  "</td><td style=\"width:5%%;background:#f0f0f0;border-right:1px solid #000000;"
                  "border-bottom:1px solid #000000;\">%s</td></tr></table></td></tr>",
                  Or(ctx->blank_entity, "&nbsp;"));
}

}  // namespace

void TabbedPretable(TableCall &t, const record_storage *pretable) {
    xml_properties *ctx = t.ctx;
    // The table has not begun yet, so its state goes one level deeper than the current one. The
    // limit keeps the index in range, and deeper tables share the last slot.
    const WORD next = std::min<WORD>(static_cast<WORD>(ctx->table_level + 1), kMaxLevel);
    const BYTE viewer = RecordByte(pretable->data, pretable->length, offsetof(CDPRETABLEBEGIN, ViewerType));
    const bool tabbed = IsTabbed(ctx, pretable);
    const bool caption = viewer == kViewerCaptions;
    // Both flags are written even when false, so an earlier table at this level leaves nothing
    // behind.
    ctx->table_tabbed[next] = tabbed;
    ctx->table_caption[next] = caption;
    if (tabbed) ctx->tabbed_tables_present = 1;
    if (caption) ctx->caption_tables_present = 1;
    const bool tabList = tabbed && (ctx->html_flags & XHTML_TABBED_TABLES_CSS);
    // Without a matching script form no list or count is needed; the header rows carry the labels
    // instead.
    if (!tabList && !(caption && (ctx->feature_flags & XFEATURE_CAPTION_TABLES_CSS))) {
        if (tabbed) Improve(ctx);
        return;
    }
    Improve(ctx);
    // The coming table's number is predicted without changing the counter. Row ids use
    // table_number, so the two must agree for a tab to reach its row.
    const unsigned number = unsigned(ctx->table_counter) + 1;
    if (tabList)
        sprintf_shift(ctx, XBUF_OUTPUT, "<div id=\"ttbl%u\"></div><ul class=\"RTTabUL\" %sid=\"tabnav\">", number,
                      Pseudo(ctx) && ExpandAll(ctx) ? "style='display:none;' " : "");
    WORD count = 0;
    // The labels are counted in a pass of their own because every tab's link already carries the
    // total.
    ForEachLabel(pretable, [&](const record_storage *) { ++count; });
    ctx->tab_count[next] = count;
    ctx->tab_index[next] = 0;
    // A caption table needs just the count, which its header rows pass to switchCaption.
    if (!tabList) return;
    ForEachLabel(pretable, [&](const record_storage *label) {
        // Tabs count from 1 in record order: the second tab of table 3 with 4 labels calls
        // switchTab(4, 3, 2).
        const unsigned index = ++ctx->tab_index[next];
        if (Pseudo(ctx))
            sprintf_shift(ctx, XBUF_OUTPUT,
                          "<li id=\"tab%u\"><a href=\"#ttbl%u\" id='t%ulink%u' class=\"switchTab_%u_%u_%u\" ", index,
                          number, number, index, unsigned(count), number, index);
        else
            sprintf_shift(ctx, XBUF_OUTPUT,
                          "<li id=\"tab%u\"><a href=\"#ttbl%u\" id='t%ulink%u' onClick=\"switchTab(%u, %u, %u)\" ",
                          index, number, number, index, unsigned(count), number, index);
        Put(ctx, "\n");
        // The first tab gets the selected colours, matching TabRowAttributes, which shows row 0 at
        // the start.
        if (index == 1)
            sprintf_shift(ctx, XBUF_OUTPUT, "style=\"color:%s;background:%s\">", Or(ctx->tab_sel_text, "#000000"),
                          Or(ctx->tab_sel_background, "#f7f7f7"));
        else
            sprintf_shift(ctx, XBUF_OUTPUT, "style=\"color:%s;background:%s;\">", Or(ctx->tab_no_sel_text, "#0e0e0e"),
                          Or(ctx->tab_no_sel_background, "#e0e0e0"));
        xml_stack_entry *mark = ctx->tag_stack;
        const bool font = OpenLabelFont(ctx);
        CopyTranslatedText(ctx, LabelText(label), static_cast<WORD>(LabelLength(label)), 1, 0, 0);
        if (font) CloseLabelFont(ctx, mark);
        Put(ctx, "</a></li>\n");
    });
    Put(ctx, "</ul>");
}

void TabHeaderRow(TableCall &t, const record_storage *position, const record_storage *content) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    (void)position;
    // The header row replaces the tab list when the script form is off. A pseudo-script page gets
    // it in either case, even beside a list.
    if (ctx->table_tabbed[level] &&
        (((ctx->feature_flags & XFEATURE_TABS) && !(ctx->html_flags & XHTML_TABBED_TABLES_CSS)) || Pseudo(ctx))) {
        TabbedHeaderRow(t, content);
        return;
    }
    if (ctx->table_caption[level]) CaptionHeaderRow(t, content);
}

bool TabRowAttributes(TableCall &t, const record_storage *content) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    // A tabbed table without the script form returns false below, so its rows stay visible. A
    // caption table gets ids either way.
    const bool tabbed = ctx->table_tabbed[level] && (ctx->html_flags & XHTML_TABBED_TABLES_CSS);
    const bool caption = !tabbed && ctx->table_caption[level];
    if (!tabbed && !caption) return false;
    const CellFields c = ReadCell(content);
    const unsigned number = ctx->table_number[level];
    // Bottom is tested first, so it wins if both alignment flags are set.
    const char *align = (c.flags & CDTABLECELL_VALIGN_BOTTOM)   ? "bottom"
                        : (c.flags & CDTABLECELL_VALIGN_CENTER) ? "middle"
                                                                 : "top";
    bool shown;
    if (tabbed) {
        const record_storage *label = RowLabel(content);
        if (LabelPresent(label)) {
            Put(ctx, " title=\"");
            CopyTranslatedText(ctx, LabelText(label), static_cast<WORD>(LabelLength(label)), 1, 0, 0);
            Put(ctx, "\"");
        }
        shown = c.row == 0 || ExpandAll(ctx);
        sprintf_shift(ctx, XBUF_OUTPUT, " id='ttbl%urow%d' style=\"display:%s;vertical-align:%s;", number, c.row + 1,
                      shown ? "block" : "none", align);
    } else {
        // Without the caption script form nothing could reveal a hidden row, so every row is
        // shown.
        shown = c.row == 0 || ExpandAll(ctx) || !(ctx->feature_flags & XFEATURE_CAPTION_TABLES_CSS);
        sprintf_shift(ctx, XBUF_OUTPUT, " id='ctbl%urow%d' style=\"display:%s;vertical-align:%s;", number, c.row + 1,
                      shown ? "block" : "none", align);
    }
    const WORD height = NodeWord(CellPretable(content), offsetof(CDPRETABLEBEGIN, MinRowHeight));
    // The height is scaled from 1440 to 96 units per inch: 720 gives 48px, and integer division
    // turns anything under 15 into 0px. A height given by the author takes precedence.
    if (height && !AuthorGave(t.other, "height=")) sprintf_shift(ctx, XBUF_OUTPUT, "min-height:%upx;", height * 96u / 1440u);
    // Both branches leave the style attribute open so the height could be added; this quote closes
    // it.
    Put(ctx, "\"");
    return true;
}

}  // namespace tables
