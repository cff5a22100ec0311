// Pages nested far deeper than any layout needs: the parser library's tree stays within its
// bound (elements past it open as siblings of the deepest open element), every text and
// attribute kept in order, and ten thousand levels import whole.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "import/html/parser.h"
#include "import/html/style_lookup.h"
#include "parse_fixture.h"
#include "support/fuzz_rounds.h"
#include "toolkit/chunk/engine_fixture.h"

using namespace enginetest;

namespace {

// `levels` nested elements of the name, each starting with its number in brackets.
std::string Nested(const std::string &name, int levels, const std::string &attribute = "") {
    std::string html = "<html><body>";
    for (int i = 0; i < levels; ++i) html += "<" + name + attribute + ">[" + std::to_string(i) + "]";
    for (int i = 0; i < levels; ++i) html += "</" + name + ">";
    return html + "<p>[end]</p></body></html>";
}

// Elements of the tree below n (n itself at 0), deepest.
int Depth(const Node *n) {
    int deepest = 0;
    for (const Node *c = n->content; c; c = c->next) deepest = std::max(deepest, 1 + Depth(c));
    return deepest;
}

}  // namespace

TEST(DeepNesting, TheLibrarysTreeStaysWithinItsBound) {
    for (const char *name : {"center", "blockquote", "div", "span"}) {
        SCOPED_TRACE(name);
        htmltest::Parsed p(Nested(name, 3 * PARSE_MAX_TREE_DEPTH, " class=q"));
        ASSERT_NE(p.root(), nullptr);
        EXPECT_LE(Depth(p.Find("body")), PARSE_MAX_TREE_DEPTH + 1);  // the elements, their text
        // Every element and text, in order.
        std::string expected;
        for (int i = 0; i < 3 * PARSE_MAX_TREE_DEPTH; ++i) expected += "[" + std::to_string(i) + "]";
        EXPECT_EQ(p.AllText(p.Find("body")), expected + "[end]");
        // Every element with its attribute.
        const std::string shape = htmltest::TreeShape(p.lexer(), p.Find("body"));
        size_t count = 0;
        for (size_t at = 0; (at = shape.find(std::string(name) + "[class=q]", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, size_t{3 * PARSE_MAX_TREE_DEPTH});
    }
}

// Lists, definition lists and their items nested past the bound flatten as other blocks do:
// the library's tree stays within twice the bound (it infers an item for a list standing
// in a list), every word is kept in order, and every item stays an item of its kind. Input
// written deeper than the parse takes, that flattens, parses too.
TEST(DeepNesting, NestedListsStayWithinTheBound) {
    struct Case {
        const char *open;  // one level, before its number
        const char *close;
        const char *item;  // the element each level keeps one of
        int levels;
    } const cases[] = {
        {"<dl>", "</dl>", "dl", 3 * PARSE_MAX_TREE_DEPTH},
        {"<ol>", "</ol>", "ol", 3 * PARSE_MAX_TREE_DEPTH},
        {"<ul><li>", "</li></ul>", "li", 3 * PARSE_MAX_TREE_DEPTH},
        {"<ol><li>", "</li></ol>", "li", 3 * PARSE_MAX_TREE_DEPTH},
        {"<dl><dd>", "</dd></dl>", "dd", 3 * PARSE_MAX_TREE_DEPTH},
        {"<dl><dt>", "</dt></dl>", "dt", 3 * PARSE_MAX_TREE_DEPTH},
        {"<ul><li><div>", "</div></li></ul>", "li", 3 * PARSE_MAX_TREE_DEPTH},
        {"<pre>", "</pre>", "pre", 3 * PARSE_MAX_TREE_DEPTH},
        {"<dl>", "", "dl", 2 * PARSE_MAX_NESTING},  // never closed, deeper than the parse takes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.open) + " " + std::to_string(c.levels));
        std::string html = "<html><body>", expected;
        for (int i = 0; i < c.levels; ++i) {
            html += std::string(c.open) + "[" + std::to_string(i) + "]";
            expected += "[" + std::to_string(i) + "]";
        }
        for (int i = 0; i < c.levels; ++i) html += c.close;
        htmltest::Parsed p(html + "<p>[end]</p></body></html>");
        ASSERT_NE(p.root(), nullptr);
        EXPECT_LE(Depth(p.Find("body")), 2 * PARSE_MAX_TREE_DEPTH + 4);
        EXPECT_EQ(p.AllText(p.Find("body")), expected + "[end]");
        int items = 0;
        for (const Node *n = p.root(); n; n = NextNodeBelow(p.root(), n, 0))
            if (n->element && std::string(n->element) == c.item && !n->implicit) ++items;
        EXPECT_EQ(items, c.levels);
    }
}

// Ten thousand levels of centered text or quotes come into the item whole. The import of
// ten thousand levels is guarded against an endless loop only, by a bound on its processor
// time far above its cost: 20 times that of 600 levels measured in the same run, grown
// linearly (the benchmark measures the cost per level).
class DeepNestingImport : public EngineTest {
    // An import's options outlive it: those of the tests before are put back.
    struct KeptOptions {
        lumbrix_options saved = gLumbrixOptions;
        ~KeptOptions() { gLumbrixOptions = saved; }
    } options_;
};

TEST_F(DeepNestingImport, TenThousandLevelsImportWithAllTheirText) {
    for (const char *name : {"center", "blockquote"}) {
        std::chrono::nanoseconds measured{};  // the processor time of the 600 levels
        double askedPerLevel = 0;             // the style look-ups' nodes per level at 600
        for (int levels : {600, 10000}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(levels));
            const std::string html = Nested(name, levels);
            delete item;
            NSFItemDelete(note, "Body", 4);
            item = new TavixRTItem(session.get());
            ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
            {
                const auto start = zvtest::CpuTime();
                std::optional<zvtest::RoundGuard> guard;
                if (levels > 600) {
                    const auto bound = std::max<std::chrono::nanoseconds>(std::chrono::seconds(1),
                                                                          20 * measured * levels / 600);
                    guard.emplace("DeepNestingImport", levels, bound, zvtest::LimitFrom::kMeasured);
                }
                const size_t asked = StyleLookupNodesAsked();
                ASSERT_EQ(item->default_chunk->AppendHTML("IN", html.c_str(), nullptr), NOERROR);
                if (levels == 600) measured = zvtest::CpuTime() - start;
                // The work counted grows with the levels, on any machine: per level at 10,000
                // at most 1.2 times that at 600 (a walk up the levels from each would be 17 times).
                const double perLevel = static_cast<double>(StyleLookupNodesAsked() - asked) / levels;
                if (levels == 600) {
                    askedPerLevel = perLevel;
                    EXPECT_GT(perLevel, 1.0);
                } else {
                    EXPECT_LE(perLevel, 1.2 * askedPerLevel) << perLevel << " against " << askedPerLevel;
                }
            }
            item->Commit();
            const std::string records = Decoded();
            size_t at = 0;
            for (int i = 0; i <= levels; ++i) {
                const std::string text = i < levels ? "[" + std::to_string(i) + "]" : "[end]";
                at = records.find(text, at);
                ASSERT_NE(at, std::string::npos) << text;
            }
        }
    }
}
