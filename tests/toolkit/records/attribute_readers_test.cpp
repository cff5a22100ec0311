// Target property strings read back: sizes, lengths, coordinates, and property strings
// applied to records, including a whole table written and read back.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/attribute_writers.h"
#include "toolkit/records/colors.h"

using zvtest::Face;

namespace {

// The record comes back with its fields zeroed and its header filled in, so a test sets only the
// fields it cares about. Pass `length` when texts or other parts follow the fixed struct: the
// returned value holds only the struct, and the caller must supply a buffer for the rest.
template <class T>
T Make(WORD signature, size_t length = sizeof(T)) {
    T r{};
    ZVPCDWriteHeader(&r, signature, static_cast<DWORD>(length), TRUE);
    return r;
}

// Copies the i-th 4-byte value out instead of casting the pointer, because a polygon's points
// start two bytes into the buffer, behind the WORD count, and need not be aligned for a LONG.
LONG LongAt(const BYTE *p, size_t i) {
    LONG v;
    std::memcpy(&v, p + 4 * i, sizeof v);
    return v;
}

class Readers : public RecordsTest {};

TEST_F(Readers, PixelSizes) {
    struct Case {
        const char *text;
        WORD pixels;
    } cases[] = {{"1in", 96}, {"1cm", 37}, {"12pt", 16}, {"1em", 14}, {"10mm", 37}, {"2px", 2},  {"10", 10},
                 {"thin", 2}, {"MEDIUM", 4}, {"thick", 6}, {"abc", 7},  {"0", 7},     {"1.5ex", 21}, {"", 7}};
    for (const Case &c : cases) EXPECT_EQ(CalculatedPXSize(c.text, 7), c.pixels) << c.text;
    EXPECT_EQ(CalculatedPXSize(nullptr, 7), 7);
}

TEST_F(Readers, Lengths) {
    struct Case {
        const char *text;
        // Decides what happens when the text names no unit. With 0 a bare 12 becomes pixels; with
        // 1 it keeps the unit already in the value. For a lone "auto", 0 leaves the old unit and
        // number alone and 1 clears them.
        int keepUnit;
        WORD flags;
        BYTE units;
        double value;
    } cases[] = {
        {"1.000000in", 0, 0, CDLENGTH_UNITS_TWIPS, 1440}, {"50%", 0, 0, CDLENGTH_UNITS_PERCENT, 50},
        {"12", 0, 0, CDLENGTH_UNITS_PIXELS, 12},          {"12", 1, 0, CDLENGTH_UNITS_EMS, 12},
        {"3ch", 0, 0, CDLENGTH_UNITS_CHARS, 3},           {"2ex", 0, 0, CDLENGTH_UNITS_EXS, 2},
        {"auto", 0, CDLENGTH_AUTO, CDLENGTH_UNITS_EMS, 99}, {"auto", 1, CDLENGTH_AUTO, CDLENGTH_UNITS_NONE, 0},
        {"Inherit", 0, CDLENGTH_INHERIT, CDLENGTH_UNITS_EMS, 99}, {"auto 10px", 0, CDLENGTH_AUTO, 0, 0},
    };
    for (const Case &c : cases) {
        // The value starts as 99 em so that a field the parser leaves alone can be told from one
        // it sets. The rows for "auto" and "Inherit" that expect 99 rely on this.
        LENGTH_VALUE v{};
        v.Units = CDLENGTH_UNITS_EMS;
        v.Length = 99;
        ParseLengthValue(&v, c.text, c.keepUnit);
        EXPECT_EQ(v.Flags, c.flags) << c.text;
        EXPECT_EQ(v.Units, c.units) << c.text;
        EXPECT_EQ(v.Length, c.value) << c.text;
    }
}

TEST_F(Readers, Coordinates) {
    BYTE g[COORDS_MAX_BYTES];
    // The result is the number of bytes stored. Four pairs are given, but the last repeats the
    // first and only closes the shape, so three points remain: 2 bytes of count plus 3 * 8 bytes
    // of coordinates make 26.
    EXPECT_EQ(ParseCoords(session.get(), "POLYGON", "10,10,20,10,20,20,10,10", g), 26u);
    WORD count;
    std::memcpy(&count, g, 2);
    EXPECT_EQ(count, 3);
    // Values 4 and 5 are the x and y of the third point, counted from behind the 2-byte count.
    EXPECT_EQ(LongAt(g + 2, 4), 20);
    EXPECT_EQ(LongAt(g + 2, 5), 20);

    // Without a coordinate list the points come from the numbered properties. NumPoints fixes the
    // size, 2 + 2 * 8 = 18 bytes, and the absent y2 reads as 0.
    EXPECT_EQ(ParseCoords(session.get(), "poly NumPoints=2 x1=5 y1=6 x2=7", nullptr, g), 18u);
    EXPECT_EQ(LongAt(g + 2, 0), 5);
    EXPECT_EQ(LongAt(g + 2, 3), 0);
    // A polygon with too many points is refused as a whole with 0 instead of being cut, since the
    // caller's buffer has a fixed size. The limit holds for a declared NumPoints and for listed
    // pairs alike.
    EXPECT_EQ(ParseCoords(session.get(), "poly NumPoints=101", nullptr, g), 0u);
    EXPECT_EQ(ParseCoords(session.get(), "poly", "5", g), 0u);  // an x without its y is no point
    std::string many;
    for (int i = 0; i < 101; ++i) many += "1,2,";
    EXPECT_EQ(ParseCoords(session.get(), "poly", many.c_str(), g), 0u);

    // A rectangle has no count, just four LONGs, hence 16 bytes. A width of 0 and a missing height
    // are both replaced by 20, which puts the right edge at 50 + 20 = 70 and the bottom at 40 + 20
    // = 60.
    EXPECT_EQ(ParseCoords(session.get(), "rect left=50 top=40 width=0", nullptr, g), 16u);
    EXPECT_EQ(LongAt(g, 0), 50);
    EXPECT_EQ(LongAt(g, 1), 40);
    EXPECT_EQ(LongAt(g, 2), 70);
    EXPECT_EQ(LongAt(g, 3), 60);
    // When the right and bottom edges lie before the left and top ones, they win and the other two
    // move: left becomes 5 - 20 = -15 and top 3 - 20 = -17.
    ParseCoords(session.get(), "rect left=10 top=10 right=5 bottom=3", nullptr, g);
    EXPECT_EQ(LongAt(g, 0), -15);
    EXPECT_EQ(LongAt(g, 1), -17);
    // A circle is given as centre and radius but stored as its bounding box. The second value is y
    // plus the radius, 50 + 10 = 60, and the fourth is y minus the radius, 40, so the vertical
    // order is the reverse of a rectangle's.
    ParseCoords(session.get(), "circle", "100,50,10", g);
    EXPECT_EQ(LongAt(g, 0), 90);
    EXPECT_EQ(LongAt(g, 1), 60);
    EXPECT_EQ(LongAt(g, 2), 110);
    EXPECT_EQ(LongAt(g, 3), 40);
    ParseCoords(session.get(), "rect", "1,2,3,4", g);
    EXPECT_EQ(LongAt(g, 3), 4);

    // Edges at the ends of the range saturate, they never wrap.
    ParseCoords(session.get(), "rect left=99999999999 top=-99999999999 height=-5", nullptr, g);
    // The left edge is clamped first, and adding the default width of 20 must then clamp again
    // instead of overflowing. At the other end there is room, so the bottom is INT32_MIN + 20; the
    // negative height is replaced by 20 like a zero one.
    EXPECT_EQ(LongAt(g, 0), INT32_MAX);
    EXPECT_EQ(LongAt(g, 2), INT32_MAX);
    EXPECT_EQ(LongAt(g, 1), INT32_MIN);
    EXPECT_EQ(LongAt(g, 3), INT32_MIN + 20);
    ParseCoords(session.get(), "rect right=-99999999999 bottom=-2147483648", nullptr, g);
    EXPECT_EQ(LongAt(g, 0), INT32_MIN);
    EXPECT_EQ(LongAt(g, 1), INT32_MIN);
}

TEST_F(Readers, IdNameRecords) {
    // The texts of the record lie directly behind its 26 fixed bytes, so the buffer needs room
    // beyond the struct. Its full size is passed to the call as the limit for fixed part and texts
    // together.
    alignas(CDIDNAME) BYTE buffer[256] = {};
    auto *r = reinterpret_cast<CDIDNAME *>(buffer);
    *r = Make<CDIDNAME>(SIG_CD_IDNAME);
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(session.get(), r, sizeof buffer, nullptr, "Table", "TableHTMLClass=x",
                                            nullptr),
              1);
    // 26 fixed bytes plus the one-byte class "x". No padding is added for the odd length.
    EXPECT_EQ(r->Header.Length, 27);
    EXPECT_EQ(r->ClassLength, 1);

    *r = Make<CDIDNAME>(SIG_CD_IDNAME);
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(session.get(), r, sizeof buffer, nullptr, "Table", "TableName=sales Other=1",
                                            "onclick=go"),
              1);
    // The extra attributes are stored with a leading space, which makes them 11 bytes long, and
    // the name follows without a separator. Only the length fields tell where one text ends and
    // the next begins.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 26, r->Header.Length - 26), " onclick=gosales");
    EXPECT_EQ(r->OtherLength, 11);
    EXPECT_EQ(r->NameLength, 5);

    // Pieces the text lacks come from the source; a short record cuts them.
    alignas(CDIDNAME) BYTE copy[30] = {};
    auto *c = reinterpret_cast<CDIDNAME *>(copy);
    *c = Make<CDIDNAME>(SIG_CD_IDNAME);
    // The source is the record built just above, so `r` must not be reset before this call. The
    // copy has 30 - 26 = 4 bytes for texts: the new id "ab" takes two, the source's other text is
    // cut to " o", and nothing is left for the name.
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(session.get(), c, sizeof copy, r, "Table", "TableHTMLID=ab", nullptr), 1);
    EXPECT_EQ(c->IdLength, 2);
    EXPECT_EQ(c->OtherLength, 2);
    EXPECT_EQ(c->NameLength, 0);
    EXPECT_EQ(c->Header.Length, 30);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(copy) + 26, 4), "ab o");

    *r = Make<CDIDNAME>(SIG_CD_IDNAME);
    // The prefix selects the properties: a TableHTMLID means nothing to a "Layer". With no match
    // the call returns 0 and the header still gives the bare 26 bytes.
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(session.get(), r, sizeof buffer, nullptr, "Layer", "TableHTMLID=x", nullptr),
              0);
    EXPECT_EQ(r->Header.Length, 26);
}

TEST_F(Readers, BorderRecords) {
    auto b = Make<CDBORDERINFO>(SIG_CD_BORDERINFO);
    b.BorderWidthTop = 9;
    // BorderThickness sets all four sides and BorderThicknessLeft then replaces the left one, so
    // the specific property has to be applied after the general one. The old top width of 9 is
    // overwritten, and 5.9 loses its fraction.
    ApplyPropertiesToBorderRecord(session.get(), SIG_CD_BORDERINFO, &b,
                                  "BorderStyle=graphic BorderThickness=2px BorderThicknessLeft=1in OuterTop=thick "
                                  "BorderEffects=DROP_SHADOW BorderColor=#123456 PaddingLeft=4 PaddingBottom=5.9",
                                  1);
    EXPECT_EQ(b.BorderStyle, 10);
    EXPECT_EQ(b.BorderWidthTop, 2);
    EXPECT_EQ(b.BorderWidthLeft, 96);
    EXPECT_EQ(b.BorderWidthRight, 2);
    EXPECT_EQ(b.OuterWidthTop, 6);
    EXPECT_EQ(b.BorderFlags, 1);
    EXPECT_EQ(b.DropShadowWidth, 12);
    EXPECT_EQ(b.Color.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(b.Color.Component1, 0x12);
    EXPECT_EQ(b.Color.Component3, 0x56);
    EXPECT_EQ(b.InnerWidthLeft, 4);
    EXPECT_EQ(b.InnerWidthBottom, 5);

    // Works on the record filled by the first call, so the zeros below show that the old style,
    // the 96-pixel left width and the shadow width were really cleared.
    ApplyPropertiesToBorderRecord(session.get(), SIG_CD_BORDERINFO, &b,
                                  "BorderStyle=None BorderEffects=NONE BorderColor=nonsense", 0);
    EXPECT_EQ(b.BorderStyle, 0);
    EXPECT_EQ(b.BorderWidthLeft, 0);
    EXPECT_EQ(b.DropShadowWidth, 0);
    EXPECT_EQ(b.Color.Component1, 0x12);  // an unknown colour changes nothing

    // The signature argument has to name a border record. With a table's signature the call leaves
    // the record alone, even though the record's own header is right.
    auto other = Make<CDBORDERINFO>(SIG_CD_BORDERINFO);
    ApplyPropertiesToBorderRecord(session.get(), SIG_CD_TABLEBEGIN, &other, "BorderStyle=SOLID", 1);
    EXPECT_EQ(other.BorderStyle, 0);
}

TEST_F(Readers, RulesAndTheirColourRecords) {
    // Sized for the longer of the two forms. A plain colour record takes 8 bytes; a gradient
    // appends a second 6-byte colour, which makes 14.
    BYTE buffer[COLOR_RECORD_GRADIENT_SIZE] = {};
    ApplyPropertiesToHRuleRecord(session.get(), SIG_CD_COLOR, buffer, "Color=Red", 1);
    CDCOLOR c;
    std::memcpy(&c, buffer, sizeof c);
    EXPECT_EQ(c.Header.Signature, SIG_CD_COLOR);
    EXPECT_EQ(c.Header.Length, 8);
    EXPECT_EQ(c.Color.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(c.Color.Component1, 255);
    EXPECT_EQ(c.Color.Component2, 0);

    // The same buffer is changed in place. Length and gradient flag have to change together, since
    // the length tells a reader whether the second colour is there; the call after this one takes
    // both back.
    ApplyPropertiesToHRuleRecord(session.get(), SIG_CD_COLOR, buffer, "GradientColor=Blue", 0);
    std::memcpy(&c, buffer, sizeof c);
    EXPECT_EQ(c.Header.Length, 14);
    EXPECT_EQ(c.Color.Flags, COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_HASGRADIENT);
    EXPECT_EQ(buffer[sizeof c + 4], 255);  // the gradient's blue
    ApplyPropertiesToHRuleRecord(session.get(), SIG_CD_COLOR, buffer, "GradientColor=none Color=system", 0);
    std::memcpy(&c, buffer, sizeof c);
    EXPECT_EQ(c.Header.Length, 8);
    EXPECT_EQ(c.Color.Flags, COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_SYSTEMCOLOR);

    // The rule starts without a header because the call writes signature and length itself.
    // Width=5 is stored as 100 and the height that the text lacks as 7. A gradient of "none" is
    // stored as 0xFFFF, and named colours as an index, DarkBlue being 10.
    CDHRULE rule{};
    ApplyPropertiesToHRuleRecord(session.get(), SIG_CD_HRULE, &rule,
                                 "FitToWindow=no No3DShadow=YES Color=DarkBlue GradientColor=none Width=5", 1);
    EXPECT_EQ(rule.Header.Signature, SIG_CD_HRULE);
    EXPECT_EQ(rule.Header.Length, 16);
    EXPECT_EQ(rule.Flags, 0x08u | 0x01u);
    EXPECT_EQ(rule.Width, 100);
    EXPECT_EQ(rule.Height, 7);
    EXPECT_EQ(rule.Color, 10);
    EXPECT_EQ(rule.GradientColor, 0xFFFF);
}

TEST_F(Readers, PreTableRowDisplaysAndNames) {
    alignas(CDPRETABLEBEGIN) BYTE buffer[sizeof(CDPRETABLEBEGIN) + 6] = {};
    auto *r = reinterpret_cast<CDPRETABLEBEGIN *>(buffer);
    *r = Make<CDPRETABLEBEGIN>(SIG_CD_PRETABLEBEGIN);
    // Both spellings contain the words for the plain tabbed and the plain programmable display.
    // The reader has to recognise the pair, in either order and case, or it would settle on one of
    // the two and change these values.
    r->ViewerType = 5;
    r->Flags = 0x88;
    for (const char *text : {"RowDisplay=PROGRAMMABLE_TABBED", "RowDisplay=tabbed_programmable"}) {
        ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r, sizeof buffer,
                                     text, 0);
        EXPECT_EQ(r->ViewerType, 5) << text;
        EXPECT_EQ(r->Flags, 0x88u) << text;
    }
    // The switch to an animated display drops 0x80, while 0x08 stays. FIT_TO_WINDOW sets 0x01 and
    // 0x40 together, and FIXED in the next call clears both. The height is given in inches and
    // stored in twips: 0.5 * 1440 = 720.
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r, sizeof buffer,
                                 "RowDisplay=ANIMATED Transition=ONCE TableWidth=FIT_TO_WINDOW MinRowHeight=0.5", 0);
    EXPECT_EQ(r->ViewerType, 3);
    EXPECT_EQ(r->Flags, 0x08u | 0x41u);
    EXPECT_EQ(r->MinRowHeight, 720);
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r, sizeof buffer,
                                 "RowDisplay=Sideways TableWidth=FIXED TableColor=nonsense", 0);
    EXPECT_EQ(r->ViewerType, 3);  // an unknown display changes nothing
    EXPECT_EQ(r->Flags, 0x08u);
    EXPECT_EQ(r->StyleColor1, 0u);

    // The name is kept within the caller's record.
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r, sizeof buffer,
                                 "TableName='Quarterly sales'", 0);
    // The buffer has 6 bytes behind the fixed part, so the 15 characters are cut to 6.
    EXPECT_EQ(r->NameLength, 6);
    EXPECT_EQ(r->Header.Length, sizeof(CDPRETABLEBEGIN) + 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + sizeof(CDPRETABLEBEGIN), 6), "Quarte");
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, r, sizeof buffer,
                                 "TableName=abc", 0);
    // An odd name is padded with a zero byte to an even record length: NameLength says 3, but the
    // header counts 4. The byte checked below held the "r" of the earlier name, so it must be
    // written, not assumed to be zero.
    EXPECT_EQ(r->NameLength, 3);
    EXPECT_EQ(r->Header.Length, sizeof(CDPRETABLEBEGIN) + 4);
    EXPECT_EQ(buffer[sizeof(CDPRETABLEBEGIN) + 3], 0);
}

// A table with every property its records carry: written as text, read back into fresh
// records, the records are the same bytes.
TEST_F(Readers, ATableSurvivesWriterAndReader) {
    // The item has to know face 5 before the text is written: the writer turns the number into
    // "Arial" and the reader finds the number again by that name. The first two bytes of the value
    // are skipped, as the item takes only what follows them.
    const zvtest::Bytes fonts = zvtest::FontTableValue({Face(5, 0x20, "Arial")});
    item->RecordFontFaces(fonts.data() + 2, static_cast<DWORD>(fonts.size() - 2));

    auto pre = Make<CDPRETABLEBEGIN>(SIG_CD_PRETABLEBEGIN);
    pre.Flags = 0x01 | 0x04 | 0x20 | 0x100;
    pre.ViewerType = 4;
    // Here the lowest byte is red. 0x0000FF is written as Red, and 0x563412 as RGB18,52,86, from
    // 0x12, 0x34 and 0x56.
    pre.StyleColor1 = 0x0000FF;
    pre.StyleColor2 = 0x563412;
    pre.InnerBorderColor = COLOR_VALUE{COLOR_VALUE_FLAGS_ISRGB, 1, 2, 3, 0};

    auto begin = Make<CDTABLEBEGIN>(SIG_CD_TABLEBEGIN);
    begin.Flags = 0x0001 | 0x0040 | 0x0004 | 0x0080;

    auto timer = Make<CDTIMER>(SIG_CD_TIMER);
    timer.Interval = 2000;

    constexpr size_t kExtensionSize = 62;
    alignas(CDTABLEDATAEXTENSION) BYTE extension[kExtensionSize] = {};
    auto *ext = reinterpret_cast<CDTABLEDATAEXTENSION *>(extension);
    *ext = Make<CDTABLEDATAEXTENSION>(SIG_CD_TABLEDATAEXTENSION, kExtensionSize);
    ext->TabsEqual = 1;
    ext->TabIndent = 720;
    // The tab-label part is bytes 48 to 61 of the 62: the font goes to offset 48 and its 6-byte
    // colour to 56. The colour matches the font's colour number 2, which is also Red.
    ext->TabLabelPartLength = 14;
    const FONTID tabFont = FONT_MAKE(5, FONT_ATTRIB_BOLD, 2, 10);
    const COLOR_VALUE tabColor{COLOR_VALUE_FLAGS_ISRGB, 255, 0, 0, 0};
    std::memcpy(extension + 48, &tabFont, sizeof tabFont);
    std::memcpy(extension + 56, &tabColor, sizeof tabColor);

    // The title holds a single quote and the other text holds double quotes, so the writer must
    // choose a different delimiter for each and the reader must honour both.
    const std::vector<std::string> pieces = {"t1", "grid", "color:red", "It's", "data-x=\"1\"", "sales"};
    alignas(CDIDNAME) BYTE idname[128] = {};
    auto *id = reinterpret_cast<CDIDNAME *>(idname);
    WORD *lengths[6] = {&id->IdLength, &id->ClassLength, &id->StyleLength, &id->TitleLength, &id->OtherLength,
                        &id->NameLength};
    size_t used = sizeof(CDIDNAME);
    for (int k = 0; k < 6; ++k) {
        *lengths[k] = static_cast<WORD>(pieces[k].size());
        std::memcpy(idname + used, pieces[k].data(), pieces[k].size());
        used += pieces[k].size();
    }
    // Written last because the length is known only after the texts have been added up.
    ZVPCDWriteHeader(id, SIG_CD_IDNAME, static_cast<DWORD>(used), TRUE);

    char text[2048] = "";
    DWORD written[32] = {};
    // The calls append to one text and share `written`, which marks the properties already
    // present. Without it the table-begin record would add its own width and row display after
    // those of the pre-table record.
    EXPECT_EQ(CalculateTableAttributesPRETABLEString(&pre, text, sizeof text, TABLE_PROP_ALL, written), NOERROR);
    EXPECT_EQ(CalculateTableAttributesTABLEBEGINString(&begin, text, sizeof text, TABLE_PROP_ALL, written), NOERROR);
    EXPECT_EQ(CalculateTableAttributesTIMERINFOString(&timer, text, sizeof text, TABLE_PROP_ALL, written), NOERROR);
    EXPECT_EQ(CalculateTableAttributesTABLEDATAEXTENSIONString(ext, item, text, sizeof text, TABLE_PROP_ALL, written),
              NOERROR);
    EXPECT_EQ(CalculateAttributesIDNAMEString(id, text, sizeof text, "Table", TABLE_PROP_ALL, TABLE_PROP_HTML_ID,
                                              TABLE_PROP_ALL, written),
              NOERROR);
    EXPECT_STREQ(text,
                 "TableWidth=FIT_WITH_MARGINS RowDisplay=TABBED TabSide=LEFT TableBodyColor=RGB18,52,86 "
                 "TableColor=Red CellBorderColor=RGB1,2,3 BorderEffects=DROP_SHADOW TableColorStyle=Left_Top "
                 "CellBorderStyle=GROOVE RowCycleMilliseconds=2000 TabIndent=\"0.50\" TabsEqual=Yes "
                 "TabFont='Bold Red 10pt Arial' TableHTMLId='t1' TableHTMLClass='grid' TableHTMLStyle='color:red' "
                 "TableHTMLTitle=\"It's\" TableHTMLOther='data-x=\"1\"' TableHTMLName='sales' ");

    // The fresh record has nothing but its header, so any property the reader missed shows up as a
    // difference in the bytes. Properties in the text that belong to other records must be
    // ignored.
    auto pre2 = Make<CDPRETABLEBEGIN>(SIG_CD_PRETABLEBEGIN);
    EXPECT_EQ(ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_PRETABLEBEGIN, &pre2,
                                           sizeof pre2, text, 1),
              NOERROR);
    EXPECT_EQ(std::memcmp(&pre2, &pre, sizeof pre), 0);

    auto begin2 = Make<CDTABLEBEGIN>(SIG_CD_TABLEBEGIN);
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_TABLEBEGIN, &begin2, sizeof begin2,
                                 text, 1);
    EXPECT_EQ(std::memcmp(&begin2, &begin, sizeof begin), 0);

    alignas(CDTABLEDATAEXTENSION) BYTE extension2[kExtensionSize] = {};
    auto *ext2 = reinterpret_cast<CDTABLEDATAEXTENSION *>(extension2);
    *ext2 = Make<CDTABLEDATAEXTENSION>(SIG_CD_TABLEDATAEXTENSION, kExtensionSize);
    // Has to be set before the call: the reader stores a TabFont only in a record that already
    // declares its tab-label part.
    ext2->TabLabelPartLength = 14;
    font_spec specs[2];
    font_spec_mask masks[2];
    ApplyPropertiesToTableRecord(session.get(), item, specs, masks, SIG_CD_TABLEDATAEXTENSION, ext2, kExtensionSize,
                                 text, 1);
    EXPECT_EQ(std::memcmp(extension2, extension, kExtensionSize), 0);
    EXPECT_EQ(specs[0].face, 5);  // the caller's font pair holds the parsed TabFont

    alignas(CDIDNAME) BYTE idname2[128] = {};
    auto *id2 = reinterpret_cast<CDIDNAME *>(idname2);
    *id2 = Make<CDIDNAME>(SIG_CD_IDNAME);
    EXPECT_EQ(ApplyPropertiesToIDNAMERecord(session.get(), id2, sizeof idname2, nullptr, "Table", text, nullptr), 1);
    EXPECT_EQ(std::memcmp(idname2, idname, used), 0);
}

TEST_F(Readers, TableBeginWordsAndTabFontsWithoutTheLabelPart) {
    auto begin = Make<CDTABLEBEGIN>(SIG_CD_TABLEBEGIN);
    begin.Flags = 0x0040 | 0x0008 | 0x0200;
    // Nested tables take the same path. Each word clears its whole group of bits: basic takes away
    // 0x0040, Solid 0x0008 and NONE 0x0200. In the next call Extruded sets 0x0008 and solid the
    // seven bits of 0x6F80.
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_NESTEDTABLEBEGIN, &begin, sizeof begin,
                                 "RowDisplay=basic CellBorderStyle=Solid TableColorStyle=NONE TableWidth=fixed", 0);
    EXPECT_EQ(begin.Flags, 0);
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_TABLEBEGIN, &begin, sizeof begin,
                                 "TabSide=Left CellBorderStyle=Extruded TableColorStyle=solid", 0);
    EXPECT_EQ(begin.Flags, 0x0040 | 0x0008 | 0x6F80);

    auto ext = Make<CDTABLEDATAEXTENSION>(SIG_CD_TABLEDATAEXTENSION);
    ApplyPropertiesToTableRecord(session.get(), item, nullptr, nullptr, SIG_CD_TABLEDATAEXTENSION, &ext, sizeof ext,
                                 "TabFont='Bold 12pt' TabsEqual=no TabIndent=1", 0);
    EXPECT_EQ(ext.TabsEqual, 0);
    EXPECT_EQ(ext.TabIndent, 1440);
    EXPECT_EQ(ext.Header.Length, sizeof ext);  // no tab-label part: the font is not written
}

}  // namespace
