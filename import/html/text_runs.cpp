// Text runs: the font of a text node from its ancestors, their CSS and their attributes,
// and the run's text records with their colour record.
#include "import/html/text_runs.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "import/html/font_mapping.h"
#include "import/html/import_context.h"
#include "import/html/paragraph_settings.h"
#include "import/html/parser.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr WORD kMaxFontLevel = 9;
constexpr size_t kColorRecordSize = 8;
// NLS_translate flags: from the loaded character set into LMBCS.
constexpr WORD kIntoLMBCS = 0;

// `name` in lower case: an element with a dictionary entry has the entry's (lower-case) name.
bool Named(const Node *n, const char *name) {
    if (!NodeIsElement(n) || !n->element) return false;
    return n->tag ? std::strcmp(n->tag->name, name) == 0 : strcasecmp(n->element, name) == 0;
}
bool NamedAny(const Node *n, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (Named(n, name)) return true;
    return false;
}
bool Blank(char c) { return c == ' ' || c == '\n' || c == '\r'; }
bool AllBlank(const char *text, DWORD length) {
    for (DWORD i = 0; i < length; ++i)
        if (!Blank(text[i])) return false;
    return true;
}
bool ContainsNoCase(const char *text, const char *word) {
    const size_t n = std::strlen(word);
    for (const char *p = text; *p; ++p)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

void SetAttrib(FONTID &font, BYTE bits) { FONT_SET_ATTRIB(font, FONT_ATTRIB(font) | bits); }
void ClearAttrib(FONTID &font, BYTE bits) { FONT_SET_ATTRIB(font, FONT_ATTRIB(font) & static_cast<BYTE>(~bits)); }

void ClearCurrentColour(ZADLsiSession *session) {
    if (!session || !session->priv) return;
    session->priv->current_color = 0;
    session->priv->current_color_rgb = 0;
}

// A text node of exactly one blank.
bool LoneBlank(const Lexer *lexer, const Node *node) {
    DWORD length = 0;
    const char *text = NodeIsText(node) ? NodeText(lexer, node, &length) : nullptr;
    return text && length == 1 && Blank(text[0]);
}

// A text node whose text ends with a blank.
bool EndsWithBlank(const Lexer *lexer, const Node *node) {
    return NodeIsText(node) && node->end > node->start && Blank(lexer->lexbuf[node->end - 1]);
}

// A span or font element whose first child is a text node with text: the element whose run
// carries the lone blank that follows it.
bool SpanOrFontWithText(const Node *n) {
    return NamedAny(n, {"span", "font"}) && NodeIsText(n->content) && n->content->end > n->content->start;
}

// ---- The font of a run ----

// The colour record of a run: a text colour (flag 0x0001 and the RGB) or a highlight.
struct RunColour {
    bool present = false;
    bool text_colour = false;  // the record carries a text colour (not only a highlight)
    WORD flags = 0;
    DWORD rgb = 0;             // 0x00BBGGRR

    void Text(DWORD colour) {
        present = text_colour = true;
        flags = COLOR_VALUE_FLAGS_ISRGB;
        rgb = colour;
    }
    void Record(BYTE out[kColorRecordSize]) const {
        out[0] = static_cast<BYTE>(SIG_CD_COLOR);
        out[1] = kColorRecordSize;
        out[2] = static_cast<BYTE>(flags);
        out[3] = static_cast<BYTE>(flags >> 8);
        out[4] = static_cast<BYTE>(rgb);
        out[5] = static_cast<BYTE>(rgb >> 8);
        out[6] = static_cast<BYTE>(rgb >> 16);
        out[7] = 0;
    }
};

// Highlight colours: background-color values (compared whole, without case) and flags.
struct Highlight {
    const char *value;
    WORD flags;
};
constexpr Highlight kHighlights[] = {
    {"#ffffc2", COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW},          {"rgb(255,255,194)", COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW},
    {"rgb(255, 255, 194)", COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW}, {"yellow", COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW},
    {"green", COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW},            {"#ffe0e6", COLOR_VALUE_FLAGS_HIGHLIGHT_PINK},
    {"rgb(255,224,230)", COLOR_VALUE_FLAGS_HIGHLIGHT_PINK},   {"rgb(255, 224, 230)", COLOR_VALUE_FLAGS_HIGHLIGHT_PINK},
    {"pink", COLOR_VALUE_FLAGS_HIGHLIGHT_PINK},               {"red", COLOR_VALUE_FLAGS_HIGHLIGHT_PINK},
    {"#e0ffff", COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE},            {"rgb(224,255,255)", COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE},
    {"rgb(224, 255, 255)", COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE}, {"blue", COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE},
    {"aqua", COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE},
};

WORD HighlightFlags(const char *value) {
    for (const Highlight &h : kHighlights)
        if (strcasecmp(value, h.value) == 0) return h.flags;
    return 0;
}

// The point size an HTML font size attribute gives: "+n" / "-n" steps from the current
// size, any other value the size number itself.
BYTE HtmlFontSize(const html_import_context *context, const char *value, BYTE current) {
    const char sign = value[0];
    const bool relative = sign == '+' || sign == '-';
    return PointSizeFromHTMLSize(context, std::atoi(relative ? value + 1 : value), sign, current);
}

// The face a CSS font-family gives a run: its first family, with the generic families and
// the standard face names; other names from the item's font table (defined there when
// missing). *named is false when no name is left.
BYTE FamilyFace(TavixRTItem *item, const char *value, bool *named) {
    *named = false;
    const char *start = value;
    while (*start == ' ') ++start;
    const char *end = std::strchr(start, ',');
    if (!end) end = start + std::strlen(start);
    while (end > start && end[-1] == ' ') --end;
    // A quoted name loses its quotes.
    if (end - start >= 2 && (*start == '\'' || *start == '"') && end[-1] == *start) ++start, --end;
    const std::string name(start, static_cast<size_t>(end - start));
    if (name.empty()) return 0;
    *named = true;
    static const struct {
        const char *name;
        BYTE face;
    } kFamilies[] = {
        {"serif", FONT_FACE_SERIF},          {"Roman", FONT_FACE_SERIF},           {"Default Serif", FONT_FACE_SERIF},
        {"sans-serif", FONT_FACE_SANS},      {"swiss", FONT_FACE_SANS},            {"Default Sans Serif", FONT_FACE_SANS},
        {"monospace", FONT_FACE_MONOSPACE},  {"Courier", FONT_FACE_MONOSPACE},     {"Default Monospace", FONT_FACE_MONOSPACE},
    };
    for (const auto &f : kFamilies)
        if (strcasecmp(name.c_str(), f.name) == 0) return f.face;
    return FaceIdFromFontTable(item, name.c_str());
}

// What the font look-ups found; the font shorthand is read only when none of them did.
struct FoundStyles {
    bool font_element = false, decoration = false, weight = false, slant = false, size = false, colour = false,
         direction = false, family = false, background = false;
    bool Any() const {
        return font_element || decoration || weight || slant || size || colour || direction || family || background;
    }
};

class RunFont {
public:
    RunFont(chunk_context *chunk, html_import_context *context, Node *node)
        : context_(context), item_(chunk ? zvgen::ContextItem(chunk) : nullptr), rules_(context->css_rules),
          extra_(context->css_rules_extra) {
        style_ = node;
        DWORD length = 0;
        const char *text = NodeText(context->lexer, node, &length);
        if (text && AllBlank(text, length) && NamedAny(node->prev, {"span", "font"}) && node->prev->type == StartTag &&
            node->prev->content)
            style_ = node->prev->content;
        start_ = style_->parent;
    }

    // Steps of the font in order; the run's font, its colour record and the font_level to
    // return to after the run.
    void Work() {
        font_ = FONT_MAKE(FONT_FACE_SANS, 0, 0, context_->base_point_size);
        Heading();
        FontElements();
        Decoration();
        Weight();
        Slant();
        VerticalPosition();
        Size();
        Colour();
        Direction();
        Face();
        HighlightColour();
        FontShorthand();
        if (context_->heading_point_size) SetAttrib(font_, FONT_ATTRIB_BOLD);
    }

    FONTID font() const { return font_; }
    const RunColour &colour() const { return colour_; }
    WORD remembered_level() const { return remembered_; }

private:
    char *Style(Node *n, const char *name, HeldStyleValue &held) {
        held.text = FindStyleValue(n, name, &held.copied, rules_, extra_);
        return held.text;
    }
    char *Inherited(const char *name, const char *attribute, const char *e1, const char *e2, const char *e3,
                    const char *e4, WORD *source, int inherit, HeldStyleValue &held) {
        held.text = StyleAttrElem(start_, name, attribute, e1, e2, e3, e4, source, inherit, &held.copied, rules_, extra_);
        return held.text;
    }

    // The first node from the style node's parent up that decides(n) holds for (the walks
    // up the ancestors remember their answers while the body walk runs, style_lookup.h).
    template <class Decides>
    Node *FirstUp(const char *question, const char *name, Decides decides) const {
        return FirstAnsweringUp(start_, StyleQuestion(question, name, nullptr, rules_, extra_, nullptr), decides);
    }
    bool HasStyle(Node *n, const char *name) {
        HeldStyleValue v;
        return Style(n, name, v) != nullptr;
    }

    void Heading() {
        auto heading = [](Node *n) {
            const char *name = n->type == StartTag ? n->element : nullptr;
            return name && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6' && !name[2];
        };
        if (Node *n = FirstUp("heading", nullptr, heading)) {
            const char *name = n->element;
            static const BYTE kSizes[6] = {20, 16, 12, 10, 9, 7};
            const int level = name[1] - '1';
            const FONTID heading = context_->heading_fonts[level];
            SetAttrib(font_, FONT_ATTRIB_BOLD);
            if (FONT_SIZE(heading) >= 1 && FONT_SIZE(heading) <= 64) {
                FONT_SET_SIZE(font_, FONT_SIZE(heading));
                FONT_SET_ATTRIB(font_, FONT_ATTRIB(heading));
            } else {
                FONT_SET_SIZE(font_, kSizes[level]);
            }
        }
    }

    // Font elements, outermost first, each applying its face, size and color attributes.
    void FontElements() {
        remembered_ = context_->font_level;
        context_->font_level = 0;
        std::vector<Node *> fonts;
        const DWORD question = StyleQuestion("font element", nullptr, nullptr, nullptr, nullptr, nullptr);
        auto font = [](Node *n) { return Named(n, "font"); };
        for (Node *n = FirstAnsweringUp(start_, question, font); n; n = FirstAnsweringUp(n->parent, question, font))
            fonts.push_back(n);
        bool sizeReset = false;
        for (auto f = fonts.rbegin(); f != fonts.rend(); ++f) {
            found_.font_element = true;
            for (AttVal *a = (*f)->attributes; a; a = a->next) {
                if (!a->attribute || !a->value || !*a->value) continue;
                const bool face = strcasecmp(a->attribute, "face") == 0;
                const bool size = strcasecmp(a->attribute, "size") == 0;
                if ((face || size) && !sizeReset) {
                    FONT_SET_SIZE(font_, context_->base_point_size);
                    sizeReset = true;
                }
                if (face) {
                    HeldStyleValue own;
                    own.text = FindStyleValue(*f, "font-family", &own.copied, nullptr, nullptr);
                    int named = 0;
                    const BYTE id = FaceIdFromFaceName(context_, item_, own.text ? own.text : a->value, &named);
                    if (named) FONT_SET_FACE(font_, id);
                } else if (size) {
                    FONT_SET_SIZE(font_, HtmlFontSize(context_, a->value, FONT_SIZE(font_)));
                } else if (strcasecmp(a->attribute, "color") == 0) {
                    std::snprintf(context_->font_color_text, sizeof context_->font_color_text, "%s", a->value);
                }
            }
            if (context_->font_level < kMaxFontLevel) ++context_->font_level;
            context_->font_stack[context_->font_level] = font_;
        }
    }

    void Decoration() {
        if (FirstUp("underline", nullptr, [](Node *n) { return NodeIsElement(n) && NamedAny(n, {"u", "a"}); }))
            SetAttrib(font_, FONT_ATTRIB_UNDERLINE);
        if (FirstUp("strikeout", nullptr, [](Node *n) { return NodeIsElement(n) && NamedAny(n, {"s", "strike"}); }))
            SetAttrib(font_, FONT_ATTRIB_STRIKEOUT);
        // The first CSS text-decoration of an element that sets neither by itself.
        HeldStyleValue css;
        Node *styled = FirstUp("decoration", "text-decoration", [&](Node *n) {
            return NodeIsElement(n) && !NamedAny(n, {"u", "a", "s", "strike"}) && HasStyle(n, "text-decoration");
        });
        if (!styled || !Style(styled, "text-decoration", css)) return;
        found_.decoration = true;
        if (ContainsNoCase(css.text, "none")) {
            ClearAttrib(font_, FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT);
            return;
        }
        if (ContainsNoCase(css.text, "underline")) SetAttrib(font_, FONT_ATTRIB_UNDERLINE);
        if (ContainsNoCase(css.text, "line-through")) SetAttrib(font_, FONT_ATTRIB_STRIKEOUT);
    }

    void Weight() {
        HeldStyleValue v;
        WORD source = 0;
        if (!Inherited("font-weight", nullptr, "b", "strong", nullptr, nullptr, &source, 1, v)) return;
        found_.weight = true;
        if (source >= STYLE_SOURCE_ELEMENT1 || ContainsNoCase(v.text, "bold"))
            SetAttrib(font_, FONT_ATTRIB_BOLD);
        else if (ContainsNoCase(v.text, "lighter"))
            ClearAttrib(font_, FONT_ATTRIB_BOLD);
    }

    void Slant() {
        HeldStyleValue v;
        WORD source = 0;
        if (!Inherited("font-style", nullptr, "i", "em", "var", "dfn", &source, 1, v)) return;
        if (source >= STYLE_SOURCE_ELEMENT1) {
            SetAttrib(font_, FONT_ATTRIB_ITALIC);
            // var and dfn are set in the serif face.
            if (source >= STYLE_SOURCE_ELEMENT1 + 2 && FONT_FACE(font_) == FONT_FACE_SANS)
                FONT_SET_FACE(font_, FONT_FACE_SERIF);
        } else {
            found_.slant = true;
            if (ContainsNoCase(v.text, "italic")) SetAttrib(font_, FONT_ATTRIB_ITALIC);
        }
    }

    void VerticalPosition() {
        HeldStyleValue v;
        WORD source = 0;
        if (!Inherited(nullptr, nullptr, "sub", "sup", nullptr, nullptr, &source, 1, v)) return;
        SetAttrib(font_, source == STYLE_SOURCE_ELEMENT1 ? FONT_ATTRIB_SUB : FONT_ATTRIB_SUPER);
    }

    void Size() {
        if (context_->heading_point_size) {
            FONT_SET_SIZE(font_, context_->heading_point_size);
            return;
        }
        auto sizedFont = [](Node *n) { return Named(n, "font") && FindAttrValuePtr(n, "size"); };
        Node *n = FirstUp("size", "font-size",
                          [&](Node *m) { return NodeIsElement(m) && (sizedFont(m) || HasStyle(m, "font-size")); });
        if (!n || sizedFont(n)) return;  // a font element's size was applied with the font elements
        HeldStyleValue v;
        if (!Style(n, "font-size", v)) return;
        found_.size = true;
        const BYTE current = FONT_SIZE(ItemTextFont(item_, font_));
        FONT_SET_SIZE(font_, PointSizeFromCSSFontSize(context_, v.text, FONT_SIZE(font_), current, CSS_PICA_SCALED));
    }

    // A colour text the palette parser accepts: the run's colour index and a text colour
    // record with its RGB.
    bool ApplyColour(const char *text) {
        WORD index = 0;
        DWORD rgb = 0;
        if (!text || !*text || ParseColorString(text, &index, &rgb) != 0) return false;
        FONT_SET_COLOR(font_, index);
        colour_.Text(rgb);
        return true;
    }

    void Colour() {
        // Text right inside a link takes the link's own colour only; elsewhere it inherits.
        const bool inLink = Named(start_, "a");
        HeldStyleValue v;
        if (Inherited("color", "color", nullptr, nullptr, nullptr, nullptr, nullptr, inLink ? 0 : 1, v) && *v.text) {
            found_.colour = true;
            WORD index = 0;
            DWORD rgb = 0;
            if (ParseColorString(v.text, &index, &rgb) != 0) return;
            if (rgb == 0 && context_->font_color_text[0] && ApplyColour(context_->font_color_text)) return;
            FONT_SET_COLOR(font_, index);
            colour_.Text(rgb);
            return;
        }
        if (inLink)
            FONT_SET_COLOR(font_, 4);
        else
            ApplyColour(context_->font_color_text);
    }

    void Direction() {
        HeldStyleValue v;
        Inherited("direction", "dir", nullptr, nullptr, nullptr, nullptr, nullptr, 1, v);
        found_.direction = v.text != nullptr;
        context_->right_to_left = v.text && CSSValueIs(v.text, "rtl") ? 1 : 0;
    }

    void Face() {
        HeldStyleValue v;
        bool monospace = false;
        auto facedFont = [](Node *n) { return Named(n, "font") && FindAttrValuePtr(n, "face"); };
        auto fixed = [](Node *n) { return NamedAny(n, {"tt", "samp", "code", "kbd"}); };
        Node *n = FirstUp("face", "font-family", [&](Node *m) {
            return NodeIsElement(m) && (facedFont(m) || fixed(m) || HasStyle(m, "font-family"));
        });
        if (n && !facedFont(n)) {  // a font element's face was applied with the font elements
            monospace = fixed(n);
            Style(n, "font-family", v);
        }
        found_.family = v.text || monospace;
        if ((!v.text && monospace) || (v.text && strncasecmp(v.text, "monotype", 8) == 0)) {
            FONT_SET_FACE(font_, FONT_FACE_MONOSPACE);
        } else if (!v.text) {
            if (context_->in_preformatted) FONT_SET_FACE(font_, FONT_FACE_MONOSPACE);
        } else {
            bool named = false;
            const BYTE face = FamilyFace(item_, v.text, &named);
            if (named) FONT_SET_FACE(font_, face);
        }
    }

    void HighlightColour() {
        // Up to the first background-color, not past a table cell.
        auto cell = [](Node *n) { return NamedAny(n, {"td", "th"}); };
        Node *n = FirstUp("highlight", "background-color", [&](Node *m) {
            return NodeIsElement(m) && (cell(m) || HasStyle(m, "background-color"));
        });
        HeldStyleValue v;
        if (!n || cell(n) || !Style(n, "background-color", v)) return;
        found_.background = true;
        const WORD flags = HighlightFlags(v.text);
        if (!flags) return;  // any other background leaves a text colour record as it was
        if (!colour_.present) colour_.present = true;
        colour_.flags = flags;  // the highlight replaces the record's flags, its RGB stays
    }

    void FontShorthand() {
        if (found_.Any() && !(found_.background && !colour_.text_colour)) return;
        HeldStyleValue v;
        if (Inherited("font", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, v)) {
            ApplyCSSFontShorthand(context_, item_, v.text, &font_);
        } else if (NodeIsElement(style_)) {
            if (const char *size = FindAttrValuePtr(style_, "size"); size && *size)
                FONT_SET_SIZE(font_, HtmlFontSize(context_, size, FONT_SIZE(font_)));
        }
    }

    html_import_context *context_;
    TavixRTItem *item_;
    _CSSSRuleHeader *rules_;
    _CSSSRuleHeader *extra_;
    Node *style_ = nullptr;
    Node *start_ = nullptr;
    FONTID font_ = 0;
    RunColour colour_;
    FoundStyles found_;
    WORD remembered_ = 0;
};

// ---- The run's text ----

// Bytes of whole UTF-8 characters in the first `limit` bytes (limit itself when the text
// is not UTF-8 there).
DWORD WholeUtf8Characters(const char *text, DWORD limit) {
    DWORD n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n ? n : limit;
}

// Produces the run's text piece by piece into the session's text buffer, each piece small
// enough for one text record. Inside preformatted text each line end becomes a NUL byte (a
// line break inside a text record); the lines between are translated as any text is.
class RunText {
public:
    RunText(html_import_context *context, Node *node, char *buffer)
        : lexer_(context->lexer), node_(node), buffer_(buffer) {
        DWORD length = 0;
        const char *text = NodeText(lexer_, node, &length);
        at_ = text;
        left_ = length;
        lexbuf_utf8_ = lexer_->encoding != ENC_RAW;
        preformatted_ = context->in_preformatted != 0;
        if (context->csid == NLS_CS_UTF8 && NLS_load_charset(NLS_CS_UTF8, &utf8_) == NLS_SUCCESS && utf8_) {
            translated_ = true;
            // The blank the parser kept in front of a first child's text is translated with it,
            // unless the text before the element ends with a blank already (the parser moved
            // the blank there): one blank separates the two texts, as a reader sees them.
            Node *parent = node->parent;
            if (!preformatted_ && parent && parent->content == node && parent->start < node->start &&
                Blank(lexer_->lexbuf[parent->start]) && !EndsWithBlank(lexer_, parent->prev)) {
                at_ = lexer_->lexbuf + parent->start;
                left_ += node->start - parent->start;
            }
        }
    }
    ~RunText() {
        if (utf8_) NLS_unload_charset(utf8_);
    }
    RunText(const RunText &) = delete;
    RunText &operator=(const RunText &) = delete;

    bool done() const { return left_ == 0; }

    // The next piece into the buffer; its length.
    DWORD Next() {
        if (left_ == 0) return 0;
        if (translated_) {
            const DWORD n = preformatted_ ? TranslateLines() : TranslateInto(buffer_, IMPORT_TEXT_RECORD_MAX, left_);
            if (n) return n;
            // A failed translation, or one that gives nothing, leaves the bytes as they are;
            // from the node's own text when nothing was translated yet.
            translated_ = false;
            if (first_) {
                DWORD length = 0;
                at_ = NodeText(lexer_, node_, &length);
                left_ = length;
            }
        }
        DWORD n = left_ > IMPORT_TEXT_RECORD_MAX ? IMPORT_TEXT_RECORD_MAX : left_;
        if (n < left_)
            n = lexbuf_utf8_ ? WholeUtf8Characters(at_, n)
                             : WholeLMBCSCharacters(reinterpret_cast<const BYTE *>(at_), n);
        std::memcpy(buffer_, at_, n);
        if (preformatted_)
            for (char *p = buffer_, *end = buffer_ + n; p < end; ++p)
                if (IsLineEnd(*p)) *p = '\0';
        Consume(n);
        return n;
    }

private:
    static bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

    void Consume(DWORD n) {
        at_ += n;
        left_ -= n;
        first_ = false;
    }

    // Translates whole characters of the next `limit` bytes, as many as fit `room` bytes at
    // out; the bytes written, 0 when the first character does not translate or fit.
    DWORD TranslateInto(char *out, DWORD room, DWORD limit) {
        DWORD n = limit > room ? room : limit;
        if (n < limit) n = WholeUtf8Characters(at_, n);
        while (n > 0) {
            WORD produced = static_cast<WORD>(room);
            const NLS_STATUS status = NLS_translate(reinterpret_cast<const BYTE *>(at_), static_cast<WORD>(n),
                                                    reinterpret_cast<BYTE *>(out), &produced, kIntoLMBCS, utf8_);
            if (status == NLS_BUFFER_TOO_SMALL && n > 1) {
                // The LMBCS form is longer than the UTF-8 text: fewer characters at a time.
                const DWORD half = WholeUtf8Characters(at_, n / 2);
                n = half < n ? half : 0;
                continue;
            }
            if (status != NLS_SUCCESS || produced == 0) return 0;
            Consume(n);
            return produced;
        }
        return 0;
    }

    // Preformatted text: its lines translated, a NUL byte for each line end.
    DWORD TranslateLines() {
        DWORD w = 0;
        while (left_ > 0 && w < IMPORT_TEXT_RECORD_MAX) {
            if (IsLineEnd(*at_)) {
                buffer_[w++] = '\0';
                Consume(1);
                continue;
            }
            DWORD line = 0;
            while (line < left_ && !IsLineEnd(at_[line])) ++line;
            const DWORD produced = TranslateInto(buffer_ + w, IMPORT_TEXT_RECORD_MAX - w, line);
            if (!produced) break;
            w += produced;
        }
        return w;
    }

    Lexer *lexer_;
    Node *node_;
    char *buffer_;
    const char *at_ = nullptr;
    DWORD left_ = 0;
    bool translated_ = false;
    bool preformatted_ = false;
    NLS_PINFO utf8_ = nullptr;
    bool lexbuf_utf8_ = true;
    bool first_ = true;
};

// Keeps the first failing status of the run's records.
struct RunStatus {
    STATUS status = 0;
    STATUS operator()(STATUS s) {
        if (!status) status = s;
        return s;
    }
};

}  // namespace

FONTID ItemTextFont(const TavixRTItem *item, FONTID fallback) {
    if (!item || !item->priv) return fallback;
    FONTID font;
    std::memcpy(&font, item->priv->text_record_template + 4, sizeof font);
    return font;
}

void SetItemTextFont(TavixRTItem *item, FONTID font) {
    if (item && item->priv) std::memcpy(item->priv->text_record_template + 4, &font, sizeof font);
}

STATUS ImportHTMLText(chunk_context *chunk, html_import_context *context, Node *node) {
    if (!context || !context->lexer || !NodeIsText(node) || node->end == 0 || node->end <= node->start) return 0;
    DWORD length = 0;
    const char *text = NodeText(context->lexer, node, &length);
    if (!text) return 0;
    ZADLsiSession *session = context->session ? context->session : chunk ? chunk->session : nullptr;
    if (!session) return kFailed;
    TavixRTItem *item = chunk ? zvgen::ContextItem(chunk) : nullptr;

    // The font.
    FONTID font;
    RunColour colour;
    WORD remembered = 0;
    ClearCurrentColour(session);
    {
        // Every run works out its own font, a heading's too (bold at the heading's size):
        // the font recorded when a heading began is only what the text after it returns to,
        // so that nothing of an earlier element's font reaches into the heading.
        RunFont run(chunk, context, node);
        run.Work();
        font = run.font();
        colour = run.colour();
        remembered = run.remembered_level();
    }
    SetItemTextFont(item, font);

    // A lone blank after a span or font element with text goes with that element's run
    // (inside preformatted text every blank and line end stays where it is).
    const bool preformatted = context->in_preformatted != 0;
    if (!preformatted && length == 1 && Blank(text[0]) && SpanOrFontWithText(node->prev)) return 0;

    BYTE templ[8] = {};
    if (item && item->priv) {
        std::memcpy(templ, item->priv->text_record_template, sizeof templ);
    } else {
        std::memcpy(templ + 4, &font, sizeof font);
    }

    char *buffer = session->text_buffer;
    RunText pieces(context, node, buffer);
    DWORD piece = pieces.Next();
    // The last child of a span or font followed by a lone blank takes that blank along.
    const Node *parent = node->parent;
    const bool carryBlank = !preformatted && parent && parent->last == node && NamedAny(parent, {"span", "font"}) &&
                            LoneBlank(context->lexer, parent->next);
    if (!preformatted && pieces.done() && piece == 1 && Blank(buffer[0]) && SpanOrFontWithText(node->prev)) return 0;

    RunStatus keep;
    const WORD construct = context->right_to_left ? SIG_CD_RTLTEXT : SIG_CD_TEXT;
    if (colour.present) keep(GenerateCDBeginToRec(construct, 0, context));
    auto emit = [&](DWORD n) {
        session->text_length = static_cast<WORD>(n);
        return keep(GenerateCDTextToRec(buffer, n, templ, context)) == 0;
    };
    for (;;) {
        const bool last = pieces.done();
        if (last && carryBlank) {
            if (piece == IMPORT_TEXT_RECORD_MAX) {  // a full last piece: the blank gets a record of its own
                if (!emit(piece)) break;
                piece = 0;
            }
            buffer[piece++] = ' ';
        }
        if (!emit(piece) || last) break;
        piece = pieces.Next();
    }
    if (colour.present) {
        BYTE record[kColorRecordSize];
        colour.Record(record);
        context->status = CopyCDUpdatedToRec(record, SIG_CD_COLOR, sizeof record, context);
        keep(context->status);
        keep(GenerateCDEndToRec(construct, 0, context));
    }

    // Back to the font of the enclosing font elements' level.
    if (context->font_level != 0) {
        if (context->font_level > kMaxFontLevel) context->font_level = kMaxFontLevel;
        context->font_stack[context->font_level] = font;
        context->font_level = remembered > kMaxFontLevel ? kMaxFontLevel : remembered;
        SetItemTextFont(item, context->font_stack[context->font_level]);
    }
    return keep.status;
}

void CalculateFontIDFromSpan(chunk_context *chunk, html_import_context *context, Node *element, FONTID *font,
                             COLOR_VALUE *colour, int reset) {
    if (!font || !context || !element) return;
    TavixRTItem *item = chunk ? zvgen::ContextItem(chunk) : nullptr;
    if (reset) {
        *font = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
        if (colour) *colour = COLOR_VALUE{};
    }
    auto own = [&](const char *name, HeldStyleValue &held) {
        held.text = FindStyleValue(element, name, &held.copied, nullptr, nullptr);
        return held.text;
    };
    {
        HeldStyleValue v;
        int named = 0;
        if (own("font-family", v)) {
            const BYTE face = FaceIdFromFaceName(context, item, v.text, &named);
            if (named) FONT_SET_FACE(*font, face);
        }
    }
    {
        HeldStyleValue v;
        if (own("font-size", v))
            FONT_SET_SIZE(*font, PointSizeFromCSSFontSize(context, v.text, FONT_SIZE(*font),
                                                          FONT_SIZE(ItemTextFont(item, *font)), CSS_PICA_SCALED));
    }
    {
        HeldStyleValue v;
        WORD index = 0;
        DWORD rgb = 0;
        if (own("color", v) && *v.text && ParseColorString(v.text, &index, &rgb) == 0) {
            FONT_SET_COLOR(*font, index);
            if (colour) {
                colour->Flags = COLOR_VALUE_FLAGS_ISRGB;
                colour->Component1 = static_cast<BYTE>(rgb);
                colour->Component2 = static_cast<BYTE>(rgb >> 8);
                colour->Component3 = static_cast<BYTE>(rgb >> 16);
            }
        }
    }
    const Node *first = element->content;
    const bool firstTag = first && first->type == StartTag;
    if (firstTag && Named(first, "u")) SetAttrib(*font, FONT_ATTRIB_UNDERLINE);
    if (firstTag && NamedAny(first, {"s", "strike"})) SetAttrib(*font, FONT_ATTRIB_STRIKEOUT);
    {
        HeldStyleValue v;
        if (own("text-decoration", v)) {
            if (ContainsNoCase(v.text, "none")) {
                ClearAttrib(*font, FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT);
            } else {
                if (ContainsNoCase(v.text, "underline")) SetAttrib(*font, FONT_ATTRIB_UNDERLINE);
                if (ContainsNoCase(v.text, "line-through")) SetAttrib(*font, FONT_ATTRIB_STRIKEOUT);
            }
        }
    }
    if (firstTag && Named(first, "em")) SetAttrib(*font, FONT_ATTRIB_BOLD);
}
