/*
 * Feeds hand-built "$ViewFormat" bytes to the view parser and checks the columns it yields, then
 * damages a good value one way at a time and expects each refused with ERR_BAD_VALUE.
 */
#include <gtest/gtest.h>

#include "platform/src/view_model.h"
#include "view_fixture.h"
#include "zvp/status.h"

using zvtest::ColumnSpec;
using zvtest::ViewFormatBytes;

namespace {

zvp::view::ViewFormat Parse(const std::string &bytes, STATUS *st) {
    // Returned even when parsing fails, so callers check st before reading it.
    zvp::view::ViewFormat f;
    *st = zvp::view::ParseViewFormat(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &f);
    return f;
}

}  // namespace

TEST(ViewFormat, ColumnsFlagsAndFormulas) {
    std::string bytes = ViewFormatBytes({{"Subject", "", 0x1, "Subject"},
                                         {"", "@Left(From; \"/\")", 0x3, "Who"},
                                         {"Size", "", 0x0, "Size"}},
                                        0x0001);
    // Starts nonzero so that NOERROR can only come from the parser.
    STATUS st = 1;
    zvp::view::ViewFormat f = Parse(bytes, &st);
    ASSERT_EQ(st, NOERROR);
    EXPECT_TRUE(f.showResponses);
    ASSERT_EQ(f.columns.size(), 3u);
    EXPECT_EQ(f.columns[0].itemName, "Subject");
    EXPECT_TRUE(f.columns[0].sorted());
    EXPECT_EQ(f.columns[0].formula, nullptr);
    EXPECT_EQ(f.columns[1].title, "Who");
    EXPECT_EQ(f.columns[1].flags, 0x3);
    ASSERT_NE(f.columns[1].formula, nullptr);
    EXPECT_EQ(f.columns[1].formula->statements.size(), 1u);
    EXPECT_FALSE(f.columns[2].sorted());
}

TEST(ViewFormat, DamagedValuesAreRefused) {
    // The second column's formula supplies the "ZVF1" replaced at the end.
    const std::string good = ViewFormatBytes({{"Subject", "", 0x1}, {"", "Form", 0x0}});
    STATUS st = 0;
    Parse(good, &st);
    ASSERT_EQ(st, NOERROR);
    // Cut anywhere short of the end.
    for (size_t n = 0; n < good.size(); ++n) {
        // Runs from the empty value to one byte short, so cuts inside the last formula count too.
        Parse(good.substr(0, n), &st);
        EXPECT_EQ(st, ERR_BAD_VALUE) << "cut at " << n;
    }
    std::string bad = good;
    bad[0] = 2;  // version
    Parse(bad, &st);
    EXPECT_EQ(st, ERR_BAD_VALUE);
    bad = good;
    bad[1] = 16;  // not a table view
    Parse(bad, &st);
    EXPECT_EQ(st, ERR_BAD_VALUE);
    bad = good;
    // Low byte of the column count: 2 becomes 255, needing 8160 bytes of 32-byte column formats.
    bad[2] = static_cast<char>(0xFF);  // more columns than the value holds
    Parse(bad, &st);
    EXPECT_EQ(st, ERR_BAD_VALUE);
    bad = good;
    // Same length, so the stored sizes still match and only the formula is damaged.
    bad.replace(bad.find("ZVF1"), 4, "JUNK");  // the column formula is not a compiled formula
    Parse(bad, &st);
    EXPECT_EQ(st, ERR_BAD_VALUE);
}
