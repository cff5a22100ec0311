// Paragraph property texts of block elements, the section forms of the system's own HTML
// export, default paragraph attributes, positioned elements and layers.
#include <cstring>
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "import/html/paragraph_settings.h"
#include "import/html/style_lookup.h"
#include "toolkit/records/colors.h"

namespace {

const std::string kMargins =
    " LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in'";

}  // namespace

class ParagraphTest : public EmitTest {
protected:
    std::string Settings(const std::string &html, const char *element = "p", const std::string &css = "") {
        FreeImportDocument(import);
        Load(html, css);
        Node *e = Find(element);
        EXPECT_NE(e, nullptr) << html;
        char out[1024] = "stale";
        CalculateParagraphSettingFromHTML(import, e, out, sizeof out);
        return out;
    }
};

TEST_F(ParagraphTest, PropertyTextOfBlockElements) {
    EXPECT_EQ(Settings("<p>x</p>"),
              "-LIST_TYPE Above='double' Justify='left' -RTL" + kMargins + " RightMarginPercent='100%'");
    EXPECT_EQ(Settings("<p class=MsoNormal>x</p>"),
              "-LIST_TYPE Justify='left' -RTL" + kMargins + " RightMarginPercent='100%'");
    struct Case {
        const char *html;
        const char *element;
        const char *present;
        const char *absent;
    } const cases[] = {
        {"<p style=\"margin-bottom:1.5em\">x</p>", "p", " Below=DOUBLE Above", "DOUBLE Below"},
        {"<p style=\"margin-bottom:6px\">x</p>", "p", "-LIST_TYPE Above", "Below"},
        {"<p style=\"margin-bottom:10px\">x</p>", "p", " Below='1.5'", nullptr},
        {"<p style=\"margin-bottom:0.2in\">x</p>", "p", " Below='1.5'", nullptr},
        {"<p style=\"margin-bottom:30px\">x</p>", "p", " Below=DOUBLE", nullptr},
        {"<blockquote>x</blockquote>", "blockquote", " LeftMargin='1.25in' LeftMarginOffset='1.25in'", nullptr},
        {"<p style=\"text-indent:2in\">x</p>", "p",
         " LeftMargin='1.00in' LeftMarginOffset='1.00in' LeftMarginFirst='2.00in' FirstLeftMarginOffset='2.00in'",
         nullptr},
        {"<p style=\"text-align:right\">x</p>", "p", " Justify='right'", nullptr},
        {"<p style=\"text-align:left' LeftMargin='9in\">x</p>", "p", " Justify='left' -RTL", "9in"},
        {"<center><div>x</div></center>", "center", " Justify='center'", nullptr},
        {"<p style=\"line-height:1.5em\">x</p>", "p", " InterLine=DOUBLE", nullptr},
        {"<p style=\"margin-right:10%\">x</p>", "p", " RightMarginPercent='90'", "100%"},
    };
    for (const Case &c : cases) {
        const std::string text = Settings(c.html, c.element);
        EXPECT_NE(text.find(c.present), std::string::npos) << c.html << "\n" << text;
        if (c.absent) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << c.html << "\n" << text;
        }
    }
    // Right to left.
    FreeImportDocument(import);
    Load("<p>x</p>");
    import->right_to_left = 1;
    char out[512];
    CalculateParagraphSettingFromHTML(import, Find("p"), out, sizeof out);
    EXPECT_NE(std::string(out).find(" +RTL "), std::string::npos);
    // A small output keeps whole pairs only.
    char small[40];
    CalculateParagraphSettingFromHTML(import, Find("p"), small, sizeof small);
    EXPECT_EQ(std::string(small), "-LIST_TYPE Above='double' +RTL");
}

// The blocks inside a quote carry its indent, nested quotes adding theirs, as a quoted
// reply shows: each blockquote that gets the indent itself (no margin-left on it or around it)
// gives it to the blocks inside, up to their table cell. The first line follows the left
// margin; nothing else of the text changes.
TEST_F(ParagraphTest, BlocksInsideQuotesCarryTheirIndent) {
    const std::string reply = "<p>reply</p><blockquote type=\"cite\"><p>quoted one</p><div>two</div><h2>head</h2>"
                              "<blockquote><p>older</p></blockquote></blockquote>";
    struct Case {
        std::string html;
        const char *element;
        int nth;
        const char *margins;  // LeftMargin, LeftMarginOffset, LeftMarginFirst, FirstLeftMarginOffset
    } const cases[] = {
        {reply, "p", 0, "1.00 1.00 1.00 1.00"},
        {reply, "blockquote", 0, "1.25 1.25 1.25 1.25"},
        {reply, "p", 1, "1.25 1.25 1.25 1.25"},
        {reply, "div", 0, "1.25 1.25 1.25 1.25"},
        {reply, "h2", 0, "1.25 1.25 1.25 1.25"},
        {reply, "blockquote", 1, "1.50 1.50 1.50 1.50"},
        {reply, "p", 2, "1.50 1.50 1.50 1.50"},
        {"<blockquote><p style=\"text-indent:0.5in\">x</p></blockquote>", "p", 0, "1.25 1.25 1.75 1.75"},
        // A quote with a margin of its own gives no indent of its own, nor does one in it.
        {"<blockquote style=\"margin-left:0.5in\"><p>x</p></blockquote>", "p", 0, "1.50 1.50 1.50 1.50"},
        {"<div style=\"margin-left:0.5in\"><blockquote><p>x</p></blockquote></div>", "p", 0, "1.50 1.50 1.50 1.50"},
        // Blocks with margins stand at the nearest one, a quote among them too; from a quote in,
        // margins add up on that one.
        {"<div style=\"margin-left:0.5in\"><div style=\"margin-left:0.5in\"><p>x</p></div></div>", "p", 0,
         "2.00 1.50 2.00 1.50"},
        {"<div style=\"margin-left:0.5in\"><div style=\"margin-left:0.5in\"><blockquote><p>x</p></blockquote></div>"
         "</div>", "blockquote", 0, "2.00 1.50 2.00 1.50"},
        {"<div style=\"margin-left:0.5in\"><div style=\"margin-left:0.5in\"><blockquote>"
         "<div style=\"margin-left:0.5in\"><p>x</p></div></blockquote></div></div>", "p", 0, "2.50 2.00 2.50 2.00"},
        // In a table cell the quotes outside the table are not counted.
        {"<blockquote><table><tr><td><blockquote><p>x</p></blockquote></td></tr></table></blockquote>", "p", 0,
         "1.25 1.25 1.25 1.25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html + " " + c.element + std::to_string(c.nth));
        FreeImportDocument(import);
        Load(c.html);
        Node *e = Find(c.element, c.nth);
        ASSERT_NE(e, nullptr);
        char out[1024];
        CalculateParagraphSettingFromHTML(import, e, out, sizeof out);
        const std::string text = out;
        std::string margins;
        for (const char *key : {" LeftMargin='", " LeftMarginOffset='", " LeftMarginFirst='", " FirstLeftMarginOffset='"}) {
            const size_t at = text.find(key);
            ASSERT_NE(at, std::string::npos) << text;
            margins += (margins.empty() ? "" : " ") + text.substr(at + std::strlen(key), 4);
        }
        EXPECT_EQ(margins, c.margins) << text;
        EXPECT_NE(text.find(" RightMarginPercent='100%'"), std::string::npos) << text;
    }
}

TEST_F(ParagraphTest, TitleDivSections) {
    Load("<div><div class=\"sctnh-0000ff16777217\"><span>\xE2\x96\xBC Minutes</span></div>"
         "<div class=\"sctnc1\">body</div></div>");
    char part1[SECTION_TITLE_PART_SIZE] = "p1", title[SECTION_TITLE_SIZE] = "", part3[SECTION_TITLE_PART_SIZE] = "p3";
    FONTID font = 99;
    DWORD rgb = 0;
    EXPECT_EQ(IsSectionDiv(import, Find("div"), part1, title, part3, &font, &rgb), 1);
    EXPECT_EQ(std::string(title), "Minutes");
    EXPECT_EQ(rgb, TranslateColorToDWORD("#0000ff"));
    EXPECT_EQ(font, 16777217u);
    EXPECT_EQ(std::string(part1), "p1");
    EXPECT_EQ(IsSectionDiv(import, Find("div"), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(IsSectionContainerDiv(Find("div", 2)), 1);

    FreeImportDocument(import);
    Load("<div><div class=\"sctnh-0000ff5\"><span>\xE2\x96\xB6 Minutes</span></div></div><div class=SCTNC1>x</div>");
    font = 99;
    EXPECT_EQ(IsSectionDiv(import, Find("div"), part1, title, part3, &font, &rgb), 1);
    EXPECT_EQ(font, 99u);
    EXPECT_EQ(IsSectionContainerDiv(Find("div", 2)), 0);
    // A plain div is no section.
    EXPECT_EQ(IsSectionDiv(import, Find("div", 2), part1, title, part3, &font, &rgb), 0);
}

TEST_F(ParagraphTest, CollapseImageTableSections) {
    Load("<div><table><tr><td><img src=\"/icons/_a_collapse.gif\"></td><td>Re:</td><td>Budget</td>"
         "<td>Alice</td></tr></table></div>");
    char part1[SECTION_TITLE_PART_SIZE] = "", title[SECTION_TITLE_SIZE] = "", part3[SECTION_TITLE_PART_SIZE] = "";
    EXPECT_EQ(IsSectionDiv(import, Find("div"), part1, title, part3, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(part1), "Re:");
    EXPECT_EQ(std::string(title), "Budget");
    EXPECT_EQ(std::string(part3), "Alice");
    EXPECT_EQ(IsSectionDiv(import, Find("div"), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // The table itself stands for its div.
    EXPECT_EQ(IsSectionDiv(import, Find("table"), part1, title, part3, nullptr, nullptr), 1);

    FreeImportDocument(import);
    Load("<div><table><tr><td><div><span><img src=\"_a_collapse.gif\"></span></div></td><td>Re:</td></tr></table>"
         "</div>");
    EXPECT_EQ(IsSectionDiv(import, Find("div"), part1, title, part3, nullptr, nullptr), 0);
    EXPECT_EQ(IsSectionDiv(import, Find("div"), nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // The tree is searched for collapse images once: a tree without one, then a tree loaded
    // after it with one (the first tree's finding does not hold for the second).
    FreeImportDocument(import);
    Load("<div><div><div><img src=\"a.gif\"> x</div></div></div>");
    EXPECT_EQ(IsSectionDiv(import, Find("div"), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(IsSectionDiv(import, Find("div", 1), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    FreeImportDocument(import);
    Load("<div><table><tr><td><img src=\"_a_collapse.gif\"></td><td>Re:</td></tr></table></div>");
    EXPECT_EQ(IsSectionDiv(import, Find("div"), nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

// The collapse images found once per tree answer every div as the search from that div
// does: images by src before images by alt at any depth, the nearest level first, and every
// level of deeply nested divs (a search per div would be quadratic there).
TEST_F(ParagraphTest, CollapseImagesOfNestedDivsAnswerAsTheSearch) {
    std::string nested;
    for (int i = 0; i < 2000; ++i) nested += "<div>";
    nested += "<img src=\"/icons/_a_collapse.gif\">Deep title";
    for (int i = 0; i < 2000; ++i) nested += "</div>";
    const std::string shapes[] = {
        nested,
        "<div><div><p>x<span><img alt=\"inactive - section collapsed\">By alt</span></p>"
        "<div><div><img src=\"a/_A_COLLAPSE.gif\">By src</div></div></div>"
        "<div><div><img alt=\"Inactive - section collapsed\"> Near</div><p><img src=\"x.gif\">No</p></div>"
        "<div><table><tr><td><div><img src=\"_a_collapse.gif\"></div></td><td>Re:</td><td>Cell</td></tr>"
        "</table></div></div>",
    };
    for (const std::string &html : shapes) {
        FreeImportDocument(import);
        Load(html);
        std::vector<Node *> divs;
        for (Node *n = import->document; n; n = NextNodeBelow(import->document, n, 0))
            if (n->tag == tag_div || n->tag == tag_table) divs.push_back(n);
        ASSERT_GT(divs.size(), 4u);
        int sections = 0;
        for (Node *div : divs) {
            char part1[SECTION_TITLE_PART_SIZE] = "", title[SECTION_TITLE_SIZE] = "";
            char part3[SECTION_TITLE_PART_SIZE] = "";
            const int found = IsSectionDiv(import, div, part1, title, part3, nullptr, nullptr);
            // Without the tree's document the search runs from the div itself.
            Node *document = import->document;
            import->document = nullptr;
            char searched1[SECTION_TITLE_PART_SIZE] = "", searched[SECTION_TITLE_SIZE] = "",
                 searched3[SECTION_TITLE_PART_SIZE] = "";
            const int expected = IsSectionDiv(import, div, searched1, searched, searched3, nullptr, nullptr);
            import->document = document;
            ASSERT_EQ(found, expected) << html.substr(0, 200);
            ASSERT_EQ(std::string(title), std::string(searched)) << html.substr(0, 200);
            ASSERT_EQ(std::string(part1), std::string(searched1));
            ASSERT_EQ(std::string(part3), std::string(searched3));
            sections += found;
        }
        EXPECT_GT(sections, 2) << html.substr(0, 200);
    }
    // The outermost of the nested divs finds the image at the bottom; an image by src deep
    // down wins over one by alt right below.
    struct Case {
        std::string html;
        const char *title;
    } const cases[] = {
        {nested, "Deep title"},
        {"<div><div><img alt=\"Inactive - section collapsed\">Alt<div><div><img src=\"_a_collapse.gif\">Src"
         "</div></div></div></div>",
         "Src"},
    };
    for (const Case &c : cases) {
        FreeImportDocument(import);
        Load(c.html);
        char title[SECTION_TITLE_SIZE] = "";
        EXPECT_EQ(IsSectionDiv(import, Find("div"), nullptr, title, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(std::string(title), c.title);
    }
}

TEST_F(ParagraphTest, DefaultAttributesAndPositionedElements) {
    Load("<p dir=\"ltr\" align=\"left\">a</p><p align=\"LEFT\">b</p><p>c</p>"
         "<div style=\"position:absolute\">d</div><div style=\"z-index:999\">e</div><div id=l>f</div>",
         "#l{top:5px}");
    EXPECT_EQ(OnlyDefaultParaAttributes(Find("p")), 1);
    EXPECT_EQ(OnlyDefaultParaAttributes(Find("p", 1)), 0);
    EXPECT_EQ(OnlyDefaultParaAttributes(Find("p", 2)), 1);
    EXPECT_EQ(HasLayerElements(import, Find("div"), 0), 1);
    EXPECT_EQ(HasLayerElements(import, Find("div", 1), 1), 0);
    EXPECT_EQ(HasLayerElements(import, Find("div", 2), 0), 0);
    EXPECT_EQ(HasLayerElements(import, Find("div", 2), 1), 1);
}

TEST_F(ParagraphTest, LayersLandInTheRecordListWithTheirPropertyText) {
    Load("<div id=\"it's\" class=a style=\"position:absolute; left:10px; z-index:3\">x</div>");
    RouteWriterToImport(&ctx->writer, import);
    ASSERT_EQ(ImportHTMLLayer(ctx.get(), import, Find("div"), 1), 0);
    RouteWriterToImport(&ctx->writer, nullptr);
    const std::vector<record_storage *> r = Records();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front()->signature, SIG_CD_BEGIN);
    EXPECT_EQ(r.back()->signature, SIG_CD_END);
    const record_storage *positioning = nullptr, *idName = nullptr;
    for (const record_storage *n : r) {
        if (n->signature == SIG_CD_POSITIONING) positioning = n;
        if (n->signature == SIG_CD_IDNAME) idName = n;
    }
    ASSERT_NE(positioning, nullptr);
    EXPECT_EQ(positioning->data[2], CDPOSITIONING_SCHEME_ABSOLUTE);
    LONG zIndex = 0;
    std::memcpy(&zIndex, positioning->data + 4, sizeof zIndex);
    EXPECT_EQ(zIndex, 3);
    ASSERT_NE(idName, nullptr);
    const std::string id(reinterpret_cast<const char *>(idName->data), idName->length);
    EXPECT_NE(id.find("it's"), std::string::npos);
    EXPECT_TRUE(item->priv->output_body == nullptr || item->priv->output_body->head == nullptr);
}

TEST_F(ParagraphTest, ALayerWhosePropertyTextCannotBeHadFailsWith263) {
    Load("<div id=\"it's\" style=\"position:absolute; left:10px\">x</div>");
    ZVPTestFailAllocation(1);
    EXPECT_EQ(ImportHTMLLayer(ctx.get(), import, Find("div"), 1), 263);
    ZVPTestFailAllocation(0);
    EXPECT_TRUE(Logged("Out of memory at"));
    EXPECT_EQ(import->record_head, nullptr);
}
