// Font styling: the markup of a text run's font. Two styles: a span whose CSS declarations
// state what differs from the document's default font (size, highlight, colour, decoration,
// shadows, family, direction), and, with "StandardFontTags=" or "HybridFontTags=", a font
// element with colour, HTML size, face and direction attributes. Both add the emphasis
// elements (b/strong, i/em, sup, sub; u and strike for the font element).
//
// The markup is built in the session's second scratch string, then appended at the write
// cursor unless the caller only computes it. What is opened is pushed on the main
// open-tag stack; the text-run renderer closes it at the end of the run.
//
// A property that "SuppressFonts=" names is never written, in either style.
#include "toolkit/css/css_rules.h"
#include "render/html/font_styling.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/style_block.h"
#include "render/html/text_translation.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"

namespace {

constexpr size_t kFaceRoom = 96;
constexpr size_t kColourRoom = 32;
constexpr size_t kShortestSpan = 15;  // a span shorter than this states nothing

// The session's second scratch string as an appendable text. Pieces are copied whole and
// numbers written by hand: a run's markup is built for every text run, and formatting
// each piece through printf cost more than the rest of the run. Whatever does not fit is
// cut off at the end of the scratch string, as a formatted write into it would cut it.
class Scratch {
public:
    explicit Scratch(ZADLsiSession *session) : text_(session->scratch2) { text_[0] = '\0'; }
    char *Text() const { return text_; }
    size_t Length() const { return length_; }
    // Inlined, so that a fixed piece that fits is copied at its known length by a few
    // moves rather than by a copy loop of unknown length.
    __attribute__((always_inline)) void Put(std::string_view piece) {
        const size_t room = ZV_SCRATCH_SIZE - 1 - length_;
        if (piece.size() <= room) {
            std::memcpy(text_ + length_, piece.data(), piece.size());
            length_ += piece.size();
        } else {
            std::memcpy(text_ + length_, piece.data(), room);
            length_ += room;
        }
        text_[length_] = '\0';
    }
    // A text that may be missing or empty (most are): measured only when it holds something.
    void PutText(const char *text) {
        if (text && text[0]) Put(std::string_view(text));
    }
    void Put(long number) {
        // Point sizes and HTML sizes: one or two digits.
        if (number >= 0 && number < 100) {
            const char digits[2] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
            Put(number < 10 ? std::string_view(digits + 1, 1) : std::string_view(digits, 2));
            return;
        }
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        Put(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text_ + length_, ZV_SCRATCH_SIZE - length_, format, args);
        va_end(args);
        Measure();
    }
    // Cuts the text back to `length` bytes.
    void Cut(size_t length) {
        length_ = length;
        text_[length_] = '\0';
    }
    // After something else appended at Text() + Length().
    void Measure() { length_ += std::strlen(text_ + length_); }

private:
    char *text_;
    size_t length_ = 0;
};

// The parts of a FONTID and of the render's view of it.
struct Run {
    BYTE face, attrib, colour, size;
    explicit Run(FONTID id)
        : face(FONT_FACE(id)), attrib(FONT_ATTRIB(id)), colour(FONT_COLOR(id)), size(FONT_SIZE(id)) {}
    bool SuperOrSub() const { return attrib && (FONT_IS_SUPER(attrib) || FONT_IS_SUB(attrib)); }
    bool SameLook(const Run &o) const {
        return face == o.face && attrib == o.attrib && colour == o.colour && size == o.size;
    }
};

struct Suppressed {
    bool face, size, attrib, colour;
    explicit Suppressed(const xml_properties *ctx)
        : face(ctx->content_flags & XCONTENT_NO_FONT_FACE), size(ctx->content_flags & XCONTENT_NO_FONT_SIZE),
          attrib(ctx->content_flags & XCONTENT_NO_FONT_ATTR), colour(ctx->content_flags & XCONTENT_NO_FONT_COLOR) {}
    bool All() const { return face && size && attrib && colour; }
};

WORD ColourFlags(const BYTE *value) { return static_cast<WORD>(value[0] | (value[1] << 8)); }

bool CurrentRecordIs(const xml_properties *ctx, WORD signature) {
    return ctx->current_record && ctx->current_record->signature == signature;
}

// Copies a name of `length` bytes into a buffer of `size` bytes, cut to what it holds.
// Returns the length copied.
size_t CopyName(char *name, size_t size, const char *text, size_t length) {
    if (size == 0) return 0;
    const size_t n = std::min(length, size - 1);
    std::memcpy(name, text, n);
    name[n] = '\0';
    return n;
}

// A name of n bytes equals the name b, held in an array of `room` bytes, without regard to
// case. This runs for every text run against the face names the render substitutes, which
// share their first word ("Default ..."): a name of another length differs, and a name
// spelt alike is found without the locale's case rules. The length is told from the bytes
// at n and before it: b does not end at n, or (mostly) ends before it. A shorter b that the
// test lets through (a stale byte before n) still fails the compares at its NUL. Nothing
// past b's array is read.
bool SameName(const char *a, size_t n, const char *b, size_t room) {
    if (n == 0) return b[0] == '\0';
    if (n >= room || b[n] != '\0' || b[n - 1] == '\0') return false;
    return std::memcmp(a, b, n) == 0 || strncasecmp(a, b, n) == 0;
}

// The family of a face: its name in the item's font table, a symbol font replaced by the
// "SymbolFont=" family ("ReplaceWingdings="), a standard face by its substitute. Sets the
// render's symbol font kind. Returns the name's length.
size_t FaceName(xml_properties *ctx, BYTE face, char *name, size_t size) {
    name[0] = '\0';
    size_t n = 0;
    if (ctx->item) ctx->item->FindFaceByID(face, name, size, &n);
    if (ctx->element_flags & XELEMENT_REPLACE_WINGDINGS) {
        WORD kind = SYMBOL_FONT_NONE;
        const char first = name[0];
        if (first == 'W' || first == 'w') {
            if (strncasecmp(name, "Wingding", 8) == 0)
                kind = std::strchr(name, '2') ? SYMBOL_FONT_WINGDINGS2
                       : std::strchr(name, '3') ? SYMBOL_FONT_WINGDINGS3
                                                : SYMBOL_FONT_WINGDINGS;
            else if (strcasecmp(name, "Webdings") == 0)
                kind = SYMBOL_FONT_WEBDINGS;
        } else if ((first == 'S' || first == 's') && strcasecmp(name, "Symbol") == 0) {
            kind = SYMBOL_FONT_SYMBOL;
        }
        if (kind != SYMBOL_FONT_NONE) {
            ctx->symbol_font_kind = kind;
            n = CopyName(name, size, ctx->symbol_font, ctx->symbol_font_length);
        }
    }
    for (int i = 0; i < XP_STANDARD_FACES && ctx->initial_fonts[i][0]; ++i)
        if (SameName(name, n, ctx->initial_fonts[i], sizeof ctx->initial_fonts[i]))
            return CopyName(name, size, ctx->substitute_fonts[i], ctx->substitute_font_lengths[i]);
    return FaceNameForPage(ctx, name, n, size);
}

// The colour of the run: the RGB colour when it is given and meant (a palette index of 0,
// or not black), else the palette entry of the index.
bool ExtendedColourMeant(const BYTE *extended, BYTE index) {
    return extended && (ColourFlags(extended) & COLOR_VALUE_FLAGS_ISRGB) &&
           (index == 0 || extended[2] || extended[3] || extended[4]);
}

// An RGB colour record that colours the text itself (not a highlight) states its colour
// even where the palette index is the document's default.
bool RgbTextColour(const BYTE *extended, BYTE index) {
    constexpr WORD kHighlights =
        COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW | COLOR_VALUE_FLAGS_HIGHLIGHT_PINK | COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE;
    return ExtendedColourMeant(extended, index) && !(ColourFlags(extended) & kHighlights);
}

void ColourText(const BYTE *extended, BYTE index, bool css, char *text, size_t size) {
    if (ExtendedColourMeant(extended, index)) {
        std::snprintf(text, size, css ? "rgb(%d,%d,%d)" : "#%02x%02x%02x", extended[2], extended[3], extended[4]);
        return;
    }
    if (CalculateColorString(index, text, size, css ? COLOR_FORM_RGB : COLOR_FORM_NAME) != 0) text[0] = '\0';
}

// Pops the stack down to `tag`, or to `alternative` when `tag` is not stacked, writing the
// closing tags into the scratch text.
void CloseInto(xml_properties *ctx, Scratch &scratch, const char *tag, const char *alternative) {
    const char *which = TagOnXMLStackView(ctx, 0, tag, 0) ? tag : alternative;
    if (!which || !TagOnXMLStack(ctx, 0, which, 0)) return;
    const size_t used = scratch.Length();
    PopXMLStackToBuffer(ctx, 0, which, 1, 1, scratch.Text() + used, ZV_SCRATCH_SIZE - used, 0, 0, 0);
    scratch.Measure();
}

void Open(xml_properties *ctx, Scratch &scratch, std::string_view open, std::string_view close) {
    scratch.Put(open);
    PushXMLStackView(ctx, 0, close);
}

// Bold and italic, each unless its element (either form) is already open.
void OpenBoldItalic(xml_properties *ctx, Scratch &scratch, const Run &run, bool strong) {
    if ((run.attrib & FONT_ATTRIB_BOLD) && !TagOnXMLStackView(ctx, 0, "</b>", 0) &&
        !TagOnXMLStackView(ctx, 0, "</strong>", 0))
        strong ? Open(ctx, scratch, "<strong>", "</strong>") : Open(ctx, scratch, "<b>", "</b>");
    if ((run.attrib & FONT_ATTRIB_ITALIC) && !TagOnXMLStackView(ctx, 0, "</i>", 0) &&
        !TagOnXMLStackView(ctx, 0, "</em>", 0))
        strong ? Open(ctx, scratch, "<em>", "</em>") : Open(ctx, scratch, "<i>", "</i>");
}

void OpenSuperSub(xml_properties *ctx, Scratch &scratch, const Run &run) {
    if ((run.attrib & FONT_ATTRIB_SUPER) && !(run.attrib & FONT_ATTRIB_EFFECT) &&
        !TagOnXMLStackView(ctx, 0, "</sup>", 0))
        Open(ctx, scratch, "<sup>", "</sup>");
    if ((run.attrib & FONT_ATTRIB_SUB) && !(run.attrib & FONT_ATTRIB_EFFECT) &&
        !TagOnXMLStackView(ctx, 0, "</sub>", 0))
        Open(ctx, scratch, "<sub>", "</sub>");
}

struct Call {
    xml_properties *ctx;
    Run run;
    Run current;
    Run base;  // the document's default font
    const BYTE *extended;
    const BYTE *background;
    bool forced_size, rtl, no_decoration, declarations_only;
    Suppressed off;
    FONTID font;
};

void Points(Scratch &s, int points) {
    if (points >= 0 && points < 100) {
        // Most sizes: the declaration built whole and put as one piece.
        char piece[] = "font-size: 00pt; ";
        constexpr size_t kDigits = 11;  // where the digits start
        size_t n = kDigits;
        if (points >= 10) piece[n++] = static_cast<char>('0' + points / 10);
        piece[n++] = static_cast<char>('0' + points % 10);
        std::memcpy(piece + n, "pt; ", 4);
        s.Put(std::string_view(piece, n + 4));
        return;
    }
    s.Put("font-size: ");
    s.Put(static_cast<long>(points));
    s.Put("pt; ");
}

void SizeDeclaration(const Call &c, Scratch &s) {
    const xml_properties *ctx = c.ctx;
    if (c.off.size) return;
    if (!ctx->force_font_size && !c.forced_size && c.run.size == c.base.size) {
        if (c.run.SuperOrSub()) Points(s, static_cast<int>(c.base.size * 0.8));
        return;
    }
    if (ctx->feature_flags & XFEATURE_RELATIVE_PT) {
        if (ctx->feature_flags & XFEATURE_PERCENT_PT)
            s.Format("font-size: %ld%%; ", static_cast<long>(c.run.size / 10.0 * 100.0 + 1e-9));
        else
            s.Format("font-size: %3.1fem; ", c.run.size / 10.0);
        return;
    }
    Points(s, c.run.SuperOrSub() ? static_cast<int>(c.run.size * 0.8) : c.run.size);
}

void HighlightDeclaration(const Call &c, Scratch &s) {
    if (!c.extended) return;
    const WORD flags = ColourFlags(c.extended);
    if (flags & COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW)
        s.Put("background: #ffffc2;");
    else if (flags & COLOR_VALUE_FLAGS_HIGHLIGHT_PINK)
        s.Put("background: #ffe0e6;");
    else if (flags & COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE)
        s.Put("background: #e0ffff;");
}

void ColourDeclarations(const Call &c, Scratch &s) {
    if (c.off.colour) return;
    if (c.ctx->force_font_color || c.run.colour != c.base.colour || RgbTextColour(c.extended, c.run.colour)) {
        char colour[kColourRoom];
        ColourText(c.extended, c.run.colour, true, colour, sizeof colour);
        s.Put("color: ");
        s.Put(colour);
        s.Put("; ");
    }
    if (c.background) s.Format("background-color: rgb(%d,%d,%d);", c.background[2], c.background[3], c.background[4]);
}

void DecorationDeclarations(const Call &c, Scratch &s) {
    if (c.off.attrib) return;
    const BYTE a = c.run.attrib;
    const bool underline = a & FONT_ATTRIB_UNDERLINE;
    if (a == c.base.attrib) {
        if (c.ctx->anchor_open && !underline) s.Put("text-decoration: none; ");
        return;
    }
    const bool strike = a & FONT_ATTRIB_STRIKEOUT;
    if (!c.no_decoration) {
        if (underline && strike)
            s.Put("text-decoration: underline line-through; ");
        else if (underline)
            s.Put("text-decoration: underline; ");
        else if (strike)
            s.Put("text-decoration: line-through; ");
        else if (c.ctx->anchor_open)
            s.Put("text-decoration: none; ");
    }
    if (!(c.ctx->css3_features & 2)) return;
    const char *offsets = (a & 0x90) == FONT_ATTRIB_EMBOSS     ? "1px 0px 1px"
                          : (a & 0xA0) == FONT_ATTRIB_EXTRUDE  ? "-1px -1px 1px"
                          : (a & 0xB0) == FONT_ATTRIB_SHADOW   ? "2px 2px 1px"
                                                               : nullptr;
    if (!offsets) return;
    if (c.ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++c.ctx->improvement_count;
    s.Format("text-shadow: %s %s; ", offsets, (c.ctx->css3_features & 1) ? "rgba(0,0,0,.2)" : "#888888");
}

bool FaceStated(const Call &c) {
    return !c.off.face && (c.ctx->force_font_face || c.run.face != c.base.face);
}

// The family (when stated) and the direction: right-to-left for such a run, which marks
// the render; left-to-right for every run after that.
// The pieces are views, so that the literals of the callers are copied at known lengths.
void FaceAndDirection(const Call &c, Scratch &s, bool stateFace, std::string_view faceBefore,
                      std::string_view faceAfter, std::string_view rtl, std::string_view ltr) {
    if (stateFace) {
        char face[kFaceRoom];
        const size_t length = FaceName(c.ctx, c.run.face, face, sizeof face);
        s.Put(faceBefore);
        s.Put(std::string_view(face, length));
        s.Put(faceAfter);
    }
    if (c.rtl) {
        s.Put(rtl);
        c.ctx->rtl_seen = 1;
    } else if (c.ctx->rtl_seen) {
        s.Put(ltr);
    }
}

// The declarations of the span: size, highlight, colour, decoration, family and direction.
void Declarations(const Call &c, Scratch &s, bool epub) {
    SizeDeclaration(c, s);
    HighlightDeclaration(c, s);
    ColourDeclarations(c, s);
    DecorationDeclarations(c, s);
    // EPUB style sheets may not set the direction: there the span's attribute gives it.
    FaceAndDirection(c, s, FaceStated(c), "font-family: ", "; ", epub ? "" : "direction: rtl;",
                     epub ? "" : "direction: ltr;");
}

// The declarations of a run without an RGB colour, a background or a direction to state
// depend on its font and the render's switches alone: most runs of a document repeat the
// ones before, so the last declarations are kept with what they were built from and taken
// again as they are, with the symbol font kind and the improvements they left.
void KeptDeclarations(const Call &c, Scratch &s, bool epub) {
    xml_properties *ctx = c.ctx;
    if (c.extended || c.background || c.rtl || ctx->rtl_seen) {
        Declarations(c, s, epub);
        return;
    }
    span_declarations &kept = ctx->last_span;
    const span_declarations::Key key{c.font,
                                     ctx->default_font,
                                     ctx->item,
                                     ctx->content_flags,
                                     ctx->structure_flags,
                                     ctx->feature_flags,
                                     ctx->element_flags,
                                     ctx->force_font_size,
                                     ctx->force_font_face,
                                     ctx->force_font_color,
                                     ctx->anchor_open,
                                     ctx->css3_features,
                                     c.forced_size,
                                     c.no_decoration};
    if (kept.length && kept.key == key) {
        s.Put(std::string_view(kept.text, kept.length - 1));
        ctx->symbol_font_kind = kept.symbol_font_kind;
        ctx->improvement_count = static_cast<WORD>(ctx->improvement_count + kept.improvements);
        return;
    }
    const size_t start = s.Length();
    const WORD improvements = ctx->improvement_count;
    Declarations(c, s, epub);
    const size_t n = s.Length() - start;
    kept.length = 0;
    if (n >= sizeof kept.text || s.Length() >= ZV_SCRATCH_SIZE - 1) return;  // cut off: not kept
    kept.key = key;
    std::memcpy(kept.text, s.Text() + start, n);
    kept.symbol_font_kind = ctx->symbol_font_kind;
    kept.improvements = static_cast<WORD>(ctx->improvement_count - improvements);
    kept.length = static_cast<WORD>(n + 1);
}

// The span style. False when the run needs no markup of its own (a named paragraph style).
bool SpanStyle(Call &c, Scratch &s) {
    xml_properties *ctx = c.ctx;
    if (!c.declarations_only && TagOnXMLStackView(ctx, 0, "</span>", 0)) {
        const bool faceChange = c.run.face != c.current.face && !c.off.face;
        const bool colourChange = (c.run.colour != c.current.colour || c.extended) && !c.off.colour;
        const bool sizeChange = c.run.size != c.current.size && !c.off.size;
        if (faceChange || colourChange || sizeChange) PopXMLStackView(ctx, 0, "</span>", 1, 1);
    }
    if (ctx->current_named_style && ctx->current_named_style->font) {
        ctx->current_font = ctx->current_named_style->font;
        return false;
    }
    // Emphasis that the run drops is closed before anything new opens, so that elements
    // nest properly.
    if (!c.declarations_only) {
        if (!(c.run.attrib & FONT_ATTRIB_BOLD) && (c.current.attrib & FONT_ATTRIB_BOLD))
            CloseInto(ctx, s, "</b>", "</strong>");
        if (!(c.run.attrib & FONT_ATTRIB_ITALIC) && (c.current.attrib & FONT_ATTRIB_ITALIC))
            CloseInto(ctx, s, "</i>", "</em>");
        if (FONT_IS_SUPER(c.current.attrib) && !FONT_IS_SUPER(c.run.attrib)) CloseInto(ctx, s, "</sup>", nullptr);
        if (FONT_IS_SUB(c.current.attrib) && !FONT_IS_SUB(c.run.attrib)) CloseInto(ctx, s, "</sub>", nullptr);
    }
    const size_t start = s.Length();

    // Once right-to-left text was seen, every run states its direction.
    const bool isDefault = c.run.SameLook(c.base) && !c.extended && !ctx->force_font_size && !ctx->force_font_face &&
                           !ctx->force_font_color && !c.forced_size && !c.rtl && !ctx->rtl_seen;
    const bool continues = TagOnXMLStackView(ctx, 0, "</span>", 1) && c.run.SameLook(c.current) && !c.extended &&
                           !c.rtl && !ctx->rtl_seen;
    if (!isDefault && !continues) {
        // An EPUB 2 page holds no form controls: a button's label stands in a span there.
        const bool button = c.background && CurrentRecordIs(ctx, SIG_CD_BUTTON) && !EPub2Page(ctx);
        const bool textButton = button && (ctx->element_flags & XELEMENT_TEXT_BUTTONS);
        if (textButton)
            s.Format("<div class='buttonbg' bgcolor='#e4e4e4'><span style=\"background-color:#e4e4e4;%s",
                     ctx->curly_open ? ctx->curly_open : "");
        else if (button)
            s.Format("<button disabled=\"disabled\" type=\"button\" style=\"%s", ctx->curly_open ? ctx->curly_open : "");
        else if (!c.declarations_only) {
            s.Put("<span style=\"");
            s.PutText(ctx->curly_open);
        }
        KeptDeclarations(c, s, EPubPage(ctx));
        if (s.Length() - start < kShortestSpan) {
            s.Cut(start);
        } else if (!c.declarations_only) {
            s.PutText(ctx->curly_close);
            s.Put("\"");
            s.PutText(EPubDirection(ctx, c.rtl, ctx->rtl_seen));
            if (textButton) {
                s.Put(">");
                PushXMLStackView(ctx, 0, "</div>");
                PushXMLStackView(ctx, 0, "</span>");
            } else if (button) {
                Open(ctx, s, ">", "</button>");
            } else if (c.background && CurrentRecordIs(ctx, SIG_CD_EMBEDDEDCTL)) {
                s.Put(" />");
            } else {
                Open(ctx, s, ">", "</span>");
            }
        }
    }
    if (!c.declarations_only && !c.off.attrib && c.run.attrib != c.base.attrib) {
        OpenBoldItalic(ctx, s, c.run, ctx->generation_flags & XGEN_WAI_COMPLIANT);
        OpenSuperSub(ctx, s, c.run);
    }
    return true;
}

void FontElementStyle(Call &c, Scratch &s) {
    xml_properties *ctx = c.ctx;
    const bool colourStated = !c.off.colour && (ctx->force_font_color || c.run.colour != c.base.colour || c.extended);
    const WORD htmlSize = HTMLSizeFromPointSize(ctx, c.run.size);
    const bool sizeStated = !c.off.size && (ctx->force_font_size || c.forced_size ||
                                            htmlSize != HTMLSizeFromPointSize(ctx, c.base.size));
    const bool faceStated = FaceStated(c);
    if (colourStated || sizeStated || faceStated) {
        s.Put("<font");
        if (!c.off.colour &&
            (ctx->force_font_color || c.run.colour != c.base.colour || RgbTextColour(c.extended, c.run.colour))) {
            char colour[kColourRoom];
            ColourText(c.extended, c.run.colour, false, colour, sizeof colour);
            s.Put(" color='");
            s.Put(colour);
            s.Put("'");
        }
        if (sizeStated) {
            s.Put(" size='");
            s.Put(static_cast<long>(htmlSize));
            s.Put("'");
        }
        FaceAndDirection(c, s, faceStated, " face='", "'", " dir='rtl'", " dir='ltr'");
        Open(ctx, s, ">", "</font>");
    }
    if (!c.run.attrib || c.off.attrib) return;
    OpenBoldItalic(ctx, s, c.run,
                   (ctx->generation_flags & XGEN_WAI_COMPLIANT) || (ctx->structure_flags & XSTRUCT_HYBRID_FONT_TAGS));
    if ((c.run.attrib & FONT_ATTRIB_UNDERLINE) && !TagOnXMLStackView(ctx, 0, "</u>", 0)) Open(ctx, s, "<u>", "</u>");
    if ((c.run.attrib & FONT_ATTRIB_STRIKEOUT) && !TagOnXMLStackView(ctx, 0, "</strike>", 0) &&
        !TagOnXMLStackView(ctx, 0, "</s>", 0))
        Open(ctx, s, "<strike>", "</strike>");
    OpenSuperSub(ctx, s, c.run);
}

}  // namespace

size_t FaceNameForPage(xml_properties *ctx, char *name, size_t n, size_t size) {
    if (size == 0) return 0;
    n = std::min(n, size - 1);
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(name[i]) >= 0x20 && static_cast<unsigned char>(name[i]) < 0x80;
    if (ascii || n > 0xFFFF) return n;
    const std::string stored(name, n);
    name[0] = '\0';
    CopyTranslatedTextToBuffer(ctx, stored.data(), static_cast<WORD>(stored.size()), name, size, 0, 0, 0, 1, 0);
    return strnlen(name, size);
}

WORD HTMLSizeFromPointSize(const xml_properties *ctx, WORD points) {
    for (int i = 0; i < XP_FONT_SIZES; ++i)
        if (points <= ctx->font_sizes[i]) return static_cast<WORD>(i + 1);
    return XP_FONT_SIZES + 1;
}

WORD CalculateXMLFontString(const FONTID *font, const BYTE *extendedColour, const BYTE *background,
                            xml_properties *ctx, int computeOnly, int forcedSize, int rightToLeft, int noDecoration,
                            int declarationsOnly) {
    if (!font || !ctx || !ctx->session) return 0;
    // The text of a link an EPUB page writes as text is styled as text: its colour and
    // underline are the link's look.
    FONTID plain = 0;
    if (ctx->epub_link_text) {
        plain = *font;
        FONT_SET_ATTRIB(plain, FONT_ATTRIB(plain) & ~FONT_ATTRIB_UNDERLINE);
        FONT_SET_COLOR(plain, FONT_COLOR(ctx->default_font));
        font = &plain;
        extendedColour = nullptr;
    }
    Scratch scratch(ctx->session);
    ctx->symbol_font_kind = SYMBOL_FONT_NONE;
    Call c{ctx,
           Run(*font),
           Run(ctx->current_font),
           Run(ctx->default_font),
           extendedColour,
           background,
           forcedSize != 0,
           rightToLeft != 0,
           noDecoration != 0,
           declarationsOnly != 0,
           Suppressed(ctx),
           *font};
    if (!c.off.All() || CurrentRecordIs(ctx, SIG_CD_BUTTON)) {
        if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS || ctx->structure_flags & XSTRUCT_HYBRID_FONT_TAGS) {
            FontElementStyle(c, scratch);
        } else if (!SpanStyle(c, scratch)) {
            return 0;  // a named paragraph style speaks for the run
        }
    }
    if (!computeOnly) strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(scratch.Text(), scratch.Length()));
    ctx->current_font = *font;
    return 0;
}
