// Lists on rendered bodies: one list per run of list paragraphs, nesting by indent, type
// attributes, empty and blank items, and well-formed markup at every depth.
#include <gtest/gtest.h>

#include <functional>

#include "markup_check.h"
#include "render_kit.h"

namespace {

using zvtest::MarkupFault;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

std::string Render(std::function<void(RecordBuilder &)> build, const std::string &properties = "MoveStylesInline=No") {
    RenderKit kit(RenderFixture{"lists", std::move(build), {}, {}});
    return kit.Render("HTML", properties).text;
}

CDPABDEFEXT ListDefinition(WORD id, WORD indent, WORD flags = PABFLAG_BULLET, WORD flags2 = 0) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.FirstLineLeftMargin = indent;
    d.LeftMargin = static_cast<WORD>(indent + 360);
    d.Flags = flags;
    d.Flags2 = flags2;
    return d;
}

CDPABDEFEXT Plain(WORD id) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.LeftMargin = d.FirstLineLeftMargin = 1440;
    return d;
}

TEST(Lists, ARunOfBulletsIsOneListThatAPlainParagraphEnds) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(5, 1440));
        b.PabReference(1).Text("intro").Paragraph();
        for (const char *item : {"one", "two", "three"}) b.PabReference(5).Text(item).Paragraph();
        b.PabReference(1).Text("after").Paragraph();
    });
    EXPECT_EQ(zvtest::CountOf(html, "<ul"), 1u) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<li"), 3u) << html;
    EXPECT_NE(html.find("</li></ul><div"), std::string::npos) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Lists, ADeeperIndentNestsAListAndReturningClosesIt) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(ListDefinition(5, 1440)).PabDefinition(ListDefinition(6, 2160));
        b.PabDefinition(Plain(1)).PabReference(1).Text("intro").Paragraph();
        b.PabReference(5).Text("outer").Paragraph();
        b.PabReference(6).Text("inner").Paragraph();
        b.PabReference(5).Text("outer again").Paragraph();
    });
    EXPECT_NE(html.find("<li type=\"disc\" style=\"list-style-type: disc; font-size: 10pt; font-family: "),
              std::string::npos)
        << html;
    const size_t outer = html.find("<ul");
    const size_t inner = html.find("<ul", outer + 1);
    ASSERT_NE(inner, std::string::npos) << html;
    // The inner list stands in the outer item and closes with it.
    EXPECT_EQ(html.rfind("<li", inner), html.find("<li", outer)) << html;
    EXPECT_NE(html.find("</li></ul></li><li"), std::string::npos) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

// An item's font is its first run's that holds text: an empty run in another font before it
// (one a link left) does not style the item.
TEST(Lists, TheItemsFontIsItsFirstTextsFont) {
    const FONTID link = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_UNDERLINE, 4, 10);
    const FONTID plain = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
    const std::string html = Render([&](RecordBuilder &b) {
        b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(5, 1440));
        b.PabReference(1).Text("intro").Paragraph();
        b.PabReference(5).Text("", link).Text("Plain", plain).Paragraph();
        b.PabReference(5).Text("Linked", link).Paragraph();
    });
    const size_t first = html.find("<li"), second = html.find("<li", first + 1);
    ASSERT_NE(second, std::string::npos) << html;
    const std::string plainItem = html.substr(first, html.find('>', first) - first);
    const std::string linkItem = html.substr(second, html.find('>', second) - second);
    EXPECT_EQ(plainItem.find("underline"), std::string::npos) << plainItem;
    EXPECT_NE(linkItem.find("underline"), std::string::npos) << linkItem;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Lists, TypeAttributesFollowTheListStyle) {
    struct Case {
        WORD flags, flags2;
        const char *open;
    };
    const Case cases[] = {
        {PABFLAG_NUMBEREDLIST, 0x0802, "<ol type=\"I\" class=\"pabid5\""},
        {PABFLAG_NUMBEREDLIST, 0x1800, "<ol type=\"A\" class=\"pabid5\""},
        {PABFLAG_NUMBEREDLIST, 0, "<ol type=\"1\" class=\"pabid5\""},
        {PABFLAG_BULLET, PABFLAG2_SQUARELIST, "<ul type=\"square\" class=\"pabid5\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.open);
        const std::string html = Render([&](RecordBuilder &b) {
            b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(5, 1440, c.flags, c.flags2));
            b.PabReference(1).Text("intro").Paragraph().PabReference(5).Text("item").Paragraph();
        });
        EXPECT_NE(html.find(c.open), std::string::npos) << html;
    }
}

TEST(Lists, EmptyItemsGiveNothingAndBlankBulletsNoMarker) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(5, 1440));
        b.PabReference(1).Text("intro").Paragraph();
        b.PabReference(5).Text("one").Paragraph();
        b.PabReference(5).Text("").Paragraph();
        b.PabReference(5).Text("   ").Paragraph();
    });
    EXPECT_EQ(zvtest::CountOf(html, "<li"), 2u) << html;
    EXPECT_NE(html.find("<li style=\"list-style-type: none;\">"), std::string::npos) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Lists, LegacyItemsCarryATypeAndNoStyle) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(5, 1440, PABFLAG_NUMBEREDLIST, 0x1002));
            b.PabReference(1).Text("intro").Paragraph().PabReference(5).Text("item").Paragraph();
        },
        "StandardFontTags=Yes");
    EXPECT_NE(html.find("<ol type=\"i\"><li type=\"i\">"), std::string::npos) << html;
}

TEST(Lists, CurlyBracesWrapTheItemStyle) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(5, 1440));
            b.PabReference(1).Text("intro").Paragraph().PabReference(5).Text("item").Paragraph();
        },
        "MoveStylesInline=No UseCurlyBracesInline=YES");
    EXPECT_NE(html.find("<li type=\"disc\" style=\"{list-style-type: disc; "), std::string::npos) << html;
    EXPECT_NE(html.find("; }\">"), std::string::npos) << html;
}

// A list that opens after the item before it closed (here circles after numbers at the
// same indent) stands in an unmarked item of its own, never directly in the list.
TEST(Lists, ANestedListAlwaysStandsInAnItem) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(2, 1440));
        b.PabDefinition(ListDefinition(3, 1440, PABFLAG_NUMBEREDLIST));
        b.PabDefinition(ListDefinition(4, 1440, PABFLAG_BULLET, PABFLAG2_CIRCLELIST));
        b.PabReference(1).Text("before").Paragraph();
        for (WORD id : {2, 2, 3, 3, 4, 4}) b.PabReference(id).Text("item").Paragraph();
        b.PabReference(1).Text("after").Paragraph();
    });
    EXPECT_NE(html.find("</li><li style=\"list-style-type: none;\"><ul type=\"circle\""), std::string::npos) << html;
    EXPECT_EQ(zvtest::ListNestingFault(html), "") << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

// A table in a list's item whose cell holds a list of its own (as the import writes a table
// that follows a list): the cell's list is a list of the cell, each paragraph its own item,
// in each cell, also after a heading that ends the outer list. A paragraph of the cell that
// continues the outer item (its list's id) is a block of the cell, no item: an item never
// stands in a cell outside a list.
TEST(Lists, AListInACellOfATableInAnItemHasAnItemPerParagraph) {
    for (const char *properties : {"MoveStylesInline=No", "MoveStylesInline=Yes", "StandardFontTags=Yes"}) {
        SCOPED_TRACE(properties);
        const std::string html = Render(
            [](RecordBuilder &b) {
                b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(2, 1800)).PabDefinition(ListDefinition(4, 1800));
                b.PabDefinition(ListDefinition(5, 1800));
                b.PabReference(1).Text("intro").Paragraph();
                b.PabReference(2).Text("outer").Paragraph();
                b.PabReference(2).TableBegin().TableCell(0, 0, 0, 1440).Paragraph();
                b.PabReference(4).Text("one two").Paragraph().PabReference(4).Text("three four");
                b.TableCell(0, 1, 1440, 2880).Paragraph().PabReference(2).Text("item text").Paragraph();
                b.PabReference(2).Text("more item text").TableEnd().Paragraph();
                b.PabReference(1).Text("heading").Paragraph();
                b.PabReference(4).TableBegin().TableCell(0, 0, 0, 1440).Paragraph();
                b.PabReference(5).Text("five six").Paragraph().PabReference(5).Text("seven eight").TableEnd();
                b.Paragraph().PabReference(1).Text("after").Paragraph();
            },
            properties);
        EXPECT_EQ(MarkupFault(html), "") << html;
        EXPECT_EQ(zvtest::ListNestingFault(html), "") << html;
        EXPECT_EQ(zvtest::CountOf(html, "<li"), zvtest::CountOf(html, "</li>")) << html;
        for (const char *text : {">one two<", ">three four<", ">five six<", ">seven eight<"}) {
            const size_t at = html.find(text);
            ASSERT_NE(at, std::string::npos) << text << "\n" << html;
            // Its own item, in a list that stands in the cell.
            const size_t item = html.rfind("<li", at), cell = html.rfind("<td", at);
            EXPECT_TRUE(item != std::string::npos && cell != std::string::npos && item > cell) << text << "\n" << html;
            EXPECT_GT(html.rfind("<ul", at), cell) << text << "\n" << html;
        }
        EXPECT_LT(html.find("</li>", html.find(">one two<")), html.find(">three four<")) << html;
        EXPECT_LT(html.find("</li>", html.find(">five six<")), html.find(">seven eight<")) << html;
        // The outer item's paragraphs in the cell: blocks of their own, no item.
        const size_t first = html.find(">item text<"), second = html.find(">more item text<");
        ASSERT_NE(first, std::string::npos) << html;
        ASSERT_NE(second, std::string::npos) << html;
        EXPECT_LT(html.rfind("<li", second), html.rfind("<td", second)) << html;
        const std::string between = html.substr(first, second - first);
        EXPECT_TRUE(between.find("<div") != std::string::npos || between.find("<br") != std::string::npos ||
                    between.find("<p") != std::string::npos)
            << html;
    }
}

// A numbered list nested in an empty item, an item of another definition at the nested
// indent and an item back at the outer one (the shape of a page whose ordered lists stand
// in divs): each item closes its own list's item only, so that no item stands outside a
// list and the outer item that follows is the outer list's second.
TEST(Lists, AnItemClosesOnlyTheItemOfItsOwnList) {
    for (const char *properties : {"MoveStylesInline=No", "MoveStylesInline=Yes", "StandardFontTags=Yes"}) {
        SCOPED_TRACE(properties);
        const std::string html = Render(
            [](RecordBuilder &b) {
                b.PabDefinition(Plain(1)).PabReference(1).Text("intro").Paragraph();
                b.PabDefinition(ListDefinition(2, 1800, PABFLAG_NUMBEREDLIST)).PabReference(2).Paragraph();
                b.PabDefinition(ListDefinition(3, 2160, PABFLAG_NUMBEREDLIST)).PabReference(3).Paragraph();
                b.PabDefinition(ListDefinition(4, 2160, PABFLAG_NUMBEREDLIST)).PabReference(4).Text("Analysis").Paragraph();
                b.PabDefinition(ListDefinition(5, 1800, PABFLAG_NUMBEREDLIST)).PabReference(5).Paragraph();
                b.PabDefinition(ListDefinition(6, 2160)).PabReference(6).Text("x").Paragraph();
                b.PabReference(1).Text("after").Paragraph();
            },
            properties);
        EXPECT_EQ(MarkupFault(html), "") << html;
        EXPECT_EQ(zvtest::ListNestingFault(html), "") << html;
        // "Analysis" in the nested list, the next outer item in the outer list, "x" in a list
        // of its own in that item.
        EXPECT_EQ(zvtest::CountOf(html, "<ol"), 2u) << html;
        EXPECT_EQ(zvtest::CountOf(html, "<ul"), 1u) << html;
        const size_t analysis = html.find(">Analysis<"), x = html.find(">x<");
        ASSERT_NE(analysis, std::string::npos) << html;
        ASSERT_NE(x, std::string::npos) << html;
        EXPECT_EQ(html.substr(analysis, x - analysis).find("</ol>"), html.substr(analysis, x - analysis).rfind("</ol>"))
            << html;
    }
}

// A list item in a table cell holds a table whose cell's paragraph renders alike the outer
// cell's own; the outer cell's paragraph after the list is no part of the item: the table's
// paragraphs are not the paragraph before it.
TEST(Lists, APlainParagraphAfterATableInAnItemEndsTheList) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(Plain(1)).PabReference(1).Text("before").Paragraph();
        b.PabReference(1).TableBegin().TableCell(0, 0, 1440, 18720).Paragraph();
        b.PabDefinition(Plain(2)).PabReference(2).Text("cell").Paragraph();
        b.PabDefinition(ListDefinition(3, 1800)).PabReference(3).Text("item").Paragraph();
        b.PabReference(3).TableBegin(1440, CDTABLE_V4_BORDERS, SIG_CD_NESTEDTABLEBEGIN);
        b.TableCell(0, 0, 1440, 18720, SIG_CD_NESTEDTABLECELL).Paragraph();
        b.PabDefinition(Plain(4)).PabReference(4).Text("inner").TableEnd(SIG_CD_NESTEDTABLEEND).Text("item again");
        b.Paragraph().PabReference(2).Text("cell again").TableEnd().Paragraph();
        b.PabReference(1).Text("after").Paragraph();
    });
    EXPECT_EQ(MarkupFault(html), "") << html;
    const size_t again = html.find(">cell again<");
    ASSERT_NE(again, std::string::npos) << html;
    EXPECT_LT(html.find("</ul>", html.find(">item again")), again) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<li"), 1u) << html;
}

// A numbered list that a plain paragraph at its items' indent or further in interrupts goes
// on counting where it resumes; one further out ends the count, and so does a list of
// another definition.
TEST(Lists, ANumberedListGoesOnCountingAfterTextWithinItsItems) {
    for (const char *properties : {"MoveStylesInline=No", "MoveStylesInline=Yes", "StandardFontTags=Yes"}) {
        SCOPED_TRACE(properties);
        const std::string html = Render(
            [](RecordBuilder &b) {
                CDPABDEFEXT within = Plain(3), deeper = Plain(4);
                within.LeftMargin = within.FirstLineLeftMargin = 1800;
                deeper.LeftMargin = deeper.FirstLineLeftMargin = 2160;
                b.PabDefinition(Plain(1)).PabDefinition(ListDefinition(2, 1440, PABFLAG_NUMBEREDLIST));
                b.PabDefinition(within).PabDefinition(deeper);
                b.PabDefinition(ListDefinition(5, 1440, PABFLAG_NUMBEREDLIST));
                b.PabReference(1).Text("intro").Paragraph();
                b.PabReference(2).Text("one").Paragraph().PabReference(2).Text("two").Paragraph();
                b.PabReference(4).Text("quoted").Paragraph().PabReference(3).Text("more of two").Paragraph();
                b.PabReference(2).Text("three").Paragraph();
                b.PabReference(1).Text("between").Paragraph();
                b.PabReference(2).Text("again one").Paragraph();
                b.PabReference(3).Text("more").Paragraph();
                b.PabReference(5).Text("other one").Paragraph();
            },
            properties);
        EXPECT_EQ(MarkupFault(html), "") << html;
        EXPECT_EQ(zvtest::ListNestingFault(html), "") << html;
        EXPECT_EQ(zvtest::CountOf(html, " start=\""), 1u) << html;
        const size_t resumed = html.find(" start=\"3\"");
        ASSERT_NE(resumed, std::string::npos) << html;
        EXPECT_LT(html.find(">more of two<"), resumed) << html;
        EXPECT_LT(resumed, html.find(">three<")) << html;
    }
}

// Indents that rise and fall in every pattern, bullets and numbers mixed, plain
// paragraphs and tables between them: every list and item closes what it opened.
TEST(Lists, MarkupIsWellFormedAtEveryDepth) {
    for (const char *properties : {"MoveStylesInline=No", "MoveStylesInline=Yes", "StandardFontTags=Yes",
                                   "UsePTags=Yes MoveStylesInline=No"}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(properties) + " seed " + std::to_string(seed));
            const std::string html = Render(
                [&](RecordBuilder &b) {
                    b.PabDefinition(Plain(1));
                    for (WORD level = 0; level < 6; ++level) {
                        const WORD indent = static_cast<WORD>(720 * (level + 1));
                        b.PabDefinition(ListDefinition(static_cast<WORD>(10 + level), indent));
                        b.PabDefinition(ListDefinition(static_cast<WORD>(20 + level), indent, PABFLAG_NUMBEREDLIST));
                    }
                    b.PabReference(1).Text("start").Paragraph();
                    unsigned state = seed * 2654435761u;
                    for (int i = 0; i < 60; ++i) {
                        state = state * 1103515245u + 12345u;
                        const unsigned pick = (state >> 16) % 16;
                        if (pick == 15) {
                            b.PabReference(1).Text("plain").Paragraph();
                        } else if (pick == 14) {
                            b.TableBegin().TableCell(0, 0, 0, 1440).PabReference(10).Text("in a cell").TableEnd();
                            b.Paragraph();
                        } else {
                            const WORD id = static_cast<WORD>((pick % 2 ? 20 : 10) + pick / 2 % 6);
                            b.PabReference(id).Text("item").Paragraph();
                        }
                    }
                },
                properties);
            EXPECT_EQ(MarkupFault(html), "") << html;
            EXPECT_EQ(zvtest::ListNestingFault(html), "") << html;
            EXPECT_EQ(zvtest::CountOf(html, "<li"), zvtest::CountOf(html, "</li>")) << html;
        }
    }
}

}  // namespace

