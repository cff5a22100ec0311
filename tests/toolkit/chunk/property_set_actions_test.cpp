// The target property actions that write: property text applied to graphics, links,
// paragraphs and layers (2437), and one HTML identity string set (2422).
#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/chunk/target_types.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// Each test builds a body with a RecordBuilder, binds it, runs an action through Apply and then
// reads the stored records back in decoded form, so a change counts only once it has reached the
// body.
class PropertySet : public EngineTest {
protected:
    // The chunk is defined anew for each call and deleted after it, so a second Apply finds its
    // part in the records as the first one left them. For 2437 the property text goes in str1; for
    // 2422 the identity string goes in str2 and str1 is null.
    STATUS Apply(const char *definition, WORD action, DWORD p1, DWORD p2, const char *str1, const char *str2 = nullptr) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        EXPECT_NE(chunk, nullptr);
        const STATUS status = chunk->AlterRichText(action, p1, p2, 0, 0, str1, str2, nullptr, nullptr);
        delete chunk;
        return status;
    }
    // Names of the stored records, with the text of text, alternate-text and target records.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        // Taken by value, since the name is extended below and the decoded line must stay as it
        // is.
        for (auto [name, line] : DecodedRecords()) {
            const size_t tail = line.find("tail=\"");
            const size_t text = line.find("text=\"");
            // The text runs from the opening quote to the last quote of the line, so quotes inside
            // the text are kept. This relies on the field being the last quoted one: a line ending
            // in tail="Four" turns CAPTION into "CAPTION Four".
            if (tail != std::string::npos) name += " " + line.substr(tail + 6, line.rfind('"') - tail - 6);
            if (text != std::string::npos) name += " " + line.substr(text + 6, line.rfind('"') - text - 6);
            out.push_back(name);
        }
        return out;
    }
    // The decoded line of the first record of that name.
    std::string Line(const std::string &name) {
        // The whole name must match, so asking for IDNAME passes over IDNAME_FF7B. With no such
        // record the result is an empty string.
        for (const auto &[record, line] : DecodedRecords())
            if (record == name) return line;
        return "";
    }
    size_t Count(const std::string &name) {
        size_t n = 0;
        // rfind from position 0 is a prefix test. "ALTTEXT" therefore counts alternate texts with
        // any content, "ALTTEXT Other" just those starting with that text, and "BEGIN" leaves out
        // V4HOTSPOTBEGIN, where the word is not at the start.
        for (const std::string &s : Names()) n += s.rfind(name, 0) == 0;
        return n;
    }
};

TEST_F(PropertySet, AlternateTextIsInsertedOnceThenReplaced) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 1, 1).Text("after");
    Bind(b);
    ASSERT_EQ(Apply("Graphic 1", 2437, TARGET_GRAPHIC, 0, "AltText='A picture'"), NOERROR);
    std::vector<std::string> names = Names();
    // Guards the index arithmetic below: with fewer than three names, size() - 3 would wrap around
    // to a huge index.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 3], "ALTTEXT A picture");  // inside the graphic, ahead of its END
    EXPECT_EQ(names[names.size() - 2], "END");
    // The new text is shorter than the old (5 bytes against 9), so the stored record has to change
    // size. The caption is new at this point and must be added beside the alternate text without
    // doubling it.
    ASSERT_EQ(Apply("Graphic 1", 2437, TARGET_GRAPHIC, 0, "AltText='Other' Caption='Seen'"), NOERROR);
    EXPECT_EQ(Count("ALTTEXT"), 1u);
    EXPECT_EQ(Count("ALTTEXT Other"), 1u);
    EXPECT_EQ(Count("CAPTION Seen"), 1u);
    EXPECT_TRUE(item->Modified);
}

TEST_F(PropertySet, CaptionOfTheSameLengthKeepsItsRecord) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 1, 1).Text("after");
    Bind(b);
    ASSERT_EQ(Apply("Graphic 1", 2437, TARGET_GRAPHIC, 0, "Caption='Four' CaptionFont='Bold 14'"), NOERROR);
    const std::string first = Line("CAPTION");
    // The closing quote is part of the search, so a longer caption that merely starts with Four
    // would not pass.
    ASSERT_NE(first.find("tail=\"Four\""), std::string::npos);
    // Four and Five are both 4 bytes, so the record length can stay. This text names no font, and
    // the FontID set by the first call has to survive; a record rebuilt from defaults would lose
    // it.
    ASSERT_EQ(Apply("Graphic 1", 2437, TARGET_GRAPHIC, 0, "Caption='Five' CaptionPosition='CENTERED'"), NOERROR);
    const std::string second = Line("CAPTION");
    EXPECT_NE(second.find("tail=\"Five\""), std::string::npos);
    EXPECT_EQ(DecodedField(first, "len="), DecodedField(second, "len="));
    EXPECT_EQ(DecodedField(first, "FontID="), DecodedField(second, "FontID="));
    EXPECT_EQ(DecodedField(second, "Position="), "1");
    EXPECT_EQ(Count("CAPTION"), 1u);
}

TEST_F(PropertySet, LinkTargetFrameAndIdentity) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x");
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 11, 0x1000, "http://x").Text("link").HotspotEnd().Text("y");
    Bind(b);
    ASSERT_EQ(Apply("URLLink 1", 2437, TARGET_URLLINK, 0, "Target='_blank' Class='external'"), NOERROR);
    // The full list is compared, so a stray extra record fails too. The frame goes directly behind
    // the hotspot's begin record and the identity directly ahead of its end record.
    EXPECT_EQ(Names(), (std::vector<std::string>{"PABDEFINITION", "PABREFERENCE", "TEXT x", "V4HOTSPOTBEGIN",
                                                 "TARGET _blank", "TEXT link", "IDNAME external", "V4HOTSPOTEND", "TEXT y"}));
    // The length counts the characters of the class alone: 8 for external, then 3 for ext after
    // the second call.
    EXPECT_EQ(DecodedField(Line("IDNAME"), "ClassLength="), "8");
    // Again: the frame is rewritten and the identity rebuilt, none added.
    ASSERT_EQ(Apply("URLLink 1", 2437, TARGET_URLLINK, 0, "Target='top' Class='ext'"), NOERROR);
    EXPECT_EQ(Count("TARGET top"), 1u);
    EXPECT_EQ(Count("IDNAME"), 1u);
    EXPECT_EQ(DecodedField(Line("IDNAME"), "ClassLength="), "3");
}

TEST_F(PropertySet, ParagraphGetsABorderAheadOfItsReference) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a").Paragraph().PabReference(1).Text("b");
    Bind(b);
    ASSERT_EQ(Apply("Paragraph 2", 2437, TARGET_PARAGRAPH, 0, "BorderStyle='DOUBLE' BorderThickness='2'"), NOERROR);
    // The border has to stand between the PARAGRAPH that ends the first paragraph and the
    // reference that opens the second. Placed after the reference or in the first paragraph, it
    // would break this order.
    EXPECT_EQ(Names(), (std::vector<std::string>{"PABDEFINITION", "PABREFERENCE", "TEXT a", "PARAGRAPH", "BORDERINFO",
                                                 "PABREFERENCE", "TEXT b"}));
    EXPECT_EQ(DecodedField(Line("BORDERINFO"), "BorderStyle="), "2");
}

TEST_F(PropertySet, RuleIsChangedInPlace) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).HorizontalRule(2880, 10, 3).Text("after");
    Bind(b);
    // Yes and YES are both accepted, so the case of the value does not matter. The two flags add
    // up to 0x0C, and the next call shows which is which: turning FitToWindow off clears 0x04 and
    // leaves 0x08 for No3DShadow, which that text does not mention.
    ASSERT_EQ(Apply("HorizontalRule 1", 2437, TARGET_HR, 0, "FitToWindow='Yes' No3DShadow='YES' Color='none'"),
              NOERROR);
    EXPECT_EQ(Names(), (std::vector<std::string>{"PABDEFINITION", "PABREFERENCE", "HRULE", "TEXT after"}));
    EXPECT_EQ(DecodedField(Line("HRULE"), "Flags="), "0x0000000C");
    EXPECT_EQ(DecodedField(Line("HRULE"), "Color="), "65535");
    // One inch is 1440 twips, so a width taken from this text would differ from the 2880 the rule
    // was built with.
    ASSERT_EQ(Apply("HorizontalRule 1", 2437, TARGET_HR, 0, "FitToWindow='No' Width='1in'"), NOERROR);
    EXPECT_EQ(DecodedField(Line("HRULE"), "Flags="), "0x00000008");
    EXPECT_EQ(DecodedField(Line("HRULE"), "Width="), "2880");  // sizes are not read from the text
}

TEST_F(PropertySet, LayerBackgroundRepeat) {
    const struct {
        const char *value;
        // The values are given in lower, upper and mixed case, since case must not matter. The
        // unknown word diagonal ends as 0, which is also what the zeroed record started with, and
        // the action still succeeds.
        const char *repeat;
    } cases[] = {{"once", "1"}, {"VERTICAL", "2"}, {"horizontally", "3"}, {"Tile", "4"}, {"diagonal", "0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        RecordBuilder b;
        // The layer holds a positioning record and a background record in its own begin and end
        // pair. One property text has to reach both: ZIndex in the first, BackgroundRepeat in the
        // second.
        b.PabDefinition(1).PabReference(1).Begin(SIG_CD_LAYER).Add(SIG_CD_LAYER, CDLAYER{});
        b.Add(SIG_CD_POSITIONING, CDPOSITIONING{}).Begin(SIG_CD_BACKGROUNDPROPERTIES);
        b.Add(SIG_CD_BACKGROUNDPROPERTIES, CDBACKGROUNDPROPERTIES{}).End(SIG_CD_BACKGROUNDPROPERTIES);
        b.Text("in layer").End(SIG_CD_LAYER).Text("after");
        Bind(b);
        const std::string properties = std::string("ZIndex='3' BackgroundRepeat='") + c.value + "'";
        ASSERT_EQ(Apply("Layer 1", 2437, TARGET_LAYER, 0, properties.c_str()), NOERROR);
        EXPECT_EQ(DecodedField(Line("BACKGROUNDPROPERTIES"), "Repeat="), c.repeat);
        EXPECT_EQ(DecodedField(Line("POSITIONING"), "ZIndex="), "3");
        // Each pass binds a new body under the same field name, so the item and the stored field
        // of this pass must both go first; otherwise old records would still be there for the next
        // scan. The pointer is cleared so that no deleted item is left behind after the last pass.
        delete item;
        item = nullptr;
        ASSERT_EQ(NSFItemDelete(note, "Body", 4), NOERROR);
    }
}

TEST_F(PropertySet, HtmlValueOfCellsIsWrittenWhereTheRowHasNone) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).TableBegin().TableCell(0, 0, 0, 1440).Text("a");
    b.TableCell(0, 1, 1440, 2880).Text("b").TableEnd();
    b.IdName("one", "first").Text("after");
    Bind(b);
    // With a first parameter of 3 the string becomes the class, and with 2, as in the later call,
    // the id. Here the second parameter is 2 and the string goes to the cells of the row; the
    // table test passes 1.
    ASSERT_EQ(Apply("Table 1; Row 1", 2422, 3, 2, nullptr, "cellclass"), NOERROR);
    const std::vector<std::string> cells = {"TABLECELL", "TEXT a", "IDNAME_FF7B cellclass\\0", "TABLECELL", "TEXT b",
                                            "IDNAME_FF7B cellclass\\0", "TABLEEND"};
    const std::vector<std::string> names = Names();
    EXPECT_NE(std::search(names.begin(), names.end(), cells.begin(), cells.end()), names.end());  // one per cell
    // The stored text ends in a zero byte that the length leaves out: cellclass counts as 9.
    EXPECT_EQ(DecodedField(Line("IDNAME_FF7B"), "ClassLength="), "9");
    // The existing identity one/first gets a new id of 10 characters, while its class first keeps
    // its length of 5. The IDNAME_FF7B records of the cells are not looked at here, as Line
    // matches whole names.
    ASSERT_EQ(Apply("Everything", 2422, 2, 0, nullptr, "identifier"), NOERROR);
    EXPECT_EQ(DecodedField(Line("IDNAME"), "IdLength="), "10");
    EXPECT_EQ(DecodedField(Line("IDNAME"), "ClassLength="), "5");
}

TEST_F(PropertySet, HtmlValueOfATableReadsBackAsItsProperty) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Begin(SIG_CD_PRETABLEBEGIN, 1).PreTableBegin(1, 1, 4, 0, "t");
    b.End(SIG_CD_PRETABLEBEGIN, 1).TableBegin().TableCell(0, 0, 0, 1440).Text("a").TableEnd().Text("after");
    Bind(b);
    ASSERT_EQ(Apply("Table 1", 2422, 3, 1, nullptr, "tcls"), NOERROR);
    // A second chunk is defined after the change, so the class is read from the stored records and
    // not from anything the first chunk kept.
    TavixRTChunk *table = item->DefineChunk("Table 1");
    EXPECT_STREQ(table->GetTargetProperties("Table", "TableHTMLClass"), "tcls");
    delete table;
    // Whatever the action inserted around the table, the container records must still pair up.
    EXPECT_EQ(Count("BEGIN"), Count("END"));
}

}  // namespace
