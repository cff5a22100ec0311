// Putting a collection in order: the sort words of titles and categories, stable order
// among equals, the entry list rebuilt by category with every entry kept, and collections
// far larger than a pass count of 32 bits allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/collection_order.h"
#include "titled_collection.h"

namespace {

using zvtest::Fields;

class CollectionOrder : public zvtest::TitledCollectionTest {
protected:
    // Documents titled by their Title items, in the order given.
    void AddTitled(const std::vector<std::string> &titles) {
        for (const std::string &t : titles) Add({{"Title", t}});
    }
};

TEST_F(CollectionOrder, TitleSortWords) {
    struct Case {
        const char *properties;
        std::vector<std::string> titles, want;
    } cases[] = {
        {"", {"Zeta", "alpha", "Beta"}, {"alpha", "Beta", "Zeta"}},
        {"TitleSort=case", {"alpha", "Zeta", "Beta"}, {"Beta", "Zeta", "alpha"}},
        {"TitleSort=sensitive", {"alpha", "Zeta"}, {"Zeta", "alpha"}},
        {"TitleSort=desc,num", {"10", "9", "100"}, {"100", "10", "9"}},
        {"TitleSort=num", {"10", "9", "100", "x", "-1.5"}, {"-1.5", "x", "9", "10", "100"}},
        {"TitleSort=desc", {"b", "c", "a"}, {"c", "b", "a"}},
        {"TitleSort=nocase", {"b", "c", "a"}, {"b", "c", "a"}},  // "no": no order
        // Equal texts keep their order: "a" and "A" without case, "5" and "5x" as numbers.
        {"", {"b", "A", "a", "B"}, {"A", "a", "b", "B"}},
        {"TitleSort=num,desc", {"5", "5x", "7"}, {"7", "5", "5x"}},
        {"Sort=No", {"b", "a"}, {"b", "a"}},  // titled, not sorted
        {"Sort=yes", {"b", "a"}, {"a", "b"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.properties);
        Clear();
        made.clear();
        AddTitled(k.titles);
        ASSERT_EQ(c.SortCollection("", "", "", k.properties), 0);
        EXPECT_EQ(Titles(), k.want);
        EXPECT_EQ(c.EntryTail->next, nullptr);
        EXPECT_STREQ(AnnotationOf(c.EntryTail)->title, k.want.back().c_str());
    }
}

TEST_F(CollectionOrder, CategoriesSortByTheirTwoLevels) {
    Add({{"Title", "t1"}, {"Cat", "B"}, {"Sub", "x"}});
    Add({{"Title", "t3"}, {"Cat", "A"}, {"Sub", "y"}});
    Add({{"Title", "t2"}, {"Cat", "A"}, {"Sub", "x"}});
    Add({{"Title", "t0"}, {"Cat", "A"}, {"Sub", "x"}});
    const char *sources = "Category1=Cat Category2=Sub ";
    struct Case {
        std::string properties;
        std::vector<std::string> categories, titles;
    } cases[] = {
        {"", {"A/x: t0 t2", "A/y: t3", "B/x: t1"}, {"t0", "t2", "t3", "t1"}},
        {"Cat1Sort=none", {"B/x: t1", "A/x: t0 t2", "A/y: t3"}, {"t1", "t0", "t2", "t3"}},
        {"Cat1Sort=none Cat2Sort=none", {"B/x: t1", "A/y: t3", "A/x: t0 t2"}, {"t1", "t3", "t0", "t2"}},
        {"Cat1Sort=desc Cat2Sort=desc TitleSort=desc", {"B/x: t1", "A/y: t3", "A/x: t2 t0"},
         {"t1", "t3", "t2", "t0"}},
        {"TitleSort=no", {"A/x: t2 t0", "A/y: t3", "B/x: t1"}, {"t2", "t0", "t3", "t1"}},
        {"Sort=No", {"B/x: t1", "A/y: t3", "A/x: t2 t0"}, {"t1", "t3", "t2", "t0"}},  // made, not sorted
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.properties);
        Refill();  // categories are made in the order the documents were made
        ASSERT_EQ(c.SortCollection(nullptr, nullptr, nullptr, (sources + k.properties).c_str()), 0);
        EXPECT_EQ(Categories(), k.categories);
        EXPECT_EQ(Titles(), k.titles);
        ASSERT_EQ(c.SortCollection(nullptr, nullptr, nullptr, (sources + k.properties).c_str()), 0);
        EXPECT_EQ(Titles(), k.titles);  // sorting again changes nothing
    }
}

// Documents without a category stay in the list after the categorised ones, so every
// export still finds every document.
TEST_F(CollectionOrder, EntriesWithoutACategoryStayAfterTheOthers) {
    Add({{"Title", "b"}, {"Cat", "K"}});
    Add({{"Title", "none 1"}});
    Add({{"Title", "a"}, {"Cat", "K"}});
    Add({{"Title", "none 0"}});
    ASSERT_EQ(c.SortCollection(nullptr, "Cat", nullptr, ""), 0);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "none 1", "none 0"}));
    EXPECT_EQ(zvtest::Walk(c).unids.size(), c.DocCount);
    EXPECT_STREQ(AnnotationOf(c.EntryTail)->title, "none 0");
    EXPECT_EQ(c.EntryTail->next, nullptr);
}

// A pass count of DocCount x DocCount in 32 bits is 0 at 65,536 entries; the sort needs
// no pass count and orders such a collection whole.
TEST_F(CollectionOrder, ALargeCollectionIsSortedWhole) {
    constexpr DWORD kEntries = 65536;
    NOTELINK link{};
    for (DWORD i = 0; i < kEntries; ++i) {
        auto *entry = new tavix_collection(&c, &link, 1);
        std::snprintf(static_cast<collection_annotation *>(entry->data)->title, COLL_TITLE_SIZE, "%lu",
                      static_cast<unsigned long>(kEntries - i));
    }
    c.OrderEntries("TitleSort=num");
    DWORD expected = 1, count = 0;
    bool ordered = true;
    for (const tavix_collection *e = c.EntryHead; e; e = e->next, ++expected, ++count)
        ordered = ordered && std::to_string(expected) == AnnotationOf(e)->title;
    EXPECT_TRUE(ordered);
    EXPECT_EQ(count, kEntries);
    EXPECT_STREQ(AnnotationOf(c.EntryTail)->title, "65536");
}

TEST(SortWords, ReadFromTheValueWithoutRegardToCase) {
    using zvcollections::ReadSortWords;
    EXPECT_TRUE(ReadSortWords("NoCase,desc").none);
    EXPECT_FALSE(ReadSortWords("NoCase,desc").descending);  // "no" leaves the rest unread
    const auto words = ReadSortWords("DESC Num Sens");
    EXPECT_TRUE(words.descending && words.numeric && words.sensitive && !words.none);
    EXPECT_TRUE(ReadSortWords("Case").sensitive);
    const auto none = ReadSortWords(nullptr);
    EXPECT_FALSE(none.none || none.descending || none.sensitive || none.numeric);
    EXPECT_EQ(zvcollections::CompareSortTexts("a", "B", ReadSortWords("")) < 0, true);
    EXPECT_EQ(zvcollections::CompareSortTexts("a", "B", ReadSortWords("case")) > 0, true);
    EXPECT_EQ(zvcollections::CompareSortTexts("2.5x", "2.50", ReadSortWords("num")), 0);
}

}  // namespace
