// Table actions and the table edits: sorting rows by column text (numeric, reverse, title
// rows, secondary keys), changing table records, row labels, merged cells and margins.
#include <string>
#include <vector>

#include "toolkit/chunk/text_fixture.h"

namespace {

using texttest::Stored;
using zvtest::RecordBuilder;

using Row = std::vector<std::string>;

// Builds small tables in a rich text item, runs a table operation on them through a chunk or by a
// numbered command, and reads the outcome back. Sorting is judged by the item's texts in stored
// order, with "before" and "after" around the table to show that nothing outside it moved.
// Property changes are judged by the item's records, and commands by the session's scratch
// buffers, which have to be read before a later command refills them.
class TableActionsTest : public texttest::TextTest {
protected:
    // A one-level table of the rows' cell texts; text before and after it.
    static RecordBuilder Table(const std::vector<Row> &rows) {
        // Cells are numbered from 0 here, while the sort columns count from 1, so column 2 in the
        // cases below is "Qty". Each cell is 1440 wide: cell 1 runs from 1440 to 2880.
        RecordBuilder b;
        b.Text("before").Paragraph().TableBegin();
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                b.TableCell(static_cast<BYTE>(r), static_cast<BYTE>(c), static_cast<WORD>(1440 * c),
                            static_cast<WORD>(1440 * (c + 1)))
                    .Text(rows[r][c]);
        b.TableEnd().Text("after");
        return b;
    }
    STATUS Sort(WORD column, WORD numeric, WORD reverse, const char *options, const char *definition = "Table 1") {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        EXPECT_NE(chunk, nullptr);
        // 0xFFFF matches neither NOERROR nor 20020, so a definition that finds no chunk fails the
        // caller's check too.
        if (!chunk) return 0xFFFF;
        const STATUS status = chunk->SortByRow(column, 1, numeric, reverse, options);
        delete chunk;
        return status;
    }
};

TEST_F(TableActionsTest, SortByRowOrdersRowsUnderTheTitleRow) {
    const std::vector<Row> rows = {{"Name", "Qty"}, {"c", "10"}, {"a", "9"}, {"b", "10"}};
    struct Case {
        WORD column, numeric, reverse;
        const char *options;
        std::vector<std::string> texts;
    };
    // As text "10" would come before "9", so the column 2 cases depend on the numeric flag. In the
    // last case "Name" lands after "c" although 'N' has a lower byte value than 'a', so the order
    // is not one of plain bytes.
    const Case cases[] = {
        {1, 0, 0, "", {"before", "Name", "Qty", "a", "9", "b", "10", "c", "10", "after"}},
        {1, 0, 1, "", {"before", "Name", "Qty", "c", "10", "b", "10", "a", "9", "after"}},
        // Numeric, and equal keys keep their order.
        {2, 1, 0, "", {"before", "Name", "Qty", "a", "9", "c", "10", "b", "10", "after"}},
        // A secondary key orders the rows of equal primary key.
        {2, 1, 0, "SecondaryCol1=1", {"before", "Name", "Qty", "a", "9", "b", "10", "c", "10", "after"}},
        {2, 1, 1, "SecondaryCol1=1 SecondaryReverse1=Yes",
         {"before", "Name", "Qty", "c", "10", "b", "10", "a", "9", "after"}},
        // No title rows: the first row is sorted with the others.
        {1, 0, 0, "TitleRows=0", {"before", "a", "9", "b", "10", "c", "10", "Name", "Qty", "after"}},
    };
    for (const Case &c : cases) {
        // A sort rewrites the item, so each case starts again from the unsorted rows.
        Rebind(Table(rows));
        EXPECT_EQ(Sort(c.column, c.numeric, c.reverse, c.options), NOERROR) << c.options;
        EXPECT_EQ(Texts(), c.texts) << c.column << " " << c.numeric << c.reverse << " " << c.options;
    }
}

TEST_F(TableActionsTest, SortByRowOnOneRowOrNoTable) {
    Bind(Table({{"only", "row"}}));
    EXPECT_EQ(Sort(1, 0, 0, ""), NOERROR);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"before", "only", "row", "after"}));
    // The chunk itself must be found here; the refusal has to come from the sort.
    EXPECT_EQ(Sort(1, 0, 0, "", "Text 1"), 20020);
}

TEST_F(TableActionsTest, ChangeTableAddsATimerOnceAndKeepsTheCallersText) {
    Bind(Table({{"a"}, {"b"}}));
    // The length 25 ends right after "2500", leaving " junk" outside the properties. The array is
    // writable, so a terminator put at that end would show in the comparison.
    char properties[] = "RowCycleMilliseconds=2500 junk";
    TavixRTChunk *chunk = item->DefineChunk("Table 1");
    ASSERT_EQ(chunk->ChangeTable(properties, 25), NOERROR);
    EXPECT_STREQ(properties, "RowCycleMilliseconds=2500 junk");
    std::vector<Stored> timers;
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_TIMER) timers.push_back(r);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].Word(4), 2500);
    ASSERT_EQ(chunk->ChangeTable("RowCycleMilliseconds=700", 24), NOERROR);
    timers.clear();
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_TIMER) timers.push_back(r);
    // The second change must update the timer record already there, not add another beside it.
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].Word(4), 700);
    delete chunk;
}

TEST_F(TableActionsTest, RowLabelIsCutAt127Characters) {
    Bind(Table({{"a", "b"}}));
    const std::string label(200, 'x');
    ASSERT_EQ(Send("Table 1", 42, 0, 200, 0, 0, label.c_str()), NOERROR);
    ASSERT_EQ(Send("Table 1", 41), NOERROR);
    // Comparing up to the terminator also proves that nothing follows the 127th character.
    EXPECT_EQ(std::string(session->scratch1), std::string(127, 'x'));
}

TEST_F(TableActionsTest, MergedStateAndMargins) {
    CDTABLECELL spanning{};
    spanning.LeftMargin = 720;
    spanning.RightMargin = 1440;
    spanning.RowSpan = 2;
    spanning.ColumnSpan = 1;
    RecordBuilder b;
    b.TableBegin().Add(SIG_CD_TABLECELL, spanning).Text("a").TableCell(0, 1, 360, 2880).Text("b").TableEnd();
    Bind(b);
    ASSERT_EQ(Send("Table 1;Row 1", 2601), NOERROR);
    EXPECT_STREQ(session->scratch3, "TRUE");
    ASSERT_EQ(Send("Table 1;Row 1", 2603), NOERROR);
    EXPECT_STREQ(session->scratch3, "1");
    ASSERT_EQ(Send("Table 1", 36, 2605), NOERROR);
    // Both margins come from the second cell: 360 / 1440 = 0.250 and 2880 / 1440 = 2.000. The
    // first cell would give 0.500 and 1.000.
    EXPECT_STREQ(session->scratch3, "0.250");
    ASSERT_EQ(Send("Table 1", 36, 2604), NOERROR);
    EXPECT_STREQ(session->scratch3, "2.000");
}

}  // namespace
