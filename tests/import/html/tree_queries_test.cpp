// Searches over the parse tree, and the tree operations they stand on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "import/html/tree_queries.h"
#include "parse_fixture.h"

using namespace htmltest;

// Checks the searches and the tree operations by comparing node pointers, so a search passes only
// when it returns the expected node itself and not one that looks alike. Some tests parse a short
// page and fetch nodes by tag name and index; others build the tree by hand with a lexer of their
// own, which gives exact control over text nodes and depth. Where links are changed, the subtree
// is written out as text and compared whole, so a misplaced or lost sibling shows.
TEST(TreeQueries, OneTable) {
    // The two b elements tell the search orders apart: "deep" comes first in the page but lies one
    // level lower than "later", so depth first meets "deep" first and level order meets "later"
    // first.
    Parsed p("<table id=outer><tr><td nowrap id=c1><table id=inner><tr><td id=c2>x</td></tr></table></td></tr></table>"
             "<div id=d><span id=s1><b id=deep>1</b></span><b id=later>2</b></div>"
             "<p id=q> <i> </i>\n first<b>match</b></p><p id=r><a href=x name=y>a</a><a>b</a></p>");
    // The index counts from zero in page order, so the second td is the one in the inner table.
    Node *c1 = p.Find("td"), *c2 = p.Find("td", 1), *div = p.Find("div"), *deep = p.Find("b"),
         *later = p.Find("b", 1), *para = p.Find("p"), *a = p.Find("a"), *bare = p.Find("a", 1);
    int found = 0;
    // Results of different types share one table as untyped pointers: a count of 2 is stored as
    // the address 2 and compared with that. Expected values are worked out while the table is
    // built, the queries only when the loop calls them.
    struct Case {
        const char *what;
        std::function<const void *()> query;
        const void *expected;
    } const cases[] = {
        {"absent attribute", [&] { return FindAttrValuePtr(c1, "title"); }, nullptr},
        {"only attribute: none", [&] { return reinterpret_cast<void *>(OnlyAttributeIs(bare, "href", 1)); },
         reinterpret_cast<void *>(1)},
        {"only attribute: others", [&] { return reinterpret_cast<void *>(OnlyAttributeIs(a, "href", 1)); }, nullptr},
        {"depth 1: a child", [&] { return FindFirstTag(div, tag_span, 1, 0); }, FindFirstTag(div, tag_span, 9, 0)},
        {"depth 1: no grandchild", [&] { return FindFirstTag(div, tag_b, 1, 0); }, later},
        {"depth first: the grandchild", [&] { return FindFirstTag(div, tag_b, 2, 1); }, deep},
        {"depth 0: the node only", [&] { return FindFirstTag(div, tag_span, 0, 1); }, nullptr},
        {"level order: a later sibling first", [&] { return FindTagRecursively(div->content, "b", nullptr, nullptr, nullptr); },
         later},
        {"level order after a find", [&] { return FindTagRecursively(div->content, "B", "i", later, &found); }, deep},
        {"ancestors: two tables", [&] { return reinterpret_cast<void *>(static_cast<long>(CountAncestorTags(c2, "table", nullptr))); },
         reinterpret_cast<void *>(2)},
        {"nearest ancestor of either name", [&] { return FindAncestorTag(c2, "tbody", "TABLE"); }, p.Find("table", 1)},
        {"enclosing tag", [&] { return EnclosingTag(deep, "div"); }, div},
        {"attribute of no ancestor", [&] { return FindAttrValueIncludingParentsPtr(c2, "nowrap", "x", "td"); }, nullptr},
        {"attribute value search", [&] { return FindTagWithAttributeValue(p.root(), "TD", "ID", "C2", 0); }, c2},
        {"attribute value containing", [&] { return FindTagWithAttributeValue(p.root(), "b", "id", "ATE", 1); }, later},
        {"first non-blank text differs", [&] { return FirstNonBlankTextNodeMatchingString(p.lexer(), para, nullptr, "match", 0); },
         nullptr},
        {"head missing", [&] { return FindHead(p.root()->content->next); }, nullptr},
        {"head", [&] { return FindHead(p.root()); }, p.Find("head")},
    };
    for (const Case &c : cases) {
        // Both sides are bare addresses, so a failure can be understood only with the row's name.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.query(), c.expected);
    }
    // An attribute written without a value reads as an empty string, while a missing one gives
    // null, as the table's first row expects.
    EXPECT_STREQ(FindAttrValuePtr(c1, "nowrap"), "");
    EXPECT_STREQ(FindAttrValueIncludingParentsPtr(c2, "nowrap", "td", nullptr), "");  // c2 has none, c1 has
    // The first b is neither td nor table, yet its own id is the answer: the starting node's
    // attribute counts whatever names are given.
    EXPECT_STREQ(FindAttrValueIncludingParentsPtr(p.Find("b"), "id", "td", "table"), "deep");
    // Names equal without case only: bytes one case bit apart that are no letters differ.
    AddAttribute(bare, "@x", "at");
    AddAttribute(bare, "Data-\xC3\x89", "e");
    // '@' is 0x40 and '`' is 0x60, the same 0x20 apart as 'A' and 'a'. A comparison that merely
    // ignored that bit would take the two names as equal.
    EXPECT_EQ(FindAttrValuePtr(bare, "`x"), nullptr);
    EXPECT_STREQ(FindAttrValuePtr(bare, "@X"), "at");
    EXPECT_STREQ(FindAttrValuePtr(bare, "dATA-\xC3\x89"), "e");
}

TEST(TreeQueries, TextsBelow) {
    InitLumbrix(1);
    Lexer *lexer = NewLexer(nullptr);
    Node *root = NewNode(RootNode, nullptr, 0);
    Node *div = AddElement(root, "div");
    Node *empty = AddText(lexer, div, "");
    Node *span = AddElement(div, "span");
    Node *first = AddText(lexer, span, "one");
    Node *blank = AddText(lexer, div, " \n\r");
    Node *second = AddText(lexer, div, "two");
    AddText(lexer, div, "\ttab");
    // Empty texts are passed over; with `after`, the text after it.
    EXPECT_EQ(FindTextBelow(div, nullptr, 0), first);
    // The search has to climb out of the span that holds "one" to reach the next text in the div.
    EXPECT_EQ(FindTextBelow(div, first, 0), blank);
    // A position in the lexer's text can bound the search too: the end of "one" rules that text
    // out, and the next one is returned.
    EXPECT_EQ(FindTextBelow(div, nullptr, first->end), blank);
    EXPECT_EQ(FindNonBlankTextBelow(lexer, div, first, 0), second);
    EXPECT_EQ(FindTextBelow(empty, nullptr, 0), nullptr);
    // Going on after the starting node itself finds nothing, because the search does not leave the
    // subtree it was given.
    EXPECT_EQ(FindTextBelow(first, first, 0), nullptr);
    // Leading blank texts are passed over; a tab is not blank.
    Node *p = AddElement(root, "p");
    AddText(lexer, p, "  ");
    Node *word = AddText(lexer, p, "word");
    AddText(lexer, p, "\t");
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(lexer, p, nullptr, "word", 0), word);
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(lexer, p, word, "\t", 0), p->last);
    // With 0 the whole text must match, so "wor" fails against "word"; with 1 a part is enough.
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(lexer, p, nullptr, "wor", 0), nullptr);
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(lexer, p, nullptr, "wor", 1), word);
    FreeNode(root);
    FreeLexer(lexer);
}

TEST(TreeQueries, DiscardChildrenLeavesTheRest) {
    Parsed p("<div><p>a <b>b</b></p><p>c</p></div><p>after</p>");
    Node *div = p.Find("div");
    DiscardChildren(div);
    // Null is accepted and changes nothing.
    DiscardChildren(nullptr);
    EXPECT_EQ(div->content, nullptr);
    // Both ends of the child list must be cleared; a stale last pointer would mislead whatever
    // appends to the div next.
    EXPECT_EQ(div->last, nullptr);
    EXPECT_EQ(Shape(p, p.Find("body")), "div p(\"after\")");
}

TEST(TreeQueries, TreesOfAnyDepth) {
    // Built with the tree's operations, 100,000 levels deep: searches, counts, printing-free
    // operations and freeing work without recursion.
    Lexer *lexer = NewLexer(nullptr);
    Node *root = NewNode(RootNode, nullptr, 0);
    Node *at = root;
    // Each new span becomes the parent of the next, so the text ends up with exactly 100,000 span
    // ancestors, the number counted below.
    for (int i = 0; i < 100000; ++i) at = AddElement(at, "span");
    Node *text = AddText(lexer, at, "deep");
    Node *top = root->content;
    EXPECT_EQ(FindTextBelow(top, nullptr, 0), text);
    EXPECT_EQ(FindNonBlankTextBelow(lexer, top, nullptr, 0), text);
    EXPECT_EQ(FirstNonBlankTextNodeMatchingString(lexer, top, nullptr, "deep", 0), text);
    // The limit of 200,000 is above the tree's depth, so the search ends by running out of nodes
    // and not at the limit.
    EXPECT_EQ(FindFirstTag(top, tag_b, 200000, 1), nullptr);
    EXPECT_EQ(FindFirstTag(top, tag_b, 200000, 0), nullptr);
    EXPECT_EQ(FindTagRecursively(top, "b", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(CountAncestorTags(text, "span", nullptr), 100000);
    EXPECT_EQ(FindAncestorTag(text, "div", nullptr), nullptr);
    FreeNode(root);
    FreeLexer(lexer);
}

TEST(TreeQueries, TreeOperations) {
    Parsed p("<div><p>one</p><p>two</p></div>");
    Node *div = p.Find("div");
    Node *first = div->content, *second = div->last;
    // Attributes: added in order, set (first of the name), removed; no value and "" differ.
    AddAttribute(first, "class", "a");
    AddAttribute(first, "hidden", nullptr);
    // The name matches "class" without regard to case, so the value changes from a to b in place:
    // no second attribute appears and the first spelling stays.
    ASSERT_TRUE(SetAttribute(first, "CLASS", "b"));
    ASSERT_TRUE(SetAttribute(first, "title", ""));
    EXPECT_EQ(Shape(p, div), "p[class=b,hidden,title=](\"one\") p(\"two\")");
    RemoveAttribute(first, FindAttr(first, "hidden"));
    // Linking and unlinking.
    Node *span = NewNode(StartTag, "span", 0);
    EXPECT_EQ(span->tag, tag_span);
    InsertNodeAtEnd(span, NewTextNode(p.lexer(), "new", 3));
    InsertNodeBefore(second, span);
    // RemoveNode hands back the node it unlinked, ready to be linked elsewhere. The order goes
    // from one, new, two to new, two, one.
    InsertNodeAfter(second, RemoveNode(first));
    EXPECT_EQ(Shape(p, div), "span(\"new\") p(\"two\") p[class=b,title=](\"one\")");
    // A node's place taken by its children.
    EXPECT_EQ(ReplaceNodeByChildren(span), div->content);
    EXPECT_EQ(Shape(p, div), "\"new\" p(\"two\") p[class=b,title=](\"one\")");
    // Children that move up must also point to their new parent, which the written-out shape would
    // not show.
    EXPECT_EQ(div->content->parent, div);
    // Freeing a node that is still linked also takes it out of its parent's list, so the last
    // pointer moves back to "two".
    FreeNode(div->last);
    EXPECT_EQ(Shape(p, div), "\"new\" p(\"two\")");
    EXPECT_EQ(div->last->next, nullptr);
}
