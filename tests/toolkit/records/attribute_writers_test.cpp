// Target property strings written from records.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"
#include "toolkit/records/attribute_writers.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/properties.h"

namespace {

// Zeroes the fields and writes a header for the fixed part alone. Tests that append a text must
// therefore adjust the length themselves or pass it on through the node.
template <class T>
T Make(WORD signature) {
    T r{};
    ZVPCDWriteHeader(&r, signature, sizeof r, TRUE);
    return r;
}

// An IDNAME record with its six texts.
std::vector<BYTE> IdName(const std::vector<std::string> &pieces) {
    // Starts with room for the fixed part and grows with each text. The struct is copied in at the
    // end, once its lengths and the total are known; a pointer into the vector taken earlier could
    // be left dangling by an insert.
    std::vector<BYTE> bytes(sizeof(CDIDNAME));
    CDIDNAME r{};
    WORD *lengths[6] = {&r.IdLength, &r.ClassLength, &r.StyleLength, &r.TitleLength, &r.OtherLength, &r.NameLength};
    for (int k = 0; k < 6; ++k) {
        *lengths[k] = static_cast<WORD>(pieces[k].size());
        bytes.insert(bytes.end(), pieces[k].begin(), pieces[k].end());
    }
    ZVPCDWriteHeader(&r, SIG_CD_IDNAME, static_cast<DWORD>(bytes.size()), TRUE);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

// The writers append to `text` and skip what `written` marks, so consecutive calls in a test build
// on each other. A case that needs a clean start must call Reset, which clears both: an emptied
// text with old marks would lack the properties marked before.
class Writers : public RecordsTest {
protected:
    char text[1024] = "";
    DWORD written[32] = {};
    void Reset() {
        text[0] = '\0';
        std::memset(written, 0, sizeof written);
    }
};

TEST_F(Writers, IdNamePairsAndTheirDelimiters) {
    const auto rec = IdName({"", "c", "", "", "", ""});
    const auto *idname = reinterpret_cast<const CDIDNAME *>(rec.data());
    // Asked for everything, the writer leaves out empty texts, so only the class appears. Asked
    // for property 19, the id, by its number, it writes the pair even though the value is empty.
    CalculateAttributesIDNAMEString(idname, text, sizeof text, "Table", TABLE_PROP_ALL, 19, 29, written);
    EXPECT_STREQ(text, "TableHTMLClass='c' ");
    Reset();
    CalculateAttributesIDNAMEString(idname, text, sizeof text, "Table", 19, 19, 29, written);
    EXPECT_STREQ(text, "TableHTMLId='' ");
    CalculateAttributesIDNAMEString(idname, text, sizeof text, "Table", TABLE_PROP_ALL, 19, 29, written);
    EXPECT_STREQ(text, "TableHTMLId='' ");  // one of its flags is set: nothing more

    // Values holding quotes get a delimiter they do not hold and read back unchanged.
    const auto quoted = IdName({"a'b", "x\" y='z'", "p'q\"r", "1'2\"3|4", "", "n"});
    Reset();
    CalculateAttributesIDNAMEString(reinterpret_cast<const CDIDNAME *>(quoted.data()), text, sizeof text, "Table",
                                    TABLE_PROP_ALL, 19, 29, written);
    EXPECT_STREQ(text,
                 "TableHTMLId=\"a'b\" TableHTMLClass=|x\" y='z'| TableHTMLStyle=|p'q\"r| "
                 "TableHTMLTitle=~1'2\"3|4~ TableHTMLName='n' ");
    char value[64];
    ASSERT_TRUE(ExtractProperty(text, "TableHTMLId=", value));
    EXPECT_STREQ(value, "a'b");
    ASSERT_TRUE(ExtractProperty(text, "TableHTMLClass=", value));
    EXPECT_STREQ(value, "x\" y='z'");
    ASSERT_TRUE(ExtractProperty(text, "TableHTMLTitle=", value));
    EXPECT_STREQ(value, "1'2\"3|4");

    // A text holding all four quote characters is cut before its first '~'.
    const auto all4 = IdName({"a'b\"c|d~e f='x'", "", "", "", "", ""});
    Reset();
    CalculateAttributesIDNAMEString(reinterpret_cast<const CDIDNAME *>(all4.data()), text, sizeof text, "Section",
                                    11, 11, 17, written);
    EXPECT_STREQ(text, "SectionHTMLId=~a'b\"c|d~ ");

    // The explicit 5 keeps the zero byte inside the string, so the record's IdLength is 5. The
    // value still ends at that byte, as the output is a C string.
    const auto nul = IdName({std::string("ab\0cd", 5), "", "", "", "", ""});
    Reset();
    CalculateAttributesIDNAMEString(reinterpret_cast<const CDIDNAME *>(nul.data()), text, sizeof text, "Layer", 2, 2,
                                    17, written);
    EXPECT_STREQ(text, "LayerHTMLId='ab' ");
}

TEST_F(Writers, TableRecordsReportEachPropertyOnce) {
    auto pre = Make<CDPRETABLEBEGIN>(SIG_CD_PRETABLEBEGIN);
    pre.Flags = 0x01 | 0x40 | 0x04;
    pre.InnerBorderColor = COLOR_VALUE{1, 0, 0, 9, 0};
    pre.StyleColor1 = 0x0000FF;
    // Three spellings of a colour meet in this test: a name for 0x0000FF, hex digits for this
    // entry of the colour table, and RGB with decimal parts for 0,0,9.
    pre.StyleColor2 = RGB_TABLE[17];
    auto begin = Make<CDTABLEBEGIN>(SIG_CD_TABLEBEGIN);
    begin.Flags = 0x6F80 | 0x0008;
    CalculateTableAttributesPRETABLEString(&pre, text, sizeof text, TABLE_PROP_ALL, written);
    // Sees the marks left by the call before it, so width, row display and cell border colour are
    // not repeated. The last case below shows that it writes them itself when nothing is marked.
    CalculateTableAttributesTABLEBEGINString(&begin, text, sizeof text, TABLE_PROP_ALL, written);
    EXPECT_STREQ(text,
                 "TableWidth=FIT_TO_WINDOW RowDisplay=BASIC TableBodyColor=#ceefff TableColor=Red "
                 "CellBorderColor=RGB0,0,9 BorderEffects=DROP_SHADOW TableColorStyle=Solid CellBorderStyle=RIDGE ");

    // With no flags set, a property asked for alone is written with its default, NONE or SOLID.
    // Asked for everything, the writer still gives the colour style as NONE but leaves the solid
    // border style out.
    struct Case {
        WORD flags;
        WORD property;
        const char *expected;
    } cases[] = {
        {0x0200 | 0x0100, TABLE_PROP_COLOR_STYLE, "TableColorStyle=Left "},
        {0x0000, TABLE_PROP_COLOR_STYLE, "TableColorStyle=NONE "},
        {0x0000, TABLE_PROP_CELL_BORDER_STYLE, "CellBorderStyle=SOLID "},
        {0x0000, TABLE_PROP_ALL,
         "TableWidth=FIXED RowDisplay=BASIC TableColorStyle=NONE CellBorderColor=RGB0,0,0 "},
    };
    for (const Case &c : cases) {
        Reset();
        begin.Flags = c.flags;
        CalculateTableAttributesTABLEBEGINString(&begin, text, sizeof text, c.property, written);
        EXPECT_STREQ(text, c.expected);
    }
}

// For a tabbed display 0x200 puts the tabs at the bottom, and without it no side is written here.
// For display 5 the bit 0x80 adds TABBED to the name. Display 9 comes out as BASIC.
TEST_F(Writers, PreTableRowDisplays) {
    struct Case {
        BYTE display;
        DWORD flags;
        const char *expected;
    } cases[] = {
        {1, 0, "RowDisplay=ANIMATED Transition=ADVANCE_ON_CLICK "},
        {6, 0, "RowDisplay=ANIMATED Transition=ONCE_ON_CLICK "},
        {4, 0x200, "RowDisplay=TABBED TabSide=BOTTOM "},
        {4, 0, "RowDisplay=TABBED "},
        {5, 0x88, "RowDisplay=PROGRAMMABLE_TABBED "},
        {5, 0x08, "RowDisplay=PROGRAMMABLE "},
        {8, 0, "RowDisplay=CAPTIONS "},
        {9, 0, "RowDisplay=BASIC "},
    };
    auto pre = Make<CDPRETABLEBEGIN>(SIG_CD_PRETABLEBEGIN);
    for (const Case &c : cases) {
        Reset();
        pre.ViewerType = c.display;
        pre.Flags = c.flags;
        CalculateTableAttributesPRETABLEString(&pre, text, sizeof text, TABLE_PROP_ROW_DISPLAY, written);
        EXPECT_STREQ(text, c.expected);
        // An animated display brings its Transition along although only the row display was asked
        // for. That pair must be marked too, or a later call sharing the marks would write it
        // twice.
        EXPECT_EQ(written[TABLE_PROP_TRANSITION], c.display == 1 || c.display == 6 ? 1u : 0u);
    }
    Reset();
    // The record still has the zero flags of the last case, so there is no shadow, and asking for
    // the property by itself spells that out as NONE.
    CalculateTableAttributesPRETABLEString(&pre, text, sizeof text, TABLE_PROP_BORDER_EFFECTS, written);
    EXPECT_STREQ(text, "BorderEffects=NONE ");
}

TEST_F(Writers, ImageMapAreasAndMaps) {
    std::vector<BYTE> area(sizeof(CDAREAELEMENT));
    auto a = Make<CDAREAELEMENT>(SIG_CD_AREAELEMENT);
    a.Shape = 2;
    a.TabIndex = 1;
    std::memcpy(area.data(), &a, sizeof a);
    record_storage node;
    node.signature = SIG_CD_AREAELEMENT;
    node.data = area.data();
    node.length = static_cast<DWORD>(area.size());
    CalculateAreaElementAttributesString(&node, text, sizeof text, AREA_PROP_ALL);
    EXPECT_STREQ(text, "Shape=circle TabIndex=1 ");

    auto m = Make<CDMAPELEMENT>(SIG_CD_MAPELEMENT);
    m.NameLength = 200;  // longer than the record: cut to what it holds
    std::vector<BYTE> map(sizeof m);
    std::memcpy(map.data(), &m, sizeof m);
    map.insert(map.end(), {'m', 'a', 'p', '1'});
    node.signature = SIG_CD_MAPELEMENT;
    // Taken after the insert, which may move the vector's memory. The node's length, not the
    // record's header, limits the name: the header covers only the fixed part, yet all four
    // characters are written.
    node.data = map.data();
    node.length = static_cast<DWORD>(map.size());
    Reset();
    CalculateMapElementAttributesString(&node, text, sizeof text, IMAGEMAP_PROP_ALL);
    EXPECT_STREQ(text, "MapName='map1' ");
    node.signature = SIG_CD_AREAELEMENT;  // the wrong node writes nothing
    Reset();
    CalculateMapElementAttributesString(&node, text, sizeof text, IMAGEMAP_PROP_ALL);
    EXPECT_STREQ(text, "");
    // The vector owns the bytes, so the node gives up its pointer before both go out of scope.
    node.data = nullptr;
}

TEST_F(Writers, HorizontalRules) {
    auto rule = Make<CDHRULE>(SIG_CD_HRULE);
    // 0x04 makes the rule fit the window, and the width is then a percentage: 80 becomes 80%.
    // Without it the width is in twips, so the 2880 further down gives 2880 / 1440 = 2.0 inches.
    // The height is in twips in both cases: 144 gives 0.1.
    rule.Flags = 0x04 | 0x01;
    rule.Width = 80;
    rule.Height = 144;
    rule.Color = 2;
    std::vector<BYTE> data(sizeof rule);
    std::memcpy(data.data(), &rule, sizeof rule);
    record_storage node;
    node.signature = SIG_CD_HRULE;
    node.data = data.data();
    node.length = sizeof rule;
    CalculateHRuleAttributesString(&node, text, sizeof text, HRULE_PROP_ALL, written);
    EXPECT_STREQ(text, "FitToWindow='Yes' Color='Red' Width='80%' Height='0.1' ");

    // Not fitted, 2 inches, with a system colour record behind it.
    rule.Flags = 0x01;
    rule.Width = 2880;
    std::memcpy(data.data(), &rule, sizeof rule);
    CDCOLOR color{};
    color.Header.Signature = static_cast<BYTE>(SIG_CD_COLOR);
    color.Header.Length = sizeof color;
    color.Color.Flags = COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_SYSTEMCOLOR;
    record_storage colorNode;
    colorNode.signature = SIG_CD_COLOR;
    colorNode.data = reinterpret_cast<BYTE *>(&color);
    colorNode.length = sizeof color;
    // A colour record that follows the rule takes precedence over the rule's own colour number, so
    // Red gives way to system.
    node.next = &colorNode;
    Reset();
    CalculateHRuleAttributesString(&node, text, sizeof text, HRULE_PROP_ALL, written);
    EXPECT_STREQ(text, "Color='system' Width='2.0' Height='0.1' ");
    Reset();
    // Under HRULE_PROP_ALL a rule that is not fitted has no FitToWindow pair; asked for by itself,
    // the property is written as No.
    CalculateHRuleAttributesString(&node, text, sizeof text, HRULE_PROP_FIT_TO_WINDOW, written);
    EXPECT_STREQ(text, "FitToWindow='No' ");
    node.next = nullptr;
    node.data = nullptr;
    colorNode.data = nullptr;
}

TEST_F(Writers, LayersAndLengths) {
    auto pos = Make<CDPOSITIONING>(SIG_CD_POSITIONING);
    pos.Scheme = CDPOSITIONING_SCHEME_RELATIVE;
    pos.ZIndex = 3;
    // Offsets are written as whole numbers with the fraction dropped, so 12.9 gives 12. The right
    // offset is written even when it is 0, while lengths with neither flag nor unit, such as the
    // ones left unset here, are omitted.
    pos.BrowserLeftOffset = 12.9;
    pos.Top.Units = CDLENGTH_UNITS_TWIPS;
    pos.Top.Length = 1440;
    pos.Left.Flags = CDLENGTH_AUTO;
    CalculateLayerAttributesPOSITIONINGString(&pos, text, sizeof text, LAYER_PROP_ALL, written);
    EXPECT_STREQ(text, "ZIndex=3 Scheme=relative BrowserLeftOffset=12 BrowserRightOffset=0 Top='1.000000in' "
                       "Left='auto' ");

    // A flag word and a number can appear together, as in "auto 10px". Without a flag or a unit
    // the result is empty even though the value is 7, and em values lose their fraction.
    struct Case {
        WORD flags;
        BYTE units;
        double value;
        const char *expected;
    } lengths[] = {
        {CDLENGTH_AUTO, CDLENGTH_UNITS_PIXELS, 10, "auto 10px"}, {0, CDLENGTH_UNITS_PERCENT, 50, "50%"},
        {CDLENGTH_INHERIT, 0, 0, "inherit"},                     {0, CDLENGTH_UNITS_EMS, 2.7, "2em"},
        {0, CDLENGTH_UNITS_CHARS, 4, "4ch"},                     {0, 0, 7, ""},
    };
    for (const Case &c : lengths) {
        LENGTH_VALUE v{};
        v.Flags = c.flags;
        v.Units = c.units;
        v.Length = c.value;
        char out[32] = "";
        FormatLengthValue(&v, out, sizeof out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST_F(Writers, CaptionsAndAltTexts) {
    std::vector<BYTE> caption(sizeof(CDCAPTION));
    auto c = Make<CDCAPTION>(SIG_CD_CAPTION);
    const std::string words = "It's a \"chart\"";
    c.Length = static_cast<WORD>(words.size());
    // Two lengths have to agree: c.Length counts the characters of the caption, while the header
    // counts the fixed part and the characters together.
    c.Header.Length = static_cast<WORD>(sizeof c + words.size());
    std::memcpy(caption.data(), &c, sizeof c);
    caption.insert(caption.end(), words.begin(), words.end());
    CalculateGraphicAttributesCAPTIONString(reinterpret_cast<const CDCAPTION *>(caption.data()), text, sizeof text,
                                            GRAPHIC_PROP_ALL, written);
    // The same call again with the same marks must add nothing. The caption holds both kinds of
    // quotes, so | encloses it.
    CalculateGraphicAttributesCAPTIONString(reinterpret_cast<const CDCAPTION *>(caption.data()), text, sizeof text,
                                            GRAPHIC_PROP_ALL, written);
    EXPECT_STREQ(text, "Caption=|It's a \"chart\"| ");
    // A caption record handed to the border writer is not an error: the call returns NOERROR and
    // leaves the text as it was.
    EXPECT_EQ(CalculateGraphicAttributesBORDERString(caption.data(), text, sizeof text, GRAPHIC_PROP_ALL, written),
              NOERROR);
    EXPECT_STREQ(text, "Caption=|It's a \"chart\"| ");
}

TEST_F(Writers, APairThatDoesNotFitIsLeftOutWhole) {
    auto pre = Make<CDPRETABLEBEGIN>(SIG_CD_PRETABLEBEGIN);
    pre.Flags = 0x04;
    // The first two pairs take 17 characters each, which makes 34 plus the terminator. The 15
    // characters of "TableBodyColor=" alone would exceed the 39 available, so the call returns 257
    // and the text ends cleanly after the second pair.
    char small[40] = "";
    EXPECT_EQ(CalculateTableAttributesPRETABLEString(&pre, small, sizeof small, TABLE_PROP_ALL, written), 257);
    EXPECT_STREQ(small, "TableWidth=FIXED RowDisplay=BASIC ");
    EXPECT_EQ(written[TABLE_PROP_WIDTH], 1u);
    EXPECT_EQ(written[TABLE_PROP_BODY_COLOR], 0u);  // not written, not marked
    // Neither a text without an end nor a NULL text is touched.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The four characters fill the array without a terminator, so there is no end to append to,
    // and searching beyond the given size would leave the array.
    EXPECT_EQ(CalculateTableAttributesPRETABLEString(&pre, full, sizeof full, TABLE_PROP_ALL, nullptr), 257);
    EXPECT_EQ(full[3], 'd');
    EXPECT_EQ(CalculateTableAttributesPRETABLEString(&pre, nullptr, 100, TABLE_PROP_ALL, nullptr), 257);
}

}  // namespace
