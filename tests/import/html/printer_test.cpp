// The printer: trees printed and parsed again stay the same; preformatted text, escaping,
// encodings and the printing options; the XML printer the record store uses.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import/html/printer.h"
#include "parse_fixture.h"

using namespace htmltest;

namespace {

// The tree as text for comparison: kinds, names, attributes (without value told apart from
// empty) and texts, adjacent texts joined as printing joins them.
std::string Canonical(const Parsed &p, const Node *n) {
    // Only the children of n are written, never n itself, so two trees can be compared from their
    // roots. An attribute without a value gives its bare name, as in nowrap, and an empty one
    // gives alt=[].
    std::string out;
    for (const Node *c = n->content; c; c = c->next) {
        if (c->type == TextNode) {
            // The inner loop moves c itself, so the outer step goes on behind the last text
            // joined. Without the joining, two neighbouring text nodes and the single one they
            // become after printing would count as a difference.
            std::string text = p.Text(c);
            while (c->next && c->next->type == TextNode) text += p.Text(c = c->next);
            out += "\"" + text + "\"";
            continue;
        }
        out += "<" + std::to_string(c->type) + ":" + (c->element ? c->element : "");
        for (const AttVal *a = c->attributes; a; a = a->next)
            out += " " + std::string(a->attribute) + (a->value ? "=[" + std::string(a->value) + "]" : "");
        // Nodes that are neither elements nor the root carry their text on themselves, so it is
        // added here; otherwise a changed processing instruction would go unnoticed.
        if (c->type != TextNode && c->type != StartTag && c->type != StartEndTag && c->type != RootNode)
            out += " {" + p.Text(c) + "}";
        out += ">" + Canonical(p, c) + "</>";
    }
    return out;
}

// Prints a whole tree (each top-level node) into a string.
std::string Print(const Parsed &p, bool xml = false, int encoding = ENC_UTF8, char *extra = nullptr) {
    // One megabyte for the whole output. The result is cut by out.length, so it does not depend on
    // a closing zero in the buffer.
    std::vector<char> buffer(1 << 20);
    Out out{};
    OpenOutputForText(&out, buffer.data(), static_cast<DWORD>(buffer.size()));
    out.encoding = encoding;
    out.extra_text = extra;
    // The root has no markup of its own, so each of its children is printed in turn, all into the
    // same output.
    for (Node *n = p.root()->content; n; n = n->next)
        (xml ? PPrintXMLTree : PPrintTree)(&out, 0, 0, p.lexer(), n);
    return std::string(buffer.data(), out.length);
}

std::string ReadFixture(const std::string &path) {
    // Opened as binary so that the parser gets the file's bytes without any translation of line
    // ends.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Options set for one test; the process defaults come back after it.
class PrinterTest : public testing::Test {
protected:
    // The options are global to the process. gtest runs TearDown even when a failed ASSERT leaves
    // the test body early, so changed options cannot reach the next test.
    void TearDown() override {
        gLumbrixOptions = saved_;
    }
    // Copied while the fixture object is built, before the test body can change an option.
    lumbrix_options saved_ = gLumbrixOptions;
};

}  // namespace

TEST_F(PrinterTest, FixturesPrintedAndParsedAgainGiveTheSameTree) {
    const std::string dir = std::string(ZV_FIXTURES_DIR) + "/import/html";
    std::vector<std::string> files;
    // A directory that cannot be opened leaves the list empty, and the count check below then
    // fails instead of letting the test pass without a file.
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).find(".html") != std::string::npos) files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    ASSERT_GE(files.size(), 3u);
    for (const std::string &file : files) {
        for (bool indent : {false, true}) {
            SCOPED_TRACE(file + (indent ? " indented" : ""));
            Parsed first(ReadFixture(file));
            ASSERT_NE(first.root(), nullptr);
            // Indenting is on for the printing alone and off again before the second parse. The
            // blanks and line ends it adds must not turn up as text in the second tree.
            gLumbrixOptions.indent_content = indent;
            const std::string printed = Print(first);
            gLumbrixOptions.indent_content = 0;
            Parsed second(printed);
            ASSERT_NE(second.root(), nullptr);
            EXPECT_EQ(Canonical(first, first.root()), Canonical(second, second.root())) << printed;
        }
    }
}

TEST_F(PrinterTest, PreformattedTextAndMarkupCharactersSurviveExactly) {
    // Wrapping never touches preformatted text.
    Parsed p("<pre>a   &lt;b&gt;\n  x &amp; y\n</pre><p>1 &lt; 2 &amp;&amp; 3 &gt; 2</p>");
    // Lines of the pre are longer than 10, so wrapping would show there. The pre is therefore
    // compared as printed, while the paragraph, which may be broken at its blanks, is compared
    // only after it is parsed again.
    gLumbrixOptions.wrap_length = 10;
    const std::string printed = Print(p);
    EXPECT_NE(printed.find("<pre>a   &lt;b&gt;\n  x &amp; y\n</pre>"), std::string::npos) << printed;
    Parsed again(printed);
    EXPECT_EQ(again.AllText(again.Find("pre")), "a   <b>\n  x & y\n");
    EXPECT_EQ(again.AllText(again.Find("p")), "1 < 2 && 3 > 2");
}

TEST_F(PrinterTest, ProcessingInstructionsArePrintedAsWritten) {
    // With a length of 0 lines are not wrapped, so the string searched for cannot be split by a
    // line end.
    gLumbrixOptions.wrap_length = 0;
    Parsed p("<p>a<?xyz abc?>b<?x?></p>");
    EXPECT_NE(Print(p).find("<p>a<?xyz abc?>b<?x?></p>"), std::string::npos) << Print(p);
}

TEST_F(PrinterTest, SpacesTheParserKeptArePrintedSoTheyStay) {
    gLumbrixOptions.wrap_length = 0;
    // The blank before the last b is a plain one in the input but is expected back as a reference,
    // because it stands at the start of its span. The plain blank after a in the second paragraph
    // stays plain.
    Parsed p("<p>&nbsp;&nbsp;x&nbsp;</p><p>a &nbsp;b</p><p>a<span style=\"font-family:monospace\"> b</span></p>");
    const std::string printed = Print(p);
    EXPECT_NE(printed.find("<p>&nbsp;&nbsp;x&nbsp;</p><p>a &nbsp;b</p>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("monospace\">&nbsp;b</span>"), std::string::npos) << printed;
}

TEST_F(PrinterTest, XhtmlClosesEmptyElements) {
    gLumbrixOptions.wrap_length = 0;
    Parsed p("<p>a<br>b<img src=x alt=\"\"><input type=checkbox checked></p><p></p>");
    std::string html = Print(p);
    EXPECT_NE(html.find("<p>a<br>b<img src=\"x\" alt=\"\"><input type=\"checkbox\" checked></p><p></p>"),
              std::string::npos) << html;
    // The same tree is printed a second time, so the option has to act in the printer and not in
    // the parse. An attribute without a value now repeats its name, while the empty paragraph
    // still keeps its end tag.
    gLumbrixOptions.xhtml_out = 1;
    html = Print(p);
    EXPECT_NE(html.find("<p>a<br />b<img src=\"x\" alt=\"\" /><input type=\"checkbox\" checked=\"checked\" /></p><p></p>"),
              std::string::npos) << html;
}

// A character the encoding has is written as its own bytes, another by its entity name, and one
// without a name by its number. The euro sign is byte DB in MacRoman but a name in Latin-1, and
// the last character, U+263A, becomes 9786 in all three narrower encodings. With numeric_entities
// the names give way to numbers too, so U+20AC becomes 8364.
TEST_F(PrinterTest, EncodingsAndReferences) {
    Parsed p("<p>caf\xC3\xA9 \xE2\x82\xAC \xE2\x98\xBA</p>");
    EXPECT_NE(Print(p).find("<p>caf\xC3\xA9 \xE2\x82\xAC \xE2\x98\xBA</p>"), std::string::npos);
    EXPECT_NE(Print(p, false, ENC_LATIN1).find("<p>caf\xE9 &euro; &#9786;</p>"), std::string::npos);
    EXPECT_NE(Print(p, false, ENC_ASCII).find("<p>caf&eacute; &euro; &#9786;</p>"), std::string::npos);
    EXPECT_NE(Print(p, false, ENC_MACROMAN).find("<p>caf\x8E \xDB &#9786;</p>"), std::string::npos);
    gLumbrixOptions.numeric_entities = 1;
    EXPECT_NE(Print(p, false, ENC_ASCII).find("<p>caf&#233; &#8364; &#9786;</p>"), std::string::npos);
}

TEST_F(PrinterTest, OptionsOfPrinting) {
    Parsed p("<ul><li>one</li><li>two</li></ul><p>para</p><p>long words wrap at the line length here</p>");
    gLumbrixOptions.wrap_length = 0;
    gLumbrixOptions.upper_case_tags = 1;
    gLumbrixOptions.hide_end_tags = 1;
    const std::string omitted = Print(p);
    // End tags that HTML lets a page omit are gone, those of li, p, body and html, but the list
    // keeps its own. Should the body tag be missing, substr throws on the failed search and the
    // test fails.
    EXPECT_EQ(omitted.substr(omitted.find("<BODY>")), "<BODY><UL><LI>one<LI>two</UL><P>para<P>long words wrap at the line length here");
    // Back to the defaults in the middle of the test, so that the wrapping below is checked
    // without the upper case and the omitted end tags.
    gLumbrixOptions = saved_;

    // Lines end at the blank before a word that would pass the length (markup is not cut);
    // the text stays.
    gLumbrixOptions.wrap_length = 20;
    const std::string wrapped = Print(p);
    std::stringstream lines(wrapped);
    for (std::string line; std::getline(lines, line);) {
        // Looks at the last blank of a line and not at its length: a line of 25 characters passes
        // if its last blank is at position 20 or before, since the word behind it could not be
        // broken.
        const size_t blank = line.rfind(' ');
        EXPECT_TRUE(blank == std::string::npos || blank <= 20) << line;
    }
    Parsed again(wrapped);
    EXPECT_EQ(again.AllText(again.Find("p", 1)), "long words wrap at the line length here");

    gLumbrixOptions.wrap_length = 0;
    gLumbrixOptions.indent_content = 1;
    // Two blanks a level: body at 2, the list at 4, its items at 6, with an item's text on the
    // line of its tags.
    EXPECT_NE(Print(p).find("  <body>\n    <ul>\n      <li>one</li>\n      <li>two</li>\n    </ul>\n    <p>para</p>\n"),
              std::string::npos)
        << Print(p);
}

// Indentation stops growing past a few levels and deeper blocks share a line: the output
// of deep nesting grows with the input, not with its square.
TEST_F(PrinterTest, DeepNestingPrintsInLinearSpace) {
    gLumbrixOptions.wrap_length = 0;
    gLumbrixOptions.indent_content = 1;
    std::string html;
    // A list directly inside a list gets a dd around it, so a level prints as four tags of 18
    // characters together. 3000 levels make 54000, which leaves 6000 of the limit for everything
    // else; two blanks for each of 6000 nested elements would add some 36 million.
    for (int i = 0; i < 3000; ++i) html += "<dl>";
    Parsed p(html + "inner");
    const std::string printed = Print(p);
    gLumbrixOptions.indent_content = 0;
    EXPECT_LT(printed.size(), 3000u * 20);
    std::istringstream lines(printed);
    // An empty line or one of blanks alone fails as well, since the search then gives npos, which
    // is far above 16.
    for (std::string line; std::getline(lines, line);) ASSERT_LE(line.find_first_not_of(' '), 16u) << line;
    // The outer levels still get lines of their own, here with dd at six blanks; the next check
    // finds the deeper ones run together.
    EXPECT_NE(printed.find("<dl>\n      <dd>\n"), std::string::npos) << printed.substr(0, 200);
    EXPECT_NE(printed.find("<dd><dl><dd><dl>"), std::string::npos);
    EXPECT_NE(printed.find("inner"), std::string::npos);
}

TEST_F(PrinterTest, XmlPrinterAsTheRecordStoreUsesIt) {
    gLumbrixOptions.wrap_length = 0;
    // A writable array and not a pointer to a literal, because the printer puts a zero into its
    // first byte once the text is out.
    char extra[] = "<div>header</div>";
    Parsed p("<html><body><p></p><td nowrap>x</td><br><script>if (a < b) go();</script></body></html>");
    const std::string printed = Print(p, true, ENC_UTF8, extra);
    // The extra text right after the body start tag, then emptied; HTML elements that may
    // have content keep their end tags, scripts their text.
    EXPECT_NE(printed.find("<body><div>header</div><p></p><td nowrap=\"nowrap\">x</td><br />"
                           "<script>if (a < b) go();</script>"),
              std::string::npos)
        << printed;
    EXPECT_EQ(extra[0], '\0');

    // Parsed as XML, names keep their case and their prefix, and an element without content is
    // closed in its own tag, unlike the empty paragraph above. The whole output is compared, so an
    // added line end would fail too.
    Parsed xml("<xp:view><xp:script src=\"/u.jss\"/><P>a &amp; b</P><x></x></xp:view>", ENC_UTF8, true);
    EXPECT_EQ(Print(xml, true), "<xp:view><xp:script src=\"/u.jss\" /><P>a &amp; b</P><x /></xp:view>");
}
