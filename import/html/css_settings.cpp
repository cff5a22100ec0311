// A rule's declarations as a font id and as paragraph property text.
#include "import/html/css_settings.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import/html/font_mapping.h"
#include "import/html/import_context.h"
#include "import/html/paragraph_settings.h"
#include "import/html/property_text.h"
#include "import/html/style_lookup.h"
#include "render/html/list_icons.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/colors.h"

namespace {

// The level of a heading element name (h1 to h6, either case), else 0.
int HeadingLevel(const _CSSRules *rule) {
    const char *name = rule->chain->name;
    // The tests stop at the first that fails, so a short name is never read past its terminator.
    // "h3" gives 3, while "hr" and "h10" give 0.
    if ((name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6' && name[2] == '\0') return name[1] - '0';
    return 0;
}

bool Is(const char *name, const char *wanted) { return strcasecmp(name, wanted) == 0; }

// The comparison stops at the terminator of the text, so a word longer than what remains simply
// fails. An empty text holds no word, not even an empty one.
bool ContainsNoCase(const char *text, const char *word) {
    const size_t n = std::strlen(word);
    for (const char *p = text; *p; ++p)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

// The item of the chunk itself goes before the writer's. The result may be null, so callers must
// allow for that.
TavixRTItem *ItemOf(const chunk_context *chunk) {
    if (!chunk) return nullptr;
    if (chunk->chunk && chunk->chunk->item) return chunk->chunk->item;
    return chunk->writer.item;
}

// The point size of the item's current text font (its text template).
BYTE CurrentTextSize(const TavixRTItem *item, FONTID fallback) {
    if (!item || !item->priv) return FONT_SIZE(fallback);
    FONTID font;
    // The font id lies 4 bytes into the template's raw bytes; copying it out puts no demand on
    // alignment.
    std::memcpy(&font, item->priv->text_record_template + 4, sizeof font);
    return FONT_SIZE(font);
}

// A margin as inches: percentages as shares of 7.5 inches.
float MarginInches(const html_import_context *context, const char *value) {
    // One percent is 0.075 inch, so "10%" gives 0.75. The number is read up to the percent sign.
    return std::strchr(value, '%') ? 0.075f * static_cast<float>(std::atof(value))
                                   : CalculatedMarginFloat(context, value, 0);
}

const char *ListStyleFlag(const char *value) {
    static const char kUncheckedMark[] =
        "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";
    // Image names and data are compared with case, the keywords of the table below without.
    if (std::strstr(value, "vwicn201") || std::strstr(value, kCheckedIcon)) return " +CHECKED_LIST";
    if (std::strstr(value, "vwicn200") || std::strstr(value, kUncheckedMark) || std::strstr(value, kUncheckedIcon))
        return " +UNCHECKED_LIST";
    static const struct {
        const char *words[2];
        const char *flag;
    } kStyles[] = {
        {{"_a_checked", nullptr}, " +CHECKED_LIST"},
        {{"_a_unchecked", nullptr}, " +UNCHECKED_LIST"},
        {{"disc", nullptr}, " +BULLET"},
        {{"circle", nullptr}, " +CIRCLE_LIST"},
        {{"square", nullptr}, " +SQUARE_LIST"},
        {{"decimal", nullptr}, " +NUMBERED_LIST"},
        {{"upper-roman", nullptr}, " +UPPER_ROMAN_LIST"},
        {{"lower-roman", nullptr}, " +LOWER_ROMAN_LIST"},
        {{"upper-latin", "upper-alpha"}, " +UPPER_ALPHA_LIST"},
        {{"lower-latin", "lower-alpha"}, " +LOWER_ALPHA_LIST"},
    };
    // The order of the table decides, not the order of words in the value: "square circle" gives
    // the circle flag. The flags are literals, so the caller frees nothing.
    for (const auto &s : kStyles)
        for (const char *word : s.words)
            if (word && ContainsNoCase(value, word)) return s.flag;
    return nullptr;
}

}  // namespace

// The id in *font is both the starting point and the result: the element's name changes it first,
// then the declarations do. The result is nonzero when something was set, and *rgb is written only
// for a colour that parsed.
int CalculateFontSettingFromCSSStyle(html_import_context *context, chunk_context *chunk, _CSSRules *rule,
                                     FONTID *font, DWORD *rgb) {
    // The chain must be there, since the element name is read from it below without another check.
    if (!rule || !rule->chain || !font) return 0;
    TavixRTItem *item = ItemOf(chunk);
    int set = 0;
    bool weightSet = false;
    // Attributes are gathered in this copy and written back at the end, so a branch that changes
    // those of *font directly has to keep the two in step.
    BYTE attrib = FONT_ATTRIB(*font);
    const int heading = HeadingLevel(rule);
    if (heading) {
        static const BYTE kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
        const FONTID headingFont = context ? context->heading_fonts[heading - 1] : 0;
        // A size outside 1 to 64 counts as no usable heading font, and the table serves instead:
        // 20 for h1 down to 7 for h6.
        if (FONT_SIZE(headingFont) >= 1 && FONT_SIZE(headingFont) <= 64) {
            FONT_SET_SIZE(*font, FONT_SIZE(headingFont));
            // These replace the attributes gathered so far, and the weight counts as settled, so
            // the closing step adds no bold. Face and colour of *font stay as they were.
            attrib = FONT_ATTRIB(headingFont);
            weightSet = true;
        } else {
            FONT_SET_SIZE(*font, kHeadingSizes[heading - 1]);
        }
        set = 1;
    } else if (Is(rule->chain->name, "a")) {
        FONT_SET_COLOR(*font, 4);
        set = 1;
    } else if (Is(rule->chain->name, "pre")) {
        FONT_SET_FACE(*font, FONT_FACE_MONOSPACE);
        set = 1;
    }

    // Declarations apply in their order, so a later one overrides an earlier one and the defaults
    // set above for the element.
    for (const StyleProp *d = rule->Declarations(); d; d = d->next) {
        const char *v = d->value;
        if (!v || !*v) continue;
        if (Is(d->name, "font-family")) {
            int named = 0;
            const BYTE face = FaceIdFromFaceName(context, item, v, &named);
            if (named) {
                FONT_SET_FACE(*font, face);
                set = 1;
            }
        } else if (Is(d->name, "text-decoration")) {
            // "none" wins over other words in the same value, and counts as a setting even when
            // there was no line to clear.
            if (ContainsNoCase(v, "none")) {
                attrib &= static_cast<BYTE>(~(FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT));
                set = 1;
            } else {
                if (std::strstr(v, "underline")) attrib |= FONT_ATTRIB_UNDERLINE, set = 1;
                if (std::strstr(v, "line-through")) attrib |= FONT_ATTRIB_STRIKEOUT, set = 1;
            }
        } else if (Is(d->name, "font-weight")) {
            // "bolder" matches here as well. A value such as "normal" changes no bit, yet it marks
            // the weight as given, which keeps the closing step from making a heading bold.
            if (std::strstr(v, "bold"))
                attrib |= FONT_ATTRIB_BOLD;
            else if (std::strstr(v, "lighter"))
                attrib &= static_cast<BYTE>(~FONT_ATTRIB_BOLD);
            weightSet = true;
            set = 1;
        } else if (Is(d->name, "font-style")) {
            if (std::strstr(v, "italic")) attrib |= FONT_ATTRIB_ITALIC, set = 1;
        } else if (Is(d->name, "font-size")) {
            // Two sizes go in: the one built so far, which for a heading is already the heading's,
            // and that of the item's text, which falls back to the first when there is no item.
            FONT_SET_SIZE(*font, PointSizeFromCSSFontSize(context, v, FONT_SIZE(*font), CurrentTextSize(item, *font),
                                                          CSS_PICA_POINTS));
            set = 1;
        } else if (Is(d->name, "color")) {
            WORD index = 0;
            DWORD colour = 0;
            if (ParseColorString(v, &index, &colour) == 0) {
                // Index 0 with a nonzero colour means no palette entry came with the value, so the
                // nearest one is looked up. A colour of 0 keeps index 0.
                if (index == 0 && colour != 0) index = ClosestRGBMatch(&colour, 1);
                FONT_SET_COLOR(*font, index);
                if (rgb) *rgb = colour;
                set = 1;
            }
        } else if (Is(d->name, "font")) {
            // The shorthand works on *font itself. Without this write it would miss an earlier
            // "font-style: italic"; without reading the attributes back afterwards, the final
            // write would undo what it set.
            FONT_SET_ATTRIB(*font, attrib);
            set |= ApplyCSSFontShorthand(context, item, v, font);
            attrib = FONT_ATTRIB(*font);
        }
    }
    // A heading is bold unless its configured font or a font-weight declaration has settled the
    // weight.
    if (heading && !weightSet) {
        attrib |= FONT_ATTRIB_BOLD;
        set = 1;
    }
    FONT_SET_ATTRIB(*font, attrib);
    return set;
}

// Each declaration appends its own property, so a repeated one appears twice in the output. Unlike
// the font calculation, a rule without a chain still has its declarations read.
void CalculateParagraphSettingFromCSSStyle(html_import_context *context, _CSSRules *rule, char *output, size_t size) {
    PropertyText out(output, size);
    if (!rule) return;
    if (rule->chain && Is(rule->chain->name, "ol")) out.Add(" +NUMBERED_LIST");
    if (rule->chain && Is(rule->chain->name, "ul")) out.Add(" +BULLET");
    // Left margins count from a base of 1 inch. The value changes as declarations are read, so a
    // margin-left affects only the text-indent and margin-right that follow it.
    float leftBase = 1.0f;
    for (const StyleProp *d = rule->Declarations(); d; d = d->next) {
        const char *v = d->value;
        if (!v || !*v) continue;
        if (Is(d->name, "margin-bottom")) {
            AppendParagraphSpacing(context, v, "Below", out);
        } else if (Is(d->name, "margin-top")) {
            AppendParagraphSpacing(context, v, "Above", out);
        } else if (Is(d->name, "line-height")) {
            if (CSSValueIs(v, "1.5em")) {
                out.Add(" InterLine=DOUBLE");
            } else if (CSSValueIs(v, "0.5em")) {
                out.Add(" InterLine='1.5'");
            } else {
                // Other heights go by their length: 0.5 inch or more is DOUBLE, 0.25 up to that is
                // 1.5, and less adds nothing.
                const float inches = CalculatedMarginFloat(context, v, 0);
                if (inches >= 0.5f)
                    out.Add(" InterLine=DOUBLE");
                else if (inches >= 0.25f)
                    out.Add(" InterLine='1.5'");
            }
        } else if (Is(d->name, "text-align")) {
            // The value stands between apostrophes: one holding a quote would end it early
            // and add properties of its own.
            size_t n = std::strlen(v);
            while (n && v[n - 1] == ' ') --n;
            // The length leaves out trailing blanks without changing the declaration, so "center "
            // is written as 'center'.
            if (!std::strpbrk(v, "'\"")) out.Add(" Justify='%.*s'", static_cast<int>(n), v);
        } else if (Is(d->name, "margin-left")) {
            // "0.5in" gives 1.50in for both properties, and "10%" gives 1.75in.
            leftBase = MarginInches(context, v) + 1.0f;
            out.Add(" LeftMargin='%3.2fin' LeftMarginOffset='%3.2fin'", leftBase, leftBase);
        } else if (Is(d->name, "text-indent")) {
            if (std::strchr(v, '%')) {
                out.Add(" FirstLeftMarginPercent='%ld%%'", static_cast<long>(leftBase + std::atof(v)));
            } else {
                const float inches = CalculatedMarginFloat(context, v, 0);
                // The indent is written as it is, without the 1 inch base that the left margin
                // includes.
                out.Add(" LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", inches, inches);
            }
        } else if (Is(d->name, "margin-right")) {
            if (std::strchr(v, '%')) {
                // The fraction is dropped and the rest taken from 100: "20%" gives 80, while
                // "0.5%" becomes 0 and adds nothing.
                const int whole = static_cast<int>(std::atof(v));
                if (whole > 0) out.Add(" RightMarginPercent='%d'", 100 - whole);
            } else {
                const float inches = CalculatedMarginFloat(context, v, 0);
                if (inches > leftBase + 0.01f) out.Add(" RightMarginOffset='%3.2fin'", inches + 1.0f);
            }
        } else if (Is(d->name, "list-style-type") || Is(d->name, "list-style") || Is(d->name, "list-style-image")) {
            // A value that names no known marker adds nothing, so a list keeps the flag its
            // element name gave it above.
            if (const char *flag = ListStyleFlag(v)) out.Add("%s", flag);
        }
    }
}
