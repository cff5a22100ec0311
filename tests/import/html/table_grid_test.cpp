// Rows, columns, spans and widths of imported HTML tables, and the place of each cell.
#include <string>

#include "table_fixture.h"
#include "toolkit/records/record_generators.h"

namespace {

class TableGrid : public TableImportTest {
protected:
    struct Count {
        int rows, columns;
    };
    Count Counted(Node *table) {
        BYTE rows = 99, columns = 99;
        Node *first = table->content;
        if (first && first->element && std::strcmp(first->element, "colgroup") == 0 && first->next) first = first->next;
        CountParsedRowsAndColumns(import, first, &rows, &columns);
        return {rows, columns};
    }
    // The grid position of a cell, "none" when it has none.
    std::string Place(Node *cell) {
        BYTE row = 200, column = 200;
        EXPECT_EQ(FindRelevantTableCell(cell, import, &row, &column, 0, 0), nullptr);
        if (row == 200 && column == 200) return "none";
        return std::to_string(row) + "," + std::to_string(column);
    }
    const import_table_grid &Grid() const { return import->table_grid[import->table_level - 1]; }
    _internal_SESS *Work() const { return session->priv; }
    WORD ColumnWidth(int column) const { return Work()->table_column_widths[import->table_level - 1][column]; }

    // The td whose first text is `text`.
    Node *CellWith(const std::string &text) {
        for (int i = 0; Node *td = Find("td", i); ++i)
            if (td->content && Text(td->content) == text) return td;
        ADD_FAILURE() << "no cell " << text;
        return nullptr;
    }
};

std::string Rows(int n, const std::string &row) {
    std::string out;
    for (int i = 0; i < n; ++i) out += row;
    return out;
}

TEST_F(TableGrid, CountsRowsAndColumns) {
    const std::string caption = "<tr class='RTCapTblH'><td><table><tr><td>Q1</td></tr></table></td></tr>";
    const std::string tab =
        "<tr><td><div><table><tr><td><font size='4'>x</font>Sales</td></tr></table></div></td></tr>";
    const struct {
        std::string rows;
        int expectedRows, expectedColumns;
    } cases[] = {
        {tab + tab, 0, 1},
        {caption + caption, 0, 1},
        {caption + "<tr><td>a</td><td>b</td></tr>" + caption + "<tr><td>c</td></tr>", 2, 2},
        // Every cell spans two rows: the placeholder row after it is not counted again.
        {"<tr><td rowspan=2>a</td><td rowspan=2>b</td></tr><tr><td></td></tr><tr><td>c</td></tr>", 3, 2},
        {"<tr><td rowspan=3>a</td><td rowspan=2>b</td></tr><tr><td>x</td></tr><tr><td>c</td></tr>", 4, 2},
        // A span of 0, or one without a value, counts 1.
        {"<tr><td colspan=0>a</td><td rowspan>b</td><td colspan=3>c</td></tr><tr><td>d</td></tr>", 2, 5},
        {"<thead><tr><td>h</td></tr></thead><tbody><tr><td>a</td><td>b</td></tr></tbody><tr><td>c</td></tr>", 3, 2},
        {"<colgroup><col></colgroup><tr><td>a</td><td>b</td><td>c</td></tr>", 1, 3},
        {Rows(300, "<tr><td>r</td></tr>"), 255, 1},
        {"<tr>" + Rows(70, "<td>c</td>") + "</tr>", 1, 64},
        {"<tr><td colspan=200>a</td><td colspan=200>b</td></tr>", 1, 64},
        // A span over more rows than a table takes counts up to the limit; one reaching
        // past the table's last row was lowered by the loader to the rows there are.
        {"<tr><td rowspan=300>a</td><td>b</td></tr>" + Rows(299, "<tr><td>r</td></tr>"), 255, 2},
        {"<tr><td rowspan=300>a</td></tr>", 1, 1},
    };
    for (const auto &c : cases)
        Walk("<table>" + c.rows + "</table>", [&](Node *) {
            const Count count = Counted(Find("table"));
            EXPECT_EQ(count.rows, c.expectedRows) << c.rows.substr(0, 200);
            EXPECT_EQ(count.columns, c.expectedColumns) << c.rows.substr(0, 200);
        });
}

TEST_F(TableGrid, MarksSpansAndPlacesCells) {
    Walk("<table><tr><td colspan=2>A</td><td>B</td></tr></table>", [&](Node *) {
        EnterTable(Find("table"));
        EXPECT_EQ(Grid().cell_flags[0][0], GRID_SPAN_ORIGIN | GRID_COVERED_COLUMN);
        EXPECT_EQ(Grid().column_spans[0][1], 2);
        EXPECT_EQ(Grid().row_spans[0][1], 1);
        EXPECT_EQ(Grid().column_spans[0][0], 0) << "counts only at the span's corner";
        EXPECT_EQ(Place(CellWith("A")), "0,1");
        EXPECT_EQ(Place(CellWith("B")), "0,2");
        EXPECT_EQ(Place(Find("tr")), "0,2") << "a row: column 1 and its first cell's span";
    });
    for (int span : {2, 3})
        Walk("<table><tr><td rowspan=" + std::to_string(span) +
                 ">A</td><td>B</td></tr><tr><td>C</td></tr><tr><td>D</td><td>E</td></tr></table>",
             [&](Node *) {
                 EnterTable(Find("table"));
                 EXPECT_EQ(Place(CellWith("A")), std::to_string(span - 1) + ",0");
                 EXPECT_EQ(Place(CellWith("C")), "1,1") << "under the span";
                 EXPECT_EQ(Place(CellWith("D")), span == 3 ? "2,1" : "2,0");
                 EXPECT_EQ(Grid().row_spans[span - 1][0], span);
                 EXPECT_EQ(Grid().cell_flags[0][0], GRID_SPAN_ORIGIN | GRID_COVERED_ROW);
             });
    // A block of two by two: joined below in its first row, joined right in its last.
    Walk("<table><tr><td rowspan=2 colspan=2>A</td><td>B</td></tr><tr><td>C</td></tr></table>", [&](Node *) {
        EnterTable(Find("table"));
        EXPECT_EQ(Grid().cell_flags[0][0], GRID_SPAN_ORIGIN | GRID_COVERED_ROW);
        EXPECT_EQ(Grid().cell_flags[0][1], GRID_COVERED_ROW);
        EXPECT_EQ(Grid().cell_flags[1][0], GRID_COVERED_COLUMN);
        EXPECT_EQ(Grid().column_spans[1][1], 2);
        EXPECT_EQ(Grid().row_spans[1][1], 2);
        EXPECT_EQ(Place(CellWith("A")), "1,1");
        EXPECT_EQ(Place(CellWith("B")), "0,2") << "beside the block, not pushed on by its first row";
        EXPECT_EQ(Place(CellWith("C")), "1,2") << "beside the block's last row";
    });
    // Spans of 0 or without a value are single cells; tab and caption rows are not counted
    // when placing (the flags given), though marking numbers every row.
    Walk("<table><tr class='RTCapTblH'><td><table><tr><td>Q1</td></tr></table></td></tr>"
         "<tr><td colspan=0 rowspan>A</td><td>B</td></tr></table>",
         [&](Node *) {
             EnterTable(Find("table"));
             BYTE row = 0, column = 0;
             FindRelevantTableCell(CellWith("B"), import, &row, &column, 0, 1);
             EXPECT_EQ(row, 0);
             EXPECT_EQ(column, 1);
             EXPECT_EQ(Place(CellWith("B")), "1,1");
         });
}

TEST_F(TableGrid, GridIsNeverIndexedPastItsArrays) {
    // 300 rows, a span running past the last grid row, and 70 columns with a span past the
    // last grid column: spans are cut, cells beyond the grid have no position.
    std::string rows = "<tr><td>0</td>" + Rows(68, "<td>c</td>") + "<td>far</td><td colspan=9>wide</td></tr>";
    for (int i = 1; i < 300; ++i)
        rows += i == 250 ? "<tr><td rowspan=90>tall</td></tr>" : "<tr><td>r" + std::to_string(i) + "</td></tr>";
    Walk("<table>" + rows + "</table>", [&](Node *) {
        EnterTable(Find("table"));
        EXPECT_EQ(Place(CellWith("far")), "none");
        EXPECT_EQ(Place(CellWith("wide")), "none");
        EXPECT_EQ(Place(CellWith("tall")), "255,0");
        EXPECT_EQ(Grid().row_spans[255][0], 6) << "cut at the last grid row";
        EXPECT_EQ(Place(CellWith("r255")), "255,1") << "the last grid row, beside the cut span";
        EXPECT_EQ(Place(CellWith("r256")), "none") << "beyond the last grid row";
        EXPECT_EQ(FindRelevantTableCell(CellWith("r260"), import, nullptr, nullptr, 0, 0), nullptr);
    });
    Walk("<table><tr>" + Rows(60, "<td>c</td>") + "<td colspan=10>wide</td></tr></table>", [&](Node *) {
        EnterTable(Find("table"));
        EXPECT_EQ(Place(CellWith("wide")), "0,63");
        EXPECT_EQ(Grid().column_spans[0][63], 4);
        EXPECT_EQ(Grid().cell_flags[0][62], GRID_COVERED_COLUMN);
    });
    // No grid outside levels 1 to 9.
    Walk("<table><tr><td colspan=2>A</td></tr></table>", [&](Node *) {
        import->table_level = 10;
        CheckParsedRowsAndColumnsForSpans(import, Find("tr"));
        EXPECT_EQ(Place(CellWith("A")), "none");
        import->table_level = 0;
        EXPECT_EQ(Place(CellWith("A")), "none");
    });
}

TEST_F(TableGrid, CellRecordsAreFoundFromTheTablesPretable) {
    Walk("<table><tr><td>A</td><td>B</td></tr><tr><td colspan=2>C</td></tr></table>", [&](Node *) {
        EnterTable(Find("table"));
        record_storage *pretable = Append(0xFFFB, 48);
        Append(0xA3, 14);
        Cell(0, 0);
        Append(SIG_CD_TEXT, 8);
        Cell(0, 1);
        Append(SIG_CD_PABDEFINITION, 92);
        Append(SIG_CD_TEXT, 8);
        Append(0xCF, 14);  // a table nested in B: its cells are not B's table's
        Cell(1, 1, 0, 0, true);
        record_storage *nestedText = Append(SIG_CD_TEXT, 8);
        record_storage *nestedEnd = Append(0xD1, 8);
        Cell(1, 0);
        Cell(1, 1);
        record_storage *textC = Append(SIG_CD_TEXT, 8);
        Append(0xA5, 8);
        Cell(1, 5);  // a cell after the table's end is not the table's
        Find("table")->record = pretable;
        EXPECT_EQ(FindRelevantTableCell(CellWith("A"), import, nullptr, nullptr, 0, 0), pretable->next->next->next);
        // B's content goes after the table nested in it, never inside that table.
        EXPECT_EQ(FindRelevantTableCell(CellWith("B"), import, nullptr, nullptr, 0, 0), nestedEnd);
        EXPECT_EQ(FindRelevantTableCell(CellWith("C"), import, nullptr, nullptr, 0, 0), textC);
        EXPECT_NE(nestedEnd, nestedText);
        Find("table")->record = nullptr;
        EXPECT_EQ(FindRelevantTableCell(CellWith("A"), import, nullptr, nullptr, 0, 0), nullptr) << "no records yet";
    });
    // A cell after the end of its table's records finds nothing.
    Walk("<table><tr><td>A</td><td>B</td><td>X</td></tr></table>", [&](Node *) {
        EnterTable(Find("table"));
        record_storage *pretable = Append(0xFFFB, 48);
        Append(0xA3, 14);
        Cell(0, 0);
        Append(0xA5, 8);
        Cell(0, 2);
        Find("table")->record = pretable;
        EXPECT_EQ(FindRelevantTableCell(CellWith("X"), import, nullptr, nullptr, 0, 0), nullptr);
        Find("table")->record = nullptr;
    });
}

TEST_F(TableGrid, FindsTheCellAtARowAndColumn) {
    Walk("<table><tbody><tr><td rowspan=2>A</td><td colspan=2>B</td><td>C</td></tr><tr><td>D</td></tr>"
         "<tr><td>E</td><td>F</td></tr></tbody></table>",
         [&](Node *) {
             Node *table = Find("table");
             const struct {
                 WORD row, column;
                 const char *text;
             } cases[] = {{1, 1, "A"}, {1, 2, "B"}, {1, 3, "B"}, {1, 4, "C"}, {2, 1, "D"},
                          {3, 2, "F"}, {0, 1, "A"}, {1, 5, nullptr}, {4, 1, nullptr}};
             for (const auto &c : cases) {
                 Node *cell = FindRelevantTDNode(table, nullptr, c.row, c.column);
                 EXPECT_EQ(cell ? Text(cell->content) : "none", c.text ? c.text : "none") << c.row << "," << c.column;
             }
             EXPECT_EQ(FindRelevantTDNode(Find("tr"), nullptr, 1, 1), nullptr) << "not a table";
         });
}

TEST_F(TableGrid, TableWidths) {
    const struct {
        const char *attributes;
        bool allowZero;
        WORD width;
        bool fixed;
    } cases[] = {
        {"width='6in'", false, 8640, true},
        {"style='width:3in' width='6in'", false, 4320, true},  // CSS first
        {"width='wide'", false, 17280, true},
        {"width='0'", false, 17280, true},
        {"width='0'", true, 0, true},
        {"width='50%'", false, 17280, false},  // a share at level 1: nothing to measure
        {"", false, 17280, false},
        {"width='100in'", false, 65535, true},
    };
    for (const auto &c : cases)
        Walk(std::string("<table ") + c.attributes + "><tr><td>a</td><td>b</td></tr></table>", [&](Node *) {
            import->allow_zero_size = c.allowZero;
            import->table_level = 1;
            table_width_info info{};
            CalculateTableWidth(import, Find("table"), 2, &info);
            EXPECT_EQ(info.width, c.width) << c.attributes;
            EXPECT_EQ(info.fixed, c.fixed) << c.attributes;
            EXPECT_EQ(Work()->table_level_widths[0], c.width);
            EXPECT_EQ(ColumnWidth(0), c.width / 2);
            import->table_level = 0;
        });

    // Shares of the enclosing cell's paragraph, the enclosing table's width as the limit,
    // and "100%" for a table that fits the window.
    Walk("<table><tr><td><table width='50%'><tr><td>x</td></tr></table><table width='100%'><tr><td>y</td></tr>"
         "</table><table width='10in'><tr><td>z</td></tr></table></td></tr></table>",
         [&](Node *) {
             import->table_level = 1;
             CalculateTableWidth(import, Find("table"), 1, nullptr);
             EXPECT_EQ(Work()->table_level_widths[0], 17280);
             Work()->table_level_widths[0] = 8640;
             import->table_level = 2;
             Cell(0, 0, 0, 8640);
             Append(SIG_CD_PABDEFINITION, 92, {{14, 720}, {16, 720 + 4320}});
             import->insert_after = Append(SIG_CD_TEXT, 8);
             global_adjustable_table = 0;
             table_width_info info{};
             CalculateTableWidth(import, Find("table", 1), 1, &info);
             EXPECT_EQ(info.width, 2160);
             EXPECT_TRUE(info.fixed);
             EXPECT_EQ(global_adjustable_table, 0u);
             CalculateTableWidth(import, Find("table", 2), 1, &info);
             EXPECT_EQ(info.width, 4320);
             EXPECT_EQ(global_adjustable_table, 1u);
             // A paragraph definition without room is passed: the cell is measured.
             std::memcpy(import->insert_after->prev->data + 16, "\xD0\x02", 2);
             CalculateTableWidth(import, Find("table", 1), 1, &info);
             EXPECT_EQ(info.width, 4320);
             CalculateTableWidth(import, Find("table", 3), 1, &info);
             EXPECT_EQ(info.width, 8640) << "cut to the enclosing table";
             EXPECT_TRUE(info.fixed);
             global_adjustable_table = 0;
             import->table_level = 0;
         });
}

TEST_F(TableGrid, ClassifiesTabAndCaptionTables) {
    Walk("<table><tr id='ttbl1row1' title='Sales'><td>a</td></tr></table>"
         "<table><tr class='RTCapTblH'><td><table><tr><td><span>Q1</span></td></tr></table></td></tr>"
         "<tr><td>b</td></tr></table>",
         [&](Node *) {
             import->table_level = 1;
             table_width_info info{};
             CalculateTableWidth(import, Find("table"), 1, &info);
             EXPECT_TRUE(info.tab_table);
             EXPECT_FALSE(info.caption_table);
             EXPECT_EQ(import->level_has_tab_rows[1], 1u);
             CalculateTableWidth(import, Find("table", 1), 1, &info);
             EXPECT_FALSE(info.tab_table);
             EXPECT_TRUE(info.caption_table);
             EXPECT_EQ(info.label_span, Find("span"));
             EXPECT_EQ(import->level_has_tab_rows[1], 0u);
             EXPECT_EQ(import->level_has_caption_rows[1], 1u);
             import->level_has_caption_rows[1] = 0;
             import->table_level = 0;
         });
}

TEST_F(TableGrid, ColumnWidths) {
    const struct {
        std::string table;
        int columns;
        std::vector<WORD> widths;
    } cases[] = {
        // col widths covering every column stay as given, whatever their sum.
        {"<table width='6in'><colgroup><col width='1in'><col span=2 width='2in'></colgroup><tr><td>a</td><td>b</td>"
         "<td>c</td></tr></table>",
         3, {1440, 2880, 2880}},
        {"<table width='6in'><colgroup span=2 style='width:1in'></colgroup><tr><td>a</td><td>b</td></tr></table>",
         2, {1440, 1440}},
        // Absolute tables scale their columns to the table width, unless within 1 %.
        {"<table width='6in'><tr><td width='1in'>a</td><td width='1in'>b</td><td width='1in'>c</td>"
         "<td width='1in'>d</td></tr></table>",
         4, {2160, 2160, 2160, 2160}},
        {"<table width='6in'><tr><td width='3in'>a</td><td width='2.98in'>b</td></tr></table>", 2, {4320, 4291}},
        {"<table width='50%'><tr><td width='1in'>a</td><td width='1in'>b</td></tr></table>", 2, {1440, 1440}},
        {"<table><tr><td width='25%'>a</td><td>b</td></tr></table>", 2, {4320, 8640}},
        // A cell spanning columns ends the row; the next row supplies the rest.
        {"<table><tr><td width='1in'>a</td><td colspan=2 width='5in'>b</td></tr><tr><td width='9in'>c</td>"
         "<td width='2in'>d</td><td width='3in'>e</td></tr></table>",
         3, {1440, 2880, 4320}},
        // Values that do not begin with a digit are not read.
        {"<table><tr><td width='auto'>a</td><td width='.5in'>b</td></tr></table>", 2, {8640, 8640}},
    };
    for (const auto &c : cases)
        Walk(c.table, [&](Node *) {
            EnterTable(Find("table"));
            CalculateTableWidth(import, Find("table"), static_cast<WORD>(c.columns), nullptr);
            for (int i = 0; i < c.columns; ++i) EXPECT_EQ(ColumnWidth(i), c.widths[i]) << c.table << " column " << i;
            EXPECT_EQ(Work()->table_column_marks[0][0], 0);
            import->table_level = 0;
        });
}

TEST_F(TableGrid, ColumnWidthsComeFromTheElementsOwnRows) {
    // A pre element written as a one-cell table has no rows: the widths of a table after it
    // are not its own.
    Walk("<pre>x</pre><table><tr><td width='1in'>a</td></tr></table>", [&](Node *) {
        import->table_level = 1;
        CalculateTableWidth(import, Find("pre"), 1, nullptr);
        EXPECT_EQ(ColumnWidth(0), 17280);
        import->table_level = 0;
    });
}

}  // namespace
