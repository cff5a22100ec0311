// Text runs: the font of a text node from its ancestors, their CSS and attributes; the
// colour record around a run; preformatted, translated, carried-over and long texts.
#include <algorithm>
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "import/html/font_mapping.h"
#include "import/html/text_runs.h"
#include "toolkit/records/colors.h"

namespace {

using Lines = std::vector<std::string>;

WORD ColourIndex(const char *text) {
    WORD index = 0;
    DWORD rgb = 0;
    EXPECT_EQ(ParseColorString(text, &index, &rgb), 0) << text;
    return index;
}

}  // namespace

class TextRunTest : public EmitTest {
protected:
    // Loads the page and imports the text node holding `text`; the list as Summary gives it.
    Lines Run(const std::string &html, const std::string &text, const std::string &css = "") {
        Load(html, css);
        Node *node = TextHolding(text);
        if (!node) return {};
        EXPECT_EQ(ImportHTMLText(ctx.get(), import, node), 0);
        return Summary();
    }
    // Imports every text node of the loaded page in document order: the records' texts joined.
    std::string ImportEveryText() {
        for (Node *n = Document(); n; n = NextNodeBelow(Document(), n, 0)) {
            if (!NodeIsText(n)) continue;
            EXPECT_EQ(ImportHTMLText(ctx.get(), import, n), 0);
        }
        std::string joined;
        for (const record_storage *r : Records()) joined += TextOf(r);
        return joined;
    }
    // The font of the single text record a run gives.
    std::string RunFont(const std::string &html, const std::string &text) {
        const Lines lines = Run(html, text);
        for (const std::string &line : lines)
            if (line.rfind("TEXT ", 0) == 0) return line.substr(5, line.find(' ', 5) - 5);
        ADD_FAILURE() << html;
        return "";
    }
};

TEST_F(TextRunTest, FontsFromHeadingsLinksAndElements) {
    const std::string red = std::to_string(ColourIndex("red"));
    struct Case {
        const char *html;
        const char *text;
        std::string font;
    } const cases[] = {
        {"<h2>Title</h2>", "Title", "1/01/0/16"},
        {"<p><a href=x>link</a></p>", "link", "1/04/4/10"},  // blue, underlined, no colour record
        {"<p><a href=x><b>bold</b></a></p>", "bold", "1/05/0/10"},
        {"<p><i>it</i><var>v</var></p>", "v", "0/02/0/10"},
        {"<p><sub>s</sub></p>", "s", "1/20/0/10"},
        {"<p><s>gone</s></p>", "gone", "1/08/0/10"},
        {"<p><span style=\"text-decoration:none\"><u>plain</u></span></p>", "plain", "1/00/0/10"},
        {"<p><tt>code</tt></p>", "code", "4/00/0/10"},
        {"<p><font size=\"+1\">a</font></p>", "a", "1/00/0/12"},
        {"<p><font size=\"5\">a</font></p>", "a", "1/00/0/18"},
        {"<p><font size=\"9\">a</font></p>", "a", "1/00/0/10"},
        {"<p><font face=\"Courier\"><font color=\"red\">a</font></font></p>", "a", "4/00/" + red + "/10"},
    };
    for (const Case &c : cases) {
        FreeList();
        FreeImportDocument(import);
        EXPECT_EQ(RunFont(c.html, c.text), c.font) << c.html;
    }
    // A link's text gets no colour record of its own.
    FreeList();
    FreeImportDocument(import);
    EXPECT_EQ(Run("<p><a href=x>link</a></p>", "link"), (Lines{"TEXT 1/04/4/10 link"}));
}

TEST_F(TextRunTest, SizesFromCSSFontSize) {
    struct Case {
        const char *html;
        BYTE size;
    } const cases[] = {
        {"<p><span style=\"font-size:16px\">a</span></p>", 12},
        {"<p><span style=\"font-size:1.5em\">a</span></p>", 15},
        {"<p><span style=\"font-size:0.1em\">a</span></p>", 2},
        {"<p><span style=\"font-size:150%\">a</span></p>", 15},
        {"<h3><span style=\"font-size:larger\">a</span></h3>", 12},
        {"<h3><span style=\"font-size:smaller\">a</span></h3>", 12},
        {"<h5><span style=\"font-size:smaller\">a</span></h5>", 8},
        {"<p><span style=\"font-size:9pt\">a</span></p>", 9},
    };
    for (const Case &c : cases) {
        FreeList();
        FreeImportDocument(import);
        SetItemTextFont(item, FONT_MAKE(FONT_FACE_SANS, 0, 0, 10));
        const std::string font = RunFont(c.html, "a");
        EXPECT_EQ(font.substr(font.rfind('/') + 1), std::to_string(c.size)) << c.html;
    }
}

TEST_F(TextRunTest, HighlightAndTextColourRecords) {
    EXPECT_EQ(Run("<p><span style=\"background-color:yellow\">hi</span></p>", "hi"),
              (Lines{"BEGIN FF85", "TEXT 1/00/0/10 hi", "COLOR 8000 0 0 0", "END FF85"}));
    FreeList();
    FreeImportDocument(import);
    EXPECT_EQ(Run("<p><span style=\"background-color:YELLOW\">hi</span></p>", "hi").size(), 4u);
    FreeList();
    FreeImportDocument(import);
    EXPECT_EQ(Run("<p><span style=\"background-color:yellow \">hi</span></p>", "hi"), (Lines{"TEXT 1/00/0/10 hi"}));
    // Right to left with a text colour: every record names 0xFFE4.
    FreeList();
    FreeImportDocument(import);
    const std::string red = std::to_string(ColourIndex("#ff0000"));
    EXPECT_EQ(Run("<p dir=\"rtl\"><span style=\"color:#ff0000\">hi</span></p>", "hi"),
              (Lines{"BEGIN FFE4", "RTL 1/00/" + red + "/10 hi", "COLOR 0001 255 0 0", "END FFE4"}));
    EXPECT_EQ(import->right_to_left, 1u);
}

TEST_F(TextRunTest, FontShorthandAlone) {
    const std::string font = RunFont("<p><span style=\"font:bold 12pt Georgia\">a</span></p>", "a");
    const BYTE georgia = FaceIdFromFontTable(item, "Georgia");
    EXPECT_GE(georgia, FONT_FACE_FIRST_TABLE);
    EXPECT_EQ(font, std::to_string(georgia) + "/01/0/12");
    FreeList();
    FreeImportDocument(import);
    // Only the digit right before the unit is read.
    const std::string font2 = RunFont("<p><span style=\"font:1.5em Georgia\">a</span></p>", "a");
    EXPECT_EQ(font2.substr(font2.find('/')), "/00/0/50");
}

TEST_F(TextRunTest, PreformattedTextIsTranslatedWithLineBreaksAsNul) {
    Load("<pre>a\xC3\xA9\nb</pre>");
    import->in_preformatted = 1;
    ASSERT_EQ(ImportHTMLText(ctx.get(), import, TextHolding("b")), 0);
    const std::vector<record_storage *> r = Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(FONT_FACE(FontOf(r[0])), FONT_FACE_MONOSPACE);
    EXPECT_EQ(TextOf(r[0]), std::string("a\x82\0b", 4));
}

// A highlighted code listing: the blanks and line ends between its spans are text of the
// listing, each run of its own, not a blank the span before takes along or drops.
TEST_F(TextRunTest, PreformattedBlanksAndLineEndsBetweenSpansStay) {
    Load("<pre><span>s</span> <span>=</span>\n<span>1</span></pre>");
    import->in_preformatted = 1;
    EXPECT_EQ(ImportEveryText(), std::string("s =\0" "1", 5));
}

TEST_F(TextRunTest, ALoneBlankAfterASpanGoesWithTheSpansRun) {
    Load("<p><span>a</span> <b>b</b></p>");
    Node *blank = Find("span")->next;
    ASSERT_EQ(Text(blank), " ");
    ASSERT_EQ(ImportHTMLText(ctx.get(), import, TextHolding("a")), 0);
    ASSERT_EQ(ImportHTMLText(ctx.get(), import, blank), 0);
    EXPECT_EQ(Summary(), (Lines{"TEXT 1/00/0/10 a "}));
}

// One blank between two texts, wherever the page puts it: before an inline element, at the
// start of its text (which the parser moves in front of the element), or both.
TEST_F(TextRunTest, ABlankAtTheStartOfAnInlineElementIsWrittenOnce) {
    for (const char *html : {"<p>a<span> b</span></p>", "<p>a <span> b</span></p>", "<p>a<b> b</b></p>",
                             "<p>a<span style=\"font-family:monospace\"> b</span></p>"}) {
        SCOPED_TRACE(html);
        FreeList();
        FreeImportDocument(import);
        Load(html);
        EXPECT_EQ(ImportEveryText(), "a b");
    }
}

TEST_F(TextRunTest, ALongTextGoesIntoConsecutiveRecordsOfOneFontSplittingNoCharacter) {
    std::string text;
    while (text.size() < 150000) text += "ab\xC3\xA9 ";
    const size_t units = text.size() / 5;
    Load("<p><b>" + text + "z</b></p>");
    ASSERT_EQ(ImportHTMLText(ctx.get(), import, TextHolding("ab")), 0);
    // What one piece translates to, repeated.
    NLS_PINFO utf8 = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
    BYTE piece[32];
    WORD produced = sizeof piece;
    ASSERT_EQ(NLS_translate(reinterpret_cast<const BYTE *>("ab\xC3\xA9 "), 5, piece, &produced, 0, utf8), NLS_SUCCESS);
    NLS_unload_charset(utf8);
    std::string expected;
    for (size_t i = 0; i < units; ++i) expected.append(reinterpret_cast<const char *>(piece), produced);
    expected += 'z';

    const std::vector<record_storage *> r = Records();
    ASSERT_GE(r.size(), 3u);
    std::string joined;
    for (const record_storage *n : r) {
        EXPECT_EQ(n->signature, SIG_CD_TEXT);
        EXPECT_EQ(FontOf(n), FontOf(r[0]));
        EXPECT_LE(n->length, IMPORT_TEXT_RECORD_MAX + 8);
        joined += TextOf(n);
    }
    EXPECT_EQ(FONT_ATTRIB(FontOf(r[0])), FONT_ATTRIB_BOLD);
    EXPECT_EQ(joined.size(), expected.size());
    EXPECT_TRUE(joined == expected) << "the joined texts differ from the translation at "
                                    << std::mismatch(joined.begin(), joined.end(), expected.begin(), expected.end()).first - joined.begin();
}

TEST_F(TextRunTest, FontFromASpansOwnStyle) {
    Load("<p><span style=\"font-family:Courier; font-size:12pt; text-decoration:underline; color:#ff0000\">c</span>"
         "<span><em>e</em></span></p>");
    FONTID font = FONT_MAKE(7, FONT_ATTRIB_ITALIC, 9, 30);
    COLOR_VALUE colour{};
    colour.Component1 = 9;
    CalculateFontIDFromSpan(ctx.get(), import, Find("span"), &font, &colour, 1);
    EXPECT_EQ(FontText(font), "4/04/" + std::to_string(ColourIndex("#ff0000")) + "/12");
    EXPECT_EQ(colour.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(colour.Component1, 0xFF);
    EXPECT_EQ(colour.Component2, 0);
    EXPECT_EQ(colour.Component3, 0);
    // A first child em makes the font bold.
    font = FONT_MAKE(7, 0, 0, 30);
    CalculateFontIDFromSpan(ctx.get(), import, Find("span", 1), &font, nullptr, 1);
    EXPECT_EQ(FontText(font), "1/01/0/10");
}
