// The CSS text of a border record: style per side, the drop shadow (a CSS3 box shadow or,
// without CSS3 boxes, a grey border that is wider right and below), colour, widths, margin
// and padding. The text goes to the session's third scratch string, which the caller
// reads at once.
#include "render/html/borders.h"

#include <cstddef>

#include "render/html/css_text.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

// Turns one border record into CSS declarations, appended in a fixed order to the session's third
// scratch string. Two switches steer nearly every choice: whether the record asks for a drop
// shadow, and whether the render may use CSS3 boxes. With both, a box-shadow carries the effect;
// with a shadow alone, an inset grey border imitates it. The next call starts the same scratch
// string over, so a caller needs the text before then.
constexpr WORD kCss3Rgba = 1;
constexpr WORD kCss3Box = 4;
constexpr WORD kDropShadow = 0x0001;

const char *const kKinds[] = {"none", "solid", "double", "inset", "outset", "ridge", "groove", "dotted", "dashed"};

// The style indexes the table, and a number past its end falls back to solid: 2 gives "double", 9
// or more gives "solid".
const char *KindName(WORD style) { return style < sizeof kKinds / sizeof kKinds[0] ? kKinds[style] : "solid"; }

// Four widths in CSS order: top, right, bottom, left.
struct Sides {
    unsigned top, right, bottom, left;
    bool Equal() const { return top == right && top == bottom && top == left; }
};

// The offsets come in as top, left, bottom, right, but the result is in CSS order. Swapping
// arguments at a call would compile and silently exchange sides.
Sides ReadSides(const record_storage *r, size_t top, size_t left, size_t bottom, size_t right) {
    return {NodeWord(r, DWORD(top)), NodeWord(r, DWORD(right)), NodeWord(r, DWORD(bottom)), NodeWord(r, DWORD(left))};
}

// Four equal zeros write nothing, four equal values one number, and anything else all four: 5 on
// each side gives "margin:5px;", 5 at the top alone "margin: 5px 0px 0px 0px;".
void AddSpacing(CssText &out, const char *name, const Sides &s) {
    if (s.Equal()) {
        if (s.top) out.Add("%s:%upx;", name, s.top);
    } else {
        out.Add("%s: %upx %upx %upx %upx;", name, s.top, s.right, s.bottom, s.left);
    }
}

}  // namespace

WORD CalculateXMLBorderString(const record_storage *border, xml_properties *ctx) {
    // Without a session there is no scratch string, so nothing is written, not even the blank.
    if (!ctx || !ctx->session) return 0;
    CssText out(ctx->session->scratch3, sizeof ctx->session->scratch3);
    out.Add(" ");
    if (!border) return 0;

    const WORD style = NodeWord(border, offsetof(CDBORDERINFO, BorderStyle));
    const bool shadow = NodeWord(border, offsetof(CDBORDERINFO, BorderFlags)) & kDropShadow;
    const bool box = ctx->css3_features & kCss3Box;
    const bool rgba = ctx->css3_features & kCss3Rgba;
    const Sides width = ReadSides(border, offsetof(CDBORDERINFO, BorderWidthTop), offsetof(CDBORDERINFO, BorderWidthLeft),
                                  offsetof(CDBORDERINFO, BorderWidthBottom), offsetof(CDBORDERINFO, BorderWidthRight));

    out.Add("border-style:");
    // A shadow overrides styles 0 and 1 with inset, so even a border of style "none" shows; styles
    // from 2 up keep their own look.
    if (shadow && style <= 1) {
        out.Add("inset");
    } else if (style == 0) {
        out.Add("none");
    } else if (width.Equal()) {
        out.Add("%s", KindName(style));
    } else {
        // A side of zero width is named "none": solid with widths 1, 0, 1, 0 gives "solid none
        // solid none".
        const auto side = [&](unsigned w) { return w ? KindName(style) : "none"; };
        out.Add("%s %s %s %s", side(width.top), side(width.right), side(width.bottom), side(width.left));
    }
    out.Add(";");

    if (shadow && box) {
        out.Add("box-shadow: 6px 6px 4px #888888;");
        if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
    }

    const size_t colour = offsetof(CDBORDERINFO, Color);
    const bool isRgb = NodeWord(border, DWORD(colour)) & COLOR_VALUE_FLAGS_ISRGB;
    const BYTE red = RecordByte(border->data, border->length, DWORD(colour + 2));
    const BYTE green = RecordByte(border->data, border->length, DWORD(colour + 3));
    const BYTE blue = RecordByte(border->data, border->length, DWORD(colour + 4));
    const char *grey = rgba ? "border-color:rgba(211,211,211,0.5);" : "border-color:rgb(211,211,211);";
    // With a shadow, black counts as no colour chosen, so this test must precede the RGB one. Grey
    // then stands in, unless a box-shadow does the work and no colour is written.
    if (shadow && !red && !green && !blue) {
        if (!box) out.Add("%s", grey);
    } else if (isRgb) {
        out.Add("border-color:rgb(%d,%d,%d);", red, green, blue);
    } else if (shadow && !box) {
        out.Add("%s", grey);
    }

    if (width.Equal()) {
        if (box)
            out.Add("border-width: %upx %upx %upx %upx;", width.top, width.right, width.bottom, width.left);
        else if (!shadow || width.top > 11)
            out.Add("border-width:%upx;", width.top);
        else
            out.Add("border-width: %upx %upx %upx %upx;", width.top, 6u, 6u, width.left);
    } else if (!shadow) {
        out.Add("border-width: %upx %upx %upx %upx;", width.top, width.right, width.bottom, width.left);
    } else if (!box) {
        out.Add("border-width:0px 6px 6px 0px;");
    }

    AddSpacing(out, "margin", ReadSides(border, offsetof(CDBORDERINFO, OuterWidthTop), offsetof(CDBORDERINFO, OuterWidthLeft),
                                        offsetof(CDBORDERINFO, OuterWidthBottom), offsetof(CDBORDERINFO, OuterWidthRight)));
    AddSpacing(out, "padding", ReadSides(border, offsetof(CDBORDERINFO, InnerWidthTop), offsetof(CDBORDERINFO, InnerWidthLeft),
                                         offsetof(CDBORDERINFO, InnerWidthBottom), offsetof(CDBORDERINFO, InnerWidthRight)));
    return 0;
}
