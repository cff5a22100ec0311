// The note's link table: link numbers counted across "$Links" items, the "$FormLinks"
// fallback, and the statuses of numbers and lists that hold no such link.
#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/chunk/link_table.h"

using namespace enginetest;

namespace {

class LinkTable : public EngineTest {
protected:
    void AddList(const char *name, const std::vector<NOTELINK> &links) {
        const zvtest::Bytes v = zvtest::NoteLinkListValue(links);
        ASSERT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_NOTELINK_LIST, v.data() + 2,
                                static_cast<DWORD>(v.size() - 2)),
                  NOERROR);
    }
    // The link's seed (its replica id's low word), or the status.
    std::pair<STATUS, DWORD> Get(WORD id, int links = 1, int formLinks = 1) {
        NOTELINK l{};
        const STATUS s = GetNotelinkUsingLinkID(note, &l, id, links, formLinks);
        return {s, l.File.Innards[0]};
    }
};

TEST_F(LinkTable, NumbersRunAcrossItemsThenFallBackToFormLinks) {
    AddList("$Links", {Link(10), Link(11)});
    AddList("$Links", {Link(12)});
    AddList("$FormLinks", {Link(20), Link(21), Link(22), Link(23)});
    using R = std::pair<STATUS, DWORD>;
    EXPECT_EQ(Get(0), R(0, 10));
    EXPECT_EQ(Get(1), R(0, 11));
    EXPECT_EQ(Get(2), R(0, 12));
    EXPECT_EQ(Get(3), R(0, 23));               // beyond $Links: $FormLinks, numbered afresh
    EXPECT_EQ(Get(3, 1, 0).first, 546);        // $Links only
    EXPECT_EQ(Get(0, 0, 1), R(0, 20));         // $FormLinks only
    EXPECT_EQ(Get(4).first, 546);              // beyond both
    NSFItemDelete(note, "$FormLinks", 10);
    EXPECT_EQ(Get(0, 0, 1).first, 1028);       // only $FormLinks allowed, and none there
    EXPECT_EQ(Get(0, 0, 0).first, 257);
    NOTELINK l{};
    EXPECT_EQ(GetNotelinkUsingLinkID(note, nullptr, 0, 1, 1), 257);
    EXPECT_EQ(GetNotelinkUsingLinkID(0, &l, 0, 1, 1), 257);
}

TEST_F(LinkTable, AListShorterThanItsCountIsBroken) {
    zvtest::Bytes v = zvtest::NoteLinkListValue({Link(10)});
    v[2] = 3;  // the count claims three links
    ASSERT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
              NOERROR);
    EXPECT_EQ(Get(0).first, 0);
    EXPECT_EQ(Get(2).first, 257);
}

}  // namespace
