// Tables through the stream driver: the table element, rows and cells with their spans,
// widths, borders and colours, nested tables, and tabbed and caption tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "markup_check.h"
#include "render/html/stream.h"
#include "render/html/table_rows.h"
#include "render/html/tables_call.h"
#include "toolkit/session/pool.h"
#include "render_kit.h"
#include "support/work_bound.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::DrivenRender;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

using Build = std::function<void(RecordBuilder &)>;

// Builds the records, runs the stream driver over them and returns the markup. The two checks here
// run in all tests that go through this helper: the driver must return 0 and the table level must
// be back at 0. They are EXPECT and not ASSERT, since ASSERT needs a function that returns void.
std::string Body(Build build, const std::string &properties = "") {
    DrivenRender driven(std::move(build), "HTML", properties);
    // The render entry keeps the property string in the block; some keys are read from it.
    driven.ctx->properties = TavixAllocatePtrAndCopy(driven.session(), __LINE__, "tabletest", properties.c_str(),
                                                     static_cast<int>(properties.size()));
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(driven.ctx->table_level, 0) << "every table closed";
    const std::string text = driven.Text();
    // Searching backwards from position 0 tests for a prefix alone. Dropping the six characters of
    // "<body>" lets tests demand that their markup begins at position 0.
    return text.rfind("<body>", 0) == 0 ? text.substr(6) : text;
}

// The markup of the first table element, from "<table" to its start tag's end.
std::string TableTag(const std::string &html, size_t from = 0) {
    // A start position of npos finds nothing and gives an empty string, so a caller that passes
    // the result of a failed find gets a failed expectation and no exception.
    const size_t at = html.find("<table", from);
    if (at == std::string::npos) return "";
    return html.substr(at, html.find('>', at) - at + 1);
}

// A cell with its text.
RecordBuilder &Cell(RecordBuilder &b, BYTE row, BYTE column, const char *text, WORD left, WORD right) {
    // The text belongs to the cell because it follows the cell record. It refers to paragraph
    // definition 1, so a table must have that definition before its first cell.
    return b.TableCell(row, column, left, right).PabReference(1).Text(text);
}

// Two rows of two columns, 2880 wide each. The definition record comes first and the table record
// second, so whatever a test adds before the call, such as an id record, stands ahead of both.
RecordBuilder &Plain2x2(RecordBuilder &b, WORD flags = CDTABLE_V4_BORDERS | CDTABLE_AUTO_WIDTH) {
    b.PabDefinition(1).TableBegin(0, flags);
    Cell(b, 0, 0, "A", 0, 2880);
    Cell(b, 0, 1, "B", 2880, 5760);
    Cell(b, 1, 0, "C", 0, 2880);
    Cell(b, 1, 1, "D", 2880, 5760);
    return b.TableEnd();
}

// The order in which cell texts appear.
std::string Order(const std::string &html, std::initializer_list<const char *> texts) {
    std::string order;
    std::vector<std::pair<size_t, std::string>> found;
    for (const char *t : texts) {
        // The text must fill the whole space between two tags, so "A" does not match inside a
        // longer word or an attribute. A text that is absent is left out of the result, which then
        // comes out shorter than the test expects.
        const size_t at = html.find(std::string(">") + t + "<");
        if (at != std::string::npos) found.emplace_back(at, t);
    }
    // The pairs sort by position first, so the joined texts follow the document and not the order
    // of the argument list.
    std::sort(found.begin(), found.end());
    for (auto &f : found) order += f.second;
    return order;
}

TEST(Tables, AutoWidthTableHasItsStyleAndPercentColumns) {
    const std::string html = Body([](RecordBuilder &b) { Plain2x2(b); }, "CSSBorders=Yes");
    EXPECT_EQ(TableTag(html),
              "<table cellspacing='0' cellpadding='0' "
              "style='width:100%;border-spacing:0;padding:0;border-collapse:collapse;'>");
    // Each column is 2880 of 5760 wide, hence 50%. The trailing "<tr" proves that the column group
    // stands directly before the first row.
    EXPECT_NE(html.find("<colgroup><col style=\"width:50%;\" /><col style=\"width:50%;\" /></colgroup><tr"),
              std::string::npos)
        << html;
    EXPECT_EQ(zvtest::CountOf(html, "<tr"), 2u);
    EXPECT_EQ(Order(html, {"A", "B", "C", "D"}), "ABCD");
    EXPECT_EQ(MarkupFault(html), "");
}

TEST(Tables, AutoTagIdsCountTablesAndLevels) {
    const std::string html = Body(
        [](RecordBuilder &b) {
            b.PabDefinition(1).TableBegin(0).TableCell(0, 0, 0, 4320).PabReference(1).Text("outer");
            // A nested table has signatures of its own for its begin, cell and end records. Here
            // it sits inside cell (0,0), before the outer table's second cell arrives.
            b.TableBegin(0, CDTABLE_V4_BORDERS, SIG_CD_NESTEDTABLEBEGIN);
            b.TableCell(0, 0, 0, 2160, SIG_CD_NESTEDTABLECELL).PabReference(1).Text("inner");
            b.TableEnd(SIG_CD_NESTEDTABLEEND);
            b.TableCell(0, 1, 4320, 8640).PabReference(1).Text("outer 2").TableEnd();
            b.PabReference(1).Text("between");
            Plain2x2(b);
        },
        "AutoTag=Table");
    // The number counts tables through the document and the prefix gives the nesting level: the
    // outer table is tbl1, the inner one at level 2 is n2tbl2, and the table after both is tbl3
    // with no prefix.
    EXPECT_NE(TableTag(html).find(" id='tbl1'"), std::string::npos) << html;
    EXPECT_NE(html.find(" id='n2tbl2'"), std::string::npos) << html;
    EXPECT_NE(html.find(" id='tbl3'"), std::string::npos) << "the level fell back after the nested table";
    EXPECT_EQ(MarkupFault(html), "");
}

TEST(Tables, DegenerateWidthsNeverDivideByZero) {
    const Build cases[] = {
        // Cells of width 0 in an automatic-width table.
        [](RecordBuilder &b) {
            b.PabDefinition(1).TableBegin(0, CDTABLE_AUTO_WIDTH);
            Cell(b, 0, 0, "A", 0, 0);
            Cell(b, 0, 1, "B", 0, 0);
            b.TableEnd();
        },
        // A column span over columns of width 0, and margins in the wrong order.
        [](RecordBuilder &b) {
            b.PabDefinition(1).TableBegin(0, CDTABLE_AUTO_WIDTH);
            b.SpanCell(0, 0, 0, 0, 1, 1, CDTABLECELL_MERGED_LEFT);
            b.SpanCell(0, 1, 0, 0, 1, 2).PabReference(1).Text("wide");
            // The right margin lies below the left one, so the plain difference is 1440 - 2880 =
            // -1440. Neither that nor the zero widths around it may count as a known column width.
            Cell(b, 1, 0, "C", 2880, 1440);
            Cell(b, 1, 1, "D", 0, 0);
            b.TableEnd();
        },
    };
    for (const Build &build : cases) {
        const std::string html = Body(build, "CSSBorders=Yes");
        EXPECT_EQ(html.find("<table"), 0u) << html;
        EXPECT_EQ(html.find("<colgroup>"), std::string::npos) << "no known column width: " << html;
        EXPECT_EQ(MarkupFault(html), "") << html;
    }
    // A table without cells.
    const std::string empty =
        Body([](RecordBuilder &b) { b.PabDefinition(1).TableBegin(0, CDTABLE_AUTO_WIDTH).TableEnd(); });
    EXPECT_EQ(MarkupFault(empty), "") << empty;
}

TEST(Tables, ColumnSpanCoversTheNextCell) {
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1).TableBegin(0, CDTABLE_AUTO_WIDTH);
        // The covered position comes first, as a record of its own without text. The cell that
        // carries the text and the span of 2 follows at the last column it covers.
        b.SpanCell(0, 0, 0, 2880, 1, 1, CDTABLECELL_MERGED_LEFT);
        b.SpanCell(0, 1, 2880, 5760, 1, 2).PabReference(1).Text("wide");
        Cell(b, 1, 0, "C", 0, 2880);
        Cell(b, 1, 1, "D", 2880, 5760);
        b.TableEnd();
    });
    EXPECT_NE(html.find(" colspan='2'"), std::string::npos) << html;
    EXPECT_EQ(html.find("rowspan"), std::string::npos);
    // Four cell records give three elements, since the covered position at (0,0) writes none.
    EXPECT_EQ(zvtest::CountOf(html, "<td"), 3u) << html;
    EXPECT_EQ(Order(html, {"wide", "C", "D"}), "wideCD");
    EXPECT_EQ(MarkupFault(html), "");
}

TEST(Tables, RowSpanResumesAtThePositionsItPassed) {
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1).TableBegin(0, CDTABLE_AUTO_WIDTH);
        // The position that the span covers is in row 0, but the text and the row span of 2 arrive
        // with the record at (1,0), after "B".
        b.SpanCell(0, 0, 0, 2880, 1, 1, CDTABLECELL_MERGED_ABOVE);
        Cell(b, 0, 1, "B", 2880, 5760);
        b.SpanCell(1, 0, 0, 2880, 2, 1).PabReference(1).Text("tall");
        Cell(b, 1, 1, "D", 2880, 5760);
        b.TableEnd();
    });
    EXPECT_NE(html.find(" rowspan='2'"), std::string::npos) << html;
    // The records hold B, tall, D. The tall cell has to open in row 0, so it is written ahead of
    // B, and the renderer then goes back to B and must not write the tall cell again in row 1.
    EXPECT_EQ(Order(html, {"tall", "B", "D"}), "tallBD") << html;
    // Row 1 begins with the cell at (1,1).
    EXPECT_NE(html.find("<tr style='vertical-align:top;'><td"), html.rfind("<tr")) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<td"), 3u) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<tr"), 2u) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

// A cell over two columns whose width the first row does not give takes the width and
// alignment of the definition in force at its paragraph: the latest of its id before it,
// also when the id is defined again inside such a cell or between two tables.
TEST(Tables, SpanningCellsTakeTheDefinitionInForce) {
    // The left margin stays 0 from the zeroed structure, so the right margin alone sets the width.
    auto definition = [](WORD right, WORD justify) {
        CDPABDEFEXT d{};
        d.PABID = 5;
        d.RightMargin = right;
        d.JustifyMode = justify;
        return d;
    };
    // Columns 0 and 1 in the first row: column 2 has no width of its own.
    auto table = [](RecordBuilder &b, BYTE rows, std::function<void(RecordBuilder &, BYTE)> after) {
        b.TableBegin(0, CDTABLE_V4_BORDERS);
        Cell(b, 0, 0, "A", 0, 1440);
        Cell(b, 0, 1, "B", 1440, 2880);
        // Row 0 was written above, so the loop runs from 1 to the row count inclusive: a count of
        // 4 gives four spanning cells and five rows in all.
        for (BYTE row = 1; row <= rows; ++row) {
            Cell(b, row, 0, "r", 0, 1440);
            b.SpanCell(row, 1, 1440, 2880, 1, 1, CDTABLECELL_MERGED_LEFT);
            // The spanning text uses definition 5 while the other cells use 1, so a width taken
            // from the wrong definition would show in the start tag.
            b.SpanCell(row, 2, 1440, 4320, 1, 2).PabReference(5).Text("s" + std::to_string(row));
            after(b, row);
        }
        b.TableEnd();
    };
    const std::string html = Body([&](RecordBuilder &b) {
        b.PabDefinition(1).PabDefinition(definition(2880, JUSTIFY_CENTER), 84).PabReference(1).Text("x").Paragraph();
        table(b, 4, [&](RecordBuilder &b, BYTE row) {
            // After the first paragraph of row 2's spanning cell, the id is defined anew.
            if (row == 2) b.Paragraph().PabDefinition(definition(4320, JUSTIFY_RIGHT), 84).PabReference(5).Text("t");
        });
        b.PabReference(1).Text("y").Paragraph();
        // No table is open here. Both spanning cells of the second table must take this definition
        // and not the last one of the first table.
        b.PabDefinition(definition(1440, JUSTIFY_BLOCK), 84);
        table(b, 2, [](RecordBuilder &, BYTE) {});
    }, "ForceParagraphs=No");
    // The spanning cells' start tags in order, each up to its text.
    std::vector<std::string> tags;
    // From each span attribute the search goes back to the start of its cell tag and forward to
    // the tag's end, so a width or alignment of a neighbouring cell cannot satisfy the checks.
    for (size_t at = html.find("colspan='2'"); at != std::string::npos; at = html.find("colspan='2'", at + 1))
        tags.push_back(html.substr(html.rfind("<td", at), html.find('>', at) - html.rfind("<td", at)));
    // This must stop the test, because the loop below indexes a table of exactly six expectations:
    // four cells from the first table and two from the second.
    ASSERT_EQ(tags.size(), 6u) << html;
    // The widths are the right margins divided by 15: 2880 gives 192, 4320 gives 288 and 1440
    // gives 96. The change comes after the second entry and again after the fourth.
    const char *expected[][2] = {{"width='192'", "align='center'"}, {"width='192'", "align='center'"},
                                 {"width='288'", "align='right'"},  {"width='288'", "align='right'"},
                                 {"width='96'", "align='justify'"}, {"width='96'", "align='justify'"}};
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_NE(tags[i].find(expected[i][0]), std::string::npos) << i << ": " << tags[i];
        EXPECT_NE(tags[i].find(expected[i][1]), std::string::npos) << i << ": " << tags[i];
    }
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Tables, RowOfSpannedPositionsIsAnEmptyRow) {
    // Both columns merged down over two rows: row 1 holds only the spans' own records.
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1).TableBegin(0, CDTABLE_AUTO_WIDTH);
        b.SpanCell(0, 0, 0, 2880, 1, 1, CDTABLECELL_MERGED_ABOVE);
        b.SpanCell(0, 1, 2880, 5760, 1, 1, CDTABLECELL_MERGED_ABOVE);
        b.SpanCell(1, 0, 0, 2880, 2, 1).PabReference(1).Text("left");
        b.SpanCell(1, 1, 2880, 5760, 2, 1).PabReference(1).Text("right");
        b.TableEnd();
    });
    // Both cells open in row 0, which leaves nothing to write for row 1. The empty row must still
    // be there, as the row spans of 2 reach into it.
    EXPECT_NE(html.find("</tr><tr></tr></table>"), std::string::npos) << html;
    EXPECT_EQ(Order(html, {"left", "right"}), "leftright");
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Tables, CellColours) {
    const struct {
        const char *name;
        Build build;
        const char *expected;
    } cases[] = {
        {"palette index", [](RecordBuilder &b) {
             // The structure is filled in by a lambda called on the spot, because the background
             // index has to be set in the cell record itself. The other case puts its colour in a
             // separate record after the cell.
             b.Add(SIG_CD_TABLECELL, [] {
                 CDTABLECELL c{};
                 c.RightMargin = 1440;
                 c.RowSpan = c.ColumnSpan = 1;
                 c.BackgroundColor = 2;
                 return c;
             }());
         }, " bgcolor='#ff0000'"},
        {"cell colour record", [](RecordBuilder &b) {
             b.TableCell(0, 0, 0, 1440).Color(1, 2, 3, SIG_CD_CELLCOLOR);
         }, " bgcolor=\"#010203\""},
    };
    // The two sources also differ in their quotes: the palette index is written with single quotes
    // and the colour record with double ones.
    for (const auto &c : cases) {
        const std::string html = Body([&](RecordBuilder &b) {
            b.PabDefinition(1).TableBegin(0);
            c.build(b);
            b.PabReference(1).Text("x").TableEnd();
        });
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.name << ": " << html;
    }
}

TEST(Tables, CellBackgroundImages) {
    auto build = [](std::string name, bool repeat) {
        return [name, repeat](RecordBuilder &b) {
            CDRESOURCE r{};
            r.Type = 3;
            r.ResourceClass = 19;
            // The length counts the name alone. The eight zero bytes that precede the name in the
            // record's data are not part of it.
            r.Length1 = static_cast<WORD>(name.size());
            b.PabDefinition(1).TableBegin(0).TableCell(0, 0, 0, 1440);
            b.Add(SIG_CD_BACKGROUNDRESOURCE, r, std::string(8, '\0') + name);
            // Without this record the image repeats. With it, a repeat value of 6 gives one
            // centred image.
            if (repeat) {
                CDCELLBACKGROUNDDATA d{};
                d.Repeat = 6;
                b.Add(SIG_CD_CELLBACKGROUND, d);
            }
            b.PabReference(1).Text("x").TableEnd();
        };
    };
    const std::string plain = Body(build("pics/sun.gif|alt", false), "CSSBorders=No");
    // The slash of the path becomes an underscore, and the bar and what follows it are dropped:
    // "pics/sun.gif|alt" is written as pics_sun.gif.
    EXPECT_NE(plain.find("background-image: url(pics_sun.gif);background-repeat:repeat;"), std::string::npos) << plain;
    const std::string centred = Body(build("sun.gif", true), "CSSBorders=No");
    EXPECT_NE(centred.find("background-repeat:no-repeat;background-position:center;"), std::string::npos) << centred;
    // A name cannot end the style attribute or the url().
    const std::string hostile = Body(build("a\" onload=\"x();.gif", false), "CSSBorders=No");
    // Quotes become %22, the space %20, the brackets %28 and %29 and the semicolon %3B, while the
    // equals sign stays as it is.
    EXPECT_NE(hostile.find("url(a%22%20onload=%22x%28%29%3B.gif)"), std::string::npos) << hostile;
    EXPECT_EQ(MarkupFault(hostile), "") << hostile;
}

TEST(Tables, AuthorAttributesCaptionAndEscaping) {
    const std::string html = Body(
        [](RecordBuilder &b) {
            // The id record stands before the table and its values go to that table. The last
            // argument mixes a caption, a width and an event handler in one string, which the
            // renderer has to take apart.
            b.PabDefinition(1).IdName("t'1\"><script>", "", "color:red", "", "Caption=Totals width=50% onclick='x'><b>");
            Plain2x2(b);
        },
        "CSSBorders=Yes");
    const std::string tag = TableTag(html);
    EXPECT_NE(tag.find(" width=50%"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("width:100%"), std::string::npos) << "the author's width wins: " << tag;
    // The style was given without a semicolon. One is added, so that declarations after it stay
    // separate.
    EXPECT_NE(tag.find("color:red;"), std::string::npos) << tag;
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
    // The caption's value ends at the first space, so "width=50%" does not become part of it. The
    // caption element follows directly on the table's start tag.
    EXPECT_NE(html.find("><caption>Totals</caption>"), std::string::npos) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(Tables, LongAuthorStyleStaysInItsBuffer) {
    const std::string style(6000, 'x');
    const std::string html = Body(
        [&](RecordBuilder &b) {
            b.PabDefinition(1).IdName("", "", style);
            Plain2x2(b);
        },
        "CSSBorders=Yes");
    EXPECT_NE(html.find("<table"), std::string::npos);
    // The limit follows from the buffer's size and not from the 6000 characters given. The extra
    // 200 leave room for the tag's other attributes.
    EXPECT_LT(TableTag(html).size(), size_t(XP_STYLE_BUFFER_SIZE + 200));
}

TEST(Tables, DirectionOfLaterTablesIsStated) {
    const std::string html = Body([](RecordBuilder &b) {
        Plain2x2(b, CDTABLE_RTL);
        b.PabReference(1).Text("between");
        // This table has no direction flag. Its direction is still written out, since an earlier
        // table in the same document ran from right to left.
        Plain2x2(b, 0);
    });
    EXPECT_NE(TableTag(html).find(" dir='rtl'"), std::string::npos) << html;
    // Searching from the text between the tables skips the first table, so this reads the second
    // table's tag.
    EXPECT_NE(TableTag(html, html.find("between")).find(" dir='ltr'"), std::string::npos) << html;
}

TEST(Tables, BordersWithoutCss) {
    const std::string html = Body([](RecordBuilder &b) {
        CDTABLECELL c{};
        c.RightMargin = 1440;
        c.RowSpan = c.ColumnSpan = 1;
        c.Border = 0x20;  // top 2
        // The border is set on the cell but expected on the table tag, although the table's record
        // comes before the cell's.
        b.PabDefinition(1).TableBegin(0).Add(SIG_CD_TABLECELL, c).PabReference(1).Text("x").TableEnd();
    }, "CSSBorders=No");
    EXPECT_NE(TableTag(html).find(" border='2'"), std::string::npos) << html;
}

TEST(Tables, PerCellBordersUseTheirClass) {
    const Build build = [](RecordBuilder &b) {
        CDTABLECELL c{};
        c.RightMargin = 1440;
        c.RowSpan = c.ColumnSpan = 1;
        // This flag makes the wide border field count. Its value 0x0300 holds the 3 for the top
        // side, which becomes the first digit of the class brdr3000.
        c.Flags = CDTABLECELL_V42BORDER;
        c.v42Border = 0x0300;  // top 3
        b.PabDefinition(1).TableBegin(0, 0).Add(SIG_CD_TABLECELL, c).PabReference(1).Text("x");
        Cell(b, 0, 1, "y", 1440, 2880).TableEnd();
    };
    const std::string html = Body(build, "CSSBorders=Yes MoveStylesInline=No");
    EXPECT_NE(html.find(" class='brdr3000'>"), std::string::npos) << html;
    EXPECT_NE(html.find(" class='brdr1111'>"), std::string::npos) << html;
    // The document's style block defines both classes.
    EXPECT_NE(html.find("td.brdr3000 {border-top:3px solid black; border-left:none; border-right:none; "
                        "border-bottom:none}"),
              std::string::npos)
        << html;
    // Four equal sides are written as one border declaration, unlike the class above, which spells
    // out each side.
    EXPECT_NE(html.find("td.brdr1111 {border:1px solid black}"), std::string::npos) << html;
    // Inline, the class's declarations stand in the style.
    const std::string inlined = Body(build, "CSSBorders=Yes MoveStylesInline=Yes");
    EXPECT_NE(inlined.find("style=\"border-top:3px solid black; border-left:none; border-right:none; "
                           "border-bottom:none;"),
              std::string::npos)
        << inlined;
}

TEST(Tables, DataTableModes) {
    const struct {
        const char *other;
        const char *expected;
        bool headers;
    } cases[] = {
        {"OrvinDataTable=1", " id='c2'", true},
        {"OrvinDataTable=7", "", false},
    };
    for (const auto &c : cases) {
        const std::string html = Body([&](RecordBuilder &b) {
            b.PabDefinition(1).IdName("", "", "", "", c.other);
            Plain2x2(b);
        });
        EXPECT_EQ(html.find("OrvinDataTable"), std::string::npos);
        // Mode 1 turns the two cells of the first row into headers and mode 7 turns none. The
        // search text would also match "<thead", so the count holds only while no such element is
        // written.
        EXPECT_EQ(zvtest::CountOf(html, "<th"), c.headers ? 2u : 0u) << html;
        if (*c.expected) {
            EXPECT_NE(html.find(c.expected), std::string::npos) << html;
        }
        if (c.headers) {
            // Data cells name the header of their column through its id, so the ids c1 and c2 on
            // the headers and the references to them must agree.
            EXPECT_NE(html.find(" headers='c1'"), std::string::npos) << html;
        }
        EXPECT_EQ(MarkupFault(html), "") << html;
    }
}

TEST(Tables, RandomGridsRenderWellFormed) {
    // Tables with arbitrary spans and cover flags, as damaged or hostile bodies hold them:
    // every render ends, closes every table and leaves well-formed markup.
    std::mt19937 random(36);
    for (long round = 0; round < zvtest::Work(60); ++round) {
        const int rows = 1 + int(random() % 4), columns = 1 + int(random() % 4);
        const std::string html = Body([&](RecordBuilder &b) {
            b.PabDefinition(1).TableBegin(0, random() % 2 ? CDTABLE_AUTO_WIDTH : 0);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) {
                    // About a quarter of the cells get a cover flag, one of two values with equal
                    // chance. Nothing ties the flag to a neighbour whose span would really cover
                    // the cell.
                    const BYTE flags = BYTE(random() % 4 == 0 ? (random() % 2 ? 0x04 : 0x08) : 0);
                    // Spans run from 1 to 3 whatever the grid's size, so they can reach past its
                    // last row or column and overlap one another.
                    const BYTE rowSpan = BYTE(1 + random() % 3), columnSpan = BYTE(1 + random() % 3);
                    // The width lies between 0 and 2879 while columns start 1440 apart, so cells
                    // may be empty or reach into the next column.
                    b.SpanCell(BYTE(r), BYTE(c), WORD(c * 1440), WORD(c * 1440 + random() % 2880), rowSpan,
                               columnSpan, flags);
                    b.PabReference(1).Text(std::to_string(r) + "." + std::to_string(c));
                }
            b.TableEnd();
        });
        ASSERT_EQ(MarkupFault(html), "") << html;
    }
}

// ---- Tabbed and caption tables ----

RecordBuilder &LabelledTable(RecordBuilder &b, BYTE viewer, int rows, bool labels = true, DWORD flags = 0) {
    // The record that makes a table tabbed or captioned comes before the table's own begin record
    // and gives the row count, the viewer number and the flags.
    b.PabDefinition(1).PreTableBegin(BYTE(rows), 1, viewer, flags).TableBegin(0);
    for (int r = 0; r < rows; ++r) {
        b.TableCell(BYTE(r), 0, 0, 4320);
        // The label follows the cell record of its row and precedes the text. Leaving it out is
        // how a test gets a row without a label.
        if (labels) b.TableLabel("Tab " + std::to_string(r + 1));
        b.PabReference(1).Text("row " + std::to_string(r + 1));
    }
    return b.TableEnd();
}

TEST(TabbedTables, ScriptedTabListSwitchesRows) {
    const std::string html =
        Body([](RecordBuilder &b) { LabelledTable(b, 4, 3); }, "TabbedTablesInCSS=Yes");
    EXPECT_EQ(html.find("<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" id=\"tabnav\">"), 0u) << html;
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(html.find("onClick=\"switchTab(3, 1, " + std::to_string(i) + ")\""), std::string::npos) << html;
    // One tab alone has the colours of the selected state, matching the single row that starts out
    // visible.
    EXPECT_EQ(zvtest::CountOf(html, "style=\"color:#000000;background:#f7f7f7\">"), 1u) << html;
    EXPECT_NE(html.find("id='ttbl1row1' style=\"display:block;"), std::string::npos) << html;
    EXPECT_NE(html.find("id='ttbl1row2' style=\"display:none;"), std::string::npos) << html;
    EXPECT_NE(html.find("id='ttbl1row3' style=\"display:none;"), std::string::npos) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

TEST(TabbedTables, PseudoScriptWithExpandAllShowsEveryRow) {
    const std::string html = Body([](RecordBuilder &b) { LabelledTable(b, 4, 2); },
                                  "TabbedTablesInCSS=Yes PseudoJavaScript=Yes ExpandAll=Yes");
    EXPECT_NE(html.find("<ul class=\"RTTabUL\" style='display:none;' id=\"tabnav\">"), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"switchTab_2_1_2\""), std::string::npos) << html;
    // The hidden tab list also contains "display:none;", but a quote follows it there. Adding
    // "vertical" limits the search to the style of the rows.
    EXPECT_EQ(html.find("display:none;vertical"), std::string::npos) << html;
}

TEST(TabbedTables, HeaderRowsCarryTheLabels) {
    const struct {
        const char *properties;
        bool labels;
        const char *expected;
    } cases[] = {
        {"", true, "&#x2302;</font>Tab 2&nbsp;</span>"},
        {"", false, "&#x2302;</font>&lt;No&nbsp;tab&nbsp;label&gt;&nbsp;</span>"},
        {"BlankTabLabel=", false, "&#x2302;</font>&nbsp;</span>"},
    };
    for (const auto &c : cases) {
        const std::string html = Body([&](RecordBuilder &b) { LabelledTable(b, 4, 2, c.labels); }, c.properties);
        // Without the style sheet list, each table row gets a header row of its own that carries
        // its label, so two rows give two headers.
        EXPECT_EQ(zvtest::CountOf(html, "<tr class='RTTabTR'"), 2u) << html;
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.properties << ": " << html;
        EXPECT_EQ(MarkupFault(html), "") << html;
    }
}

TEST(TabbedTables, ProgrammableTableIsTabbedWhenItShowsTabs) {
    // Viewer 5 is written as a plain table by default. Either the property that expands everything
    // or the flag 0x0080 in the table's record makes it tabbed.
    EXPECT_EQ(Body([](RecordBuilder &b) { LabelledTable(b, 5, 2); }).find("RTTabTR"), std::string::npos);
    EXPECT_NE(Body([](RecordBuilder &b) { LabelledTable(b, 5, 2); }, "ExpandAll=Yes").find("RTTabTR"),
              std::string::npos);
    EXPECT_NE(Body([](RecordBuilder &b) { LabelledTable(b, 5, 2, true, 0x0080); }).find("RTTabTR"), std::string::npos);
}

TEST(TabbedTables, CaptionTableShowsEveryRowUnderItsCaption) {
    const std::string html = Body([](RecordBuilder &b) { LabelledTable(b, 8, 2); }, "CaptionTablesInCSS=No");
    EXPECT_NE(TableTag(html).find(" class='RTCapTbl' id='ctbl1'"), std::string::npos) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<tr class='RTCapTblH' id='ctblh1_"), 2u) << html;
    EXPECT_NE(html.find("Tab 2"), std::string::npos);
    // Unlike the tabbed table, which starts with one visible row, both rows are shown here.
    EXPECT_EQ(zvtest::CountOf(html, "style=\"display:block;"), 2u) << html;
    EXPECT_EQ(MarkupFault(html), "") << html;
}

// A cell record's fields read alike whether the record holds its whole fixed part (read at
// once) or is cut short (a field counts only when it lies wholly inside the record).
TEST(TableCells, FieldsReadTheSameWholeOrCutShort) {
    BYTE bytes[sizeof(CDTABLECELL) + 4];
    // The step of 37 is odd, so no value repeats within 256 bytes, and a field read from a wrong
    // offset gives a wrong number.
    for (size_t b = 0; b < sizeof bytes; ++b) bytes[b] = static_cast<BYTE>(0x91 + 37 * b);
    // The lengths run from an empty record to four bytes more than the fixed part, so both ways of
    // reading and the border between them are covered.
    for (DWORD length = 0; length <= sizeof bytes; ++length) {
        record_storage node;
        node.signature = SIG_CD_TABLECELL;
        node.data = bytes;
        node.length = length;
        const tables::CellFields c = tables::ReadCell(&node);
        auto byte = [&](size_t at) { return at < length ? int(bytes[at]) : 0; };
        // A word needs both its bytes inside the record, low byte first. The first two bytes are
        // 0x91 and 0xB6, so a word at offset 0 is 0xB691 from length 2 on, and at length 1 it is 0
        // and not 0x91.
        auto word = [&](size_t at) { return at + 2 <= length ? int(bytes[at] | bytes[at + 1] << 8) : 0; };
        SCOPED_TRACE(length);
        EXPECT_EQ(c.row, byte(offsetof(CDTABLECELL, Row)));
        EXPECT_EQ(c.column, byte(offsetof(CDTABLECELL, Column)));
        EXPECT_EQ(c.left, word(offsetof(CDTABLECELL, LeftMargin)));
        EXPECT_EQ(c.right, word(offsetof(CDTABLECELL, RightMargin)));
        EXPECT_EQ(c.fractional, word(offsetof(CDTABLECELL, FractionalWidth)));
        EXPECT_EQ(c.border, byte(offsetof(CDTABLECELL, Border)));
        EXPECT_EQ(c.flags, byte(offsetof(CDTABLECELL, Flags)));
        EXPECT_EQ(c.v42, word(offsetof(CDTABLECELL, v42Border)));
        EXPECT_EQ(c.row_span, byte(offsetof(CDTABLECELL, RowSpan)));
        EXPECT_EQ(c.column_span, byte(offsetof(CDTABLECELL, ColumnSpan)));
        EXPECT_EQ(c.background, word(offsetof(CDTABLECELL, BackgroundColor)));
    }
}

TEST(TableCells, ColourAttributeReadsAsItsFormat) {
    for (const char quote : {'"', '\''})
        for (const int red : {0, 1, 0x0F, 0x10, 0xA0, 0xFF})
            for (const int green : {0, 0x3C, 0xFF})
                for (const int blue : {0, 0x09, 0xC1, 0xFF}) {
                    char expected[64];
                    std::snprintf(expected, sizeof expected, " bgcolor=%c#%02x%02x%02x%c", quote, red, green, blue, quote);
                    char out[64];
                    // The attribute takes 18 characters and its terminator, well within the 64
                    // bytes. The comparison below relies on the function writing that terminator.
                    tables::BgColourAttribute(out, quote, red, green, blue);
                    EXPECT_STREQ(out, expected);
                }
}

}  // namespace
