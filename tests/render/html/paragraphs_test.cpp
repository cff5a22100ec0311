// Paragraphs on rendered bodies: the element each paragraph opens in the class, inline
// and legacy forms, alignment, line heights, and the text tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "render/html/paragraphs.h"
#include "markup_check.h"
#include "render_kit.h"
#include "toolkit/records/record_storage.h"

namespace {

using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

// Each call builds its own kit, so no state passes from one render to the next. Only the text
// comes back, so a test that needs the render's status has to use the kit directly.
std::string Render(std::function<void(RecordBuilder &)> build, const std::string &properties) {
    RenderKit kit(RenderFixture{"paragraphs", std::move(build), {}, {}});
    return kit.Render("HTML", properties).text;
}

// Both margins take the same value, so the first line has no indent of its own. Margins are in
// twips, 1440 to the inch, and 1440 is the left margin that yields no declaration: 2880 renders as
// (2880 - 1440) / 1440 = 1.00in, as the inline test expects.
CDPABDEFEXT Definition(WORD id, WORD left, WORD justify = JUSTIFY_LEFT, WORD flags2 = 0) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.LeftMargin = d.FirstLineLeftMargin = left;
    d.JustifyMode = justify;
    d.Flags2 = flags2;
    return d;
}

TEST(Paragraphs, TheClassFormOpensWithAlignmentAfterTheFirstParagraph) {
    struct Case {
        const char *properties;
        CDPABDEFEXT definition;
        const char *first, *second;
    };
    // In each row both paragraphs refer to the same definition, so their tags differ only in the
    // alignment that the second one states. JUSTIFY_RIGHT combined with the right-to-left flag
    // comes out as align='left' in this form.
    const Case cases[] = {
        {"", Definition(3, 2880), "<div class=\"pabid3\">", "<div align='left' class=\"pabid3\">"},
        {"SuppressDivInfo=Yes", Definition(3, 2880), "<div>", "<div align='left'>"},
        {"UsePTags=Yes", Definition(3, 2880), "<p class=\"pabid3\">", "<p align='left' class=\"pabid3\">"},
        {"", Definition(3, 2880, JUSTIFY_RIGHT, PABFLAG2_RTL), "<div class=\"pabid3\">",
         "<div align='left' class=\"pabid3\">"},
        {"", Definition(3, 2880, JUSTIFY_CENTER), "<div class=\"pabid3\">", "<div align='center' class=\"pabid3\">"},
        // A definition without declarations gets no class.
        {"", Definition(3, 1440), "<div>", "<div align='left'>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties);
        // The trailing space after MoveStylesInline=No separates it from the case's own property;
        // with an empty property it is harmless.
        const std::string html = Render(
            [&](RecordBuilder &b) {
                b.PabDefinition(c.definition).PabReference(3).Text("one").Paragraph();
                b.PabReference(3).Text("two").Paragraph();
            },
            std::string("MoveStylesInline=No ") + c.properties);
        const size_t first = html.find(c.first);
        ASSERT_NE(first, std::string::npos) << html;
        // Searching from first + 1 proves the order as well: the aligned tag has to open after the
        // unaligned one, not merely appear somewhere.
        EXPECT_NE(html.find(c.second, first + 1), std::string::npos) << html;
    }
}

TEST(Paragraphs, OnlyAReferenceAfterAParagraphBreakStartsAParagraph) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            // The two margins differ from each other and from 1440, so each definition has a
            // declaration of its own and a wrongly opened paragraph would show a class.
            b.PabDefinition(Definition(3, 2880)).PabDefinition(Definition(4, 4320));
            // The filler after the break comes before the next reference, so that reference no
            // longer directly follows a break and opens nothing. The reference to 4 on the next
            // line stands in the middle of a paragraph and is ignored for the same reason.
            b.PabReference(3).Text("one").Paragraph().Text("filler").Text("filler");
            b.PabReference(3).Text("two").PabReference(4).Text("same paragraph");
        },
        "MoveStylesInline=No");
    // The text after the break keeps the references that follow it in the first paragraph.
    EXPECT_EQ(zvtest::CountOf(html, "<div"), 1u) << html;
    // The closing quote limits the match to a class attribute, so a style rule that merely names
    // pabid4 would not fail the test.
    EXPECT_EQ(html.find("pabid4\""), std::string::npos) << html;
}

TEST(Paragraphs, InlineStylesCarryTheDeclarationsAndTinyFontsSetTheLineHeight) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            // Definition 4 keeps the 1440 margin and so adds no declaration. Whatever style its
            // paragraphs carry can then only be the line height.
            b.PabDefinition(Definition(3, 2880)).PabDefinition(Definition(4, 1440));
            b.PabReference(3).Text("styled").Paragraph();
            b.PabReference(4).Text("tiny", FONT_MAKE(FONT_FACE_SANS, 0, 0, 2)).Paragraph();
            b.PabReference(4).Text("normal").Paragraph();
        },
        "MoveStylesInline=Yes");
    // Unlike the class form, the inline form states the alignment on the first paragraph too.
    EXPECT_NE(html.find("<div style=\"margin-left: 1.00in;\" align='left'>"), std::string::npos) << html;
    EXPECT_NE(html.find("<div style=\"line-height:6px;\" align='left'>"), std::string::npos) << html;
    // The paragraph after the tiny one states a normal line height explicitly, while the styled
    // paragraph before it states none.
    EXPECT_NE(html.find("<div style=\"line-height:normal;\" align='left'>"), std::string::npos) << html;
    EXPECT_EQ(html.find("class="), std::string::npos) << html;
}

TEST(Paragraphs, LegacyTagsFollowTheJustification) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            b.PabDefinition(Definition(1, 1440)).PabDefinition(Definition(2, 1440, JUSTIFY_CENTER));
            // Here the right-to-left flag leaves the alignment at right and adds a direction
            // style, whereas the class form turns the same definition into align='left'.
            b.PabDefinition(Definition(3, 1440, JUSTIFY_RIGHT, PABFLAG2_RTL));
            b.PabReference(1).Text("first").Paragraph();
            b.PabReference(2).Text("centre").Paragraph();
            b.PabReference(3).Text("right to left").Paragraph();
        },
        "StandardFontTags=Yes");
    EXPECT_NE(html.find("<div align='center'>"), std::string::npos) << html;
    // Matching the closing tag together with the opening one shows that the centred paragraph's
    // element ends before the next begins, so the elements do not nest.
    EXPECT_NE(html.find("</div><div align='right' style='direction: rtl;'>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<style"), std::string::npos) << html;
}

TEST(Paragraphs, NamedStylesOpenTheirElementAndClass) {
    // Both renders below share this body, so the RestoreCSSRefs option is the only difference
    // between them. Definitions 1 and 2 have equal margins, which leaves the style name as the
    // only thing that sets the heading apart.
    const auto build = [](RecordBuilder &b) {
        b.PabDefinition(Definition(1, 2880)).PabDefinition(Definition(2, 2880)).StyleName(2, "h2.title");
        // A name in square brackets gives neither element nor class, so this paragraph keeps the
        // ordinary pabid3 class.
        b.PabDefinition(Definition(3, 4320)).StyleName(3, "[Hidden name]");
        // The name begins with a valid element but goes on with an attribute and a quote. It is
        // dropped as a whole, and the paragraph opens as a div with nothing but its alignment.
        b.PabDefinition(Definition(4, 4320, JUSTIFY_RIGHT)).StyleName(4, "div onclick=alert(1).x\"y");
        // A name with a class but no element falls back to div and uses the class.
        b.PabDefinition(Definition(5, 4320, JUSTIFY_CENTER)).StyleName(5, ".note");
        b.PabReference(1).Text("plain").Paragraph();
        b.PabReference(2).Text("heading").Paragraph();
        b.PabReference(3).Text("bracketed").Paragraph();
        b.PabReference(4).Text("hostile").Paragraph();
        b.PabReference(5).Text("noted").Paragraph();
    };
    const std::string html = Render(build, "MoveStylesInline=No RestoreCSSRefs=Yes");
    const size_t heading = html.find("<h2 class=\"title\" align='left'>");
    ASSERT_NE(heading, std::string::npos) << html;
    // The search starts at the opening tag, so the element that closes after the heading's text
    // must be the same h2.
    EXPECT_NE(html.find("heading</span></h2>", heading), std::string::npos) << html;
    EXPECT_EQ(html.find("div.pabid2"), std::string::npos) << html;
    EXPECT_NE(html.find("<div align='left' class=\"pabid3\">"), std::string::npos) << html;
    // A name that is no plain element or class shapes nothing.
    EXPECT_EQ(html.find("onclick"), std::string::npos) << html;
    EXPECT_NE(html.find("<div align='right'>"), std::string::npos) << html;
    EXPECT_NE(html.find("<div class=\"note\" align='center'>"), std::string::npos) << html;
    // Without the option the names are not read.
    EXPECT_EQ(Render(build, "MoveStylesInline=No").find("<h2"), std::string::npos);
}

TEST(Paragraphs, TextTests) {
    EXPECT_EQ(OnlySpacesAndTabs(" \t ", 3), 1);
    // Empty text counts as blank, and so does a null record pointer below: the answer is 0 only
    // once something other than a space or tab is found.
    EXPECT_EQ(OnlySpacesAndTabs("", 0), 1);
    EXPECT_EQ(OnlySpacesAndTabs(" x", 2), 0);
    EXPECT_EQ(OnlySpacesAndTabsToEndOfParagraph(nullptr), 1);

    struct Case {
        const char *name;
        std::function<void(RecordBuilder &)> build;
        int result;
    };
    // The cases mark where the scan stops and what it passes over. The "x" after the break belongs
    // to the next paragraph and does not count, highlight records are skipped, and a graphic
    // counts as content even when the text before it is blank.
    const Case cases[] = {
        {"blanks and tabs", [](RecordBuilder &b) { b.PabReference(1).Text("  ").Text("\t").Paragraph().Text("x"); }, 1},
        {"a character", [](RecordBuilder &b) { b.PabReference(1).Text("  ").Text(" x").Paragraph(); }, 0},
        {"blanks in a highlight",
         [](RecordBuilder &b) { b.PabReference(1).Begin(SIG_CD_TEXT).Text(" ").End(SIG_CD_TEXT).Paragraph(); }, 1},
        {"a graphic", [](RecordBuilder &b) { b.PabReference(1).Text(" ").Add(SIG_CD_GRAPHIC, CDGRAPHIC{}); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RenderKit kit(RenderFixture{c.name, c.build, {}, {}});
        EXPECT_EQ(OnlySpacesAndTabsToEndOfParagraph(kit.First()), c.result);
    }
}

TEST(Paragraphs, AFirstCellParagraphWithAnOffsetMarginIsUseless) {
    // With PABFLAG2_LM_OFFSET set, the offset decides rather than the absolute margin of 1440. An
    // offset of 20 twips is small enough to be useless and 720 is not; the centred copy keeps the
    // 20 but needs its element for the alignment.
    CDPABDEFEXT offset = Definition(2, 1440, JUSTIFY_LEFT, PABFLAG2_LM_OFFSET | PABFLAG2_RM_DEFAULT);
    offset.LeftMarginOffset = 20;
    CDPABDEFEXT wide = offset;
    wide.LeftMarginOffset = 720;
    CDPABDEFEXT centred = offset;
    centred.JustifyMode = JUSTIFY_CENTER;
    for (const auto &[definitionCase, useless] : {std::pair{offset, 1}, std::pair{wide, 0}, std::pair{centred, 0}}) {
        const CDPABDEFEXT &definition = definitionCase;  // a lambda cannot capture a structured binding
        RenderKit kit(RenderFixture{"cell",
                                    [&](RecordBuilder &b) {
                                        b.PabDefinition(definition, 84).TableBegin().TableCell(0, 0, 0, 1440);
                                        b.PabReference(2).Text("x").TableEnd();
                                    },
                                    {},
                                    {}});
        const auto records = kit.Records();
        // The records follow the build order: 0 is the definition, 1 the table's begin, 2 the cell
        // and 3 the reference. Adding a record before the cell would shift these indexes.
        EXPECT_EQ(FirstTablecellParagraphUseless(nullptr, records[2]), useless);
        EXPECT_EQ(FirstTablecellParagraphUseless(nullptr, records[3]), 0);  // no cell
    }
}

// Every cell's first paragraph reads the definition in force at its reference: cells of
// an id defined with a small offset margin open no element, until the id is defined anew
// (centred) inside a cell; the cells after that, in the same table and the next, open one.
TEST(Paragraphs, EachFirstCellParagraphReadsTheDefinitionInForce) {
    CDPABDEFEXT plain = Definition(2, 1440, JUSTIFY_LEFT, PABFLAG2_LM_OFFSET | PABFLAG2_RM_DEFAULT);
    plain.LeftMarginOffset = 20;
    CDPABDEFEXT centred = plain;
    centred.JustifyMode = JUSTIFY_CENTER;
    const std::string html = Render(
        [&](RecordBuilder &b) {
            b.PabDefinition(1).PabDefinition(plain, 84).PabReference(1).Text("x").Paragraph();
            // The counter runs on across both tables, so the cells are labelled c0 to c5 and each
            // label can be found on its own.
            int n = 0;
            for (int table = 0; table < 2; ++table) {
                b.TableBegin();
                for (BYTE row = 0; row < 3; ++row) {
                    b.TableCell(row, 0, 0, 1440).Paragraph().PabReference(2).Text("c" + std::to_string(n++));
                    // The counter has already been raised, so n == 2 means the cell labelled c1.
                    // The new definition comes after that cell's first paragraph, which therefore
                    // still reads the old one.
                    if (n == 2) b.Paragraph().PabDefinition(centred, 84).PabReference(2).Text("again");
                }
                b.TableEnd();
                b.PabReference(1).Text("between").Paragraph();
            }
        },
        "ForceParagraphs=No MoveStylesInline=No");
    for (int n = 0; n < 6; ++n) {
        const std::string text = "c" + std::to_string(n);
        const size_t at = html.find(text);
        ASSERT_NE(at, std::string::npos) << html;
        // This slice runs from the cell's own opening tag to its label, so a div opened in an
        // earlier cell, or by "again" later in c1, cannot affect the result.
        const std::string before = html.substr(html.rfind("<td", at), at - html.rfind("<td", at));
        EXPECT_EQ(before.find("<div") != std::string::npos, n >= 2) << text << ": " << before;
    }
}

// Definitions that render alike share one mapped id; each paragraph still reads the last of
// them before its reference (its own right-to-left flag turns the alignment round), also
// after many of them, and a later reference to an early id reads the latest of the group.
TEST(Paragraphs, TheDefinitionInForceIsTheLastOfItsMappedIdBeforeTheReference) {
    constexpr WORD kCount = 300;
    const std::string html = Render(
        [](RecordBuilder &b) {
            for (WORD id = 1; id <= kCount; ++id) {
                // The definitions differ only in the flag, which each third id carries: 3 renders
                // as left, while 1 and 2 render as right.
                b.PabDefinition(Definition(id, 1440, JUSTIFY_RIGHT, id % 3 ? 0 : PABFLAG2_RTL));
                b.PabReference(id).Text("p" + std::to_string(id)).Paragraph();
            }
            // Id 2's own definition would give right. Definition 300 is the last of the group by
            // now and has the flag, since 300 % 3 is 0, so this paragraph comes out left.
            b.PabReference(2).Text("again").Paragraph();
        },
        "MoveStylesInline=No");
    std::vector<std::string> aligns;
    // The 7 is the length of "align='", so each entry is the text between the quotes, in document
    // order.
    for (size_t at = html.find("align='"); at != std::string::npos; at = html.find("align='", at + 1))
        aligns.push_back(html.substr(at + 7, html.find('\'', at + 7) - at - 7));
    ASSERT_EQ(aligns.size(), size_t(kCount)) << html;  // the first paragraph states none
    // There are 301 paragraphs and the first states no alignment, so paragraph id sits at index id
    // - 2: p2 at 0 and p300 at 298. Index 299 is the closing "again".
    for (WORD id = 2; id <= kCount; ++id) EXPECT_EQ(aligns[id - 2], id % 3 ? "right" : "left") << id;
    EXPECT_EQ(aligns.back(), "left");  // definition 300, the last of the group
}

}  // namespace
