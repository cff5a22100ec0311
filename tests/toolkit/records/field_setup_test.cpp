// Field data set-up: field records built and changed from property text.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/records/field_setup.h"
#include "writer_fixture.h"
#include "zvp/formula.h"

namespace {

// Tests SetupFieldData, which turns a field's type, kind, formulas and property text into up to
// five binary records. The fixture gives the chunk one zeroed buffer for each record, the set-up
// call fills them, and the tests read the results at fixed byte offsets, low byte first. A call
// for a new field starts over, while a call for an existing one changes what the buffers already
// hold, so the order of calls within a test matters. The last test also copies the finished
// records out, saves them and reads them back.
WORD W16(const BYTE *p, int at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }
// The cast comes before the shift, because a WORD is promoted to int and a high word of 0x8000 or
// more would overflow a signed shift.
DWORD W32(const BYTE *p, int at) { return W16(p, at) | (static_cast<DWORD>(W16(p, at + 2)) << 16); }

class FieldTest : public WriterTest {
protected:
    void SetUp() override {
        WriterTest::SetUp();
        chunk.item = item;
        for (auto *slot : {&priv.field_record, &priv.extfield_record, &priv.ext2field_record, &priv.control_record,
                           &priv.idname_record}) {
            // The slots keep pointing at the right bytes when the outer vector grows, since moving
            // an inner vector does not move its heap storage. Resizing an inner vector later would
            // leave its slot dangling.
            buffers.emplace_back(FIELD_RECORD_BUFFER, 0);
            *slot = buffers.back().data();
        }
    }

    // Sets up a field with the type-dependent settings on.
    STATUS SetUpField(bool isNew, const char *type, const char *props, const char *kind = "Editable",
                 const char *name = "Amount", const char *choices = nullptr, const char *description = nullptr) {
        const DWORD state[2] = {0, 1};
        return SetupFieldData(isNew, item, name, type, kind, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, choices, 0,
                              description, props, state, &chunk);
    }

    BYTE *Field() { return priv.field_record; }
    BYTE *Ext() { return priv.extfield_record; }
    BYTE *Ext2() { return priv.ext2field_record; }
    BYTE *Control() { return priv.control_record; }
    BYTE *IdName() { return priv.idname_record; }
    // The text values part of the field record.
    std::string TextValues() {
        // The variable parts follow a fixed part of 40 bytes, and the text values come last, so
        // the lengths of the five parts before them are added up. The word at offset 28 is not one
        // of these lengths.
        DWORD at = 40;
        for (int o : {24, 26, 30, 32, 34}) at += W16(Field(), o);
        return std::string(reinterpret_cast<char *>(Field()) + at, W16(Field(), 36));
    }
    // Returns one variable part by its place: 0 to 2 are formulas, 3 is the name, 4 the
    // description and 5 the text values. With only the name "Amount" set, part 3 starts at byte 40
    // and is 6 long.
    std::string Part(int index) {
        const int lengths[6] = {24, 26, 30, 32, 34, 36};
        DWORD at = 40;
        for (int i = 0; i < index; ++i) at += W16(Field(), lengths[i]);
        return std::string(reinterpret_cast<char *>(Field()) + at, W16(Field(), lengths[index]));
    }

    TavixRTChunk chunk{nullptr, nullptr};
    // Bound through chunk, so chunk has to be declared, and thereby constructed, before it.
    _internal_RTCHUNK &priv = *chunk.priv;
    std::vector<std::vector<BYTE>> buffers;
};

}  // namespace

TEST_F(FieldTest, ANewMultiValuedNumberFieldIsANumberListWithCommaAndSemicolon) {
    ASSERT_EQ(SetUpField(true, "Number", "Multiple=Yes"), 0);
    EXPECT_EQ(W16(Field(), 0), SIG_CD_FIELD);
    EXPECT_EQ(W16(Field(), 2), 40 + 6);
    EXPECT_EQ(W16(Field(), 6), TYPE_NUMBER_RANGE);
    EXPECT_EQ(W16(Field(), 8), 0x3006);
    EXPECT_EQ(W16(Field(), 4), 0x8A);
    EXPECT_EQ(Part(3), "Amount");
    EXPECT_EQ(W16(Ext(), 0), SIG_CD_EXTFIELD);
    EXPECT_EQ(W16(Ext2(), 2), 88);
    EXPECT_EQ(W32(Ext2(), 32), 840u);
    EXPECT_EQ(W16(Control(), 0), 0);  // no OSStyle: no native control

    // The same buffers are used again without Multiple. The type is back to TYPE_NUMBER, so a new
    // field does not inherit the list type of the one before.
    ASSERT_EQ(SetUpField(true, "Number", "NumberFormat=Currency CurrencyISOSym=Yes NumberAttribs=paren,vary"), 0);
    EXPECT_EQ(W16(Field(), 6), TYPE_NUMBER);
    EXPECT_EQ(Field()[11], 3);
    EXPECT_EQ(Field()[12], 2);  // the first attribute word found in the order of the list
    EXPECT_EQ(Ext2()[30], 4);
    EXPECT_EQ(Ext2()[28], 1);
}

TEST_F(FieldTest, KeywordChoicesBecomeATextListUpToTheFirstEmptyEntry) {
    ASSERT_EQ(SetUpField(true, "Keywords", "ChoiceStyle=LIST", "Editable", "K", "a,b,c"), 0);
    // The list is a count word, one length word for each entry, then the characters without
    // separators: 2 + 6 + 3 = 11 bytes. The explicit 11 is needed because the data holds zero
    // bytes, and the literal is split so that "a" is not read as part of the hex escape.
    EXPECT_EQ(TextValues(), std::string("\x03\x00\x01\x00\x01\x00\x01\x00" "abc", 11));
    EXPECT_EQ(W16(Field(), 2), 40 + 1 + 11);
    // The empty second entry ends the list, so "b" is dropped and the count is 1.
    ASSERT_EQ(SetUpField(true, "Keywords", "ChoiceStyle=LIST", "Editable", "K", "a,,b"), 0);
    EXPECT_EQ(TextValues(), std::string("\x01\x00\x01\x00" "a", 5));
    ASSERT_EQ(SetUpField(true, "Keywords", "ChoiceStyle=FORMULA", "Editable", "K", "\"x\":\"y\""), 0);
    // A count word of 0 comes before the compiled formula, where a list would have its number of
    // entries.
    EXPECT_EQ(TextValues().substr(0, 2), std::string(2, '\0'));
    EXPECT_EQ(TextValues().substr(2, 4), "ZVF1");
}

TEST_F(FieldTest, KeywordColumnsAndBorders) {
    struct Case {
        const char *props;
        DWORD columns;
        DWORD border;
    } cases[] = {{"ChoiceStyle=LIST NumberKeywordColumns=1", 0, 0},
                 {"NumberKeywordColumns=0 KeywordBorder=Single", 0, 0x10000000},
                 {"NumberKeywordColumns=3 KeywordBorder=None", 2, 0x20000000},
                 {"NumberKeywordColumns=20 KeywordBorder=Other", 7, 0},
                 {"NumberKeywordColumns=-99999999999999999999", 0, 0}};  // saturates, no overflow
    for (const Case &c : cases) {
        SCOPED_TRACE(c.props);
        ASSERT_EQ(SetUpField(true, "Dialog list", c.props), 0);
        // The column count is stored less one in three bits: 3 gives 2, both 0 and 1 give 0, and
        // 20 is held at the largest value, 7.
        EXPECT_EQ((W32(Ext(), 4) >> 25) & 7, c.columns);
        // The border has the two bits above the columns. An unknown word such as "Other" sets
        // neither.
        EXPECT_EQ(W32(Ext(), 4) & 0x30000000, c.border);
    }
}

TEST_F(FieldTest, NativeControlWidths) {
    // A width ends up in one of two places, and the other stays 0: in twips, 1440 to the inch, or
    // as a percentage with the percent style bit set.
    struct Case {
        const char *props;
        WORD width;
        WORD percent;
        bool percentStyle;
    } cases[] = {{"OSStyle=Native Width=50%", 0, 50, true},
                 {"OSStyle=Native Width=2in", 2880, 0, false},
                 {"OSStyle=Native Width=20", 0, 20, true},
                 {"OSStyle=Native Width=10", 14400, 0, false},
                 {"OSStyle=Native Width=10 Unit=PERCENT", 0, 10, true},
                 {"OSStyle=Native Width=0in", 1440, 0, false},
                 {"OSStyle=Native Width=1%", 0, 100, true},
                 {"OSStyle=Native Width=nan", 1440, 0, false}};  // not a number: read as 0
    // 2in gives 2 * 1440 = 2880. Without a unit the size of the number decides: 10 is taken as
    // inches, 14400 twips, but 20 as a percentage. A width of zero becomes one inch, and 1%
    // becomes 100.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.props);
        ASSERT_EQ(SetUpField(true, "Text", c.props), 0);
        EXPECT_EQ(W16(Control(), 0), SIG_CD_EMBEDDEDCTL);
        EXPECT_EQ(W32(Control(), 4) & 0x80000000u, 0x80000000u);
        EXPECT_EQ(W16(Control(), 8), c.width);
        EXPECT_EQ(W16(Control(), 22), c.percent);
        EXPECT_EQ((W16(Control(), 14) & 0x20) != 0, c.percentStyle);
        EXPECT_EQ(W32(Ext(), 8) & 0x80, 0x80u);
    }
    // Run as a change to the existing field, so the control record left by the last case has to be
    // taken away: its signature goes back to 0.
    ASSERT_EQ(SetUpField(false, "Text", "OSStyle=Notes"), 0);
    EXPECT_EQ(W16(Control(), 0), 0);
}

TEST_F(FieldTest, KindsAndTypesSetTheirFlags) {
    ASSERT_EQ(SetUpField(true, "Text", ""), 0);
    EXPECT_EQ(W16(Field(), 4), 0x8A);
    ASSERT_EQ(SetUpField(false, "Text", "", "Computed for display"), 0);
    EXPECT_EQ(W16(Field(), 4), 0x180);  // gains 0x100, loses 0x0A
    ASSERT_EQ(SetUpField(false, "Text", "", "Computed"), 0);
    // Computed keeps 0x100 and brings back the 0x08 that the computed-for-display call had
    // removed.
    EXPECT_EQ(W16(Field(), 4) & 0x108, 0x108);

    struct Case {
        const char *type;
        // Checkbox gets a list type without Multiple=Yes, while the other choice types here stay
        // single text.
        WORD dataType;
        // The 0x8A of a plain editable field is in each of these values, with the type's own bits
        // added: for Checkbox 0x428A is 0x8A plus 0x4200.
        WORD flags;
        DWORD ext1;
    } cases[] = {{"Rich Text", 1, 0x8A, 0},
                 {"Radio buttons", TYPE_TEXT, 0x828A, 0},
                 {"Checkbox", TYPE_TEXT_LIST, 0x428A, 0},
                 {"Formula", TYPE_FORMULA, 0x8A, 0},
                 {"Authors", TYPE_TEXT, 0x8F, 0x80040000},
                 {"Readers", TYPE_TEXT, 0x9E, 0x80040000},
                 {"Combobox", TYPE_TEXT, 0xC28A, 0x40040000},
                 {"Password", TYPE_TEXT, 0x208A, 0x80040000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(SetUpField(true, c.type, ""), 0);
        EXPECT_EQ(W16(Field(), 6), c.dataType);
        EXPECT_EQ(W16(Field(), 4), c.flags);
        EXPECT_EQ(W32(Ext(), 4), c.ext1);
    }
    // Reads the records left by the last case, so Password has to stay at the end of the table.
    EXPECT_EQ(W32(Ext(), 8) & 0x20, 0x20u);  // the password bit
}

TEST_F(FieldTest, DelimitersOfAMultiValuedField) {
    ASSERT_EQ(SetUpField(true, "Text", "Multiple=Yes InputDelimiters=space,Comma DisplayDelimiter=NEWLINE"), 0);
    EXPECT_EQ(W16(Field(), 6), TYPE_TEXT_LIST);
    EXPECT_EQ(W16(Field(), 8), 0x400B);
    // The display part in the top four bits is 0 here, whereas the number field of the first test,
    // which names no delimiters at all, gets 0x3006.
    ASSERT_EQ(SetUpField(true, "Text", "Multiple=Yes InputDelimiters=none"), 0);
    EXPECT_EQ(W16(Field(), 8), 6);  // no input word found: comma and semicolon
    ASSERT_EQ(SetUpField(true, "Text", "InputDelimiters=SPACE"), 0);  // single-valued: none
    EXPECT_EQ(W16(Field(), 8), 0);
}

TEST_F(FieldTest, FormulasAreCompiledAndErrorsReturned) {
    const DWORD state[2] = {0, 1};
    // The inner quotes make this a formula that is a string constant; without them it would be a
    // name to evaluate.
    const char *dv = "\"default\"";
    ASSERT_EQ(SetupFieldData(1, item, "F", "Text", "Editable", dv, static_cast<WORD>(std::strlen(dv)), nullptr, 0,
                             "1", 1, nullptr, nullptr, 0, "Help text", "", state, &chunk),
              0);
    EXPECT_EQ(Part(0).substr(0, 4), "ZVF1");
    EXPECT_EQ(Part(1), "");
    EXPECT_EQ(Part(2).substr(0, 4), "ZVF1");
    EXPECT_EQ(Part(3), "F");
    EXPECT_EQ(Part(4), "Help text");
    // The string constant is never closed, so compiling fails and the compiler's status comes back
    // to the caller.
    EXPECT_EQ(SetupFieldData(1, item, "F", "Text", "Editable", "\"open", 5, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, "", state, &chunk),
              ERR_FORMULA_COMPILE);
    // ComputedHTML is compiled as a formula too, so an error inside the property text also reaches
    // the caller. The single quotes let the value contain a double quote.
    EXPECT_EQ(SetupFieldData(1, item, "F", "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, "ComputedHTML='\"open'", state, &chunk),
              ERR_FORMULA_COMPILE);
}

TEST_F(FieldTest, RenamingAnExistingFieldKeepsItsOtherParts) {
    ASSERT_EQ(SetUpField(true, "Keywords", "ChoiceStyle=LIST", "Editable", "Short", "x,y", "About"), 0);
    // Copied out now, because the next call moves the values within the same buffer.
    const std::string values = TextValues();
    // The name grows from 5 to 15 bytes, so the description and values behind it have to move up.
    // Choices and description are passed as null, which leaves the stored ones as they are.
    ASSERT_EQ(SetUpField(false, "Keywords", "", "Editable", "AMuchLongerName"), 0);
    EXPECT_EQ(Part(3), "AMuchLongerName");
    EXPECT_EQ(Part(4), "About");
    EXPECT_EQ(TextValues(), values);
    // The values take 2 + 4 + 2 = 8 bytes, so the whole record is 40 + 15 + 5 + 8 = 68 long.
    EXPECT_EQ(W16(Field(), 2), 40 + 15 + 5 + values.size());
}

TEST_F(FieldTest, AMarkedSecondExtendedRecordKeepsItsValues) {
    // An existing field without a second extended record: the keys that set its values
    // give it its signature and length rather than losing them.
    ASSERT_EQ(SetUpField(true, "Date/Time", ""), 0);
    // A zero signature and length stand for an absent record; the 88 bytes are its full size.
    std::memset(Ext2(), 0, 88);
    ASSERT_EQ(SetUpField(false, "Date/Time",
                    "DTYearFormat=YYYY DTMonthFormat=MMM DTDayFormat=DD Output4DigitYear=OtherCentury "
                    "Input4DigitYear=Yes DTTimeDisplay=HMS TimeStyle=Calendar DateFormat=yyMMDD TimeZone=always"),
              0);
    EXPECT_EQ(W16(Ext2(), 0), SIG_CD_EXT2FIELD);
    EXPECT_EQ(W16(Ext2(), 2), 88);
    EXPECT_EQ(Ext2()[52], 1);
    EXPECT_EQ(Ext2()[65], 2);
    EXPECT_EQ(Ext2()[66], 3);  // month and day formats in bytes of their own
    EXPECT_EQ(Ext2()[67], 2);
    EXPECT_EQ(Ext2()[73], 4);
    EXPECT_EQ(W32(Ext2(), 56), 0x8001u);
    EXPECT_EQ(Ext2()[74], 3);
    EXPECT_EQ(Field()[14], 1);
    EXPECT_EQ(Field()[16], 2);
    EXPECT_EQ(W16(Field(), 6), TYPE_TIME);
}

TEST_F(FieldTest, TheFontOfAnExistingFieldFollowsTheFontText) {
    ASSERT_EQ(SetUpField(true, "Text", ""), 0);
    const DWORD state[2] = {0, 1};
    auto setFont = [&](const char *font, DWORD isNew) {
        return SetupFieldData(isNew, item, "F", "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0, font, nullptr, 0,
                              nullptr, "", state, &chunk);
    };
    ASSERT_EQ(setFont("+Bold 14", 0), 0);
    // "+Bold" adds to the attributes and "14" sets the size. Face and colour are not mentioned, so
    // they keep the 0 of the default font.
    EXPECT_EQ(W32(Field(), 20), FONT_MAKE(0, FONT_ATTRIB_BOLD, 0, 14));
    ASSERT_EQ(setFont("12", 1), 0);  // a new field keeps its default font
    EXPECT_EQ(W32(Field(), 20), 0u);
}

TEST_F(FieldTest, HtmlAttributesGoIntoTheIdNameRecord) {
    ASSERT_EQ(SetUpField(true, "Text", "FieldHTMLID=f1 FieldHTMLClass='a b'"), 0);
    EXPECT_EQ(W16(IdName(), 0), SIG_CD_IDNAME);
    // The fixed part is 26 bytes, followed by the id, class and title with no terminators, so only
    // the stored lengths separate them: "f1" and "a b" add 2 + 3.
    EXPECT_EQ(W16(IdName(), 2), 26 + 2 + 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(IdName()) + 26, 5), "f1a b");
    // Adding a title to the existing field keeps the id and class and puts the new text behind
    // them.
    ASSERT_EQ(SetUpField(false, "Text", "FieldHTMLTitle=T"), 0);
    EXPECT_EQ(W16(IdName(), 2), 26 + 2 + 3 + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(IdName()) + 26, 6), "f1a bT");
}

TEST_F(FieldTest, TheRecordsOfAFieldDecodeAndReload) {
    // The properties are chosen so that all five records exist: OSStyle=Native brings the control
    // record and FieldHTMLName the id and name record.
    ASSERT_EQ(SetUpField(true, "Listbox", "OSStyle=Native Multiple=Yes ChoiceStyle=LIST FieldHTMLName=n "
                                     "ComputedHTML='\"<b>\"' RefreshChoices=Yes",
                    "Editable", "Pick", "one,two"),
              0);
    EXPECT_EQ(W32(Ext(), 8) & 3, 3u);
    // Each copy takes signature and length from the record itself, so a wrong length would spoil
    // the reading of the records after it.
    for (BYTE *r : {Field(), Ext(), Ext2(), Control(), IdName()})
        ASSERT_EQ(CopyCDUpdated(r, W16(r, 0), W16(r, 2), &W()), 0);
    std::string text = SaveAndReload();
    EXPECT_NE(text.find("FIELD"), std::string::npos) << text;
}
