/*
 * Checks the attribute text that CalculateXMLIDName writes into a start tag from the bytes of a
 * CDIDNAME record. Record lays out the bytes, Write parses a property string, makes the call and
 * returns the output buffer, and the tests compare that text with literals. Tests that need a
 * style destination, altered lengths or a small buffer call Parse and the function themselves.
 * Parse comes before each call, as it starts the output anew.
 */
#include "render/html/element_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text_translation_fixture.h"

namespace {

struct IdName {
    std::string id, cls, style, title, other, name;
};

// A CDIDNAME record: header, six lengths, ten reserved bytes, the texts.
std::vector<BYTE> Record(const IdName &t) {
    std::vector<BYTE> r(26, 0);
    // Takes r.data() afresh at each call, because the inserts below can move the vector's storage.
    auto word = [&](size_t at, size_t value) {
        WORD w = static_cast<WORD>(value);
        std::memcpy(r.data() + at, &w, 2);
    };
    word(0, 0xFF7A);
    const std::string *texts[] = {&t.id, &t.cls, &t.style, &t.title, &t.other, &t.name};
    for (size_t i = 0; i < 6; ++i) {
        // The lengths lie at offsets 4, 6 and so on to 14, in the order of texts, while the texts
        // themselves follow from byte 26.
        word(4 + 2 * i, texts[i]->size());
        r.insert(r.end(), texts[i]->begin(), texts[i]->end());
    }
    // Written last, when the size is final: a lone id "g" gives 26 + 1 = 27.
    word(2, r.size());
    return r;
}

class ElementIds : public TextRenderTest {
protected:
    std::string Write(const IdName &t, const char *properties = "", char *otherText = nullptr) {
        Parse(properties);
        const std::vector<BYTE> record = Record(t);
        EXPECT_EQ(CalculateXMLIDName(record.data(), block, otherText, nullptr, 0), 0);
        // The cursor must rest on the terminating NUL, where the next writer appends.
        EXPECT_EQ(block->write_cursor, output + std::strlen(output));
        return output;
    }
};

// The name is stored last but written right after the id. AutoQuoteHTMLParams puts quotes only
// around values that have none.
TEST_F(ElementIds, WritesTheAttributesInTheirOrder) {
    struct Case {
        IdName texts;
        const char *properties;
        const char *expected;
    } cases[] = {
        {{"main", "box", "", "", "", ""}, "", " id=\"main\" class=\"box\""},
        {{"i", "c", "color: red", "Tip", "x=1", "n"}, "",
         " id=\"i\" name=\"n\" class=\"c\" style=\"color: red\" title=\"Tip\" x=1"},
        {{"", "", "", "", "x=1 OrvinTH=Yes", ""}, "", " x=1"},
        {{"", "", "", "", "Caption=Hi OrvinDataTable=1 border=0 src=a.gif", ""}, "", " border=0"},
        {{"", "", "", "", "OrvinTHEAD=1", ""}, "", ""},
        {{"", "", "", "", "width=120 alt=x", ""}, "AutoQuoteHTMLParams=Yes", " width=\"120\" alt=\"x\""},
        {{"", "", "", "", "alt=a<b title='q r' x=\"1\"", ""}, "AutoQuoteHTMLParams=Yes",
         " alt=\"a&lt;b\" title='q r' x=\"1\""},
        {{"", "", "", "", "alt=it's", ""}, "AutoQuoteHTMLParams=Yes", " alt=\"it&quot;s\""},
        {{"", "", "", "", " title='q r' x=\"1\"", ""}, "", " title='q r' x=\"1\""},
    };
    for (const Case &c : cases) EXPECT_EQ(Write(c.texts, c.properties), c.expected) << c.expected;
}

// Quotes and angle brackets in a value become entities, and a quote left open in the other
// attributes is closed with its own kind.
TEST_F(ElementIds, ValuesAndOtherAttributesCannotLeaveTheStartTag) {
    struct Case {
        IdName texts;
        const char *properties;
        const char *expected;
    } cases[] = {
        {{"a\"b<c>", "", "", "x\" onclick=\"y", "", ""}, "",
         " id=\"a&quot;b&lt;c&gt;\" title=\"x&quot; onclick=&quot;y\""},
        {{"", "", "", "", "x=\"1\"><script>alert(1)</script>", ""}, "",
         " x=\"1\"&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {{"", "", "", "", "title=\"open", ""}, "", " title=\"open\""},
        {{"", "", "", "", "title='open", ""}, "AutoQuoteHTMLParams=Yes", " title='open'"},
        {{"", "", "", "", "x=a>b", ""}, "AutoQuoteHTMLParams=Yes", " x=\"a&gt;b\""},
    };
    for (const Case &c : cases) EXPECT_EQ(Write(c.texts, c.properties), c.expected) << c.expected;
}

TEST_F(ElementIds, CallersTextAndStyleDestination) {
    // A writable array, since the call edits the caller's text in place: the dropped attributes go
    // and the rest moves to the front. This text also replaces the record's own "ignored=1".
    char other[] = "Caption=Hi src=a.gif border=0";
    EXPECT_EQ(Write({"", "", "", "", "ignored=1", ""}, "", other), " border=0");
    EXPECT_STREQ(other, "border=0");

    Parse("");
    // With a destination given, the style is appended to what is already there and the tag gets no
    // style attribute.
    char style[64] = "margin: 0; ";
    const std::vector<BYTE> record = Record({"g", "", "color: \"red\"", "", "", ""});
    EXPECT_EQ(CalculateXMLIDName(record.data(), block, nullptr, style, sizeof style), 0);
    EXPECT_STREQ(output, " id=\"g\"");
    EXPECT_STREQ(style, "margin: 0; color: &quot;red&quot;");
}

TEST_F(ElementIds, LengthsAreBoundedByTheRecordAndTheBuffer) {
    // Lengths that claim more than the record holds: each text gets what is left.
    std::vector<BYTE> record = Record({"abc", "", "", "", "", ""});
    const WORD claimed = 300;
    // The record's total stays 26 + 3 = 29 bytes, so the id gets the three that are left and the
    // class none, hence no class attribute.
    std::memcpy(record.data() + 4, &claimed, 2);
    std::memcpy(record.data() + 6, &claimed, 2);
    Parse("");
    EXPECT_EQ(CalculateXMLIDName(record.data(), block, nullptr, nullptr, 0), 0);
    EXPECT_STREQ(output, " id=\"abc\"");

    // A full output buffer stops with 263 and nothing written past it.
    Parse("", 24);
    // Marks the bytes just past the 24 allowed. Both attributes together would take 16 + 19 = 35
    // characters, so the limit is hit.
    std::memset(output + 24, 'Z', 8);
    const std::vector<BYTE> big = Record({"identifier", "class-name", "", "", "", ""});
    EXPECT_EQ(CalculateXMLIDName(big.data(), block, nullptr, nullptr, 0), TEXT_COPY_NO_ROOM);
    EXPECT_LT(std::strlen(output), 24u);
    EXPECT_EQ(std::string(output + 24, 8), std::string(8, 'Z'));
}

}  // namespace
