/*
 * Checks the qsort comparators for table rows by sorting small tables and comparing the resulting
 * order as one string. Sorted turns the rows into numbered entries, sets the global compare flags
 * and sorts. Each text is printed with its original row number, which shows how ties and fixed
 * rows were placed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/chunk/row_sort.h"
#include "zvp/charset.h"

namespace {

struct Row {
    const char *text;
    DWORD fixed;
};

// Sorts rows numbered 1, 2, ... in table order and returns their texts in the sorted order.
std::string Sorted(const std::vector<Row> &rows, int (*cmp)(const void *, const void *), WORD flags = 0) {
    std::vector<std::string> texts;
    std::vector<row_sort_entry> entries;
    // All texts are stored before any entry takes a pointer to one; a vector that still grew could
    // move the strings and leave earlier pointers dangling.
    for (size_t i = 0; i < rows.size(); ++i) texts.emplace_back(rows[i].text);
    for (size_t i = 0; i < rows.size(); ++i)
        entries.push_back({static_cast<DWORD>(i + 1), static_cast<DWORD>(i + 1), texts[i].data(),
                           static_cast<WORD>(texts[i].size()), rows[i].fixed});
    global_IntlFlags = flags;
    // qsort promises no order for equal elements, so the table order of ties must come from the
    // comparators themselves.
    std::qsort(entries.data(), entries.size(), sizeof(row_sort_entry), cmp);
    std::string out;
    for (const row_sort_entry &e : entries) out += std::string(e.text) + "#" + std::to_string(e.first) + " ";
    return out;
}

// Two 4-byte numbers, an 8-byte pointer, a 2-byte length with 2 bytes of padding and a 4-byte flag
// make 24.
TEST(RowSort, EntryLayout) { EXPECT_EQ(sizeof(row_sort_entry), 24u); }

TEST(RowSort, TextComparators) {
    std::vector<Row> rows = {{"Head", 1}, {"pear", 0}, {"Apple", 0}, {"apple", 0}, {"Sub", 1}, {"fig", 0}};
    EXPECT_EQ(Sorted(rows, cmpsort), "Head#1 Sub#5 Apple#3 apple#4 fig#6 pear#2 ");
    EXPECT_EQ(Sorted(rows, cmpsortr), "Head#1 Sub#5 pear#2 fig#6 Apple#3 apple#4 ");  // ties keep table order
    EXPECT_EQ(Sorted(rows, cmpsort, INTL_CASE_SENSITIVE), "Head#1 Sub#5 apple#4 Apple#3 fig#6 pear#2 ");
}

TEST(RowSort, NumericComparators) {
    std::vector<Row> rows = {{"10", 0}, {"9", 0}, {"x", 0}};
    EXPECT_EQ(Sorted(rows, cmpsortn), "x#3 9#2 10#1 ");
    EXPECT_EQ(Sorted(rows, cmpsortnr), "10#1 9#2 x#3 ");
    std::vector<Row> ties = {{"2 apples", 0}, {"title", 1}, {"2.0", 0}, {"-1", 0}, {"", 0}};
    // A leading number is enough: "2 apples" ties with "2.0". Empty text reads as 0 and so falls
    // between -1 and 2.
    EXPECT_EQ(Sorted(ties, cmpsortn), "title#2 -1#4 #5 2 apples#1 2.0#3 ");
    EXPECT_EQ(Sorted(ties, cmpsortnr), "title#2 2 apples#1 2.0#3 #5 -1#4 ");
    // "nan" reads as no number: a key that compared with nothing would leave the sort
    // without a consistent order.
    std::vector<Row> odd = {{"nan", 0}, {"5", 0}, {"-3", 0}, {"NaN", 0}, {"1", 0}};
    EXPECT_EQ(Sorted(odd, cmpsortn), "-3#3 nan#1 NaN#4 1#5 5#2 ");
}

}  // namespace
