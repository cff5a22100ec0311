// Cell formatting of imported tables: borders, alignment, spans, header scope, backgrounds.
#include "table_import_fixture.h"

namespace {

// Wraps a body fragment into a full page. The style element is written only when there is a sheet,
// so most cases run without any rules.
std::string Page(const std::string &body, const std::string &style = "") {
    return "<html><head>" + (style.empty() ? "" : "<style>" + style + "</style>") + "</head><body>" + body +
           "</body></html>";
}

}  // namespace

// The text lists the pairs in the order they are met, which is why the row's style comes before
// the cell's colour in the ridge case. Two colours in one value give the first only.
TEST_F(TableRecordsTest, CellBorderTextFromTheFirstTableParts) {
    // Styles are mapped to the few the property knows: groove becomes emboss and ridge extrude. A
    // double border depends on its width, solid at 2px but none at thin. A table nested in a cell
    // is content and must not supply the outer table's setting.
    const struct {
        const char *table, *expected;
        int both;
    } cases[] = {
        {"<table><tr><td style=\"border-color:#ff0000 #00ff00; border-style:groove\">a</td></tr></table>",
         " CellBorderColor='#ff0000' CellBorderStyle='emboss'", 1},
        {"<table><tr><td style=\"border-style:double; border-width:2px\">a</td></tr></table>",
         " CellBorderStyle='solid'", 0},
        {"<table><tr><td style=\"border-style:double; border-width:thin\">a</td></tr></table>",
         " CellBorderStyle='none'", 0},
        {"<table><tr style=\"border-style:ridge\"><td style=\"border-color:rgb(1,2,3) red\">a</td></tr></table>",
         " CellBorderStyle='extrude' CellBorderColor='rgb(1,2,3)'", 1},
        {"<table><tr><td><table><tr><td style=\"border-style:solid\">in content</td></tr></table></td>"
         "<td style=\"border-top-color:#00ff00\">b</td></tr></table>",
         " CellBorderColor='#00ff00'", 0},
        {"<table><tr><td style=\"border-color:none\">a</td></tr></table>", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        Run(Page(c.table), [&](Node *) {
            char text[256] = "";
            // The result is 1 only when both a colour and a style were found; one of them alone
            // writes its pair and returns 0.
            EXPECT_EQ(CalculateCellBorderSettingFromHTML(import, Find("table"), text, sizeof text), c.both);
            EXPECT_EQ(std::string(text), c.expected);
            // Bounded: a pair that does not fit is left out.
            char small[20] = "";
            // Even the shortest pair here, the style none with its leading space, has 23
            // characters, so none can fit into 20 bytes.
            CalculateCellBorderSettingFromHTML(import, Find("table"), small, sizeof small);
            EXPECT_LT(std::strlen(small), sizeof small);
        });
    }
}

// The cells are numbered over both tables in document order, td and th separately: a to e are td 0
// to 4, f is the only th, g and h are td 5 and 6, and the second table starts at td 7.
TEST_F(TableRecordsTest, NeighbourCells) {
    Run(Page("<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td><b>e</b></td><th>f</th></tr>"
             "<tr><td>g</td><span>x</span><td>h</td></tr></table>"
             "<table><tr><td>only</td></tr><tr><td>1</td><td>2</td></tr></table>"),
        [&](Node *) {
            Node *b = Find("td", 1), *e = Find("td", 4), *f = Find("th");
            EXPECT_EQ(FindTDAbove(e), b);
            EXPECT_EQ(FindTDAbove(Find("b")), b) << "from inside the cell";
            EXPECT_EQ(FindTDBelow(b), e);
            EXPECT_EQ(FindTDToRight(e), f) << "a th right after a td";
            EXPECT_EQ(FindTDToLeft(f), e);
            EXPECT_EQ(FindTDAbove(Find("td", 0)), nullptr);
            // The span between g and h does not count as a column, so h is still the second cell
            // and lies below e.
            EXPECT_EQ(FindTDBelow(e), Find("td", 6)) << "cells counted, other elements not";
            Node *g = Find("td", 5);
            // Where the span ends up depends on how the parser treats it inside a row, so the
            // check applies only if it really follows g. Then the right neighbour is missing, as
            // only a directly following cell counts.
            if (g->next && IsElementNamed(g->next, "span")) {
                EXPECT_EQ(FindTDToRight(g), nullptr);
            }
            EXPECT_EQ(FindTDAbove(Find("td", 9)), nullptr) << "the first row has one cell";
            EXPECT_EQ(FindTDAbove(Find("td", 8)), Find("td", 7));
        });
}

// The width word has four bits for each side, so a border of 2 all round is 0x2222. The byte has
// two bits for each side, which gives 0xAA for 2 and 0x55 for 1.
TEST_F(TableRecordsTest, BorderWidthsThroughTheImport) {
    // An empty border attribute counts as 1. A width of 20px is cut to 15, the most four bits can
    // hold, and only the top side's digit is set, 0x0F00. The byte stays 0 where the width comes
    // from a cell or a row instead of the table.
    const struct {
        const char *html;
        WORD word;
        BYTE byte;
    } cases[] = {
        {"<table border=\"2\"><tr><td>a</td><td>b</td></tr></table>", 0x2222, 0xAA},
        {"<table border=\"\"><tr><td>a</td><td>b</td></tr></table>", 0x1111, 0x55},
        {"<table border=\"0\"><tr><td>a</td><td>b</td></tr></table>", 0, 0},
        {"<table><tr><td style=\"border-top-width:20px\">a</td></tr></table>", 0x0F00, 0},
        {"<table><tr border=\"3\"><td>a</td></tr></table>", 0x3333, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        Run(Page(c.html), [&](Node *) {
            import->last_border_width = 7;
            // last_border_width was set to 7 just before, so that the check below proves that a
            // zero border resets it and does not merely leave an old 0.
            ImportTable(Find("table"));
            for (const record_storage *cell : Of(0xA4)) {
                EXPECT_EQ(W(cell, 12), c.word);
                EXPECT_EQ(cell->data[10], c.byte);
            }
            if (c.word == 0) {
                EXPECT_EQ(import->last_border_width, 0);
            }
        });
    }
    // Without the table's CellBorder= in the skeleton the byte stays 0 for width 2.
    Run(Page("<table border=\"2\"><tr><td>a</td></tr></table>"), [&](Node *) {
        // The last argument leaves the table's CellBorder= out. The width word is written all the
        // same, so the two fields do not depend on each other.
        ImportTable(Find("table"), true, false);
        EXPECT_EQ(W(CellAt(0, 0), 12), 0x2222);
        EXPECT_EQ(CellAt(0, 0)->data[10], 0);
    });
}

// A top width of none does not simply mean 0: the cell above is asked for its bottom width, and
// the table's border counts too. The three runs after the table take these sources one by one.
TEST_F(TableRecordsTest, TopWidthKeywordsAndTheCellAbove) {
    const struct {
        const char *style;
        int top;
    } cases[] = {{"border-top-width:thick", 4}, {"border-top-width:medium", 2}, {"border-top-width:thin", 1},
                 {"border-top-width:0.5px", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        Run(Page(std::string("<table><tr><td style=\"") + c.style + "\">a</td></tr></table>"), [&](Node *) {
            ImportTable(Find("table"));
            // The top side is the third hex digit of the width word, so 0x0400 gives 4. The half
            // pixel rounds down to 0.
            EXPECT_EQ((W(CellAt(0, 0), 12) >> 8) & 0xF, c.top);
        });
    }
    Run(Page("<table><tr><td style=\"border-top-width:none\">a</td></tr>"
             "<tr><td style=\"border-top-width:none\">b</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"));
            EXPECT_EQ(W(CellAt(0, 0), 12), 0) << "first row: nothing above";
        });
    Run(Page("<table><tr><td style=\"border-bottom-width:3px\">a</td></tr>"
             "<tr><td style=\"border-top-width:none\">b</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"));
            // The cell's own top width is none, yet it gets 3, because the two cells share this
            // edge and the upper one draws it.
            EXPECT_EQ((W(CellAt(1, 0), 12) >> 8) & 0xF, 3) << "the cell above's bottom width";
        });
    Run(Page("<table border=\"2\"><tr><td style=\"border-top-width:none\">a</td></tr></table>"), [&](Node *) {
        ImportTable(Find("table"));
        EXPECT_EQ((W(CellAt(0, 0), 12) >> 8) & 0xF, 2) << "the table's border";
    });
}

// A spanned cell is stored at several grid positions, and its content sits at the last of them.
// The formatting has to be the same at the others, or the border would break off inside the cell.
TEST_F(TableRecordsTest, SpannedCellsCarryTheirFormattingOverTheSpan) {
    Run(Page("<table border=\"1\"><tr><td rowspan=\"2\" valign=\"bottom\">a</td><td>b</td></tr>"
             "<tr><td>c</td></tr><tr><td colspan=\"2\" style=\"border-width:3px\">d</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"));
            // The names follow the span of two rows: the origin is where the cell starts, the
            // corner is the lower position that holds the content.
            const record_storage *corner = CellAt(1, 0), *origin = CellAt(0, 0);
            EXPECT_EQ(corner->data[14], 2);
            // Five steps from the cell record pass the paragraph, its definition, its reference
            // and the first text, and land on the text of the content.
            EXPECT_EQ(TextOf(corner->next->next->next->next->next), "a") << CellShape(corner);
            EXPECT_EQ(W(origin, 12), W(corner, 12));
            EXPECT_EQ(origin->data[10], corner->data[10]);
            // Bits 0xA0 hold the vertical alignment: 0x80 is bottom, 0x20 is middle and 0 is top.
            // The origin must have it although the text is elsewhere.
            EXPECT_EQ(origin->data[11] & 0xA0, 0x80);
            EXPECT_EQ(W(CellAt(2, 0), 12), 0x3333);
            // The cell spans two columns, so its 3px border has to appear at both positions of the
            // last row.
            EXPECT_EQ(W(CellAt(2, 1), 12), 0x3333);
        });
}

// The first row takes middle from the table, and the second overrides it with its own top. The
// same page also holds every scope value and the horizontal alignments.
TEST_F(TableRecordsTest, VerticalAlignmentScopeAndJustification) {
    Run(Page("<table valign=\"middle\"><tr><th scope=\"col\">a</th><th scope=\"colgroup\">b</th>"
             "<th scope=\"row\">c</th>"
             "<th scope=\"rowcol\">d</th><th>e</th><td>f</td></tr>"
             "<tr valign=\"top\"><td align=\"RIGHT\">g</td><td style=\"text-align:end\">h</td>"
             "<td style=\"text-align:center\">i</td><td align=\"justify\">j</td><td>k</td><td>l</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"));
            for (int c = 0; c < 6; ++c) {
                EXPECT_EQ(CellAt(0, c)->data[11] & 0xA0, 0x20) << c;
                EXPECT_EQ(CellAt(1, c)->data[11] & 0xA0, 0) << c;
            }
            // There are six cells but five entries, since the td has no scope record. col and
            // colgroup are both 1, row is 2, rowcol is 3, and a th without a scope counts as a
            // column header.
            const std::vector<DWORD> scopes = {1, 1, 2, 3, 1};
            const auto data = Of(87);
            ASSERT_EQ(data.size(), scopes.size());
            for (size_t i = 0; i < scopes.size(); ++i) {
                EXPECT_EQ(D(data[i], 12), scopes[i]);
                EXPECT_EQ(D(data[i], 16), 0x0026FF7Bu);
                // The scope record has to close the cell's records, after the content, for each
                // header cell.
                EXPECT_EQ(CellShape(CellAt(0, static_cast<int>(i))), "PARAGRAPH PABDEF PABREF TEXT TEXT CELLDATA")
                    << "behind the content";
            }
            // Two steps from a cell record lead over the paragraph to its definition, where the
            // word at offset 6 is the justification.
            auto definition = [&](int column) { return CellAt(1, column)->next->next; };
            // The attribute is read without regard to case, so RIGHT gives 1. The style value end
            // gives 0, center gives 3 and justify 2.
            EXPECT_EQ(W(definition(0), 6), 1);
            EXPECT_EQ(W(definition(1), 6), 0);
            EXPECT_EQ(W(definition(2), 6), 3);
            EXPECT_EQ(W(definition(3), 6), 2);
            // No border width written yet in this import: the right-aligned paragraph's right
            // margin is 99 percent.
            EXPECT_EQ(W(definition(0), 68) & 0x0480, 0x0080);
            EXPECT_EQ(W(definition(0), 82), 99);
            // The centred paragraph keeps the full 100 percent; the step back to 99 is for the
            // right-aligned one.
            EXPECT_EQ(W(definition(2), 82), 100);
        });
}

// A gradient needs two things that must agree: flag bits in the cell record and one colour record
// with the start and end colours.
TEST_F(TableRecordsTest, BackgroundGradients) {
    // Bit 0x10 marks a gradient and 0x40 one that runs sideways, so 90deg gives 0x51 and to bottom
    // 0x11. In the record the start colour begins at offset 4; in the 90deg case the end colour 00
    // 00 FF stands at offset 10.
    const struct {
        const char *style;
        BYTE flags;
        std::vector<BYTE> record;
    } cases[] = {
        {"background:linear-gradient(to bottom, #ff0000, #0000ff)", 0x11,
         {0xD3, 0x0E, 0x11, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x00}},
        {"background:linear-gradient(90deg, rgb(255,0,0), rgb(0,0,255))", 0x51,
         {0xD3, 0x0E, 0x11, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        Run(Page(std::string("<table><tr><td style=\"") + c.style + "\">a</td></tr></table>"), [&](Node *) {
            ImportTable(Find("table"));
            // The mask keeps the colour and gradient bits and drops the vertical alignment, which
            // is held in the same byte.
            EXPECT_EQ(CellAt(0, 0)->data[11] & 0x51, c.flags);
            const auto colours = Of(0xD3);
            ASSERT_EQ(colours.size(), 1u);
            EXPECT_EQ(std::vector<BYTE>(colours[0]->data, colours[0]->data + 14), c.record);
            EXPECT_EQ(CellShape(CellAt(0, 0)), "PARAGRAPH PABDEF PABREF TEXT TEXT COLOR");
        });
    }
}

// A picture can go two ways. A cid: address becomes an image reference inside the content, and
// other addresses are kept as CSS text in a record behind it.
TEST_F(TableRecordsTest, BackgroundImages) {
    // The cid: prefix is matched without regard to case and removed together with any quotes, so
    // only the name is stored. Separate image and colour declarations are joined into one
    // background text, and the colour also gets its own record.
    const struct {
        const char *style, *shape, *text;
    } cases[] = {
        {"background:url(cid:img1)", "PARAGRAPH PABDEF PABREF TEXT IMAGEREF TEXT", "img1"},
        {"background:url('cid:img1')", "PARAGRAPH PABDEF PABREF TEXT IMAGEREF TEXT", "img1"},
        {"background:url(CID:abc)", "PARAGRAPH PABDEF PABREF TEXT IMAGEREF TEXT", "abc"},
        {"background:url(a.png) no-repeat", "PARAGRAPH PABDEF PABREF TEXT TEXT IDNAME",
         "background: url(a.png) no-repeat;"},
        {"background-image:url(a.png); background-color:#ffffff", "PARAGRAPH PABDEF PABREF TEXT TEXT COLOR IDNAME",
         "background: url(a.png) #ffffff;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        Run(Page(std::string("<table><tr><td style=\"") + c.style + "\">a</td></tr></table>"), [&](Node *) {
            ImportTable(Find("table"));
            EXPECT_EQ(CellShape(CellAt(0, 0)), c.shape);
            // The presence of an image reference decides which half is checked. The shape compared
            // above has already fixed which one the case must have.
            if (const auto refs = Of(0xFF78); !refs.empty()) {
                const size_t n = std::strlen(c.text);
                // The fixed part has 36 bytes and the name follows it, so img1 makes a record of
                // 40 bytes. The name is compared by length, as the record holds a count for it.
                EXPECT_EQ(W(refs[0], 2), 36 + n);
                EXPECT_EQ(W(refs[0], 8), 3);
                EXPECT_EQ(W(refs[0], 10), 19);
                EXPECT_EQ(W(refs[0], 12), n);
                EXPECT_EQ(std::string(reinterpret_cast<char *>(refs[0]->data) + 36, n), c.text);
            } else {
                const auto names = Of(0xFF7B);
                ASSERT_EQ(names.size(), 1u);
                // The word at offset 8 is the length of the CSS text, which starts at offset 26.
                // The length is checked first because the next comparison reads that many bytes.
                EXPECT_EQ(W(names[0], 8), std::strlen(c.text));
                EXPECT_EQ(std::string(reinterpret_cast<char *>(names[0]->data) + 26, W(names[0], 8)), c.text);
            }
        });
    }
    // A name longer than the work area leaves its record out; the colour still comes.
    const std::string name(5000, 'n');
    Run(Page("<table><tr><td bgcolor=\"red\" style=\"background:url(cid:" + name + ")\">a</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"));
            EXPECT_EQ(CellShape(CellAt(0, 0)), "PARAGRAPH PABDEF PABREF TEXT TEXT COLOR");
        });
}

// The nearest element with a colour wins, cell before row before table, and on one element the
// bgcolor attribute comes before the style.
TEST_F(TableRecordsTest, BackgroundColourPrecedence) {
    // Black is dropped only when the option is set, whether written as a name or as #000000.
    // Transparent and unknown names give no colour at all, which differs from black.
    const struct {
        const char *html, *properties;
        int red, green, blue;  // -1: no colour
    } cases[] = {
        {"<table><tr><td bgcolor=\"red\" style=\"background-color:blue\">a</td></tr></table>", "", 255, 0, 0},
        {"<table bgcolor=\"yellow\"><tr style=\"background-color:#00ff00\"><td>a</td></tr></table>", "", 0, 255, 0},
        {"<table bgcolor=\"yellow\"><tr><td>a</td></tr></table>", "", 255, 255, 0},
        {"<table><tr><td bgcolor=\"transparent\">a</td></tr></table>", "", -1, 0, 0},
        {"<table><tr><td bgcolor=\"#000000\">a</td></tr></table>", "SuppressBlackBackground=Yes", -1, 0, 0},
        {"<table><tr><td bgcolor=\"black\">a</td></tr></table>", "SuppressBlackBackground=Yes", -1, 0, 0},
        {"<table><tr><td bgcolor=\"black\">a</td></tr></table>", "", 0, 0, 0},
        {"<table><tr><td bgcolor=\"nocolour\">a</td></tr></table>", "", -1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        Run(Page(c.html), [&](Node *) {
            import->suppress_black_background = std::strstr(c.properties, "Suppress") != nullptr;
            ImportTable(Find("table"));
            const auto colours = Of(0xD3);
            if (c.red < 0) {
                EXPECT_TRUE(colours.empty());
                // Without a colour record the cell's colour bit must be clear too, so that the two
                // never disagree.
                EXPECT_EQ(CellAt(0, 0)->data[11] & 0x01, 0);
                return;
            }
            ASSERT_EQ(colours.size(), 1u);
            EXPECT_EQ(colours[0]->data[4], c.red);
            EXPECT_EQ(colours[0]->data[5], c.green);
            EXPECT_EQ(colours[0]->data[6], c.blue);
            // The bit at 0x01 announces the colour record; both have to be there together.
            EXPECT_EQ(CellAt(0, 0)->data[11] & 0x01, 0x01);
        });
    }
}

// The cell covers two columns, so two positions need the colour, and each gets its own record and
// its own flag.
TEST_F(TableRecordsTest, ColouredSpanGivesItsOtherPositionsTheColour) {
    Run(Page("<table><tr><td colspan=\"2\" bgcolor=\"#ffcc00\">wide</td></tr><tr><td>a</td><td>b</td></tr></table>"),
        [&](Node *) {
            ImportTable(Find("table"));
            const record_storage *origin = CellAt(0, 0), *corner = CellAt(0, 1);
            EXPECT_EQ(origin->data[11] & 0x51, 0x01);
            EXPECT_EQ(corner->data[11] & 0x51, 0x01);
            // The origin has one text record less than the corner, because the content stands at
            // the corner alone. The colour comes last in both.
            EXPECT_EQ(CellShape(origin), "PARAGRAPH PABDEF PABREF TEXT COLOR");
            EXPECT_EQ(CellShape(corner), "PARAGRAPH PABDEF PABREF TEXT TEXT COLOR");
            for (const record_storage *colour : Of(0xD3)) {
                EXPECT_EQ(colour->data[4], 0xFF);
                EXPECT_EQ(colour->data[5], 0xCC);
                EXPECT_EQ(colour->data[6], 0x00);
            }
            // The colour must end with the spanned cell; the cells of the next row have neither
            // the record nor a trace of it in their shape.
            EXPECT_EQ(CellShape(CellAt(1, 0)), "PARAGRAPH PABDEF PABREF TEXT TEXT");
        });
}

// Calls the cell formatting directly, without ImportTable, to reach the case in which no cell
// record exists for the th.
TEST_F(TableRecordsTest, CellWithoutRecordsEmitsAtTheEnd) {
    Run(Page("<table><tr><th bgcolor=\"red\">a</th></tr></table>"), [&](Node *) {
        // No skeleton: the cell has no records, so its records go at the end of the list.
        Append(0x81, 2);
        import->table_level = 1;
        // The table level is 1 only around this call, so that the formatting runs as it would
        // inside a table, and it is put back before the checks.
        EXPECT_EQ(FormatHTMLTableCell(ctx.get(), import, Find("th")), 0);
        import->table_level = 0;
        EXPECT_EQ(import->cell_record, nullptr);
        // The paragraph appended by hand stays first. The colour and then the header's scope
        // record follow it, in the same order as inside a real cell.
        EXPECT_EQ(Shape(), "PARAGRAPH COLOR CELLDATA");
    });
}
