// Tabbed and caption tables written by the system's HTML renderer, read back by the
// importer's recognisers and counted as the rows the table had.
#include <string>
#include <vector>

#include "render/html/render_kit.h"
#include "table_import_fixture.h"
#include "render/html/stream.h"
#include "toolkit/session/pool.h"

namespace {

// Builds record streams for small tables, has the renderer write them as HTML, then parses that
// page and checks what the import side makes of it. The first fixture calls the row recognisers
// and the row counter directly on the parsed nodes. The second runs ImportTable, inspects the
// records it leaves in the import's list and renders those records as HTML once more. Nodes and
// records are examined inside the callbacks given to Walk and Run, and kLabels supplies both the
// labels put in and the ones expected back.
const std::vector<std::string> kLabels = {"Sales", "Costs", "Notes"};

// A table of three rows and two columns shown as tabs (viewer 4) or under captions (8).
std::string Rendered(BYTE viewer, const std::string &properties) {
    zvtest::DrivenRender driven(
        [&](zvtest::RecordBuilder &b) {
            b.PabDefinition(1).PreTableBegin(3, 2, viewer).TableBegin(0);
            for (BYTE r = 0; r < 3; ++r) {
                // Only the first cell of a row is given the label; the import tests below rely on
                // this when they check which cells carry it afterwards.
                b.TableCell(r, 0, 0, 2880).TableLabel(kLabels[r]).PabReference(1).Text("left " + kLabels[r]);
                b.TableCell(r, 1, 2880, 5760).PabReference(1).Text("right " + kLabels[r]);
            }
            b.TableEnd();
        },
        "HTML", properties);
    // The context gets its own copy of the property text, allocated through the session. It has to
    // be in place before Run starts the rendering.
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
        // Looks at direct children only, so rows of a table nested in a cell are not collected.
        // Nodes without an element name are passed over before the comparison.
        for (Node *n = table->content; n; n = n->next)
            if (n->element && std::strcmp(n->element, "tr") == 0) rows.push_back(n);
        return rows;
    }
    Node *OuterTable() {
        // Tries the tables by index until Find gives null and takes the first with no table above
        // it, because a tab header row holds a nested table of its own.
        for (int i = 0; Node *t = Find("table", i); ++i)
            if (!FindAncestorTag(t, "table", nullptr)) return t;
        return nullptr;
    }
    std::string Label(int (*recognise)(html_import_context *, Node *, char *, Node **), Node *row) {
        // The preset text shows up in a failure when a recogniser accepts the row but writes no
        // label, which keeps that case apart from a rejected row.
        char label[TABLE_LABEL_SIZE] = "unset";
        if (!recognise(import, row, label, nullptr)) return "(not recognised)";
        return label;
    }
};

TEST_F(TableRoundTrip, TabbedTableWithLabelsInItsRows) {
    const std::string html = Rendered(4, "TabbedTablesInCSS=Yes");
    Walk(html, [&](Node *) {
        Node *table = OuterTable();
        // A failed ASSERT leaves only this callback, not the test body around it.
        ASSERT_NE(table, nullptr) << html;
        const std::vector<Node *> rows = RowsOf(table);
        // Here the label sits in the data row itself, so three table rows give three tr elements;
        // the header form gives six.
        ASSERT_EQ(rows.size(), 3u) << html;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Row ids count from 1 while the index counts from 0: the first row is ttbl1row1, the
            // last ttbl1row3.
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
        // The call is made at table level 1, so the flag it can leave is the one at index 1. Flag
        // and level are both zeroed afterwards because the import context outlives this call.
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
        // Each table row becomes a header tr followed by a data tr: for i = 1 the header is
        // rows[2] and the data rows[3].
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
        // Six tr elements still count as three rows, since the header rows are not counted as rows
        // of the table.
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
        // As with tab headers, the caption rows must stay out of the count: six tr elements, three
        // rows.
        BYTE counted = 0, columns = 0;
        CountParsedRowsAndColumns(import, table->content, &counted, &columns);
        EXPECT_EQ(counted, 3);
        EXPECT_EQ(columns, 2);
    });
}


// Rendered tables imported again through the table writer and the cell formatting.
class TableRecordsRoundTrip : public TableRecordsTest {
protected:
    Node *OuterTable() {
        for (int i = 0; Node *t = Find("table", i); ++i)
            if (!FindAncestorTag(t, "table", nullptr)) return t;
        return nullptr;
    }
    // The label record among a cell's records, or "".
    std::string LabelIn(const record_storage *cell) {
        // Stops at the next 0xA4 or 0xA5 record, so a label belonging to a later cell is not taken
        // for this one's. The label text starts 4 bytes into the data and is read up to its NUL.
        for (const record_storage *r = cell->next; r && r->signature != 0xA4 && r->signature != 0xA5; r = r->next)
            if (r->signature == 0xFFE3) return reinterpret_cast<const char *>(r->data) + 4;
        return "";
    }
    // The import's records rendered as HTML again.
    std::string RenderAgain(const char *properties) {
        // Signature and bytes are copied out in list order, which is the order the builder adds
        // them in again.
        std::vector<std::pair<WORD, std::vector<BYTE>>> records;
        for (record_storage *r = import->record_head; r; r = r->next)
            records.push_back({r->signature, std::vector<BYTE>(r->data, r->data + r->length)});
        zvtest::DrivenRender driven(
            [&](zvtest::RecordBuilder &b) {
                for (const auto &[signature, data] : records) b.Add(signature, data.data(), data.size());
            },
            "HTML", properties);
        driven.ctx->properties = TavixAllocatePtrAndCopy(driven.session(), __LINE__, "roundtrip", properties,
                                                         static_cast<int>(std::strlen(properties)));
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        return driven.Text();
    }
};

TEST_F(TableRecordsRoundTrip, TabbedTableComesBackWithEveryRowsLabel) {
    const std::string html = Rendered(4, "TabbedTablesInCSS=Yes");
    // Filled inside the callback, while the import's records are there to render, and checked
    // after Run returns.
    std::string again;
    Run(html, [&](Node *) {
        ASSERT_EQ(ImportTable(OuterTable()), 0);
        // Byte 20 brings back the viewer number given to Rendered: 4 here, 8 in the caption test.
        EXPECT_EQ(Of(0xFFFB)[0]->data[20], 4);
        EXPECT_EQ(W(Of(0xA3)[0], 12) & 0x0040, 0x0040);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c) {
                ASSERT_NE(CellAt(r, c), nullptr) << r << c;
                // Both cells of a row must carry the label, although the source table set it on
                // the first cell only.
                EXPECT_EQ(LabelIn(CellAt(r, c)), kLabels[r]) << r << c;
            }
        again = RenderAgain("TabbedTablesInCSS=Yes");
    });
    for (const std::string &label : kLabels)
        EXPECT_NE(again.find("title=\"" + label + "\""), std::string::npos) << again;
}

TEST_F(TableRecordsRoundTrip, CaptionTableGivesTheFirstCellOfEachRowItsCaption) {
    const std::string html = Rendered(8, "CaptionTablesInCSS=No");
    Run(html, [&](Node *) {
        ASSERT_EQ(ImportTable(OuterTable()), 0);
        EXPECT_EQ(Of(0xFFFB)[0]->data[20], 8);
        for (int r = 0; r < 3; ++r) {
            ASSERT_NE(CellAt(r, 0), nullptr);
            EXPECT_EQ(LabelIn(CellAt(r, 0)), kLabels[r]);
            // Unlike the tabbed form, a caption is not repeated on the second cell.
            EXPECT_EQ(LabelIn(CellAt(r, 1)), "");
        }
    });
}

TEST_F(TableRecordsRoundTrip, RenderedTableComesBackWithWidthsSpansColoursAndTexts) {
    // 4 rows, 3 columns of 1.5, 1 and 1 inch; row 2 spans its first two columns; one cell
    // coloured.
    const WORD edges[] = {0, 2160, 3600, 5040};
    auto render = [&](const char *properties) {
        zvtest::DrivenRender driven(
            [&](zvtest::RecordBuilder &b) {
                // The texts before and after the table show that importing the table node takes in
                // nothing around it: neither word is in the cell texts expected below.
                b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
                b.TableBegin(0, CDTABLE_V4_BORDERS);
                for (BYTE r = 0; r < 4; ++r)
                    for (BYTE c = 0; c < 3; ++c) {
                        if (r == 2 && c == 0) {
                            // The covered cell gets a record but no text, hence the continue.
                            b.SpanCell(r, c, edges[c], edges[c + 1], 1, 1, CDTABLECELL_MERGED_LEFT);
                            continue;
                        }
                        // The spanning cell is written at column 1 but starts at the left edge of
                        // column 0: 0 to 3600, which is 2160 + 1440.
                        if (r == 2 && c == 1) b.SpanCell(r, c, edges[0], edges[2], 1, 2);
                        else b.TableCell(r, c, edges[c], edges[c + 1]);
                        if (r == 1 && c == 2) b.Color(0xFF, 0xCC, 0x00, SIG_CD_CELLCOLOR);
                        b.PabReference(1).Text("r" + std::to_string(r) + "c" + std::to_string(c));
                    }
                b.TableEnd().Paragraph().PabReference(1).Text("after");
            },
            "HTML", properties);
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        return driven.Text();
    };
    const std::string html = render("");
    std::string again;
    Run(html, [&](Node *) {
        Node *table = OuterTable();
        ASSERT_NE(table, nullptr) << html;
        ASSERT_EQ(ImportTable(table), 0);
        EXPECT_EQ(Of(0xFFFB)[0]->data[8], 4) << html;
        EXPECT_EQ(Of(0xFFFB)[0]->data[9], 3);
        // Width is the word at 6 less the word at 4; the second column gives 3600 - 2160 = 1440.
        EXPECT_EQ(W(CellAt(0, 0), 6) - W(CellAt(0, 0), 4), 2160) << html;
        EXPECT_EQ(W(CellAt(0, 1), 6) - W(CellAt(0, 1), 4), 1440);
        EXPECT_EQ(W(CellAt(0, 2), 6) - W(CellAt(0, 2), 4), 1440);
        for (const record_storage *cell : Of(0xA4)) {
            EXPECT_EQ(W(cell, 12), 0x1111);
            EXPECT_EQ(cell->data[10], 0x55);
        }
        EXPECT_EQ(CellAt(2, 1)->data[15], 2) << "the span at the same corner";
        // The covered cell survives the trip as a record of its own, marked by bit 0x04; the mask
        // leaves the other bits unchecked.
        EXPECT_EQ(CellAt(2, 0)->data[11] & 0x04, 0x04);
        const auto colours = Of(0xD3);
        // Must stop here when empty, as the next lines index the first element.
        ASSERT_FALSE(colours.empty()) << html;
        EXPECT_EQ(colours[0]->data[4], 255);
        EXPECT_EQ(colours[0]->data[5], 204);
        EXPECT_EQ(colours[0]->data[6], 0);
        std::string texts;
        // Records of 8 bytes or fewer hold no characters and would only add a stray blank to the
        // joined string.
        for (const record_storage *t : Of(0xFF85))
            if (t->length > 8) texts += TextOf(t) + " ";
        // Eleven texts for twelve cells: r2c0 is the covered one.
        EXPECT_EQ(texts, "r0c0 r0c1 r0c2 r1c0 r1c1 r1c2 r2c1 r2c2 r3c0 r3c1 r3c2 ");
        again = RenderAgain("");
    });
    EXPECT_NE(again.find("colspan='2'"), std::string::npos) << again;
    // 1440 units to the inch become 96 pixels, so 2160 gives 144px and 1440 gives 96px.
    const std::string columns =
        "<colgroup><col style=\"width:144px;\" /><col style=\"width:96px;\" /><col style=\"width:96px;\" /></colgroup>";
    EXPECT_NE(again.find(columns), std::string::npos) << again;
    EXPECT_NE(again.find("bgcolor=\"#ffcc00\""), std::string::npos) << again;
    EXPECT_NE(again.find("r2c1"), std::string::npos);
}

}  // namespace
