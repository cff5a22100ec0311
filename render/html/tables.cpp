// Tables: the walk of one table's records and its "table" element.
//
// The walk starts at a pre-table record, a table begin or (for a part that starts inside a
// table) a cell and collects what describes the table (pre-table record, border record,
// IDNAME record) until the table begin; there it writes the start tag with its width,
// borders, spacing and column group. Cells are rendered by table_rows.cpp, their contents
// by the stream driver, which returns at the table's next cell or end. At the table end
// everything the table opened is closed.
//
// Widths are kept in twips: the first row's cell widths per level and column in the
// session's column width table, the table's width (the span of its first row) in the
// render state. A table or column of width 0 never divides: its widths fall back to pixels.
#include "render/html/tables.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "render/html/borders.h"
#include "render/html/element_ids.h"
#include "render/html/markup.h"
#include "render/html/stream.h"
#include "render/html/style_block.h"
#include "render/html/table_navigation.h"
#include "render/html/table_rows.h"
#include "render/html/tabbed_tables.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "render/html/text_translation.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace tables {
namespace {

constexpr const char *kFileTag = "tables";

// The records a cell's content is made of; other records inside a cell are passed over.
bool IsContent(WORD s) {
    switch (s) {
    case SIG_CD_PARAGRAPH: case SIG_CD_PABREFERENCE: case SIG_CD_GRAPHIC: case SIG_CD_STYLENAME:
    case SIG_CD_BEGIN: case SIG_CD_HOTSPOTBEGIN_FF7E: case SIG_CD_PABDEFINITION: case SIG_CD_TEXT:
    case SIG_CD_LINK: case SIG_CD_LINKEXPORT2: case SIG_CD_HOTSPOTBEGIN: case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_RTLTEXT:
        return true;
    default:
        return false;
    }
}

// Records that may stand between a paragraph and the table begin that follows it.
bool IsTablePreamble(const record_storage *r) {
    switch (r->signature) {
    case SIG_CD_LARGEPARAGRAPH: case SIG_CD_PARAGRAPH: case SIG_CD_PABDEFINITION: case SIG_CD_STYLENAME:
    case 0xBC: case SIG_CD_BORDERINFO: case SIG_CD_PRETABLEBEGIN: case SIG_CD_TABLEDATAEXTENSION:
    case SIG_CD_IDNAME: case SIG_CD_BEGIN: case SIG_CD_END:
        return true;
    case SIG_CD_TEXT: case SIG_CD_RTLTEXT:
        return r->length == sizeof(CDTEXT);  // an empty text run
    default:
        return false;
    }
}

// Walks back from the table begin over the records before it; the record reached (NULL at
// the list's start). rememberPretable: a pre-table record passed becomes the last one.
record_storage *WalkBackPreamble(xml_properties *ctx, record_storage *begin, bool rememberPretable) {
    record_storage *r = begin->prev;
    for (; r && IsTablePreamble(r); r = r->prev)
        if (rememberPretable && r->signature == SIG_CD_PRETABLEBEGIN) ctx->last_pretable = r;
    return r;
}

void Debug(const char *text) {
    if (debug_level) AddInLogMessageText("%s", 0, text);
}

WORD Put(xml_properties *ctx, std::string_view text) { return strcat_shift_view(ctx, XBUF_OUTPUT, text); }

// The table's records at depth 0 after its begin, up to its end.
template <class Fn>
void ForEachOwnRecord(record_storage *begin, Fn fn) {
    int depth = 0;
    for (record_storage *r = begin->next; r; r = r->next) {
        if (IsTableBegin(r->signature)) {
            ++depth;
        } else if (IsTableEnd(r->signature)) {
            if (depth-- == 0) return;
        } else if (depth == 0 && !fn(r)) {
            return;
        }
    }
}

int Pixels(int twips) { return twips * 96 / 1440; }

// The author text of the IDNAME record and its caption.
WORD TakeIdName(TableCall &t, record_storage *idname, bool caption) {
    xml_properties *ctx = t.ctx;
    if (WORD status = TakeOtherText(ctx, idname, &t.other)) return status;
    if (t.other && caption) {
        char value[PROPERTY_VALUE_MAX + 1];
        if (ExtractProperty(t.other, "Caption=", value) && *value) {
            FreeText(ctx, &t.caption);
            t.caption = TavixAllocatePtrAndCopy(ctx->session, __LINE__, kFileTag, value, int(std::strlen(value)));
            if (!t.caption) return 263;
            EliminateProperty(t.other, "Caption=");
        }
    }
    if (t.other) {
        size_t n = std::strlen(t.other);
        while (n && t.other[n - 1] == ' ') t.other[--n] = '\0';
        if (!n) FreeText(ctx, &t.other);
    }
    t.idname = idname;
    return 0;
}

// The IDNAME and border records found before the table begin, when not known yet.
WORD FindRecordsBefore(TableCall &t, record_storage *begin) {
    for (record_storage *r = begin->prev; r; r = r->prev) {
        const WORD s = r->signature;
        if (s == SIG_CD_PRETABLEBEGIN) {
            t.ctx->last_pretable = r;
            break;
        }
        if (s == SIG_CD_PABREFERENCE || IsTextRecord(s)) break;
        if (s == SIG_CD_BORDERINFO && !t.border) {
            t.border = r;
            Improve(t.ctx);
        } else if (s == SIG_CD_IDNAME && !t.idname) {
            if (t.other) {
                t.idname = r;
            } else if (WORD status = TakeIdName(t, r, true)) {
                return status;
            }
        }
    }
    return 0;
}

// Closes the paragraph or division open before a table.
WORD CloseBeforeTable(TableCall &t, record_storage *begin, bool hidden) {
    xml_properties *ctx = t.ctx;
    WORD status = 0;
    if (TagOnXMLStackView(ctx, 0, "</div>", 0)) {
        const record_storage *reached = WalkBackPreamble(ctx, begin, false);
        const WORD outer = Level(ctx);
        const bool tabbedOuter = ctx->table_level > 0 && ctx->table_tabbed[outer];
        if ((ctx->html_flags & XHTML_TABBED_TABLES_CSS) && tabbedOuter) return 0;
        const bool sectionDiv = (ctx->html_flags & XHTML_SECTIONS_CSS) && TagOnXMLStackWithID(ctx, 0, "</div>", 0);
        // The paragraph's division closes here, but never one outside the current cell: a
        // table in a cell closes the cell's paragraph, not the table around it.
        if (!sectionDiv && !(reached && reached->signature == SIG_CD_PABREFERENCE))
            PopXMLStack(ctx, 0, "</div>", 1, 1, 0, 0, 1);
    } else if (TagOnXMLStackView(ctx, 0, "</p>", 0)) {
        const record_storage *reached = WalkBackPreamble(ctx, begin, true);
        if (reached && reached->signature == SIG_CD_PABREFERENCE) {
            if (!hidden) status = AddBRElement(ctx, 1, 0);
            ctx->pending_cell_break[Level(ctx)] = 0;
        }
        PopXMLStack(ctx, 0, "</p>", 1, 1, 0, 0, 1);
    }
    return status;
}

// The first row's cell widths into the column width table; whether a first-row cell is
// covered from the left.
bool MeasureFirstRow(xml_properties *ctx, record_storage *begin, WORD level) {
    WORD *widths = ctx->session->priv->table_column_widths[level];
    widths[0] = 0;
    bool covered = false;
    ForEachOwnRecord(begin, [&](record_storage *r) {
        if (!IsTableCell(r->signature)) return true;
        const CellFields c = ReadCell(r);
        if (c.row != 0) return false;
        if (c.column < ZV_TABLE_COLUMNS) widths[c.column] = static_cast<WORD>(c.Width());
        if (c.column + 1 < ZV_TABLE_COLUMNS) widths[c.column + 1] = 0;
        if (c.flags & CDTABLECELL_MERGED_LEFT) covered = true;
        return true;
    });
    return covered;
}

// The span of the first row's cells in twips (0 when it has none), at most 28,800: from
// the least left margin (a first cell at 0 included) to the greatest right margin.
WORD MeasureTableWidth(record_storage *begin) {
    int least = -1, most = 0;
    ForEachOwnRecord(begin, [&](record_storage *r) {
        if (!IsTableCell(r->signature)) return true;
        const CellFields c = ReadCell(r);
        if (c.row != 0) return false;
        if (least < 0 || c.left < least) least = c.left;
        most = std::max(most, c.right);
        return true;
    });
    const int width = least >= 0 && least < most ? most - least : 0;
    return static_cast<WORD>(std::min<int>(width, kMaxTableWidth));
}

struct CellBorderSurvey {
    bool uniform = true;      // every side of every cell is 1 pixel
    bool none = true;         // no cell has a border
};
CellBorderSurvey SurveyCellBorders(record_storage *begin) {
    CellBorderSurvey s;
    ForEachOwnRecord(begin, [&](record_storage *r) {
        if (!IsTableCell(r->signature)) return true;
        const CellFields c = ReadCell(r);
        for (int side = 0; side < 4; ++side) {
            const int w = c.Side(side);
            if (w != 1) s.uniform = false;
            if (w != 0) s.none = false;
        }
        return s.uniform || s.none;
    });
    return s;
}

bool PercentColumns(const xml_properties *ctx, const record_storage *begin) {
    return (NodeWord(begin, offsetof(CDTABLEBEGIN, Flags)) & CDTABLE_AUTO_WIDTH) ||
           (NodeDword(ctx->last_pretable, offsetof(CDPRETABLEBEGIN, Flags)) & kPreFitMargins);
}

// "<colgroup>" with one column per known first-row width.
void WriteColumnGroup(xml_properties *ctx, const record_storage *begin, WORD level) {
    const WORD *widths = ctx->session->priv->table_column_widths[level];
    if (!widths[0]) return;
    const WORD tableWidth = ctx->table_width[level];
    const bool percent = PercentColumns(ctx, begin) && tableWidth;
    Put(ctx, "<colgroup>");
    // "<col style="width:N%;" />" or "...Npx;" />": the number put in place without a format.
    static constexpr char kHead[] = "<col style=\"width:";
    const char *tail = percent ? "%;\" />" : "px;\" />";
    char col[48];
    std::memcpy(col, kHead, sizeof kHead - 1);
    for (int i = 0; i < ZV_TABLE_COLUMNS && widths[i]; ++i) {
        const unsigned width = percent ? unsigned(widths[i]) * 100u / tableWidth : unsigned(Pixels(widths[i]));
        char *digits = col + sizeof kHead - 1;
        char *end = std::to_chars(digits, digits + 10, width).ptr;  // an unsigned has at most 10 digits
        std::strcpy(end, tail);
        Put(ctx, col);
    }
    Put(ctx, "</colgroup>");
}

const char *StyleText(xml_properties *ctx) { return ctx->style_buffer; }
bool StyleHas(xml_properties *ctx, const char *name) { return CSSPropertyExists(ctx->style_buffer, name); }

// The border record's CSS ("" without one).
void BorderCss(TableCall &t, char *css, size_t size) {
    css[0] = '\0';
    if (!t.border) return;
    CalculateXMLBorderString(t.border, t.ctx);
    const char *text = t.ctx->session->scratch3;
    if (std::strlen(text) >= 2) std::snprintf(css, size, "%s", text + 1);
}

// " vspace" and " hspace" from the border record's outer widths.
void WriteSpacing(TableCall &t) {
    xml_properties *ctx = t.ctx;
    if (Epub(ctx) || !t.border) return;
    const int top = NodeWord(t.border, offsetof(CDBORDERINFO, OuterWidthTop));
    const int bottom = NodeWord(t.border, offsetof(CDBORDERINFO, OuterWidthBottom));
    const int left = NodeWord(t.border, offsetof(CDBORDERINFO, OuterWidthLeft));
    const int right = NodeWord(t.border, offsetof(CDBORDERINFO, OuterWidthRight));
    if (top + bottom) sprintf_shift(ctx, XBUF_OUTPUT, " vspace=\"%d\"", std::max(top, bottom));
    if (left + right) sprintf_shift(ctx, XBUF_OUTPUT, " hspace=\"%d\"", std::max(left, right));
}

// cellspacing and cellpadding 0, in attributes and in the style, unless the author set them
// (EPUB pages: in the style alone).
void WriteNoSpacing(TableCall &t) {
    xml_properties *ctx = t.ctx;
    if (!AuthorGave(t.other, "cellspacing=")) {
        if (!Epub(ctx)) Put(ctx, " cellspacing='0'");
        strcat_shift_view(ctx, XBUF_STYLE, "border-spacing:0;");
    }
    if (!AuthorGave(t.other, "cellpadding=")) {
        if (!Epub(ctx)) Put(ctx, " cellpadding='0'");
        strcat_shift_view(ctx, XBUF_STYLE, "padding:0;");  // "none" is no padding value
    }
}

// The collapse, fixed layout and border CSS of the table's style.
void WriteLayoutStyle(TableCall &t, bool fixedLayout, const char *borderCss, bool cellBorders) {
    xml_properties *ctx = t.ctx;
    const bool css = *borderCss != '\0';
    const char *layout = fixedLayout ? "table-layout:fixed;" : "";
    if (!cellBorders && !css) {
        if (fixedLayout && !(t.author_style && StyleHas(ctx, "table-layout"))) strcat_shift(ctx, XBUF_STYLE, layout);
        return;
    }
    if (t.author_style) {
        if (!t.border && !StyleHas(ctx, "border-collapse")) strcat_shift_view(ctx, XBUF_STYLE, "border-collapse:collapse;");
        if (!StyleHas(ctx, "table-layout")) strcat_shift(ctx, XBUF_STYLE, layout);
        if (!StyleHas(ctx, "border")) strcat_shift(ctx, XBUF_STYLE, borderCss);
    } else {
        if (!t.border) strcat_shift_view(ctx, XBUF_STYLE, "border-collapse:collapse;");
        strcat_shift(ctx, XBUF_STYLE, layout);
        strcat_shift(ctx, XBUF_STYLE, borderCss);
    }
}

// Borders, spacing and layout of the table start tag.
void WriteTableBorders(TableCall &t, record_storage *begin, WORD level, bool fixedLayout) {
    xml_properties *ctx = t.ctx;
    const bool cssBorders = (ctx->generation_flags & XGEN_CSS_BORDERS) && !Sparse(ctx);
    CellBorderSurvey survey;
    if (cssBorders) survey = SurveyCellBorders(begin);
    ctx->table_no_cell_borders[level] = survey.none;
    ctx->cell_border_mode[level] = survey.none ? 0 : -1;
    const bool authorBorder = AuthorGave(t.other, "border=");

    if (survey.uniform && !authorBorder && !Sparse(ctx)) {
        if (!(ctx->generation_flags & XGEN_CSS_BORDERS)) {
            const record_storage *first = begin->next;
            int top = 1;
            if (first && IsTableCell(first->signature)) top = ReadCell(first).Side(2);
            sprintf_shift(ctx, XBUF_OUTPUT, " border='%d'", top);
            return;
        }
        WriteNoSpacing(t);
        char css[XP_STYLE_BUFFER_SIZE];
        BorderCss(t, css, sizeof css);
        if (survey.none && !std::strstr(css, "border=")) {
            if (Epub(ctx)) {
                if (!(t.author_style && StyleHas(ctx, "width"))) strcat_shift_view(ctx, XBUF_STYLE, "border:none;");
            } else {
                Put(ctx, " border='0'");
            }
        } else {
            ctx->cell_border_mode[level] = 1;
        }
        WriteSpacing(t);
        WriteLayoutStyle(t, fixedLayout, css, !survey.none);
        return;
    }
    if ((!survey.uniform || authorBorder) && cssBorders) {
        WriteNoSpacing(t);
        char css[XP_STYLE_BUFFER_SIZE];
        BorderCss(t, css, sizeof css);
        const bool styledRecord = t.border && NodeWord(t.border, offsetof(CDBORDERINFO, BorderStyle)) != 0;
        if (!std::strstr(css, "border=") && (survey.none || (!survey.uniform && !styledRecord)))
            strcat_shift_view(ctx, XBUF_STYLE, "border:none;");
        WriteLayoutStyle(t, fixedLayout, css, !survey.none);
        WriteSpacing(t);
    }
}

// The IDNAME attributes of the table (its author attributes escaped so that they cannot
// leave the tag) and its generated id.
WORD WriteIdentity(TableCall &t, bool hasId, bool alwaysId) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    if (t.other) {
        char value[16] = "";
        if (ExtractProperty_s(t.other, "OrvinDataTable=", value, sizeof value - 1)) {
            const long mode = std::strtol(value, nullptr, 10);
            t.data_mode = mode >= 0 && mode <= 4 ? int(mode) : 0;
            EliminateProperty(t.other, "OrvinDataTable=");
        }
    }
    if (t.idname) {
        char style[XP_STYLE_BUFFER_SIZE] = "";
        char none[1] = "";
        // A style too long for the buffer is cut there; only a full output ends the table.
        const WORD status = CalculateXMLIDName(t.idname->data, ctx, t.other ? t.other : none, style, sizeof style);
        if (status && ctx->output_overflow) return status;
        if (NodeWord(t.idname, offsetof(CDIDNAME, IdLength))) hasId = true;
        if (*style) {
            strcat_shift(ctx, XBUF_STYLE, style);
            EndAuthorStyle(ctx);
            t.author_style = true;
        }
    }
    if (!hasId && (alwaysId || (ctx->structure_flags & XSTRUCT_TAG_TABLES))) {
        if (ctx->table_level < 2)
            sprintf_shift(ctx, XBUF_OUTPUT, " id='tbl%u'", unsigned(ctx->table_number[level]));
        else
            sprintf_shift(ctx, XBUF_OUTPUT, " id='n%utbl%u'", unsigned(ctx->table_level),
                          unsigned(ctx->table_number[level]));
    }
    return 0;
}

// " style=" with the collected style, quoted so that it cannot end early.
void WriteStyleAttribute(xml_properties *ctx) {
    const char *style = StyleText(ctx);
    if (!*style) return;
    const char quote = std::strchr(style, '\'') ? '"' : '\'';
    sprintf_shift(ctx, XBUF_OUTPUT, " style=%c%s%c", quote, style, quote);
    reset_shift(ctx, XBUF_STYLE, 100);
}

// The table begin: the start tag and everything before and after it.
WORD TableBegin(TableCall &t, record_storage *begin) {
    xml_properties *ctx = t.ctx;
    t.accept_idname = false;
    t.begun = true;
    record_storage *after = begin;
    const bool hidden = TableAllHidden(ctx, &after) != 0;
    reset_shift(ctx, XBUF_STYLE, 0);
    t.author_style = false;
    if (WORD status = CloseBeforeTable(t, begin, hidden)) return status;
    if (hidden) {
        ctx->current_record = after;
        return 0;
    }

    if (ctx->table_level < kMaxLevel) ++ctx->table_level;
    const WORD level = Level(ctx);
    ++ctx->table_counter;
    ctx->table_number[level] = ctx->table_counter;
    ctx->cell_colour[level][0] = '\0';
    ctx->resume_record[level] = nullptr;
    ctx->resume_armed[level] = 0;
    const bool coveredFirstRow = MeasureFirstRow(ctx, begin, level);

    const WORD flags = NodeWord(begin, offsetof(CDTABLEBEGIN, Flags));
    const bool epub = Epub(ctx);
    ctx->table_wrapper_div[level] = 0;
    const char *wrapper = nullptr;
    if (!epub && (flags & CDTABLE_RIGHT))
        wrapper = "<div align='right'>";
    else if (flags & CDTABLE_CENTER)
        wrapper = epub ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>" : "<div align='center'>";
    if (wrapper) {
        Put(ctx, wrapper);
        PushXMLStackView(ctx, 0, "</div>");
        ctx->table_wrapper_div[level] = 1;
    }

    Put(ctx, "<table");
    bool hasId = false;
    if (ctx->table_caption[level]) {
        sprintf_shift(ctx, XBUF_OUTPUT, " class='RTCapTbl' id='ctbl%u'", unsigned(ctx->table_number[level]));
        hasId = true;
    }
    if (!t.idname || !t.border)
        if (WORD status = FindRecordsBefore(t, begin)) return status;
    if (WORD status = WriteIdentity(t, hasId, false)) return status;
    if (!ctx->last_pretable)
        for (record_storage *r = begin->prev; r; r = r->prev) {
            if (r->signature == SIG_CD_PABREFERENCE || IsTextRecord(r->signature)) break;
            if (r->signature == SIG_CD_PRETABLEBEGIN) {
                ctx->last_pretable = r;
                break;
            }
        }
    ctx->cell_padding_twips[level][0] = NodeWord(begin, offsetof(CDTABLEBEGIN, V4HorizInterCellSpace));
    ctx->cell_padding_twips[level][1] = NodeWord(begin, offsetof(CDTABLEBEGIN, V4VertInterCellSpace));

    // Width mode.
    const record_storage *pretable = ctx->last_pretable;
    const DWORD preFlags = NodeDword(pretable, offsetof(CDPRETABLEBEGIN, Flags));
    ctx->table_fixed_layout[level] = 1;
    if (flags & CDTABLE_AUTO_WIDTH) {
        ctx->table_fit[level] = 1;
        ctx->table_fixed_layout[level] = 0;
    } else if (preFlags & (kPreFitMargins | kPreFitWindow)) {
        ctx->table_fit[level] = !AllColumnsFixedInPretable(pretable->data, pretable->length);
    } else {
        ctx->table_fit[level] = 0;
    }
    const bool standard = ctx->generation_flags & XGEN_STANDARD_FONT_TAGS;
    const bool authorWidth = AuthorGave(t.other, "width=");
    const bool authorStyleWidth = t.author_style && StyleHas(ctx, "width");
    if (ctx->table_fit[level] && !(ctx->html_flags & XHTML_HIDE_FULL_PERCENT) && !authorWidth) {
        if (standard)
            Put(ctx, " width='100%'");
        else if (!authorStyleWidth)
            strcat_shift_view(ctx, XBUF_STYLE, "width:100%;");
    }
    ctx->table_width[level] = MeasureTableWidth(begin);
    const bool fixedLayout = ctx->table_fixed_layout[level] && !coveredFirstRow;

    WriteTableBorders(t, begin, level, fixedLayout);
    if (ctx->table_width[level] && !ctx->table_fit[level] && !authorStyleWidth) {
        if (standard)
            Put(ctx, " width='100%'");
        else
            sprintf_shift(ctx, XBUF_STYLE, "width:%upx;", unsigned(Pixels(ctx->table_width[level])));
    }
    if (flags & CDTABLE_RTL) {
        Put(ctx, " dir='rtl'");
        ctx->rtl_seen = 1;
    } else if (ctx->rtl_seen) {
        Put(ctx, " dir='ltr'");
    }
    WriteStyleAttribute(ctx);
    Put(ctx, ">");
    PushXMLStackView(ctx, 0, "</table>");
    FreeText(ctx, &t.other);
    if (t.caption) {
        Put(ctx, "<caption>");
        CopyTranslatedText(ctx, t.caption, static_cast<WORD>(std::strlen(t.caption)), 1, 0, 0);
        Put(ctx, "</caption>");
        FreeText(ctx, &t.caption);
    }
    WriteColumnGroup(ctx, begin, level);
    ctx->current_record = begin->next;
    return 0;
}

// The table end: what the table opened is closed and the level lowered.
WORD TableEnd(TableCall &t, record_storage *end) {
    xml_properties *ctx = t.ctx;
    const WORD level = Level(ctx);
    if (TakeResume(ctx)) return 0;
    CloseCellLists(ctx);
    PayCellBreak(ctx);
    if (TagOnXMLStackView(ctx, 0, "</table>", 0)) {
        PopXMLStackView(ctx, 0, "</table>", 1, 1);
        if (ctx->table_wrapper_div[level]) PopXMLStackView(ctx, 0, "</div>", 1, 1);
    }
    ctx->table_wrapper_div[level] = 0;
    ctx->resume_record[level] = nullptr;
    if (ctx->table_level > 0) --ctx->table_level;
    ctx->current_record = end->next;
    return 0;
}

// A cell's content, rendered by the stream driver up to the table's next cell or end.
// returns: the construct holding the table ended inside it.
WORD CellContent(TableCall &t, bool *returns) {
    xml_properties *ctx = t.ctx;
    const WORD status = ProcessXMLStream(ctx, t.begin_signature, static_cast<WORD>(t.level + 1), XSTREAM_DOCUMENT);
    if (status) return status;
    const record_storage *current = ctx->current_record;
    const record_storage *before = current ? current->prev : nullptr;
    if (t.begin_signature && t.begin_signature != SIG_CD_V4HOTSPOTBEGIN && t.level && before &&
        before->signature == SIG_CD_END && EndSignatureMatchesBeginning(t.begin_signature, NodeConstruct(before)))
        *returns = true;
    return 0;
}

bool PastEnd(const xml_properties *ctx) {
    const record_storage *r = ctx->current_record;
    return !r || (ctx->end_record && r->sequence > ctx->end_record->sequence);
}

WORD Walk(TableCall &t) {
    xml_properties *ctx = t.ctx;
    WORD status = 0;
    while (!status && !ctx->output_overflow && !ctx->part_unwinding && !PastEnd(ctx)) {
        record_storage *r = ctx->current_record;
        const WORD s = r->signature;
        if (s == SIG_CD_END) {
            ctx->current_record = r->next;
            return 0;
        } else if (s == SIG_CD_PRETABLEBEGIN) {
            TabbedPretable(t, r);
            if (NodeDword(r, offsetof(CDPRETABLEBEGIN, ColumnSizingBits1)) ||
                NodeDword(r, offsetof(CDPRETABLEBEGIN, ColumnSizingBits2)))
                Improve(ctx);
            ctx->last_pretable = r;
            ctx->current_record = r->next;
        } else if (s == SIG_CD_BORDERINFO) {
            t.border = r;
            ctx->current_record = r->next;
        } else if (s == SIG_CD_IDNAME) {
            if (t.accept_idname) status = TakeIdName(t, r, true);
            ctx->current_record = r->next;
        } else if (IsTableBegin(s)) {
            status = TableBegin(t, r);
        } else if (IsTableCell(s)) {
            const CellNext next = ProcessTableCell(t, &status);
            if (next == CellNext::Return) return status;
        } else if (IsTableEnd(s)) {
            return TableEnd(t, r);
        } else if (IsContent(s)) {
            bool returns = false;
            status = CellContent(t, &returns);
            // A content walk that stopped where it began ended the construct around us.
            if (returns || ctx->current_record == r) return status;
        } else {
            ctx->current_record = r->next;
        }
    }
    return status;
}

}  // namespace

// ---- Shared with the row and tab files ----

int CellFields::Side(int side) const {
    return (flags & CDTABLECELL_V42BORDER) ? (v42 >> (4 * side)) & 0xF : (border >> (2 * side)) & 0x3;
}

CellFields ReadCell(const record_storage *cell) {
    CellFields c;
    if (!cell) return c;
    if (cell->data && cell->length >= sizeof(CDTABLECELL)) {
        // The whole fixed part is there: one copy instead of a bounded read per field.
        CDTABLECELL r;
        std::memcpy(&r, cell->data, sizeof r);
        c.row = r.Row;
        c.column = r.Column;
        c.left = r.LeftMargin;
        c.right = r.RightMargin;
        c.fractional = r.FractionalWidth;
        c.border = r.Border;
        c.flags = r.Flags;
        c.v42 = r.v42Border;
        c.row_span = r.RowSpan;
        c.column_span = r.ColumnSpan;
        c.background = r.BackgroundColor;
        return c;
    }
    auto byte = [cell](size_t offset) { return int(RecordByte(cell->data, cell->length, DWORD(offset))); };
    auto word = [cell](size_t offset) { return int(NodeWord(cell, DWORD(offset))); };
    c.row = byte(offsetof(CDTABLECELL, Row));
    c.column = byte(offsetof(CDTABLECELL, Column));
    c.left = word(offsetof(CDTABLECELL, LeftMargin));
    c.right = word(offsetof(CDTABLECELL, RightMargin));
    c.fractional = word(offsetof(CDTABLECELL, FractionalWidth));
    c.border = byte(offsetof(CDTABLECELL, Border));
    c.flags = byte(offsetof(CDTABLECELL, Flags));
    c.v42 = word(offsetof(CDTABLECELL, v42Border));
    c.row_span = byte(offsetof(CDTABLECELL, RowSpan));
    c.column_span = byte(offsetof(CDTABLECELL, ColumnSpan));
    c.background = word(offsetof(CDTABLECELL, BackgroundColor));
    return c;
}

const record_storage *CellPretable(const record_storage *cell) {
    const auto *links = cell && IsTableCell(cell->signature) ? static_cast<const cell_links *>(cell->side) : nullptr;
    return links ? links->pretable : nullptr;
}

const record_storage *CellTableBegin(const record_storage *cell) {
    const auto *links = cell && IsTableCell(cell->signature) ? static_cast<const cell_links *>(cell->side) : nullptr;
    return links ? links->table_begin : nullptr;
}

bool TakeResume(xml_properties *ctx) {
    const WORD level = Level(ctx);
    if (!ctx->resume_record[level] || !ctx->resume_armed[level]) return false;
    ctx->current_record = ctx->resume_record[level];
    ctx->resume_record[level] = nullptr;
    ctx->resume_armed[level] = 0;
    return true;
}

bool Epub(const xml_properties *ctx) { return ctx->feature_flags & XFEATURE_PACKAGE; }
bool Sparse(const xml_properties *ctx) { return ctx->structure_flags & XSTRUCT_SPARSE_TABLE; }

void Improve(xml_properties *ctx) {
    if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
}

bool AuthorGave(const char *other, const char *key) {
    char value[2];
    return other && ExtractProperty_s(other, key, value, 1);
}

WORD TakeOtherText(xml_properties *ctx, const record_storage *idname, char **slot) {
    FreeText(ctx, slot);
    CDIDNAME head{};
    if (!idname || idname->length < sizeof head) return 0;
    std::memcpy(&head, idname->data, sizeof head);
    const DWORD at = sizeof head + head.IdLength + head.ClassLength + head.StyleLength + head.TitleLength;
    if (!head.OtherLength || at >= idname->length) return 0;
    const DWORD length = std::min<DWORD>(head.OtherLength, idname->length - at);
    *slot = TavixAllocatePtrAndCopy(ctx->session, __LINE__, kFileTag, reinterpret_cast<const char *>(idname->data) + at,
                                    int(length));
    return *slot ? 0 : 263;
}

void FreeText(xml_properties *ctx, char **slot) {
    if (*slot) TavixDeallocatePtr(ctx->session, *slot);
    *slot = nullptr;
}

void EndAuthorStyle(xml_properties *ctx) {
    char *style = ctx->style_buffer;
    size_t n = std::strlen(style);
    while (n && style[n - 1] == ' ') style[--n] = '\0';
    ctx->style_cursor = style + n;
    if (n && style[n - 1] != ';') strcat_shift_view(ctx, XBUF_STYLE, ";");
}

WORD EncapsulatedTableStart(TableCall &t, record_storage *cell) {
    xml_properties *ctx = t.ctx;
    record_storage *begin = cell;
    while (begin && !IsTableBegin(begin->signature)) begin = FindPreviousTableCell(begin, 0);
    if (!begin) return 0;
    auto nearest = [begin](WORD signature) -> record_storage * {
        for (record_storage *r = begin->prev; r; r = r->prev) {
            const WORD s = r->signature;
            if (s == signature) return r;
            if (s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_BEGIN || s == SIG_CD_END || IsTextRecord(s)) break;
        }
        return nullptr;
    };
    if (!t.border) t.border = nearest(SIG_CD_BORDERINFO);
    if (!t.idname)
        if (record_storage *idname = nearest(SIG_CD_IDNAME)) {
            if (WORD status = TakeOtherText(ctx, idname, &t.other)) return status;
            t.idname = idname;
        }
    const WORD level = Level(ctx);
    reset_shift(ctx, XBUF_STYLE, 0);
    Put(ctx, "<table");
    if (WORD status = WriteIdentity(t, false, true)) return status;

    const WORD flags = NodeWord(begin, offsetof(CDTABLEBEGIN, Flags));
    const record_storage *before = begin->prev;
    const bool fits = (flags & CDTABLE_AUTO_WIDTH) ||
                      (before && before->signature == SIG_CD_PRETABLEBEGIN &&
                       (NodeDword(before, offsetof(CDPRETABLEBEGIN, Flags)) & (kPreFitMargins | kPreFitWindow)));
    ctx->table_fit[level] = fits;
    const bool sparseWidth = Sparse(ctx) && !(ctx->structure_flags & XSTRUCT_SPARSE_BY_WIDTH);
    if (fits && !AuthorGave(t.other, "width=") && !(ctx->html_flags & XHTML_HIDE_FULL_PERCENT) && !sparseWidth) {
        if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS)
            Put(ctx, " width='100%'");
        else
            strcat_shift_view(ctx, XBUF_STYLE, "width:100%;");
    }
    ctx->cell_padding_twips[level][0] = NodeWord(begin, offsetof(CDTABLEBEGIN, V4HorizInterCellSpace));
    ctx->cell_padding_twips[level][1] = NodeWord(begin, offsetof(CDTABLEBEGIN, V4VertInterCellSpace));

    const bool css = ctx->generation_flags & XGEN_CSS_BORDERS;
    if (!Sparse(ctx) && css) {
        WriteNoSpacing(t);
        char borderCss[XP_STYLE_BUFFER_SIZE];
        BorderCss(t, borderCss, sizeof borderCss);
        const bool fixed = !fits && !MeasureFirstRow(ctx, begin, level);
        sprintf_shift(ctx, XBUF_OUTPUT, " style='%s%sborder-collapse: separate; %s%s%s'", ctx->curly_open ? ctx->curly_open : "",
                      StyleText(ctx), fixed ? "table-layout: fixed; " : "", ctx->curly_close ? ctx->curly_close : "",
                      borderCss);
        reset_shift(ctx, XBUF_STYLE, 0);
        WriteSpacing(t);
    } else {
        if (!Sparse(ctx) && !AuthorGave(t.other, "border=")) {
            const record_storage *first = begin->next;
            const int top = first && IsTableCell(first->signature) ? ReadCell(first).Side(2) : 1;
            sprintf_shift(ctx, XBUF_OUTPUT, " border='%d'", top);
        }
        WriteStyleAttribute(ctx);
    }
    Put(ctx, ">");
    FreeText(ctx, &t.other);
    ctx->encapsulated_table = 1;
    if (ReadCell(cell).column != 0) {
        Put(ctx, "<tr>");
        ctx->encapsulated_row = 1;
    }
    return 0;
}

// A table begin before the cell, within the document's own part of a combined document.
bool TableBeginBefore(const xml_properties *ctx, const record_storage *cell) {
    for (const record_storage *r = cell->prev; r && r != ctx->part_record; r = r->prev)
        if (IsTableBegin(r->signature)) return true;
    return false;
}

}  // namespace tables

WORD ProcessXMLTable(xml_properties *ctx, WORD beginSignature, WORD level) {
    if (!ctx || !ctx->session) return 257;
    tables::TableCall t;
    t.ctx = ctx;
    t.begin_signature = beginSignature;
    t.level = level;
    WORD status = 0;
    record_storage *first = ctx->current_record;
    if (first && IsTableCell(first->signature) && ctx->table_level == 0 && !ctx->encapsulated_table &&
        !tables::TableBeginBefore(ctx, first)) {
        // A cell that no table begin comes before, in a body or a part of one, is damaged
        // rich text: no row or cell opens outside a table; its contents render in place.
        ++ctx->skipped_records;
        ctx->current_record = first->next;
        return 0;
    }
    if (first && IsTableCell(first->signature) && (ctx->html_flags & XHTML_ENCAPSULATE_TABLE) &&
        !ctx->encapsulated_table && ctx->table_level == 0)
        status = tables::EncapsulatedTableStart(t, first);
    // The paragraph before the one after the table is the one the table stands in, not the
    // last of its cells: a plain paragraph after a table in a list item in a cell closes the
    // list even when it renders alike the last cell's.
    const WORD paragraphAround = ctx->previous_pabid;
    if (!status) status = tables::Walk(t);
    ctx->previous_pabid = paragraphAround;
    if (t.other || t.caption) tables::Debug("Cleaned up table texts");
    tables::FreeText(ctx, &t.other);
    tables::FreeText(ctx, &t.caption);
    return status;
}
