// Font texts: parsing into font specifications and writing FONTIDs.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/font_strings.h"

using zvtest::Face;

namespace {

// Tests the reading of font texts into a specification with a mask, and the writing of FONTIDs as
// text. The constructor gives the item a font table with faces 5 to 7, which both directions use
// to match names with face numbers. Parse leaves its results in the fixture's spec and mask
// arrays, so expectations refer to the latest call. Apply merges a specification into a FONTID,
// which lets the last test go from font to text and back.
class FontStrings : public RecordsTest {
protected:
    FontStrings() {
        // Georgia is stored with a leading blank, yet it has to be found as "georgia" and written
        // without the blank.
        const zvtest::Bytes value =
            zvtest::FontTableValue({Face(5, 0x20, "Arial"), Face(6, 0x20, "Arial Black"), Face(7, 0, " Georgia")});
        // The faces start two bytes into the value, so the pointer moves on and the length shrinks
        // by the same amount.
        item->RecordFontFaces(value.data() + 2, static_cast<DWORD>(value.size() - 2));
    }
    void Parse(const char *text, const char *second = nullptr) {
        ASSERT_EQ(ParseFontString(text, second, item, spec, mask), NOERROR);
    }
    std::string Write(FONTID font, const CDCOLOR *color = nullptr, WORD part = FONT_TEXT_ALL) {
        char text[128];
        EXPECT_EQ(CalculateFontStringInternal(font, color, item, text, sizeof text, part), NOERROR);
        return text;
    }
    // The FONTID a specification gives when applied to `font`.
    static FONTID Apply(FONTID font, const font_spec &s, const font_spec_mask &m) {
        if (m.face) FONT_SET_FACE(font, s.face);
        if (m.size) FONT_SET_SIZE(font, s.size);
        if (m.color) FONT_SET_COLOR(font, s.color);
        // The order matters: a full set of attributes replaces the old ones, then single ones are
        // added, then others removed. A bit both set and cleared ends up cleared.
        BYTE a = FONT_ATTRIB(font);
        if (m.attributes) a = s.attributes;
        if (m.attributes_set) a |= s.attributes_set;
        if (m.attributes_clear) a &= static_cast<BYTE>(~s.attributes_clear);
        FONT_SET_ATTRIB(font, a);
        return font;
    }

    font_spec spec[2];
    font_spec_mask mask[2];
};

TEST_F(FontStrings, FacesSizesAndColours) {
    Parse("Arial Black 12pt");
    EXPECT_EQ(spec[0].face, 6);  // the longer name wins
    EXPECT_EQ(spec[0].size, 12);
    EXPECT_TRUE(mask[0].size);
    EXPECT_FALSE(mask[0].color);  // "Black" is part of the face name

    Parse("sans-serif");
    EXPECT_EQ(spec[0].face, 1);
    EXPECT_TRUE(mask[0].face);
    Parse("serif Arial");
    EXPECT_EQ(spec[0].face, 5);  // a face of the table overrides a generic family
    Parse("georgia");
    EXPECT_EQ(spec[0].face, 7);

    // The size is one byte: 300 is kept as 300 - 256 = 44, while 220 fits. A size of 0 counts as
    // none given.
    struct SizeCase {
        const char *text;
        BYTE size;
        bool given;
    } sizes[] = {{"300pt", 44, true}, {"0pt", 0, false}, {"220pt", 220, false}, {"COLOR17 9", 9, true}};
    for (const SizeCase &c : sizes) {
        Parse(c.text);
        EXPECT_EQ(spec[0].size, c.size) << c.text;
        EXPECT_EQ(mask[0].size != 0, c.given) << c.text;
    }
    // Still the result of the last row, so the COLOR17 text has to stay at the end of the table.
    EXPECT_EQ(spec[0].color, 17);
    EXPECT_EQ(spec[0].rgb, RGB_TABLE[17]);
}

TEST_F(FontStrings, TheColourIsReadAlsoWithASize) {
    Parse("Plain DarkRed 12pt Courier");
    EXPECT_TRUE(mask[0].color);
    EXPECT_EQ(spec[0].color, 8);
    EXPECT_EQ(spec[0].size, 12);
    EXPECT_EQ(spec[0].face, 4);
    EXPECT_TRUE(mask[0].attributes);
    EXPECT_EQ(spec[0].attributes, 0);

    // Words with a sign change single attributes, so the mask for a full replacement stays off.
    Parse("+Bold +Italic DarkRed 10pt");
    EXPECT_TRUE(mask[0].color);
    EXPECT_EQ(spec[0].color, 8);
    EXPECT_EQ(spec[0].attributes_set, FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC);
    EXPECT_FALSE(mask[0].attributes);

    // The numbers of the colour must not be taken for a size: 12, 34, 56 are 0C, 22, 38 in hex,
    // and the size comes from "10pt".
    Parse("Bold RGB12,34,56 10pt");
    EXPECT_EQ(spec[0].rgb, 0x38220Cu);
    EXPECT_EQ(spec[0].size, 10);

    // The colour reader accepts three bare hex digits such as "f00", but in a font text a bare
    // number is a size.
    Parse("123");  // only a size
    EXPECT_EQ(spec[0].size, 123);
    EXPECT_FALSE(mask[0].color);
}

TEST_F(FontStrings, AttributeWords) {
    Parse("+Bold -Italic");
    EXPECT_EQ(spec[0].attributes_set, FONT_ATTRIB_BOLD);
    EXPECT_EQ(spec[0].attributes_clear, FONT_ATTRIB_ITALIC);
    EXPECT_FALSE(mask[0].attributes);

    // Plain cancels the Bold before it and also clears the highlights, 0xE000 being the 0xA000 and
    // 0x4000 seen below put together.
    Parse("Bold Plain");
    EXPECT_TRUE(mask[0].attributes);
    EXPECT_EQ(spec[0].attributes, 0);
    EXPECT_EQ(spec[0].effects_clear, 0xE000);

    Parse("Strikethrough Underline +Superscript Embossed");
    EXPECT_EQ(spec[0].attributes, FONT_ATTRIB_STRIKEOUT | FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_EMBOSS);
    EXPECT_EQ(spec[0].attributes_set, FONT_ATTRIB_SUPER);
    // Embossed includes the superscript bit, so an effect bit left over from the old font would
    // turn superscript into embossed.
    EXPECT_EQ(spec[0].attributes_clear, FONT_ATTRIB_EFFECT);

    Parse("HighlightYellow +HighlightBlue -HighlightPink");
    EXPECT_EQ(spec[0].color_value.Flags, 0xA000);
    EXPECT_EQ(spec[0].effects_set, 0xA000);
    EXPECT_EQ(spec[0].effects_clear, 0x4000);
    EXPECT_TRUE(mask[0].effects && mask[0].effects_set && mask[0].effects_clear);

    Parse("Bold", "Italic 8pt");
    EXPECT_EQ(spec[1].attributes, FONT_ATTRIB_ITALIC);
    EXPECT_EQ(spec[1].size, 8);
    // The first text is required; a valid second one does not make up for a null.
    EXPECT_EQ(ParseFontString(nullptr, "Bold", item, spec, mask), 1028);
}

TEST_F(FontStrings, WrittenFonts) {
    EXPECT_EQ(Write(FONT_MAKE(5, FONT_ATTRIB_BOLD, 2, 10)), "Bold Red 10pt Arial");
    EXPECT_EQ(Write(FONT_DEFAULT), "Plain Black 10pt Default Sans Serif");
    EXPECT_EQ(Write(FONT_MAKE(7, 0, 0, 9)), "Plain Black 9pt Georgia");
    // Face 99 is not in the table, so no face is written. Embossed shares a bit with superscript,
    // so both words appear.
    EXPECT_EQ(Write(FONT_MAKE(99, FONT_ATTRIB_EMBOSS, 17, 8)), "Superscript Embossed COLOR17 8pt");
    EXPECT_EQ(Write(FONT_MAKE(1, FONT_ATTRIB_SHADOW, 0, 8)), "Shadowed Black 8pt Default Sans Serif");

    CDCOLOR highlight{};
    highlight.Header.Length = sizeof highlight;
    // A FONTID has no room for highlights, so they come from the colour record; here the word
    // takes the place of "Plain".
    highlight.Color.Flags = COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW;
    EXPECT_EQ(Write(FONT_DEFAULT, &highlight, FONT_TEXT_ATTRIBUTES), "HighlightYellow");
    EXPECT_EQ(Write(FONT_DEFAULT, nullptr, FONT_TEXT_SIZE), "10pt");
    EXPECT_EQ(Write(FONT_DEFAULT, nullptr, FONT_TEXT_FACE), "Default Sans Serif");

    char shortText[10] = "xxxxxxxxx";
    EXPECT_EQ(CalculateFontStringInternal(FONT_DEFAULT, nullptr, item, shortText, sizeof shortText, FONT_TEXT_ALL),
              257);
    EXPECT_STREQ(shortText, "");

    BYTE record[12] = {0x85, 0xFF, 12, 0};
    const FONTID font = FONT_MAKE(5, FONT_ATTRIB_ITALIC, 4, 14);
    // The font goes in behind the four header bytes, copied because the byte array need not be
    // aligned for a FONTID.
    std::memcpy(record + 4, &font, sizeof font);
    char text[64];
    EXPECT_EQ(CalculateFontString(record, item, text, sizeof text, FONT_TEXT_ALL), NOERROR);
    EXPECT_STREQ(text, "Italic Blue 14pt Arial");
}

TEST_F(FontStrings, FontsSurviveWriterParserWriter) {
    for (FONTID font : {FONT_MAKE(5, FONT_ATTRIB_BOLD, 2, 10), FONT_MAKE(6, FONT_ATTRIB_ITALIC | FONT_ATTRIB_UNDERLINE, 9, 12),
                        FONT_MAKE(1, FONT_ATTRIB_EXTRUDE, 17, 24), FONT_MAKE(4, 0, 0, 8),
                        FONT_MAKE(7, FONT_ATTRIB_STRIKEOUT | FONT_ATTRIB_SUB, 15, 11)}) {
        const std::string first = Write(font);
        Parse(first.c_str());
        // The starting font has attributes 0x55, colour 3 and size 99, which none of the listed
        // fonts use, so a part the text fails to set shows up as a difference.
        const FONTID parsed = Apply(FONT_MAKE(1, 0x55, 3, 99), spec[0], mask[0]);
        EXPECT_EQ(parsed, font) << first;
        EXPECT_EQ(Write(parsed), first);
    }
}

}  // namespace
