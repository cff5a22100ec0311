// The border property string of an image, table or paragraph block.
#include "import/html/border_settings.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "import/html/import_context.h"
#include "import/html/style_lookup.h"
#include "import/html/tree_queries.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"

namespace {

constexpr int kBorderTextMax = 15;  // characters of the border attribute taken
constexpr WORD kDebugLevel = 3;

bool IsParagraphBlock(const Node *n) {
    return IsElementNamed(n, "div") || IsElementNamed(n, "p") || IsElementNamed(n, "center") ||
           IsElementNamed(n, "blockquote");
}

// The output, appended to pair by pair within its size.
class PairWriter {
public:
    PairWriter(char *output, size_t size) : out_(output), size_(size) {
        if (size_) out_[0] = '\0';
    }
    void Add(const char *format, const char *value) {
        char pair[160];
        const int n = std::snprintf(pair, sizeof pair, format, value);
        Append(pair, n);
    }
    void Add(const char *format, int value) {
        char pair[64];
        const int n = std::snprintf(pair, sizeof pair, format, value);
        Append(pair, n);
    }
    bool Holds(const char *text) const { return size_ && std::strstr(out_, text); }
    bool HoldsAnyCase(const char *text) const { return size_ && strcasestr(out_, text); }

private:
    // A pair longer than the work buffer (a long CSS value) is left out like one that does
    // not fit.
    void Append(const char *pair, int n) {
        if (n <= 0 || static_cast<size_t>(n) >= 160 || used_ + static_cast<size_t>(n) >= size_) return;
        std::memcpy(out_ + used_, pair, static_cast<size_t>(n) + 1);
        used_ += static_cast<size_t>(n);
    }
    char *out_;
    size_t size_;
    size_t used_ = 0;
};

// One property's value, freed when it was copied.
class Value {
public:
    Value() = default;
    ~Value() { Reset(); }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;

    // The element's own value (inline style, then the rules); with `walk`, the cascade over
    // the ancestors up to the block boundaries.
    Value &Find(html_import_context *context, Node *element, const char *name, bool walk) {
        Reset();
        if (walk)
            text_ = StyleAttrElem(element, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &copied_,
                                  context->css_rules, context->css_rules_extra);
        else
            text_ = FindStyleValue(element, name, &copied_, context->css_rules, context->css_rules_extra);
        return *this;
    }
    // An attribute's value, never freed.
    Value &Attribute(Node *element, const char *name) {
        Reset();
        text_ = const_cast<char *>(FindAttrValuePtr(element, name));
        return *this;
    }
    const char *text() const { return text_; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    void Reset() {
        if (copied_ && text_) MemFree(text_);
        text_ = nullptr;
        copied_ = 0;
    }
    char *text_ = nullptr;
    BOOL copied_ = 0;
};

// A margin or padding in pixels: a percentage counts its number as inches; anything else
// is a CSS length. Truncated toward zero. A count a 16-bit size cannot hold (or no number
// at all) is none, as in the conversion of image sizes.
int Pixels(const html_import_context *context, const char *text) {
    if (!text || !*text) return 0;
    const float inches = std::strchr(text, '%') ? static_cast<float>(std::atof(text))
                                                : CalculatedMarginFloat(context, text, 0.0f);
    const float multiplier = context->pixel_multiplier > 0 ? context->pixel_multiplier : 15.0f;
    const float pixels = inches * 1440.0f / multiplier;
    if (!(pixels > -32768.0f && pixels < 32768.0f)) return 0;
    return static_cast<int>(pixels);
}

const char *StyleName(const char *value) { return strcasecmp(value, "hidden") == 0 ? "none" : value; }

void Debug(const char *step) {
    if (debug_level >= kDebugLevel) AddInLogMessageText("CalcBorderSetFromHTML: %s", 0, step);
}

}  // namespace

void CalculateBorderSettingFromHTML(html_import_context *context, Node *element, char *output, size_t size,
                                    int skipZeroWidths) {
    if (!output || size == 0) return;
    PairWriter out(output, size);
    Debug("Step 1");
    if (!context || !element) return;
    const bool image = IsElementNamed(element, "img");
    const bool walk = !image;

    char border[kBorderTextMax + 1];
    const char *attribute = FindAttrValuePtr(element, "border");
    if (!attribute)
        std::strcpy(border, "0");
    else if (!*attribute)
        std::strcpy(border, "1");
    else
        std::snprintf(border, sizeof border, "%s", attribute);

    Value v;
    if (image) {
        // Outer spacing: margins, else the hspace and vspace attributes for both sides.
        const struct {
            const char *first, *attribute, *second, *firstPair, *secondPair;
        } axes[] = {{"margin-left", "hspace", "margin-right", " OuterLeft='%d'", " OuterRight='%d'"},
                    {"margin-top", "vspace", "margin-bottom", " OuterTop='%d'", " OuterBottom='%d'"}};
        for (const auto &axis : axes) {
            bool fromAttribute = false;
            if (!v.Find(context, element, axis.first, false)) {
                v.Attribute(element, axis.attribute);
                fromAttribute = static_cast<bool>(v);
            }
            const int first = Pixels(context, v.text());
            if (first > 0) out.Add(axis.firstPair, first);
            if (fromAttribute) {
                if (first > 0) out.Add(axis.secondPair, first);
                continue;
            }
            const int second = Pixels(context, v.Find(context, element, axis.second, false).text());
            if (second > 0) out.Add(axis.secondPair, second);
        }
    }

    if (v.Find(context, element, "box-shadow", false)) out.Add(" BorderEffects='%s'", "DROP_SHADOW");

    bool dropShadow = false;
    bool styleWritten = false;
    const struct {
        const char *width, *style, *pair;
    } sides[] = {{"border-bottom-width", "border-bottom-style", " BorderThicknessBottom='%s'"},
                 {"border-top-width", "border-top-style", " BorderThicknessTop='%s'"},
                 {"border-left-width", "border-left-style", " BorderThicknessLeft='%s'"},
                 {"border-right-width", "border-right-style", " BorderThicknessRight='%s'"}};
    for (const auto &side : sides) {
        if (v.Find(context, element, side.width, walk)) {
            if (&side == &sides[0] && std::atoi(v.text()) == 12) {
                // The drop shadow the system's own export writes: 12 on the bottom and right.
                Value right;
                if (right.Find(context, element, "border-right-width", walk) && std::atoi(right.text()) == 12) {
                    out.Add(" BorderEffects='%s'", "DROP_SHADOW");
                    dropShadow = true;
                    break;
                }
            }
            if (skipZeroWidths && v.text()[0] == '0') continue;
            out.Add(side.pair, *v.text() ? v.text() : "1");
            if (!styleWritten) {
                Value style;
                if (style.Find(context, element, side.style, walk))
                    out.Add(" BorderStyle='%s'", StyleName(style.text()));
                else
                    out.Add(" BorderStyle='%s'", "SOLID");
                styleWritten = true;
            }
        } else if (!(skipZeroWidths && border[0] == '0')) {
            out.Add(side.pair, border);
        }
    }

    if (!dropShadow) {
        if (v.Find(context, element, "border-color", walk) || v.Find(context, element, "border-top-color", true) ||
            v.Find(context, element, "border-left-color", true))
            out.Add(" BorderColor='%s'", v.text());
        Debug("Step 6");
    }
    if (styleWritten) return;
    if (dropShadow) {
        out.Add(" BorderStyle='%s'", "none");
        return;
    }

    if (v.Find(context, element, "border-style", walk) || v.Find(context, element, "border-top-style", walk) ||
        v.Find(context, element, "border-left-style", walk))
        out.Add(" BorderStyle='%s'", StyleName(v.text()));
    else if (out.Holds("BorderThickness"))
        out.Add(" BorderStyle='%s'", "SOLID");

    if (out.Holds("BorderStyle") && !out.HoldsAnyCase("NONE")) {
        // Paddings: the element's own, else that of the enclosing paragraph blocks, up to the
        // first block that sets a margin on the same side.
        const struct {
            const char *padding, *margin, *pair;
        } paddings[] = {{"padding-left", "margin-left", " PaddingLeft='%d'"},
                        {"padding-right", "margin-right", " PaddingRight='%d'"},
                        {"padding-top", "margin-top", " PaddingTop='%d'"},
                        {"padding-bottom", "margin-bottom", " PaddingBottom='%d'"}};
        for (const auto &side : paddings) {
            Node *level = element;
            bool margin = false;
            v.Find(context, element, side.padding, false);
            while (!v) {
                if (level != element && margin) break;
                Node *parent = level->parent;
                if (!IsParagraphBlock(parent)) break;
                Value own;
                margin = static_cast<bool>(own.Find(context, parent, side.margin, false));
                v.Find(context, parent, side.padding, false);
                level = parent;
            }
            const int pixels = Pixels(context, v.text());
            if (pixels > 0) out.Add(side.pair, pixels);
        }
    }
    Debug("Step 7");
}
