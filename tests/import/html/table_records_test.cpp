// The skeleton records of imported tables and pre elements.
#include "import/html/tree_checks.h"
#include "table_import_fixture.h"
#include "toolkit/chunk/chunk_engine.h"

namespace {

const char *const kTwoByThree =
    "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr></table>";

std::string Page(const std::string &body) { return "<html><body>" + body + "</body></html>"; }

}  // namespace

// Checks the bare skeleton: the records that open the table, five records for each cell, and a
// closing paragraph. Cells are 5760 wide with a gap of 45, so the columns start at 1440, 7245
// (7200 + 45) and 13050 (13005 + 45), and the second row uses the same offsets.
TEST_F(TableRecordsTest, TwoByThreeTableSkeleton) {
    Run(Page(kTwoByThree), [&](Node *) {
        Node *table = Find("table");
        EXPECT_EQ(ImportTable(table, false), 0);
        std::string cells;
        for (int i = 0; i < 6; ++i) cells += " CELL PARAGRAPH PABDEF PABREF TEXT";
        EXPECT_EQ(Shape(), "PARAGRAPH PABREF BEGIN PRETABLE BORDERINFO END TABLEBEGIN" + cells +
                               " TABLEEND PARAGRAPH PABREF TEXT");
        const auto all = Records();
        EXPECT_EQ(W(all[1], 2), 1) << "no saved style id: 1";
        // The BEGIN record names the signature of the PRETABLE it encloses.
        EXPECT_EQ(W(all[2], 4), 0xFFFB);
        EXPECT_EQ(all[3]->data[8], 2);
        EXPECT_EQ(all[3]->data[9], 3);
        EXPECT_EQ(table->record, all[3]) << "the table element points at its PRETABLE";
        const record_storage *begin = Of(0xA3)[0];
        EXPECT_EQ(W(begin, 2), 1440);
        EXPECT_EQ(W(begin, 4), 40);
        EXPECT_EQ(W(begin, 6), 60);
        EXPECT_EQ(W(begin, 12), 0x0002);
        EXPECT_EQ(W(CellAt(0, 0), 4), 1440);
        EXPECT_EQ(W(CellAt(0, 0), 6), 7200);
        EXPECT_EQ(W(CellAt(0, 1), 4), 7245);
        EXPECT_EQ(W(CellAt(0, 1), 6), 13005);
        EXPECT_EQ(W(CellAt(1, 2), 4), 13050);
        std::vector<WORD> ids;
        for (const record_storage *d : Of(0xFF82)) {
            EXPECT_EQ(d->length, 92u);
            EXPECT_EQ(W(d, 62), 0x0186);
            EXPECT_EQ(W(d, 68), 0x8494);
            EXPECT_EQ(W(d, 82), 100);
            EXPECT_EQ(D(d, 84), 1u);
            EXPECT_EQ(D(d, 88), 4u);
            ids.push_back(W(d, 4));
            // Each cell's reference names its own definition.
            EXPECT_EQ(d->next->signature, 0x83);
            EXPECT_EQ(W(d->next, 2), W(d, 4));
        }
        ASSERT_EQ(ids.size(), 6u);
        // The ids run on without a gap, so no two cells share a definition and the margins of one
        // can change without moving another.
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
        EXPECT_EQ(W(Of(0xFF82)[1], 14), 7245) << "paragraph at the cell's left";
        EXPECT_EQ(W(Of(0xFF82)[1], 16), 13005);
    });
}

TEST_F(TableRecordsTest, CellBorderOfTheSkeleton) {
    // The border attribute becomes four equal characters, and without a value it counts as 1. A
    // CellBorder= in the caller's properties wins over it, so border 1 with CellBorder=2 gives AA
    // and 2222 hex. The value 5 gives no border.
    const struct {
        const char *attributes, *properties;
        BYTE byte;
        WORD word;
    } cases[] = {
        {"border=\"1\"", "", 0x55, 0x1111},        {"border", "", 0x55, 0x1111},
        {"border=\"0\"", "", 0, 0},                {"border=\"5\"", "", 0, 0},
        {"border=\"1\"", "CellBorder=2", 0xAA, 0x2222}, {"", "CellBorder=2", 0xAA, 0x2222},
        {"", "CellBorder=10", 0x10, 0x0100},       {"", "CellBorder=S2", 0x9A, 0x2122},
        {"border=\"1\"", "CellBorder=0000", 0, 0}, {"", "CellBorder=N1", 0x45, 0x1011},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " / " + c.properties);
        Run(Page(std::string("<table ") + c.attributes + "><tr><td>a</td><td>b</td></tr></table>"), [&](Node *) {
            ImportTable(Find("table"), false);
            for (const record_storage *cell : Of(0xA4)) {
                EXPECT_EQ(cell->data[10], c.byte);
                EXPECT_EQ(W(cell, 12), c.word);
            }
            EXPECT_EQ(std::string(import->properties), c.properties) << "the options are cut back";
        }, c.properties);
    }
}

// The corner is the last column of the span and holds the span count 3; the columns before it keep
// cell records of their own, marked 06. The corner's edges are those of one column, 13050 to
// 18810, but its paragraph covers the whole span: 3 x 5760 + 2 x 45 = 17370, and 1440 + 17370 =
// 18810.
TEST_F(TableRecordsTest, ColumnSpanCornerStandsForTheSpan) {
    Run(Page("<table><tr><td colspan=\"3\">wide</td></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"), false);
            EXPECT_EQ(CellAt(0, 0)->data[11], 0x06);
            EXPECT_EQ(CellAt(0, 1)->data[11], 0x06);
            EXPECT_EQ(W(CellAt(0, 0), 6) - W(CellAt(0, 0), 4), 5760);
            EXPECT_EQ(W(CellAt(0, 1), 6) - W(CellAt(0, 1), 4), 5760);
            const record_storage *corner = CellAt(0, 2);
            EXPECT_EQ(W(corner, 4), 13050);
            EXPECT_EQ(W(corner, 6), 18810);
            EXPECT_EQ(corner->data[15], 3);
            EXPECT_EQ(corner->data[11], 0x02);
            const record_storage *definition = corner->next->next;
            ASSERT_EQ(definition->signature, 0xFF82);
            EXPECT_EQ(W(definition, 14), 1440);
            EXPECT_EQ(W(definition, 16), 18810);
        });
}

// The table goes between the block's paragraph reference and its text. That reference already
// opens the paragraph, so no PARAGRAPH and PABREF pair is written in front as for a table on its
// own. Of the two TEXT records at the end, the first is the skeleton's and the second the block's.
TEST_F(TableRecordsTest, TableAtTheStartOfABlockGoesBeforeItsText) {
    Run(Page("<div><table><tr><td>a</td></tr></table></div>"), [&](Node *) {
        record_storage *reference = Append(0x83, 4, {{2, 7}});
        record_storage *text = Append(0xFF85, 8);
        import->insert_after = text;
        ImportTable(Find("table"), false);
        EXPECT_EQ(Shape(), "PABREF BEGIN PRETABLE BORDERINFO END TABLEBEGIN CELL PARAGRAPH PABDEF PABREF TEXT "
                           "TABLEEND PARAGRAPH PABREF TEXT TEXT");
        EXPECT_EQ(import->record_head, reference);
        EXPECT_EQ(import->record_tail, text);
    });
}

TEST_F(TableRecordsTest, ATableTakesTheLeftMarginOfTheNearestWholeDefinitionOfItsParagraph) {
    Run(Page("<div><table><tr><td>a</td></tr></table></div>"), [&](Node *) {
        // Each step: a definition of id 7 first (left margin at offset 18; none: 0), then
        // the paragraph the table stands in, and the table's left margin expected.
        const struct {
            WORD definitionLength, left, expected;
        } steps[] = {
            {90, 2880, 2880},
            {0, 0, 2880},     // the same paragraph again: the definition found before
            {90, 4320, 4320}, // a new definition of the id, nearer
            {0, 0, 4320},
            {40, 720, 4320},  // a short definition is passed over
        };
        // The steps share one document, so the records pile up and a later step can rely on a
        // definition from an earlier one. The 40-byte definition does carry 720 at offset 18, yet
        // 4320 stays in force because the record is too short to count.
        for (size_t k = 0; k < std::size(steps); ++k) {
            SCOPED_TRACE(k);
            if (steps[k].definitionLength) Append(0xFF82, steps[k].definitionLength, {{4, 7}, {18, steps[k].left}});
            Append(0x83, 4, {{2, 7}});
            import->insert_after = Append(0xFF85, 8);
            ImportTable(Find("table"), false);
            ASSERT_EQ(Of(0xA3).size(), k + 1);
            EXPECT_EQ(W(Of(0xA3)[k], 2), steps[k].expected);
        }
    });
}

TEST_F(TableRecordsTest, PlacementAndFitToWindow) {
    // Five inches are 7200 twips. Right alignment puts the cell at 15840 - 7200 = 8640 and
    // centring at 1440 + 8640 / 2 = 5760, while the left in TABLEBEGIN stays 1440. A full-width
    // table is not moved and has the low flag bit set, as has FIT_TO_WINDOW, which starts at 1080.
    // TableMarginLeft=2 counts in inches: 2 x 1440 = 2880.
    const struct {
        const char *html, *properties;
        WORD beginLeft, cellLeft;
        int preFlags;  // -1: the record store's reader decides
    } cases[] = {
        {"<table width=\"5in\" align=\"center\"><tr><td>a</td></tr></table>", "", 1440, 5760, 0},
        {"<table width=\"5in\" align=\"right\"><tr><td>a</td></tr></table>", "", 1440, 15840 - 7200, 0},
        {"<table width=\"100%\" align=\"center\"><tr><td>a</td></tr></table>", "", 1440, 1440, 1},
        {"<center><table width=\"5in\"><tr><td>a</td></tr></table></center>", "", 1440, 5760, 0},
        {"<table><tr><td>a</td></tr></table>", "TableWidth=FIT_TO_WINDOW", 1080, 1080, 1},
        {"<table><tr><td>a</td></tr></table>", "TableWidth=FIT", 1440, 1440, -1},
        {"<table><tr><td>a</td></tr></table>", "TableMarginLeft=2", 2880, 2880, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        Run(Page(c.html), [&](Node *) {
            ImportTable(Find("table"), false);
            EXPECT_EQ(W(Of(0xA3)[0], 2), c.beginLeft);
            EXPECT_EQ(W(CellAt(0, 0), 4), c.cellLeft);
            if (c.preFlags >= 0) {
                EXPECT_EQ(D(Of(0xFFFB)[0], 4) & 1, static_cast<DWORD>(c.preFlags));
            }
        }, c.properties);
    }
    // Nested: not moved.
    Run(Page("<table><tr><td><table width=\"2in\" align=\"center\"><tr><td>a</td></tr></table></td></tr></table>"),
        [&](Node *) {
            Node *outer = Find("table"), *inner = Find("table", 1);
            EXPECT_EQ(ImportTable(outer, false), 0);
            // ImportTable has already left the outer table's level, so it is entered again, and
            // the insertion point is set inside its cell, before the nested table is written.
            EnterTable(outer);
            import->insert_after = FindRelevantTableCell(Find("td"), import, nullptr, nullptr, 0, 0);
            ImportTable(inner, false);
            const record_storage *cell = CellAt(0, 0, true);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(W(Of(0xCF)[0], 2), W(cell, 4));
        });
}

TEST_F(TableRecordsTest, PreElementIsAOneCellTableHoldingItsText) {
    Run(Page("<p>x</p><pre style=\"background-color:#ff0000\">line</pre>"), [&](Node *) {
        Node *pre = Find("pre");
        // The services are global, so they are saved here and put back after the call. In between,
        // walk_body only imports the nodes it is given as text, which keeps the full body walk out
        // of this test.
        const auto saved = gHtmlImportServices;
        gHtmlImportServices.walk_body = [](chunk_context *chunk, html_import_context *context, Node *node, WORD) {
            for (; node; node = node->next) ImportHTMLText(chunk, context, node);
        };
        const std::string caller = import->properties;
        std::strcat(import->properties, " CellColor='#ff0000'");
        // Done by hand because the skeleton is written directly here and not through ImportTable:
        // the level goes up to 1 and the first grid is emptied.
        ++import->table_level;
        std::memset(&import->table_grid[0], 0, sizeof(import_table_grid));
        const STATUS status = GenerateSparseTable(1, 1, import, ctx.get(), pre, 1);
        --import->table_level;
        import->properties[caller.size()] = '\0';
        gHtmlImportServices = saved;
        EXPECT_EQ(status, 0);
        const record_storage *cell = CellAt(0, 0);
        ASSERT_NE(cell, nullptr);
        // The first TEXT is the skeleton's, the second holds the line of the pre element, and
        // COLOR carries the red passed in as CellColor=.
        EXPECT_EQ(CellShape(cell), "PARAGRAPH PABDEF PABREF TEXT TEXT COLOR");
        const record_storage *colour = Of(0xD3)[0];
        EXPECT_EQ(colour->data[4], 0xFF);
        EXPECT_EQ(colour->data[5], 0);
        EXPECT_EQ(TextOf(colour->prev), "line");
        EXPECT_EQ(std::string(import->properties), caller);
    });
}

// Text after a nested table needs the style of the enclosing cell again. Definition 5 is taken
// from the item's stored body and written as a copy under a new id, its left offset reduced by
// 1440 from 2000 to 560, and the new id replaces 5 as the saved one for the level.
TEST_F(TableRecordsTest, NestedTableEndTakesTheCellsStyleBackIntoTheCell) {
    // The item's own body holds the enclosing cell's definition, its left offset 2,000.
    CDPABDEFEXT definition{};
    BYTE *d = reinterpret_cast<BYTE *>(&definition);
    const WORD id = 5, offset = 2000, length = 92, signature = 0xFF82;
    std::memcpy(d, &signature, 2);
    std::memcpy(d + 2, &length, 2);
    std::memcpy(d + 4, &id, 2);
    std::memcpy(d + 72, &offset, 2);
    zvtest::RecordBuilder b;
    b.PabDefinition(definition, 92).PabReference(5).Text("x");
    // The first two bytes of each built item are skipped, since the type is passed as an argument
    // of its own.
    for (const zvtest::Bytes &v : b.Items())
        ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                  NOERROR);
    item->priv->current_body = StoreItemsAndRecords(item, 0, 1, nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(item->priv->current_body, nullptr);
    Run(Page("<table><tr><td><table><tr><td>a</td></tr></table></td></tr></table>"), [&](Node *) {
        Node *outer = Find("table"), *inner = Find("table", 1);
        ImportTable(outer, false);
        EnterTable(outer);
        import->table_saved_pab_ids[2] = 5;
        import->insert_after = FindRelevantTableCell(Find("td"), import, nullptr, nullptr, 0, 0);
        // Sets the last used id well past 5, so that the copy's new id is not mistaken for the old
        // one.
        ctx->last_pab_id = 40;
        ImportTable(inner, false);
        const record_storage *end = Of(0xD1)[0];
        EXPECT_EQ(Shape(end->next, end->next->next->next->next), "PARAGRAPH PABDEF PABREF TEXT");
        const record_storage *copy = end->next->next;
        EXPECT_EQ(W(copy, 72), 560);
        EXPECT_NE(W(copy, 4), 5);
        EXPECT_EQ(W(copy->next, 2), W(copy, 4));
        EXPECT_EQ(import->table_saved_pab_ids[2], W(copy, 4));
    });
}

TEST_F(TableRecordsTest, EndOfTableDebugLines) {
    debug_level = 3;
    Run(Page("<table><tr><td><table><tr><td>a</td></tr></table></td></tr></table>"), [&](Node *) {
        ImportTable(Find("table"), false);
        // The signatures are printed in decimal: 165 is A5 hex, and 209 below is D1 hex.
        EXPECT_TRUE(Logged("TableEnd: Sig=165 Len=8 sizeof=8"));
        EnterTable(Find("table"));
        import->insert_after = FindRelevantTableCell(Find("td"), import, nullptr, nullptr, 0, 0);
        ImportTable(Find("table", 1), false);
        EXPECT_TRUE(Logged("NestedTableEnd: Sig=209 Len=8 sizeof=8"));
    });
}

TEST_F(TableRecordsTest, AFailedWriteIsReportedAndTheRestWritten) {
    Run(Page(kTwoByThree), [&](Node *) {
        // Seven records open the table, the CELL and its PARAGRAPH are the 8th and 9th, and the
        // definition is the 10th. That one write fails and the rest go on, so six cells but five
        // definitions remain, and the error 263 is still returned at the end.
        gImportRecordFailures = 10;  // the first cell's paragraph definition
        EXPECT_EQ(ImportTable(Find("table"), false), 263);
        EXPECT_TRUE(Logged("Out of memory at"));
        EXPECT_EQ(Of(0xA4).size(), 6u);
        EXPECT_EQ(Of(0xFF82).size(), 5u);
        EXPECT_EQ(Records().back()->signature, 0xFF85);
    });
}

TEST_F(TableRecordsTest, LevelsPastTheGridAreRefused) {
    Run(Page(kTwoByThree), [&](Node *) {
        import->table_level = 10;
        // The level is refused before the first write, so the record list stays empty.
        EXPECT_EQ(GenerateSparseTable(3, 2, import, ctx.get(), Find("table"), 1), TABLE_STATUS_TOO_DEEP);
        import->table_level = 0;
        EXPECT_EQ(import->record_head, nullptr);
    });
}

// A value shorter than four characters repeats its last one: S2 is read as S, 2, 2, 2. S and 1
// give 1, d and 2 give 2, N and 0 give 0. The word has four bits for a side and the byte two, the
// first side in bits 8 to 11 and 4 to 5, so S2 gives 2122 and 9A hex. In 1x11 the x leaves its
// side and those after it at 0.
TEST(CellBorderValue, SidesInTheOrderTopBottomLeftRight) {
    const struct {
        const char *value;
        BYTE byte;
        WORD word;
    } cases[] = {{"1", 0x55, 0x1111}, {"2", 0xAA, 0x2222}, {"10", 0x10, 0x0100}, {"S2", 0x9A, 0x2122},
                 {"dN", 0x20, 0x0200}, {"0000", 0, 0}, {"5", 0, 0}, {"1x11", 0x10, 0x0100}, {"", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        BYTE byte = 0;
        WORD word = 0;
        DecodeCellBorderValue(c.value, &byte, &word);
        EXPECT_EQ(byte, c.byte);
        EXPECT_EQ(word, c.word);
    }
}

TEST_F(TableRecordsTest, CellsAreFoundInAnyOrder) {
    // The look-up starts at the cell and row found last; asked out of document order it
    // finds the same records.
    Run(Page("<table><tbody><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr>"
             "<tr><td>e</td><td>f</td></tr></tbody></table>"),
        [&](Node *) {
            Node *table = Find("table");
            ImportTable(table, false);
            EnterTable(table);
            std::vector<record_storage *> forward;
            for (int i = 0; i < 6; ++i)
                forward.push_back(FindRelevantTableCell(Find("td", i), import, nullptr, nullptr, 0, 0));
            // The order jumps both ways and asks for cell 4 twice, so the remembered position is
            // tried when it fits and when it does not.
            for (int i : {5, 2, 0, 3, 1, 4, 4}) {
                EXPECT_EQ(FindRelevantTableCell(Find("td", i), import, nullptr, nullptr, 0, 0), forward[i]) << i;
                // No such position exists in this table, so a result the call fails to write is
                // noticed. With two cells to a row, cell 3 must come back as row 1, column 1.
                BYTE row = 99, column = 99;
                FindRelevantTableCell(Find("td", i), import, &row, &column, 0, 0);
                EXPECT_EQ(row, i / 2);
                EXPECT_EQ(column, i % 2);
            }
            // The record found is the cell's TEXT. Four records back, past PABREF, PABDEF and
            // PARAGRAPH, stands the CELL, whose byte 2 holds the row.
            EXPECT_EQ(forward[3]->prev->prev->prev->prev->data[2], 1);
            // Balances the EnterTable made for the look-ups, as ImportTable had already left the
            // level by itself.
            --import->table_level;
        });
}
