// The clean-up passes and tree checks on trees built with the tree's operations: the shapes
// the parser leaves them little work with, broken links, and trees of any depth.
#include <gtest/gtest.h>

#include <functional>
#include <random>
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

namespace {

// The tree below the node with each element's attributes and inferred mark (*).
std::string Described(const Node *n) {
    std::string out;
    for (const Node *c = n->content; c; c = c->next) {
        if (!out.empty()) out += ' ';
        if (c->type == TextNode) {
            out += "t";
            continue;
        }
        out += c->element ? c->element : "?";
        if (c->implicit) out += '*';
        for (const AttVal *a = c->attributes; a; a = a->next)
            out += std::string("[") + a->attribute + "=" + (a->value ? a->value : "") + "]";
        if (c->content) out += "(" + Described(c) + ")";
    }
    return out;
}

// A tree of the elements the passes change and look at, drawn from `random`.
void Grow(Tree &t, Node *parent, std::mt19937 &random, int depth) {
    static const char *const kNames[] = {"b", "i", "div", "p", "ul", "ol", "li", "blockquote", "tbody", "thead",
                                         "table", "tr", "td", "span", "menu"};
    const int children = static_cast<int>(random() % (depth > 4 ? 2 : 4));
    for (int k = 0; k < children; ++k) {
        if (random() % 6 == 0) {
            t.Text(parent, "x");
            continue;
        }
        Node *e = t.Element(parent, kNames[random() % (sizeof kNames / sizeof kNames[0])], random() % 2 == 0);
        if (e->tag == tag_div && random() % 3 == 0) AddAttribute(e, "class", "c");
        Grow(t, e, random, depth + 1);
    }
}

}  // namespace

TEST(CleanupPasses, OneWalkEqualsThePassesInTurn) {
    // Shapes where one pass's change would mislead another's test if the walk did not keep
    // to what each pass saw, then random trees of the same elements.
    const auto build = [](Tree &t, int shape, std::mt19937 &random) {
        Node *r = t.root();
        switch (shape) {
        case 0:  // an emphasis under a row group under the same emphasis
            t.Text(t.Element(t.Element(t.Element(r, "b"), "tbody"), "b"), "x");
            break;
        case 1: {  // the same through a div around a p
            Node *div = t.Element(t.Element(r, "i"), "div");
            t.Text(t.Element(div, "p"), "x");
            t.Text(t.Element(div, "i"), "y");
            break;
        }
        case 2:  // a list whose inferred item lies in a row group
            t.Text(t.Element(t.Element(t.Element(r, "ul"), "tbody"), "li", true), "x");
            break;
        case 3:  // inferred lists of lists, in an inferred blockquote
            t.Text(t.Element(t.Element(t.Element(t.Element(t.Element(r, "blockquote", true), "ul"), "li", true), "ol"),
                             "li", true),
                   "x");
            break;
        default:
            Grow(t, r, random, 0);
        }
    };
    for (int divsAroundP = 0; divsAroundP < 2; ++divsAroundP) {
        std::mt19937 first(7), second(7);
        for (int shape = 0; shape < 3000; ++shape) {
            Tree inTurn, once;
            build(inTurn, shape, first);
            build(once, shape, second);
            const std::string before = Described(inTurn.root());
            NestedEmphasis(inTurn.root());
            if (divsAroundP) NestedDivP(inTurn.root());
            List2BQ(inTurn.root());
            BQ2Div(inTurn.root());
            CleanTGROUP(inTurn.root());
            CleanNestingAndGroups(once.root(), divsAroundP);
            ASSERT_EQ(Described(once.root()), Described(inTurn.root()))
                << "from " << before << (divsAroundP ? " with" : " without") << " divs around p";
            ASSERT_TRUE(CheckNodeIntegrity(once.root()));
        }
    }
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
        BOOL remote = 2;
        EXPECT_FALSE(ScanTablesAndImages(t.root(), 0, 0, &remote));
        EXPECT_EQ(remote != 0, c.remote);
    }
    {
        // One walk answers both: an image after tables nested too deep, or inside them.
        for (const bool inside : {false, true}) {
            Tree t;
            Node *at = t.Element(t.root(), "body");
            for (int i = 0; i < 9; ++i) at = t.Element(t.Element(t.Element(at, "table"), "tr"), "td");
            t.Text(at, "x");
            AddAttribute(t.Element(inside ? at : t.root(), "img"), "src", "http://a/x.png");
            BOOL remote = 0;
            EXPECT_TRUE(ScanTablesAndImages(t.root()->content, 0, 0, &remote)) << inside;
            EXPECT_TRUE(remote) << inside;
            EXPECT_TRUE(ScanTablesAndImages(t.root()->content, 0, 0, nullptr)) << inside;
        }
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
