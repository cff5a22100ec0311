// Paragraph definition strings read into paragraph definitions and masks.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"
#include "toolkit/records/paragraph_strings.h"

namespace {

// One call's outputs.
struct Parsed {
    // Index 0 belongs to the first text and index 1 to the second, here and in the two list
    // arrays. The masks and shifts have no such index.
    _CDPABDEFEXT def[2]{};
    WORD masks[6]{};  // flags set, clear; flags2 set, clear; flags3 set, clear
    DWORD listStyle[2]{};
    DWORD listClear[2]{};
    LONG shifts[4]{};
    // One row per text; a slot turns to 1 when the text touches the setting it stands for. Slots
    // 15 and 18, for example, go with shifts[0] and shifts[3].
    int given[2][21]{};
    STATUS status = 0;
};

class ParagraphStrings : public RecordsTest {
protected:
    // The start values come in by value, so a test can preset fields and then tell what the parser
    // overwrote from what it left alone, while its own copy stays as it was.
    Parsed Parse(const char *first, const char *second = nullptr, Parsed p = {}) {
        p.status = item->ParseParagraphString(first, second, p.def, &p.masks[0], &p.masks[1], &p.masks[2], &p.masks[3],
                                              &p.masks[4], &p.masks[5], p.listStyle, p.listClear, &p.shifts[0],
                                              &p.shifts[1], &p.shifts[2], &p.shifts[3], p.given);
        return p;
    }
};

TEST_F(ParagraphStrings, MarginsSpacingAndJustification) {
    const Parsed p = Parse(
        "LEFTMARGIN=1.5 RIGHTMARGIN='2in' LEFTMARGINFIRST=0.5 Above=DOUBLE Below=single InterLine=Wide "
        "Justify='Center' ShiftLeftOffset='-0.25in' ShiftRightPercent=12.7");
    EXPECT_EQ(p.status, NOERROR);
    // Lengths are read as inches, with or without the unit, and stored at 1440 to the inch: 1.5
    // gives 2160 and -0.25in gives -360.
    EXPECT_EQ(p.def[0].LeftMargin, 2160);
    EXPECT_EQ(p.def[0].RightMargin, 2880);
    EXPECT_EQ(p.def[0].FirstLineLeftMargin, 720);
    EXPECT_EQ(p.def[0].SpacingBefore, SPACING_DOUBLE);
    EXPECT_EQ(p.def[0].SpacingAfter, SPACING_SINGLE);
    EXPECT_EQ(p.def[0].LineSpacing, SPACING_ONE_POINT_50);
    EXPECT_EQ(p.def[0].JustifyMode, JUSTIFY_CENTER);
    EXPECT_EQ(p.shifts[0], -360);
    // A percentage loses its fraction rather than being rounded: 12.7 becomes 12.
    EXPECT_EQ(p.shifts[3], 12);
    for (int slot : {0, 1, 2, 3, 4, 5, 8, 15, 18}) EXPECT_EQ(p.given[0][slot], 1) << slot;
    for (int slot : {6, 7, 9, 16, 17}) EXPECT_EQ(p.given[0][slot], 0) << slot;

    // An unknown justification word falls back to left, and text that is not a number reads as 0;
    // neither is reported through the definition.
    EXPECT_EQ(Parse("Justify=Middle").def[0].JustifyMode, JUSTIFY_LEFT);
    EXPECT_EQ(Parse("Justify=full").def[0].JustifyMode, JUSTIFY_BLOCK);
    EXPECT_EQ(Parse("LEFTMARGIN=abc").def[0].LeftMargin, 0);
    // The value is held at the largest LONG first, and its low word, 0xFFFF, is what reaches the
    // WORD margin.
    EXPECT_EQ(Parse("LEFTMARGIN=99999999999999999999").def[0].LeftMargin, static_cast<WORD>(0x7FFFFFFF));
}

TEST_F(ParagraphStrings, TabStops) {
    struct Case {
        const char *text;
        WORD count;
        std::vector<SWORD> positions;
        DWORD kinds;
    } cases[] = {
        {"Tabs='L1 R2.5 C4'", 3, {1440, 3600, 5760}, 0x34},
        {"Tabs='1,2,X'", 2, {1440, 2880}, 0},
        {"Tabs='d1;;\"c.5'", 2, {1440, 720}, 0x0E},
        {"Tabs='L1 R 3'", 2, {1440, 0}, 0x04},  // an entry without a number ends the list
        {"Tabs=''", 0, {0}, 0},
        {"TabInterval=0.5", 0, {720}, 0},
    };
    // Tab kinds are packed two bits to a stop, the first stop lowest, with L 0, R 1, D 2 and C 3.
    // For L, R, C that is 0 + (1 << 2) + (3 << 4) = 0x34.
    for (const Case &c : cases) {
        Parsed in;
        // Stale kind bits are put in beforehand, so a parser that merely added its own bits to
        // them would fail.
        in.def[0].TabTypes = 0xFF;
        const Parsed p = Parse(c.text, nullptr, in);
        EXPECT_EQ(p.def[0].Tabs, c.count) << c.text;
        for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_EQ(p.def[0].Tab[i], c.positions[i]) << c.text;
        // TabInterval stores its distance in Tab[0] with a count of 0, so the kinds are compared
        // just for Tabs texts that yield at least one stop.
        if (std::string(c.text).rfind("Tabs=", 0) == 0 && c.count) {
            EXPECT_EQ(p.def[0].TabTypes, c.kinds) << c.text;
        }
    }
    // More stops are offered than a definition holds; the count ends at MAXTABS and the rest are
    // dropped.
    std::string many = "Tabs='";
    for (int i = 1; i <= 25; ++i) many += std::to_string(i) + " ";
    many += "'";
    EXPECT_EQ(Parse(many.c_str()).def[0].Tabs, MAXTABS);
}

TEST_F(ParagraphStrings, FlagWordsSetTheDefinitionOrTheMasks) {
    Parsed in;
    in.def[0].Flags = 0x8000;  // cleared before the text is read
    in.masks[0] = 0x0100;      // the caller's mask values are kept
    // A plain word sets its bit in the definition, a plus sets it in the first mask of the pair
    // and a minus in the second. HIDE_READ is 0x0010, so with the caller's 0x0100 the first mask
    // becomes 0x0110.
    const Parsed p = Parse("+HIDE_READ -HIDE_EDIT PAGINATE_BEFORE HIDE_WEB -RTL HIDE_MOBILE", nullptr, in);
    EXPECT_EQ(p.def[0].Flags, 0x0001);
    EXPECT_EQ(p.masks[0], 0x0110);
    EXPECT_EQ(p.masks[1], 0x0020);
    EXPECT_EQ(p.def[0].Flags2, PABFLAG2_HIDE_WEB);
    EXPECT_EQ(p.masks[3], PABFLAG2_RTL);
    EXPECT_EQ(p.def[0].Flags3, 0x0002u);
    EXPECT_EQ(p.given[0][9], 1);
    EXPECT_EQ(p.given[0][10], 1);
    EXPECT_EQ(p.given[0][11], 1);

    // NO_FLAGS wipes the flags set by the words before it.
    EXPECT_EQ(Parse("HIDE_READ NO_FLAGS").def[0].Flags, 0);
    EXPECT_EQ(Parse("HIDE_PREVIEW_READ").def[0].Flags, 0x2000);  // not also HIDE_READ

    // Where words count: at the start, after a blank, sign, quote or '=', any case; not inside
    // a longer word, and a key not right after a quote. Past hundreds of words all still count.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "w ";
    struct Case {
        std::string text;
        WORD flags;
        WORD justify;
    } const cases[] = {
        {"hide_read", 0x0010, JUSTIFY_LEFT},
        {"X='a'KEEP_WITH_NEXT", 0x0002, JUSTIFY_LEFT},
        {"XHIDE_READ 1HIDE_EDIT _HIDE_PRINT HIDE_COPYX", 0, JUSTIFY_LEFT},
        {"A='x'Justify=RIGHT", 0, JUSTIFY_LEFT},
        {"A=x,justify=right", 0, JUSTIFY_RIGHT},
        {many + "HIDE_NOTES Justify=CENTER", 0x8000, JUSTIFY_CENTER},
    };
    for (const Case &c : cases) {
        const Parsed q = Parse(c.text.c_str());
        EXPECT_EQ(q.def[0].Flags, c.flags) << c.text;
        EXPECT_EQ(q.def[0].JustifyMode, c.justify) << c.text;
    }
}

TEST_F(ParagraphStrings, MarginModes) {
    // Offset and percent exclude each other for a margin, so choosing one adds the other to the
    // clear mask: LM_PERCENT clears LM_OFFSET, and +RM_OFFSET clears RM_PERCENT. The minus word
    // just clears itself.
    Parsed p = Parse("LM_PERCENT +RM_OFFSET -LMF_OFFSET");
    EXPECT_EQ(p.def[0].Flags2, PABFLAG2_LM_PERCENT);
    EXPECT_EQ(p.masks[2], PABFLAG2_RM_OFFSET);
    EXPECT_EQ(p.masks[3], PABFLAG2_LM_OFFSET | PABFLAG2_RM_PERCENT | PABFLAG2_LMF_OFFSET);

    // A key with a value selects its mode as well, both in the definition and in the set mask, and
    // clears the opposite one. A right margin of 0 percent is stored as 100.
    p = Parse("RightMarginPercent=0 LEFTMARGINOFFSET=0.25 FirstLineLeftMarginPercent=30");
    EXPECT_EQ(p.def[0].RightMarginPercent, 100);
    EXPECT_EQ(p.def[0].LeftMarginOffset, 360);
    EXPECT_EQ(p.def[0].FirstLineLeftMarginPercent, 30);
    EXPECT_EQ(p.def[0].Flags2, PABFLAG2_RM_PERCENT | PABFLAG2_LM_OFFSET | PABFLAG2_LMF_PERCENT);
    EXPECT_EQ(p.masks[2], PABFLAG2_RM_PERCENT | PABFLAG2_LM_OFFSET | PABFLAG2_LMF_PERCENT);
    EXPECT_EQ(p.masks[3], PABFLAG2_RM_OFFSET | PABFLAG2_RM_DEFAULT | PABFLAG2_LM_PERCENT | PABFLAG2_LMF_OFFSET);
    for (int slot : {10, 11, 12, 13, 14}) EXPECT_EQ(p.given[0][slot], 1) << slot;  // the masks were touched
}

TEST_F(ParagraphStrings, ListWords) {
    struct Case {
        const char *text;
        DWORD style;
        DWORD clear;
    } cases[] = {
        {"+BULLET +NUMBERED_LIST", 6, 0},
        {"BULLET NUMBERED_LIST", 4, 0},
        {"NUMBERED_LIST BULLET", 4, 0},
        {"LIST_TYPE +BULLET", 3, 0},
        {"-LIST_TYPE -BULLET", 0, 3},
        {"+SQUARE_LIST -UPPER_ROMAN_LIST", 32, 1024},
    };
    // LIST_TYPE is 1, BULLET 2 and NUMBERED_LIST 4. Plus words add up, so 2 and 4 give 6, while a
    // plain word replaces the style. Two plain words give 4 in either order, so their place in the
    // text does not decide.
    for (const Case &c : cases) {
        const Parsed p = Parse(c.text);
        EXPECT_EQ(p.listStyle[0], c.style) << c.text;
        EXPECT_EQ(p.listClear[0], c.clear) << c.text;
    }
    const Parsed p = Parse("+BULLET -NUMBERED_LIST");
    EXPECT_EQ(p.given[0][19], 1);
    EXPECT_EQ(p.given[0][20], 1);
}

TEST_F(ParagraphStrings, TwoTextsAndMissingTexts) {
    Parsed in;
    in.def[1].LeftMargin = 77;
    in.listStyle[1] = 5;
    // A null second text is allowed and leaves the second definition and list style with the
    // values they came in with.
    Parsed p = Parse("LEFTMARGIN=1 +KEEP_TOGETHER", nullptr, in);
    EXPECT_EQ(p.def[1].LeftMargin, 77);  // untouched
    EXPECT_EQ(p.listStyle[1], 5u);

    p = Parse("LEFTMARGIN=1 ShiftLeftOffset=1", "LEFTMARGIN=2 -KEEP_TOGETHER ShiftLeftOffset=3 BULLET");
    EXPECT_EQ(p.def[0].LeftMargin, 1440);
    EXPECT_EQ(p.def[1].LeftMargin, 2880);
    EXPECT_EQ(p.shifts[0], 1440);  // the second text gives no shifts
    // Both texts share one group of masks, so the minus word of the second text shows up here.
    EXPECT_EQ(p.masks[1], 0x0004);
    EXPECT_EQ(p.listStyle[1], 2u);
    EXPECT_EQ(p.given[1][0], 1);
    EXPECT_EQ(p.given[1][15], 0);

    in = Parsed{};
    in.def[0].LeftMargin = 9;
    // The first text is required: the call fails before anything is stored, even though the second
    // text could be read.
    p = Parse(nullptr, "LEFTMARGIN=2", in);
    EXPECT_EQ(p.status, 1028);
    EXPECT_EQ(p.def[0].LeftMargin, 9);
    EXPECT_EQ(p.def[1].LeftMargin, 0);
}

}  // namespace
