// Tables among other markup: a table inside a list item stays whole, and a table's rows
// fall into one head and one body however its header rows recur.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "markup_check.h"
#include "render_kit.h"

namespace {

using zvtest::MarkupFault;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

std::string Render(std::function<void(RecordBuilder &)> build) {
    RenderKit kit(RenderFixture{"groups", std::move(build), {}, {}});
    return kit.Render("HTML", "MoveStylesInline=No").text;
}

CDPABDEFEXT Bullet(WORD id) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.FirstLineLeftMargin = 1440;
    d.LeftMargin = 1800;
    d.Flags = PABFLAG_BULLET;
    return d;
}

CDCELLDATAFLAGS HeaderFlags() {
    CDCELLDATAFLAGS header{};
    header.Count = 1;
    header.ElementType = 0x83;
    header.Value1 = 0x1;  // column header
    return header;
}

// A table of `rows` rows of two cells; the rows listed in `headerRows` hold header cells.
void Table(RecordBuilder &b, WORD cellPab, int rows, std::initializer_list<int> headerRows) {
    b.TableBegin();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 2; ++c) {
            b.TableCell(static_cast<BYTE>(r), static_cast<BYTE>(c), static_cast<WORD>(c * 2880),
                        static_cast<WORD>((c + 1) * 2880));
            for (int h : headerRows)
                if (h == r) b.Add(SIG_CD_CELLDATAFLAGS, HeaderFlags());
            b.PabReference(cellPab).Text(std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1)).Paragraph();
        }
    b.TableEnd();
}

// Every cell of a table held by a list item stands inside the table, header cells too;
// the list goes on after it.
TEST(TableGroups, ATableInAListItemStaysWhole) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(Bullet(5)).PabDefinition(3);
        b.PabReference(5).Text("item").Paragraph();
        b.PabReference(5);
        Table(b, 3, 2, {0});
        b.Paragraph().PabReference(5).Text("next item").Paragraph();
        b.PabReference(3).Text("after").Paragraph();
    });
    EXPECT_EQ(MarkupFault(html), "") << html;
    const size_t open = html.find("<table"), close = html.find("</table>");
    ASSERT_NE(open, std::string::npos) << html;
    for (const char *cell : {"A1", "B1", "A2", "B2"}) {
        const size_t at = html.find(cell);
        EXPECT_TRUE(at > open && at < close) << cell << "\n" << html;
    }
    EXPECT_LT(html.find("<ul"), open) << html;
    EXPECT_LT(close, html.find("next item")) << html;
    EXPECT_LT(html.find("next item"), html.find("</ul>")) << html;
}

// Header rows first make the head; header rows that recur between body rows stay rows of
// the one body.
TEST(TableGroups, RecurringHeaderRowsStayInTheBody) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("before").Paragraph();
        Table(b, 1, 7, {0, 3, 5});
        b.Paragraph();
    });
    EXPECT_EQ(MarkupFault(html), "") << html;
    EXPECT_EQ(zvtest::CountOf(html, "<thead>"), 1u) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<tbody>"), 1u) << html;
    EXPECT_EQ(zvtest::CountOf(html, "</tbody>"), 1u) << html;
    EXPECT_LT(html.find("A1"), html.find("</thead>")) << html;
    EXPECT_LT(html.find("</thead><tbody>"), html.find("A2")) << html;
    EXPECT_LT(html.find("A7"), html.find("</tbody>")) << html;
    EXPECT_EQ(zvtest::CountOf(html, "<th "), 6u) << html;  // the recurring rows keep their header cells
}

// A table whose first row is no header has no head: a header row later on is a body row.
TEST(TableGroups, AHeaderRowAfterBodyRowsOpensNoHead) {
    const std::string html = Render([](RecordBuilder &b) {
        b.PabDefinition(1);
        Table(b, 1, 3, {1});
        b.Paragraph();
    });
    EXPECT_EQ(MarkupFault(html), "") << html;
    EXPECT_EQ(html.find("<thead"), std::string::npos) << html;
}

}  // namespace
