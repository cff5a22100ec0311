// Border property strings of images, tables and paragraph blocks.
#include <string>

#include "import/html/border_settings.h"
#include "table_fixture.h"

namespace {

class BorderSettings : public TableImportTest {
protected:
    // The string of the first element named `name` in the document's body.
    std::string Of(const std::string &body, const char *name, int skipZero, size_t size = 512,
                   const std::string &head = "") {
        std::string out = "unset";
        Walk("<html><head>" + head + "</head><body>" + body + "</body></html>", [&](Node *) {
            std::string buffer(size + 8, '#');
            CalculateBorderSettingFromHTML(import, Find(name), buffer.data(), size, skipZero);
            EXPECT_EQ(buffer[size], '#') << "nothing past the buffer";
            out = buffer.c_str();
        });
        return out;
    }
};

TEST_F(BorderSettings, Images) {
    const struct {
        const char *img;
        const char *expected;
    } cases[] = {
        {"<img src='a.gif' hspace='5'>", " OuterLeft='5' OuterRight='5'"},
        {"<img src='a.gif' hspace='5' vspace='3'>", " OuterLeft='5' OuterRight='5' OuterTop='3' OuterBottom='3'"},
        // A margin wins over hspace; a percentage counts as inches.
        {"<img src='a.gif' style='margin-left:2%'>", " OuterLeft='192'"},
        {"<img src='a.gif' hspace='5' style='margin-left:4px;margin-right:6px'>", " OuterLeft='4' OuterRight='6'"},
        {"<img src='a.gif' style='margin-bottom:1in'>", " OuterBottom='96'"},
        // A spacing no 16-bit size holds is none, as for image sizes.
        {"<img src='a.gif' hspace='2147483647' vspace='-2147483648'>", ""},
        {"<img src='a.gif' hspace='99999999999' style='margin-top:9e30in;margin-bottom:nan'>", ""},
        {"<img src='a.gif'>", ""},
        {"<img src='a.gif' border='0'>", ""},
        {"<img src='a.gif' border>", " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1'"
                                     " BorderThicknessRight='1' BorderStyle='SOLID'"},
        // The export's drop shadow: 12 on the bottom and right side.
        {"<img src='a.gif' style='border-bottom-width:12px;border-right-width:12px'>",
         " BorderEffects='DROP_SHADOW' BorderStyle='none'"},
        {"<img src='a.gif' style='border-style:hidden'>", " BorderStyle='none'"},
        {"<img src='a.gif' style='border-left-width:2px;border-left-style:dotted'>",
         " BorderThicknessLeft='2px' BorderStyle='dotted'"},
        {"<img src='a.gif' style='box-shadow:1px 1px 2px gray;border-top-width:3px;border-color:red'>",
         " BorderEffects='DROP_SHADOW' BorderThicknessTop='3px' BorderStyle='SOLID' BorderColor='red'"},
        {"<img src='a.gif' style='border:2px dashed #0000ff'>",
         " BorderThicknessBottom='2px' BorderStyle='dashed' BorderThicknessTop='2px' BorderThicknessLeft='2px'"
         " BorderThicknessRight='2px' BorderColor='#0000ff'"},
    };
    for (const auto &c : cases) EXPECT_EQ(Of(c.img, "img", 1), c.expected) << c.img;
}

TEST_F(BorderSettings, TablesAndBlocks) {
    const std::string sides1 =
        " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1'";
    const std::string sides0 =
        " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' BorderThicknessRight='0'";
    const struct {
        std::string body;
        const char *name;
        int skipZero;
        std::string expected;
    } cases[] = {
        {"<table border='1'><tr><td>x</td></tr></table>", "table", 0, sides1 + " BorderStyle='SOLID'"},
        {"<table><tr><td>x</td></tr></table>", "table", 0, sides0 + " BorderStyle='SOLID'"},
        {"<table><tr><td>x</td></tr></table>", "table", 1, ""},
        // Paddings of the enclosing blocks, up to the first with a margin on that side.
        {"<div style='padding-left:10px'><table border='1'><tr><td>x</td></tr></table></div>", "table", 0,
         sides1 + " BorderStyle='SOLID' PaddingLeft='10'"},
        {"<div style='padding-left:20px'><div style='padding-left:10px;margin-left:5px'><table border='1'><tr><td>x"
         "</td></tr></table></div></div>",
         "table", 0, sides1 + " BorderStyle='SOLID' PaddingLeft='10'"},
        {"<div style='padding-left:20px'><div style='margin-left:5px'><table border='1'><tr><td>x</td></tr></table>"
         "</div></div>",
         "table", 0, sides1 + " BorderStyle='SOLID'"},
        {"<div style='padding-left:20px'><div><table border='1' style='padding:2px 0 0 3px'><tr><td>x</td></tr>"
         "</table></div></div>",
         "table", 0, sides1 + " BorderStyle='SOLID' PaddingLeft='3' PaddingTop='2'"},
        // A style of none: no paddings.
        {"<div style='padding-left:10px'><table style='border-style:none'><tr><td>x</td></tr></table></div>", "table",
         1, " BorderStyle='none'"},
        // Paragraph blocks look up the border through their ancestors' styles.
        {"<div style='border-bottom-style:double'><p style='border-bottom-width:3px'>x</p></div>", "p", 1,
         " BorderThicknessBottom='3px' BorderStyle='double'"},
    };
    for (const auto &c : cases) EXPECT_EQ(Of(c.body, c.name, c.skipZero), c.expected) << c.body;
    // Rules of the document's style sheet count like inline styles.
    EXPECT_EQ(Of("<h1 class='boxed'>x</h1>", "h1", 1, 512, "<style>.boxed { border-left: 4px solid #102030 }</style>"),
              " BorderThicknessLeft='4px' BorderStyle='solid' BorderColor='#102030'");
}

TEST_F(BorderSettings, PairsStayWithinTheBuffer) {
    // 64 bytes hold the first side and the next, not half of a third.
    const std::string whole = Of("<table border='1'><tr><td>x</td></tr></table>", "table", 0);
    const std::string cut = Of("<table border='1'><tr><td>x</td></tr></table>", "table", 0, 64);
    EXPECT_EQ(cut, " BorderThicknessBottom='1' BorderThicknessTop='1'");
    EXPECT_EQ(whole.rfind(cut, 0), 0u);
    // Later pairs that fit are still written.
    EXPECT_EQ(Of("<img src='a.gif' hspace='5'>", "img", 1, 16), " OuterLeft='5'");
    EXPECT_EQ(Of("<img src='a.gif' hspace='5'>", "img", 1, 1), "");
    // A CSS value longer than any pair is left out.
    EXPECT_EQ(Of("<img src='a.gif' style='border-left-width:" + std::string(300, '9') + "px'>", "img", 1),
              " BorderStyle='SOLID'");
}

TEST_F(BorderSettings, DebugLines) {
    debug_level = 3;
    Of("<img src='a.gif'>", "img", 1);
    EXPECT_TRUE(Logged("CalcBorderSetFromHTML: Step 1"));
    EXPECT_TRUE(Logged("CalcBorderSetFromHTML: Step 6"));
    EXPECT_TRUE(Logged("CalcBorderSetFromHTML: Step 7"));
}

}  // namespace
