// The validity check of rich text: references against definitions before them, begin and
// end records against each other, across the values of a long item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "tools/cddecode/validity.h"
#include "zvp/odslayout.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

std::string ItemProblems(const std::vector<Bytes> &values) {
    cddecode::Validity check;
    for (const Bytes &v : values) check.AddValue(v.data(), v.size());
    return check.Problems();
}

std::string ItemProblems(const std::function<void(RecordBuilder &)> &build) {
    RecordBuilder b;
    build(b);
    return ItemProblems(b.Items());
}

}  // namespace

// A body of the usual constructs, nested as writers nest them, is valid; each way of breaking
// it is named with its record.
TEST(RichTextValidity, NamesEachBrokenPairAndUndefinedReference) {
    const struct {
        const char *what;
        std::function<void(RecordBuilder &)> build;
        const char *problem;  // "" for a valid body
    } cases[] = {
        {"valid",
         [](RecordBuilder &b) {
             b.PabDefinition(1).PabReference(1).Text("a").TableBegin().TableCell(0, 0, 0, 1440);
             b.PabDefinition(2).PabReference(2).Text("cell").TableBegin(0, 0, SIG_CD_NESTEDTABLEBEGIN);
             b.TableCell(0, 0, 0, 720, SIG_CD_NESTEDTABLECELL).Text("inner").TableEnd(SIG_CD_NESTEDTABLEEND);
             b.TableEnd().Paragraph().PabReference(2).Begin(SIG_CD_V4HOTSPOTBEGIN);
             b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0, "u").Text("link").HotspotEnd();
             b.End(SIG_CD_V4HOTSPOTEND);
             b.Begin(SIG_CD_TEXT).Text("run").End(SIG_CD_TEXT).HtmlBegin().Text("<b>").HtmlEnd();
         },
         ""},
        {"a reference before its definition",
         [](RecordBuilder &b) { b.PabReference(2).PabDefinition(2).Text("a"); },
         "PABREFERENCE PABID=2 names no definition before it"},
        {"a reference to no definition",
         [](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Paragraph().PabReference(5).Text("a"); },
         "PABREFERENCE PABID=5 names no definition before it"},
        {"an END of another construct",
         [](RecordBuilder &b) { b.Begin(SIG_CD_V4HOTSPOTBEGIN).End(SIG_CD_LINKEXPORT2); },
         "END of LINKEXPORT2 closes BEGIN of V4HOTSPOTBEGIN"},
        {"an END alone", [](RecordBuilder &b) { b.End(SIG_CD_LINKEXPORT2); }, "END of LINKEXPORT2 closes nothing"},
        {"a BEGIN left open", [](RecordBuilder &b) { b.Begin(SIG_CD_LINKEXPORT2).Text("a"); },
         "BEGIN of LINKEXPORT2 is never closed"},
        {"a table left open", [](RecordBuilder &b) { b.TableBegin().TableCell(0, 0, 0, 1440); },
         "TABLEBEGIN is never closed"},
        {"a table end of the nested form",
         [](RecordBuilder &b) { b.TableBegin().TableCell(0, 0, 0, 1440).TableEnd(SIG_CD_NESTEDTABLEEND); },
         "NESTEDTABLEEND closes TABLEBEGIN"},
        {"a cell outside a table", [](RecordBuilder &b) { b.TableCell(0, 0, 0, 1440); },
         "TABLECELL stands in no table"},
        {"a cell inside a link inside a cell",
         [](RecordBuilder &b) {
             b.TableBegin().TableCell(0, 0, 0, 1440).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0, "u");
             b.TableCell(0, 1, 1440, 2880).HotspotEnd().TableEnd();
         },
         "TABLECELL stands in V4HOTSPOTBEGIN"},
        {"a table that ends inside a link",
         [](RecordBuilder &b) {
             b.TableBegin().TableCell(0, 0, 0, 1440).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0, "u");
             b.TableEnd().HotspotEnd();
         },
         "TABLEEND closes V4HOTSPOTBEGIN"},
        {"a hotspot end alone", [](RecordBuilder &b) { b.Text("a").HotspotEnd(); }, "V4HOTSPOTEND closes nothing"},
        {"passthru HTML that ends inside a table",
         [](RecordBuilder &b) { b.HtmlBegin().TableBegin().TableCell(0, 0, 0, 1440).HtmlEnd().TableEnd(); },
         "HTMLEND closes TABLEBEGIN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string problems = ItemProblems(c.build);
        if (!*c.problem) {
            EXPECT_EQ(problems, "");
        } else {
            // The first problem is the broken record itself (a construct it failed to close
            // may follow).
            EXPECT_NE(problems.substr(0, problems.find('\n')).find(c.problem), std::string::npos) << problems;
        }
    }
}

// A long item's later value refers to the definitions of its first and closes its tables;
// the offsets of problems count across the values; a flood of problems is cut short.
TEST(RichTextValidity, ReadsAnItemAcrossItsValues) {
    RecordBuilder first, second;
    first.PabDefinition(1).PabReference(1).TableBegin().TableCell(0, 0, 0, 1440).Text("a");
    second.PabReference(1).Text("b").TableEnd().PabReference(3);
    const std::vector<Bytes> values = {first.Items().front(), second.Items().front()};
    const std::string problems = ItemProblems(values);
    const size_t secondStart = values[0].size();
    // The second value: its type word, its first reference (4 bytes), its text (10), its
    // table end (8), then the undefined reference.
    char at[16];
    std::snprintf(at, sizeof at, "%05zu ", secondStart + 2 + 4 + 10 + 8);
    EXPECT_EQ(problems, std::string(at) + "PABREFERENCE PABID=3 names no definition before it\n");

    const std::string flood = ItemProblems([](RecordBuilder &b) {
        for (int i = 0; i < 50; ++i) b.PabReference(7);
    });
    EXPECT_EQ(std::count(flood.begin(), flood.end(), '\n'), 21) << flood;
    EXPECT_NE(flood.find("and 30 more problems"), std::string::npos) << flood;

    // The second value alone, as a part of an item: it may refer to the paragraph in force
    // where it begins, not to others.
    cddecode::Validity part;
    part.AssumeDefined(1);
    part.AddRecords(values[1].data() + 2, values[1].size() - 2);
    const std::string partProblems = part.Problems();
    EXPECT_EQ(partProblems.find("PABID=1 "), std::string::npos) << partProblems;
    EXPECT_NE(partProblems.find("PABID=3 "), std::string::npos) << partProblems;

    const Bytes notRichText = {0x00, 0x05, 'x'};
    EXPECT_NE(ItemProblems(std::vector<Bytes>{notRichText}).find("not rich text"), std::string::npos);
}
