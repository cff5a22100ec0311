// The CSS text of border records.
#include <gtest/gtest.h>

#include <cstring>

#include "render/html/borders.h"
#include "render_kit.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"

namespace {

// The cases fill this by position, so the order of the fields matters: widths run top, left,
// bottom, right, as in the record, while CSS text lists top, right, bottom, left. Cases that leave
// out the last two get zero margin and padding.
struct Border {
    WORD style;
    WORD top, left, bottom, right;
    bool shadow;
    bool rgb;
    BYTE red, green, blue;
    WORD outer = 0;
    WORD inner = 0;
};

// css3: the CSS3 feature bits (1 rgba, 4 box).
std::string Css(const Border &b, WORD css3) {
    zvtest::RenderContext r("HTML", "");
    r.ctx()->css3_features = css3;
    // Zeroed first, so a field no case sets cannot bring stray values into the text.
    CDBORDERINFO info{};
    info.Header.Signature = SIG_CD_BORDERINFO;
    info.Header.Length = sizeof info;
    info.BorderStyle = b.style;
    info.BorderWidthTop = b.top;
    info.BorderWidthLeft = b.left;
    info.BorderWidthBottom = b.bottom;
    info.BorderWidthRight = b.right;
    info.BorderFlags = b.shadow ? 1 : 0;
    info.OuterWidthTop = info.OuterWidthLeft = info.OuterWidthBottom = info.OuterWidthRight = b.outer;
    info.InnerWidthTop = info.InnerWidthLeft = info.InnerWidthBottom = b.inner;
    // The right side gets twice the padding, so that a mix-up of sides shows: inner 2 must give
    // "padding: 2px 4px 2px 2px".
    info.InnerWidthRight = static_cast<WORD>(b.inner * 2);
    info.Color.Flags = b.rgb ? COLOR_VALUE_FLAGS_ISRGB : 0;
    info.Color.Component1 = b.red;
    info.Color.Component2 = b.green;
    info.Color.Component3 = b.blue;
    record_storage record;
    record.signature = SIG_CD_BORDERINFO;
    record.length = sizeof info;
    // The record only points at the local info, which therefore has to outlive the call below.
    record.data = reinterpret_cast<BYTE *>(&info);
    EXPECT_EQ(CalculateXMLBorderString(&record, r.ctx()), 0);
    // The call leaves its text in the session's scratch buffer; the returned string is a copy,
    // made before the context goes away.
    return r.session()->scratch3;
}

TEST(Borders, RecordsGiveTheirCssText) {
    struct Case {
        const char *name;
        Border border;
        WORD css3;
        const char *css;
    };
    // Without CSS3 boxes a shadow is drawn by the border itself: right and bottom widths of 1
    // become 6, while widths of 12 stay as they are. With the box bit the widths stay 1 and a
    // box-shadow is added.
    const Case cases[] = {
        {"nothing, no CSS3 boxes", {0, 0, 0, 0, 0, false, false, 0, 0, 0}, 0, " border-style:none;border-width:0px;"},
        {"nothing, CSS3 boxes", {0, 0, 0, 0, 0, false, false, 0, 0, 0}, 4,
         " border-style:none;border-width: 0px 0px 0px 0px;"},
        {"dashed top and bottom", {8, 2, 0, 2, 0, false, false, 0, 0, 0}, 0,
         " border-style:dashed none dashed none;border-width: 2px 0px 2px 0px;"},
        {"shadow without CSS3 boxes", {1, 1, 1, 1, 1, true, true, 0, 0, 0}, 0,
         " border-style:inset;border-color:rgb(211,211,211);border-width: 1px 6px 6px 1px;"},
        {"shadow with CSS3 boxes", {1, 1, 1, 1, 1, true, true, 0, 0, 0}, 4,
         " border-style:inset;box-shadow: 6px 6px 4px #888888;border-width: 1px 1px 1px 1px;"},
        {"shadow with translucent grey", {1, 1, 1, 1, 1, true, true, 0, 0, 0}, 1,
         " border-style:inset;border-color:rgba(211,211,211,0.5);border-width: 1px 6px 6px 1px;"},
        {"wide shadow", {1, 12, 12, 12, 12, true, false, 0, 0, 0}, 0,
         " border-style:inset;border-color:rgb(211,211,211);border-width:12px;"},
        {"unknown kinds are solid", {10, 3, 3, 3, 3, false, true, 255, 0, 16}, 0,
         " border-style:solid;border-color:rgb(255,0,16);border-width:3px;"},
        {"margin and padding", {7, 1, 1, 1, 1, false, false, 0, 0, 0, 4, 2}, 0,
         " border-style:dotted;border-width:1px;margin:4px;padding: 2px 4px 2px 2px;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Css(c.border, c.css3), c.css);
    }
}

TEST(Borders, NoRecordLeavesTheBlank) {
    zvtest::RenderContext r("HTML", "");
    // Old text in the buffer proves that the call itself resets it when there is no record.
    std::strcpy(r.session()->scratch3, "old text");
    EXPECT_EQ(CalculateXMLBorderString(nullptr, r.ctx()), 0);
    EXPECT_STREQ(r.session()->scratch3, " ");
}

}  // namespace
