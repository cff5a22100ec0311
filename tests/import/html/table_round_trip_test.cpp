// Tabbed and caption tables written by the system's HTML renderer, read back by the
// importer's recognisers and counted as the rows the table had.
#include <string>
#include <vector>

#include "render/html/render_kit.h"
#include "table_fixture.h"
#include "render/html/stream.h"
#include "toolkit/session/pool.h"

namespace {

const std::vector<std::string> kLabels = {"Sales", "Costs", "Notes"};

// A table of three rows and two columns shown as tabs (viewer 4) or under captions (8).
std::string Rendered(BYTE viewer, const std::string &properties) {
    zvtest::DrivenRender driven(
        [&](zvtest::RecordBuilder &b) {
            b.PabDefinition(1).PreTableBegin(3, 2, viewer).TableBegin(0);
            for (BYTE r = 0; r < 3; ++r) {
                b.TableCell(r, 0, 0, 2880).TableLabel(kLabels[r]).PabReference(1).Text("left " + kLabels[r]);
                b.TableCell(r, 1, 2880, 5760).PabReference(1).Text("right " + kLabels[r]);
            }
            b.TableEnd();
        },
        "HTML", properties);
    driven.ctx->properties = TavixAllocatePtrAndCopy(driven.session(), __LINE__, "roundtrip", properties.c_str(),
                                                     static_cast<int>(properties.size()));
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    return driven.Text();
}

class TableRoundTrip : public TableImportTest {
protected:
    // The rows of the rendered table (the outermost one), in order.
    std::vector<Node *> RowsOf(Node *table) {
        std::vector<Node *> rows;
        for (Node *n = table->content; n; n = n->next)
            if (n->element && std::strcmp(n->element, "tr") == 0) rows.push_back(n);
        return rows;
    }
    Node *OuterTable() {
        for (int i = 0; Node *t = Find("table", i); ++i)
            if (!FindAncestorTag(t, "table", nullptr)) return t;
        return nullptr;
    }
    std::string Label(int (*recognise)(html_import_context *, Node *, char *, Node **), Node *row) {
        char label[TABLE_LABEL_SIZE] = "unset";
        if (!recognise(import, row, label, nullptr)) return "(not recognised)";
        return label;
    }
};

TEST_F(TableRoundTrip, TabbedTableWithLabelsInItsRows) {
    const std::string html = Rendered(4, "TabbedTablesInCSS=Yes");
    Walk(html, [&](Node *) {
        Node *table = OuterTable();
        ASSERT_NE(table, nullptr) << html;
        const std::vector<Node *> rows = RowsOf(table);
        ASSERT_EQ(rows.size(), 3u) << html;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(std::string(FindAttrValuePtr(rows[i], "id")), "ttbl1row" + std::to_string(i + 1));
            char label[TABLE_LABEL_SIZE] = "";
            EXPECT_EQ(IsTabInsideRow(import, rows[i], label), 1);
            EXPECT_EQ(std::string(label), kLabels[i]);
        }
        EXPECT_EQ(IsTabStripList(Find("ul")), 1) << "the tab strip the walk leaves out";
        BYTE counted = 0, columns = 0;
        CountParsedRowsAndColumns(import, table->content, &counted, &columns);
        EXPECT_EQ(counted, 3);
        EXPECT_EQ(columns, 2);
        import->table_level = 1;
        table_width_info info{};
        CalculateTableWidth(import, table, columns, &info);
        EXPECT_TRUE(info.tab_table);
        import->level_has_tab_rows[1] = 0;
        import->table_level = 0;
    });
}

TEST_F(TableRoundTrip, TabbedTableWithHeaderRows) {
    const std::string html = Rendered(4, "");
    Walk(html, [&](Node *) {
        Node *table = OuterTable();
        ASSERT_NE(table, nullptr) << html;
        const std::vector<Node *> rows = RowsOf(table);
        ASSERT_EQ(rows.size(), 6u) << html;
        for (size_t i = 0; i < 3; ++i) {
            Node *header = rows[2 * i];
            EXPECT_EQ(std::string(FindAttrValuePtr(header, "class")), "RTTabTR");
            // The renderer ends each label with a no-break space, which the parse hands over
            // as a blank: the trim leaves the label as it was.
            EXPECT_EQ(Label(&IsTabRow, header), kLabels[i]) << html;
            EXPECT_EQ(IsTabRow(import, rows[2 * i + 1], nullptr, nullptr), 0);
        }
        // The tab box nested in each header row is one tab.
        Node *box = FindTagRecursively(rows[0]->content, "table", nullptr, nullptr, nullptr);
        EXPECT_EQ(IsTableRepresentingTab(import, box, nullptr), 1);
        BYTE counted = 0, columns = 0;
        CountParsedRowsAndColumns(import, table->content, &counted, &columns);
        EXPECT_EQ(counted, 3);
        EXPECT_EQ(columns, 2);
    });
}

TEST_F(TableRoundTrip, CaptionTable) {
    const std::string html = Rendered(8, "CaptionTablesInCSS=No");
    Walk(html, [&](Node *) {
        Node *table = OuterTable();
        ASSERT_NE(table, nullptr) << html;
        const std::vector<Node *> rows = RowsOf(table);
        ASSERT_EQ(rows.size(), 6u) << html;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Label(&IsCaptionRow, rows[2 * i]), kLabels[i]) << html;
            EXPECT_EQ(IsCaptionRow(import, rows[2 * i + 1], nullptr, nullptr), 0);
        }
        BYTE counted = 0, columns = 0;
        CountParsedRowsAndColumns(import, table->content, &counted, &columns);
        EXPECT_EQ(counted, 3);
        EXPECT_EQ(columns, 2);
    });
}

}  // namespace
