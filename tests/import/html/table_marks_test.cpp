// The marks of the system's own tabbed and caption table export, recognised on import.
#include <gif_lib.h>

#include <string>

#include "table_fixture.h"
#include "toolkit/encode/base64.h"

namespace {

// Gives the tests a label buffer with 16 guard bytes behind the room a call may use. One buffer
// serves a whole test, so a query that needs a clean start calls Fresh() first; Label() and
// GuardIntact() then read what that last call left.
class TableMarks : public TableImportTest {
protected:
    std::string label;
    char buffer[TABLE_LABEL_SIZE + 16];

    // The label buffer, filled with a guard beyond its room.
    char *Fresh() {
        // The fill covers the usable room too, so it is the terminator set next that makes an
        // untouched buffer read as an empty label.
        std::memset(buffer, '#', sizeof buffer);
        buffer[0] = '\0';
        return buffer;
    }
    std::string Label() const { return std::string(buffer); }
    bool GuardIntact() const { return buffer[TABLE_LABEL_SIZE] == '#'; }
};

// A tab box as the export writes it before each row of a tabbed table.
const char kTabHeaderRow[] =
    "<tr class='RTTabTR'><td width='100%'><div style='margin-left: 7px'><table><tr><td>"
    "<span style='font-size: 10pt'><font color='#000000' size='4'>&#x2302;</font>%LABEL%</span>"
    "</td></tr></table></div></td></tr>";

// Puts the label in place of the 7 characters of %LABEL%. It goes in as raw markup, so a caller
// can pass a bold element and change the structure of the row, not just its text.
std::string TabHeaderRow(const std::string &label) {
    std::string row = kTabHeaderRow;
    return row.replace(row.find("%LABEL%"), 7, label);
}

// A row carries its own label when its id has both a table and a row part, in either letter case,
// and its title is not empty: 'ttbl1' lacks the row part and gives 0. The title is converted on
// the way, the two UTF-8 bytes C3 A9 becoming the single byte 82 hex.
TEST_F(TableMarks, RowsCarryingTheirOwnLabel) {
    const std::string longTitle(200, 'x');
    const struct {
        const char *row;
        int expected;
        std::string label;
    } cases[] = {
        {"<tr id='ttbl1row2' title='Sales'><td>a</td></tr>", 1, "Sales"},
        {"<tr id='TTBL1ROW2' title='Sales'><td>a</td></tr>", 1, "Sales"},
        {"<tr id='ttbl1' title='Sales'><td>a</td></tr>", 0, ""},
        {"<tr id='ttbl1row2' title=''><td>a</td></tr>", 0, ""},
        {"<tr id='ttbl1row2'><td>a</td></tr>", 0, ""},
        {"<tr id='ttbl1row2' title='Caf\xC3\xA9'><td>a</td></tr>", 1, "Caf\x82"},
    };
    for (const auto &c : cases)
        Walk(std::string("<table>") + c.row + "</table>", [&](Node *) {
            EXPECT_EQ(IsTabInsideRow(import, Find("tr"), Fresh()), c.expected) << c.row;
            EXPECT_EQ(Label(), c.label) << c.row;
            // The table stands for its first row.
            EXPECT_EQ(IsTabInsideRow(import, Find("table"), nullptr), c.expected) << c.row;
        });
    // A title of 200 characters is cut to its first 127, and the row still counts as labelled.
    Walk("<table><tr id='ttbl2row1' title='" + longTitle + "'><td>a</td></tr></table>", [&](Node *) {
        EXPECT_EQ(IsTabInsideRow(import, Find("tr"), Fresh()), 1);
        EXPECT_EQ(Label(), longTitle.substr(0, 127));
        EXPECT_TRUE(GuardIntact());
    });
}

// The class list must hold RTCapTblH in this letter case, and a table must be the first content of
// the cell, though a div may stand around it. White space around the label is trimmed. An empty
// label still makes a caption row, unlike an empty title on a row with its own label.
TEST_F(TableMarks, CaptionRows) {
    const struct {
        const char *row;
        int expected;
        const char *label;
        const char *span;  // text inside the span handed back, "" for none
    } cases[] = {
        {"<tr class='RTCapTblH'><td><table><tr><td><span>Q1 results</span></td></tr></table></td></tr>", 1,
         "Q1 results", "Q1 results"},
        {"<tr class='x RTCapTblH'><td><div><table><tr><td>\n Q1 results \n</td></tr></table></div></td></tr>", 1,
         "Q1 results", ""},
        {"<tr class='rtcaptblh'><td><table><tr><td>Q1 results</td></tr></table></td></tr>", 0, "", ""},
        {"<tr class='RTCapTblH'><td><table><tr><td></td></tr></table></td></tr>", 1, "", ""},
        // The table is not the cell's first content: no holding cell.
        {"<tr class='RTCapTblH'><td>Q1<table><tr><td>x</td></tr></table></td></tr>", 0, "", ""},
        {"<tr class='RTCapTblH'><td>Q1 results</td></tr>", 0, "", ""},
    };
    for (const auto &c : cases)
        Walk(std::string("<table>") + c.row + "<tr><td>data</td></tr></table>", [&](Node *) {
            Node *row = Find("tr");
            Node *span = row;
            // Old text is put in the buffer so that the caption row with an empty cell has to
            // clear it. For refused rows the buffer's content is left open.
            std::strcpy(Fresh(), "stale");
            EXPECT_EQ(IsCaptionRow(import, row, buffer, &span), c.expected) << c.row;
            if (c.expected) {
                EXPECT_EQ(Label(), c.label) << c.row;
            }
            EXPECT_EQ(span ? Text(span->content) : "", c.span) << c.row;
        });
}

// IsTabRow searches the row for the tab box and takes the text behind the marker as the label.
// Both output arguments may be null.
TEST_F(TableMarks, TabRowsFindTheirBoxAndLabel) {
    Walk("<table>" + TabHeaderRow("Sales") + "<tr><td>data</td></tr></table>", [&](Node *) {
        Node *span = nullptr;
        EXPECT_EQ(IsTabRow(import, Find("tr"), Fresh(), &span), 1);
        EXPECT_EQ(Label(), "Sales");
        EXPECT_EQ(span, Find("span"));
        EXPECT_EQ(IsTabRow(import, Find("table"), nullptr, nullptr), 1) << "the table's first row";
        // Index 2, because the tab row is tr 0 and the row of the table nested in it is tr 1.
        EXPECT_EQ(IsTabRow(import, Find("tr", 2), nullptr, nullptr), 0) << "a data row";
    });
    // An element after the font: a tab row still, but no label and no span.
    Walk("<table>" + TabHeaderRow("<b>Sales</b>") + "</table>", [&](Node *) {
        // Starts as a real node, so the null expected below can only have been set by the call.
        Node *span = Find("tr");
        EXPECT_EQ(IsTabRow(import, Find("tr"), Fresh(), &span), 1);
        EXPECT_EQ(Label(), "");
        EXPECT_EQ(span, nullptr);
    });
    // A tab image in place of the font, labelled by the row's first text; a spacer row first.
    const std::string images[] = {"src='/icons/folderp.gif'", "src='x/_A_TableTab.png'", "alt='tabletab' src='t.png'",
                                  std::string("src='") + kBuiltInTabImage + "'"};
    // The image is known by its file in src, by its alt text in lower case, or by being the
    // built-in one. The row passed in is the empty spacer; the answer comes from the row below it,
    // with the spaces around Costs trimmed.
    for (const std::string &image : images)
        Walk("<table><tr><td></td></tr><tr><td><table><tr><td><img " + image +
                 "></td><td> Costs </td></tr></table></td></tr></table>",
             [&](Node *) {
                 EXPECT_EQ(IsTabRow(import, Find("tr"), Fresh(), nullptr), 1) << image;
                 EXPECT_EQ(Label(), "Costs") << image;
             });
    // No marker, or a marker without any label node.
    Walk("<table><tr><td><table><tr><td><font size='3'>x</font>Sales</td></tr></table></td></tr></table>",
         [&](Node *) { EXPECT_EQ(IsTabRow(import, Find("tr"), nullptr, nullptr), 0); });
    Walk("<table><tr><td><table><tr><td><img src='/icons/folderp.gif'></td></tr></table></td></tr></table>",
         [&](Node *) { EXPECT_EQ(IsTabRow(import, Find("tr"), nullptr, nullptr), 0); });
}

// IsTabRow searches a row for the box, while this check asks whether the given table is the box
// itself. A marker one table further in counts for the inner table, so a table that merely
// encloses a tab box is not taken for one.
TEST_F(TableMarks, TabBoxIsTheTableHoldingTheMarker) {
    Walk("<table><tr><td><img src='/icons/folderp.gif'>Sales</td></tr></table>", [&](Node *) {
        EXPECT_EQ(IsTableRepresentingTab(import, Find("table"), Fresh()), 1);
        EXPECT_EQ(Label(), "Sales");
    });
    Walk("<table><tr><td><table><tr><td><img src='/icons/folderp.gif'>Sales</td></tr></table></td></tr></table>",
         [&](Node *) {
             EXPECT_EQ(IsTableRepresentingTab(import, Find("table"), nullptr), 0) << "marker in a nested table";
             EXPECT_EQ(IsTableRepresentingTab(import, Find("table", 1), nullptr), 1);
         });
    Walk("<table><tr><td><font size=4>&#x2302;</font>Sales</td></tr></table>",
         [&](Node *) { EXPECT_EQ(IsTableRepresentingTab(import, Find("table"), nullptr), 1); });
    Walk("<table><tr><td>Sales</td></tr></table>",
         [&](Node *) { EXPECT_EQ(IsTableRepresentingTab(import, Find("table"), nullptr), 0); });
}

// Which marker counts when there are several: the first font of size 4 with something after
// it wins wherever it stands; else the tab images by their preference, not their position.
// For a tab row, a font in a later cell of the row counts, an image there does not.
TEST_F(TableMarks, MarkerPrecedence) {
    const char *const folder = "<img src='/icons/folderp.gif'>";
    // Traced: the folder image beats the one known by its alt text, although that stands first,
    // giving Second. A font of size 4 beats the folder even inside a bold element, giving Third.
    // With nothing after the font the folder takes over, giving Second, and with no image either
    // there is no tab box.
    const struct {
        std::string table;
        const char *label;  // nullptr: no tab box
    } boxes[] = {
        {"<td><img alt='TableTab' src='a.png'>First</td><td>" + std::string(folder) + "Second</td>", "Second"},
        {"<td>" + std::string(folder) + "First</td><td><b><font size=4>x</font>Third</b></td>", "Third"},
        {"<td><font size=4>x</font></td><td>" + std::string(folder) + "Second</td>", "Second"},
        {"<td><font size=4>x</font></td>", nullptr},
    };
    for (const auto &b : boxes)
        Walk("<table><tr>" + b.table + "</tr></table>", [&](Node *) {
            EXPECT_EQ(IsTableRepresentingTab(import, Find("table"), Fresh()), b.label ? 1 : 0) << b.table;
            if (b.label) {
                EXPECT_EQ(Label(), b.label) << b.table;
            }
        });
    // The first cell holds a nested table and the marker may stand outside it: a font there gives
    // Later, the folder image there gives nothing. In the last row the font has nothing after it,
    // and the image outside the nested table does not step in.
    const struct {
        std::string row;
        const char *label;
    } rows[] = {
        {"<td><table><tr><td>Inner</td></tr></table></td><td><font size=4>x</font>Later</td>", "Later"},
        {"<td><table><tr><td>Inner</td></tr></table></td><td>" + std::string(folder) + "Later</td>", nullptr},
        {"<td><table><tr><td><font size=4>x</font></td></tr></table></td><td>" + std::string(folder) + "</td>",
         nullptr},
    };
    for (const auto &r : rows)
        Walk("<table><tr>" + r.row + "</tr></table>", [&](Node *) {
            EXPECT_EQ(IsTabRow(import, Find("tr"), Fresh(), nullptr), r.label ? 1 : 0) << r.row;
            if (r.label) {
                EXPECT_EQ(Label(), r.label) << r.row;
            }
        });
}

// The lengths fit together: 86 bytes make 29 base64 groups, 116 characters with padding, which
// leaves 22 of the 138 for the part up to and including the comma.
TEST_F(TableMarks, BuiltInTabImageIsAGifOfTenByNine) {
    ASSERT_EQ(std::strlen(kBuiltInTabImage), 138u);
    const char *data = std::strchr(kBuiltInTabImage, ',') + 1;
    // Sized by the encoded text, which is longer than what it decodes to; the next line cuts it to
    // the count the decoder returns.
    std::vector<BYTE> gif(std::strlen(data));
    gif.resize(B64ToBinaryL(data, gif.data(), static_cast<DWORD>(std::strlen(data))));
    ASSERT_EQ(gif.size(), 86u);
    // The read position kept between callbacks. It travels through UserData because giflib takes a
    // plain function pointer, so the lambda can capture nothing.
    struct Reader {
        const std::vector<BYTE> *bytes;
        size_t at;
    } reader{&gif, 0};
    auto read = [](GifFileType *file, GifByteType *out, int n) {
        auto *r = static_cast<Reader *>(file->UserData);
        // Capped at the bytes left, so a read past the end returns a short count, which giflib
        // treats as a failed read.
        const int take = static_cast<int>(std::min<size_t>(size_t(n), r->bytes->size() - r->at));
        std::memcpy(out, r->bytes->data() + r->at, size_t(take));
        r->at += size_t(take);
        return take;
    };
    int error = 0;
    GifFileType *file = DGifOpen(&reader, read, &error);
    ASSERT_NE(file, nullptr);
    // Slurping decodes the whole file and fills ImageCount. The checks from here on do not end the
    // test, so the file is closed below even when one fails.
    EXPECT_EQ(DGifSlurp(file), GIF_OK);
    EXPECT_EQ(file->SWidth, 10);
    EXPECT_EQ(file->SHeight, 9);
    EXPECT_EQ(file->ImageCount, 1);
    DGifCloseFile(file, &error);
}

// A cell is left out when two things hold: its row has the caption class, and the current level or
// the one enclosing it is flagged as having caption rows. A tab strip is told by the class of the
// list, with no flag set.
TEST_F(TableMarks, WalkLeavesMarkerCellsAndTabStripsOut) {
    Walk("<ul class='RTTabUL'><li>Sales</li></ul><ul class='other'></ul><table><tr class='RTCapTblH'><td><table><tr>"
         "<td>Q1</td></tr></table></td><td>x</td></tr><tr><td>data</td></tr></table>",
         [&](Node *) {
             EXPECT_EQ(IsTabStripList(Find("ul")), 1);
             EXPECT_EQ(IsTabStripList(Find("ul", 1)), 0);
             Node *captionCell = Find("td");
             // The caption cell is td 0, Q1 in the nested table td 1 and x td 2, so the data cell
             // is td 3.
             Node *dataCell = Find("td", 3);
             ASSERT_EQ(Text(dataCell->content), "data");
             import->table_level = 1;
             EXPECT_EQ(IsCellOfMarkerRow(import, captionCell), 0) << "not a caption table";
             import->level_has_caption_rows[1] = 1;
             EXPECT_EQ(IsCellOfMarkerRow(import, captionCell), 1);
             EXPECT_EQ(IsCellOfMarkerRow(import, dataCell), 0);
             // A table nested in a cell of a caption table: the enclosing level's flag counts.
             import->table_level = 2;
             EXPECT_EQ(IsCellOfMarkerRow(import, captionCell), 1);
             // No flags are read outside levels 1 to 8.
             import->table_level = 9;
             import->level_has_caption_rows[1] = 0;
             import->level_has_caption_rows[9] = 1;
             EXPECT_EQ(IsCellOfMarkerRow(import, captionCell), 0);
             import->table_level = 0;
             import->level_has_caption_rows[9] = 0;
         });
}

// In the tabbed table td 0 and td 1 belong to the tab row and its box. So td 2 is a, which gets
// the label of the row above, and td 3 is b, which gets none. A row with its own title has it
// written at td 1, its second cell. An empty caption label still yields a record.
TEST_F(TableMarks, LabelStepWritesTheLabelBehindTheCellsContent) {
    const struct {
        std::string html;
        bool tabbed;
        int cell;  // index of the td the step runs for
        const char *label;  // nullptr: no label record
    } cases[] = {
        {"<table>" + TabHeaderRow("Sales") + "<tr><td>a</td><td>b</td></tr></table>", true, 2, "Sales"},
        {"<table>" + TabHeaderRow("Sales") + "<tr><td>a</td><td>b</td></tr></table>", true, 3, nullptr},
        {"<table><tr id='ttbl1row1' title='Costs'><td>a</td><td>b</td></tr></table>", true, 1, "Costs"},
        {"<table><tr class='RTCapTblH'><td><table><tr><td>Q1 results</td></tr></table></td></tr>"
         "<tr><td>a</td></tr></table>",
         false, 2, "Q1 results"},
        {"<table><tr class='RTCapTblH'><td><table><tr><td></td></tr></table></td></tr><tr><td>a</td></tr></table>",
         false, 2, ""},
    };
    for (const auto &c : cases)
        Walk(c.html, [&](Node *) {
            import->table_level = 1;
            (c.tabbed ? import->level_has_tab_rows : import->level_has_caption_rows)[1] = 1;
            // The cell's records: its content goes after the text record.
            record_storage *cell = Cell(0, 0);
            record_storage *text = Append(SIG_CD_TEXT, 8);
            import->insert_after = text;
            import->status = 77;
            // The return is 0 with and without a label. The difference shows in the record list
            // and in the status, preset to 77 so that an untouched value can be told from the 0
            // that a written label sets.
            EXPECT_EQ(ImportTableCellLabel(ctx.get(), import, Find("td", c.cell)), 0) << c.html;
            if (!c.label) {
                EXPECT_EQ(text->next, nullptr);
                EXPECT_EQ(import->status, 77) << "no label, no status";
            } else {
                ASSERT_NE(text->next, nullptr) << c.html;
                EXPECT_EQ(text->next->signature, SIG_CD_TABLELABEL);
                // The label text starts 4 bytes into the record's data, and the byte at 138 is 2
                // for caption tables as well as tabbed ones.
                EXPECT_EQ(std::string(reinterpret_cast<char *>(text->next->data) + 4), c.label);
                EXPECT_EQ(text->next->data[138], 2) << "a tab label";
                EXPECT_EQ(import->insert_after, text) << "the cell's content goes in front of the label";
                EXPECT_EQ(import->status, 0);
            }
            EXPECT_EQ(cell->next, text);
            import->level_has_tab_rows[1] = import->level_has_caption_rows[1] = 0;
            import->table_level = 0;
        });
}

}  // namespace
