// Hotspots. One call walks one hotspot from its begin record: it writes the wrapping markup
// by the hotspot's type (an anchor for a URL or note link, an "acronym" for a popup, a
// section, the markup of a file), hands buttons, embedded views and controls to their
// renderers, leaves a note for script hotspots, and passes every content record to the
// stream driver one level deeper. The anchor this call opens is closed at the hotspot's end
// and, when nested content closed it early (a paragraph break pops the open-tag stack),
// opened again from a copy of its start tag, so the rest of the hotspot's text stays linked.
// Only an anchor this call wrote is ever closed by it. On an EPUB page a link that a
// reader of the book cannot follow opens no anchor: its text stands alone (epub_links.h),
// styled as text, and a URL link's address follows it in brackets.
#include "render/html/hotspots.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "render/html/attachments_html.h"
#include "render/html/buttons.h"
#include "render/html/collection_hooks.h"
#include "render/html/doclinks.h"
#include "render/html/element_ids.h"
#include "render/html/embedded.h"
#include "render/html/epub_links.h"
#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/sections.h"
#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "render/html/text_runs.h"
#include "render/html/text_translation.h"
#include "render/html/text_translation_chars.h"
#include "render/html/url_escape.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"

namespace {

constexpr WORD kMaxDepth = 49;
constexpr DWORD kLinkRecords = 0x1;
constexpr DWORD kNoBorder = 0x8;
constexpr DWORD kFormula = 0x10;
constexpr DWORD kScriptAction = 0x100;
constexpr DWORD kUrlData = 0x1000;
constexpr DWORD kComputed = 0x40000;
constexpr DWORD kHighlight = 0x100000;
constexpr DWORD kEvents = 0x200000;
constexpr size_t kUrlMax = 4095;
constexpr size_t kBeginFixed = sizeof(CDHOTSPOTBEGIN);
constexpr size_t kResourceFixed = sizeof(CDRESOURCE);
constexpr size_t kTargetFixed = sizeof(CDTARGET);
constexpr size_t kTitleSize = 8192;

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

// Appends an attribute value with '&', '"', '<' and '>' escaped and the controls markup may
// not hold left out (the text is the platform's, stepped over by character); urlForm also
// writes a blank as "%20" and a backslash as "/".
WORD PutEscaped(xml_properties *ctx, const char *text, size_t length, bool urlForm) {
    length = strnlen(text, length);
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    std::string out;
    out.reserve(length + 16);
    for (size_t i = 0; i < length;) {
        const char c = text[i];
        const size_t k = std::clamp<size_t>(lengths[static_cast<BYTE>(c)], 1, length - i);
        if (k > 1 || zvtext::ControlByte(static_cast<BYTE>(c))) {
            if (!zvtext::ControlCharacter(reinterpret_cast<const BYTE *>(text + i), static_cast<WORD>(k)))
                out.append(text + i, k);
            i += k;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case ' ': out += urlForm ? "%20" : " "; break;
            case '\\': out += urlForm ? '/' : '\\'; break;
            default: out += c;
        }
        ++i;
    }
    return strcat_shift(ctx, XBUF_OUTPUT, out.c_str());
}

// The closing tag of a popup's element.
const char *PopupClosing(const xml_properties *ctx) {
    return (ctx->feature_flags & XFEATURE_PACKAGE) ? "</abbr>" : "</acronym>";
}

bool IsLinkRecord(WORD s) { return s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT2; }

// Records the walk hands to the stream driver as the hotspot's contents.
bool IsContent(WORD s) {
    switch (s) {
        case SIG_CD_PARAGRAPH:
        case SIG_CD_PABREFERENCE:
        case SIG_CD_GRAPHIC:
        case SIG_CD_TABLEBEGIN:
        case SIG_CD_NESTEDTABLEBEGIN:
        case SIG_CD_STYLENAME:
        case SIG_CD_PABDEFINITION:
        case SIG_CD_TEXT:
        case SIG_CD_RTLTEXT:
        case SIG_CD_PRETABLEBEGIN:
            return true;
        default:
            return false;
    }
}

// Where the scans of buttons and embedded elements stop: the hotspot ends 0xAA and 0xAE, a
// table cell or a table end.
bool StopsElementScan(WORD s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || IsTableCell(s) || IsTableEnd(s);
}

class Walk {
public:
    Walk(xml_properties *ctx, WORD begin, WORD level) : ctx_(ctx), begin_(begin), level_(level) {}

    WORD Run() {
        ctx_->attachment_hotspot = 0;
        Trace("PXMLH - IN");
        while (!status_ && stream::InRange(ctx_, ctx_->current_record)) {
            record_storage *r = ctx_->current_record;
            const Step step = Dispatch(r);
            // A combined document's part that ended inside the hotspot ends its walk too.
            if (step == Step::Return || ctx_->part_unwinding) {
                EndTextLink();
                return status_;
            }
            if (step == Step::Next || ctx_->current_record == r) ctx_->current_record = r->next;
        }
        EndTextLink();
        Trace("PXMLH - OUT");
        return status_;
    }

private:
    // After a record: go to the next record, stay where the step left the walk (it moved
    // on itself), or end the call.
    enum class Step { Next, Stay, Return };

    Step Dispatch(record_storage *r) {
        const WORD s = r->signature;
        switch (s) {
            case SIG_CD_V4HOTSPOTBEGIN: return V4Begin(r);
            case SIG_CD_HOTSPOTBEGIN: return Begin(r);
            case SIG_CD_HOTSPOTBEGIN_FF7E: return Continuation(r);
            case SIG_CD_BAR: return SectionBar();
            case SIG_CD_RESOURCE: return Resource(r);
            case SIG_CD_LINK:
            case SIG_CD_LINKEXPORT2: return DirectLink(r);
            case SIG_CD_HOTSPOTEND:
            case SIG_CD_V4HOTSPOTEND:
            case SIG_CD_HOTSPOTEND_7F: return End(r);
            case SIG_CD_BEGIN: return IsLinkRecord(NodeConstruct(r)) ? Step::Next : Nested(r);
            case SIG_CD_END: return IsLinkRecord(NodeConstruct(r)) ? Step::Next : Step::Return;
            case SIG_CD_TABLEEND:
            case SIG_CD_NESTEDTABLEEND: return level_ ? Step::Return : Step::Next;
            default: return IsContent(s) ? Nested(r) : Step::Next;
        }
    }

    // ---- Depth and the anchor of this call ----

    void RaiseDepth(bool clearSlot) {
        ctx_->hotspot_depth = std::min<WORD>(ctx_->hotspot_depth + 1, kMaxDepth);
        if (clearSlot) ctx_->section_bars[ctx_->hotspot_depth] = nullptr;
    }
    void LowerDepth() {
        if (ctx_->hotspot_depth > 0) --ctx_->hotspot_depth;
    }

    // The text after a link written as text is styled as the render had it before.
    void EndTextLink() {
        if (call_.text_link_target.empty()) return;
        ctx_->epub_link_text = call_.text_link_before;
        call_.text_link_target.clear();
    }

    size_t Mark() { return stream::TextEnd(ctx_); }
    // Keeps the start tag written since mark, for reopening the anchor.
    void TakeOpening(size_t mark) {
        const size_t end = stream::TextEnd(ctx_);
        call_.opening = end > mark ? std::string(ctx_->output_buffer + mark, end - mark) : std::string();
    }
    bool OutputEndsWith(const std::string &text) {
        const size_t end = stream::TextEnd(ctx_);
        return end >= text.size() + ctx_->output_kept &&
               std::memcmp(ctx_->output_buffer + end - text.size(), text.data(), text.size()) == 0;
    }
    // Takes back a ">" ending the output, so that more attributes can follow.
    void DropClosingBracket() {
        const size_t end = stream::TextEnd(ctx_);
        if (end > ctx_->output_kept && ctx_->output_buffer[end - 1] == '>') {
            ctx_->output_buffer[end - 1] = '\0';
            ctx_->write_cursor = ctx_->output_buffer + end - 1;
        }
    }

    // The targets and element identity of a link: the CDTARGET and CDIDNAME records after
    // `from` up to the scan's stop. True when a target was written.
    bool LinkAttributes(const record_storage *from) {
        bool target = false;
        for (const record_storage *x = from->next; x && !hotspot::StopsScan(x->signature) && !status_; x = x->next) {
            if (x->signature == SIG_CD_TARGET) {
                const char *name = nullptr;
                const size_t n = hotspot::RecordTail(x, kTargetFixed, NodeWord(x, offsetof(CDTARGET, TargetLength)), &name);
                if (IsValidTarget(ctx_, name, static_cast<WORD>(n))) {
                    status_ = Append(ctx_, " target=\"");
                    if (!status_) status_ = hotspot::PutAttributeText(ctx_, name, n, false);
                    if (!status_) status_ = Append(ctx_, "\"");
                    target = true;
                }
            } else if (x->signature == SIG_CD_IDNAME) {
                status_ = CalculateXMLIDName(x->data, ctx_, nullptr, nullptr, 0);
            }
        }
        return target;
    }

    // ---- Begin records ----

    Step V4Begin(record_storage *r) {
        RaiseDepth(true);
        const WORD type = NodeWord(r, offsetof(CDHOTSPOTBEGIN, Type));
        const DWORD flags = NodeDword(r, offsetof(CDHOTSPOTBEGIN, Flags));
        switch (type) {
            case 12:
            case 13:
                for (record_storage *x = r->next; x && x->signature != SIG_CD_V4HOTSPOTEND; x = x->next)
                    if (x->signature == SIG_CD_BAR) {
                        ctx_->section_bars[ctx_->hotspot_depth] = x;
                        break;
                    }
                return Step::Next;
            case HOTSPOTREC_TYPE_BUTTON: return Buttons(r, true);
            case HOTSPOTREC_TYPE_EMBEDDEDVIEW:
            case HOTSPOTREC_TYPE_FORMINPUT: return Embedded(r, type);
            default: break;
        }
        if (call_.link_open || (ctx_->content_flags & XCONTENT_NO_LINKS)) return Step::Next;
        if (ctx_->session) std::memset(ctx_->session->scratch2, 0, 100);
        if (type == HOTSPOTREC_TYPE_URL && (flags & kUrlData)) return UrlLink(r, true);
        if (type == HOTSPOTREC_TYPE_URL && (flags & kLinkRecords)) return LinkHotspot(r);
        if (type == HOTSPOTREC_TYPE_ACTION) ScriptNote(r, flags);
        return Step::Next;
    }

    Step Begin(record_storage *r) {
        if (r->prev && r->prev->signature != SIG_CD_V4HOTSPOTBEGIN) RaiseDepth(false);
        const WORD type = NodeWord(r, offsetof(CDHOTSPOTBEGIN, Type));
        const DWORD flags = NodeDword(r, offsetof(CDHOTSPOTBEGIN, Flags));
        const bool popup = type == HOTSPOTREC_TYPE_POPUP || type == HOTSPOTREC_TYPE_MOUSEOVER_POPUP;
        if (popup && (flags & kFormula) && (flags & kComputed)) return ComputedText(r);
        if (popup && !(flags & kComputed)) return Popup(r, flags);
        if (type == HOTSPOTREC_TYPE_FILE || type == 10) {
            bool skipped = false;
            status_ = hotspot::ProcessFileHotspot(ctx_, call_, skipped);
            return skipped ? Step::Stay : Step::Next;
        }
        if (type == HOTSPOTREC_TYPE_POPUP) {
            // A computed popup whose value is not a formula: its text is not rendered.
            record_storage *x = r->next;
            while (x && x->signature != SIG_CD_HOTSPOTEND) x = x->next;
            if (!x) return Step::Next;
            ctx_->current_record = x;
            return Step::Stay;
        }
        if (type == HOTSPOTREC_TYPE_BUTTON) return Buttons(r, false);
        if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW || type == HOTSPOTREC_TYPE_FORMINPUT) return Embedded(r, type);
        return Step::Next;
    }

    // A continued hotspot that holds nothing worth rendering is dropped whole.
    Step Continuation(record_storage *r) {
        record_storage *x = r->next;
        bool significant = false;
        for (; x && x->signature != SIG_CD_V4HOTSPOTEND; x = x->next) {
            const WORD s = x->signature;
            if (s == SIG_CD_V4HOTSPOTBEGIN) {
                const WORD type = NodeWord(x, offsetof(CDHOTSPOTBEGIN, Type));
                significant = type == 12 || type == 13 || type == HOTSPOTREC_TYPE_BUTTON;
            } else if (IsTextRecord(s)) {
                significant = x->length > 8;
            } else if (s == SIG_CD_BEGIN || s == SIG_CD_END) {
                significant = !IsTextRecord(NodeConstruct(x));
            } else {
                significant = !(s == SIG_CD_RESOURCE || s == SIG_CD_COLOR || s == SIG_CD_HOTSPOTBEGIN_FF7E ||
                                s == SIG_CD_TARGET);
            }
            if (significant) break;
        }
        if (!significant && x) {
            ctx_->current_record = x->next;
            return Step::Return;
        }
        return Step::Next;
    }

    // Buttons of a button hotspot. fromV4: the renderer's status is kept and the call
    // returns after the hotspot's end.
    Step Buttons(record_storage *r, bool fromV4) {
        record_storage *x = r;
        for (; x && !StopsElementScan(x->signature); x = x->next) {
            if (x->signature != SIG_CD_BUTTON) continue;
            if (ctx_->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx_->improvement_count;
            ctx_->current_record = x;
            const WORD status = ProcessXMLButton(ctx_, x->signature);
            if (fromV4) status_ = status;
        }
        if (x && hotspot::IsHotspotEnd(x->signature)) {
            x = x->next;
            while (x && (hotspot::IsHotspotEnd(x->signature) ||
                         (x->signature == SIG_CD_END && NodeConstruct(x) != SIG_CD_HOTSPOTEND &&
                          NodeConstruct(x) != SIG_CD_V4HOTSPOTEND)))
                x = x->next;
            LowerDepth();
            ctx_->current_record = x;
            return fromV4 ? Step::Return : Step::Stay;
        }
        ctx_->current_record = x;
        return Step::Stay;
    }

    Step Embedded(record_storage *r, WORD type) {
        if (ctx_->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx_->improvement_count;
        ctx_->current_record = r;
        if (type == HOTSPOTREC_TYPE_FORMINPUT)
            ProcessXMLEmbeddedCtl(ctx_, r->signature);
        else
            ProcessXMLEmbeddedView(ctx_, r->signature);
        record_storage *x = r->next;
        while (x && !StopsElementScan(x->signature)) x = x->next;
        while (x && (hotspot::IsHotspotEnd(x->signature) || x->signature == SIG_CD_PLACEHOLDER ||
                     x->signature == SIG_CD_EMBEDDEDCTL || x->signature == SIG_CD_END))
            x = x->next;
        LowerDepth();
        ctx_->current_record = x;
        return Step::Return;
    }

    // ---- Links ----

    // The replacement link a QueryLinkData handler gave for a URL, or NULL: the hook of the
    // render's collection (link kind 2, the URL as link text) when it has one, else the
    // chunk's.
    const char *RaiseUrlEvent(const std::string &url) {
        if (ctx_->collection) {
            RenderLinkAnswer answer;
            if (!RenderQueryLinkData(ctx_, 2, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &answer))
                return nullptr;
            return answer.text[0] && *answer.text[0] ? answer.text[0] : nullptr;
        }
        TavixRTChunk *chunk = ctx_->chunk;
        if (!chunk) return nullptr;
        chunk->CleanupEventRetString(1);
        chunk->RaiseQueryLinkData("", 0, 2, nullptr, nullptr, nullptr, url.c_str(), nullptr, nullptr);
        const char *link = chunk->event_strings[0];
        return link && *link ? link : nullptr;
    }

    // A URL link from a begin record (fromBegin) or a CDRESOURCE of type 1.
    Step UrlLink(record_storage *r, bool fromBegin) {
        const char *data = nullptr;
        size_t n = 0;
        bool formula = false;
        if (fromBegin) {
            n = hotspot::RecordTail(r, kBeginFixed, NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)), &data);
            formula = NodeDword(r, offsetof(CDHOTSPOTBEGIN, Flags)) & kFormula;
        } else {
            const size_t hints = size_t(NodeWord(r, offsetof(CDRESOURCE, ServerHintLength))) +
                                 NodeWord(r, offsetof(CDRESOURCE, FileHintLength));
            const size_t length = NodeWord(r, offsetof(CDRESOURCE, Length1));
            const size_t all = hotspot::RecordTail(r, kResourceFixed, hints + length, &data);
            n = all > hints ? all - hints : 0;
            data += std::min(all, hints);
            formula = NodeDword(r, offsetof(CDRESOURCE, Flags)) & CDRESOURCE_FLAGS_FORMULA;
        }
        n = std::min(n, kUrlMax);
        std::string url(data ? data : "", data ? n : 0);
        if (formula && ctx_->session) {
            const WORD length = EvaluateFormulaToSessionText(ctx_, url.data(), static_cast<WORD>(url.size()));
            url.assign(ctx_->session->text_buffer, std::min<size_t>(length, kUrlMax));
        }
        if (ctx_->content_flags & XCONTENT_NO_LINKS) return Step::Next;

        // A link event may replace the URL; without a replacement the URL itself is linked.
        const char *href = url.c_str();
        if (ctx_->generation_flags & XGEN_LINK_EVENT_URL)
            if (const char *replacement = RaiseUrlEvent(url)) href = replacement;
        if (!fromBegin && !*href) return Step::Next;
        // On an EPUB page a link that leads nowhere is written as its text, and one into a
        // page of the book that lacks the anchor goes to the page.
        std::string toPage;
        if (EPubPage(ctx_)) {
            const std::string text = hotspot::UrlText(ctx_, href, std::strlen(href));
            const std::string kept = EPubLinkHref(ctx_, text);
            if (kept.empty()) {
                // The text reads as text; the URL follows it at the hotspot's end.
                if (call_.text_link_target.empty()) {
                    call_.text_link_before = ctx_->epub_link_text;
                    ctx_->epub_link_text = 1;
                }
                call_.text_link_target = text;
                return Step::Next;
            }
            if (kept != text) {
                // The link's own path, then the fragment as the book names the anchor (none
                // for a page that lacks it).
                const std::string_view original(href);
                const size_t hash = kept.find('#');
                toPage = std::string(original.substr(0, original.find('#')));
                if (hash != std::string::npos) toPage += kept.substr(hash);
                if (toPage.empty()) toPage = EPubOwnPage(ctx_);
                href = toPage.c_str();
            }
        }

        const size_t mark = Mark();
        status_ = Append(ctx_, "<a href=\"");
        if (!status_)
            status_ = hotspot::PutUrl(ctx_, href, std::strlen(href), ctx_->html_flags & XHTML_URL_ENCODE_NAMES);
        if (!status_) status_ = Append(ctx_, "\"");
        ctx_->anchor_open = 1;
        const bool target = !status_ && LinkAttributes(r);
        if (!status_ && fromBegin && !target) status_ = Append(ctx_, " target=\"_self\"");
        if (!status_) status_ = Append(ctx_, ">");
        TakeOpening(mark);
        PushXMLStack(ctx_, 0, "</a>");
        call_.link_open = true;
        return Step::Next;
    }

    // A link hotspot: its link records make the start tag, its text records the link text,
    // then the anchor closes and the call ends.
    Step LinkHotspot(record_storage *r) {
        LONG currentNote = 0;
        bool opened = false;
        for (record_storage *x = r->next; x && !hotspot::StopsScan(x->signature) && !opened; x = x->next) {
            if (!IsLinkRecord(x->signature) && x->signature != SIG_CD_RESOURCE) continue;
            ctx_->current_record = x;
            ProcessXMLDoclink(ctx_, begin_, level_, 0, &currentNote, &opened);
            ctx_->current_record = r;
            if (opened) DropClosingBracket();
        }
        if (opened) {
            ctx_->anchor_open = 1;
            const bool target = LinkAttributes(r);
            if (!status_ && currentNote && !target) status_ = Append(ctx_, " target=\"_self\"");
            if (!status_) status_ = Append(ctx_, ">");
        }
        record_storage *x = r->next;
        while (x && !hotspot::StopsScan(x->signature) && !status_) {
            if (!IsTextRecord(x->signature)) {
                x = x->next;
                continue;
            }
            ctx_->current_record = x;
            status_ = ProcessXMLText(ctx_, 0, 0);
            x = ctx_->current_record != x ? ctx_->current_record : x->next;
        }
        ctx_->current_record = x;
        if (x && hotspot::IsHotspotEnd(x->signature)) {
            LowerDepth();
            ctx_->current_record = x->next;
        } else if (x && (IsTableCell(x->signature) || IsTableEnd(x->signature)) && ctx_->hotspot_depth > 0 &&
                   !ctx_->section_bars[ctx_->hotspot_depth]) {
            LowerDepth();
        }
        if (opened) {
            const WORD status = Append(ctx_, "</a>");
            if (!status_) status_ = status;
        }
        ctx_->anchor_open = 0;
        return Step::Return;
    }

    Step Resource(record_storage *r) {
        const WORD type = NodeWord(r, offsetof(CDRESOURCE, Type));
        if (type == CDRESOURCE_TYPE_URL) return UrlLink(r, false);
        if (type != CDRESOURCE_TYPE_NOTELINK) return Step::Next;
        ctx_->anchor_open = 1;
        Trace("PXMLH - About to ProcessXMLDoclink #2");
        if (call_.link_open && TagOnXMLStack(ctx_, 0, "</a>", 1)) return Step::Next;
        LONG currentNote = 0;
        const size_t mark = Mark();
        bool opened = false;
        ProcessXMLDoclink(ctx_, begin_, level_, 0, &currentNote, &opened);
        if (!opened) {  // a link that leads nowhere: its text alone
            ctx_->anchor_open = 0;
            return Step::Next;
        }
        PushXMLStack(ctx_, 0, "</a>");
        call_.link_open = true;
        if (OutputEndsWith(">")) {
            DropClosingBracket();
            const bool target = LinkAttributes(r);
            if (!status_ && currentNote && !target) status_ = Append(ctx_, " target=\"_self\"");
            if (!status_) status_ = Append(ctx_, ">");
        }
        TakeOpening(mark);
        return Step::Next;
    }

    Step DirectLink(record_storage *) {
        if (call_.link_open) return Step::Next;
        Trace("PXMLH - About to ProcessXMLDoclink #3");
        LONG currentNote = 0;
        const size_t mark = Mark();
        bool opened = false;
        ProcessXMLDoclink(ctx_, begin_, level_, 0, &currentNote, &opened);
        if (!opened) return Step::Next;  // a link that leads nowhere: its text alone
        PushXMLStack(ctx_, 0, "</a>");
        if (currentNote) {
            DropClosingBracket();
            status_ = Append(ctx_, " target=\"_self\">");
        }
        TakeOpening(mark);
        call_.link_open = true;
        return Step::Next;
    }

    // ---- Popups, computed text and scripts ----

    Step Popup(record_storage *r, DWORD flags) {
        const char *data = nullptr;
        size_t n = hotspot::RecordTail(r, kBeginFixed, NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)), &data);
        if (!(flags & kFormula)) n = strnlen(data ? data : "", n);  // a popup text ends at its NUL
        if (!n) return Step::Next;
        const bool highlight = flags & kHighlight, border = !(flags & kNoBorder);
        // EPUB pages use "abbr" (HTML has no "acronym") and give the colour as CSS alone.
        const bool epub = ctx_->feature_flags & XFEATURE_PACKAGE;
        std::string tag = epub ? "<abbr" : "<acronym";
        if (epub) {
        } else if (highlight)
            tag += " bgcolor=\"#ffff00\"";
        else if (border)
            tag += " bgcolor=\"#c0c0c0\"";
        tag += " title=\"";
        auto title = std::make_unique<char[]>(kTitleSize);
        title[0] = '\0';
        CopyTranslatedTextToBuffer(ctx_, data, static_cast<WORD>(n), title.get(), kTitleSize, 0, 0,
                                   (flags & kFormula) ? 1 : 0, 0, 0);
        tag += title.get();
        tag += '"';
        if (!(ctx_->generation_flags & XGEN_STANDARD_FONT_TAGS) || epub) {
            tag += " style=\"text-decoration: none;";
            tag += highlight ? "background-color:#ffff00;" : border ? "border:1px solid black;" : "";
            tag += '"';
        }
        tag += '>';
        status_ = Append(ctx_, tag.c_str());
        if (status_) return Step::Next;
        PushXMLStack(ctx_, 0, PopupClosing(ctx_));
        call_.link_open = call_.popup_open = true;
        return Step::Next;
    }

    // The formula's value replaces the first text of the hotspot, in that text's font.
    Step ComputedText(record_storage *r) {
        const char *data = nullptr;
        const size_t n = hotspot::RecordTail(r, kBeginFixed, NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)), &data);
        if (!n || !ctx_->session) return Step::Next;
        const WORD length = EvaluateFormulaToSessionText(ctx_, data, static_cast<WORD>(n));
        if (!length) return Step::Next;
        record_storage *x = r->next;
        for (; x && !hotspot::StopsScan(x->signature); x = x->next)
            if (IsTextRecord(x->signature) || (x->signature == SIG_CD_BEGIN && IsTextRecord(NodeConstruct(x)))) break;
        if (x && !hotspot::StopsScan(x->signature)) {
            ctx_->computed_text = 1;
            ctx_->current_record = x;
            status_ = ProcessXMLText(ctx_, x->signature == SIG_CD_BEGIN ? NodeConstruct(x) : 0, 0);
            ctx_->computed_text = 0;
            record_storage *after = ctx_->current_record;
            if (after && hotspot::IsHotspotEnd(after->signature)) {
                LowerDepth();
                ctx_->current_record = after->next;
            }
            return Step::Return;
        }
        const std::string value(ctx_->session->text_buffer, length);
        status_ = CopyTranslatedText(ctx_, value.data(), static_cast<WORD>(value.size()), 0, 0, 0);
        return Step::Next;
    }

    // A script hotspot writes no markup: the next text run notes that its script is off.
    void ScriptNote(const record_storage *r, DWORD flags) {
        std::string note = " (disabled ";
        if (flags & kEvents) {
            for (const record_storage *x = r->next; x && !hotspot::StopsScan(x->signature); x = x->next) {
                if (x->signature != SIG_CD_EVENT) continue;
                const WORD action = NodeWord(x, offsetof(CDEVENT, ActionType));
                if (action == 4) note += "JavaScript ";
                if (action == 3) note += "LS ";
            }
        } else if (flags & kScriptAction) {
            note += "LS ";
        }
        note += "script)";
        std::snprintf(ctx_->pending_script_note, sizeof ctx_->pending_script_note, "%s", note.c_str());
    }

    // ---- Sections, contents and the end ----

    Step SectionBar() {
        if (begin_ == SIG_CD_V4HOTSPOTBEGIN && (ctx_->feature_flags & XFEATURE_SECTIONS) &&
            TagOnXMLStack(ctx_, 0, "</a>", 0)) {
            PopXMLStack(ctx_, 0, "</a>", 1, 1, 0, 0, 0);
            call_.link_open = false;
            status_ = Append(ctx_, ctx_->generation_kind == XKIND_HTML ? "<br>" : "<br />");
        }
        stream::StreamCall call;
        call.begin_signature = begin_;
        call.level = level_;
        const WORD status = ProcessXMLSectionBar(ctx_, call);
        if (!status_) status_ = status;
        return Step::Stay;
    }

    Step Nested(record_storage *r) {
        const bool anchorBefore = TagOnXMLStack(ctx_, 0, "</a>", 0);
        status_ = ProcessXMLStream(ctx_, begin_, static_cast<WORD>(level_ + 1), XSTREAM_DOCUMENT);
        record_storage *now = ctx_->current_record;
        if (ctx_->part_unwinding) return Step::Return;
        if (begin_ && level_ && now && now->prev && now->prev->signature == SIG_CD_END &&
            EndSignatureMatchesBeginning(begin_, NodeConstruct(now->prev)))
            return Step::Return;
        if (anchorBefore && call_.link_open && !call_.popup_open && !TagOnXMLStack(ctx_, 0, "</a>", 0)) Reopen();
        return now == r ? Step::Next : Step::Stay;
    }

    // The nested content closed this call's anchor: take back a "</a>" that closed an
    // empty anchor, or write the start tag again.
    void Reopen() {
        if (call_.opening.empty()) {
            call_.link_open = false;
            return;
        }
        if (OutputEndsWith(call_.opening + "</a>")) {
            const size_t end = stream::TextEnd(ctx_);
            std::memset(ctx_->output_buffer + end - 4, 0, 4);
            ctx_->write_cursor = ctx_->output_buffer + end - 4;
        } else if (WORD status = Append(ctx_, call_.opening.c_str())) {
            if (!status_) status_ = status;
            call_.link_open = false;
            return;
        }
        PushXMLStack(ctx_, 0, "</a>");
    }

    Step End(record_storage *r) {
        Trace("PXMLH - #5");
        stream::StreamCall call;
        call.level = 1;  // closes the section of this depth and leaves the record current
        ProcessXMLSectionEnd(ctx_, call);
        LowerDepth();
        if (!call_.text_link_target.empty()) {
            const std::string shown = " (" + call_.text_link_target + ")";
            const WORD status = hotspot::PutAttributeText(ctx_, shown.data(), shown.size(), false);
            if (!status_) status_ = status;
            EndTextLink();
        }
        if (call_.link_open) {
            const char *popup = PopupClosing(ctx_);
            const char *closing = call_.popup_open && TagOnXMLStack(ctx_, 0, popup, 0) ? popup : "</a>";
            PopXMLStack(ctx_, 0, closing, 1, 1, 0, 0, 0);
            call_.link_open = call_.popup_open = false;
        }
        ctx_->attachment_hotspot = 0;
        ctx_->anchor_open = 0;
        record_storage *x = r->next;
        if (r->signature == SIG_CD_HOTSPOTEND && x && x->signature == SIG_CD_HOTSPOTEND) x = x->next;
        if (x && x->signature == SIG_CD_END) x = x->next;
        ctx_->current_record = x;
        return Step::Return;
    }

    xml_properties *ctx_;
    WORD begin_;
    WORD level_;
    WORD status_ = 0;
    hotspot::CallState call_;
};

}  // namespace

namespace hotspot {

bool StopsScan(WORD signature) { return IsHotspotEnd(signature) || IsTableCell(signature) || IsTableEnd(signature); }

std::string UrlText(const xml_properties *ctx, const char *text, size_t length) {
    length = strnlen(text, length);
    std::string url(text, length);
    // Platform text that is plain ASCII is its own UTF-8 (bytes below 0x20 may begin
    // characters of several bytes, so they are translated).
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c & 0x80; })) {
        std::string native(length * 3 + 1, '\0');
        const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, static_cast<WORD>(std::min<size_t>(length, 0x3FFF)),
                                   native.data(), static_cast<WORD>(std::min<size_t>(native.size() - 1, 0xFFFF)));
        native.resize(std::min<size_t>(n, native.size() - 1));
        url = std::move(native);
    }
    if (!EPubPage(ctx)) return AsciiUrl(url);
    // An EPUB page's URL holds nothing a URL cannot: what no URL holds as it stands is
    // percent-encoded too (escapes it has stay).
    std::replace(url.begin(), url.end(), '\\', '/');
    return PercentEncodedUrl(url);
}

WORD PutUrl(xml_properties *ctx, const char *text, size_t length, bool encodeNames) {
    const std::string url = UrlText(ctx, text, length);
    return PutEscaped(ctx, url.data(), url.size(), encodeNames);
}

WORD PutAttributeText(xml_properties *ctx, const char *text, size_t length, bool urlForm) {
    if (urlForm && EPubPage(ctx)) return PutUrl(ctx, text, length, true);
    return PutEscaped(ctx, text, length, urlForm);
}

NOTEHANDLE EvaluationNote(const xml_properties *ctx) {
    if (!ctx->item) return 0;
    return ctx->item->evaluation_note ? ctx->item->evaluation_note : ctx->item->Handle;
}

size_t RecordTail(const record_storage *record, size_t fixedSize, size_t length, const char **text) {
    *text = nullptr;
    if (!record || !record->data || record->length <= fixedSize) return 0;
    *text = reinterpret_cast<const char *>(record->data + fixedSize);
    return std::min<size_t>(length, record->length - fixedSize);
}

}  // namespace hotspot

WORD ProcessXMLHotspot(xml_properties *ctx, WORD beginSignature, WORD level) {
    if (!ctx || !ctx->current_record) return 0;
    return Walk(ctx, beginSignature, level).Run();
}

int IsValidTarget(xml_properties *ctx, const char *target, WORD length) {
    if (!ctx || !target || !length) return 0;
    if (target[0] != '_') return (ctx->feature_flags & XFEATURE_PACKAGE) ? 0 : 1;
    static const char *const kReserved[] = {"_blank", "_top", "_self", "_parent"};
    for (const char *name : kReserved)
        if (std::strlen(name) == length && strncasecmp(name, target, length) == 0) return 1;
    return 0;
}
