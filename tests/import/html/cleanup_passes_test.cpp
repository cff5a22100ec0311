// The clean-up passes and tree checks on trees built with the tree's operations: the shapes
// the parser leaves them little work with, broken links, and trees of any depth.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "import/html/clean_markup.h"
#include "import/html/cleanup_passes.h"
#include "import/html/tree_checks.h"
#include "import/html/tree_queries.h"
#include "parse_fixture.h"
#include "support/work_bound.h"

using namespace htmltest;

namespace {

// A tree built in a test: a root and the lexer holding its texts.
class Tree {
public:
    Tree() : lexer_(NewLexer(nullptr)), root_(NewNode(RootNode, nullptr, 0)) {}
    ~Tree() {
        FreeNode(root_);
        FreeLexer(lexer_);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    Node *root() const { return root_; }
    Lexer *lexer() const { return lexer_; }
    Node *Element(Node *parent, const char *name, bool implicit = false) {
        Node *e = AddElement(parent, name);
        e->implicit = implicit ? 1 : 0;
        return e;
    }
    Node *Text(Node *parent, const std::string &text) { return AddText(lexer_, parent, text); }
    std::string Shape() const { return TreeShape(lexer_, root_); }

private:
    Lexer *lexer_;
    Node *root_;
};

}  // namespace

TEST(CleanupPasses, NestedEmphasisLosesTheInnerElement) {
    Tree t;
    Node *b = t.Element(t.root(), "b");
    Node *inner = t.Element(b, "b");
    t.Text(t.Element(inner, "b"), "x");
    t.Text(inner, "y");
    Node *i = t.Element(b, "i");
    t.Text(t.Element(i, "b"), "z");       // a b in an i stays
    t.Text(t.Element(i, "i"), "w");
    NestedEmphasis(t.root());
    EXPECT_EQ(t.Shape(), "b(\"x\" \"y\" i(b(\"z\") \"w\"))");
}

TEST(CleanupPasses, AListOfOneInferredItemBecomesAnIndentedDiv) {
    Tree t;
    Node *body = t.Element(t.root(), "body");
    for (const char *list : {"ul", "ol", "dir", "menu"}) {
        Node *li = t.Element(t.Element(body, list), "li", true);
        t.Text(li, list);
    }
    // An explicit item, and two inferred items, keep their list.
    t.Text(t.Element(t.Element(body, "ul"), "li"), "e");
    Node *two = t.Element(body, "ol");
    t.Text(t.Element(two, "li", true), "1");
    t.Text(t.Element(two, "li", true), "2");
    // Lists of lists: inferred blockquotes inside one another become one div.
    Node *outer = t.Element(t.Element(body, "ul"), "li", true);
    t.Text(t.Element(t.Element(outer, "ul"), "li", true), "deep");

    List2BQ(t.root());
    EXPECT_EQ(TreeShape(t.lexer(), body),
              "blockquote(\"ul\") blockquote(\"ol\") blockquote(\"dir\") blockquote(\"menu\") ul(li(\"e\")) "
              "ol(li(\"1\") li(\"2\")) blockquote(blockquote(\"deep\"))");
    EXPECT_TRUE(body->content->implicit);
    BQ2Div(t.root());
    EXPECT_EQ(TreeShape(t.lexer(), body),
              "div[style=margin-left: 2em](\"ul\") div[style=margin-left: 2em](\"ol\") "
              "div[style=margin-left: 2em](\"dir\") div[style=margin-left: 2em](\"menu\") ul(li(\"e\")) "
              "ol(li(\"1\") li(\"2\")) div[style=margin-left: 4em](\"deep\")");
}

TEST(CleanupPasses, OnlyInferredBlockquotesBecomeDivs) {
    Tree t;
    Node *outer = t.Element(t.root(), "blockquote", true);
    t.Text(t.Element(outer, "blockquote"), "written");
    Node *written = t.Element(t.root(), "blockquote");
    t.Text(t.Element(written, "blockquote", true), "inner");
    BQ2Div(t.root());
    EXPECT_EQ(t.Shape(),
              "div[style=margin-left: 2em](blockquote(\"written\")) "
              "blockquote(div[style=margin-left: 2em](\"inner\"))");
}

TEST(CleanupPasses, ABlankBetweenABreakAndABlockGoes) {
    // The parser drops such a blank itself; a tree built otherwise keeps it.
    Tree t;
    Node *body = t.Element(t.root(), "body");
    t.Text(body, "a");
    t.Element(body, "br");
    t.Text(body, " ");
    t.Text(t.Element(body, "p"), "p");
    t.Element(body, "br");
    t.Text(body, " ");
    t.Text(t.Element(body, "b"), "b");
    t.Element(body, "br");
    t.Text(body, "  ");
    t.Text(t.Element(body, "div"), "d");
    t.Text(body, "");
    StripTrailingBR(t.lexer(), t.root());
    EXPECT_EQ(TreeShape(t.lexer(), body), "\"a\" br p(\"p\") br \" \" b(\"b\") br \"  \" div(\"d\")");
}

TEST(TreeChecks, BrokenLinksFailTheIntegrityCheck) {
    // Each case breaks one link of a p holding a, b, c under a div.
    const std::function<void(Node *, Node *, Node *, Node *)> breaks[] = {
        [](Node *, Node *a, Node *b, Node *) { b->parent = a; },
        [](Node *, Node *a, Node *b, Node *) { b->prev = a->prev; },
        [](Node *, Node *a, Node *, Node *) { a->prev = a; },
        [](Node *p, Node *, Node *b, Node *) { p->last = b; },
        [](Node *p, Node *, Node *, Node *) { p->content = nullptr; },
        [](Node *, Node *a, Node *, Node *c) { c->next = a; },             // siblings in a circle
        [](Node *p, Node *, Node *, Node *c) { InsertNodeAtEnd(c, p); },  // a parent below its child
    };
    int index = 0;
    for (const auto &breakLinks : breaks) {
        SCOPED_TRACE(index++);
        Tree t;
        Node *div = t.Element(t.root(), "div");
        Node *p = t.Element(div, "p");
        Node *a = t.Text(p, "a");
        Node *b = t.Element(p, "b");
        Node *c = t.Text(p, "c");
        EXPECT_TRUE(CheckNodeIntegrity(t.root()));
        Node *saved[] = {a->parent, a->prev, a->next, b->parent, b->prev, b->next, c->parent, c->prev, c->next,
                         p->parent, p->prev, p->next, p->content, p->last, c->content, c->last};
        breakLinks(p, a, b, c);
        EXPECT_FALSE(CheckNodeIntegrity(t.root()));
        // Put the tree back together so that it can be freed.
        Node **links[] = {&a->parent, &a->prev, &a->next, &b->parent, &b->prev, &b->next, &c->parent, &c->prev,
                          &c->next,   &p->parent, &p->prev, &p->next, &p->content, &p->last, &c->content, &c->last};
        for (size_t i = 0; i < sizeof links / sizeof links[0]; ++i) *links[i] = saved[i];
        div->content = div->last = p;
    }
}

TEST(TreeChecks, TablesNestedPastTheLimitCountOnlyWithContent) {
    Tree t;
    Node *at = t.Element(t.root(), "body");
    for (int i = 0; i < 9; ++i) at = t.Element(t.Element(t.Element(at, "table"), "tr"), "td");
    Node *body = t.root()->content;
    // The ninth table holds a row: it has content.
    EXPECT_TRUE(IncludesDeepNestedTable(body, 0, 0));
    EXPECT_FALSE(IncludesDeepNestedTable(body, 9, 0));
    EXPECT_TRUE(IncludesDeepNestedTable(body, 9, 1));
    EXPECT_TRUE(IncludesDeepNestedTable(body, 3, 4));
    // Its row gone, it is empty.
    Node *ninth = at->parent->parent;
    FreeChildren(ninth);
    EXPECT_FALSE(IncludesDeepNestedTable(body, 8, 0));
    // Siblings after the start count too.
    Node *later = t.Element(t.root(), "div");
    Node *deep = later;
    for (int i = 0; i < 9; ++i) deep = t.Element(deep, "table");
    t.Text(deep, "x");
    EXPECT_TRUE(IncludesDeepNestedTable(body, 8, 0));
}

TEST(TreeChecks, PreElementsCountAsTableLevels) {
    // Levels: a pre element stands one level deeper than the tables around it, and may be
    // at level 9; a table with content at most at level 8.
    const struct {
        int tables;
        const char *inner;
        bool refused;
    } cases[] = {{8, "pre", false}, {7, "pre table", true}, {8, "pre pre", true}, {6, "pre table", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.tables) + " " + c.inner);
        Tree t;
        Node *at = t.Element(t.root(), "body");
        for (int i = 0; i < c.tables; ++i) at = t.Element(t.Element(t.Element(at, "table"), "tr"), "td");
        at = t.Element(at, "pre");
        if (strcmp(c.inner, "pre pre") == 0) at = t.Element(at, "pre");
        if (strcmp(c.inner, "pre table") == 0) at = t.Element(t.Element(t.Element(at, "table"), "tr"), "td");
        t.Text(at, "x");
        EXPECT_EQ(IncludesDeepNestedTable(t.root()->content, 0, 0) != 0, c.refused);
    }
}

TEST(TreeChecks, RemoteImagesAreHttpOrHttpsSources) {
    const struct {
        const char *src;
        bool remote;
    } cases[] = {{"HTTP://a/x.png", true}, {"https://a/x.png", true}, {"ftp://a/x.png", false},
                 {"/http://x.png", false}, {"cid:http:", false},      {"hTtPs:", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        Tree t;
        Node *p = t.Element(t.root(), "p");
        t.Element(p, "span");
        AddAttribute(t.Element(t.Element(p, "b"), "img"), "src", c.src);
        EXPECT_EQ(IncludesRemoteImages(t.root()) != 0, c.remote);
    }
    Tree t;
    AddAttribute(t.Element(t.root(), "a"), "src", "http://a/");  // not an img
    AddAttribute(t.Element(t.root(), "img"), "alt", "http://a/");
    EXPECT_FALSE(IncludesRemoteImages(t.root()));
}

TEST(CleanupPasses, TreesOfAnyDepth) {
    // A tree 100,000 levels deep built with the tree's operations: every check and pass
    // works without recursion.
    const int depth = 100000;
    Tree t;
    Node *body = t.Element(t.root(), "body");
    Node *at = body;
    for (int i = 0; i < depth; ++i) at = t.Element(at, i % 2 ? "blockquote" : "div");
    Node *leaf = t.Element(at, "b");
    t.Text(t.Element(leaf, "b"), "deep");
    t.Element(at, "br");
    EXPECT_TRUE(CheckNodeIntegrity(t.root()));
    EXPECT_FALSE(IncludesDeepNestedTable(body, 8, 0));
    EXPECT_FALSE(IncludesRemoteImages(body));
    NestedEmphasis(t.root());
    NestedDivP(t.root());
    List2BQ(t.root());
    BQ2Div(t.root());
    CleanTGROUP(t.root());
    StripTrailingBR(t.lexer(), t.root());
    CleanRowSpan(t.lexer(), t.root());
    CleanDocument(t.lexer(), t.root());
    EXPECT_TRUE(CheckNodeIntegrity(t.root()));
    EXPECT_EQ(CountAncestorTags(leaf->content, "b", nullptr), 1);
    // A deep run of inferred blockquotes becomes one div.
    Tree quotes;
    Node *q = quotes.root();
    const int levels = static_cast<int>(zvtest::Work(depth));
    for (int i = 0; i < levels; ++i) q = quotes.Element(q, "blockquote", true);
    quotes.Text(q, "q");
    BQ2Div(quotes.root());
    EXPECT_EQ(quotes.Shape(), "div[style=margin-left: " + std::to_string(2 * levels) + "em](\"q\")");
}
