// Style look-ups: declarations and shorthands, the order of the stores, inheritance,
// section containers and CSS lengths in inches.
#include <gtest/gtest.h>

#include <string>

#include "css_fixture.h"
#include "import/html/style_lookup.h"
#include "parse_fixture.h"

using csstest::Context;

namespace {

// Stands for a null result, which the tables below keep apart from an empty value; that one reads
// "|1".
const std::string kNone = "(none)";

// A value and its copy flag as "value|flag"; the text freed when it is a copy.
std::string Answer(char *value, BOOL copied) {
    // The text is built before the value is freed, and only a value flagged as a copy is freed.
    // One with flag 0 still belongs to the declarations or rules it was found in.
    if (!value) return kNone;
    std::string out = std::string(value) + "|" + std::to_string(copied);
    if (copied) MemFree(value);
    return out;
}

// Parses the declarations, asks for one name and frees the list again. The result is a string of
// its own because an uncopied value points into that list.
std::string Lookup(const char *declarations, const char *name, bool withFlag = true) {
    StyleProp *props = CreateProps(nullptr, declarations);
    // Starting at 7 shows a flag that was not written: the answer would then end in "|7" instead
    // of 0 or 1.
    BOOL copied = 7;
    char *value = FindStyleValueInternal(props, name, withFlag ? &copied : nullptr, nullptr);
    std::string out = withFlag ? Answer(value, copied) : (value ? std::string(value) : kNone);
    FreeStyleProps(props);
    return out;
}

}  // namespace

// Flag 0 means the declaration's own text came back, flag 1 a text worked out from a shorthand.
// With margin:1px 2px 3px the left side has no word of its own and takes the second, 2px, while
// the bottom takes the third, 3px.
TEST(StyleLookup, DeclarationsAndShorthands) {
    // Names compare without case and the later of two equal declarations wins, so
    // color:red;Color:blue gives blue. In the border shorthand #ff0000 and rgb() words are found
    // as the colour, while red gives an empty text, which is still an answer and not "(none)".
    struct Case {
        const char *declarations, *name, *answer;
    } const cases[] = {
        {"font-size:12pt", "font-size", "12pt|0"},
        {"font-size:12pt", "FONT-SIZE", "12pt|0"},
        {"color:red;Color:blue", "color", "blue|0"},
        {"background:red", "color", "(none)"},
        // Sides of margin and padding by the four-side rule.
        {"margin:1px 2px", "margin-top", "1px|1"},
        {"margin:1px 2px", "margin-right", "2px|1"},
        {"margin:1px 2px", "margin-bottom", "1px|1"},
        {"margin:1px 2px", "margin-left", "2px|1"},
        {"margin:1px 2px 3px", "margin-left", "2px|1"},
        {"margin:1px 2px 3px", "margin-bottom", "3px|1"},
        {"margin:0", "margin-right", "0|1"},
        {"margin:0", "margin-start", "0in|1"},
        {"padding:1px 2px 3px 4px", "padding-left", "4px|1"},
        {"padding:1px", "margin-left", "(none)"},
        // border: which word is the width, the style, the colour.
        {"border:1px solid #ff0000", "border-width", "1px|1"},
        {"border:1px solid #ff0000", "border-style", "solid|1"},
        {"border:1px solid #ff0000", "border-color", "#ff0000|1"},
        {"border:1px solid red", "border-color", "|1"},
        {"border:solid", "border-width", "1px|1"},
        {"border:solid", "border-style", "(none)"},
        {"border:none", "border-width", "none|1"},
        {"border:thin dotted rgb(1, 2, 3)", "border-color", "rgb(1, 2, 3)|1"},
        {"border-width:2px 4px", "border-left", "4px|1"},
        {"border-width:2px 4px", "border-style", "|1"},
        // Parts of a border side.
        {"border-left:2px solid", "border-left-width", "2px|1"},
        {"border-left:2px solid", "border-left-style", "solid|1"},
        {"border-left:thin solid", "border-left-width", "thin|1"},
        {"border-left:red", "border-left-color", "red|0"},
        {"border-left:1px solid #00ff00", "border-left-color", "#00ff00|1"},
        {"border:3px solid #abcdef", "border-left-width", "3px|1"},
        {"border:3px solid #abcdef", "border-top-color", "#abcdef|1"},
        {"border-width:1px 2px 3px 4px", "border-left-width", "4px|1"},
        {"border-width:1px 2px 3px 4px", "border-top-width", "1px|1"},
        {"border-style:dashed", "border-right-style", "dashed|1"},
        {"border-left-width:3px", "border-left", "3px|0"},
        {"margin:1px", "margin-left-width", "(none)"},
        // background parts.
        {"background:url(x.gif) no-repeat top left", "background-image", "url(x.gif)|1"},
        {"background:url(x.gif) no-repeat top left", "background-repeat", "no-repeat|1"},
        {"background:url(x.gif) no-repeat top left", "background-position", "top left|1"},
        {"background:url(x.gif) no-repeat top left", "background-color", "|1"},
        {"background:rgb(10, 20, 30)", "background-color", "rgb(10,20,30)|1"},
        {"background:white", "background-color", "white|1"},
        {"background:white", "background-repeat", "|1"},
        {"background:url(y.png) #fff", "background-color", "#fff|1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.declarations) + " / " + c.name);
        EXPECT_EQ(Lookup(c.declarations, c.name), c.answer);
    }
    // Without a copy flag only the declaration of the very name answers.
    EXPECT_EQ(Lookup("margin:1px", "margin-top", false), kNone);
    // A copy could not be handed over here, as the caller would not learn that it has to free it.
    // The full name needs no copy and is found, again without regard to case.
    EXPECT_EQ(Lookup("margin:1px", "MARGIN", false), "1px");
    EXPECT_EQ(Lookup("", "margin", true), kNone);
    // Long values are cut to the texts' limits.
    EXPECT_EQ(Lookup(("margin:" + std::string(40, '9') + "px").c_str(), "margin-top"), std::string(15, '9') + "|1");
}

// One page and one sheet cover the whole order of the look-up: own style attribute, id rules,
// class rules, element rules, and after those the second store.
TEST(StyleLookup, StyleAttributeThenIdsClassesAndElements) {
    htmltest::Parsed page(
        "<p style='color:red' id=s>a</p><p>b</p><p id=x>c</p><p class='b a'>d</p>"
        "<div class=menu><a>e</a></div><p class='note tip'>f</p><div class=sctnc1 style='display:none'>g</div>"
        "<div class=RTSection1><div class=sctnc2 style='display:block'>h</div></div>");
    Context c;
    // The p rule at the end matches every paragraph, so each answer that differs from blue or from
    // 4px 8px shows a stronger source winning over it.
    c.Load("p{color:blue} #x{color:red} .a{color:red} .b{color:green} .menu a{color:red} "
           ".note{margin:1px} .tip{margin:2px; padding:3px} p{z-index:7; margin:4px 8px}");
    // Asks with the first store only and frees a copied value through Answer, so the checks below
    // can compare plain strings.
    auto value = [&](Node *n, const char *name) {
        BOOL copied = 0;
        char *v = FindStyleValue(n, name, &copied, c.rules(), nullptr);
        return Answer(v, copied);
    };
    EXPECT_EQ(value(page.Find("p", 0), "color"), "red|0");
    EXPECT_EQ(value(page.Find("p", 1), "color"), "blue|0");
    EXPECT_EQ(value(page.Find("p", 2), "color"), "red|0");   // id rules first
    // The answer comes from .a, which stands before .b in the sheet, although b is named first in
    // the attribute.
    EXPECT_EQ(value(page.Find("p", 3), "color"), "red|0");   // the class list's order
    EXPECT_EQ(value(page.Find("a"), "color"), kNone);         // a class on a left step never applies
    EXPECT_EQ(value(page.Find("p", 4), "margin"), "1px|0");   // both classes apply, .note first
    EXPECT_EQ(value(page.Find("p", 4), "padding"), "3px|0");
    // The rule's margin:4px 8px is split on demand: the left side takes the second word, and the
    // result is a copy for the caller to free.
    EXPECT_EQ(value(page.Find("p", 1), "margin-left"), "8px|1");
    // A text node asks its element.
    EXPECT_EQ(value(page.Find("p", 1)->content, "color"), "blue|0");
    EXPECT_EQ(value(nullptr, "color"), kNone);
    EXPECT_EQ(value(page.Find("p", 1), ""), kNone);

    // The second store answers only when the first has nothing.
    Context extra;
    // The black here must lose to the first store's blue, whereas width is set in this store alone
    // and so must be found.
    extra.Load("p{color:black; width:5px}");
    BOOL copied = 0;
    EXPECT_STREQ(FindStyleValue(page.Find("p", 1), "color", &copied, c.rules(), extra.rules()), "blue");
    EXPECT_STREQ(FindStyleValue(page.Find("p", 1), "width", &copied, c.rules(), extra.rules()), "5px");
    // This call reads the rules alone. The paragraph has color:red in its style attribute, yet the
    // answer is black.
    EXPECT_STREQ(FindStyleValueFromCSSRules(page.Find("p", 0), "color", &copied, nullptr, extra.rules()), "black");

    // A shorthand value for a caller without a copy flag stays with its rule (the sanitizer
    // build checks that it is freed with the store).
    EXPECT_STREQ(FindStyleValue(page.Find("p", 1), "margin-left", nullptr, c.rules(), nullptr), "8px");
    EXPECT_STREQ(FindStyleValue(page.Find("p", 1), "margin-top", nullptr, c.rules(), nullptr), "4px");

    // Integers, shorthands worked out.
    EXPECT_EQ(FindStyleInt(page.Find("p", 1), "z-index", c.rules(), nullptr, -1), 7);
    // The unit is dropped after the shorthand is split, so 8px reads as 8.
    EXPECT_EQ(FindStyleInt(page.Find("p", 1), "margin-right", c.rules(), nullptr, -1), 8);
    EXPECT_EQ(FindStyleInt(page.Find("p", 1), "z-index", nullptr, nullptr, -1), -1);
    // With no node the result is 0 and not the default passed in; the default is for an element
    // that has no value, as in the line before.
    EXPECT_EQ(FindStyleInt(nullptr, "z-index", nullptr, nullptr, -1), 0);

    // Section containers: their style describes the section's frame.
    Node *container = page.Find("div", 1);
    EXPECT_EQ(IsSectionContainerDiv(container), 1);
    // The ordinary look-up hides a container's style attribute, so that display:none meant for the
    // section is not taken for the content. The call below is the way to read it.
    EXPECT_EQ(value(container, "display"), kNone);
    EXPECT_STREQ(FindStyleValueInSectionContainer(container, "display", &copied), "none");
    EXPECT_EQ(copied, 0);
    // This div is the RTSection1 one and has no style itself. Its value comes from the sctnc2 div
    // inside it.
    EXPECT_STREQ(FindStyleValueInSectionContainer(page.Find("div", 2), "display", &copied), "block");
    EXPECT_EQ(FindStyleValueInSectionContainer(page.Find("div", 0), "display", &copied), nullptr);
}

// Class names of containers must match exactly. SCTNC1 is an ordinary class, so that div's style
// is visible to the normal look-up, and the class on a p does not make a container either.
TEST(StyleLookup, SectionContainerClassesCompareWithCase) {
    htmltest::Parsed page("<div class=SCTNC1 style='display:none'>x</div><div class=sctnc1>y</div>"
                          "<div class=RTSection1><div class=other>z</div></div><p class=sctnc1>w</p>");
    EXPECT_EQ(IsSectionContainerDiv(page.Find("div", 0)), 0);
    EXPECT_EQ(IsSectionContainerDiv(page.Find("div", 1)), 1);
    EXPECT_EQ(IsSectionContainerDiv(page.Find("p")), 0);
    BOOL copied = 0;
    EXPECT_STREQ(FindStyleValue(page.Find("div", 0), "display", &copied, nullptr, nullptr), "none");
    // The div has the section class, but its child is no container, so there is no style to
    // report.
    EXPECT_EQ(FindStyleValueInSectionContainer(page.Find("div", 2), "display", &copied), nullptr);
}

// Covers the four places a value can come from while walking up: style attributes, rules, an HTML
// attribute and the element's own name. The source code returned tells them apart.
TEST(StyleLookup, InheritedValues) {
    htmltest::Parsed page(
        "<div style='text-align:center'><p>a</p></div>"
        "<table><tr><td style='text-align:center'><p>b</p><span>c</span></td></tr></table>"
        "<b>d</b><div style='color:red'><span class=s>e</span></div><table><tr><td align=right>f</td></tr></table>");
    Context c;
    c.Load(".s{color:blue}");
    // For the span with class s, inheriting gives the parent's red, because style attributes of
    // ancestors are tried before the span's own rule. Without inheriting only the span itself is
    // asked, and the rule's blue answers.
    struct Case {
        Node *node;
        const char *name, *attribute, *e1, *e2;
        int inherit;
        const char *answer;
        WORD source;
    } const cases[] = {
        {page.Find("p", 0), "text-align", nullptr, nullptr, nullptr, 1, "center|0", STYLE_SOURCE_CSS},
        {page.Find("p", 0), "text-align", nullptr, nullptr, nullptr, 0, "(none)", STYLE_SOURCE_NONE},
        // A walk from a block passes only through blocks; from an inline element it goes on.
        {page.Find("p", 1), "text-align", nullptr, nullptr, nullptr, 1, "(none)", STYLE_SOURCE_NONE},
        {page.Find("span", 0), "text-align", nullptr, nullptr, nullptr, 1, "center|0", STYLE_SOURCE_CSS},
        {page.Find("b"), "font-weight", nullptr, "b", "strong", 1, "b|1", STYLE_SOURCE_ELEMENT1},
        {page.Find("b"), "font-weight", nullptr, "em", "B", 1, "B|1", STYLE_SOURCE_ELEMENT1 + 1},
        // Every own style attribute up the walk comes before the rules.
        {page.Find("span", 1), "color", nullptr, nullptr, nullptr, 1, "red|0", STYLE_SOURCE_CSS},
        {page.Find("span", 1), "color", nullptr, nullptr, nullptr, 0, "blue|0", STYLE_SOURCE_CSS},
        {page.Find("td", 1), "text-align", "align", nullptr, nullptr, 1, "right|0", STYLE_SOURCE_ATTRIBUTE},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.node->element) + " " + k.name + " " + std::to_string(k.inherit));
        // Neither 99 nor 7 is an expected result, so an output the call forgets to set fails the
        // comparison, also in the cases that find nothing.
        WORD source = 99;
        BOOL copied = 7;
        char *v = StyleAttrElem(k.node, k.name, k.attribute, k.e1, k.e2, nullptr, nullptr, &source, k.inherit, &copied,
                                c.rules(), nullptr);
        // For an element match the text is the caller's spelling, not the page's: asking for \"B\"
        // on a b element gives \"B\". Answer also frees it, since it is a copy here.
        EXPECT_EQ(Answer(v, copied), k.answer);
        EXPECT_EQ(source, k.source);
    }
    // Without a copy flag an element name comes back as the caller's own text.
    const char *bold = "b";
    EXPECT_EQ(StyleAttrElem(page.Find("b"), "font-weight", nullptr, bold, nullptr, nullptr, nullptr, nullptr, 1,
                            nullptr, nullptr, nullptr),
              bold);
}

// The third argument is the fallback. 9 is far from every real result, so a 9 in the table means
// that the text was not accepted as a length.
TEST(StyleLookup, LengthsInInches) {
    Context c;
    // A bare number counts as pixels at 96 to the inch, so 24 gives 0.25. 1.5px gives 0.0104,
    // which is 1/96, the value of one whole pixel. Only the first word is read: 1in solid is 1,
    // while 2 1in falls back.
    struct Case {
        const char *text;
        float inches;
    } const cases[] = {
        {"1in", 1},      {"2.54cm", 1},    {"25.4mm", 1},  {"72pt", 1},        {"6pc", 1},
        {"96px", 1},     {"2em", 0.3f},    {"2ex", 0.15f}, {"24", 0.25f},      {"0", 9},
        {"auto", 9},     {"1.5px", 0.0104f}, {"inherit", 0}, {"1in solid", 1}, {"2 1in", 9},
        {"-3", 9},       {"", 9},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_NEAR(CalculatedMarginFloat(c.get(), k.text, 9), k.inches, 0.001);
    }
    // Zero is refused by default, as the "0" row above shows. This switch makes it a real length,
    // and a null text still gives the fallback.
    c->allow_zero_size = 1;
    EXPECT_EQ(CalculatedMarginFloat(c.get(), "0", 9), 0);
    EXPECT_EQ(CalculatedMarginFloat(c.get(), nullptr, 9), 9);
}

// Each nesting uses different amounts, so a sum shows which ancestors were counted.
TEST(StyleLookup, MarginsSummedUpTheAncestors) {
    htmltest::Parsed page(
        "<div style='margin-left:1in'><div><p style='margin-left:0.5in'>a</p></div></div>"
        "<div style='margin-left:10%'>b</div>"
        "<div style='margin-left:1in'><table><tr><td><p style='margin-left:0.5in'>c</p></td></tr></table></div>"
        "<div class=m><p>d</p></div>");
    Context c;
    c.Load(".m{margin-left:2in}");
    Node *inner = page.Find("p", 0);
    Node *middle = page.Find("div", 1);
    // Level 2 adds up the whole way: 0.5 from the paragraph, nothing from the middle div and 1
    // from the outer one.
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), inner, "margin-left", 2, 0), 1.5, 1e-5);
    // Level 0 takes the nearest value and stops. The paragraph has one itself, so the outer inch
    // is not added; the middle div below has none and gets its parent's 1.
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), inner, "margin-left", 0, 0), 0.5, 1e-5);
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), middle, "margin-left", 0, 0), 1, 1e-5);
    // A percentage is taken of a width of 7.5 inches, so 10% is 0.75.
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), page.Find("div", 2), "margin-left", 0, 0), 0.75, 1e-5);
    // Table cells: level 0 stops at a cell without a value; level 2 passes it unless told not to.
    Node *inCell = page.Find("p", 1);
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), page.Find("td"), "margin-left", 0, 0), 0, 1e-5);
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), inCell, "margin-left", 2, 0), 1.5, 1e-5);
    // The last argument makes the walk end at the cell. The outer div's inch is left out and only
    // the paragraph's 0.5 remains.
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), inCell, "margin-left", 2, 1), 0.5, 1e-5);
    // Rules count as well.
    EXPECT_NEAR(CumulativeMarginFloat(c.get(), page.Find("p", 2), "margin-left", 2, 0), 2, 1e-5);
    EXPECT_EQ(CumulativeMarginFloat(c.get(), nullptr, "margin-left", 2, 0), 0);
}
