/*
 * Links a few record nodes by hand and checks inserting and walking in both directions. The body
 * holds just the head of the chain, and insertion does not update it, so a caller that inserts
 * before the first node must set the head before walking again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/records/body_context.h"

namespace {

// Sequence numbers along next, checking that every prev link mirrors it.
std::vector<DWORD> Walk(body_context &body) {
    std::vector<DWORD> seen;
    record_storage *before = nullptr;
    // Passing null as the node asks for the head, which is how the walk starts; null coming back
    // ends it.
    for (record_storage *n = GetNextCDRecord(&body, nullptr); n; n = GetNextCDRecord(&body, n)) {
        EXPECT_EQ(n->prev, before);
        EXPECT_EQ(GetPreviousCDRecord(&body, n), before);
        seen.push_back(n->sequence);
        before = n;
    }
    return seen;
}

}  // namespace

TEST(RecordList, InsertionKeepsBothLinksAndLeavesTheHeadToTheCaller) {
    record_storage a, b, c, d, e;
    a.sequence = 1, b.sequence = 2, c.sequence = 3, d.sequence = 4, e.sequence = 5;
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.next, nullptr);
    body_context body{};
    body.head = &a;
    a.InsertRecordAfter(&c);  // a c
    a.InsertRecordAfter(&b);  // a b c
    c.InsertRecordAfter(&e);  // a b c e
    e.InsertRecordBefore(&d); // a b c d e
    EXPECT_EQ(Walk(body), (std::vector<DWORD>{1, 2, 3, 4, 5}));

    record_storage z;
    z.sequence = 0;
    a.InsertRecordBefore(&z);  // the head is not moved
    EXPECT_EQ(body.head, &a);
    EXPECT_EQ(z.next, &a);
    // Walking from a before this step would fail, because its prev link already points to z.
    body.head = &z;
    EXPECT_EQ(Walk(body), (std::vector<DWORD>{0, 1, 2, 3, 4, 5}));
}

TEST(RecordList, WalkingWithoutBodyOrNodeGivesNothing) {
    record_storage a;
    body_context body{};
    body.head = &a;
    EXPECT_EQ(GetNextCDRecord(nullptr, &a), nullptr);
    EXPECT_EQ(GetNextCDRecord(&body, nullptr), &a);
    EXPECT_EQ(GetNextCDRecord(&body, &a), nullptr);
    // Null means "start at the head" when going forward but has no such meaning when going back.
    EXPECT_EQ(GetPreviousCDRecord(&body, nullptr), nullptr);
    EXPECT_EQ(GetPreviousCDRecord(nullptr, &a), nullptr);
    EXPECT_EQ(GetPreviousCDRecord(&body, &a), nullptr);
}
