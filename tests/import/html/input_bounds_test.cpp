// What the parser library is given of input that would cost it more than its size: fonts
// left open past a bound, attribute names past a length, "</" before no name, and unknown
// elements that may be hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "engine_import_fixture.h"
#include "import/html/parse_input.h"
#include "import/html/parser_memory.h"
#include "import/html/tree_queries.h"
#include "parse_fixture.h"
#include "tests/support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "zvp/testhooks.h"

using namespace htmltest;

namespace {

std::string Repeat(const std::string &unit, int times) {
    std::string html;
    for (int i = 0; i < times; ++i) html += unit;
    return html;
}

// Most font elements around any one node of the tree.
int MostFontsAround(const Node *root) {
    int most = 0;
    for (const Node *n = root; n; n = NextNodeBelow(root, n, 0)) {
        int fonts = 0;
        for (const Node *a = n; a; a = a->parent) fonts += a->element && strcasecmp(a->element, "font") == 0;
        most = std::max(most, fonts);
    }
    return most;
}

int CountElements(const Node *root, const char *name) {
    int count = 0;
    for (const Node *n = root; n; n = NextNodeBelow(root, n, 0)) count += n->element && strcasecmp(n->element, name) == 0;
    return count;
}

// Most nodes from the root to any one node of the tree.
int TreeDepth(const Node *root) {
    int most = 0;
    for (const Node *n = root; n; n = NextNodeBelow(root, n, 0)) {
        int depth = 0;
        for (const Node *a = n; a; a = a->parent) ++depth;
        most = std::max(most, depth);
    }
    return most;
}

// The page parses with at most that many fonts around any node, and the scan's drop of fonts
// logged or not.
void ExpectFontsAround(const char *html, int fontsAround, bool dropped) {
    SCOPED_TRACE(html);
    LogLines log;
    Parsed p(html);
    ASSERT_NE(p.root(), nullptr);
    EXPECT_EQ(MostFontsAround(p.root()), fontsAround);
    EXPECT_EQ(log.Count("dropped"), dropped ? 1 : 0);
}

// A page of about `bytes` of the unit, its three words a%d, b%d and c%d numbered by the unit;
// the words, in order, in `words`.
std::string NumberedPage(const char *unit, size_t bytes, std::vector<std::string> *words) {
    std::string html;
    for (int i = 0; html.size() < bytes; ++i) {
        char text[256];
        std::snprintf(text, sizeof text, unit, i, i, i);
        html += text;
        for (const char *w : {"a", "b", "c"}) words->push_back(w + std::to_string(i));
    }
    return html;
}

}  // namespace

// Fonts left open stay open across blocks, and the library opens each again inside every
// later block: no block holds more than PARSE_MAX_OPEN_FONTS fonts, the text stays whole, and
// what the scan did is logged once. Fonts that add nothing go with their end tags; a font
// past the bound is dropped only where no font open can be ended for it (here: each opens
// inside an inline element). Such pages were refused as nested too deep.
TEST(InputBounds, FontsPastTheBoundAreDropped) {
    struct Case {
        std::string html;
        int blocks;       // x in each
        const char *log;  // the scan's line
    } const cases[] = {
        {Repeat("<font><div>x", 500), 500, " 500 font elements open across blocks that add nothing"},
        {Repeat("<font size=3><blockquote>x", 500), 500, " 499 font elements open across blocks that add nothing"},
        {Repeat("<span><font>", PARSE_MAX_NESTING + 1) + "x", 1, " 9985 font elements past the 16 open at once"},
        {Repeat("<p><font>x</p>", 10001), 10001, " 10000 font elements open across blocks that add nothing"},
        {Repeat("<ul><li><font>x", PARSE_MAX_NESTING + 1), PARSE_MAX_NESTING + 1,
         " 10000 font elements open across blocks that add nothing"},
        {Repeat("<font color=red><li>x<dl><dd>x<font size=2><dd>x", 400), 1200,
         " 798 font elements open across blocks that add nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html.substr(0, 40));
        LogLines log;
        Parsed p(c.html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, 0);
        EXPECT_EQ(p.AllText(p.Find("body")), std::string(static_cast<size_t>(c.blocks), 'x'));
        EXPECT_LE(MostFontsAround(p.root()), PARSE_MAX_OPEN_FONTS);
        EXPECT_EQ(log.Count(c.log), 1);
        EXPECT_EQ(ParserBlockCount(), 0u);
    }
}

// The end tag of a dropped font goes with it, so that the fonts kept close where they were
// written to close; fonts in a table cell count apart from those outside it.
TEST(InputBounds, DroppedFontsTakeTheirEndTags) {
    const std::string ten = Repeat("<font>", 18) + "x" + Repeat("</font>", 18);
    Parsed closed("<p>" + ten + "y</p>");
    std::string sixteen = "\"x\"";
    for (int i = 0; i < PARSE_MAX_OPEN_FONTS; ++i) sixteen = "font(" + sixteen + ")";
    EXPECT_EQ(Shape(closed, closed.Find("p")), sixteen + " \"y\"");
    Parsed cells(Repeat("<font>", 16) + "<table><tr><td>" + Repeat("<font>", 16) + "a" + Repeat("</font>", 16) +
                 "</td></tr></table>b");
    EXPECT_EQ(CountElements(cells.Find("td"), "font"), 16);
    EXPECT_EQ(cells.AllText(cells.Find("body")), "ab");
    // Below the bound nothing changes.
    LogLines log;
    Parsed few("<font color=red>a<font size=2>b</font>c</font>d");
    EXPECT_EQ(Shape(few, few.Find("body")), "font[color=red](\"a\" font[size=2](\"b\") \"c\") \"d\"");
    EXPECT_EQ(log.Count("dropped"), 0);
}

// An attribute name longer than PARSE_MAX_ATTRIBUTE_NAME is dropped before the library reads
// it (it spends time in the square of a name's length): the element's other attributes and
// the text stay, and the drop is logged.
TEST(InputBounds, LongAttributeNamesAreDropped) {
    LogLines log;
    const std::string longest(PARSE_MAX_ATTRIBUTE_NAME, 'k');
    Parsed p("<p title=a " + std::string(200 * 1024, 'n') + "=1 " + longest + "=2 " +
             std::string(PARSE_MAX_ATTRIBUTE_NAME + 1, 'd') + " lang=en>x</p><p class=b>y</p>");
    ASSERT_NE(p.root(), nullptr);
    EXPECT_EQ(p.lexer()->status, 0);
    std::vector<std::string> names;
    for (const AttVal *a = p.Find("p")->attributes; a; a = a->next) names.push_back(a->attribute);
    EXPECT_EQ(names, (std::vector<std::string>{"title", longest, "lang"}));
    EXPECT_EQ(p.AllText(p.Find("body")), "xy");
    EXPECT_STREQ(FindAttrValuePtr(p.Find("p", 1), "class"), "b");
    EXPECT_EQ(log.Count("2 attributes named longer than 256 bytes were dropped"), 1);
}

// "</" before anything but a letter is text to the library, and the scan reads it so: the
// markup after it counts, and the table end tag the library would loop on is dropped.
TEST(InputBounds, EndTagMarkWithoutNameIsText) {
    LumbrixTestSetParseLimit(size_t{16} << 20);
    for (const char *html : {"</ <tr><dl></table>", "</1<tr><dl></table>", "a</ b<tr><dl><dt>x</table>y"}) {
        SCOPED_TRACE(html);
        Parsed p(html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, 0);
    }
    LumbrixTestSetParseLimit(0);
    EXPECT_EQ(ParserBlockCount(), 0u);
}

// An element the library does not know it drops, keeping its content; one that may be
// hidden (the hidden attribute, a style that sets display, or a class or id while a style
// element of the page sets display) reaches the tree as a span with its attributes, its end
// tag with it, so that the import can leave it out. Others are dropped as before.
TEST(InputBounds, UnknownElementsThatMayHideBecomeSpans) {
    struct Case {
        const char *html;
        const char *body;
    } const cases[] = {
        {"<p>a<h style=\"display:none\">b</h>c</p>", "p(\"a\" span[style=display:none](\"b\") \"c\")"},
        {"<p>a<x-foo hidden>b<x-foo>c</x-foo>d</x-foo>e</p>", "p(\"a\" span[hidden](\"b\" \"c\" \"d\") \"e\")"},
        {"<p>a<x-foo>b</x-foo>c</p>", "p(\"a\" \"b\" \"c\")"},
        {"<p>a<x-foo class=k>b</x-foo>c</p>", "p(\"a\" \"b\" \"c\")"},
        {"<style>.k{display:none}</style><p>a<x-foo class=k>b</X-FOO>c</p>", "p(\"a\" span[class=k](\"b\") \"c\")"},
        {"<p>a<x-foo hidden/>b</p>", "p(\"a\" \"b\")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        Parsed p(c.html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(Shape(p, p.Find("body")), c.body);
    }
    Parsed kept("<p>a<h id=top hidden style=\"color:red\">b</h></p>");
    Node *span = kept.Find("span");
    ASSERT_NE(span, nullptr);
    EXPECT_STREQ(FindAttrValuePtr(span, "id"), "top");
    EXPECT_NE(FindAttr(span, "hidden"), nullptr);
    EXPECT_STREQ(FindAttrValuePtr(span, "style"), "color:red");
}

// Fonts mixed with list items in definitions: the library nests an item inside a definition
// in a list it infers, so that such pages nested deeper with every unit (thousands of
// levels, at a cost growing faster than the page). Past the tree depth bound the item
// closes the definition, its list and the item holding it, so that the tree stays within
// the bound, and every word stays, in order.
const char *const kListsInDefinitions[] = {
    "<font color=red><li>a%d<dl><dd>b%d<font size=2><dd>c%d",
    "<font><li>a%d<dl><dt>b%d<font size=2><dd>c%d",
    "<font color=red><dd>a%d<li>b%d<dl><dd>c%d",
};

TEST(InputBounds, ListItemsInDefinitionsStayWithinTheDepthBound) {
    for (const char *unit : kListsInDefinitions) {
        SCOPED_TRACE(unit);
        std::vector<std::string> words;
        const std::string html = NumberedPage(unit, 30 * 1024, &words);
        Parsed p(html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, 0);
        std::string text;
        for (const std::string &w : words) text += w;
        EXPECT_EQ(p.AllText(p.Find("body")), text);
        // The bound counts elements; the library adds its inferred lists and open fonts.
        EXPECT_LE(TreeDepth(p.root()), 2 * PARSE_MAX_TREE_DEPTH);
    }
}

class ListsInDefinitionsImport : public EngineImportTest {};

TEST_F(ListsInDefinitionsImport, ThirtyKilobytePagesImportWithTheirWords) {
    for (const char *unit : kListsInDefinitions) {
        SCOPED_TRACE(unit);
        std::vector<std::string> words;
        const std::string html = "<html><body>" + NumberedPage(unit, 30 * 1024, &words) + "</body></html>";
        delete item;
        NSFItemDelete(note, "Body", 4);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        ASSERT_EQ(item->default_chunk->AppendHTML("IN", html.c_str(), nullptr), NOERROR);
        item->Commit();
        const std::string records = Decoded();
        size_t at = 0;
        for (const std::string &w : words) {
            // A word is followed by a record's end or by the next word's text, not a digit.
            do {
                at = records.find(w, at);
                ASSERT_NE(at, std::string::npos) << w;
                at += w.size();
            } while (at < records.size() && records[at] >= '0' && records[at] <= '9');
        }
    }
}

// A font left open across blocks that adds nothing to the fonts open (no attribute, or only
// the face, size and colour in effect already) is dropped with its end tag, so that the
// blocks after it hold no copy of it; the drop is logged once and the text stays whole. The
// fonts dropped do not count toward PARSE_MAX_OPEN_FONTS: none of these pages passes it.
TEST(InputBounds, FontsAcrossBlocksThatAddNothingAreDropped) {
    struct Case {
        std::string html;
        std::string text;
        int fontsAround;  // most fonts around any node after
        int unneeded;     // fonts dropped as adding nothing
        int pastBound;    // fonts dropped past the bound
    } const cases[] = {
        {Repeat("<font><div>x", 500), std::string(500, 'x'), 0, 500, 0},
        {Repeat("<font size=3><blockquote>x", 500), std::string(500, 'x'), 1, 499, 0},
        {Repeat("<p><font>x</p>", 100), std::string(100, 'x'), 1, 99, 0},
        {Repeat("<font color=red><li>x<dl><dd>x<font size=2><dd>x", 400), std::string(1200, 'x'), 2, 798, 0},
        {"<font color=RED><div>a<font color=red><div>b", "ab", 1, 1, 0},
        {"<font face=Arial size=2><div>a<font size=2><div>b<font face=arial><div>c", "abc", 1, 2, 0},
        {"<font color=red><div>a<font size=2><div>b<font color=red><div>c", "abc", 2, 1, 0},
        {"<font color=red><div>a<b>c</b><font color=red><div>b", "acb", 1, 1, 0},
        {"<font color=red><table><tr><td>a</td></tr></table><font color=red><p>b", "ab", 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html.substr(0, 60));
        LogLines log;
        Parsed p(c.html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, 0);
        EXPECT_EQ(p.AllText(p.Find("body")), c.text);
        EXPECT_EQ(MostFontsAround(p.root()), c.fontsAround);
        EXPECT_EQ(log.Count(" " + std::to_string(c.unneeded) +
                            " font elements open across blocks that add nothing to the fonts open were dropped"),
                  1);
        EXPECT_EQ(log.Count(" " + std::to_string(c.pastBound) + " font elements past the 16 open at once"),
                  c.pastBound ? 1 : 0);
        EXPECT_EQ(ParserBlockCount(), 0u);
    }
}

// Fonts that may change a text's formatting stay: another face, size or colour; the same
// with an attribute beside them, a relative size, or where another inline element may stand
// between the fonts open and it; fonts inside one block; fonts in a table cell, where the
// fonts outside it are not opened again; a font after one whose effect the scan does not
// follow.
TEST(InputBounds, FontsThatMayChangeTheFormattingStay) {
    struct Case {
        const char *html;
        int fontsAround;
    } const cases[] = {
        // A font whose values a font opened inside it sets again is ended before that one
        // (it shows nothing inside it) and opens again after it: one font around b.
        {"<font color=red><div>a<font color=blue><div>b", 1},
        {"<font face=Arial><div>a<font size=2><div>b<font face=Arial size=3><div>c", 2},
        {"<font color=red><div>a<font color=red class=k><div>b", 2},
        {"<font size=+1><div>a<font size=+1><div>b", 2},
        {"<font color><div>a<font color><div>b", 2},
        {"<font color=red><div>a<span><font color=red><div>b", 2},
        {"<font color=red><span style=\"color:blue\"><div>a<font color=red><div>b", 2},
        {"<font color=red><div>a<font color=red>b</font>c</div>", 2},
        {"<font color=red><table><tr><td><font color=red><div>x</div></td></tr></table>", 1},
        {"<font color=red><div>a<font style=\"color:blue\"><div>b<font color=red><div>c", 2},
    };
    for (const Case &c : cases) ExpectFontsAround(c.html, c.fontsAround, false);
}

// A page that leaves two font sizes open in every block (none ever closed) costs the parser
// what a page of plain paragraphs of its size costs, whatever its size: the tree's nodes per
// byte of the page at most twice a flat page's, and at 256 KB at most 1.2 times those at
// 8 KB (counted, so the bound holds on any machine). Its words are all there.
TEST(InputBounds, FontSizesLeftOpenInEveryBlockCostWhatTheirTextCosts) {
    auto nodesPerKb = [](const char *unit, size_t kb, size_t *words) {
        std::string html;
        while (html.size() < kb * 1024) html += unit;
        Parsed p(html);
        EXPECT_NE(p.root(), nullptr);
        if (!p.root()) return 0.0;
        size_t nodes = 0;
        for (const Node *n = p.root(); n; n = NextNodeBelow(p.root(), n, 0)) ++nodes;
        if (words) {
            const std::string text = p.AllText(p.Find("body"));
            *words = static_cast<size_t>(std::count(text.begin(), text.end(), 'x') + std::count(text.begin(), text.end(), 'y'));
        }
        return static_cast<double>(nodes) / static_cast<double>(html.size()) * 1024.0;
    };
    const char *open = "<font size=2><div>x<font size=4><p>y\n";
    const char *flat = "<p>x <b>y</b></p>\n";
    size_t small = 0, large = 0;
    const double openSmall = nodesPerKb(open, 8, &small), openLarge = nodesPerKb(open, 256, &large);
    const double flatLarge = nodesPerKb(flat, 256, nullptr);
    EXPECT_LE(openLarge, 1.2 * openSmall);
    EXPECT_LE(openLarge, 2 * flatLarge);
    const size_t units = (256 * 1024 + std::strlen(open) - 1) / std::strlen(open);
    EXPECT_EQ(large, 2 * units);  // every x and y, nothing dropped
    EXPECT_GT(small, 0u);
}

// A font ended under one that sets all it sets opens again where that one closes: the text
// after it is in its font again.
TEST(InputBounds, AFontEndedUnderAnotherOpensAgainAfterIt) {
    Parsed p("<font color=red><div>a<font color=blue><div>b</font>c</div>d");
    EXPECT_EQ(Shape(p, p.Find("body")), "font[color=red] div(font[color=red](\"a\") font[color=blue] div(font[color=blue](\"b\") "
                                         "font[color=red](\"c\")) font[color=red](\"d\"))");
}

// The end tag that closes a font dropped as adding nothing goes with it: the next end tag
// closes the font kept below it, where it was written to close.
TEST(InputBounds, FontsThatAddNothingTakeTheirEndTags) {
    Parsed p("<font color=red><div>a<font color=red><div>b</font>c</font>d");
    EXPECT_EQ(Shape(p, p.Find("body")),
              "font[color=red] div(font[color=red](\"a\") div(font[color=red](\"bc\") \"d\"))");
}

class NestedFontsImport : public EngineImportTest {};

// A page of fonts left open across blocks imports whole: every word once, each in the face,
// size and colour of the first font (those after it add nothing), and the drop logged.
TEST_F(NestedFontsImport, EveryWordKeepsTheOuterFormatting) {
    LogLines log;
    std::vector<std::string> words;
    const std::string html =
        "<html><body>" +
        NumberedPage("<font face=Georgia size=5 color=red><div>a%d<font><div>b%d<font color=red><div>c%d", 64 * 1024,
                     &words) +
        "</body></html>";
    delete item;
    NSFItemDelete(note, "Body", 4);
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
    ASSERT_EQ(item->default_chunk->AppendHTML("IN", html.c_str(), nullptr), NOERROR);
    item->Commit();
    std::map<std::string, std::vector<std::string>> fontsOf;  // each word's text records' fonts
    std::string colourAfter;
    const auto records = DecodedRecords();
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string text = enginetest::DecodedField(records[i].second, "text=");
        if (records[i].first != "TEXT" || text.empty()) continue;
        fontsOf[text].push_back(enginetest::DecodedField(records[i].second, "FontID="));
        ASSERT_LT(i + 1, records.size());
        EXPECT_EQ(enginetest::DecodedField(records[i + 1].second, "Color="), "#ff0000") << text;
    }
    ASSERT_EQ(fontsOf.size(), words.size());
    const std::string georgia = fontsOf["\"a0\""].at(0);
    EXPECT_NE(georgia.find("/18pt/"), std::string::npos) << georgia;
    for (const std::string &w : words) {
        const auto &fonts = fontsOf["\"" + w + "\""];
        ASSERT_EQ(fonts.size(), 1u) << w;
        EXPECT_EQ(fonts[0], georgia) << w;
    }
    EXPECT_EQ(log.Count("font elements open across blocks that add nothing to the fonts open were dropped"), 1);
}

// Fonts that a rule, a declaration or another attribute the import reads may make change
// their text stay, however they stand across blocks: a font whose style sets the face over
// its own (the values in effect inside it are then unknown, and a later font of the face
// it names is not the same), one whose class sets the colour over its own, fonts a sheet's
// rule may select (by name, in a descendant, universal or attribute selector, or a sheet the
// scan cannot read), and a font without attributes where the page has a font shorthand,
// which a font element switches off; and one inside an inline element. Fonts go where the
// sheets neither select fonts nor hold the shorthand.
TEST(InputBounds, FontsThatRulesOrDeclarationsMayChangeStay) {
    struct Case {
        const char *html;
        int fontsAround;
        bool dropped;
    } const cases[] = {
        {"<font face=Arial style=\"font-family:Courier New\"><p>a</p><font face=Arial><p>b</p></font></font>", 2, false},
        {"<style>.n{color:blue}</style><font class=n color=red><p>a</p><font color=red><p>b</p></font></font>", 2,
         false},
        {"<style>font{color:green}</style><p>a</p><font><p>b</p></font>", 1, false},
        {"<style>div FONT{color:green}</style><div><font><p>b</p></font></div>", 1, false},
        {"<style>*{color:green}</style><font><p>b</p></font>", 1, false},
        {"<style>[color]{color:green}</style><font><p>b</p></font>", 1, false},
        {"<link rel=\"alternate stylesheet\" href=x.css><font><p>b</p></font>", 1, false},
        {"<style>@import \"x.css\";</style><font><p>b</p></font>", 1, false},
        {"<div style=\"font: italic bold 20pt Courier New\"><font><p>b</p></font></div>", 1, false},
        {"<style>p{font :20pt serif}</style><font><p>b</p></font>", 1, false},
        {"<a href=x><font><p>b</p></font></a>", 1, false},
        {"<style>/* { */ font{color:green}</style><font><p>b</p></font>", 1, false},
        {"<style>p{font-family:serif} .fonts{color:red} #font{color:red}</style><font><p>b</p></font>", 0, true},
        {"<style>/* all *paragraphs* [red] */ p{color:red}</style><font><p>b</p></font>", 0, true},
        {"<div style=\"font-size:20pt; font-weight:bold\"><font><p>b</p></font></div>", 0, true},
    };
    for (const Case &c : cases) ExpectFontsAround(c.html, c.fontsAround, c.dropped);
}

namespace {

// Pages of fonts whose formatting the scan once changed.
const char *const kFontPages[] = {
    // A font whose style sets the face over its own, a font of that face inside it.
    "<html><body><font face=\"Arial\" style=\"font-family: 'Courier New'\"><p>outer words</p>"
    "<font face=\"Arial\"><p>inner words</p></font></font></body></html>",
    // A class that sets the colour over the font's own, a font of that colour inside it.
    "<html><head><style>.note { color: blue }</style></head><body><font class=\"note\" color=\"red\">"
    "<p>outer words</p><font color=\"red\"><p>inner words</p></font></font></body></html>",
    // A rule for font elements.
    "<html><head><style>font { font-family: \"Courier New\"; color: green }</style></head><body>"
    "<p>plain words</p><font><p>ruled words</p></font></body></html>",
    // A font shorthand, which a font element switches off.
    "<html><body><div style=\"font: italic bold 20pt Courier New\"><font><p>plain words</p></font></div>"
    "</body></html>",
};

// `count` paragraphs, each leaving a font of the unit (its %d the paragraph's number) open.
std::string FontsLeftOpen(const char *unit, int count, const std::string &after = "") {
    std::string html = "<html><body>";
    char text[256];
    for (int i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, unit, i % 254 + 1, i);
        html += text;
    }
    return html + after + "</body></html>";
}

}  // namespace

class FontScanImport : public EngineImportTest {
protected:
    void TearDown() override {
        ParseTestKeepEveryFont(0);
        EngineImportTest::TearDown();
    }

    // Each word of the page imported, with the font and colour of its text record ("word
    // FontID colour"), the scan keeping every font as written or not.
    std::vector<std::string> WordFonts(const std::string &html, bool keepEveryFont) {
        ParseTestKeepEveryFont(keepEveryFont);
        EXPECT_EQ(ImportBody(html), NOERROR);
        ParseTestKeepEveryFont(0);
        std::vector<std::string> out;
        const auto records = DecodedRecords();
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].first != "TEXT") continue;
            const std::string &line = records[i].second;
            const size_t quote = line.find(" text=\"");
            if (quote == std::string::npos) continue;
            std::string colour;
            if (i + 1 < records.size() && records[i + 1].first == "COLOR")
                colour = enginetest::DecodedField(records[i + 1].second, "Color=");
            std::istringstream words(line.substr(quote + 7, line.size() - quote - 8));
            for (std::string word; words >> word;)
                out.push_back(word + " " + enginetest::DecodedField(line, "FontID=") + " " + colour);
        }
        return out;
    }
};

// Every word of pages whose fonts the scan drops or ends keeps the face, size and colour it
// has when the scan keeps every font: fonts that rules, declarations or other attributes
// may make change their text; paragraphs each leaving a font of another colour open (past
// PARSE_MAX_OPEN_FONTS the fonts their colours override end, and open again once the fonts
// above them close); paragraphs leaving the same font open, then fonts of a colour; fonts
// of faces and colours by turns.
TEST_F(FontScanImport, EveryWordKeepsItsFormatting) {
    std::vector<std::string> pages(std::begin(kFontPages), std::end(kFontPages));
    pages.push_back(FontsLeftOpen("<p><font color=\"#%02x0000\">word%d\n", 24));
    pages.push_back(FontsLeftOpen("<p><font face=\"Arial\" size=\"2\">Line %d (%d) of the notes.</p>\n", 16,
                                  "<p>Read: <font color=\"red\">IMPORTANT</font> and <font color=blue>later</font>"));
    std::string closing = FontsLeftOpen("<p><font size=%d>open%d\n", 30);
    for (int i = 0; i < 30; ++i) closing.insert(closing.size() - 14, "</font>after" + std::to_string(i) + " ");
    pages.push_back(closing);
    pages.push_back(FontsLeftOpen("<p><font face=\"Face%d\">a<font color=\"#0000%02x\">b\n", 40));
    for (const std::string &page : pages) {
        SCOPED_TRACE(page.substr(0, 120));
        const std::vector<std::string> kept = WordFonts(page, true);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(WordFonts(page, false), kept);
    }
}

// A thousand paragraphs each leaving a font of another colour open (a page the library
// could not parse with every font kept): every word in its own font's colour.
TEST_F(FontScanImport, AThousandFontsLeftOpenKeepTheirColours) {
    const std::vector<std::string> words = WordFonts(FontsLeftOpen("<p><font color=\"#00%02x00\">word%d\n", 1000), false);
    ASSERT_EQ(words.size(), 1000u);
    char text[64], colour[16];
    for (int i = 0; i < 1000; ++i) {
        // The colour's text record and the font's palette index (of the nearest palette colour).
        std::snprintf(text, sizeof text, "word%d face1/plain/10pt/color", i);
        std::snprintf(colour, sizeof colour, " #00%02x00", i % 254 + 1);
        const std::string &word = words[static_cast<size_t>(i)];
        EXPECT_EQ(word.substr(0, std::strlen(text)), text);
        EXPECT_EQ(word.substr(word.size() - std::strlen(colour)), colour) << word;
    }
}

// Past PARSE_MAX_OPEN_FONTS kept fonts open, a font opening ends one of those open before it
// (one whose values the fonts above it set again, else the outermost): every block holds at
// most the bound, the text stays whole, nothing is dropped, and the ends are logged once.
// Fonts whose values a font opened inside them sets again are ended before the bound (they
// show nothing there): a block then holds a few.
TEST(InputBounds, FontsPastTheBoundEndOneOpen) {
    const struct {
        const char *unit;
        int most;    // fonts around a node at most
        int logged;  // the bound's ends logged
    } cases[] = {{"<p><font color=\"#%02x0000\">x", 2, 0},
                 {"<p><font class=\"c%d\">x", PARSE_MAX_OPEN_FONTS, 1},
                 {"<p><font face=\"F%d\">x<font size=%d>x", 4, 0}};
    for (const auto &c : cases) {
        const char *unit = c.unit;
        SCOPED_TRACE(unit);
        std::string html;
        char text[128];
        for (int i = 0; i < 100; ++i) {
            std::snprintf(text, sizeof text, unit, i + 1, i % 7 + 1);
            html += text;
        }
        LogLines log;
        Parsed p(html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(MostFontsAround(p.root()), c.most);
        EXPECT_EQ(p.AllText(p.Find("body")), std::string(std::strstr(unit, "<font size") ? 200 : 100, 'x'));
        EXPECT_EQ(log.Count("font elements were ended early to keep 16 open at once"), c.logged);
        EXPECT_EQ(log.Count("dropped"), 0);
    }
}
