// A rule's declarations as font and paragraph settings, point sizes, faces and the nearest
// palette colour.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "css_fixture.h"
#include "import/html/css_settings.h"
#include "import/html/font_mapping.h"
#include "render/html/list_icons.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/status.h"

using csstest::Context;

namespace {

// An import over an item bound to a note of a scratch database, and the chunk context whose
// writer names the item.
class CssSettings : public ::testing::Test {
protected:
    // The order matters: the session comes first, the note needs the open database, and the item
    // needs both the session and the note. A failed ASSERT leaves this function at once, and gtest
    // then skips the test body but still runs TearDown, which finds the later members at 0 or
    // null.
    void SetUp() override {
        session = std::make_unique<ZADLsiSession>();
        session->InitializeProduct();
        ASSERT_EQ(NSFDbCreate("settings.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("settings.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        item = new TavixRTItem(session.get());
        item->Handle = note;
        chunk = std::make_unique<chunk_context>();
        chunk->writer.item = item;
        // Entry 0 belongs to h1 and entry 5 to h6, so an h2 rule is expected to come out at 16
        // points.
        for (int i = 0; i < 6; ++i) {
            static const BYTE kSizes[6] = {20, 16, 12, 10, 9, 7};
            c->heading_fonts[i] = FONT_MAKE(FONT_FACE_SERIF, FONT_ATTRIB_BOLD, 0, kSizes[i]);
        }
    }
    // Undoes SetUp backwards: the item goes before the note it is bound to, and the note before
    // its database. The handles are tested because SetUp may have stopped before opening them.
    void TearDown() override {
        delete item;
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    // The font a rule's settings make from a plain 10-point font, and the result.
    FONTID Font(const std::string &css, int *result = nullptr, DWORD *rgb = nullptr,
                FONTID start = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10)) {
        // A fresh rule store for each call, so css given to an earlier call cannot merge into this
        // rule. The fixture's c is shared by the calls of a test and carries the heading fonts and
        // the face cache from one to the next.
        Context rules;
        rules.Load(css);
        // Takes the first rule of the first list that has one: ids, then classes, then elements.
        // Css with several rules would have only one of them looked at.
        _CSSRules *rule = rules.rules()->ids ? rules.rules()->ids
                          : rules.rules()->classes ? rules.rules()->classes
                                                   : rules.rules()->others;
        FONTID font = start;
        // font goes in as the base for relative sizes and comes out changed: 1.5em on the 10-point
        // start gives 15.
        const int set = CalculateFontSettingFromCSSStyle(c.get(), chunk.get(), rule, &font, rgb);
        if (result) *result = set;
        return font;
    }
    std::string FaceName(BYTE face) {
        item->InitialFontTable();
        char name[FONT_FACE_NAME_SIZE] = "";
        return item->FindFaceByID(face, name) ? name : "(none)";
    }

    // Members are destroyed in reverse order, so the scratch environment outlasts the session,
    // which outlasts the chunk context.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    TavixRTItem *item = nullptr;
    std::unique_ptr<chunk_context> chunk;
    Context c;
};

// The buffer starts full of '?' so that text the call fails to write or terminate shows up in the
// comparison. Returning c_str() cuts the result at the first NUL. Only element and class rules are
// looked up; css that files neither passes a null rule.
std::string Paragraph(const std::string &css, size_t size = 512) {
    Context c;
    c.Load(css);
    _CSSRules *rule = c.rules()->others ? c.rules()->others : c.rules()->classes;
    std::string out(size, '?');
    CalculateParagraphSettingFromCSSStyle(c.get(), rule, out.data(), size);
    return out.c_str();
}

}  // namespace

// The element name alone can set a font, even with an empty block: h2 reports 1 and takes its
// heading font, while p with nothing declared reports 0. Names count without case, as H6 and PRE
// show.
TEST_F(CssSettings, HeadingsLinksAndPre) {
    int set = 0;
    FONTID f = Font("h2 {}", &set);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(FONT_SIZE(f), 16);
    EXPECT_EQ(FONT_ATTRIB(f), FONT_ATTRIB_BOLD);
    c->heading_fonts[1] = FONT_MAKE(FONT_FACE_SERIF, 0, 0, 0);  // no size: the table's, bold as undeclared
    f = Font("h2 {}");
    EXPECT_EQ(FONT_SIZE(f), 16);
    EXPECT_EQ(FONT_ATTRIB(f), FONT_ATTRIB_BOLD);
    EXPECT_EQ(FONT_ATTRIB(Font("h2 {font-weight: lighter}")), 0);
    EXPECT_EQ(FONT_ATTRIB(Font("H6 {}")) & FONT_ATTRIB_BOLD, FONT_ATTRIB_BOLD);
    EXPECT_EQ(FONT_COLOR(Font("a {}")), 4);
    EXPECT_EQ(FONT_FACE(Font("PRE {}")), FONT_FACE_MONOSPACE);
    Font("p {}", &set);
    EXPECT_EQ(set, 0);
    FONTID untouched = 5;
    EXPECT_EQ(CalculateFontSettingFromCSSStyle(c.get(), chunk.get(), nullptr, &untouched, nullptr), 0);
}

// Sizes end as whole points. At 0.75 points to the pixel, 16px is 12 and 13px is 9.75, rounded to
// 10; a pica is 12 points, so 2pc is 24. 0.1em of 10 points would be 1 but comes out as 2.
TEST_F(CssSettings, DeclarationsSetTheFont) {
    struct Case {
        const char *css;
        BYTE size, attrib;
    } const cases[] = {
        {"p{font-size:16px}", 12, 0},
        {"p{font-size:13px}", 10, 0},
        {"p{font-size:2pc}", 24, 0},
        {"p{font-size:1.5em}", 15, 0},
        {"p{font-size:0.1em}", 2, 0},
        {"p{font-size:150%}", 15, 0},  // of the item's current text font, 10 points
        {"p{font-size:larger}", 10, 0},
        {"p{font-size:xx-large}", 24, 0},
        {"p{font-size:medium }", 12, 0},  // a keyword, not a length in em
        {"p{font-size:11}", 11, 0},
        {"p{font-weight:bold; font-style:italic}", 10, FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC},
        {"p{text-decoration:underline line-through}", 10, FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT},
    };
    // Size, attributes and face are all compared, so a declaration that disturbs a setting it does
    // not name fails too.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.css);
        const FONTID f = Font(k.css);
        EXPECT_EQ(FONT_SIZE(f), k.size);
        EXPECT_EQ(FONT_ATTRIB(f), k.attrib);
        EXPECT_EQ(FONT_FACE(f), FONT_FACE_SANS);
    }
    // The extra attribute bit 1 tells the two cases below apart: text-decoration:NONE clears
    // underline and strikeout but keeps it, while the font shorthand with normal clears all three.
    const FONTID decorated = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT | 1, 0, 10);
    EXPECT_EQ(FONT_ATTRIB(Font("p{text-decoration:NONE}", nullptr, nullptr, decorated)), 1);
    EXPECT_EQ(FONT_ATTRIB(Font("p{font: normal none 12pt}", nullptr, nullptr, decorated)), 0);
    // Colours: the palette index, or the nearest entry for a colour without one.
    DWORD rgb = 1;
    // The expected index comes from ParseColorString itself, so this checks that the font agrees
    // with the colour parser and not with a fixed number.
    WORD index = 0;
    DWORD parsed = 0;
    ASSERT_EQ(ParseColorString("#ff0000", &index, &parsed), 0);
    EXPECT_EQ(FONT_COLOR(Font("p{color:#ff0000}", nullptr, &rgb)), index);
    EXPECT_EQ(rgb, parsed);
    // 250,3,1 is not a palette colour. Both results move to entry 2: the font gets the index, and
    // rgb gets the table's colour in place of the one asked for.
    const FONTID near = Font("p{color:rgb(250,3,1)}", nullptr, &rgb);
    EXPECT_EQ(FONT_COLOR(near), 2);
    EXPECT_EQ(rgb, RGB_TABLE[2]);
    EXPECT_EQ(FONT_COLOR(Font("p{color:no-such-colour}")), 0);
}

// Of a family list the first name is used, without its quotes. Faces named this way get ids from
// FONT_FACE_FIRST_TABLE up, and FaceName reads the name back from the item.
TEST_F(CssSettings, FacesFromFamiliesAndTheFontShorthand) {
    const FONTID shorthand = Font("p{font: italic bold 12pt 'Times New Roman', serif}");
    EXPECT_EQ(FONT_ATTRIB(shorthand), FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC);
    EXPECT_EQ(FONT_SIZE(shorthand), 12);
    EXPECT_GE(FONT_FACE(shorthand), FONT_FACE_FIRST_TABLE);
    EXPECT_EQ(FaceName(FONT_FACE(shorthand)), "Times New Roman");
    // A face already in the table is taken from it.
    EXPECT_EQ(FONT_FACE(Font("p{font: 9px times new roman}")), FONT_FACE(shorthand));
    // 9px is 6.75 points, rounded to 7.
    EXPECT_EQ(FONT_SIZE(Font("p{font: 9px Arial}")), 7);
    EXPECT_EQ(FONT_SIZE(Font("p{font: 1.5em Georgia}")), 50);  // only the digit before the unit
    // Tempest contains the letters "em", which must not be taken for a unit when no digit stands
    // before them.
    EXPECT_EQ(FONT_SIZE(Font("p{font: bold Tempest}")), 10);     // no digits, no size

    const FONTID arial = Font("p{font-family: 'Arial', sans-serif}");
    EXPECT_EQ(FaceName(FONT_FACE(arial)), "Arial");
    // The count is 1 although the shorthands above already named Times New Roman, Arial and
    // Georgia: only font-family fills the cache.
    EXPECT_EQ(c->face_cache.count, 1);
    EXPECT_STREQ(c->face_cache.names[0], "Arial");
    EXPECT_EQ(FONT_FACE(Font("p{font-family: ARIAL}")), FONT_FACE(arial));
    EXPECT_EQ(c->face_cache.count, 1);
    // These names stand for built-in faces and give their fixed ids, with no new face defined.
    EXPECT_EQ(FONT_FACE(Font("p{font-family: Swiss}")), FONT_FACE_SANS);
    EXPECT_EQ(FONT_FACE(Font("p{font-family: \"Default Monospace\"}")), FONT_FACE_MONOSPACE);

    // The cache holds ten faces; an eleventh is still defined and used.
    for (int i = 0; i < 10; ++i) Font("p{font-family: Face" + std::to_string(i) + "}");
    // Arial already holds one place, so the ten names of the loop are one more than there is room
    // for, and the count stops at 10.
    EXPECT_EQ(c->face_cache.count, 10);
    const FONTID eleventh = Font("p{font-family: Eleventh}");
    EXPECT_EQ(FaceName(FONT_FACE(eleventh)), "Eleventh");
    EXPECT_EQ(c->face_cache.count, 10);
    // The name is not in the cache, yet the second look-up gives the same id, so a face left out
    // of the cache is not defined anew each time.
    EXPECT_EQ(FONT_FACE(Font("p{font-family: Eleventh}")), FONT_FACE(eleventh));
    int found = 1;
    // The first name is blank once its quotes are off. The look-up gives up there without trying
    // x, and clears found, which starts at 1 so that the change can be seen.
    EXPECT_EQ(FaceIdFromFaceName(c.get(), item, " ' ', x", &found), 0);
    EXPECT_EQ(found, 0);
}

TEST(CssParagraphSettings, DeclarationsBecomeParagraphProperties) {
    struct Case {
        const char *css, *text;
    } const cases[] = {
        {"p{margin-bottom: 1.5em}", " Below=DOUBLE"},
        {"p{margin-bottom: 0.2in}", " Below='1.5'"},
        {"p{margin-bottom: 0.05in}", ""},
        {"p{margin-top: 0.5em}", " Above='1.5'"},
        {"p{line-height: 0.3in}", " InterLine='1.5'"},
        {"p{line-height: 1.5EM}", " InterLine=DOUBLE"},
        {"ul {list-style-type: square}", " +BULLET +SQUARE_LIST"},
        {"ol {}", " +NUMBERED_LIST"},
        {"p{list-style-image: url(/icons/vwicn201.gif)}", " +CHECKED_LIST"},
        {"p{list-style: lower-alpha}", " +LOWER_ALPHA_LIST"},
        {"p{list-style: none}", ""},
        {"p{margin-right: 25%}", " RightMarginPercent='75'"},
        {"p{margin-right: 0%}", ""},
        {"p{margin-left: 0.5in; margin-right: 1in}", " LeftMargin='1.50in' LeftMarginOffset='1.50in'"},
        {"p{margin-left: 0.5in; margin-right: 2in}",
         " LeftMargin='1.50in' LeftMarginOffset='1.50in' RightMarginOffset='3.00in'"},
        {"p{margin-left: 0.5in; text-indent: 10%}",
         " LeftMargin='1.50in' LeftMarginOffset='1.50in' FirstLeftMarginPercent='11%'"},
        {"p{text-indent: 0.25in}", " LeftMarginFirst='0.25in' FirstLeftMarginOffset='0.25in'"},
        {"p{text-align: center }", " Justify='center'"},
        // A value that would end its quotes early is left out.
        {"p{text-align: left' LeftMargin='9in}", ""},
    };
    // Left and right margins in inches are written with one inch added: 0.5in becomes 1.50in and a
    // right margin of 2in becomes 3.00in, while a right margin of 1in writes nothing. A
    // text-indent of 0.25in stays as it is. A right margin in percent is written as the remainder,
    // 100 - 25 = 75, and 0% writes nothing.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.css);
        EXPECT_EQ(Paragraph(k.css), k.text);
    }
    // The renderer's checkbox pictures are known again, as its style block writes them.
    EXPECT_EQ(Paragraph(std::string("p{list-style-type: disc; list-style-image: url('") + kCheckedIcon + "')}"),
              " +CHECKED_LIST +BULLET");
    EXPECT_EQ(Paragraph(std::string("p{list-style-image: url('") + kUncheckedIcon + "')}"), " +UNCHECKED_LIST");
    // A pair that does not fit is left out whole.
    EXPECT_EQ(Paragraph("p{margin-top:1.5em; text-align:center}", 17), " Above=DOUBLE");
    // " Above=DOUBLE" takes 13 characters and " Justify='center'" 17 more, so a buffer of 17 holds
    // only the first. Here the long value exceeds the default 512, and the pair before it must
    // again survive.
    EXPECT_EQ(Paragraph("p{margin-top:1.5em; text-align:" + std::string(600, 'x') + "}"), " Above=DOUBLE");
    char out[4] = "abc";
    // Without a rule the buffer is still set to an empty string, so a caller can use it unchecked.
    CalculateParagraphSettingFromCSSStyle(nullptr, nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

// The third argument is the first character of the size. A digit makes the size absolute, so 5 is
// 18 points whatever the current size. A sign moves from the current size by that many steps: +1
// from 12 gives 14. Signed moves stop at the ends, 8 and 32, but an absolute 9 gives 10.
TEST(FontMapping, SizesAndColours) {
    Context c;
    EXPECT_EQ(PointSizeFromHTMLSize(c.get(), 5, '5', 10), 18);
    EXPECT_EQ(PointSizeFromHTMLSize(c.get(), 1, '+', 12), 14);
    EXPECT_EQ(PointSizeFromHTMLSize(c.get(), 1, '+', 10), 12);
    EXPECT_EQ(PointSizeFromHTMLSize(c.get(), 9, '9', 12), 10);
    EXPECT_EQ(PointSizeFromHTMLSize(c.get(), 5, '-', 12), 8);
    EXPECT_EQ(PointSizeFromHTMLSize(c.get(), 9, '+', 12), 32);
    struct Case {
        const char *keyword;
        BYTE current, size;
    } const cases[] = {
        {"larger", 12, 12}, {"smaller", 12, 12}, {"smaller", 9, 8}, {"x-small", 12, 9},   {"XX-SMALL", 12, 8},
        {"medium", 8, 12},  {"larger", 24, 32},  {"bogus", 13, 13}, {"", 11, 11},
    };
    // Absolute keywords ignore the current size, so medium turns 8 into 12. larger and smaller
    // start from it but leave 12 alone, and an unknown or empty keyword returns it unchanged.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.keyword);
        EXPECT_EQ(PointSizeFromCSSConstant(c.get(), k.keyword, k.current), k.size);
    }
    // Red lies in the lowest byte. This is an exact palette colour, so writing the match back
    // changes nothing.
    DWORD red = 0x000000FF;
    EXPECT_EQ(ClosestRGBMatch(&red, 1), 2);
    EXPECT_EQ(red, 0x000000FFu);
    // The second argument decides whether the matched palette colour is written back. The call
    // with 0 has to come first, since the call with 1 overwrites nearBlack with entry 0.
    DWORD nearBlack = 0x00010203;
    EXPECT_EQ(ClosestRGBMatch(&nearBlack, 0), 0);
    EXPECT_EQ(nearBlack, 0x00010203u);
    EXPECT_EQ(ClosestRGBMatch(&nearBlack, 1), 0);
    EXPECT_EQ(nearBlack, RGB_TABLE[0]);
}
