// Markup rules real clients check, on the kit's bodies rendered whole: a table after a
// paragraph closes it, a cell outside any table opens nothing, image-map radii are never
// negative, XHTML author attributes are quoted and every picture has its text alternative.
#include <gtest/gtest.h>

#include <string>

#include "markup_check.h"
#include "render_kit.h"

namespace {

using zvtest::MarkupFault;
using zvtest::RecordBuilder;
using zvtest::RenderKit;

std::string RenderFixture(const std::string &name, const char *format) {
    for (const auto &f : zvtest::RenderFixtures())
        if (f.name == name) return RenderKit(f).Render(format, "").text;
    ADD_FAILURE() << "no fixture " << name;
    return "";
}

TEST(CheckerRules, ATableAfterAParagraphClosesItAndStaysWhole) {
    for (const char *format : {"HTML", "XHTML"}) {
        const std::string html = RenderFixture("table", format);
        EXPECT_NE(html.find("Before the table</span></div><table"), std::string::npos) << html;
        EXPECT_NE(html.find("padding:0;"), std::string::npos) << html;  // "none" is no padding value
        EXPECT_EQ(MarkupFault(html), "") << html;
        EXPECT_LT(html.find("A1"), html.find("</table>")) << html;
    }
}

// A table right after a paragraph reference stands in that paragraph's division; the
// paragraphs of its cells close their own divisions, never the one around the table.
TEST(CheckerRules, ATableInAParagraphKeepsItsCellsWhole) {
    RenderKit kit(zvtest::RenderFixture{"table in a paragraph", [](RecordBuilder &b) {
                                            b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
                                            b.PabReference(1).TableBegin(0);
                                            b.TableCell(0, 0, 0, 1440).PabReference(1).Text("one").Paragraph();
                                            b.PabReference(1).Text("two");
                                            b.TableCell(0, 1, 1440, 2880).PabReference(1).Text("three");
                                            b.TableEnd().Paragraph().PabReference(1).Text("after");
                                        },
                                        {},
                                        {}});
    const std::string html = kit.Render("HTML", "").text;
    EXPECT_EQ(MarkupFault(html), "") << html;
    EXPECT_LT(html.find("three"), html.find("</table>")) << html;
    EXPECT_GT(html.find("after"), html.find("</table>")) << html;
}

TEST(CheckerRules, ACellOutsideAnyTableOpensNoRowOrCell) {
    RenderKit kit(zvtest::RenderFixture{"stray cell", [](RecordBuilder &b) {
                                            b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
                                            b.TableCell(0, 0, 0, 1440).Text("a cell outside any table").Paragraph();
                                        },
                                        {},
                                        {}});
    const std::string html = kit.Render("HTML", "").text;
    EXPECT_EQ(html.find("<td"), std::string::npos) << html;
    EXPECT_EQ(html.find("<tr"), std::string::npos) << html;
    EXPECT_NE(html.find("a cell outside any table"), std::string::npos) << html;
}

TEST(CheckerRules, ImageMapRadiiAreNeverNegativeAndAuthorAttributesAreQuotedInXhtml) {
    const std::string map = RenderFixture("image map", "HTML");
    EXPECT_EQ(map.find("coords=\"47,12,-"), std::string::npos) << map;
    EXPECT_NE(map.find("shape=\"circle\" coords=\"47,12,27\""), std::string::npos) << map;
    EXPECT_NE(RenderFixture("layer", "XHTML").find(" data-x=\"1\""), std::string::npos);
    EXPECT_NE(RenderFixture("layer", "HTML").find(" data-x=1"), std::string::npos);  // HTML keeps the author's text
}

TEST(CheckerRules, EveryPictureHasItsTextAlternative) {
    for (const char *name : {"images", "image map", "attachment", "links"}) {
        const std::string html = RenderFixture(name, "HTML");
        for (size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) {
            const std::string tag = html.substr(at, html.find('>', at) - at);
            EXPECT_NE(tag.find(" alt="), std::string::npos) << name << ": " << tag;
        }
    }
}

}  // namespace
