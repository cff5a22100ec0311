// Pages imported into an item and rendered again: each level of indent a page shows stands
// at its indent, a quote that opens the page's body too.
#include <string>
#include <utility>
#include <vector>

#include "engine_import_fixture.h"
#include "render/html/markup_check.h"

namespace {

class ImportedLevels : public EngineImportTest {};

// The margin-left of the block the text stands in ("" for none, "missing" when the text is
// not found).
std::string MarginOf(const std::string &page, const std::string &text) {
    const size_t at = page.find(">" + text + "<");
    const size_t block = at == std::string::npos ? at : page.rfind("<div", at);
    if (block == std::string::npos) return "missing";
    const std::string tag = page.substr(block, page.find('>', block) - block);
    const size_t style = tag.find("margin-left: ");
    return style == std::string::npos ? std::string() : tag.substr(style + 13, tag.find(';', style) - style - 13);
}

}  // namespace

// A quote that opens the body stands at its indent, nested quotes deeper, the author's text
// after it at the page's margin; a block at its own margin that opens the body too; the text,
// heading and table after a quote that ends in a list at the level around the quote.
TEST_F(ImportedLevels, EveryLevelStandsAtItsIndent) {
    const struct {
        std::string html;
        std::vector<std::pair<std::string, std::string>> margins;
    } cases[] = {
        {"<blockquote>One</blockquote>Zero", {{"One", "0.25in"}, {"Zero", ""}}},
        {"<blockquote>One<blockquote>Two</blockquote>One again</blockquote>Zero",
         {{"One", "0.25in"}, {"Two", "0.50in"}, {"One again", "0.25in"}, {"Zero", ""}}},
        {"<p>x</p><blockquote>One</blockquote>Zero", {{"x", ""}, {"One", "0.25in"}, {"Zero", ""}}},
        {"<div style=\"margin-left: 1in\">A</div>B", {{"A", "1.00in"}, {"B", ""}}},
        {"<div>A</div>B", {{"A", ""}, {"B", ""}}},
        {"<blockquote><ul><li>one</li><li>two</li></ul></blockquote>Below text<h2>Head</h2>"
         "<table><tr><td>cell</td></tr></table>after",
         {{"Below text", ""}, {"after", ""}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        ASSERT_EQ(ImportBody("<html><body>" + c.html + "</body></html>"), NOERROR);
        const std::string page = Rendered();
        for (const auto &[text, margin] : c.margins) EXPECT_EQ(MarginOf(page, text), margin) << text << "\n" << page;
        // The table after the quote stands in no indented block.
        const size_t table = page.find("<table");
        if (table != std::string::npos) {
            const size_t block = page.rfind("<div", table);
            EXPECT_EQ(page.substr(block, page.find('>', block) - block).find("margin-left"), std::string::npos) << page;
        }
    }
}

// The pattern of generated index pages: a heading, a table whose cells hold lists, and again.
// Each cell's list has an item per entry, and the second table stands in no list: the
// definitions of the first table's cells end with it.
TEST_F(ImportedLevels, IndexTablesStandInNoListOfACell) {
    const std::string cell = "<td><ul><li>one two</li><li>three four<ul><li>five six</li></ul></li></ul></td>";
    ASSERT_EQ(ImportBody("<html><body><h2>A</h2><table><tr>" + cell + cell + "</tr></table><h2>B</h2><table><tr>" +
                         cell + "</tr></table><p>after</p></body></html>"),
              NOERROR);
    const std::string page = Rendered();
    EXPECT_EQ(zvtest::CountOf(page, "<li"), 9u) << page;
    EXPECT_EQ(zvtest::CountOf(page, "<li"), zvtest::CountOf(page, "</li>")) << page;
    for (const char *text : {"one two", "three four", "five six"}) {
        const size_t at = page.find(">" + std::string(text) + "<");
        ASSERT_NE(at, std::string::npos) << text << "\n" << page;
        EXPECT_GT(page.rfind("<li", at), page.rfind("<td", at)) << text << "\n" << page;
    }
    const size_t b = page.find(">B<");
    ASSERT_NE(b, std::string::npos) << page;
    EXPECT_EQ(page.substr(b, page.find("<table", b) - b).find("<li"), std::string::npos) << page;
    EXPECT_EQ(page.substr(b, page.find("<table", b) - b).find("<ul"), std::string::npos) << page;
}
