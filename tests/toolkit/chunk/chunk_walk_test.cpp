// The record walk and target matching: where parts begin and end, nesting, the BEGIN
// stack bound and the break hook, seen through the frames the walk calls.
#include "engine_fixture.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// Records which frames the walk calls for a chunk definition and compares them with the exact list
// expected. Each call holds a kind, a record number counted from 1 and a signature: S starts a
// part, R passes one record of it and E stops it. Frames runs a read-only operation with the
// recorder hooked in and returns the calls of that run alone, so one test can try several
// definitions on the same body. The last two tests use other hooks to reach the nesting bound and
// the break.
class Walk : public EngineTest {
protected:
    std::vector<Call> Frames(const char *definition) {
        HookScope hooks(kReadOnlyCode, &kRecorder);
        EXPECT_EQ(Run(definition), 0);
        return gCalls;
    }
};

// Records of a nested table: 0xCF, 0xD0, 0xD1.
void NestedTable(RecordBuilder &b) {
    CDTABLEBEGIN t{};
    b.Add(SIG_CD_NESTEDTABLEBEGIN, t);
    CDTABLECELL c{};
    // The struct starts out zeroed, so the spans are set to 1 to describe an ordinary cell.
    c.RowSpan = c.ColumnSpan = 1;
    b.Add(SIG_CD_NESTEDTABLECELL, c);
    b.Text("inner");
    b.Add(SIG_CD_NESTEDTABLEEND, CDTABLEEND{});
}

TEST_F(Walk, ASingleRecordTargetIsStartedRecordedAndStoppedOnceThenMatchingStops) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a").DocLink(Link(1), "one").Text("b").DocLink(Link(4), "two");
    b.Text("c").DocLink(Link(7), "three");
    Bind(b);
    // The links are records 4, 6 and 8, so the second is 6. The three calls name the same record,
    // and nothing is called for record 8.
    EXPECT_EQ(Frames("Doclink 2"),
              (std::vector<Call>{{'S', 6, SIG_CD_LINKEXPORT2}, {'R', 6, SIG_CD_LINKEXPORT2}, {'E', 6, SIG_CD_LINKEXPORT2}}));
    // Every doclink: one part each.
    EXPECT_EQ(Frames("Doclink *").size(), 9u);
}

TEST_F(Walk, NestedHotspotsAndTablesDoNotEndAContainsPart) {
    RecordBuilder b;
    b.Text("x").HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 2, 0).Text("in").HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 2, 0);
    b.Text("deeper").HotspotEnd().Text("in again").HotspotEnd().Text("after");
    Bind(b);
    auto calls = Frames("Hotspot 1");
    // The outer hotspot runs from record 2 to 8: one start, seven records and one stop. If the
    // inner end at record 6 closed the part, there would be 7 calls.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls.front(), (Call{'S', 2, SIG_CD_V4HOTSPOTBEGIN}));
    EXPECT_EQ(calls[7], (Call{'R', 8, SIG_CD_V4HOTSPOTEND}));
    EXPECT_EQ(calls.back(), (Call{'E', 8, SIG_CD_V4HOTSPOTEND}));

    RecordBuilder t;
    t.TableBegin().TableCell(0, 0, 0, 1440).Text("a");
    NestedTable(t);
    t.Text("b").TableEnd().Text("after");
    delete item;
    NSFItemDelete(note, "Body", 4);
    Bind(t);
    calls = Frames("Table 1");
    ASSERT_EQ(calls.size(), 11u);  // start, records 1 to 9, stop at the outer table's end
    EXPECT_EQ(calls.front(), (Call{'S', 1, SIG_CD_TABLEBEGIN}));
    EXPECT_EQ(calls.back(), (Call{'E', 9, SIG_CD_TABLEEND}));
}

TEST_F(Walk, ARowAndColumnPairSelectsOneCellAndEndsAtTheTableEnd) {
    RecordBuilder b;
    b.TableBegin();
    // The cells become records 2, 4, 6 and 8 with their texts after them, and the table end is
    // record 10. Rows and columns count from 0 here but from 1 in a definition, so "Row 2; Column
    // 2" is the cell at 1, 1 with the text "d".
    for (BYTE row = 0; row < 2; ++row)
        for (BYTE column = 0; column < 2; ++column)
            b.TableCell(row, column, 0, 1440).Text(std::string(1, static_cast<char>('a' + 2 * row + column)));
    b.TableEnd();
    Bind(b);
    // The table end stops the cell without an R call of its own, since it lies outside the cell; a
    // whole table does record its end.
    EXPECT_EQ(Frames("Table 1; Row 2; Column 2"),
              (std::vector<Call>{{'S', 8, SIG_CD_TABLECELL}, {'R', 8, SIG_CD_TABLECELL}, {'R', 9, SIG_CD_TEXT},
                                 {'E', 10, SIG_CD_TABLEEND}}));
    // A column of the first row: the pair is tested again at the next cell after a miss.
    EXPECT_EQ(Frames("Table 1; Row 1; Column 2"),
              (std::vector<Call>{{'S', 4, SIG_CD_TABLECELL}, {'R', 4, SIG_CD_TABLECELL}, {'R', 5, SIG_CD_TEXT},
                                 {'E', 6, SIG_CD_TABLECELL}}));
}

TEST_F(Walk, TheFirstParagraphHasNoParagraphRecordAndNothingLiesBeforeIt) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a").Paragraph().Text("b");
    Bind(b);
    // The part starts at the first record of the body, and the paragraph record that ends it is
    // not passed as one of its records.
    EXPECT_EQ(Frames("Paragraph 1"),
              (std::vector<Call>{{'S', 1, SIG_CD_PABDEFINITION}, {'R', 1, SIG_CD_PABDEFINITION},
                                 {'R', 2, SIG_CD_PABREFERENCE}, {'R', 3, SIG_CD_TEXT}, {'E', 4, SIG_CD_PARAGRAPH}}));
    EXPECT_TRUE(Frames("Before Paragraph 1").empty());
}

TEST_F(Walk, APartOpenAtTheEndStopsOnceAtAVirtualTextRecord) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a");
    Bind(b);
    const auto calls = Frames("Everything");
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.front(), (Call{'S', 1, SIG_CD_PABDEFINITION}));
    // The stop repeats number 3, the last real record, as the virtual one has no number of its
    // own.
    EXPECT_EQ(calls.back(), (Call{'E', 3, SIG_CD_TEXT}));
}

TEST_F(Walk, QualifiersChooseByTextFontAndIdentity) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("alpha").Text("beta", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 10));
    b.Text("gamma");
    CDPRETABLEBEGIN pre{};
    CDIDNAME id{};
    // Has to match the four characters of "main" appended to the record.
    id.IdLength = 4;
    b.Begin(SIG_CD_PRETABLEBEGIN).Add(SIG_CD_PRETABLEBEGIN, pre).Add(SIG_CD_IDNAME, id, "main").TableBegin();
    b.TableCell(0, 0, 0, 1440).Text("cell").TableEnd().End(SIG_CD_PRETABLEBEGIN);
    Bind(b);
    // The texts are records 3, 4, 5 and, inside the table cell, 11. "TA" finds "beta", so case
    // doesn't matter, and the NotFont case shows that the walk also looks into the cell.
    const struct {
        const char *definition;
        std::vector<DWORD> records;
    } cases[] = {{"Text 'beta'", {4}},          {"Text Starts 'gam'", {5}},     {"Text Ends 'TA'", {4}},
                 {"Text Substring 'lph'", {3}}, {"Text Font 'Bold' *", {4}},   {"Text NotFont 'Bold' *", {3, 5, 11}},
                 {"Text 'nothing'", {}}};
    for (const auto &c : cases) {
        std::vector<DWORD> records;
        for (const Call &call : Frames(c.definition))
            if (call.kind == 'R') records.push_back(call.record);
        EXPECT_EQ(records, c.records) << c.definition;
    }
    const auto table = Frames("Table ID 'main'");
    ASSERT_FALSE(table.empty());
    // The named table starts at the BEGIN record in front of its pre-table data, 6, and not at the
    // table begin itself, which is record 9.
    EXPECT_EQ(table.front(), (Call{'S', 6, SIG_CD_BEGIN}));
    EXPECT_TRUE(Frames("Table ID 'other'").empty());
}

LONG gDeepest = 0;
STATUS Deepest(chunk_context *c, chunk_record *) {
    // Keeps the maximum, because the depth falls again as the END records pass.
    gDeepest = std::max(gDeepest, c->begin_depth);
    return 0;
}

TEST_F(Walk, NestingBeyondFiftyBeginsIsNotTracked) {
    RecordBuilder b;
    // One BEGIN more than the stack holds. The run must still succeed, with the depth staying at
    // the bound.
    for (int i = 0; i < 51; ++i) b.Begin(SIG_CD_TEXT);
    b.Text("deep");
    for (int i = 0; i < 51; ++i) b.End(SIG_CD_TEXT);
    Bind(b);
    const chunk_action_hooks deepest = {nullptr, nullptr, Deepest, nullptr};
    HookScope hooks(kReadOnlyCode, &deepest);
    gDeepest = 0;
    EXPECT_EQ(Run("Everything"), 0);
    EXPECT_EQ(gDeepest, CHUNK_BEGIN_STACK);
}

// A non-zero result asks the walk to stop.
WORD Interrupt() { return 1; }

TEST_F(Walk, TheBreakHookEndsTheWalkAtItsFirstRecord) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a");
    Bind(b);
    HookScope hooks(kReadOnlyCode, &kRecorder);
    ControlBreak = Interrupt;
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    // The break gives 257 as both result and status, the same number a rewrite returns for an
    // invalid record, so the code alone doesn't tell the two apart.
    EXPECT_EQ(chunk->AlterRichText(kReadOnlyCode, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 257);
    EXPECT_EQ(chunk->status, 257);
    // The hook is global, so leaving it set would also stop the walks of later tests.
    ControlBreak = nullptr;
    delete chunk;
    EXPECT_TRUE(gCalls.empty());
}

}  // namespace
