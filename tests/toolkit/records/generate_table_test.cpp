// Layers and tables: positions, backgrounds and paragraphs of layers; margins, pre-table
// records, cells, column definitions, cell contents, nesting and the column limit of
// tables; the cell border grammar.
#include <cstring>
#include <string>
#include <vector>

#include "generator_fixture.h"
#include "toolkit/records/generator_support.h"

using namespace gentest;
using zvtest::RecordBuilder;

namespace {

// Fills the session state that the table and layer generators read: column widths and properties,
// the pending hide formula and two process-wide switches. The generators run through the inherited
// ctx, and the tests then read the output records back by byte offset.
class TableTest : public GeneratorTest {
protected:
    void TearDown() override {
        // Columns stores pointers to string literals here, which the session does not own, so they
        // are cleared before the base teardown gets the session.
        for (auto &p : session->priv->table_column_props) p = nullptr;
        // Both switches are globals and outlive the fixture; a test that leaves one at 1 would
        // change the output of the tests after it.
        global_hideformula_table = 0;
        global_adjustable_table = 0;
        GeneratorTest::TearDown();
    }
    // Seeds one nesting level with column widths and their sum, so {2000, 2000, 2000} gives a
    // total of 6000. The total is a WORD, so widths must add up to at most 65535. Properties are
    // not kept per level: a call for level 1 replaces those set for level 0. Widths left from a
    // longer earlier call stay in place.
    void Columns(int level, std::vector<WORD> widths, std::vector<const char *> properties = {}) {
        _internal_SESS *s = session->priv;
        s->table_total_width = 0;
        for (size_t k = 0; k < widths.size(); ++k) {
            s->table_column_widths[level][k] = widths[k];
            s->table_total_width = static_cast<WORD>(s->table_total_width + widths[k]);
            // Columns without an entry get null, so no property string of an earlier call
            // survives. The cast only satisfies the slot's type; the literals must not be written
            // to.
            s->table_column_props[k] = k < properties.size() ? const_cast<char *>(properties[k]) : nullptr;
        }
    }
    // Leaves a hide formula pending for the next generator. The bytes are copied with an explicit
    // length and no terminator, and nothing checks them against the size of the buffer.
    void Formula(std::string_view bytes) {
        pending_hide_formula_info &f = session->priv->pending_hide_formula;
        std::memcpy(f.bytes, bytes.data(), bytes.size());
        f.length = static_cast<WORD>(bytes.size());
    }
    // Copies the value out because a byte offset in a record need not be aligned for the
    // floating-point member.
    static LENGTH_VALUE Length(const record_storage *n, size_t at) {
        LENGTH_VALUE v;
        std::memcpy(&v, n->data + at, sizeof v);
        return v;
    }
    // Collects the paragraph ids that the output refers to, in output order, from the word at
    // offset 2 of each reference.
    std::vector<WORD> References() {
        std::vector<WORD> ids;
        for (record_storage *n : Out())
            if (n->signature == SIG_CD_PABREFERENCE) ids.push_back(Word(n, 2));
        return ids;
    }
};

}  // namespace

// ---- Layers ----

TEST_F(TableTest, ALayerTakesItsPositionFromTheTextAndItsProperties) {
    // The item already uses paragraph id 7, so the layer has to take 8 for its own definition.
    RecordBuilder b;
    b.PabDefinition(7).PabReference(7).Text("x");
    AppendValues(b.Items());
    ASSERT_NE(Load(), nullptr);
    // The image holds the value and the given entry marks it as set; the new definition is
    // expected to carry this centring at offset 6.
    ctx->pab_image[0].JustifyMode = JUSTIFY_CENTER;
    ctx->pab_fields.given[0][PAB_GIVEN_JUSTIFY] = 1;
    // Text another call left in the session's text buffer is no hide-when formula.
    std::memcpy(session->text_buffer, "stale", 5);
    session->text_length = 5;
    // The last argument is a semicolon list: the first two lengths go to the positioning record,
    // the last two to the box size record. Properties win over the list, so width=50px replaces
    // 30px, while 40px stays because no height is given.
    ASSERT_EQ(GenerateLayer(3, ctx.get(), "Scheme=relative width=50px Text='Hello' TextFont='Bold' LayerHTMLClass=box",
                            "10px;2in;30px;40px"),
              0);
    EXPECT_EQ(item->Modified, 1);  // it holds a new paragraph definition
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_LAYER), SIG_CD_LAYER, SIG_CD_IDNAME, SIG_CD_POSITIONING, SIG_CD_BOXSIZE,
                                 SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                 End(SIG_CD_LAYER)}));
    auto out = Out();
    EXPECT_EQ(Word(out[0], 2), 2);  // version
    EXPECT_EQ(out[1]->length, 20u);
    const record_storage *position = out[3];
    EXPECT_EQ(position->data[2], CDPOSITIONING_SCHEME_RELATIVE);
    EXPECT_EQ(Dword(position, 4), 3u);
    EXPECT_EQ(Length(position, 8).Length, 10.0);
    EXPECT_EQ(Length(position, 8).Units, CDLENGTH_UNITS_PIXELS);
    // Inches are stored as twips, 2 x 1440 = 2880, while the pixel lengths keep their own unit.
    EXPECT_EQ(Length(position, 32).Length, 2880.0);
    EXPECT_EQ(Length(position, 32).Units, CDLENGTH_UNITS_TWIPS);
    EXPECT_EQ(Length(out[4], 8).Length, 50.0);   // width= over the text's 30px
    EXPECT_EQ(Length(out[4], 32).Length, 40.0);
    const record_storage *def = out[6];
    EXPECT_EQ(Word(def, 4), 8);  // above every id of the item
    EXPECT_EQ(Word(def, 6), JUSTIFY_CENTER);
    EXPECT_EQ(Word(out[7], 2), 8);
    EXPECT_EQ(Tail(out[8], 8), "Hello");
    EXPECT_EQ(FONT_ATTRIB(Dword(out[8], 4)), FONT_ATTRIB_BOLD);
    EXPECT_EQ(ctx->last_pab_id, 8);
    SaveAndReload();
}

TEST_F(TableTest, ALayerWithoutPositionsKeepsItsDefaultsAndCarriesAPendingFormula) {
    Formula(std::string("\x01\x02\x03", 3));
    // Neither the unknown position value nor the null position list is an error: the scheme falls
    // back to absolute, the position has no unit and the box gets 100.
    ASSERT_EQ(GenerateLayer(1, ctx.get(), "position=sticky", nullptr), 0);
    const record_storage *position = Find(SIG_CD_POSITIONING);
    EXPECT_EQ(position->data[2], CDPOSITIONING_SCHEME_ABSOLUTE);
    EXPECT_EQ(Length(position, 8).Units, 0);
    EXPECT_EQ(Length(Find(SIG_CD_BOXSIZE), 8).Length, 100.0);
    const record_storage *def = Find(SIG_CD_PABDEFINITION);
    EXPECT_TRUE(Word(def, 62) & PABFLAG_HIDE_IF);
    const record_storage *hide = Find(SIG_CD_PABHIDE);
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(Word(hide, 4), Word(def, 4));
    // The formula starts at offset 14 and has 3 bytes, which makes 17; the record is one byte
    // longer to end on an even length. That is why the next check reads just 3 bytes.
    EXPECT_EQ(hide->length, 18u);
    EXPECT_EQ(Tail(hide, 14, 3), "\x01\x02\x03");
    EXPECT_EQ(ctx->hide_formula_pab_id, Word(def, 4));
    // Text starts at offset 8 of its record, so a length of 8 means a text record with no
    // characters.
    EXPECT_EQ(Find(SIG_CD_TEXT)->length, 8u);
    SaveAndReload();
}

TEST_F(TableTest, LayerBackgroundsOpenTheirConstructOnlyForAnImage) {
    // A lower-case background-image opens the construct, but only the colour is written inside it
    // and no resource record follows.
    ASSERT_EQ(GenerateLayer(1, ctx.get(), "background-image=url(x.gif) background-color=#102030", ""), 0);
    const std::vector<WORD> all = Constructs();
    // Index 4 is the first background record because this layer has no HTML class and so no id
    // record: its begin, layer, positioning and box size records come first.
    EXPECT_EQ(std::vector<WORD>(all.begin() + 4, all.begin() + 7),
              (std::vector<WORD>{Begin(SIG_CD_BACKGROUNDPROPERTIES), SIG_CD_BACKGROUNDCOLOR,
                                 End(SIG_CD_BACKGROUNDPROPERTIES)}));
    EXPECT_EQ(Find(SIG_CD_RESOURCE), nullptr);
    EXPECT_EQ(Find(SIG_CD_BACKGROUNDCOLOR)->data[4], 0x10);

    ASSERT_EQ(GenerateLayer(2, ctx.get(),
                            "BackgroundImage=sky.gif BackgroundServer=Hub/Org BackgroundFilePath=img/sky.gif "
                            "BackgroundReplica=85257A1B00112233 BackgroundRepeat=vertical",
                            ""),
              0);
    // The first layer wrote no resource, so the first one found belongs to this layer. The third
    // layer's needs a skip of 1 below.
    const record_storage *resource = Find(SIG_CD_RESOURCE);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(Dword(resource, 4), 0x000Cu);
    // The server name's length, 7 for Hub/Org. The 11 characters of the file path follow it
    // directly at offset 28, with no separator or terminator.
    EXPECT_EQ(Word(resource, 14), 7);
    EXPECT_EQ(Tail(resource, 28, 7 + 11), "Hub/Orgimg/sky.gif");
    // The replica id begins after the 18 characters of server and path. Its low half is stored
    // first, so the leading eight hex digits sit 4 bytes in, and the image name follows the full 8
    // bytes.
    EXPECT_EQ(Dword(resource, 28 + 18 + 4), 0x85257A1Bu);
    EXPECT_EQ(Tail(resource, 28 + 18 + 8, 7), "sky.gif");
    EXPECT_EQ(Find(SIG_CD_BACKGROUNDPROPERTIES)->data[2], 2);
    EXPECT_EQ(Count(SIG_CD_BEGIN) - Count(SIG_CD_END), 0);

    ASSERT_EQ(GenerateLayer(3, ctx.get(), "BackgroundImage=a.gif TempOption=5 BackgroundRepeat=once", ""), 0);
    // TempOption replaces the option value 0x000C that the previous layer got without it.
    EXPECT_EQ(Dword(Find(SIG_CD_RESOURCE, 1), 4), 5u);
    EXPECT_EQ(Find(SIG_CD_BACKGROUNDPROPERTIES, 1)->data[2], 1);
    // Without any background key, no background construct at all.
    ASSERT_EQ(GenerateLayer(4, ctx.get(), "", ""), 0);
    // Four layers open one construct each and the first three add a background construct, which
    // makes 7.
    EXPECT_EQ(Count(SIG_CD_BEGIN), 4 + 3);
    SaveAndReload();
}

// ---- Tables ----

TEST_F(TableTest, CellBordersFollowTheirGrammar) {
    // Characters fill the sides in the order bits 8-11, 12-15, 0-3, 4-7 of the word, and the last
    // one repeats for sides not given. In "1S9" the 1 and S give 0x11 on top and 9 fills the two
    // low sides: 0x1199. An unknown letter counts as 0, and a fifth character is ignored. The byte
    // keeps two bits per side in the same layout: 2 for a double or a width of 2, 1 for the other
    // non-zero widths here.
    const struct {
        const char *value;
        BYTE byte;
        WORD word;
    } cases[] = {{"S", 0x55, 0x1111}, {"D0", 0x20, 0x0200}, {"3", 0x55, 0x3333}, {"", 0x00, 0x0000},
                 {"sdnD", 0x98, 0x2120}, {"x2", 0x8A, 0x2022}, {"1S9", 0x55, 0x1199}, {"SDS1x", 0x95, 0x2111}};
    for (const auto &c : cases) {
        // A new value for each case, so sides set by one string cannot show up in the next.
        zvgen::CellBorders b;
        zvgen::ApplyCellBorder(c.value, &b);
        EXPECT_EQ(b.byte, c.byte) << c.value;
        EXPECT_EQ(b.word, c.word) << c.value;
    }
}

TEST_F(TableTest, MarginsGiveTheTableItsLeftEdgeAndWidth) {
    // Margins are inches from the page's left edge, and the width is right minus left: (8.5 - 1) x
    // 1440 = 10800. A missing margin defaults to 1 or 8.5. Fitting to the window ignores the given
    // margin and uses 1080 and 11520. A margin that is not a number counts as 0, which leaves 8.5
    // x 1440 = 12240.
    const struct {
        const char *properties;
        LONG left, width;
    } cases[] = {{"TableMarginRight=8.5 TableMarginLeft=1", 1440, 10800},
                 {"", 1440, 10800},
                 {"TableMarginLeft=0.5", 720, 11520},
                 {"TableMarginLeft=2 TableWidth=fit_to_window", 1080, 11520},
                 // Margins past what twips can count saturate; they never wrap.
                 {"TableMarginLeft=-1e300 TableMarginRight=1e300", INT32_MIN, INT32_MAX},
                 {"TableMarginLeft=1e300", INT32_MAX, 12240 - INT32_MAX},
                 {"TableMarginLeft=nan", 0, 12240}};
    for (const auto &c : cases) {
        LONG left = 0, width = 0;
        zvgen::TableExtent(c.properties, &left, &width);
        EXPECT_EQ(left, c.left) << c.properties;
        EXPECT_EQ(width, c.width) << c.properties;
    }
}

TEST_F(TableTest, AMarginFarPastThePageKeepsItsCellsInOrder) {
    // The saturated margin plus the column widths stays countable: every cell keeps its
    // right edge at or past its left one, at the largest position a record holds.
    Columns(0, {471, 1000});
    // Table properties reach GenerateTable through ctx->str1, not through a parameter as they do
    // for a layer.
    ctx->str1 = "TableMarginLeft=1e300";
    ASSERT_EQ(GenerateTable(2, 1, ctx.get()), 0);
    for (int k = 0; k < 2; ++k) {
        const record_storage *cell = Find(SIG_CD_TABLECELL, k);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(Word(cell, 4), 0xFFFF);
        EXPECT_EQ(Word(cell, 6), 0xFFFF);
    }
    SaveAndReload();
}

TEST_F(TableTest, AThreeByTwoTableHasSixCellsAndThreeColumnDefinitions) {
    Columns(0, {1000, 2000, 3000});
    ASSERT_EQ(GenerateTable(3, 2, ctx.get()), 0);
    EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), 1);
    EXPECT_EQ(Count(SIG_CD_TABLECELL), 6);
    EXPECT_EQ(Count(SIG_CD_PABDEFINITION), 3);
    EXPECT_EQ(Count(SIG_CD_TABLEEND), 1);
    // With no table properties there is nothing to put in front of the table, so it starts without
    // a pre-table record.
    EXPECT_EQ(Count(SIG_CD_PRETABLEBEGIN), 0);
    // Six references to the column definitions (base 2), then the one after the table.
    const std::vector<WORD> refs = References();
    ASSERT_EQ(refs.size(), 7u);
    // The second row refers to the ids of the first instead of defining its columns again, which
    // is why six cells need only three definitions.
    EXPECT_EQ(std::vector<WORD>(refs.begin(), refs.begin() + 6), (std::vector<WORD>{3, 4, 5, 3, 4, 5}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Word(Find(SIG_CD_PABDEFINITION, k), 4), 3 + k);
    const record_storage *cell = Find(SIG_CD_TABLECELL, 4);  // row 1, column 1
    EXPECT_EQ(cell->data[2], 1);
    EXPECT_EQ(cell->data[3], 1);
    // A cell starts at the table's left edge plus the widths before it: 1440 + 1000 = 2440. It
    // ends after its own 2000, at 4440.
    EXPECT_EQ(Word(cell, 4), 1440 + 1000);
    EXPECT_EQ(Word(cell, 6), 1440 + 3000);
    EXPECT_EQ(Word(cell, 8), 0);  // not adjustable
    EXPECT_EQ(cell->data[10], 0x55);
    EXPECT_EQ(cell->data[11], CDTABLECELL_V42BORDER);
    EXPECT_EQ(Word(cell, 12), 0x1111);
    EXPECT_EQ(cell->data[14], 1);
    EXPECT_EQ(cell->data[15], 1);
    const record_storage *column = Find(SIG_CD_PABDEFINITION, 2);
    // Column 2 starts at 1440 + 1000 + 2000 = 4440, and its text is inset by 40 on both sides:
    // from 4480 at the least to 7440 - 40 = 7400.
    EXPECT_GE(Word(column, 14), 1440 + 3000 + 40);
    EXPECT_EQ(Word(column, 16), 1440 + 6000 - 40);
    EXPECT_EQ(Word(column, 68), PABFLAG2_RM_OFFSET | PABFLAG2_RM_DEFAULT);
    EXPECT_EQ(Word(column, 82), 100);
    const record_storage *begin = Find(SIG_CD_TABLEBEGIN);
    EXPECT_EQ(Word(begin, 2), 1440);
    EXPECT_EQ(Word(begin, 4), 40);
    EXPECT_EQ(Word(begin, 6), 60);
    EXPECT_EQ(Word(begin, 12), CDTABLE_V4_BORDERS);
    EXPECT_EQ(Out().back()->signature, SIG_CD_TEXT);
    EXPECT_EQ(ctx->last_pab_id, 5);
    SaveAndReload();
}

TEST_F(TableTest, TablePropertiesWriteMarginsPreTableRecordsAndCellContents) {
    // The three columns cover three cases: properties with a Text key, properties without one, and
    // no properties at all.
    Columns(0, {2000, 2000, 2000},
            {"Text='Name' CellColor=red TabLabel='First' RowHeight=0.5 VertAlign=Center TextFont='Blue'",
             "CellColor=yellow CellHTMLClass=c BackgroundImage=bg.gif Repeat=center", nullptr});
    global_adjustable_table = 1;
    ctx->str1 = "TableMarginLeft=1 TableMarginRight=8.5 TableName='Sales' BorderStyle=SOLID BorderColor=blue "
                "TabIndent=0.5 TableHTMLClass=grid CellBorder=D0 RowCycleMilliseconds=500 ColumnSpacing=0.1";
    ASSERT_EQ(GenerateTable(3, 1, ctx.get()), 0);
    const std::vector<WORD> all = Constructs();
    // The order matters here: the margin paragraph comes first, then the pre-table records inside
    // their own bracket, and only then the table and its first cell.
    const std::vector<WORD> head(all.begin(), all.begin() + 11);
    EXPECT_EQ(head, (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                                       Begin(SIG_CD_PRETABLEBEGIN), SIG_CD_PRETABLEBEGIN, SIG_CD_TABLEDATAEXTENSION,
                                       SIG_CD_BORDERINFO, SIG_CD_IDNAME, End(SIG_CD_PRETABLEBEGIN), SIG_CD_TABLEBEGIN,
                                       SIG_CD_TABLECELL}));
    const record_storage *margin = Find(SIG_CD_PABDEFINITION);
    // The margin definition takes id 2, one below the first column id of the plain table above.
    EXPECT_EQ(Word(margin, 4), 2);
    EXPECT_EQ(Word(margin, 14), 1440);
    EXPECT_EQ(Word(margin, 18), 1440);
    EXPECT_EQ(Word(margin, 72), 1440);
    EXPECT_EQ(Word(margin, 68), 0x0494);
    const record_storage *pre = Find(SIG_CD_PRETABLEBEGIN);
    EXPECT_EQ(pre->data[8], 1);
    EXPECT_EQ(pre->data[9], 3);
    EXPECT_EQ(Word(pre, 42), 5);
    EXPECT_EQ(Tail(pre, 48, 5), "Sales");
    const record_storage *ext = Find(SIG_CD_TABLEDATAEXTENSION);
    EXPECT_EQ(ext->length, 62u);
    EXPECT_EQ(Word(ext, 6), 720);
    EXPECT_EQ(Word(ext, 40), 14);
    EXPECT_EQ(Dword(ext, 48), FONT_MAKE(1, 0, 0, 10));
    const record_storage *border = Find(SIG_CD_BORDERINFO);
    EXPECT_EQ(Word(border, 8), 1);
    EXPECT_EQ(Word(border, 10), 1);
    EXPECT_EQ(border->data[48], 0xFF);  // blue
    const record_storage *id = Find(SIG_CD_IDNAME);
    // Class and name are stored back to back without a separator; their two lengths, 4 and 5, are
    // the only way to split them.
    EXPECT_EQ(Tail(id, 26, Word(id, 6) + Word(id, 14)), "gridSales");
    // Spacing is given in inches and stored in twips: 0.1 x 1440 = 144.
    EXPECT_EQ(Word(Find(SIG_CD_TABLEBEGIN), 8), 144);

    const record_storage *first = Find(SIG_CD_TABLECELL);
    EXPECT_EQ(first->data[10], 0x20);
    EXPECT_EQ(Word(first, 12), 0x0200);
    EXPECT_EQ(first->data[11], CDTABLECELL_V42BORDER | CDTABLECELL_BACKGROUND | CDTABLECELL_VALIGN_CENTER);
    EXPECT_NE(Word(first, 16), 0);  // red's palette index
    // This field is 0 in a table that is not adjustable. Here it holds the column's share of the
    // total, 2000 of 6000, on a scale where the full width is 3 x 9600 = 28800.
    EXPECT_EQ(Word(first, 8), 9600);  // a third of the width
    // A column with null properties gets neither the background nor the alignment flag of its
    // neighbours.
    EXPECT_EQ(Find(SIG_CD_TABLECELL, 2)->data[11], CDTABLECELL_V42BORDER);

    // Cell 0: its text in a coloured run, row height and tab label, cell colour.
    const record_storage *name = Find(SIG_CD_TEXT);
    EXPECT_EQ(Tail(name, 8), "Name");
    EXPECT_EQ(Word(Find(SIG_CD_ROWHEIGHT), 2), 720);
    const record_storage *label = Find(SIG_CD_TABLELABEL);
    EXPECT_EQ(Tail(label, 4, 5), "First");
    EXPECT_EQ(Word(label, 138), 2);
    EXPECT_EQ(Count(SIG_CD_CELLCOLOR), 2);
    // Cell 1: the whole property string as its text, a background and its attributes.
    const record_storage *whole = Find(SIG_CD_TEXT, 1);
    EXPECT_EQ(Tail(whole, 8), "CellColor=yellow CellHTMLClass=c BackgroundImage=bg.gif Repeat=center");
    EXPECT_EQ(Dword(whole, 4), FONT_DEFAULT);  // column 0's font stays in column 0
    EXPECT_EQ(Count(SIG_CD_COLOR), 1);
    EXPECT_EQ(Find(SIG_CD_CELLBACKGROUND)->data[4], 6);
    EXPECT_EQ(Tail(Find(SIG_CD_IDNAME_FF7B), 26, 1), "c");
    EXPECT_EQ(Dword(Find(SIG_CD_TIMER), 4), 500u);
    // After the table, the reference in force before it: the margin definition's.
    EXPECT_EQ(References().back(), 2);
    SaveAndReload();
}

TEST_F(TableTest, ABorderKeyWithoutAStyleGivesTheDefaultBorder) {
    Columns(0, {2000});
    // A colour alone is enough to produce a border record; style and thickness then come from
    // defaults.
    ctx->str1 = "BorderColor=blue";
    ASSERT_EQ(GenerateTable(1, 1, ctx.get()), 0);
    const record_storage *border = Find(SIG_CD_BORDERINFO);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(Word(border, 8), 12);  // style
    for (size_t side : {10, 12, 14, 16}) EXPECT_EQ(Word(border, side), 1) << side;
    EXPECT_EQ(Word(border, 26), 0);  // no drop shadow
    SaveAndReload();
}

TEST_F(TableTest, ATableInATableUsesTheNestedRecords) {
    RecordBuilder outer;
    // The outer table stays open inside its cell, so the next GenerateTable call runs one level
    // down. That is why the widths below are set for level 1.
    outer.Paragraph().TableBegin().TableCell(0, 0, 1440, 10080).Paragraph().PabDefinition(1).PabReference(1);
    ASSERT_EQ(PutAll(outer), 0);
    Columns(1, {2000, 2000});
    global_hideformula_table = 1;
    Formula("\x05\x06");
    ASSERT_EQ(GenerateTable(2, 1, ctx.get()), 0);
    RecordBuilder close;
    close.TableEnd();
    ASSERT_EQ(PutAll(close), 0);
    // The nested table has its own signatures, so the outer counts stay at 1 and only the nested
    // ones grow.
    EXPECT_EQ(Count(SIG_CD_TABLEBEGIN), 1);
    EXPECT_EQ(Count(SIG_CD_NESTEDTABLEBEGIN), 1);
    EXPECT_EQ(Count(SIG_CD_TABLECELL), 1);
    EXPECT_EQ(Count(SIG_CD_NESTEDTABLECELL), 2);
    EXPECT_EQ(Count(SIG_CD_NESTEDTABLEEND), 1);
    EXPECT_EQ(Count(SIG_CD_TABLEEND), 1);
    // The nested column definitions carry the formula.
    EXPECT_EQ(Count(SIG_CD_PABHIDE), 2);
    // Index 0 is the outer cell's definition, so the first nested column is found after skipping
    // one.
    EXPECT_TRUE(Word(Find(SIG_CD_PABDEFINITION, 1), 62) & PABFLAG_HIDE_IF);
    EXPECT_EQ(W().table_level, 0);
    SaveAndReload();
}

TEST_F(TableTest, MoreThanSixtyFourColumnsAreRefusedAndLaterColumnsHaveTheirOwnMask) {
    // The column count is checked before anything is written, so a refused table leaves the output
    // empty.
    EXPECT_EQ(GenerateTable(65, 1, ctx.get()), TABLE_STATUS_TOO_WIDE);
    EXPECT_TRUE(Out().empty());

    std::vector<WORD> widths(64, 150);
    Columns(0, widths);
    // One mark on each side of column 32, because the pre-table record splits the marks over two
    // 32-bit masks.
    session->priv->table_column_marks[0][3] = 1;
    session->priv->table_column_marks[0][40] = 1;
    ctx->str1 = "RowDisplay=BASIC";
    ASSERT_EQ(GenerateTable(64, 1, ctx.get()), 0);
    const record_storage *pre = Find(SIG_CD_PRETABLEBEGIN);
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(pre->data[9], 64);
    EXPECT_EQ(Dword(pre, 12), 1u << 3);
    // Column 40 is counted from the start of the second mask: 40 - 32 = bit 8.
    EXPECT_EQ(Dword(pre, 16), 1u << 8);
    EXPECT_EQ(Count(SIG_CD_TABLECELL), 64);
    EXPECT_EQ(Find(SIG_CD_TABLECELL, 63)->data[3], 63);
    SaveAndReload();
}

TEST_F(TableTest, AFailingCellStopsTheTable) {
    W().level_pabdef_forced[0] = 1;  // a definition in front of the table
    Columns(0, {1000});
    // The writer refuses the second row's cell: fail the copy there through the import.
    struct Counter {
        int calls = 0;
    };
    // The hook is a plain function pointer, so its lambda cannot capture; a static is the state it
    // can reach. It is reset below because it survives a repeated run of the test.
    static Counter counter;
    counter = {};
    gHtmlImportHooks.copy_record = [](html_import_context *, const void *, WORD signature, DWORD) -> STATUS {
        ++counter.calls;
        // The first cell is call 5 and the second is call 10, so the threshold of 8 lets row 0
        // through and fails row 1.
        return signature == SIG_CD_TABLECELL && counter.calls > 8 ? WRITER_STATUS_NO_MEMORY : NOERROR;
    };
    // A non-null import sends the writer's copies through the hook. The hook ignores the pointer,
    // so it need not be a real import context.
    W().import = reinterpret_cast<html_import_context *>(&counter);
    // The status of the failed copy comes back unchanged, and the call count below shows that
    // nothing is written after it, so row 2 is never started.
    EXPECT_EQ(GenerateTable(1, 3, ctx.get()), WRITER_STATUS_NO_MEMORY);
    // Paragraph, definition, reference, table begin, row 0 (cell, paragraph, definition,
    // reference, text), then the failing cell.
    EXPECT_EQ(counter.calls, 10);
    // The counter is no import context, so the pointer is removed before the teardown can use it.
    W().import = nullptr;
}
