// The rule store's index: rules filed through it land where the ordered walks of the lists
// put them (ties included), and the runs it answers are the rules the walks would find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/css/css_rules.h"

namespace {

struct RuleShape {
    const char *element;  // "" for none
    const char *id;       // or NULL
    const char *cls;      // or NULL
};

_CSSRules *MakeRule(const RuleShape &s, DWORD serial) {
    auto *rule = new _CSSRules;
    _selector *step = _selector::Make(s.element, CSS_STEP_PARENT);
    if (s.id) step->AddAttribMatch("id", s.id, CSS_TEST_EQUALS);
    if (s.cls) step->AddAttribMatch("class", s.cls, CSS_TEST_WORD);
    rule->chain = step;
    rule->rgb = serial;
    return rule;
}

// The serials of a list, in order.
std::vector<DWORD> Serials(const _CSSRules *list) {
    std::vector<DWORD> out;
    for (const _CSSRules *r = list; r; r = r->next) out.push_back(r->rgb);
    return out;
}
std::vector<DWORD> Serials(css_rule_run run) {
    std::vector<DWORD> out;
    for (const _CSSRules *r = run.first; r; r = r == run.last ? nullptr : r->next) out.push_back(r->rgb);
    return out;
}

// Many rules of few keys, so that ties of every kind occur: keys equal to the first rule's
// and to others, names differing in case, rules naming no element before and after named
// ones, rules filed by AddRuleToOther whatever their tests.
std::vector<RuleShape> RuleShapes() {
    const char *keys[] = {"b", "a", "c", "b", "ab", "a", "", "B", "d", "c"};
    const char *names[] = {"p", "DIV", "", "div", "P", "a", "", "em", "span", "p"};
    std::vector<RuleShape> shapes;
    for (int i = 0; i < 400; ++i) {
        const char *key = keys[(i * 7) % 10];
        const char *name = names[(i * 3 + i / 10) % 10];
        switch (i % 4) {
        case 0: shapes.push_back({name, *key ? key : nullptr, nullptr}); break;
        case 1: shapes.push_back({name, nullptr, *key ? key : nullptr}); break;
        default: shapes.push_back({name, nullptr, nullptr}); break;
        }
    }
    return shapes;
}

}  // namespace

TEST(CssRuleIndex, FilesAsTheOrderedWalks) {
    _CSSSRuleHeader indexed, walked;
    ASSERT_NE(indexed.index, nullptr);
    delete walked.index;  // as after memory ran out: the store walks its lists
    walked.index = nullptr;
    const std::vector<RuleShape> shapes = RuleShapes();
    for (DWORD i = 0; i < shapes.size(); ++i) {
        // Every fifth rule through AddRuleToOther, as the renderer files its named styles.
        if (i % 5 == 4) {
            indexed.AddRuleToOther(MakeRule(shapes[i], i));
            walked.AddRuleToOther(MakeRule(shapes[i], i));
        } else {
            indexed.AddRule(MakeRule(shapes[i], i));
            walked.AddRule(MakeRule(shapes[i], i));
        }
    }
    EXPECT_EQ(Serials(indexed.ids), Serials(walked.ids));
    EXPECT_EQ(Serials(indexed.classes), Serials(walked.classes));
    EXPECT_EQ(Serials(indexed.others), Serials(walked.others));
    for (const char *key : {"a", "b", "ab", "B", "c", "d", "zz"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Serials(indexed.IdRules(key)), Serials(walked.IdRules(key)));
        EXPECT_EQ(Serials(indexed.ClassRules(key)), Serials(walked.ClassRules(key)));
    }
    for (const char *name : {"p", "P", "div", "a", "em", "span", "table"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Serials(indexed.ElementRules(name)), Serials(walked.ElementRules(name)));
    }
    ASSERT_NE(indexed.FirstUnnamed(), nullptr);
    EXPECT_EQ(indexed.FirstUnnamed()->rgb, walked.FirstUnnamed()->rgb);
    EXPECT_FALSE(indexed.ClassKeyHoldsBlank());
    // The identical-chain search finds the same rule.
    for (const RuleShape &s : shapes) {
        _CSSRules *probe = MakeRule(s, 0);
        const _CSSRules *a = indexed.FindMatchingCSSRule(probe->chain, 0);
        const _CSSRules *b = walked.FindMatchingCSSRule(probe->chain, 0);
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a) {
            EXPECT_EQ(a->rgb, b->rgb);
        }
        delete probe;
    }
}

// The orders the walks give in the cases they are known by.
TEST(CssRuleIndex, KnownOrders) {
    _CSSSRuleHeader store;
    store.AddRule(MakeRule({"", "b", nullptr}, 1));
    store.AddRule(MakeRule({"", "a", nullptr}, 2));
    store.AddRule(MakeRule({"", "c", nullptr}, 3));
    store.AddRule(MakeRule({"div", "b", nullptr}, 4));
    EXPECT_EQ(Serials(store.ids), (std::vector<DWORD>{2, 4, 1, 3}));
    _CSSSRuleHeader first;
    first.AddRule(MakeRule({"", "b", nullptr}, 1));
    first.AddRule(MakeRule({"div", "b", nullptr}, 2));
    first.AddRule(MakeRule({"p", "b", nullptr}, 3));
    EXPECT_EQ(Serials(first.ids), (std::vector<DWORD>{1, 3, 2}));
    _CSSSRuleHeader named;
    named.AddRuleToOther(MakeRule({"p", nullptr, nullptr}, 1));
    named.AddRuleToOther(MakeRule({"div", nullptr, nullptr}, 2));
    named.AddRuleToOther(MakeRule({"", nullptr, "x"}, 3));
    named.AddRuleToOther(MakeRule({"", nullptr, "y"}, 4));
    EXPECT_EQ(Serials(named.others), (std::vector<DWORD>{2, 1, 4, 3}));
    EXPECT_EQ(named.FirstUnnamed()->rgb, 4u);
    // A class key holding a blank is told, so that look-ups by the words of a value walk.
    _CSSRules *blank = MakeRule({"", nullptr, nullptr}, 5);
    blank->chain->AddAttribMatch("class", "x y", CSS_TEST_WORD);
    named.AddRuleToClasses(blank);
    EXPECT_TRUE(named.ClassKeyHoldsBlank());
}

// Selectors whose names hold '-' or '_' are passed over by the styling rules' parser and
// read by the one for callers that must see them.
TEST(CssRuleIndex, NamesWithDashes) {
    const std::string css = ".mobile-hide{display:none} #side_bar{display:none} x-card p{color:red} .x_{a:b}";
    _CSSSRuleHeader *plain = nullptr, *dashed = nullptr;
    LoadCSSRules(&plain, css.data(), static_cast<WORD>(css.size()));
    LoadCSSRulesWithDashes(&dashed, css.data(), static_cast<WORD>(css.size()));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dashed, nullptr);
    EXPECT_EQ(plain->ids, nullptr);
    EXPECT_EQ(plain->classes, nullptr);
    EXPECT_EQ(plain->others, nullptr);
    ASSERT_NE(dashed->ClassRules("mobile-hide").first, nullptr);
    EXPECT_STREQ(dashed->ClassRules("mobile-hide").first->style, "display:none");
    EXPECT_NE(dashed->ClassRules("x_").first, nullptr);
    ASSERT_NE(dashed->IdRules("side_bar").first, nullptr);
    const _CSSRules *p = dashed->ElementRules("p").first;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->chain->next, nullptr);
    EXPECT_STREQ(p->chain->next->name, "x-card");
    DeleteCSSRules(plain);
    DeleteCSSRules(dashed);
}
