// The stream driver: walks a range of the loaded records and hands each record to the
// branch or renderer of its signature (stream_dispatch.cpp), flushing the output as it
// fills. At level 0 a markup render also writes the head of the body (style block,
// "<body>", script functions) and, at the end of a complete document, closes what is still
// open and flushes for the last time. Plain-text and passthrough output take the plain
// walk instead.
//
// A failing status of a renderer, for what it found in the records, ends the walk of the
// level that receives it and goes no further up: the construct it was in loses the rest of
// its contents, the walk around it goes on, and the page is completed, its open tags
// written and its output flushed. The failure is logged. A picture that fails (its data
// cannot be read, say) does not even end its walk: it costs the page that picture alone.
// What says that the output can take no more (no room, no memory, a sink that failed), and
// a renderer that the system failed (no storage, memory or descriptors: a file of the page
// could not be written, a note not read), end the render and are returned through every
// level, kept as the render's failure, so that a page with content left out is never
// reported as rendered.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/nearest_definition.h"
#include "render/html/output_flush.h"
#include "render/html/stream.h"
#include "render/html/stream_dispatch.h"
#include "render/html/stream_output.h"
#include "render/html/style_block.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

using stream::DriverRenderers;
using stream::Route;
using stream::Row;
using stream::StreamCall;

constexpr WORD kFailed = 257;
constexpr WORD kMaxTableLevel = ZV_TABLE_LEVELS;
constexpr char kEndTable[] = "</table>";
constexpr size_t kEndTableLength = sizeof kEndTable - 1;

const DriverRenderers &Renderers() { return stream::kDriverRenderers; }

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

WORD TableLevel(const xml_properties *ctx) { return std::min(ctx->table_level, kMaxTableLevel); }

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

// What the loop does after a branch.
enum class Next { Check, NoCheck, Return };

struct Outcome {
    Next next = Next::Check;
    WORD status = 0;
};
Outcome Continue(WORD status = 0) { return {Next::Check, status}; }
Outcome ContinueUnchecked(WORD status = 0) { return {Next::NoCheck, status}; }
Outcome Return(WORD status = 0) { return {Next::Return, status}; }

// The nested-end test: a renderer of the contents already met the END that closes the
// construct this call walks. withText also lets a CDTEXT construct close a V4 hotspot's.
bool NestedEnd(const xml_properties *ctx, const StreamCall &call, bool withText = false) {
    if (!call.begin_signature || !call.level) return false;
    const record_storage *current = ctx->current_record;
    const record_storage *before = current ? current->prev : nullptr;
    if (!before || before->signature != SIG_CD_END) return false;
    const WORD stored = NodeConstruct(before);
    return EndSignatureMatchesBeginning(call.begin_signature, stored) ||
           (withText && call.begin_signature == SIG_CD_V4HOTSPOTBEGIN && stored == SIG_CD_TEXT);
}

// The record after the end of the table that `record` (a pre-table record, a table begin
// or a cell) belongs to. Tables nested in cells have signatures of their own, shared by
// every depth of nesting, so their depth is counted.
record_storage *AfterTable(record_storage *record) {
    record_storage *r = record;
    if (r->signature == SIG_CD_PRETABLEBEGIN)
        while (r && !IsTableBegin(r->signature)) r = r->next;
    if (!r) return nullptr;
    const bool nested = r->signature == SIG_CD_NESTEDTABLEBEGIN || r->signature == SIG_CD_NESTEDTABLECELL;
    const WORD begin = nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
    const WORD end = nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
    int depth = IsTableBegin(r->signature) ? 0 : 1;  // a cell lies inside its table
    for (; r; r = r->next) {
        if (r->signature == begin)
            ++depth;
        else if (r->signature == end && --depth == 0)
            return r->next;
    }
    return nullptr;
}

// Records passed over because this build holds no renderer for them.
void SkipTo(xml_properties *ctx, record_storage *from, record_storage *to) {
    for (record_storage *r = from; r && r != to; r = r->next) ++ctx->skipped_records;
    ctx->current_record = to;
}

// ---- Branches ----

Outcome Paragraph(xml_properties *ctx, record_storage *record) {
    WORD status = 0;
    if (ctx->paragraph_break_pending) {
        ctx->paragraph_break_pending = 0;
        status = AddBRElement(ctx, 0, 0);
        ctx->pending_cell_break[TableLevel(ctx)] = 0;
    }
    if (!ctx->large_paragraph) ctx->paragraph_break_pending = 1;
    ctx->current_record = record->next;
    return Continue(status);
}

Outcome PabReference(xml_properties *ctx, StreamCall &call, record_storage *record) {
    if ((ctx->paragraph_break_pending || record->sequence < 5) && !ctx->large_paragraph) {
        ctx->paragraph_break_pending = 0;
        if (!Renderers().paragraph) {
            SkipTo(ctx, record, record->next);
            return Continue();
        }
        const WORD status = Renderers().paragraph(ctx, call);
        if (call.end_call) return Return(status);
        if (ctx->current_record == record) ctx->current_record = record->next;
        return Continue(status);
    }
    ctx->current_record = record->next;
    return Continue();
}

Outcome LargeParagraph(xml_properties *ctx, record_storage *record) {
    ctx->large_paragraph = NodeWord(record, offsetof(CDLARGEPARAGRAPH, Flags)) & CDLARGEPARAGRAPH_BEGIN;
    ctx->current_record = record->next;
    return Continue();
}

// A stretch that holds no text (a highlight around nothing, say) at the start of a
// paragraph: a non-breaking space and a line break keep the empty line.
bool EmptyTextConstruct(xml_properties *ctx, record_storage *begin, WORD *status) {
    if (!begin->prev || begin->prev->signature != SIG_CD_PABREFERENCE) return false;
    record_storage *r = begin->next;
    while (r && !IsTextRecord(r->signature) && r->signature != SIG_CD_END) r = r->next;
    if (!r || r->signature != SIG_CD_END || !r->next || r->next->signature != SIG_CD_PARAGRAPH) return false;
    *status = Append(ctx, ctx->blank_entity ? ctx->blank_entity : "&nbsp;");
    if (!*status) *status = AddBRElement(ctx, 0, 0);
    ctx->current_record = r->next;
    return true;
}

Outcome Begin(xml_properties *ctx, StreamCall &call, record_storage *record) {
    record_storage *next = record->next;
    if (!next || next->signature == SIG_CD_END) {
        ctx->current_record = next ? next->next : nullptr;
        return call.level > 0 ? Return() : Continue();
    }
    const WORD construct = NodeConstruct(record);
    if (construct == SIG_CD_LAYER && Renderers().layer_begin) {
        const WORD status = Renderers().layer_begin(ctx, call);
        if (call.end_call) return Return(status);
        if (ctx->current_record == record) ctx->current_record = next;
        return ContinueUnchecked(status);
    }
    if (construct == SIG_CD_LAYER) ++ctx->skipped_records;  // its contents are still walked
    WORD status = 0;
    if (construct == SIG_CD_TEXT && EmptyTextConstruct(ctx, record, &status)) return ContinueUnchecked(status);

    ctx->current_record = next;
    status = ProcessXMLStream(ctx, construct, static_cast<WORD>(call.level + 1), XSTREAM_DOCUMENT);
    if (status) return Return(status);
    if (!ctx->current_record) return call.level > 0 ? Return() : Continue();
    if (NestedEnd(ctx, call, true)) return Return();
    return Continue();
}

Outcome End(xml_properties *ctx, StreamCall &call, record_storage *record) {
    const WORD construct = NodeConstruct(record);
    WORD status = 0;
    record_storage *next = record->next;
    if (construct == SIG_CD_LAYER && Renderers().layer_end) {
        status = Renderers().layer_end(ctx, call);
        if (ctx->current_record == record) ctx->current_record = next;
    } else if (construct == SIG_CD_BAR && next && next->signature == SIG_CD_TEXT && next->length == 8) {
        ctx->current_record = next->next;
    } else {
        ctx->current_record = next;
    }
    // An END always ends the nested walk that it closes.
    return call.level > 0 ? Return(status) : Continue(status);
}

// Lists still open in a cell are closed before the next cell or the table's end. Only
// lists inside the cell: a list that holds the whole table (a table in a list item) is
// found past the cell's end tag, a header cell's as well as a data cell's, or past the
// table's, and stays open.
void CloseCellLists(xml_properties *ctx) {
    for (std::string_view list : {std::string_view("</ul>"), std::string_view("</ol>")}) {
        while (ctx->list_level > 0 && TagOnXMLStackBeforeView(ctx, 0, list, "</td>", "</th>", "</table>")) {
            PopXMLStackView(ctx, 0, list, 1, 0);
            ctx->list_slots[std::min<WORD>(ctx->list_level, 49)] = nullptr;
            --ctx->list_level;
        }
    }
}

bool OutputEndsWith(xml_properties *ctx, const char *tail) {
    const size_t end = stream::TextEnd(ctx);
    const size_t n = std::strlen(tail);
    return end >= n && std::memcmp(ctx->output_buffer + end - n, tail, n) == 0;
}

// Before a table under "StandardFontTags=": the paragraph's alignment as a "div", or a line
// break unless the table starts a cell.
WORD StandardTableStart(xml_properties *ctx, const StreamCall &call) {
    if (TagOnXMLStack(ctx, 0, "</p>", 0)) PopXMLStack(ctx, 0, "</p>", 1, 0, 0, 0, 0);
    const record_storage *definition = ctx->current_pabdef;
    const WORD justify = definition ? NodeWord(definition, offsetof(CDPABDEFINITION, JustifyMode)) : JUSTIFY_LEFT;
    const bool rtl = ctx->paragraph_rtl != 0;
    const char *open = nullptr;
    if (justify == JUSTIFY_RIGHT)
        open = rtl ? "<div style='direction: rtl;' align='left'>" : "<div align='right'>";
    else if (justify == JUSTIFY_CENTER)
        open = rtl ? "<div align='center' style='direction: rtl;'>" : "<div align='center'>";
    else if (justify == JUSTIFY_BLOCK)
        open = rtl ? "<div align='justify' style='direction: rtl;'>" : "<div align='justify'>";
    if (open) {
        const WORD status = Append(ctx, open);
        PushXMLStack(ctx, 0, "</div>");
        return status;
    }
    if (call.cell_start_paragraph) return 0;
    WORD status = 0;
    if (justify == JUSTIFY_LEFT) {
        const bool html = ctx->generation_kind == XKIND_HTML;
        const char *const breaks[3] = {html ? "<br>" : "<br />", html ? "<br clear=\"all\">" : "<br clear=\"all\"/>",
                                       html ? "<br style=\"clear:both;\">" : "<br style=\"clear:both;\"/>"};
        if (std::none_of(std::begin(breaks), std::end(breaks), [&](const char *b) { return OutputEndsWith(ctx, b); }))
            status = Append(ctx, breaks[0]);
        else
            return 0;
    } else {
        status = AddBRElement(ctx, 0, 0);
    }
    ctx->pending_cell_break[TableLevel(ctx)] = 0;
    return status;
}

Outcome CallTable(xml_properties *ctx, StreamCall &call, record_storage *record) {
    if (NestedEnd(ctx, call)) return Return();
    if (!Renderers().table) {
        SkipTo(ctx, record, AfterTable(record));
        return Continue();
    }
    StreamCall contents = call;
    contents.level = static_cast<WORD>(call.level + 1);
    contents.end_call = false;
    const WORD status = Renderers().table(ctx, contents);
    if (ctx->current_record == record) ctx->current_record = record->next;
    return Continue(status);
}

Outcome TableBegin(xml_properties *ctx, StreamCall &call, record_storage *record) {
    ctx->table_fit[std::min<WORD>(ctx->table_level + 1, kMaxTableLevel)] = 0;
    if (record->signature == SIG_CD_PRETABLEBEGIN) {
        ctx->last_pretable = record;
        ctx->tab_label_font = nullptr;
        for (record_storage *r = record->next; r && !IsTableBegin(r->signature); r = r->next)
            if (r->signature == SIG_CD_TABLEDATAEXTENSION) {  // holds the tab labels' font
                ctx->tab_label_font = r;
                break;
            }
    } else {
        ctx->table_begin = record;
        ctx->last_pretable = nullptr;
    }
    if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS)
        if (WORD status = StandardTableStart(ctx, call)) return Continue(status);
    return CallTable(ctx, call, record);
}

Outcome TableCell(xml_properties *ctx, StreamCall &call, record_storage *record) {
    CloseCellLists(ctx);
    if (call.level > 0) {
        const WORD level = TableLevel(ctx);
        if (ctx->resume_armed[level] && ctx->resume_record[level]) {
            ctx->current_record = ctx->resume_record[level];
            ctx->resume_record[level] = nullptr;
            ctx->resume_armed[level] = 0;
        }
        return Return();
    }
    // A part that starts inside a table renders from the cell on.
    return CallTable(ctx, call, record);
}

Outcome TableEnd(xml_properties *ctx, StreamCall &call, record_storage *record) {
    CloseCellLists(ctx);
    if (call.level > 0) return Return();
    if (TagOnXMLStack(ctx, 0, kEndTable, 0)) {
        PopXMLStack(ctx, 0, kEndTable, 1, 0, 0, 0, 0);
        if (ctx->table_wrapper_div[TableLevel(ctx)]) PopXMLStack(ctx, 0, "</div>", 1, 0, 0, 0, 0);
    }
    ctx->current_record = record->next;
    return Continue();
}

Outcome Passthrough(xml_properties *ctx, StreamCall &call, record_storage *record) {
    ctx->current_record = record->next;
    return Continue(ProcessXMLPassthruHTML(ctx, call.begin_signature));
}

// True when a failing status says that the output can take no more: the render ends.
bool OutputFailed(const xml_properties *ctx, WORD status) {
    return status == stream::kNoRoom || ctx->output_overflow || ctx->output_failure;
}

// True when a renderer's failing status ends the render. A failure of the system is kept
// as the output's failure (logged once, where it is met): the walks of every level end,
// and neither the render nor the output the render writes into (with the files beside it)
// is taken as whole.
bool RenderEnds(xml_properties *ctx, WORD status) {
    KeepRenderSystemFailure(ctx, status);
    return OutputFailed(ctx, status);
}

Outcome Render(xml_properties *ctx, StreamCall &call, record_storage *record, const Row &row) {
    if (!row.renderer) {
        SkipTo(ctx, record, record->next);
        return Continue();
    }
    if (row.log_before) Trace(row.log_before);
    WORD status = row.renderer(ctx, call);
    if (status && (row.flags & stream::kKeepWalking) && !RenderEnds(ctx, status)) status = 0;
    if (row.log_after) Trace(row.log_after);
    if (call.end_call) return Return(status);
    // A renderer that took nothing must not stall the walk.
    if ((row.flags & stream::kAdvance) || ctx->current_record == record) ctx->current_record = record->next;
    if (status) return Continue(status);
    if ((row.flags & stream::kNestedEnd) && NestedEnd(ctx, call)) return Return();
    return Continue();
}

Outcome Dispatch(xml_properties *ctx, StreamCall &call) {
    record_storage *record = ctx->current_record;
    const Row *row = stream::FindRow(record->signature);
    if (!row) {
        ctx->current_record = record->next;
        return Continue();
    }
    switch (row->route) {
        case Route::Skip: ctx->current_record = record->next; return Continue();
        case Route::Paragraph: return Paragraph(ctx, record);
        case Route::PabReference: return PabReference(ctx, call, record);
        case Route::LargeParagraph: return LargeParagraph(ctx, record);
        case Route::Begin: return Begin(ctx, call, record);
        case Route::End: return End(ctx, call, record);
        case Route::TableBegin: return TableBegin(ctx, call, record);
        case Route::TableCell: return TableCell(ctx, call, record);
        case Route::TableEnd: return TableEnd(ctx, call, record);
        case Route::Passthrough: return Passthrough(ctx, call, record);
        case Route::Render: return Render(ctx, call, record, *row);
    }
    return Continue();
}

// ---- The head of the body (level 0 of a markup render) ----

// Registers the markup of one text record's font unless the font has a style mapping;
// false when the mapping could not be made.
bool MapFontStyle(xml_properties *ctx, TavixRTItem *item, const record_storage *r, FONTID font) {
    if (item->GetStyleMappingByFontID(font, STYLE_LIST_INTERNAL)) return true;
    const record_storage *colour = r->next && r->next->signature == SIG_CD_COLOR && r->next->length >= 8 ? r->next
                                                                                                         : nullptr;
    xml_stack_entry *mark = ctx->tag_stack;
    Renderers().font_markup(&font, colour ? colour->data + offsetof(CDCOLOR, Color) : nullptr, nullptr, ctx, 1, 0,
                            r->signature == SIG_CD_RTLTEXT, 0, 0);
    char closing[128] = "";
    PopXMLStackToPointToBuffer(ctx, 0, mark, closing, sizeof closing);
    const bool made = item->CreateInternalStyleMapping(ctx->session->scratch2, closing, font) != nullptr;
    ctx->current_font = 0;
    return made;
}

// Registers the markup of every font the range uses that has no style mapping yet, so
// that the text runs can reuse it. The style pre-pass noted the first text record of each
// font in the range: only those can need a mapping (a later record of a font finds the
// one made for the first), unless a mapping could not be made, when the walk goes on
// record by record from there, as it does without the pre-pass's list.
void MapFontStyles(xml_properties *ctx) {
    TavixRTItem *item = ctx->item;
    if (!item || !Renderers().font_markup || !ctx->session) return;
    record_storage *from = ctx->current_record;
    paragraph_styles *t = ctx->style_tables;
    if (t && t->text_fonts_complete && t->text_fonts_from == from && t->text_fonts_to == ctx->end_record) {
        t->text_fonts_complete = false;  // the list serves this head only
        from = nullptr;
        for (WORD i = 0; i < t->text_font_count; ++i)
            if (!MapFontStyle(ctx, item, t->text_font_record[i], t->text_font[i])) {
                from = t->text_font_record[i]->next;
                break;
            }
    }
    TextFontScan fonts;
    FONTID font = 0;
    for (record_storage *r = from; stream::InRange(ctx, r); r = r->next)
        if (fonts.Next(r, &font)) MapFontStyle(ctx, item, r, font);
}

// Moves the text written from `from` to the write cursor (a style block) to the place just
// before the first "</head>" of the output buffer: the head that the memo header opened.
void MoveIntoHead(xml_properties *ctx, size_t from) {
    char *const buffer = ctx->output_buffer;
    const size_t end = stream::TextEnd(ctx);
    if (end <= from) return;
    char *head = std::strstr(buffer, "</head>");
    if (!head || static_cast<size_t>(head - buffer) >= from) return;
    const std::string moved(buffer + from, end - from);
    const size_t at = static_cast<size_t>(head - buffer);
    std::memmove(buffer + at + moved.size(), buffer + at, from - at);
    std::memcpy(buffer + at, moved.data(), moved.size());
}

WORD DocumentHead(xml_properties *ctx) {
    WORD status = EPubHeadStart(ctx);
    const size_t styleStart = stream::TextEnd(ctx);
    if (!status && Renderers().style_block) status = Renderers().style_block(ctx);
    if (!status && ctx->page_body_open) MoveIntoHead(ctx, styleStart);
    if (!status) status = EPubHeadEnd(ctx);
    const BYTE face = std::strchr(ctx->substitute_fonts[0], ',') ? 255 : FONT_FACE_SANS;
    ctx->default_font = FONT_MAKE(face, 0, 0, 10);
    if (TavixRTItem *item = ctx->item) {
        item->default_font[0] = 10;  // point size, colour, attributes, face
        item->default_font[1] = 0;
        item->default_font[3] = FONT_FACE_SANS;
    }
    if (!status && !ctx->page_body_open) status = EPubPage(ctx) ? EPubBodyStart(ctx) : Append(ctx, "<body>");
    if (!status && (ctx->generation_flags & XGEN_FRAGMENT) && (ctx->feature_flags & XFEATURE_SCRIPTING))
        status = AddScriptingFunctions(ctx);
    MapFontStyles(ctx);
    PopXMLStack(ctx, 0, "*", 0, 0, 0, 0, 0);
    ctx->table_level = ctx->table_counter = ctx->section_counter = 0;
    std::fill(std::begin(ctx->table_number), std::end(ctx->table_number), 0);
    std::fill(std::begin(ctx->table_tabbed), std::end(ctx->table_tabbed), 0);
    std::fill(std::begin(ctx->table_caption), std::end(ctx->table_caption), 0);
    return status;
}

WORD MarkupWalk(xml_properties *ctx, StreamCall &call) {
    if (call.level == 0)
        if (WORD status = DocumentHead(ctx)) return status;
    WORD status = stream::FlushCheck(ctx);
    while (!status && stream::InRange(ctx, ctx->current_record)) {
        Trace("PrXMLStr - Step 5");
        const Outcome outcome = Dispatch(ctx, call);
        status = outcome.status;
        if (outcome.next == Next::Return) break;
        // A combined document's part ended inside constructs it never closed: their walks
        // end, and the top level goes on with the next part.
        if (ctx->part_unwinding) {
            if (call.level > 0) break;
            ctx->part_unwinding = 0;
        }
        if (!status && outcome.next == Next::Check) status = stream::FlushCheck(ctx);
    }
    if (!status && ctx->output_overflow) status = stream::kNoRoom;
    if (status && !RenderEnds(ctx, status)) {
        // A renderer failed: its walk ends here, the render goes on around it.
        const unsigned long at = ctx->current_record ? static_cast<unsigned long>(ctx->current_record->sequence) : 0;
        AddInLogMessageText("HTML render: a renderer failed before record %lu; the rest of nesting level %u is left out",
                            status, at, static_cast<unsigned>(call.level));
        status = 0;
    }
    return status;
}

// The open table of a part that started inside it, closed at the document's end.
WORD CloseEncapsulatedTable(xml_properties *ctx) {
    if (!ctx->encapsulated_table) return 0;
    WORD status = ctx->encapsulated_row ? Append(ctx, "</tr>") : 0;
    if (!status) status = Append(ctx, kEndTable);
    return status;
}

bool EndsWithBodyAndHtml(const xml_properties *ctx) {
    const DWORD bits = ctx->encoding_flags;
    const bool markup = ctx->generation_kind != XKIND_TEXT;
    // A plain-text value (an iCalendar description) holds the text alone, no closing tags.
    const bool exported = ctx->collection && (bits & (XENC_CSV | XENC_JSON)) && markup;
    return exported && (!(ctx->generation_flags & XGEN_FRAGMENT) || (ctx->feature_flags & XFEATURE_PARSED));
}

// Per-render rule tables of the style block and the evaluation note the render borrowed.
void CleanUp(xml_properties *ctx, bool borrowedNote) {
    ReleaseStyleTables(ctx);
    if (borrowedNote && ctx->item && ctx->item->evaluation_note == ctx->item->Handle) ctx->item->evaluation_note = 0;
}

STATUS EndOfCall(xml_properties *ctx, const StreamCall &call, WORD status, bool borrowedNote) {
    if (status) {
        if (call.level == 0) CleanUp(ctx, borrowedNote);
        return status;
    }
    if (call.level > 0) return 0;
    PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
    if (ctx->output_overflow) status = stream::kNoRoom;
    if (!status && call.mode == XSTREAM_DOCUMENT) {
        status = CloseEncapsulatedTable(ctx);
        if (!status && EPubPage(ctx))
            status = EPubPageEnd(ctx);
        else if (!status && EndsWithBodyAndHtml(ctx))
            status = Append(ctx, "</body></html>");
        if (!status) status = FlushXMLOutput(ctx, 1);
    }
    if (!status && ctx->skipped_records && debug_level > 2)
        AddInLogMessageText("PrXMLStr - %lu records without a renderer", 0, static_cast<unsigned long>(ctx->skipped_records));
    CleanUp(ctx, borrowedNote);
    return status;
}

}  // namespace

void KeepRenderSystemFailure(xml_properties *ctx, STATUS status) {
    if (!status || !RenderSystemFailure(status) || ctx->output_failure) return;
    ctx->output_failure = static_cast<WORD>(status);
    zvfiles::FailCurrentSet(RenderFailureErrno(status));
    const unsigned long at = ctx->current_record ? static_cast<unsigned long>(ctx->current_record->sequence) : 0;
    AddInLogMessageText("HTML render: a renderer failed before record %lu; the render ends, a page without "
                        "what it left out is not written",
                        status, at);
}

int EndSignatureMatchesBeginning(WORD beginSignature, WORD endSignature) {
    return beginSignature == endSignature ||
           (beginSignature == SIG_CD_V4HOTSPOTBEGIN && endSignature == SIG_CD_V4HOTSPOTEND);
}

STATUS ProcessXMLStream(xml_properties *ctx, WORD beginSignature, WORD level, DWORD mode) {
    if (!ctx || !ctx->output_buffer || ctx->buffer_size < 2) return kFailed;
    if (level == 0) debug_level = CheckDebugLevel();
    Trace("PrXMLStr - IN");
    if (level > 8 && debug_level > 2) AddInLogMessageText("PrXMLStr - Nesting deep at %d", 0, static_cast<int>(level));
    ctx->style_buffer[0] = '\0';
    ctx->style_cursor = ctx->style_buffer;
    stream::TextEnd(ctx);
    StreamCall call;
    call.begin_signature = beginSignature;
    call.level = level;
    call.mode = mode;

    bool borrowedNote = false;
    if (level == 0) {
        // The item's own note serves for the fields and formulas of this render.
        TavixRTItem *item = ctx->item;
        if (item && !item->evaluation_note && item->Handle) {
            item->evaluation_note = item->Handle;
            borrowedNote = true;
        }
        if ((ctx->feature_flags & XFEATURE_RESTORE_CSS_REFS) && Renderers().preload_css) Renderers().preload_css(ctx);
        // The body's segments may have changed since the last render: no picture search
        // resumes from one found then.
        ctx->image_place_body = nullptr;
        ctx->image_place_first = ctx->image_place_segment = nullptr;
        ctx->image_place_sequence = 0;
        // Nor does a walk back to a paragraph definition: the ids may be mapped anew.
        ForgetNearestDefinitions(ctx);
        // The table left open by the previous part continues.
        const size_t end = stream::TextEnd(ctx);
        if (ctx->encapsulated_table && end > kEndTableLength &&
            std::memcmp(ctx->output_buffer + end - kEndTableLength, kEndTable, kEndTableLength) == 0) {
            std::memset(ctx->output_buffer + end - kEndTableLength, 0, kEndTableLength);
            ctx->write_cursor = ctx->output_buffer + end - kEndTableLength;
        }
    }

    WORD status;
    if (mode == XSTREAM_CLOSE) {
        Trace("PrXMLStr - Step 2");
        status = CloseEncapsulatedTable(ctx);
        if (!status) status = FlushXMLOutput(ctx, 1);
    } else if (ctx->generation_kind == XKIND_TEXT) {
        status = ProcessXMLPlainText(ctx);
    } else {
        status = MarkupWalk(ctx, call);
    }
    // An unwinding that no walk of this render took up ends with it.
    if (level == 0) ctx->part_unwinding = 0;
    return EndOfCall(ctx, call, status, borrowedNote);
}
