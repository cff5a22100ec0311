// Target and cell scanners: the cell covering a merged cell, the next target's kind, and
// the text runs and named tables, buttons and layers found by number.
#include <memory>

#include "engine_fixture.h"
#include "toolkit/chunk/target_scanners.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/chunk/text_search.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// The tests of the Internal finders call Load after Bind, so that current_body holds the record
// list of the body just bound. RetrieveTargetCell and FindNextTarget are called without that step.
class Scanners : public EngineTest {
protected:
    void Load() { item->priv->current_body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr); }
    // The index counts from zero at the head, so SequenceOf(2) steps twice and gives the third
    // record's number. Load must have run, and the index must lie inside the list, because the
    // walk does not test for its end.
    DWORD SequenceOf(int index) {
        record_storage *n = item->priv->current_body->head;
        while (index-- > 0) n = n->next;
        return n->sequence;
    }
};

TEST_F(Scanners, TheCellCoveringAMergedCellIsFoundByItsSpan) {
    RecordBuilder b;
    b.TableBegin();
    for (BYTE row = 0; row < 2; ++row)
        for (BYTE column = 0; column < 2; ++column) {
            CDTABLECELL c{};
            c.Row = row;
            c.Column = column;
            // The span sits on the lower cell and reaches upward: the cell at row 1, column 0
            // covers row 0 of the same column as well.
            c.RowSpan = row == 1 && column == 0 ? 2 : 1;
            c.ColumnSpan = 1;
            b.Add(SIG_CD_TABLECELL, c).Text("x");
        }
    b.TableEnd();
    Bind(b);
    auto context = std::make_unique<chunk_context>();
    context->session = session.get();
    context->chunk = item->default_chunk;
    const struct {
        // TableBegin is record 1 and a text follows each cell, so the cells are records 2, 4, 6
        // and 8. Answers count from one. Record 2 lies at 1,1 and is covered by the cell at 2,1;
        // record 4 at 1,2 has no covering cell and gets 0,0; record 6 carries the span and names
        // itself.
        DWORD record, row, column, ownRow, ownColumn;
    } cases[] = {{2, 2, 1, 1, 1}, {4, 0, 0, 1, 2}, {6, 2, 1, 2, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(RetrieveTargetCell(c.record, context.get()), 0) << c.record;
        EXPECT_EQ(context->p1, c.row) << c.record;
        EXPECT_EQ(context->p2, c.column);
        EXPECT_EQ(context->p3, c.ownRow);
        EXPECT_EQ(context->p4, c.ownColumn);
    }
    // Storing plain text under the same item name makes the body something other than rich text,
    // which has to come back as a status plus a detail code.
    NSFItemSetText(note, "Body", "plain", 5);
    EXPECT_EQ(RetrieveTargetCell(2, context.get()), SCANNER_STATUS_NOT_RICHTEXT);
    EXPECT_EQ(context->writer.detail_code, SCANNER_DETAIL_NOT_RICHTEXT);
}

TEST_F(Scanners, TheNextTargetIsNamedByItsFirstRecord) {
    const struct {
        WORD hotspotType;
        DWORD flags;
        WORD target;
    } hotspots[] = {{1, 0, TARGET_POPUP},       {2, 0x10, TARGET_ACTIONHOTSPOT}, {2, 0, TARGET_HOTSPOT},
                    {3, 0, TARGET_BUTTON},      {10, 0, TARGET_FILE},            {12, 0, TARGET_SECTION},
                    {11, 0x1000, TARGET_URLLINK}, {11, 0, TARGET_HYPERLINK},     {14, 0, TARGET_SUBFORM},
                    {40, 0, TARGET_HOTSPOT}};
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("");  // an empty text is no target
    for (const auto &h : hotspots) b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, h.hotspotType, h.flags).HotspotEnd();
    b.Text("last");
    Bind(b);
    TavixRTChunk *chunk = item->default_chunk;
    for (size_t i = 0; i < std::size(hotspots); ++i) {
        // Three records precede the hotspots and each hotspot takes two, so hotspot i begins at
        // record 4 + 2i and the search starts one before it. For i = 9 that is 21, and the scan
        // stops at 22.
        const DWORD before = static_cast<DWORD>(3 + 2 * i);
        EXPECT_EQ(FindNextTarget(chunk, 1, before, 0), hotspots[i].target) << i;
    }
    EXPECT_EQ(session->priv->stat_first, 22u);  // the record the last scan stopped at
    EXPECT_EQ(FindNextTarget(chunk, 0, 0, 23), TARGET_TEXT);
    EXPECT_EQ(FindNextTarget(chunk, 0, 0, 24), 0);   // nothing after the last record
    // Record 3 is the empty text. Record 4 begins the popup hotspot, yet with 4 as the last
    // argument it is not reported.
    EXPECT_EQ(FindNextTarget(chunk, 1, 2, 4), 0);    // an empty text lies between
}

TEST_F(Scanners, TextRunsAreCountedAndMatchedByKind) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("abcdef");
    // The grouped texts count as one run: "vw" is found in run 2, and the "abc" behind the group
    // is run 3, not 4.
    b.Begin(SIG_CD_TEXT).Text("xyz").Text("uvw").End(SIG_CD_TEXT);
    b.Text("abc");
    Bind(b);
    Load();
    font_spec filters[2] = {};
    font_spec_mask masks[2] = {};
    TavixRTChunk *chunk = item->default_chunk;
    // A run of 0 means no match, as for a pattern longer than the text it would have to start.
    // Kind 0 does not compare the pattern, so "nothing" gets the first run.
    const struct {
        const char *pattern;
        WORD kind;
        DWORD run;
    } cases[] = {{"abc", MATCH_STARTS, 1}, {"abc", MATCH_CONTAINS, 1}, {"abc", MATCH_EQUALS, 3},
                 {"def", MATCH_ENDS, 1},   {"vw", MATCH_CONTAINS, 2}, {"abcdefg", MATCH_STARTS, 0},
                 {"nothing", 0, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(FindTextChunkInternal(chunk, 1, 1, 100, c.pattern, static_cast<WORD>(std::strlen(c.pattern)),
                                        c.kind, filters, masks),
                  c.run)
            << c.pattern << " " << c.kind;
    // Only the records after the first run are eligible.
    EXPECT_EQ(FindTextChunkInternal(chunk, 0, 1, SequenceOf(2), "abc", 3, MATCH_STARTS, filters, masks), 3u);
    EXPECT_EQ(FindTextChunkInternal(chunk, 1, 0, 100, "abc", 3, MATCH_STARTS, filters, masks), 0u);
    // A font filter no run passes.
    filters[1].size = 30;
    // The mask switches the size comparison on; without it the 30 in the filter would not be
    // looked at. The same call answered 1 while both arrays were zero.
    masks[1].size = 1;
    EXPECT_EQ(FindTextChunkInternal(chunk, 1, 1, 100, "abc", 3, MATCH_STARTS, filters, masks), 0u);
}

TEST_F(Scanners, NamedTablesAndButtonsAreFoundInsideTheirGroupsOnly) {
    RecordBuilder b;
    CDPRETABLEBEGIN pre{};
    CDIDNAME name{};
    // The name follows the fixed part of the record, and this length has to equal that of
    // "Prices".
    name.IdLength = 6;
    b.Begin(SIG_CD_PRETABLEBEGIN).Add(SIG_CD_PRETABLEBEGIN, pre).TableBegin().TableCell(0, 0, 0, 1440).Text("a");
    b.TableEnd().End(SIG_CD_PRETABLEBEGIN);
    b.Begin(SIG_CD_PRETABLEBEGIN).Add(SIG_CD_PRETABLEBEGIN, pre).Add(SIG_CD_IDNAME, name, "Prices").TableBegin();
    b.TableCell(0, 0, 0, 1440).Text("b").TableEnd().End(SIG_CD_PRETABLEBEGIN);
    CDBUTTON button{};
    // This button has no Begin and End around it. Searching for "Loose" gives 0, while the grouped
    // "OK" behind it is reported as number 2.
    b.Add(SIG_CD_BUTTON, button, "Loose");
    b.Begin(SIG_CD_BUTTON).Add(SIG_CD_BUTTON, button, "OK").End(SIG_CD_BUTTON);
    Bind(b);
    Load();
    TavixRTChunk *chunk = item->default_chunk;
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "Prices", 6, MATCH_EQUALS, TARGET_TABLE), 2u);
    // The lower-case pattern finds "Prices", so the comparison ignores case.
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "pri", 3, MATCH_STARTS, TARGET_TABLE), 2u);
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "Costs", 5, MATCH_EQUALS, TARGET_TABLE), 0u);
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "OK", 2, MATCH_EQUALS, TARGET_BUTTON), 2u);
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "Loose", 5, MATCH_EQUALS, TARGET_BUTTON), 0u);
    // "OK" is present, but as a button: a name found under another kind must not count.
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "OK", 2, MATCH_EQUALS, TARGET_SECTION), 0u);
    EXPECT_EQ(FindNamedChunkInternal(chunk, 1, 1, 100, "OK", 2, MATCH_EQUALS, TARGET_POPUP), 0u);
}

}  // namespace
