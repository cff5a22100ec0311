// Horizontal rules and anchors through the stream driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/html/stream.h"
#include "render_kit.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::DrivenRender;
using zvtest::RecordBuilder;

constexpr DWORD kUseColour = 0x1, kGradient = 0x2, kFit = 0x4, kNoShadow = 0x8;

RecordBuilder &Rule(RecordBuilder &b, WORD width, WORD height, DWORD flags, WORD colour = 0) {
    return b.HorizontalRule(width, height, colour, flags);
}

std::string Body(std::function<void(RecordBuilder &)> build, const char *format = "HTML",
                 const std::string &properties = "") {
    DrivenRender driven(std::move(build), format, properties);
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string text = driven.Text();
    return text.rfind("<body>", 0) == 0 ? text.substr(6) : text;
}

TEST(RulesAndAnchors, RulesTakeTheirSizeAlignmentAndColour) {
    const struct {
        const char *name;
        std::function<void(RecordBuilder &)> build;
        const char *format;
        const char *properties;
        const char *expected;
    } cases[] = {
        {"CSS size", [](RecordBuilder &b) { Rule(b, 7200, 30, 0); }, "HTML", "",
         "<hr style=\"width: 480px;height: 2px;\">"},
        {"percent under standard tags", [](RecordBuilder &b) { Rule(b, 50, 150, kFit | kNoShadow); }, "HTML",
         "StandardFontTags=Yes", "<hr width=\"50%\" size=\"10\" noshade='noshade'>"},
        {"XHTML", [](RecordBuilder &b) { Rule(b, 100, 15, kFit); }, "XHTML", "",
         "<hr style=\"width: 100%;height: 1px;\" />"},
        {"right-aligned paragraph",
         [](RecordBuilder &b) { Rule(b.PabDefinition(1, JUSTIFY_RIGHT).PabReference(1), 1440, 15, 0); }, "HTML", "",
         "<div><hr align='right' style=\"width: 96px;height: 1px;\"></div>"},
        {"RGB colour", [](RecordBuilder &b) { Rule(b, 1440, 15, kUseColour, 0).Color(0, 128, 255); }, "HTML", "",
         "<hr style=\"background-color:rgb(0,128,255);width: 96px;height: 1px;\">"},
        {"black record, palette colour",
         [](RecordBuilder &b) { Rule(b, 1440, 15, kUseColour, 2).Color(0, 0, 0); }, "HTML", "",
         "<hr style=\"background-color:rgb(255,0,0);width: 96px;height: 1px;\">"},
        {"gradient",
         [](RecordBuilder &b) {
             Rule(b, 1440, 15, kUseColour | kGradient);
             CDCOLOR first{};
             first.Color.Flags = COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_HASGRADIENT;
             first.Color.Component1 = 10;
             const COLOR_VALUE second{COLOR_VALUE_FLAGS_ISRGB, 1, 2, 3, 0};
             b.Add(SIG_CD_COLOR, &first, sizeof first, &second, sizeof second);
         },
         "HTML", "",
         "<hr style=\"background:linear-gradient(to bottom, rgb(10,0,0), rgb(1,2,3));width: 96px;height: 1px;\">"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Body(c.build, c.format, c.properties), c.expected);
    }
}

// Each rule takes the alignment of the definition in force for its paragraph: the nearest
// one of the same id before the paragraph's reference, also when an earlier rule found an
// older one or a rule of another id came between.
TEST(RulesAndAnchors, EachRuleTakesTheDefinitionInForceForItsParagraph) {
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1, JUSTIFY_CENTER).PabDefinition(2, JUSTIFY_LEFT);
        Rule(b.PabReference(1), 1440, 15, 0);
        Rule(b, 1440, 15, 0);  // a second rule in the same paragraph
        Rule(b.Paragraph().PabReference(1), 1440, 15, 0);
        Rule(b.Paragraph().PabDefinition(1, JUSTIFY_RIGHT).PabReference(1), 1440, 15, 0);
        Rule(b.Paragraph().PabReference(2), 1440, 15, 0);
        Rule(b.Paragraph().PabReference(1), 1440, 15, 0);
    });
    std::vector<std::string> aligns;
    for (size_t at = html.find("<hr"); at != std::string::npos; at = html.find("<hr", at + 1)) {
        const size_t align = html.find("align='", at);
        aligns.push_back(html.substr(align + 7, html.find('\'', align + 7) - align - 7));
    }
    const std::vector<std::string> expected = {"center", "center", "center", "right", "left", "right"};
    EXPECT_EQ(aligns, expected) << html;
}

// An anchor marks a place inside a line: an inline element, which a browser does not break
// the line at.
TEST(RulesAndAnchors, AnAnchorIsAnEmptySpanWithItsNameEscaped) {
    EXPECT_EQ(Body([](RecordBuilder &b) { b.Anchor("a<b"); }), "<span id=\"a&lt;b\"></span>");
    // A name longer than its record is read only up to the record's end.
    EXPECT_EQ(Body([](RecordBuilder &b) {
                  CDANCHOR a{};
                  a.DataLength = 200;
                  b.Add(SIG_CD_ANCHOR, a, "top");
              }),
              "<span id=\"top\"></span>");
}

}  // namespace
