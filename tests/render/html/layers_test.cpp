// Layers and layout regions through the stream driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "render/html/stream.h"
#include "render_kit.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::DrivenRender;
using zvtest::RecordBuilder;

// Renders the built records as HTML through the stream driver and returns what follows the
// `<body>` tag, so that searches can't match the page's head. Without that tag it returns the
// whole text. A run that doesn't end in 0 is recorded as a failure, but the text is still returned
// for the caller's checks.
std::string Body(std::function<void(RecordBuilder &)> build, const std::string &properties = "") {
    DrivenRender driven(std::move(build), "HTML", properties);
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string text = driven.Text();
    const size_t body = text.find("<body>");
    return body == std::string::npos ? text : text.substr(body + 6);
}

// Positions and sizes are in twips, 1440 to the inch and 15 to the pixel at 96 pixels an inch: the
// default top of 150 is 10px, the width 1500 is 100px and the height 300 is 20px.
CDLAYOUTTEXT Element(WORD left, WORD top = 150) {
    CDLAYOUTTEXT e{};
    e.Left = left;
    e.Top = top;
    e.Width = 1500;
    e.Height = 300;
    e.FontID = FONT_DEFAULT;
    return e;
}

CDPABDEFEXT Definition(WORD id, WORD flags = 0) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.LeftMargin = d.FirstLineLeftMargin = 1440;
    d.Flags = flags;
    return d;
}

TEST(Layouts, FieldsArePlacedFromOneInchIn) {
    const std::string text = Body([](RecordBuilder &b) {
        CDLAYOUT layout{};
        layout.Left = 2880;
        layout.Width = 7200;
        layout.Height = 1440;
        b.Add(SIG_CD_LAYOUT, layout);
        b.Add(SIG_CD_LAYOUTFIELD, Element(1440)).Text("first");
        b.Add(SIG_CD_LAYOUTFIELD, Element(2880)).Text("second");
        b.Add(SIG_CD_LAYOUTEND, CDLAYOUTEND{}).Text("after");
    });
    // The region's left is 2880 twips, or 192px; less the one inch of 96px that leaves 96px. The
    // width 7200 gives 480px and the height 1440 gives 96px.
    EXPECT_NE(text.find("<div class=\"RTLayout\" style=\"position:relative;top:0px;left:96px;z-index:1; "
                        "width:480px;height:96px; \">"),
              std::string::npos)
        << text;
    // A left of 1440 is exactly the inch taken off, hence 0px.
    EXPECT_NE(text.find("<div class=\"RTLayoutFld\" style=\"position:absolute;top:10px;left:0px;z-index:2; "
                        "width:100px;height:20px; "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("position:absolute;top:10px;left:96px;z-index:2; "), std::string::npos) << text;
    EXPECT_LT(text.find("first"), text.find("second"));
    // Both elements and the region are closed before the text after the region.
    EXPECT_NE(text.find("second</span></div></div>"), std::string::npos) << text;
    EXPECT_NE(text.find("after"), std::string::npos);
}

TEST(Layouts, AnElementOfAHiddenParagraphWritesNothing) {
    const std::string text = Body(
        [](RecordBuilder &b) {
            // Paragraph 1 is in force before the region and paragraph 2 only inside the first
            // element. The second element names none, so its text shows only if the hiding ends
            // with the first.
            b.PabDefinition(Definition(1)).PabDefinition(Definition(2, PABFLAG_HIDE_READ)).PabReference(1);
            b.Add(SIG_CD_LAYOUT, CDLAYOUT{});
            b.Add(SIG_CD_LAYOUTTEXT, Element(1440)).PabReference(2).Text("secret");
            b.Add(SIG_CD_LAYOUTTEXT, Element(2880)).Text("shown");
            b.Add(SIG_CD_LAYOUTEND, CDLAYOUTEND{});
        },
        "RespectHiddenFormulas=Yes");
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The hidden element would stand at left 0px (1440 less the inch), so this checks that its box
    // is gone too, not just its text.
    EXPECT_EQ(text.find("left:0px;z-index:2"), std::string::npos) << text;
    EXPECT_NE(text.find("shown"), std::string::npos) << text;
}

// A layer placed 10 pixels down and 20 across (or, unplaced, at no offset of its own).
RecordBuilder &Layer(RecordBuilder &b, std::function<void(RecordBuilder &)> contents, bool placed = true) {
    b.Begin(SIG_CD_LAYER).Add(SIG_CD_LAYER, CDLAYER{}).IdName("box", "", "color: red");
    CDPOSITIONING position{};
    position.Scheme = CDPOSITIONING_SCHEME_RELATIVE;
    position.ZIndex = 3;
    // Unplaced, both offsets keep zero length and zero units from the initialiser, which must read
    // as not given.
    if (placed) {
        position.Top.Length = 10;
        position.Top.Units = CDLENGTH_UNITS_PIXELS;
        position.Left.Length = 20;
        position.Left.Units = CDLENGTH_UNITS_PIXELS;
    }
    // The contents are added before the end record, so whatever a caller adds to the returned
    // builder falls outside the layer.
    b.Add(SIG_CD_POSITIONING, position).Color(1, 2, 3, SIG_CD_BACKGROUNDCOLOR).Paragraph();
    contents(b);
    return b.End(SIG_CD_LAYER);
}

TEST(Layers, ALayerIsAPlacedDivisionAroundItsContents) {
    const std::string text = Body([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("before");
        Layer(b, [](RecordBuilder &c) { c.PabReference(1).Text("inside"); });
        b.Text("after");
    });
    // The style runs in a fixed order: position, offsets, z-index, the background record's colour,
    // then the style text given with the layer's name.
    const size_t div = text.find("<div id=\"box\" style=\"position: relative; top: 10px; left: 20px; z-index: 3; "
                                 "background-color: rgb(1,2,3); color: red; \">");
    ASSERT_NE(div, std::string::npos) << text;
    // The closing tag is sought from the contents onwards, so it is the first one after them.
    const size_t inside = text.find("inside"), close = text.find("</div>", inside), after = text.find("after");
    EXPECT_LT(div, inside);
    EXPECT_LT(inside, close);
    EXPECT_LT(close, after) << text;
}

// A layer whose position gives no offset states none: a declaration without a value is no
// CSS (a book's checker rejects the page).
TEST(Layers, AnOffsetNotGivenIsNotStated) {
    const std::string text = Body([](RecordBuilder &b) {
        Layer(b, [](RecordBuilder &c) { c.PabReference(1).Text("inside"); }, false);
    });
    // The z-index directly after the position shows that neither top nor left was written.
    EXPECT_NE(text.find("<div id=\"box\" style=\"position: relative; z-index: 3; "), std::string::npos) << text;
    EXPECT_EQ(text.find(": ;"), std::string::npos) << text;
}

TEST(Layers, EmptyLayersAreSkippedAndStandardTagsRenderInPlace) {
    const std::string empty = Body([](RecordBuilder &b) {
        Layer(b, [](RecordBuilder &c) { c.PabReference(1).Text(""); });
        b.Text("after");
    });
    // With only an empty text inside, the layer's division is closed right after its opening tag.
    EXPECT_NE(empty.find("\"></div>"), std::string::npos) << empty;
    EXPECT_NE(empty.find("after"), std::string::npos);

    const std::string standard = Body(
        [](RecordBuilder &b) {
            Layer(b, [](RecordBuilder &c) { c.Text("inside"); });
            b.Text("after");
        },
        "StandardFontTags=Yes");
    // With standard font tags the contents keep their place in the text, but no positioning style
    // is written.
    EXPECT_EQ(standard.find("position:"), std::string::npos) << standard;
    EXPECT_LT(standard.find("inside"), standard.find("after")) << standard;
}

}  // namespace
