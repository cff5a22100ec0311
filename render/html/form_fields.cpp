// Form fields and keyword lists as inert controls. A text or text-list field becomes an
// empty input named by the field (its hint as placeholder); a keyword list becomes
// disabled radio buttons, check boxes or text inputs with the selected entries marked,
// each followed by its display text in the list's font. Names, hints, values and display
// texts come from the mail and are escaped.
#include "render/html/form_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "render/html/font_styling.h"
#include "render/html/hotspots.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

constexpr size_t kFieldFixed = sizeof(CDFIELD);        // 40
constexpr size_t kHintText = sizeof(CDFIELDHINT);      // 16
constexpr size_t kKeywordFixed = sizeof(CDKEYWORD);    // 12

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }
WORD PutValue(xml_properties *ctx, std::string_view text) {
    return hotspot::PutAttributeText(ctx, text.data(), text.size(), false);
}

std::string_view Trim(std::string_view s, bool leading) {
    if (leading) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    } else {
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    }
    return s;
}

// The display and value parts of an entry "text|alias".
void SplitEntry(std::string_view entry, std::string_view &display, std::string_view &value) {
    display = value = entry;
    const size_t bar = entry.find('|');
    if (bar == std::string_view::npos || bar == 0) return;
    display = Trim(entry.substr(0, bar), false);
    value = Trim(entry.substr(bar + 1), true);
    if (value.empty()) value = entry;
    if (display.empty()) display = entry;
}

// The colour values for the display texts: inside a text construct right after the keyword
// record, the last of each before its END; else the text colour from the very next record
// and the background from the next two.
void EntryColours(const record_storage *keyword, const BYTE *&text, const BYTE *&background) {
    text = background = nullptr;
    auto colour = [](const record_storage *r) { return r->length >= sizeof(CDCOLOR) ? r->data + offsetof(CDCOLOR, Color) : nullptr; };
    const record_storage *next = keyword->next;
    if (next && next->signature == SIG_CD_BEGIN && IsTextRecord(NodeConstruct(next))) {
        for (const record_storage *r = next->next; r && r->signature != SIG_CD_END; r = r->next) {
            if (r->signature == SIG_CD_COLOR) text = colour(r);
            if (r->signature == SIG_CD_BACKGROUNDCOLOR) background = colour(r);
        }
        return;
    }
    if (next && next->signature == SIG_CD_COLOR) text = colour(next);
    const record_storage *near[2] = {next, next ? next->next : nullptr};
    for (const record_storage *r : near)
        if (r && r->signature == SIG_CD_BACKGROUNDCOLOR) {
            background = colour(r);
            break;
        }
}

bool EPub(const xml_properties *ctx) { return ctx->feature_flags & XFEATURE_PACKAGE; }

// The inert control of an entry on an EPUB page, which holds no form: a glyph of a check
// box or radio button with its state, or the selected value as text, after a blank that
// sets it apart from the text before it (as the control stands apart).
WORD EPubControl(xml_properties *ctx, bool radio, bool box, bool selected, std::string_view value) {
    if (WORD status = Append(ctx, " ")) return status;
    if (!box) return CopyTranslatedText(ctx, value.data(), static_cast<WORD>(value.size()), 0, 0, 0);
    const char *glyph = radio ? (selected ? "&#x25C9;" : "&#x25CB;") : (selected ? "&#x2611;" : "&#x2610;");
    return Append(ctx, glyph);
}

}  // namespace

WORD ProcessXMLField(xml_properties *ctx, WORD) {
    if (!ctx) return 0;
    if (EPub(ctx)) return 0;  // an empty input has nothing to show in a book
    reset_shift(ctx, XBUF_ATTRIBUTES, 0);
    reset_shift(ctx, XBUF_STYLE, 0);
    stream::TextEnd(ctx);
    const record_storage *r = ctx->current_record;
    if (!r || r->signature != SIG_CD_FIELD) return 0;
    const WORD type = NodeWord(r, offsetof(CDFIELD, DataType));
    if (type != TYPE_TEXT && type != TYPE_TEXT_LIST) return 0;
    const size_t skip = size_t(NodeWord(r, offsetof(CDFIELD, DVLength))) + NodeWord(r, offsetof(CDFIELD, ITLength)) +
                        NodeWord(r, offsetof(CDFIELD, IVLength));
    const char *name = nullptr;
    size_t n = hotspot::RecordTail(r, kFieldFixed + skip, NodeWord(r, offsetof(CDFIELD, NameLength)), &name);
    const record_storage *x = r->next;
    while (x && x->signature != SIG_CD_FIELDHINT && x->signature != SIG_CD_END && x->signature != SIG_CD_TEXT) x = x->next;
    const char *hint = nullptr;
    size_t hintLength = 0;
    if (x && x->signature == SIG_CD_FIELDHINT)
        hintLength = hotspot::RecordTail(x, kHintText, NodeWord(x, offsetof(CDFIELDHINT, HintTextLength)), &hint);
    WORD status = Append(ctx, "<input name=\"");
    if (!status) status = PutValue(ctx, std::string_view(name ? name : "", name ? strnlen(name, n) : 0));
    if (!status && hintLength) {
        status = Append(ctx, "\" placeholder=\"");
        if (!status) status = PutValue(ctx, std::string_view(hint, strnlen(hint, hintLength)));
    }
    if (!status) status = Append(ctx, "\" value=\"\"");
    if (!status) Append(ctx, hotspot::EmptyElementEnd(ctx));
    return 0;
}

WORD ProcessXMLKeyword(xml_properties *ctx, const record_storage *keyword, int mode) {
    if (!ctx) return 0;
    const bool fromDriver = keyword == nullptr;
    const record_storage *r = fromDriver ? ctx->current_record : keyword;
    if (!r || r->signature != SIG_CD_KEYWORD || r->length < kKeywordFixed) return 0;
    stream::TextEnd(ctx);
    const WORD count = NodeWord(r, offsetof(CDKEYWORD, Count));
    const bool radio = NodeWord(r, offsetof(CDKEYWORD, Flags)) & 0x1;
    const size_t lengths = kKeywordFixed + count + 2, texts = lengths + size_t(count) * 2;
    if (texts > r->length) return 0;
    const BYTE *text = nullptr, *background = nullptr;
    EntryColours(r, text, background);
    const FONTID font = NodeDword(r, offsetof(CDKEYWORD, FontID));
    size_t at = texts;
    WORD status = 0;
    for (WORD i = 0; i < count && !status; ++i) {
        const size_t length = NodeWord(r, static_cast<DWORD>(lengths + 2 * i));
        if (!length) continue;
        if (at + length > r->length) break;
        const std::string_view entry(reinterpret_cast<const char *>(r->data + at), length);
        at += length;
        const bool selected = r->data[kKeywordFixed + i] == '1';
        std::string_view display, value;
        SplitEntry(entry, display, value);
        char name[96] = "";
        if (radio)
            std::snprintf(name, sizeof name, "<input disabled=\"disabled\" type=\"radio\" name=\"grp%ld\" value=\"",
                          static_cast<long>(r->sequence));
        else if (fromDriver || mode == 2 || (mode == 1 && selected))
            std::snprintf(name, sizeof name, "<input disabled=\"disabled\" type=\"checkbox\" name=\"option%d\" value=\"",
                          i + 1);
        else if (mode == 0 && selected)
            std::snprintf(name, sizeof name, "<input disabled=\"disabled\" type=\"text\" name=\"option%d\" value=\"", i + 1);
        if (*name && EPub(ctx)) {
            const bool text0 = !radio && mode == 0 && !fromDriver;
            status = EPubControl(ctx, radio, !text0, selected, value);
            if (!status) status = Append(ctx, " ");
        } else if (*name) {
            status = Append(ctx, name);
            if (!status) status = PutValue(ctx, value);
            const bool text0 = !radio && mode == 0 && !fromDriver;
            // A bare attribute is not well-formed XHTML.
            const bool bare = radio && ctx->generation_kind != XKIND_XHTML;
            const char *end = !selected || text0 ? "\"" : bare ? "\" checked" : "\" checked=\"checked\"";
            if (!status) status = Append(ctx, end);
            if (!status) status = Append(ctx, hotspot::EmptyElementEnd(ctx));
            if (!status && text0) status = Append(ctx, " ");
        }
        if (status || (!fromDriver && mode == 0) || display.empty()) continue;
        CalculateXMLFontString(&font, text, background, ctx, 0, 0, 0, 0, 0);
        status = CopyTranslatedText(ctx, display.data(), static_cast<WORD>(display.size()), 0, 0, 0);
        if (!status) status = Append(ctx, " ");
        if (!status && !fromDriver && mode == 2 && count > 1 && i + 1 < count) status = Append(ctx, "<br />");
        if (TagOnXMLStack(ctx, 0, "</span>", 0)) PopXMLStack(ctx, 0, "</span>", 1, 1, 0, 0, 0);
    }
    return 0;
}
