// The scan of the prepared input and its repair: source positions (a line and column,
// characters with tab stops every 8) found as offsets in whatever order they are asked, and
// nesting past the bound of the library's tree flattened before the library reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"

namespace {

struct Position {
    DWORD line;
    DWORD column;
    size_t offset;
};

// Every character's position, counted one character at a time.
std::vector<Position> PositionsOf(const std::string &text) {
    std::vector<Position> positions;
    DWORD line = 1, column = 1;
    for (size_t at = 0; at < text.size();) {
        positions.push_back({line, column, at});
        const char c = text[at++];
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        if (c == '\n') ++line, column = 1;
        else if (c == '\t') column = ((column - 1) / 8 + 1) * 8 + 1;
        else ++column;
    }
    return positions;
}

}  // namespace

TEST(InputScan, PositionsFarIntoLongLinesInAnyOrder) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += i % 7 == 0 ? "\t" : i % 5 == 0 ? "\xC3\xA9" : i % 11 == 0 ? "\xE2\x82\xAC" : "a";
    text += "\nab\tc\n\n" + std::string(700, 'x') + "\t<b>\xC3\xA9</b>";
    parse_input input{text.data(), text.size(), text.size()};
    parse_scan scan;
    ScanParseInput(&input, 0, &scan);

    std::vector<Position> positions = PositionsOf(text);
    std::vector<Position> alternating;  // from both ends towards the middle
    for (size_t i = 0, j = positions.size(); i < j;) {
        alternating.push_back(positions[i++]);
        if (i < j) alternating.push_back(positions[--j]);
    }
    std::vector<Position> backward(positions.rbegin(), positions.rend());
    for (const auto *order : {&positions, &backward, &alternating})
        for (const Position &p : *order)
            ASSERT_EQ(ParseInputOffset(&input, &scan, p.line, p.column), p.offset)
                << "line " << p.line << " column " << p.column;

    // Inside a tab, past a line's end, past the last line: not found.
    for (const Position &p : std::vector<Position>{{1, 5, 0}, {2, 6, 0}, {2, 4000, 0}, {1, 9000, 0}, {5, 1, 0}})
        EXPECT_EQ(ParseInputOffset(&input, &scan, p.line, p.column), text.size())
            << "line " << p.line << " column " << p.column;
    FreeParseScan(&scan);
    EXPECT_EQ(ParserBlockCount(), 0u);
}

namespace {

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct Repaired {
    std::string html;
    bool tooDeep;
    DWORD editsLeft;  // edits the scan of the repaired input still finds
};

// The input as the library reads it: scanned, repaired and scanned again.
Repaired Repair(const std::string &html, bool xml = false) {
    parse_input input{static_cast<char *>(ParserAlloc(html.size() + 1)), html.size(), html.size() + 1};
    std::memcpy(input.data, html.data(), html.size());
    input.data[html.size()] = '\0';
    parse_scan scan;
    ScanParseInput(&input, xml, &scan);
    RepairParseInput(&input, xml, &scan);
    Repaired out{std::string(input.data, input.length), scan.too_deep != 0, scan.edit_count};
    FreeParseScan(&scan);
    ParserFree(input.data);
    return out;
}

}  // namespace

// Elements opening past the bound open one level up, as siblings of the deepest open
// element, which is closed for them; its own end tag is dropped when it comes, or replaced
// by the end tags of the elements it closes as written. Text and attributes stay as they
// are; input within the bound, and XML, come out byte for byte.
TEST(InputScan, NestingPastTheTreeBoundIsFlattened) {
    const int kDeep = PARSE_MAX_TREE_DEPTH - 1;
    const std::string open = Repeat("<div>", kDeep), close = Repeat("</div>", kDeep);
    struct Case {
        const char *name;
        std::string html, expected;  // the deep part, between `open` and `close`
    } const cases[] = {
        {"at the bound", "<blockquote>x</blockquote><p>y<br>z</p>", "<blockquote>x</blockquote><p>y<br>z</p>"},
        {"past it",
         "<center class=\"c1\">a<center id=c2 style=\"color:red\">b<center title='t'>c</center>d</center>e</center>",
         "<center class=\"c1\">a</center><center id=c2 style=\"color:red\">b</center><center title='t'>c</center>de"},
        {"an end tag closing more",
         "<blockquote>a<div>b<span>c</blockquote>d", "<blockquote>a</blockquote><div>b</div><span>c</span>d"},
        {"end tags not written", "<pre>a<center>b<pre>c", "<pre>a</pre><center>b</center><pre>c"},
        {"an end tag with blanks, upper case", "<p>a<i>b</I ><b>c</b >d</p>", "<p>a</p><i>b</I ><b>c</b >d"},
        {"an end tag that is not plain stays", "<p>a<i>b</p x>c", "<p>a</p><i>b</p x>c"},
        {"inline and block", "<span>a<b>b<div>c<i>d</i></div></b></span>",
         "<span>a</span><b>b<div>c</div><i>d</i></b></span>"},
        {"a font open", "<div><font color=red><div>a<div>b</div>c</div></div>",
         "<div><font color=red></div><div>a</div><div>b</div>c"},
        // Tables keep their shape: their parts are neither closed early nor opened in place
        // of a child; what nests in a cell is flattened below it. A list past the bound
        // opens after the list whose item holds it.
        {"a table", "<table><tr><td>a<div>b<div>c<div>d</div></div></div></td></tr></table>",
         "<table><tr><td>a<div>b<div>c</div><div>d</div></div></td></tr></table>"},
        {"a list", "<ul><li>a<ul><li>b</li></ul></li></ul>", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
        {"with a table end the library would loop on", "<center>a<center>b</center></center><tr><dl></table>c",
         "<center>a</center><center>b</center><tr><dl>c"},
        {"comments, scripts and raw text", "<p>a<!-- <b> --><script>if (a<b) x();</script><b>c</b></p>",
         "<p>a<!-- <b> --></p><script>if (a<b) x();</script><b>c</b>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Repaired r = Repair(open + c.html + close);
        EXPECT_FALSE(r.tooDeep);
        ASSERT_EQ(r.html.substr(0, open.size()), open);
        EXPECT_EQ(r.html.substr(open.size()), c.expected + close);
        EXPECT_EQ(r.editsLeft, 0u);  // within the bound now
    }

    // Many levels past the bound: all their start tags, end tags balanced, within it.
    std::string deep, expected;
    for (int i = 0; i < 3 * PARSE_MAX_TREE_DEPTH; ++i) {
        deep += "<blockquote id=" + std::to_string(i) + ">" + std::to_string(i);
        expected += (i >= PARSE_MAX_TREE_DEPTH ? "</blockquote><blockquote id=" : "<blockquote id=") +
                    std::to_string(i) + ">" + std::to_string(i);
    }
    const std::string ends = Repeat("</blockquote>", PARSE_MAX_TREE_DEPTH);
    const Repaired r = Repair(deep + Repeat("</blockquote>", 3 * PARSE_MAX_TREE_DEPTH) + "after");
    EXPECT_EQ(r.html, expected + ends + "after");
    EXPECT_EQ(r.editsLeft, 0u);

    // XML is read as written.
    const std::string xml = Repeat("<a>", 2 * PARSE_MAX_TREE_DEPTH) + Repeat("</a>", 2 * PARSE_MAX_TREE_DEPTH);
    EXPECT_EQ(Repair(xml, true).html, xml);
    EXPECT_EQ(ParserBlockCount(), 0u);
}

// Lists and their items past the bound: a list opens in the place of the deepest list, or
// after the list whose item holds it; an item opens after the item whose list holds it.
// Their own end tags are dropped (or stand for the ends they imply as written).
TEST(InputScan, ListsNestedPastTheTreeBoundAreFlattened) {
    struct Case {
        const char *name;
        int above;  // divs open around the case
        std::string html, expected;
    } const cases[] = {
        {"definition lists", PARSE_MAX_TREE_DEPTH - 1, "<dl><dl><dl>x</dl></dl></dl>y",
         "<dl></dl><dl></dl><dl>x</dl>y"},
        {"lists of items", PARSE_MAX_TREE_DEPTH - 1,
         "<ul><li>a<ul><li>b<ol><li>c</li></ol>d</li></ul></li></ul>",
         "<ul><li>a</li></ul><ul><li>b</li></ul><ol><li>c</li></ol>d"},
        {"an item where a list stands", PARSE_MAX_TREE_DEPTH - 3, "<ul><li>a<ul><li>b</li></ul>c</li></ul>",
         "<ul><li>a<ul></ul></li><li>b</li>c</ul>"},
        {"definitions", PARSE_MAX_TREE_DEPTH - 3, "<dl><dt>a<dl><dd>b</dd></dl></dt></dl>",
         "<dl><dt>a<dl></dl></dt><dd>b</dd></dl>"},
        {"a block in an item", PARSE_MAX_TREE_DEPTH - 3, "<ol><li><div>a<div>b</div></div></li></ol>",
         "<ol><li><div>a</div><div>b</div></li></ol>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string open = Repeat("<div>", c.above), close = Repeat("</div>", c.above);
        const Repaired r = Repair(open + c.html + close);
        EXPECT_FALSE(r.tooDeep);
        EXPECT_EQ(r.html, open + c.expected + close);
        EXPECT_EQ(r.editsLeft, 0u);
    }
    EXPECT_EQ(ParserBlockCount(), 0u);
}

// Nesting past what the library's stack takes is refused: the count is of the nesting the
// library gets, after the flattening, so that input that flattens parses however deep it
// is written. Refused input is left as it is.
TEST(InputScan, NestingPastTheParseBoundIsCountedAfterTheFlattening) {
    for (const char *level : {"<center>", "<dl>", "<ul><li>"}) {
        SCOPED_TRACE(level);
        const Repaired r = Repair(Repeat(level, 2 * PARSE_MAX_NESTING) + "x");
        EXPECT_FALSE(r.tooDeep);
        EXPECT_EQ(r.editsLeft, 0u);
    }
    // Tables in cells do not flatten: three levels each.
    for (int levels : {PARSE_MAX_NESTING / 3, PARSE_MAX_NESTING / 3 + 1}) {
        SCOPED_TRACE(levels);
        const std::string html = Repeat("<table><tr><td>", levels) + "x";
        const Repaired r = Repair(html);
        EXPECT_EQ(r.tooDeep, 3 * levels > PARSE_MAX_NESTING);
        if (r.tooDeep) {
            EXPECT_EQ(r.html, html);
        }
    }
    EXPECT_EQ(ParserBlockCount(), 0u);
}
