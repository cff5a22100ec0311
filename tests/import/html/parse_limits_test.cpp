// What a parse does at its limits: input nested too deep for the parser library is refused,
// and a fatal parser error (memory running out) frees the parse and lets the process go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "import/html/parser_memory.h"
#include "import/html/tree_queries.h"
#include "parse_fixture.h"
#include "tests/support/scratch_env.h"
#include "zvp/testhooks.h"

using namespace htmltest;

namespace {

std::string Nested(const std::string &open, const std::string &close, int levels) {
    std::string html;
    html.reserve((open.size() + close.size()) * levels + 1);
    for (int i = 0; i < levels; ++i) html += open;
    html += "x";
    for (int i = 0; i < levels; ++i) html += close;
    return html;
}

int Depth(const Node *root) {
    int deepest = 0;
    for (const Node *n = root; n; n = NextNodeBelow(root, n, 0)) {
        int d = 0;
        for (const Node *a = n; a != root; a = a->parent) ++d;
        if (n->type == TextNode && d > deepest) deepest = d;
    }
    return deepest;
}


}  // namespace

TEST(ParseLimits, InputNestedTooDeepIsRefused) {
    struct Case {
        std::string open, close;
        int levels;
    } const cases[] = {
        // Table cells do not flatten. (Fonts left open past a bound are dropped, so that
        // pages of them parse: input_bounds_test.cpp.)
        {"<table><tr><td>", "</td></tr></table>", 70000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.open);
        LogLines log;
        Parsed p(Nested(c.open, c.close, c.levels));
        EXPECT_EQ(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, PARSE_STATUS_TOO_DEEP);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(": HTML import aborted due to unsupported deeply nested elements"),
                  std::string::npos);
        EXPECT_EQ(ParserBlockCount(), 0u);
    }
}

TEST(ParseLimits, DeepButBoundedAndLongShallowInputParse) {
    for (int levels : {5000, 200000}) {
        // Parsed, with the levels past the library's bound opened as siblings: html, body,
        // the divs and the text; written deeper than the library's stack takes too.
        Parsed p(Nested("<div>", "</div>", levels));
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(Depth(p.root()), PARSE_MAX_TREE_DEPTH + 3);
        EXPECT_EQ(p.AllText(p.Find("body")), "x");
    }
    // Implied ends keep the count down: paragraphs with unclosed bold, cells with unclosed
    // fonts, items with unclosed italics.
    std::string flat;
    for (int i = 0; i < 12000; ++i) flat += "<p><b>x ";
    flat += "<table>";
    for (int i = 0; i < 12000; ++i) flat += "<tr><td><font>y<td><b>z";
    flat += "</table><ul>";
    for (int i = 0; i < 12000; ++i) flat += "<li><i>w";
    Parsed p(flat);
    ASSERT_NE(p.root(), nullptr);
    EXPECT_EQ(p.lexer()->status, 0);
}

// Shapes the parser library would parse for ever (inferring one definition after another,
// its memory growing without end): a table end tag while a definition list is open that
// the library moved out of the body, as it does with what a row or row group outside every
// table holds. The end tag is dropped; the rest parses as it would.
TEST(ParseLimits, ShapesTheLibraryLoopsOnAreRepaired) {
    struct Case {
        const char *html;
        const char *shape;  // of the html element
    } const cases[] = {
        {"<tr><dl></table>", "head(title) dl body(tr)"},
        {"<tr><dl><dt>x</table>y", "head(title) dl(dt(\"xy\")) body(tr)"},
        {"<p><tr><dl></table>", "head(title) dl body(p tr)"},
        {"<tbody><dl></table>", "head(title) dl body(tbody)"},
        {"<tr><table><dl></table>", "head(title) dl body(tr)"},
        {"<tr><div><dt></table>", "head(title) div(dl(dt)) body(tr)"},
        {"<table><tr><td></table><tr><dl></table>", "head(title) dl body(table(tr(td)) tr)"},
        {"<tr><dl></table></table>", "head(title) dl body(tr)"},
        {"<tr><dl></TABLE ><!-- </table> --></table >x", "head(title) dl(#2 dt(\"x\")) body(tr)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        Parsed p(c.html);
        ASSERT_NE(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, 0);
        EXPECT_EQ(Shape(p, p.Find("html")), c.shape);
        EXPECT_EQ(ParserBlockCount(), 0u);
    }
    // A table end tag that closes a table, or one outside these shapes, stays (it ends the
    // text before it).
    Parsed table("<table><tr><td><dl><dt>x</table>y");
    EXPECT_EQ(Shape(table, table.Find("body")), "table(tr(td(dl(dt(\"x\"))))) \"y\"");
    Parsed cell("<tr><td><dl><dt>x</table>y");
    EXPECT_EQ(Shape(cell, cell.Find("body")), "tr(td(dl(dt(\"x\" \"y\"))))");
}

// The same loop reached through markup that hides the table end tag from a plain reading
// (raw text: style, script, textarea, plaintext, title, xmp, unclosed or closed after it) or
// that breaks the table the row stands in (a head start or end tag inside it), in every
// combination a generator makes of them: each parses, with status 0, under a bound of
// memory far below what a loop reaches.
TEST(ParseLimits, EveryGeneratedLoopShapeIsRepaired) {
    const std::vector<std::string> before = {"", "<p>", "<table><head>", "<head><table></head>", "<table></head>",
                                             "<table><head></head>", "<html><head><table>"};
    const std::vector<std::string> rows = {"<tr>", "<tbody>", "<tr><td></td>"};
    const std::vector<std::string> lists = {"<dl>", "<dl><dt>x", "<div><dt>", "<table><dl>"};
    const std::vector<std::string> raws = {"", "style", "script", "textarea", "plaintext", "title", "xmp"};
    const std::vector<std::string> ends = {"</table>", "</table></table>y"};
    LumbrixTestSetParseLimit(size_t{16} << 20);
    int shapes = 0;
    for (const std::string &b : before)
        for (const std::string &r : rows)
            for (const std::string &l : lists)
                for (const std::string &raw : raws)
                    for (const std::string &e : ends)
                        for (const bool closed : {false, true}) {
                            if (raw.empty() && closed) continue;
                            std::string html = b + r + l;
                            if (!raw.empty()) html += "<" + raw + ">";
                            html += e;
                            if (closed) html += "</" + raw + ">z";
                            SCOPED_TRACE(html);
                            Parsed p(html);
                            EXPECT_NE(p.root(), nullptr);
                            EXPECT_EQ(p.lexer()->status, 0);
                            ++shapes;
                        }
    LumbrixTestSetParseLimit(0);
    EXPECT_EQ(ParserBlockCount(), 0u);
    EXPECT_GT(shapes, 1000);
}

// An element with more attributes than any page needs keeps the first PARSE_MAX_ATTRIBUTES
// (the library's attribute handling takes time in the square of their number); the drop is
// logged, and what follows the element is read as it stands.
TEST(ParseLimits, AttributesPastTheBoundAreDropped) {
    LogLines log;
    std::string html = "<p><span";
    for (int i = 0; i < 50000; ++i) html += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    html += " title=last>kept</span> after</p><p b=1 c='2'>next</p>";
    Parsed p(html);
    ASSERT_NE(p.root(), nullptr);
    EXPECT_EQ(p.lexer()->status, 0);
    int count = 0;
    const AttVal *last = nullptr;
    for (const AttVal *a = p.Find("span")->attributes; a; a = a->next, ++count) last = a;
    EXPECT_EQ(count, PARSE_MAX_ATTRIBUTES);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->attribute, ("a" + std::to_string(PARSE_MAX_ATTRIBUTES - 1)).c_str());
    EXPECT_EQ(p.AllText(p.Find("body")), "kept afternext");
    EXPECT_STREQ(FindAttrValuePtr(p.Find("p", 1), "c"), "2");
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string &l) { return l.find("48001 attributes") != std::string::npos; }),
              1);
}

// The library's memory during a parse is bounded by the input's size: input that sends it
// into a loop of another shape ends as running out of memory does, freed, and the next
// parse works.
TEST(ParseLimits, TheLibrarysMemoryIsBoundedByTheInputsSize) {
    // Pages need some hundreds of kilobytes and less than ten bytes a byte of markup, pages
    // made of nothing but tags some fifty.
    EXPECT_GE(ParserLimitForInput(0), size_t{32} << 20);
    EXPECT_GE(ParserLimitForInput(1 << 20), size_t{128} << 20);
    EXPECT_EQ(ParserLimitForInput(SIZE_MAX / 2), SIZE_MAX);
    const std::string html = "<p class=a>one <b>two</b></p><table><tr><td>3</td></tr></table>";
    LumbrixTestSetParseLimit(4096);
    testing::internal::CaptureStderr();
    {
        Parsed p(html);
        EXPECT_EQ(p.root(), nullptr);
        EXPECT_EQ(p.lexer()->status, PARSE_STATUS_NO_MEMORY);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: Out of memory!\n");
    LumbrixTestSetParseLimit(0);
    EXPECT_EQ(ParserBlockCount(), 0u);
    Parsed again(html);
    ASSERT_NE(again.root(), nullptr);
    EXPECT_EQ(again.AllText(again.Find("p")), "one two");

    // A loop of a shape the repair does not know (an option moving a row out of its table)
    // ends at the bound its input's size gives.
    testing::internal::CaptureStderr();
    {
        Parsed loop("<table></td><option><tr><dl></table>");
        EXPECT_EQ(loop.root(), nullptr);
        EXPECT_EQ(loop.lexer()->status, PARSE_STATUS_NO_MEMORY);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: Out of memory!\n");
    EXPECT_EQ(ParserBlockCount(), 0u);
}

TEST(ParseLimits, FatalErrorFreesTheParseAndTheNextParseWorks) {
    const std::string html = "<html><head><title>t</title></head><body><p class=a>one &amp; <b>two</b></p>"
                             "<table><tr><td nowrap>3</td></tr></table></body></html>";
    InitLumbrix(1);
    // Parses with the n-th allocation of the parse failing (0: none).
    auto parse = [&](DWORD n, DWORD *used) {
        StreamIn *in = OpenInputFromText(html.data(), static_cast<DWORD>(html.size()));
        Lexer *lexer = NewLexer(in);
        LumbrixTestFailAllocation(n ? n : 0xFFFFFFu);
        Node *root = ParseDocument(lexer);
        if (used) *used = 0xFFFFFFu - LumbrixTestPendingAllocationFailure();
        LumbrixTestFailAllocation(0);
        const bool parsed = root != nullptr;
        EXPECT_EQ(lexer->status, parsed ? 0 : PARSE_STATUS_NO_MEMORY);
        if (!parsed) {
            EXPECT_EQ(lexer->lexlength, 0u);
        }
        FreeNode(root);
        FreeLexer(lexer);
        FreeInputStream(in);
        return parsed;
    };
    // Allocations of a whole parse, once the tree's pools are warm.
    DWORD total = 0;
    ASSERT_TRUE(parse(0, nullptr));
    ASSERT_TRUE(parse(0, &total));
    ASSERT_GT(total, 20u);
    // Failures in the preparation of the input, in the library and in the copy.
    for (DWORD n : {1u, 2u, total / 4, total / 2, total - 3, total}) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parse(n, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: Out of memory!\n");
        EXPECT_EQ(ParserBlockCount(), 0u);
        // The next parse of the same text succeeds.
        Parsed again(html);
        ASSERT_NE(again.root(), nullptr);
        EXPECT_EQ(again.AllText(again.Find("p")), "one & two");
    }
}

TEST(ParseLimits, FatalErrorClosesTheInputFile) {
    FILE *file = std::tmpfile();
    std::fputs("<p>text</p>", file);
    std::rewind(file);
    InitLumbrix(1);
    StreamIn *in = OpenInput(file);
    Lexer *lexer = NewLexer(in);
    testing::internal::CaptureStderr();
    LumbrixTestFailAllocation(3);
    EXPECT_EQ(ParseDocument(lexer), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(in->file, nullptr);  // closed by the fatal path
    FreeLexer(lexer);
    FreeInputStream(in);
}
