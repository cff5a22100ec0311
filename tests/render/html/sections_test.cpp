// Sections that the stream driver meets: the container, header and content elements of
// each border style, the expand state, the tag form, and the closing at hotspot ends.
#include <gtest/gtest.h>

#include <functional>

#include "markup_check.h"
#include "render_kit.h"

namespace {

using zvtest::MarkupFault;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

// These bits lie below the border style, which takes the top four bits, so they can be combined
// with Style() by a plain OR.
constexpr DWORD kExpandedFlag = 0x2;
constexpr DWORD kAutoCollapse = 0x100;

// Each call builds its own kit, so section numbers start again at 1 and the tests can look for
// 'sctn1'. Only the text comes back: a render that fails shows up through missing fragments, not
// through its status.
std::string Render(std::function<void(RecordBuilder &)> build, const std::string &properties) {
    RenderKit kit(RenderFixture{"sections", std::move(build), {}, {}});
    return kit.Render("HTML", properties).text;
}

// A paragraph holding a bar, the section's body and its hotspot end.
std::function<void(RecordBuilder &)> Section(std::string title, DWORD flags, int dataFlags = -1) {
    // The title and flags are captured by value because the returned function runs after this call
    // has ended.
    return [=](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("intro").Paragraph();
        // The font's colour index 2 and size 10 reappear in the expected markup as rgb(255,0,0)
        // and 10pt, so changing them here breaks the fragments below.
        b.PabReference(1).Bar(title, flags, FONT_MAKE(FONT_FACE_SANS, 0, 2, 10));
        // Zero is a real value that selects a form of its own, so -1 is what stands for a bar
        // without this record.
        if (dataFlags >= 0) b.DataFlags(128, static_cast<DWORD>(dataFlags));
        b.Text("body").Paragraph().HotspotEnd(SIG_CD_HOTSPOTEND_7F);
        b.PabReference(1).Text("after").Paragraph();
    };
}

// Puts the style into the top four bits: Style(7) is 0x70000000. Only 0 to 15 fit; a larger number
// would lose its high bits.
DWORD Style(unsigned style) { return style << 28; }

// The form comes from the border bits unless a data flags record is present, which then decides:
// Style(2) with data flags 0 gives the same RTSection7 table as Style(7) without the record.
TEST(Sections, BorderStylesWriteTheirHeaderAndContent) {
    struct Case {
        const char *name;
        DWORD flags;
        int dataFlags;
        // Each fragment is searched for on its own, so their order in the page is not checked.
        // Many run across a tag boundary to prove that two elements are direct neighbours.
        std::vector<const char *> parts;
    };
    const Case cases[] = {
        {"shadow", Style(0), -1,
         {"<div align='left' class='RTSection0' id='sctn1'><div id='sctn1h' class='sctnh-000000", "' style=\"border-style:solid; "
          "border-color: rgb(255,0,0); padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">",
          "<span style=\"color:rgb(255,0,0);\">&#x25BC;</span>Title</span></div>",
          "<div class='sctnc0' id='sctn1c' style=\"border-style:none none solid none; border-color: rgb(255,0,0);"}},
        {"gradient by border bits", Style(7), -1,
         {"><table class='RTSection7' cellspacing='0' cellpadding='0' style='width:95%;",
          "<td  bgcolor='rgb(255,0,0)' style=\"background:linear-gradient(to right, rgb(255,0,0), #ffffff); "
          "background-color:rgb(255,0,0);\">",
          "&#x25BC;Title</span></td></tr></table></div>", "margin:1px 50px 0px 0px;"}},
        {"gradient by data flags", Style(2), 0, {"<table class='RTSection7'"}},
        {"diagonal tab", Style(0), 2,
         {"width:40%;\"><tr><td bgcolor='rgb(255,0,0)'", "&#x25BC;Title</td>",
          "border-bottom: 1.5em solid rgb(255,0,0);border-right: 30px solid transparent;\"></td></tr></table></div>"}},
        {"post reply without parts", Style(0), 3,
         {"<td width='22%' ", "border-width:1px 1px 1px 0;'><span style=\"font-size: 10pt; color: rgb(255,0,0); font-family: sans-serif; \">Title</span></td><td width='53%'",
          "font-family: sans-serif; '></span></td><td width='192'", "font-family: sans-serif; '></span></div>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Render(Section("Title", c.flags | kExpandedFlag, c.dataFlags), "");
        for (const char *part : c.parts) EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
        // An empty string means that no fault was found. This covers the markup between the
        // fragments, which the searches above do not look at.
        EXPECT_EQ(MarkupFault(html), "") << html;
    }
}

// "---" separates the parts of the title. They do not come out in title order: the third part
// stands in a table cell, while the second is the last text before the closing div. Without
// separators, as in the case above, both places stay empty.
TEST(Sections, APostReplyTitleSplitsIntoItsCells) {
    const std::string html = Render(Section("Main---Second---Third", kExpandedFlag, 3), "");
    EXPECT_NE(html.find("border-width:1px 1px 1px 0;'><span style=\"font-size: 10pt; color: rgb(255,0,0); font-family: sans-serif; \">Main</span></td>"), std::string::npos) << html;
    EXPECT_NE(html.find("font-family: sans-serif; '>Third</span></td>"), std::string::npos) << html;
    EXPECT_NE(html.find("font-family: sans-serif; '>Second</span></div>"), std::string::npos) << html;
}

TEST(Sections, TheDiagonalTabGrowsWithALongTitle) {
    const std::string html = Render(Section(std::string(100, 'x'), kExpandedFlag, 2), "");
    // The short "Title" gets 1.5em in the diagonal tab case above; 100 characters double that to
    // 3.0em.
    EXPECT_NE(html.find("border-bottom: 3.0em solid"), std::string::npos) << html;
}

TEST(Sections, ExpandStateNeedsSectionsInCss) {
    // Without "SectionsInCSS=" every section shows expanded, with no display style.
    const std::string fixed = Render(Section("Title", kAutoCollapse), "SectionsInCSS=No");
    // The bar asks to be collapsed, yet the marker is the down arrow of an open section, and it
    // has no id because no script will address it.
    EXPECT_NE(fixed.find("<span style=\"color:rgb(255,0,0);\">&#x25BC;</span>"), std::string::npos) << fixed;
    EXPECT_EQ(fixed.find("display:"), std::string::npos) << fixed;

    const std::string css = Render(Section("Title", kAutoCollapse), "SectionsInCSS=Yes");
    // The 1 passed to the function has to match the number inside both ids checked next, since the
    // script builds those ids from it. The right arrow and display:none must also agree, or the
    // first click would show the wrong marker.
    EXPECT_NE(css.find("onClick=\"expandCollapseSection(1)\" class='sctnh-"), std::string::npos) << css;
    EXPECT_NE(css.find("id=\"sctnc1c\">&#x25B6;</span>"), std::string::npos) << css;
    EXPECT_NE(css.find("id='sctn1c' style=\"display:none;"), std::string::npos) << css;
}

TEST(Sections, SuppressedLinesOnlyChangeTheDashedStyle) {
    const std::string dashed = Render(Section("Title", Style(1)), "SuppressSectionLines=Yes");
    EXPECT_NE(dashed.find("class='sctnh-"), std::string::npos);
    // The header's tag ends straight after a single-quoted attribute. In the shadow style a style
    // attribute with the border stands there, so this fragment shows that the dashed header has
    // lost its own.
    EXPECT_NE(dashed.find("'>" "<span"), std::string::npos) << dashed;
    EXPECT_NE(dashed.find("style=\"border-style:none; padding:0 0 2px 0;"), std::string::npos) << dashed;
    // The same property leaves style 2 with its solid bottom line.
    const std::string solid = Render(Section("Title", Style(2)), "SuppressSectionLines=Yes");
    EXPECT_NE(solid.find("border-style:none none solid none; border-color:rgb(255,0,0);"), std::string::npos) << solid;
}

// The paragraph's div is already open when the bar arrives. It is closed while still empty, and
// the section's container follows it as a sibling, without the align attribute that the container
// has in the shadow case.
TEST(Sections, AClassedParagraphIsClosedAndAContainerFollows) {
    CDPABDEFEXT d{};
    d.PABID = 3;
    d.LeftMargin = d.FirstLineLeftMargin = 2880;
    const std::string html = Render(
        [&](RecordBuilder &b) {
            b.PabDefinition(d).PabReference(3).Text("intro").Paragraph();
            // Here the hotspot end follows the body text directly, with no paragraph break between
            // them as in Section().
            b.PabReference(3).Bar("Title", 0).Text("body").HotspotEnd(SIG_CD_HOTSPOTEND_7F);
        },
        "MoveStylesInline=No");
    EXPECT_NE(html.find("<div align='left' class=\"pabid3\"></div><div class='RTSection0' id='sctn1'>"),
              std::string::npos)
        << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Sections, NestedSectionsCloseOnlyTheirOwnElements) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            // Sections are numbered in the order of their bars: Outer is 1, Inner 2 and Open 3.
            // The first hotspot end closes Inner, so "outer again" still belongs to Outer, and the
            // second one closes Outer.
            b.PabDefinition(1).PabReference(1).Text("intro").Paragraph();
            b.PabReference(1).Bar("Outer", 0).Text("outer body").Paragraph();
            b.PabReference(1).Bar("Inner", 0).Text("inner body").Paragraph().HotspotEnd(SIG_CD_HOTSPOTEND_7F);
            b.PabReference(1).Text("outer again").Paragraph().HotspotEnd(SIG_CD_HOTSPOTEND_7F);
            b.PabReference(1).Text("after").Paragraph();
            // A section whose hotspot end lies beyond the range still closes.
            b.PabReference(1).Bar("Open", 0).Text("never ended");
        },
        "");
    const size_t inner = html.find("id='sctn2'");
    const size_t outerContent = html.find("id='sctn1c'");
    // This has to stop the test: a missing inner section gives npos, the largest value, and the
    // comparison below would then pass. A missing outer content needs no such check, because npos
    // makes the comparison fail.
    ASSERT_NE(inner, std::string::npos) << html;
    EXPECT_LT(outerContent, inner) << html;
    EXPECT_NE(html.find("id='sctn3'"), std::string::npos) << html;
    // The closing of the section that never meets its hotspot end rests on this check, as no
    // fragment above covers it.
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Sections, TheTagFormWritesExpandAndCollapseMarkup) {
    // ZuvoLinksSections=No replaces the styled containers with links around a heading: an expand
    // link before the content and a collapse link with the same title.
    const std::string css = Render(Section("Title", kExpandedFlag), "ZuvoLinksSections=No SectionsInCSS=Yes");
    EXPECT_NE(css.find("\n<div id=\"sctn1c\" style=\"display:block;\">\n<a href=\"#\" "
                       "onclick=\"expandCollapseSection(1)\">\n<h3><img src='/icons/expand.gif' alt='expand section' "
                       "border='0'>\nTitle</h3></a></div>\n<div id=\"sctn1c\" style=\"display:block;\">"),
              std::string::npos)
        << css;
    EXPECT_NE(css.find("alt='collapse section' border='0'>\nTitle</h3></a>\n"), std::string::npos) << css;
    EXPECT_EQ(MarkupFault(css), "") << css;

    EXPECT_NE(Render(Section("Title", 0), "ZuvoLinksSections=No SectionsInCSS=No SectionIncludeTitle=Yes")
                  .find("<hr /><h3>Title</h3>"),
              std::string::npos);
    // Blanks separate the properties, so the one that ends the first literal is needed to keep the
    // two tags apart.
    const std::string custom = Render(Section("Title", 0), "ZuvoLinksSections=No SectionOpenTag=<details> "
                                                           "SectionCloseTag=</details>");
    EXPECT_NE(custom.find("<details></details>"), std::string::npos) << custom;
}

}  // namespace
