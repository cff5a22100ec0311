// Walks of the record list by table structure: cells, ends, spans, rows, headers and
// wholly hidden tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/html/style_block.h"
#include "render/html/table_navigation.h"
#include "render_kit.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

constexpr BYTE kAbove = CDTABLECELL_MERGED_ABOVE;
constexpr BYTE kLeft = CDTABLECELL_MERGED_LEFT;

// The loaded records of a fixture with the given signatures, in order.
std::vector<record_storage *> Only(const RenderKit &kit, std::initializer_list<WORD> signatures) {
    std::vector<record_storage *> out;
    for (record_storage *n : kit.Records())
        for (WORD s : signatures)
            if (n->signature == s) out.push_back(n);
    return out;
}

// 2x2 with the first column merged over both rows: the content sits at (1,0).
const RenderFixture kMergedColumn{"merged column", [](RecordBuilder &b) {
    b.PabDefinition(1).TableBegin();
    b.SpanCell(0, 0, 0, 1440, 1, 1, kAbove).PabReference(1).Paragraph();
    b.TableCell(0, 1, 1440, 2880).PabReference(1).Text("b").Paragraph();
    b.SpanCell(1, 0, 0, 1440, 2, 1).PabReference(1).Text("a").Paragraph();
    b.TableCell(1, 1, 1440, 2880).PabReference(1).Text("d").Paragraph();
    b.TableEnd();
}, {}, {}};

TEST(TableNavigation, MergedColumnShowsItsContentAtTheTopCell) {
    RenderKit kit(kMergedColumn);
    const auto cells = Only(kit, {SIG_CD_TABLECELL});
    ASSERT_EQ(cells.size(), 4u);
    record_storage *c00 = cells[0], *c01 = cells[1], *c10 = cells[2], *c11 = cells[3];
    EXPECT_EQ(FindDisplayedTableCell(c00), c10);
    EXPECT_EQ(FindDisplayedTableCell(c01), c01);
    EXPECT_EQ(CellStartsSpan(c00, c10), 1);
    EXPECT_EQ(CellStartsSpan(c10, c10), 0);
    EXPECT_EQ(CellStartsSpan(c01, c01), 1);
    EXPECT_EQ(CellStartsSpan(c01, c10), 0);
    // Row starts: (0,1) follows the span's first position; (1,1) is first in its row
    // because the span covers (1,0) from above.
    EXPECT_EQ(CellStartsRow(c00), 1);
    EXPECT_EQ(CellStartsRow(c01), 0);
    EXPECT_EQ(CellStartsRow(c11), 1);
    EXPECT_EQ(AllRowCellsInvisible(c10), 0);  // not covered
    EXPECT_EQ(AllRowCellsInvisible(c01), 0);  // not in column 0
}

TEST(TableNavigation, PlaceholderWithoutItsSpanHasNoDisplayedCell) {
    RenderKit kit(RenderFixture{"lost span", [](RecordBuilder &b) {
        b.TableBegin().SpanCell(0, 0, 0, 1440, 1, 1, kLeft).SpanCell(0, 1, 1440, 2880, 1, 1).TableEnd();
    }, {}, {}});
    const auto cells = Only(kit, {SIG_CD_TABLECELL});
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(FindDisplayedTableCell(cells[0]), nullptr);
}

TEST(TableNavigation, ColumnSpanShowsTheRowAsVisible) {
    RenderKit kit(RenderFixture{"column span", [](RecordBuilder &b) {
        b.TableBegin().SpanCell(0, 0, 0, 1440, 1, 1, kLeft).SpanCell(0, 1, 0, 2880, 1, 2).TableEnd();
    }, {}, {}});
    const auto cells = Only(kit, {SIG_CD_TABLECELL});
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(FindDisplayedTableCell(cells[0]), cells[1]);
    EXPECT_EQ(CellStartsSpan(cells[0], cells[1]), 1);
    EXPECT_EQ(AllRowCellsInvisible(cells[0]), 0);
}

// An outer 1x2 table whose first cell holds a nested 1x1 table with a header cell.
const RenderFixture kNested{"nested", [](RecordBuilder &b) {
    CDCELLDATAFLAGS header{};
    header.Count = 1;
    header.ElementType = 0x83;
    header.Value1 = 0x2;
    b.PabDefinition(1).TableBegin();
    b.TableCell(0, 0, 0, 1440).PabReference(1);
    b.TableBegin(0, CDTABLE_V4_BORDERS, SIG_CD_NESTEDTABLEBEGIN);
    b.TableCell(0, 0, 0, 720, SIG_CD_NESTEDTABLECELL).Add(SIG_CD_CELLDATAFLAGS, header).PabReference(1);
    b.TableEnd(SIG_CD_NESTEDTABLEEND);
    b.TableCell(0, 1, 1440, 2880).Add(SIG_CD_CELLDATAFLAGS, header).PabReference(1).Text("x").Paragraph();
    b.TableEnd();
}, {}, {}};

TEST(TableNavigation, WalksSkipNestedTables) {
    RenderKit kit(kNested);
    const auto outer = Only(kit, {SIG_CD_TABLEBEGIN, SIG_CD_TABLECELL, SIG_CD_TABLEEND});
    const auto inner = Only(kit, {SIG_CD_NESTEDTABLECELL, SIG_CD_NESTEDTABLEEND});
    ASSERT_EQ(outer.size(), 4u);
    ASSERT_EQ(inner.size(), 2u);
    record_storage *begin = outer[0], *first = outer[1], *last = outer[2], *end = outer[3];
    EXPECT_EQ(FindNextTableCell(first), last);
    EXPECT_EQ(FindNextTableCell(last), end);
    EXPECT_EQ(FindNextTableCell(end), nullptr);
    EXPECT_EQ(FindNextTableCell(inner[0]), inner[1]);
    EXPECT_EQ(FindEndOfTable(first), end);
    EXPECT_EQ(FindEndOfTable(end), end);
    EXPECT_EQ(FindEndOfTable(inner[0]), inner[1]);
    EXPECT_EQ(FindEndOfTable(begin), nullptr);
    EXPECT_EQ(FindPreviousTableCell(last, 0), first);
    EXPECT_EQ(FindPreviousTableCell(first, 0), begin);
    EXPECT_EQ(FindPreviousTableCell(end, 0), nullptr);
    EXPECT_EQ(FindPreviousTableCell(end, 1), last);
    // Header flags: the nested header is at depth 1 for the outer first cell.
    EXPECT_EQ(CellIsHeader(first->next), 0u);
    EXPECT_EQ(CellIsHeader(inner[0]->next), 0x2u);
    EXPECT_EQ(CellIsHeader(last->next), 0x2u);
}

TEST(TableNavigation, FixedColumnsReadBothMaskWords) {
    struct Case {
        const char *name;
        BYTE columns;
        DWORD low, high;
        int fixed;
    };
    const Case cases[] = {
        {"no columns", 0, 0, 0, 1},
        {"40 fixed", 40, 0xFFFFFFFF, 0xFF, 1},
        {"column 39 free", 40, 0xFFFFFFFF, 0x7F, 0},
        {"column 3 free", 40, 0xFFFFFFF7, 0xFF, 0},
        {"bits past the columns ignored", 33, 0xFFFFFFFF, 0x1, 1},
        {"64 and more read 64", 200, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    };
    for (const Case &c : cases) {
        CDPRETABLEBEGIN p{};
        p.Columns = c.columns;
        p.ColumnSizingBits1 = c.low;
        p.ColumnSizingBits2 = c.high;
        EXPECT_EQ(AllColumnsFixedInPretable(reinterpret_cast<const BYTE *>(&p), sizeof p), c.fixed) << c.name;
    }
    EXPECT_EQ(AllColumnsFixedInPretable(nullptr, 0), 0);
}

TEST(TableNavigation, HiddenTableOnlyUnderHiddenFormulas) {
    RenderKit kit(RenderFixture{"bare table", [](RecordBuilder &b) {
        b.TableBegin().TableCell(0, 0, 0, 1440).TableEnd().Text("after");
    }, {}, {}});
    const auto begin = Only(kit, {SIG_CD_TABLEBEGIN});
    const auto end = Only(kit, {SIG_CD_TABLEEND});
    ASSERT_EQ(begin.size(), 1u);
    zvtest::RenderContext r("HTML", "");
    record_storage *at = begin[0];
    r.ctx()->html_flags &= ~XHTML_HIDDEN_FORMULAS;
    EXPECT_EQ(TableAllHidden(r.ctx(), &at), 0);
    EXPECT_EQ(at, begin[0]);
    // No paragraph at all counts as hidden: the walk moves past the table end.
    r.ctx()->html_flags |= XHTML_HIDDEN_FORMULAS;
    EXPECT_EQ(TableAllHidden(r.ctx(), &at), 1);
    EXPECT_EQ(at, end[0]->next);
}

// Cells with text but no paragraph reference of their own are in the paragraph before the
// table: shown unless that paragraph is hidden.
TEST(TableNavigation, TableWithoutReferencesFollowsTheParagraphBeforeIt) {
    RenderKit kit(RenderFixture{"unreferenced cells", [](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
        b.TableBegin().TableCell(0, 0, 0, 1440).Text("in a cell").Paragraph().TableEnd().Text("after");
    }, {}, {}});
    const auto begin = Only(kit, {SIG_CD_TABLEBEGIN});
    ASSERT_EQ(begin.size(), 1u);
    zvtest::RenderContext r("HTML", "");
    r.ctx()->html_flags |= XHTML_HIDDEN_FORMULAS;
    record_storage *at = begin[0];
    EXPECT_EQ(TableAllHidden(r.ctx(), &at), 0);
    EXPECT_EQ(at, begin[0]);
}

// Tables whose cells hold no reference follow the nearest reference before them, also
// when that one lies inside an earlier table or before several tables in a row, and when
// the tests go back to an earlier table.
TEST(TableNavigation, TablesWithoutReferencesFollowTheNearestEarlierOne) {
    CDPABDEFEXT hidden{};
    hidden.PABID = 2;
    hidden.Flags = PABFLAG_HIDE_READ;
    auto table = [](RecordBuilder &b, const char *text, bool ownReference = false) {
        b.TableBegin().TableCell(0, 0, 0, 1440);
        if (ownReference) b.PabReference(1);
        b.Text(text).Paragraph().TableEnd();
    };
    RenderKit kit(RenderFixture{"tables after paragraphs", [&](RecordBuilder &b) {
        b.PabDefinition(1).PabDefinition(hidden);
        b.PabReference(2).Text("secret").Paragraph();
        table(b, "hidden A");
        table(b, "hidden B");
        b.PabReference(1).Text("shown").Paragraph();
        table(b, "shown C");
        b.PabReference(2).Text("secret again").Paragraph();
        table(b, "shown D", true);
        table(b, "shown E");
        b.PabReference(2).Text("secret once more").Paragraph();
        table(b, "hidden F");
    }, {}, {}});
    const std::string html = kit.Render("HTML", "RespectHiddenFormulas=Yes").text;
    for (const char *text : {"shown C", "shown D", "shown E"}) EXPECT_NE(html.find(text), std::string::npos) << text;
    for (const char *text : {"secret", "hidden A", "hidden B", "hidden F"})
        EXPECT_EQ(html.find(text), std::string::npos) << text;

    // The same tests one by one, in the order of the tables and then backwards.
    const auto begins = Only(kit, {SIG_CD_TABLEBEGIN});
    ASSERT_EQ(begins.size(), 6u);
    const int expected[] = {1, 1, 0, 0, 0, 1};
    zvtest::RenderContext r("HTML", "RespectHiddenFormulas=Yes");
    r.ctx()->current_record = kit.First();
    r.ctx()->end_record = kit.Last();
    ASSERT_EQ(ProcessXMLStyleBlock(r.ctx()), 0);  // finds the hidden paragraph styles
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < begins.size(); ++i) {
            const size_t t = pass == 0 ? i : begins.size() - 1 - i;
            record_storage *at = begins[t];
            EXPECT_EQ(TableAllHidden(r.ctx(), &at), expected[t]) << "table " << t << ", pass " << pass;
        }
    }
    ReleaseStyleTables(r.ctx());
}

TEST(TableNavigation, TableWithAVisibleParagraphIsNotHidden) {
    RenderKit kit(kMergedColumn);
    record_storage *at = Only(kit, {SIG_CD_TABLEBEGIN})[0];
    record_storage *const begin = at;
    zvtest::RenderContext r("HTML", "");
    r.ctx()->html_flags |= XHTML_HIDDEN_FORMULAS;
    EXPECT_EQ(TableAllHidden(r.ctx(), &at), 0);
    EXPECT_EQ(at, begin);
}

}  // namespace
