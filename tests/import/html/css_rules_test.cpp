// The CSS rule store: what a style text files where, merging, what is passed over, the
// order of the lists, matching elements, limits and running out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "css_fixture.h"
#include "import/html/css_load.h"
#include "import/html/parser_memory.h"
#include "import/html/style_lookup.h"
#include "parse_fixture.h"
#include "zvp/testhooks.h"

using csstest::Context;
using csstest::Dump;
using csstest::Parsed;
using L = std::vector<std::string>;

TEST(CssRules, StyleTextsFileTheirRules) {
    struct Case {
        const char *css;
        L rules;
    } const cases[] = {
        {"p{color:red}", {"E p{color:red}"}},
        {"p { color: red; }", {"E p{ color: red; }"}},
        {"p{} p{color:red}", {"E p{color:red}"}},
        // A group gives its block to its first member that yields a selector.
        {"h1, h2 {color:red}", {"E h1{color:red}"}},
        {"a:hover, h2 {color:red}", {"E h2{color:red}"}},
        {":before, em {x:y}", {"E em{x:y}"}},
        {"div.note p {margin:0}", {"E div.note p{margin:0}"}},
        {".note{a:b}", {"C .note{a:b}"}},
        {"#top{a:b}", {"I #top{a:b}"}},
        {"p#top{a:b}", {"I p#top{a:b}"}},
        {"#a{x:1} p{y:2}", {"I #a{x:1}", "E p{y:2}"}},
        {"#a p{y:2}", {"E #a p{y:2}"}},
        {"p:before{content:x}", {"E p:before{content:x}"}},
        // Identical selectors merge into one rule, each block a declaration of its own.
        {"p#x{a:b} p#x {a:b}", {"I p#x{a:b; a:b}"}},
        {"p{color:red} p{font-size:12pt}", {"E p{color:red; font-size:12pt}"}},
        {"p{a:b;} P{c:d}", {"E p{a:b; c:d}"}},
        {"p{a:b} p:before{c:d}", {"E p{a:b}", "E p:before{c:d}"}},
        // Passed over, the parse going on after them.
        {"a:link{x:1} a:after{x:1} ul > li{x:1} *{x:1} input[type=text]{x:1} .my-class{x:1} p{y:2}", {"E p{y:2}"}},
        {"a-b{x:y}p{z:w}", {"E p{z:w}"}},
        {"@media print { p { color: red } } div {x:y}", {"E div{x:y}"}},
        {"@import url(x.css); @page{margin:0} p{a:b}", {"E p{a:b}"}},
        {"<!-- p{color:red} -->", {}},
        {"<!-- p{a:b} --> div{c:d}", {"E div{c:d}"}},
        {"-->{a:b}p{c:d}", {"E p{c:d}"}},
        {"/* p{x:1} */ q{y:2} / r{z:3}", {"E q{y:2}", "E r{z:3}"}},
        // A member without a step leaves the block to what follows.
        {"#{a:b} p{c:d}", {"E p{c:d}"}},
        // A missing brace ends the parse.
        {"p{color:red", {}},
        {"q{a:b} p", {"E q{a:b}"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.css);
        EXPECT_EQ(Parsed(c.css), c.rules);
    }
}

TEST(CssRules, StepsOfASelector) {
    Context c;
    c.Load("div.note p {margin:0} #a p{y:2}");
    // p's left step is div with the class note, which must match p's parent.
    const _CSSRules *rule = c.rules()->others;
    ASSERT_NE(rule, nullptr);
    const _selector *p = rule->chain;
    EXPECT_EQ(std::string(p->name), "p");
    EXPECT_EQ(p->tests, nullptr);
    EXPECT_EQ(p->flags, CSS_STEP_PARENT);
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(csstest::StepText(p->next), "div.note");
    EXPECT_EQ(p->next->tests->kind, CSS_TEST_WORD);
    // #a p: the id test is on the left step, none on p.
    const _CSSRules *second = rule->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->chain->tests, nullptr);
    EXPECT_EQ(csstest::StepText(second->chain->next), "#a");
    EXPECT_EQ(second->chain->next->tests->kind, CSS_TEST_EQUALS);
}

TEST(CssRules, ListsKeepTheirOrder) {
    EXPECT_EQ(Parsed("#b{} #a{} #c{} div#b{}"), (L{"I #a{}", "I div#b{}", "I #b{}", "I #c{}"}));
    // Newcomers with the first rule's key go right after it, newest first.
    EXPECT_EQ(Parsed("#b{} #c{} div#b{} span#b{}"), (L{"I #b{}", "I span#b{}", "I div#b{}", "I #c{}"}));
    EXPECT_EQ(Parsed(".y{} .x{} .z{}"), (L{"C .x{}", "C .y{}", "C .z{}"}));

    // The renderer's named styles: filed with flags 0 into the element list, classes too.
    _CSSSRuleHeader store;
    for (const char *name : {"p", "div", ".x", ".y"}) {
        auto *rule = new _CSSRules;
        const char *dot = std::strchr(name, '.');
        ASSERT_EQ(rule->AddSelector(dot ? "" : name, dot ? dot + 1 : "", 0), 1);
        store.AddRuleToOther(rule);
    }
    EXPECT_EQ(Dump(&store), (L{"E div{}", "E p{}", "E .y{}", "E .x{}"}));
    EXPECT_EQ(store.others->chain->flags, 0);

    // AddRule files by the subject's first test; AddRuleToIDs hands other rules on.
    auto *plain = new _CSSRules;
    plain->AddSelector("em", nullptr, 0);
    store.AddRuleToIDs(plain);
    EXPECT_EQ(Dump(&store).front(), "E div{}");
    EXPECT_EQ(Dump(&store)[2], "E p{}");
    auto *chainless = new _CSSRules;
    store.AddRule(chainless);  // ignored
    EXPECT_EQ(Dump(&store).size(), 5u);
    delete chainless;
    EXPECT_EQ(_CSSRules().AddSelector("", nullptr, 0), 0);
}

TEST(CssRules, IdenticalChainsAreFound) {
    Context c;
    c.Load("div p{a:1} #x{b:2} .k{c:3} p:before{d:4}");
    _CSSRules probe;
    probe.AddSelector("div", nullptr, CSS_STEP_PARENT);
    probe.AddSelector("P", nullptr, CSS_STEP_PARENT);  // names compare without case
    EXPECT_EQ(c.rules()->FindMatchingCSSRule(probe.chain, 0), c.rules()->others);
    _CSSRules other;
    other.AddSelector("p", nullptr, 0);  // other flags
    EXPECT_EQ(c.rules()->FindMatchingCSSRule(other.chain, 0), nullptr);

    // The pseudo-element counts unless ignored.
    Context d;
    d.Load("p:before{d:4}");
    _CSSRules bare;
    bare.AddSelector("p", nullptr, CSS_STEP_PARENT);
    EXPECT_EQ(d.rules()->FindMatchingCSSRule(bare.chain, 0), nullptr);
    EXPECT_EQ(d.rules()->FindMatchingCSSRule(bare.chain, 1), d.rules()->others);
}

TEST(CssRules, ElementsMatchRules) {
    htmltest::Parsed page(
        "<div><blockquote><p id=q>in quote</p></blockquote><p class='a b' id=direct>direct</p></div>"
        "<p class='b a'>ba</p><p class='ab b'>ab</p><p id>no id</p><span lang='en-US'>x</span>"
        "<div class=menu><a id=Link>m</a></div>");
    Node *quoted = page.Find("p", 0);
    Node *direct = page.Find("p", 1);
    Node *ba = page.Find("p", 2);
    Node *ab = page.Find("p", 3);
    Node *noId = page.Find("p", 4);
    Node *span = page.Find("span");
    Node *link = page.Find("a");
    Context c;
    c.Load("div p{a:1} .b{b:2} #x{c:3} .menu a{d:4} p:before{e:5} #link{f:6}");
    const _CSSRules *divP = csstest::FindRule(c.rules(), "div p{a:1}");
    const _CSSRules *before = csstest::FindRule(c.rules(), "p:before{e:5}");
    const _CSSRules *menuA = csstest::FindRule(c.rules(), ".menu a{d:4}");
    const _CSSRules *classB = csstest::FindRule(c.rules(), ".b{b:2}");
    const _CSSRules *idX = csstest::FindRule(c.rules(), "#x{c:3}");
    const _CSSRules *idLink = csstest::FindRule(c.rules(), "#link{f:6}");
    ASSERT_TRUE(divP && before && menuA && classB && idX && idLink);

    // The left step must match the parent, not any ancestor.
    EXPECT_EQ(divP->MatchCSSRules(quoted, 0, 0, 0), 0);
    EXPECT_EQ(divP->MatchCSSRules(direct, 0, 0, 0), 1);
    // A class is a whole word where its first occurrence lies.
    EXPECT_EQ(classB->MatchCSSRules(direct, 0, 0, 0), 1);
    EXPECT_EQ(classB->MatchCSSRules(ba, 0, 0, 0), 1);
    EXPECT_EQ(classB->MatchCSSRules(ab, 0, 0, 0), 0);
    // An id without value matches no id rule; ids compare without case.
    EXPECT_EQ(idX->MatchCSSRules(noId, 0, 0, 0), 0);
    EXPECT_EQ(idLink->MatchCSSRules(link, 0, 0, 0), 1);
    EXPECT_EQ(idLink->MatchCSSRules(link, 1, 0, 0), 0);
    // The reject flags hold for every step.
    EXPECT_EQ(menuA->MatchCSSRules(link, 0, 0, 0), 1);
    EXPECT_EQ(menuA->MatchCSSRules(link, 0, 1, 0), 0);
    // Pseudo-elements match only when asked for.
    EXPECT_EQ(before->MatchCSSRules(direct, 0, 0, 0), 0);
    EXPECT_EQ(before->MatchCSSRules(direct, 0, 0, 1), 1);
    // Only start tags match; a text node does not.
    EXPECT_EQ(classB->MatchCSSRules(direct->content, 0, 0, 0), 0);

    // Ancestor steps and the other test kinds, as code makes them.
    _CSSRules ancestor;
    ancestor.AddSelector("div", nullptr, 0);
    ancestor.AddSelector("p", nullptr, CSS_STEP_ANCESTOR);
    EXPECT_EQ(ancestor.MatchCSSRules(quoted, 0, 0, 0), 1);
    EXPECT_EQ(ancestor.MatchCSSRules(ba, 0, 0, 0), 0);
    _selector lang("span", 0);
    ASSERT_EQ(lang.AddAttribMatch("lang", "en", CSS_TEST_PREFIX), 1);
    EXPECT_EQ(lang.MatchSelector(span, 0, 0, 0), 1);
    _selector english("span", 0);
    english.AddAttribMatch("lang", "en-U", CSS_TEST_PREFIX);
    EXPECT_EQ(english.MatchSelector(span, 0, 0, 0), 0);
    _selector present("", 0);
    present.AddAttribMatch("LANG", nullptr, CSS_TEST_PRESENT);
    EXPECT_EQ(present.MatchSelector(span, 0, 0, 0), 1);
    EXPECT_EQ(present.MatchSelector(link, 0, 0, 0), 0);
    // Refused tests.
    EXPECT_EQ(present.AddAttribMatch("", "x", CSS_TEST_EQUALS), 0);
    EXPECT_EQ(present.AddAttribMatch("class", "", CSS_TEST_WORD), 0);
    EXPECT_EQ(present.AddAttribMatch("lang", "en", 7), 0);
    EXPECT_EQ(present.AddAttribMatch("id", "", CSS_TEST_EQUALS), 1);
}

TEST(CssRules, NamesAndSelectorsBeyondTheirLimitsArePassedOver) {
    const std::string name127(127, 'n'), name128(128, 'n');
    EXPECT_EQ(Parsed("." + name127 + "{a:b}"), (L{"C ." + name127 + "{a:b}"}));
    EXPECT_EQ(Parsed("." + name128 + "{a:b} p{c:d}"), (L{"E p{c:d}"}));
    EXPECT_EQ(Parsed("p:" + std::string("before") + name128 + "{a:b} q{c:d}"), (L{"E q{c:d}"}));
    std::string member;
    while (member.size() < 4096) member += "div ";
    EXPECT_EQ(Parsed(member + "{a:b} p{c:d}"), (L{"E p{c:d}"}));
    member.resize(4094);  // "div div ... di": 4,094 characters and the blank before '{'
    EXPECT_EQ(Parsed(member + " {a:b}").size(), 1u);
    // Blocks of 4,097 characters or more leave no declaration text.
    EXPECT_EQ(Parsed("p{" + std::string(4097, 'x') + "}"), (L{"E p{}"}));
    EXPECT_EQ(Parsed("p{" + std::string(4096, 'x') + "}").front().size(), 4096u + 5);
}

TEST(CssRules, NothingIsReadBeyondTheGivenLength) {
    const std::string sheet =
        "<!-- x --> @media a{b{c:d}} /* c */ div.a p#b:before, q{x:y;z:'w'} .k{} #i{j:k} -->{u:v} e f g{h:i}";
    for (size_t n = 0; n <= sheet.size(); ++n) {
        // An exact-sized heap copy: reading past it is an error of the sanitizer build.
        std::vector<char> text(sheet.begin(), sheet.begin() + static_cast<long>(n));
        Context c;
        ParseAndLoadCSS(c.get(), nullptr, text.data(), static_cast<WORD>(n));
        ASSERT_NE(c.rules(), nullptr) << n;  // made also when nothing is filed
    }
    Context c;
    c.Load("p{a:b}");
    ParseAndLoadCSS(c.get(), nullptr, "q{c:d}r{e:f}", 6);
    EXPECT_EQ(Dump(c.rules()), (L{"E p{a:b}", "E q{c:d}"}));
}

TEST(CssRules, MergedTextsGrowPastSixteenBits) {
    Context c;
    const std::string block(4000, 'x');
    for (int i = 0; i < 20; ++i) c.Load("p{a" + std::to_string(i) + ":" + block + "}");
    const _CSSRules *rule = c.rules()->others;
    ASSERT_NE(rule, nullptr);
    EXPECT_GT(rule->style_length, 80000u);
    EXPECT_EQ(std::string(rule->style).substr(0, 3), "a0:");
    EXPECT_EQ(std::strlen(rule->style), rule->style_length);
    // Merged blocks stay declarations of their own.
    Context merged;
    merged.Load("p{color:red} p{font-size:12pt}");
    StyleProp *props = merged.rules()->others->Declarations();
    BOOL copied = 0;
    EXPECT_STREQ(FindStyleValueInternal(props, "color", &copied, nullptr), "red");
    EXPECT_STREQ(FindStyleValueInternal(props, "font-size", &copied, nullptr), "12pt");
    // A list parsed before a merge takes the new declarations too.
    Context d;
    d.Load("p{color:red}");
    StyleProp *before = d.rules()->others->Declarations();
    d.Load("p{margin:0; color:blue}");
    EXPECT_EQ(d.rules()->others->Declarations(), before);
    EXPECT_STREQ(before->name, "color");
    EXPECT_STREQ(before->value, "red");
    ASSERT_NE(before->next, nullptr);
    EXPECT_STREQ(before->next->name, "margin");
}

TEST(CssRules, RulesThatCannotBeMadeAreLeftOut) {
    static std::vector<std::string> lines;
    ZVPTestCaptureLog([](const char *line, void *) { lines.push_back(line); }, nullptr);
    const std::string sheet = "div p{a:1} #x{b:2} .k{c:3} div p{d:4} em{e:5}";
    const L full = Parsed(sheet);
    int failures = 0;
    for (DWORD n = 1; n < 60; ++n) {
        lines.clear();
        Context c;
        LumbrixTestFailAllocation(n);
        EXPECT_EQ(ParseAndLoadCSS(c.get(), nullptr, sheet.data(), static_cast<WORD>(sheet.size())), 0);
        const bool failed = LumbrixTestPendingAllocationFailure() == 0;
        LumbrixTestFailAllocation(0);
        if (!failed) {
            EXPECT_EQ(Dump(c.rules()), full);
            break;
        }
        ++failures;
        // Whatever was filed is a rule of the full store with some of its blocks, each whole.
        for (const std::string &rule : Dump(c.rules())) {
            SCOPED_TRACE(rule);
            const std::string head = rule.substr(0, rule.find('{') + 1);
            const auto whole = std::find_if(full.begin(), full.end(), [&](const std::string &f) {
                return f.compare(0, head.size(), head) == 0;
            });
            ASSERT_NE(whole, full.end());
            const std::string blocks = rule.substr(head.size(), rule.size() - head.size() - 1);
            for (size_t at = 0; at < blocks.size();) {
                const size_t end = std::min(blocks.find("; ", at), blocks.size());
                EXPECT_NE(whole->find(blocks.substr(at, end - at)), std::string::npos);
                at = end + 2;
            }
        }
        bool logged = false;
        for (const std::string &line : lines) logged = logged || line.find("Out of memory at") != std::string::npos;
        EXPECT_TRUE(logged) << n;
    }
    EXPECT_GT(failures, 10);
    ZVPTestCaptureLog(nullptr, nullptr);
}

TEST(CssRules, ParserPieces) {
    const char text[] = "media12 x";
    char out[4];
    EXPECT_EQ(GetCSSIdent(0, text, 9, out, sizeof out), 4u);  // at most 4 read, 3 kept
    EXPECT_STREQ(out, "med");
    char wide[32];
    EXPECT_EQ(GetCSSIdent(0, text, 9, wide, sizeof wide), 7u);
    EXPECT_STREQ(wide, "media12");
    EXPECT_EQ(GetCSSIdent(5, text, 9, wide, sizeof wide), 5u);  // a digit begins nothing
    EXPECT_STREQ(wide, "");
    EXPECT_EQ(GetCSSIdent(0, text, 3, wide, sizeof wide), 3u);
    EXPECT_EQ(BypassCSSWhitespace(0, " \n \tx", 5), 3u);
    EXPECT_EQ(BypassCSSWhitespace(0, "   ", 2), 2u);
    const char statement[] = " url(a); b{c;d} e";
    EXPECT_EQ(ByPassCSSStatement(0, statement, sizeof statement - 1), 8u);
    EXPECT_EQ(ByPassCSSStatement(9, "x{c;d} e", 8), 8u);   // beyond the length: the end
    EXPECT_EQ(ByPassCSSStatement(0, "x{c;d} e", 8), 6u);
    EXPECT_EQ(ByPassCSSStatement(0, "x{c;d", 5), 5u);
}
