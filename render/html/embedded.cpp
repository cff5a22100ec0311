// Embedded views and controls as static placeholders. A view becomes a block holding a
// one-row table of the view's column titles, read from the view's design; a control becomes
// a disabled input, a read-only text area or the disabled choices of its keyword list (on
// an EPUB 2 page, which holds no controls, its text). The placeholder record gives the
// element's colours and size.
#include "render/html/embedded.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "render/html/borders.h"
#include "render/html/epub_page.h"
#include "render/html/form_fields.h"
#include "render/html/hotspots.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/session.h"
#include "toolkit/session/view_selection.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

constexpr WORD kViewUnreadable = 1028;
constexpr WORD kFailed = 257;
constexpr size_t kViewNameMax = 131;
constexpr DWORD kPercentWidth = 0x1, kScroll = 0x8, kHeightGiven = 0x4000;
constexpr DWORD kNarrowFirstColumn = 0x100;
constexpr DWORD kTextArea = 0x1, kAllEntries = 0x1;

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

WORD Append(xml_properties *ctx, const std::string &text) { return strcat_shift(ctx, XBUF_OUTPUT, text.c_str()); }

// The text of a text record (after its FONTID), bounded by the record.
std::string_view TextOf(const record_storage *r) {
    const char *text = nullptr;
    const size_t n = hotspot::RecordTail(r, sizeof(WSIG) + sizeof(FONTID), r->length, &text);
    return {text ? text : "", n};
}

WORD PutText(xml_properties *ctx, const record_storage *r) {
    const std::string_view text = TextOf(r);
    // A line break of the text is a newline reference: the value keeps its lines.
    return text.empty() ? 0 : CopyTranslatedText(ctx, text.data(), static_cast<WORD>(text.size()), 0, 0, 0);
}

// A placeholder's colour value counts when it is RGB and not a system colour.
bool Counts(const record_storage *p, DWORD offset) {
    const WORD flags = NodeWord(p, offset);
    return (flags & COLOR_VALUE_FLAGS_ISRGB) && !(flags & COLOR_VALUE_FLAGS_SYSTEMCOLOR) && p->length >= offset + 6;
}

// ` style="` and the declarations of a placeholder, left open.
std::string PlaceholderStyle(const record_storage *p) {
    std::string s = " style=\"";
    char piece[64];
    const DWORD textAt = offsetof(CDPLACEHOLDER, TextColor), backAt = offsetof(CDPLACEHOLDER, BackgroundColor);
    if (Counts(p, textAt)) {
        std::snprintf(piece, sizeof piece, "color:rgb(%d,%d,%d);", p->data[textAt + 2], p->data[textAt + 3], p->data[textAt + 4]);
        s += piece;
    }
    if (Counts(p, backAt)) {
        std::snprintf(piece, sizeof piece, "background-color:rgb(%d,%d,%d);", p->data[backAt + 2], p->data[backAt + 3],
                      p->data[backAt + 4]);
        s += piece;
    }
    const DWORD flags = NodeDword(p, offsetof(CDPLACEHOLDER, Flags));
    const WORD width = NodeWord(p, offsetof(CDPLACEHOLDER, Width));
    const WORD height = NodeWord(p, offsetof(CDPLACEHOLDER, Height));
    if ((flags & kPercentWidth) && width <= 100) {
        std::snprintf(piece, sizeof piece, "width:%ld%%;", static_cast<long>(width == 100 ? 99 : width));
        s += piece;
    } else if (!(flags & kPercentWidth) && width > 100) {
        std::snprintf(piece, sizeof piece, "width:%4.2fin;", width / 1440.0);
        s += piece;
    }
    if ((flags & kHeightGiven) && height) {
        std::snprintf(piece, sizeof piece, "height:%4.2fin;", height / 1440.0);
        s += piece;
    }
    if (flags & kScroll) s += "overflow-y:scroll;";
    return s;
}

// The hotspot's own records: those after its begin up to its end or a table cell or end.
template <class Visit>
void ForEachRecord(const record_storage *begin, Visit visit) {
    for (const record_storage *r = begin->next; r; r = r->next) {
        const WORD s = r->signature;
        if (s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || IsTableCell(s) || IsTableEnd(s)) break;
        if (!visit(r)) break;
    }
}

bool IsHotspotOfType(const record_storage *r, WORD type) {
    return r && r->signature == SIG_CD_V4HOTSPOTBEGIN && NodeWord(r, offsetof(CDHOTSPOTBEGIN, Type)) == type;
}

}  // namespace

WORD ProcessXMLEmbeddedView(xml_properties *ctx, WORD) {
    if (!ctx) return 0;
    Trace("ProcessXMLEmbeddedView - IN");
    const record_storage *begin = ctx->current_record;
    const char *data = nullptr;
    const size_t n = IsHotspotOfType(begin, HOTSPOTREC_TYPE_EMBEDDEDVIEW)
                         ? hotspot::RecordTail(begin, sizeof(CDHOTSPOTBEGIN), NodeWord(begin, offsetof(CDHOTSPOTBEGIN, DataLength)), &data)
                         : 0;
    if (!n) return 0;
    const std::string name(data, std::min(strnlen(data, n), kViewNameMax));
    const DBHANDLE db = ctx->item ? ctx->item->db_handle : 0;
    BYTE out[16];
    report_column *columns = ctx->session && db ? GetColumnDataFromView(ctx->session, db, name.c_str(), out) : nullptr;
    if (!columns) return kViewUnreadable;

    const record_storage *view = nullptr;
    ForEachRecord(begin, [&](const record_storage *r) {
        if (r->signature == SIG_CD_EMBEDDEDVIEW) view = r;
        return view == nullptr;
    });
    // Without its view record the hotspot shows nothing.
    if (!view) {
        CleanupReportColumns(columns);
        return 0;
    }
    WORD status = Append(ctx, "<div");
    bool styleOpen = false;
    ForEachRecord(begin, [&](const record_storage *r) {
        if (status) return false;
        if (IsTextRecord(r->signature)) {
            status = Append(ctx, " value=\"");
            if (!status) status = PutText(ctx, r);
            if (!status) status = Append(ctx, "\"");
        } else if (r->signature == SIG_CD_PLACEHOLDER) {
            status = Append(ctx, PlaceholderStyle(r));
            styleOpen = true;
        } else if (r->signature == SIG_CD_BORDERINFO) {
            CalculateXMLBorderString(r, ctx);
            const char *css = ctx->session ? ctx->session->scratch3 : "";
            if (css[0] && css[1]) {
                if (!styleOpen) status = Append(ctx, " style=\"");
                styleOpen = true;
                if (!status) status = Append(ctx, css);
            }
        }
        return true;
    });
    if (!status) status = Append(ctx, styleOpen ? "\">" : ">");
    if (!status) status = Append(ctx, "<table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'><tr>");
    const char *cell = "<td width='%d' style='border-right:1px solid grey;border-bottom:2px solid grey;' bgcolor='#e0ffbf'>";
    char head[192];
    if (!status && (NodeDword(view, offsetof(CDEMBEDDEDVIEW, Flags)) & kNarrowFirstColumn)) {
        std::snprintf(head, sizeof head, cell, 10);
        status = Append(ctx, std::string(head) + (ctx->blank_entity ? ctx->blank_entity : "&nbsp;") + "</td>");
    }
    const report_column *c = columns;
    if (c && NodeWord(view, offsetof(CDEMBEDDEDVIEW, RestrictFormulaLength))) c = c->next;
    for (; c && !status; c = c->next) {
        std::snprintf(head, sizeof head, cell, c->width);
        status = Append(ctx, head);
        if (!status) status = CopyTranslatedText(ctx, c->title, static_cast<WORD>(strnlen(c->title, sizeof c->title)), 1, 0, 0);
        if (!status) status = Append(ctx, "</td>");
    }
    if (!status) status = Append(ctx, "</tr></table></div>");
    CleanupReportColumns(columns);
    Trace("ProcessXMLEmbeddedView - OUT");
    return 0;
}

WORD ProcessXMLEmbeddedCtl(xml_properties *ctx, WORD) {
    if (!ctx) return 0;
    Trace("ProcessXMLEmbeddedCtl - IN");
    const record_storage *begin = ctx->current_record;
    if (!IsHotspotOfType(begin, HOTSPOTREC_TYPE_FORMINPUT)) return 0;
    const record_storage *keyword = nullptr, *control = nullptr;
    ForEachRecord(begin, [&](const record_storage *r) {
        if (r->signature == SIG_CD_KEYWORD) keyword = r;
        if (r->signature == SIG_CD_EMBEDDEDCTL) control = r;
        return control == nullptr;
    });
    if (!control) return 0;
    const WORD type = NodeWord(control, offsetof(CDEMBEDDEDCTL, ControlType));
    const DWORD flags = NodeDword(control, offsetof(CDEMBEDDEDCTL, Flags));
    if (type == 1 && keyword) return ProcessXMLKeyword(ctx, keyword, 0);
    if (type == 2 && keyword) return ProcessXMLKeyword(ctx, keyword, (flags & kAllEntries) ? 2 : 1);
    const bool textArea = type == 0 && (flags & kTextArea);
    if (!(type == 0 || (type == 3 && !keyword))) return kFailed;
    stream::TextEnd(ctx);
    // An EPUB 2 page holds no form controls: the control's text stands in its place, set
    // apart by a blank on each side as the control stands apart from the text around it
    // (else its first and last words would run on into the neighbouring words).
    if (EPub2Page(ctx)) {
        WORD status = Append(ctx, " ");
        ForEachRecord(begin, [&](const record_storage *r) {
            if (!status && IsTextRecord(r->signature)) status = PutText(ctx, r);
            return !status;
        });
        if (!status) Append(ctx, " ");
        Trace("ProcessXMLEmbeddedCtl - OUT");
        return 0;
    }
    WORD status = Append(ctx, textArea ? "<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\""
                                       : "<input type=\"text\" disabled=\"disabled\"");
    ForEachRecord(begin, [&](const record_storage *r) {
        if (status) return false;
        if (!textArea && IsTextRecord(r->signature)) {
            status = Append(ctx, " value=\"");
            if (!status) status = PutText(ctx, r);
            if (!status) status = Append(ctx, "\"");
        } else if (r->signature == SIG_CD_PLACEHOLDER) {
            status = Append(ctx, PlaceholderStyle(r) + "\"");
        }
        return true;
    });
    if (!textArea) {
        if (!status) Append(ctx, " />");
    } else {
        if (!status) status = Append(ctx, ">");
        ForEachRecord(begin, [&](const record_storage *r) {
            if (!status && IsTextRecord(r->signature)) status = PutText(ctx, r);
            return !status;
        });
        if (!status) Append(ctx, "</textarea>");
    }
    Trace("ProcessXMLEmbeddedCtl - OUT");
    return 0;
}
