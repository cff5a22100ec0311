// The rule store's work grows with the style sheet and the page, not with their product: the
// rules read by filing and by the style look-ups, counted, per rule of a large sheet over as
// many paragraphs at most 1.2 times that of a small one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "import/html/parser.h"
#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/css/css_rules.h"

namespace {

// A page of `rules` rules in style elements of under 60 KB each (a quarter id rules, a
// quarter class rules, a quarter rules naming an element of their own, a quarter class rules
// with an ancestor step) and as many paragraphs, each named by one id and one class rule.
std::string PageOfRules(size_t rules) {
    std::string html = "<html><head><style>\n";
    size_t inElement = 0;
    char text[160];
    for (size_t i = 0; i < rules; ++i) {
        const size_t n = i / 4;
        int length = 0;
        switch (i % 4) {
        case 0: length = std::snprintf(text, sizeof text, "#p%zu{margin-left:%zupx}\n", n, i % 50); break;
        case 1: length = std::snprintf(text, sizeof text, ".c%zu{color:#%06zx}\n", n, i * 7919 % 0xFFFFFF); break;
        case 2: length = std::snprintf(text, sizeof text, "sec%zu{font-size:%zupt}\n", n, 8 + i % 9); break;
        default: length = std::snprintf(text, sizeof text, "div .d%zu{font-weight:bold}\n", n); break;
        }
        if (inElement + static_cast<size_t>(length) > 60000) {
            html += "</style><style>\n";
            inElement = 0;
        }
        html += text;
        inElement += static_cast<size_t>(length);
    }
    html += "</style></head><body><div>\n";
    for (size_t i = 0; i < rules; ++i) {
        const size_t n = i % (rules / 4);
        std::snprintf(text, sizeof text, "<p class=\"c%zu d%zu\" id=\"p%zu\">Paragraph %zu of the page.</p>\n", n, n, n,
                      i);
        html += text;
    }
    return html + "</div></body></html>\n";
}

class StyleSheetGrowth : public enginetest::EngineTest {
    // An import's options outlive it: those of the tests before are put back.
    struct KeptOptions {
        lumbrix_options saved = gLumbrixOptions;
        ~KeptOptions() { gLumbrixOptions = saved; }
    } options_;
};

TEST_F(StyleSheetGrowth, RulesReadGrowWithTheSheetAndThePage) {
    double perRuleSmall = 0;
    for (size_t rules : {400, 4000}) {
        SCOPED_TRACE(std::to_string(rules) + " rules");
        const std::string html = PageOfRules(rules);
        delete item;
        NSFItemDelete(note, "Body", 4);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        const size_t before = CSSRulesRead();
        ASSERT_EQ(item->default_chunk->AppendHTML("IN", html.c_str(), nullptr), NOERROR);
        const double perRule = static_cast<double>(CSSRulesRead() - before) / static_cast<double>(rules);
        // A walk of a list from its head for each rule filed or element looked up would read
        // ten times as many rules per rule at the larger size.
        if (rules == 400) {
            perRuleSmall = perRule;
            EXPECT_GT(perRule, 2.0);
        } else {
            EXPECT_LE(perRule, 1.2 * perRuleSmall) << perRule << " against " << perRuleSmall;
        }
    }
}

}  // namespace
