// Tables past the limits of a rich-text table (255 rows, 64 columns) imported without losing
// a cell: the rows go on in following tables of the same columns, the cells past the last
// column join the row's last cell.
#include <map>
#include <string>
#include <vector>

#include "walk_fixture.h"

namespace {

constexpr WORD kPreTable = 0xFFFB, kTableCell = 0xA4, kTableEnd = 0xA5;

std::string Row(int row, int columns) {
    std::string out = "<tr>";
    for (int c = 0; c < columns; ++c) out += "<td>r" + std::to_string(row) + "c" + std::to_string(c) + "</td>";
    return out + "</tr>";
}

class TableLimits : public WalkTest {
protected:
    struct Table {
        int rows = 0, columns = 0;                     // as the table's PRETABLE record says
        std::map<std::pair<int, int>, std::string> cells;  // (row, column) -> its texts
    };
    // The tables the walk wrote, the texts of each cell joined.
    std::vector<Table> Tables() const {
        std::vector<Table> tables;
        std::string *cell = nullptr;
        for (record_storage *r : Records()) {
            if (r->signature == kPreTable) {
                tables.emplace_back();
                tables.back().rows = r->data[8];
                tables.back().columns = r->data[9];
            } else if (r->signature == kTableCell && !tables.empty()) {
                cell = &tables.back().cells[{r->data[2], r->data[3]}];
            } else if (r->signature == kTableEnd) {
                cell = nullptr;
            } else if (IsTextSignature(r->signature) && r->length > 8 && cell) {
                *cell += TextOf(r);
            }
        }
        return tables;
    }
};

}  // namespace

TEST_F(TableLimits, RowsPastTheLastGoOnInTablesOfTheSameColumns) {
    std::string rows;
    for (int r = 0; r < 600; ++r) rows += Row(r, 2);
    Walk("<table border=1 width=\"50%\"><colgroup><col width=\"30%\"><col width=\"70%\"></colgroup>" + rows +
         "</table><p>after</p>");
    const std::vector<Table> tables = Tables();
    ASSERT_EQ(tables.size(), 3u) << Listing().substr(0, 2000);
    const int expected[] = {255, 255, 90};
    int row = 0;
    for (size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(tables[t].rows, expected[t]);
        EXPECT_EQ(tables[t].columns, 2);
        for (int r = 0; r < expected[t]; ++r, ++row)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(tables[t].cells.at({r, c}), "r" + std::to_string(row) + "c" + std::to_string(c));
    }
    // Every part carries the table's attributes and columns: the same borders and widths.
    const std::vector<record_storage *> cells = [&] {
        std::vector<record_storage *> out;
        for (record_storage *r : Records())
            if (r->signature == kTableCell && r->data[2] == 0) out.push_back(r);
        return out;
    }();
    ASSERT_EQ(cells.size(), 6u);
    for (size_t i = 2; i < cells.size(); ++i)
        EXPECT_EQ(std::vector<BYTE>(cells[i]->data + 4, cells[i]->data + 14),
                  std::vector<BYTE>(cells[i % 2]->data + 4, cells[i % 2]->data + 14))
            << i;
    EXPECT_EQ(Texts().substr(Texts().rfind('|') + 1), "after");
}

TEST_F(TableLimits, ARowSpanEndsWhereTheTableIsCut) {
    std::string rows;
    for (int r = 0; r < 254; ++r) rows += Row(r, 2);
    rows += "<tr><td rowspan=3>tall</td><td>r254c1</td></tr><tr><td>r255c1</td></tr><tr><td>r256c1</td></tr>";
    Walk("<table>" + rows + "</table>");
    const std::vector<Table> tables = Tables();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].rows, 255);
    EXPECT_EQ(tables[0].cells.at({254, 0}), "tall");
    // In the next part the rows the span covered keep their cells, in the first column.
    EXPECT_EQ(tables[1].rows, 2);
    EXPECT_EQ(tables[1].cells.at({0, 0}), "r255c1");
    EXPECT_EQ(tables[1].cells.at({1, 0}), "r256c1");
}

TEST_F(TableLimits, CellsPastTheLastColumnJoinTheRowsLastCell) {
    Walk("<table>" + Row(0, 70) + "<tr><td colspan=62>wide</td><td>a</td><td>b</td><td>c</td></tr></table>");
    const std::vector<Table> tables = Tables();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].columns, 64);
    for (int c = 0; c < 63; ++c) EXPECT_EQ(tables[0].cells.at({0, c}), "r0c" + std::to_string(c));
    EXPECT_EQ(tables[0].cells.at({0, 63}), "r0c63 r0c64 r0c65 r0c66 r0c67 r0c68 r0c69");
    EXPECT_EQ(tables[0].cells.at({1, 63}), "b c");
    EXPECT_EQ(tables[0].cells.at({1, 61}), "wide");
    // Nothing is left over after the table.
    EXPECT_EQ(Texts().substr(Texts().rfind('|') + 1), "c");
}
