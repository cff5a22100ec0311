// Sections met by the stream driver. In the section markup form the paragraph that holds
// the bar becomes the section's container ("RTSection<style>", id "sctn<N>"), a header
// element carries the title in one of eleven border styles, and a content element
// ("sctn<N>c") holds what follows until the hotspot end. Container and content close as
// one entry of the open-tag stack, so whatever the section holds is closed inside it and a
// range that ends before the hotspot end still closes the section. The tag form writes the
// configured (or default) expand and collapse markup around an "<h3>" title.
#include "render/html/sections.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "render/html/css_text.h"
#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

namespace {

// The container and content elements of a section, closed together.
constexpr char kSectionClose[] = "</div></div>";
constexpr DWORD kExpanded = 0x2;
constexpr DWORD kAutoExpand = 0x10;
constexpr DWORD kAutoCollapse = 0x100;
constexpr DWORD kFormulaTitle = 0x2000;
constexpr DWORD kHideTitleExpanded = 0x4000;
constexpr DWORD kColourWord = 0x4000000;
constexpr WORD kSectionElementType = 128;
// Highest slot used in ctx->section_bars. Depth() caps the hotspot depth at it, so a hotspot at
// depth 60 uses slot 49 together with every other one that deep.
constexpr WORD kMaxDepth = 49;
constexpr size_t kTitleSize = 4096;

// Returns the status of the append. The callers keep the first nonzero status and skip the writes
// after it, while closing spans and stack bookkeeping still run.
WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

// Decides whether a section can fold at all. Without this flag ReadBar treats each bar as
// expanded, and no ids for the marker or click handlers are written.
bool SectionsInCss(const xml_properties *ctx) { return ctx->html_flags & XHTML_SECTIONS_CSS; }
bool Pseudo(const xml_properties *ctx) { return ctx->element_flags & XELEMENT_PSEUDO_SCRIPT; }
const char *Nbsp(const xml_properties *ctx) { return ctx->blank_entity ? ctx->blank_entity : "&nbsp;"; }
WORD Depth(const xml_properties *ctx) { return std::min(ctx->hotspot_depth, kMaxDepth); }

// What the bar and the records right after it say.
struct Bar {
    DWORD flags = 0;
    FONTID font = 0;
    // Runs from 0 to 10 and indexes kStyles. The bar's flags can give 0 to 7; a data-flags record
    // gives 7 to 10.
    unsigned style = 0;
    bool expanded = true;
    bool hideTitle = false;  // expanded, with the title hidden when expanded
    // Goes into the id of the marker span, as in "sctne3c" for letter 'e' and section 3. It
    // follows the bar's flags alone, so it can be 'c' while expanded is true.
    char letter = 'c';
    // "#rrggbb" when a complete CDCOLOR follows the bar, and empty when that record is too short.
    // Otherwise it is the colour of the bar's font.
    char colour[32] = "";
    const record_storage *colourRecord = nullptr;  // a CDCOLOR right after the bar
    char title[kTitleSize] = "";
    // Points into the bar record's own data, so it is usable as long as the record is. It stays
    // null when the bar has no title.
    const char *rawTitle = nullptr;
    WORD rawLength = 0;
};

// Gathers all that the title and content writers need, so that they don't go back to the records.
// The order matters: hideTitle depends on expanded, and the title is translated only once it is
// known not to be hidden.
void ReadBar(xml_properties *ctx, const record_storage *bar, Bar &b) {
    b.flags = NodeDword(bar, offsetof(CDBAR, Flags));
    b.font = NodeDword(bar, offsetof(CDBAR, FontID));
    // Bits 28 to 30 hold the style: flags of 0x30000000 give style 3. A matching data-flags record
    // below replaces this value.
    b.style = (b.flags >> 28) & 7;
    // A data-flags record right after the bar, or one record later, names the newer styles.
    const record_storage *candidates[2] = {bar->next, bar->next ? bar->next->next : nullptr};
    for (const record_storage *r : candidates) {
        if (r && r->signature == SIG_CD_DATAFLAGS &&
            NodeWord(r, offsetof(CDDATAFLAGS, ElementType)) == kSectionElementType) {
            const DWORD value = NodeDword(r, 12) & 7;
            // Values 0, 1 and 2 give styles 7, 8 and 9, and 3 to 7 all give 10, so the result
            // stays inside kStyles whatever the record holds.
            b.style = value == 0 ? 7 : value == 1 ? 8 : value == 2 ? 9 : 10;
            break;
        }
    }
    const bool css = SectionsInCss(ctx);
    // A section that cannot fold must show its content, since nothing on the page could open it.
    // Otherwise auto-collapse wins over both expand flags: 0x2 or 0x10 alone is expanded, 0x110 is
    // collapsed, and so is a bar with none of the three.
    if ((ctx->element_flags & XELEMENT_EXPAND_ALL) || !css)
        b.expanded = true;
    else
        b.expanded = !((b.flags & kAutoCollapse) || !(b.flags & (kExpanded | kAutoExpand)));
    b.letter = ((b.flags & kAutoCollapse) || !(b.flags & kAutoExpand)) ? 'c' : 'e';
    if (bar->next && bar->next->signature == SIG_CD_COLOR) {
        b.colourRecord = bar->next;
        // The colour field starts with a two-byte flag word, so red, green and blue are bytes 2, 3
        // and 4. The length test keeps the read inside a short record.
        const BYTE *c = bar->next->data + offsetof(CDCOLOR, Color);
        if (bar->next->length >= sizeof(CDCOLOR)) std::snprintf(b.colour, sizeof b.colour, "#%02x%02x%02x", c[2], c[3], c[4]);
    } else {
        CalculateColorString(FONT_COLOR(b.font), b.colour, sizeof b.colour, COLOR_FORM_RGB);
    }
    // The title follows the fixed structure, two bytes later when the flags announce an extra
    // word. The record's last byte is not counted: six bytes after start give a title of five, and
    // a single byte gives no title.
    const DWORD start = sizeof(CDBAR) + ((b.flags & kColourWord) ? 2 : 0);
    if (bar->length > start + 1) {
        b.rawTitle = reinterpret_cast<const char *>(bar->data + start);
        b.rawLength = static_cast<WORD>(std::min<DWORD>(bar->length - start - 1, 0xFFFF));
    }
    b.hideTitle = b.expanded && (b.flags & kHideTitleExpanded);
    if (!b.hideTitle && b.rawTitle)
        CopyTranslatedTextToBuffer(ctx, b.rawTitle, b.rawLength, b.title, sizeof b.title, 0, 0,
                                   (b.flags & kFormulaTitle) ? 1 : 0, 0, 0);
}

// A triangle pointing down for an open section and right for a closed one. A hidden title gets a
// blank instead, so the cell it stands in is not left empty.
const char *Marker(const xml_properties *ctx, const Bar &b) {
    if (b.hideTitle) return Nbsp(ctx);
    return b.expanded ? "&#x25BC;" : "&#x25B6;";
}

// Closes an open font span of the title, unless a cell, block, paragraph or link lies
// nearer.
void CloseTitleSpan(xml_properties *ctx) {
    // Both tests must hold: the span has to be nearer than each of the five barriers. Otherwise
    // the pop would also close a cell, block, paragraph or link that was opened after the span.
    if (TagOnXMLStackBeforeView(ctx, 0, "</span>", "</td>", "</th>", "</div>") &&
        TagOnXMLStackBeforeView(ctx, 0, "</span>", "</p>", "</a>"))
        PopXMLStack(ctx, 0, "</span>", 1, 1, 0, 0, 0);
}

void TitleFont(xml_properties *ctx, const Bar &b) {
    // The renderer hook may be unset, in which case the title simply gets no font markup. What it
    // opens is closed again by CloseTitleSpan.
    if (const auto markup = stream::kDriverRenderers.font_markup) markup(&b.font, nullptr, nullptr, ctx, 0, 0, 0, 0, 0);
}

// True when the text from `from` to `end` holds nothing but tags: the paragraph's element
// has no content that turning it into the container would drop.
bool OnlyTags(const char *from, const char *end) {
    // The scan starts just behind a '>', so outside any tag. "</span><b>" passes and an empty
    // range passes, but "<b>x" fails, and so does a single blank between tags.
    bool inTag = false;
    for (const char *p = from; p < end; ++p) {
        if (*p == '<') inTag = true;
        else if (*p == '>') inTag = false;
        else if (!inTag) return false;
    }
    return true;
}

// Turns the element of the paragraph that holds the bar into the section's container.
WORD OpenContainer(xml_properties *ctx, const Bar &b, int number) {
    const bool pTags = ctx->structure_flags & XSTRUCT_P_TAGS;
    const char *closing = pTags ? "</p>" : "</div>";
    // The paragraph's entry leaves the tag stack first. From here on the element is closed by the
    // section's entry, which MarkupForm pushes, and a leftover entry would close one element too
    // many.
    if (TagOnXMLStack(ctx, 0, closing, 0)) PopXMLStack(ctx, 0, closing, 1, 1, 0, 0, 1);
    const size_t end = stream::TextEnd(ctx);
    char *text = ctx->output_buffer;
    CssBuffer<128> container;
    // Walks back from the end of the text to the paragraph's start tag. If something stands in the
    // way, the loop breaks and a new container is written after the existing text instead.
    for (size_t i = end; i-- > 0;) {
        if (text[i] != '<') continue;
        const char *tag = text + i;
        if (pTags && std::strncmp(tag, "<p ", 3) == 0) {
            const char *close = std::strchr(tag, '>');
            if (!close || !OnlyTags(close + 1, text + end)) break;
            container.Add("<div class='RTSection%u' id='sctn%d'>", b.style, number);
            *ctx->write_cursor = '\0';
            // Cuts the output back to the '<' of the paragraph's start tag, so that the tag and
            // the empty tags after it are replaced by the container. Clearing up to the old end
            // leaves no remains behind the cursor.
            ctx->write_cursor = text + i;
            std::memset(ctx->write_cursor, 0, end - i);
            return Append(ctx, container.c_str());
        }
        if (!pTags && std::strncmp(tag, "<div", 4) == 0) {
            const char *close = std::strchr(tag, '>');
            const char *cls = std::strstr(tag, "class=");
            // A div that already has a class is not reused, because the container adds its own and
            // a tag may carry the attribute once. The comparison with close ignores a class that
            // belongs to a later tag.
            if (!close || (cls && cls < close) || !OnlyTags(close + 1, text + end)) break;
            container.Add(" class='RTSection%u' id='sctn%d'>", b.style, number);
            // Keeps the div's start tag up to its '>', with the attributes it has, and drops the
            // rest. "<div style='x'>" becomes "<div style='x' class='RTSection3' id='sctn5'>" for
            // style 3 and section 5.
            const size_t at = static_cast<size_t>(close - text);
            std::memset(text + at, 0, end - at);
            ctx->write_cursor = text + at;
            return Append(ctx, container.c_str());
        }
        // Span tags and closing tags of the paragraph's own element may be passed on the way back.
        // Any other tag means that the paragraph's start is not directly in front, so the search
        // ends.
        if (std::strncmp(tag, "<span", 5) != 0 && std::strncmp(tag, "</span", 6) != 0 &&
            std::strncmp(tag, pTags ? "</p" : "</div", pTags ? 3 : 5) != 0)
            break;
    }
    container.Add("<div class='RTSection%u' id='sctn%d'>", b.style, number);
    return Append(ctx, container.c_str());
}

struct StyleRow {
    const char *header;   // closes the header's start tag (styles 0 to 6)
    const char *content;  // the content element's style
};

// Indexed by Bar::style. The strings are formats, so their placeholders must match the arguments
// passed: one colour, but for row 7 a colour and two margins. Each content string also ends the
// style attribute and the start tag that MarkupForm leaves open. The header is null from row 7 on,
// because those titles have their own functions.
const StyleRow kStyles[] = {
    {" style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">",
     "border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px 0;margin-bottom:8px;\" >"},
    {" style=\"border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
     "border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;\" >"},
    {" style=\"border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
     "border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;\" >"},
    {" style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;\">",
     "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;margin-bottom:8px;\" >"},
    {" style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
     "border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;\" >"},
    {" style=\"border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
     "border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;\" >"},
    {" style=\"background-color:%s;\">",
     "border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; border-width:1px 0 1px 0;\" >"},
    {nullptr,
     "border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px 0px;border-width:0px 0px 1px 0px;\" >"},
    {nullptr, "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px 0;margin-bottom:8px;\" >"},
    {nullptr, "border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px 0;margin-bottom:8px;\" >"},
    {nullptr,
     "border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; border-width:0px 0 1px 0;\" >"},
};

WORD Write(xml_properties *ctx, const CssText &text) { return Append(ctx, text.c_str()); }

// The spacing attributes of the title tables; an EPUB page has them in the style alone.
const char *TableSpacing(const xml_properties *ctx) { return EPubPage(ctx) ? "" : " cellspacing='0' cellpadding='0'"; }

// Title markup of styles 0 to 6.
WORD TitleSimple(xml_properties *ctx, const Bar &b, int number) {
    CssBuffer<512> head;
    // The flag drops the dashed line of style 1, so the header's start tag is just ended.
    // MarkupForm makes the same test for the content element, and the two must agree.
    if (b.style == 1 && (ctx->element_flags & XELEMENT_NO_SECTION_LINES))
        head.Put(">");
    else
        head.Add(kStyles[b.style].header, b.colour);
    WORD status = Write(ctx, head);
    TitleFont(ctx, b);
    CssBuffer<256> marker;
    if (SectionsInCss(ctx))
        marker.Add("<span style=\"color:%s;\" id=\"sctn%c%dc\">%s</span>", b.colour, b.letter, number,
                   b.expanded ? "&#x25BC;" : "&#x25B6;");
    else
        marker.Add("<span style=\"color:%s;\">&#x25BC;</span>", b.colour);
    if (!status) status = Write(ctx, marker);
    if (!status) status = Append(ctx, b.title);
    // Runs even after a failed write, so that the title's span does not stay on the tag stack.
    CloseTitleSpan(ctx);
    // Closes the header element that MarkupForm opened. That element is never pushed on the tag
    // stack, so each title function has to end it itself.
    return status ? status : Append(ctx, "</div>");
}

// Ends the header's start tag and puts the title into a table of one cell whose background fades
// from the section's colour, starting at the side where the text starts.
WORD TitleGradient(xml_properties *ctx, const Bar &b, int number) {
    const char *direction = ctx->paragraph_rtl ? "to left" : "to right";
    CssBuffer<1024> head;
    head.Add("><table class='RTSection%u'%s style='width:95%%;border:none;padding:0;"
             "border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td",
             b.style, TableSpacing(ctx));
    // The colour fades to white, except that white itself fades to black, since a fade from
    // "#ffffff" to "#ffffff" would not be seen.
    const char *end = stristr(b.colour, "ffffff") ? "#000000" : "#ffffff";
    if (EPubPage(ctx))
        head.Add(" style=\"background:linear-gradient(%s, %s, %s); background-color:%s;\">", direction, b.colour, end,
                 b.colour);
    else if (stristr(b.colour, "ffffff"))
        head.Add(" bgcolor='%s' style=\"background:linear-gradient(%s, %s, #000000); background-color:%s;\">", b.colour,
                 direction, b.colour, b.colour);
    else
        head.Add("  bgcolor='%s' style=\"background:linear-gradient(%s, %s, #ffffff); background-color:%s;\">", b.colour,
                 direction, b.colour, b.colour);
    WORD status = Write(ctx, head);
    TitleFont(ctx, b);
    CssBuffer<256> marker;
    if (SectionsInCss(ctx))
        marker.Add("<span id=\"sctn%c%dc\">%s</span>", b.letter, number, Marker(ctx, b));
    else
        marker.Put(b.hideTitle ? Nbsp(ctx) : "&#x25BC;");
    if (!status) status = Write(ctx, marker);
    if (!status) status = Append(ctx, b.title);
    CloseTitleSpan(ctx);
    return status ? status : Append(ctx, "</td></tr></table></div>");
}

// Writes styles 8 and 9 as a filled table cell; style 9 adds a second cell as the slanted edge of
// the tab. The triangle has no id of its own here.
WORD TitleTab(xml_properties *ctx, const Bar &b) {
    char style[XP_STYLE_BUFFER_SIZE] = "";
    if (const auto markup = stream::kDriverRenderers.font_markup) {
        // Remembers the top of the tag stack, lets the font renderer add its entries, then pops
        // back to that point. The font's style text is copied from the session's shared buffer at
        // once, because it is written into two cells after further calls.
        xml_stack_entry *mark = ctx->tag_stack;
        markup(&b.font, nullptr, nullptr, ctx, 1, 0, ctx->paragraph_rtl ? 1 : 0, 0, 1);
        PopXMLStackToPointToBuffer(ctx, 0, mark, nullptr, 0);
        std::snprintf(style, sizeof style, "%s", ctx->session->scratch2);
    }
    // The raw bytes of a formula title are the formula, not its result, so the translated text is
    // measured instead.
    size_t measure = (b.flags & kFormulaTitle) ? std::strlen(b.title) + 1 : b.rawLength;
    measure = std::max<size_t>(measure, 16);
    CssBuffer<XP_STYLE_BUFFER_SIZE * 2> head;
    // An EPUB page gives the direction as an attribute: its style sheets may not.
    const char *spacing = !EPubPage(ctx) ? TableSpacing(ctx) : ctx->paragraph_rtl ? " dir='rtl'" : "";
    head.Add("><table class='RTSection%u'%s style=\"border:none;padding:0;border-spacing:0;"
             "width:40%%;",
             b.style, spacing);
    if (ctx->paragraph_rtl) head.Put(EPubPage(ctx) ? "text-align: right;" : "direction: rtl;text-align: right;");
    if (EPubPage(ctx))
        head.Add("\"><tr><td style='%sborder: none; background-color:%s;'>&#x25BC;", style, b.colour);
    else
        head.Add("\"><tr><td bgcolor='%s' style='%sborder: none; background-color:%s;'>&#x25BC;", b.colour, style, b.colour);
    WORD status = Write(ctx, head);
    if (!status) status = Append(ctx, b.title);
    CloseTitleSpan(ctx);
    CssBuffer<XP_STYLE_BUFFER_SIZE> tail;
    tail.Put("</td>");
    // A coloured bottom border meeting a transparent side border draws a slanted edge, on the left
    // for right-to-left text. Its height grows by 1.5em for every 60 characters: a measure of 59
    // gives 1.5em, 60 gives 3.0em and 130 gives 4.5em.
    if (b.style == 9)
        tail.Add("<td style=\"%swidth:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;\"></td>"
                 "</tr></table></div>",
                 style, 1.5 * double(measure / 60 + 1), b.colour, ctx->paragraph_rtl ? "left" : "right");
    else
        tail.Put("</tr></table></div>");
    return status ? status : Write(ctx, tail);
}

// Splits a post-reply title at "---" (any case) into up to three parts.
void SplitTitle(const char *title, std::string_view parts[3]) {
    // "A---B---C---D" gives "A", "B" and "C---D", as the third part takes all that is left.
    // Without a separator the whole title is the first part and the others stay empty. The parts
    // point into title, which must outlive them.
    std::string_view rest(title);
    for (int i = 0; i < 3; ++i) {
        if (i == 2) {
            parts[i] = rest;
            break;
        }
        const size_t at = rest.find("---");
        if (at == std::string_view::npos) {
            parts[i] = rest;
            break;
        }
        parts[i] = rest.substr(0, at);
        rest.remove_prefix(at + 3);
    }
}

// Builds a table row of four cells: the marker, the first part of the title, the third part, and
// the second part aligned to the right. "A---B---C" therefore reads A, C, B.
WORD TitlePostReply(xml_properties *ctx, const Bar &b, int number) {
    std::string_view parts[3];
    SplitTitle(b.title, parts);
    if (!parts[2].empty()) ctx->section_title_split = 1;
    CssBuffer<1024> head;
    head.Add(" style=\"margin-top:2px;\"><table class='sctnht' style='width:100%%; border-spacing:0;border-collapse:collapse;'>"
             "<tr style='vertical-align:middle;'><td style='width:16px;padding:0.0000in 0.0403in; border-color:%s;"
             "border-style:solid none solid solid; border-width:1px 0 1px 1px;'>",
             b.colour);
    WORD status = Write(ctx, head);
    TitleFont(ctx, b);
    CssBuffer<256> marker;
    if (SectionsInCss(ctx))
        marker.Add("<span style=\"color:%s;\" id=\"sctn%c%dc\">%s</span>", b.colour, b.letter, number, Marker(ctx, b));
    else
        marker.Add("<span style=\"color:%s;\">%s</span>", b.colour, b.hideTitle ? Nbsp(ctx) : "&#x25BC;");
    if (!status) status = Write(ctx, marker);
    // A span may not cross a table cell, so the font is closed before the cell ends and opened
    // again by TitleFont in the next one.
    CloseTitleSpan(ctx);
    if (!status) status = AddBRElement(ctx, 0, 0);
    const bool epub = EPubPage(ctx);
    CssBuffer<512> main;
    main.Add(epub ? "</td><td style='width:22%%; padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid "
                    "solid none; border-width:1px 1px 1px 0;'>"
                  : "</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid "
                    "solid none; border-width:1px 1px 1px 0;'>",
             b.colour);
    if (!status) status = Write(ctx, main);
    TitleFont(ctx, b);
    CssBuffer<kTitleSize * 2> rest;
    // The parts are views into the title without a terminator of their own, so each is written
    // with an explicit length.
    rest.Add("%.*s", int(parts[0].size()), parts[0].data());
    if (!status) status = Write(ctx, rest);
    CloseTitleSpan(ctx);
    // With relative sizes on, the third part is sized "100%" or "1em" depending on the percent
    // flag; without them it is "10pt". The second part keeps 10pt in either case.
    const char *size = (ctx->feature_flags & XFEATURE_RELATIVE_PT)
                           ? ((ctx->feature_flags & XFEATURE_PERCENT_PT) ? "100%" : "1em")
                           : "10pt";
    CssBuffer<kTitleSize * 2> tail;
    if (epub) {
        // The same cells with their widths, colours and alignment as CSS.
        tail.Add("</td><td style='width:53%%; padding: 0.0000in 0.0403in; border: 1px solid %s; border-right: none;"
                 "vertical-align:middle; background-color:#e0f1ff;'><span style='font-size: %s; color: rgb(66,66,130); "
                 "font-family: sans-serif; '>%.*s",
                 b.colour, size, int(parts[2].size()), parts[2].data());
        tail.Add("</span></td><td style='width:192px; padding: 0.0000in 0.0403in; border:1px solid %s;border-left:none;"
                 "vertical-align:middle; background-color:#e0f1ff;'><div style='text-align:right;'><span "
                 "style='font-size: 10pt; color: rgb(66,66,130); font-family: sans-serif; '>%.*s</span></div></td></tr>"
                 "</table></div>",
                 b.colour, int(parts[1].size()), parts[1].data());
        return status ? status : Write(ctx, tail);
    }
    tail.Add("</td><td width='53%%' style='padding: 0.0000in 0.0403in; border: 1px solid %s; border-right: none;"
             "vertical-align:middle;' bgcolor='#e0f1ff'><span style='font-size: %s; color: rgb(66,66,130); "
             "font-family: sans-serif; '>%.*s",
             b.colour, size, int(parts[2].size()), parts[2].data());
    tail.Add("</span></td><td width='192' style='padding: 0.0000in 0.0403in; border:1px solid %s;border-left:none;"
             "vertical-align:middle;' bgcolor='#e0f1ff'><div align='right'><span style='font-size: 10pt; "
             "color: rgb(66,66,130); font-family: sans-serif; '>%.*s</span></div></td></tr></table></div>",
             b.colour, int(parts[1].size()), parts[1].data());
    return status ? status : Write(ctx, tail);
}

// Writes container, header with title, and the start of the content element, then leaves container
// and content open for the records that follow. ProcessXMLSectionEnd closes them through the stack
// entry pushed here.
WORD MarkupForm(xml_properties *ctx, record_storage *bar) {
    if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
    auto b = std::make_unique<Bar>();
    ReadBar(ctx, bar, *b);
    // The counter is raised at the end, so all ids of one section agree: after three sections they
    // are "sctn4", "sctn4h" and "sctn4c".
    const int number = ctx->section_counter + 1;
    WORD status = OpenContainer(ctx, *b, number);
    CssBuffer<256> header;
    header.Add("<div id='sctn%dh' ", number);
    if (SectionsInCss(ctx)) {
        if (Pseudo(ctx))
            header.Add("class='expandCollapseSection_%d ", number);
        else
            header.Add("onClick=\"expandCollapseSection(%d)\" ", number);
    }
    // In the pseudo-script case the class attribute is already open and holds the name that the
    // script looks for. The "sctnh-" name below joins the same attribute, so the quote must not be
    // opened twice.
    if (!(SectionsInCss(ctx) && Pseudo(ctx))) header.Put("class='");
    const record_storage *c = b->colourRecord;
    // The colour enters the class name when the low bit of the record's flag word is set;
    // otherwise it is 000000. Red with font 10 gives "sctnh-ff000010", as the font is written in
    // decimal.
    if (c && (NodeWord(c, offsetof(CDCOLOR, Color)) & 1) && c->length >= sizeof(CDCOLOR)) {
        const BYTE *rgb = c->data + offsetof(CDCOLOR, Color);
        header.Add("sctnh-%02x%02x%02x%lu' ", rgb[2], rgb[3], rgb[4], static_cast<unsigned long>(b->font));
    } else {
        header.Add("sctnh-000000%lu'", static_cast<unsigned long>(b->font));
    }
    if (!status) status = Write(ctx, header);
    if (!status) {
        if (b->style <= 6)
            status = TitleSimple(ctx, *b, number);
        else if (b->style == 7)
            status = TitleGradient(ctx, *b, number);
        else if (b->style <= 9)
            status = TitleTab(ctx, *b);
        else
            status = TitlePostReply(ctx, *b, number);
    }
    CssBuffer<512> content;
    // The style attribute stays open here and is finished by the style's content string. A
    // collapsed section starts with "display:none"; one that cannot fold gets no display value.
    if (SectionsInCss(ctx))
        content.Add("<div class='sctnc%u' id='sctn%dc' style=\"display:%s;", b->style, number,
                    b->expanded ? "block" : "none");
    else
        content.Add("<div class='sctnc%u' id='sctn%dc' style=\"", b->style, number);
    if (b->style == 1 && (ctx->element_flags & XELEMENT_NO_SECTION_LINES))
        content.Put("border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;\" >");
    else if (b->style == 7)
        content.Add(kStyles[7].content, b->colour, ctx->paragraph_rtl ? 0 : 50, ctx->paragraph_rtl ? 50 : 0);
    else
        content.Add(kStyles[b->style].content, b->colour);
    if (!status) status = Write(ctx, content);
    // One entry stands for both elements, so they can't be closed apart. The slot in section_bars
    // tells ProcessXMLSectionEnd that a section is open at this depth; entry and slot must be set
    // together.
    PushXMLStackWithID(ctx, 0, kSectionClose, Depth(ctx));
    ctx->section_bars[Depth(ctx)] = bar;
    ++ctx->section_counter;
    return status;
}

// Writes an opening part, the title and a closing part. Each part comes from the configured
// property if there is one, and otherwise from defaults that depend on whether sections can fold.
WORD TagForm(xml_properties *ctx, record_storage *bar) {
    auto b = std::make_unique<Bar>();
    ReadBar(ctx, bar, *b);
    const int number = ctx->section_counter + 1;
    const char *props = ctx->properties ? ctx->properties : "";
    char value[1024];
    char work[11];
    const bool css = SectionsInCss(ctx);
    // Foldable sections have a title in any case, since it is what the reader clicks. The others
    // have one when the property asks for it.
    const bool withTitle = css || ExtractPropertyBOOL(props, "SectionIncludeTitle=", work, 0);
    const char *display = b->expanded ? "block" : "none";
    const char *icons = ctx->local_symbols ? "icons/" : "/icons/";
    CssBuffer<1024> link;
    if (Pseudo(ctx))
        link.Add("<a href=\"#\" class=\"expandCollapseSection_%d\">%c", number, '\n');
    else
        link.Add("<a href=\"#\" onclick=\"expandCollapseSection(%d)\">%c", number, '\n');

    WORD status = 0;
    CssBuffer<2048> open;
    if (ExtractProperty_s(props, "SectionOpenTag=", value, sizeof value - 1)) {
        open.Put(value);
    } else if (css) {
        // Closes the open div, normally the paragraph's, so that the section's own div does not
        // end up inside it.
        if (TagOnXMLStack(ctx, 0, "</div>", 0)) PopXMLStack(ctx, 0, "</div>", 1, 1, 0, 0, 1);
        open.Add("%c<div id=\"sctn%dc\" style=\"display:%s;\">%c", '\n', number, display, '\n');
        open.Put(link.c_str());
        open.Add("<h3><img src='%sexpand.gif' alt='expand section' border='0'>%c", icons, '\n');
    } else {
        open.Put(withTitle ? "<hr /><h3>" : "<hr />");
    }
    status = Write(ctx, open);
    // Translated anew, because ReadBar leaves its title empty when it is hidden while expanded,
    // and this form shows it regardless.
    char title[kTitleSize] = "";
    if (withTitle && b->rawTitle)
        CopyTranslatedTextToBuffer(ctx, b->rawTitle, b->rawLength, title, sizeof title, 0, 0, 0, 0, 0);
    if (!status && withTitle) status = Append(ctx, title);
    CssBuffer<kTitleSize * 2> close;
    bool push = false;
    if (ExtractProperty_s(props, "SectionCloseTag=", value, sizeof value - 1)) {
        close.Put(value);
    } else if (css) {
        close.Add("</h3></a></div>%c<div id=\"sctn%dc\" style=\"display:%s;\">%c", '\n', number, display, '\n');
        close.Put(link.c_str());
        close.Add("<h3><img src='%scollapse.gif' alt='collapse section' border='0'>%c%s</h3></a>%c", icons, '\n', title,
                  '\n');
        // This default leaves its last div open for the section's content. The other two branches
        // push nothing, so configured closing markup gets no "</div>" from the tag stack.
        push = true;
    } else if (withTitle) {
        close.Put("</h3>");
    }
    if (!status) status = Write(ctx, close);
    if (push) PushXMLStackWithID(ctx, 0, "</div>", Depth(ctx));
    ++ctx->section_counter;
    return status;
}

}  // namespace

WORD ProcessXMLSectionBar(xml_properties *ctx, stream::StreamCall &) {
    record_storage *bar = ctx ? ctx->current_record : nullptr;
    if (!bar) return 0;
    const WORD status = (ctx->feature_flags & XFEATURE_SECTIONS) ? MarkupForm(ctx, bar) : TagForm(ctx, bar);
    // Moves on by the bar alone, whatever the status. Colour and data-flags records after it were
    // just looked at, and the driver still meets them.
    ctx->current_record = bar->next;
    return status;
}

// Closes first the divs that carry this hotspot's depth, as TagForm pushes them, and then a
// section of the markup form. Without an open section it just deals with the end record.
WORD ProcessXMLSectionEnd(xml_properties *ctx, stream::StreamCall &call) {
    record_storage *end = ctx ? ctx->current_record : nullptr;
    if (!end) return 0;
    const WORD depth = Depth(ctx);
    if ((SectionsInCss(ctx) || (ctx->feature_flags & XFEATURE_SECTIONS)) && depth > 0) {
        // Repeats because several divs may carry the same depth. The break matters: if nothing is
        // popped, the test would stay true and the loop would not end.
        while (TagOnXMLStackWithID(ctx, 0, "</div>", 0) == depth)
            if (!PopXMLStack(ctx, 0, "</div>", 1, 1, 0, 0, 0)) break;
    }
    // Needs both the slot set by MarkupForm and a section entry not shut off by a table cell. A
    // section opened outside the current cell is therefore not closed from inside it.
    if ((ctx->feature_flags & XFEATURE_SECTIONS) && ctx->section_bars[depth] &&
        TagOnXMLStackBeforeView(ctx, 0, kSectionClose, "</td>", "</th>")) {
        // Lists inside the section close with it.
        for (const xml_stack_entry *e = ctx->tag_stack; e && std::strcmp(e->closing_tag, kSectionClose) != 0; e = e->next)
            if ((!std::strcmp(e->closing_tag, "</ul>") || !std::strcmp(e->closing_tag, "</ol>")) && ctx->list_level) {
                // Brings the list bookkeeping in line with the pop below, and must run before it,
                // while the entries can still be counted. Two lists open at level 2 clear slots 2
                // and 1 and leave level 0.
                ctx->list_slots[std::min<WORD>(ctx->list_level, 49)] = nullptr;
                --ctx->list_level;
            }
        PopXMLStack(ctx, 0, kSectionClose, 1, 1, 0, 0, 0);
        // Frees the slot, so that a later hotspot end at the same depth does not close an
        // enclosing section.
        ctx->section_bars[depth] = nullptr;
    }
    // In a nested call the end record stays current and the caller is told to stop. At level 0
    // there is no construct to end, so the walk goes on behind the record.
    if (call.level > 0) {
        call.end_call = true;
        return 0;
    }
    ctx->current_record = end->next;
    return 0;
}
