// The duplicate test of a collection: the first entry in the list's present order whose
// link Note is the UNID, whatever order the entries joined in and whichever row a
// view-cursor entry stands on.
#include <gtest/gtest.h>

#include "collection_fixture.h"

namespace {

class CollectionDuplicates : public zvtest::CollectionTest {};

TEST_F(CollectionDuplicates, TheFirstEntryInListOrderHoldingTheUnidAnswers) {
    TavixCollection c(&session);
    const NOTELINK a = LinkTo(unids[0]), b = LinkTo(unids[1]);
    auto *first = new tavix_collection(&c, &a, 0);
    auto *other = new tavix_collection(&c, &b, 0);
    auto *again = new tavix_collection(&c, &a, 0);
    EXPECT_EQ(c.ExistsInCollection(&unids[0]), first);
    EXPECT_EQ(c.ExistsInCollection(&unids[1]), other);
    EXPECT_EQ(c.ExistsInCollection(&unids[2]), nullptr);
    EXPECT_EQ(c.ExistsInCollection(nullptr), nullptr);

    // Ordered anew (as a sort does): the copy now comes first.
    c.EntryHead = again;
    again->next = other;
    other->next = first;
    first->next = nullptr;
    c.EntryTail = first;
    EXPECT_EQ(c.ExistsInCollection(&unids[0]), again);
    EXPECT_EQ(c.ExistsInCollection(&unids[1]), other);
}

TEST_F(CollectionDuplicates, AViewCursorIsFoundUnderTheRowItStandsOn) {
    TavixCollection c(&session);
    const NOTELINK none = LinkTo(UNID{});
    auto *cursor = new tavix_collection(&c, OpenView("Five"), nullptr, nullptr, &none, nullptr);
    const NOTELINK b = LinkTo(unids[1]);
    auto *document = new tavix_collection(&c, &b, 0);
    EXPECT_EQ(c.ExistsInCollection(&unids[0]), nullptr);  // no row read yet
    EXPECT_EQ(c.ExistsInCollection(&unids[1]), document);

    ASSERT_EQ(cursor->GetNext(1, 1), cursor);  // on document a
    EXPECT_EQ(c.ExistsInCollection(&unids[0]), cursor);
    ASSERT_EQ(cursor->GetNext(0, 1), cursor);  // on document b, ahead of b's own entry
    EXPECT_EQ(c.ExistsInCollection(&unids[0]), nullptr);
    EXPECT_EQ(c.ExistsInCollection(&unids[1]), cursor);
    ASSERT_EQ(cursor->GetNext(0, 1), cursor);  // on c: b's own entry answers again
    EXPECT_EQ(c.ExistsInCollection(&unids[1]), document);
    EXPECT_EQ(c.ExistsInCollection(&unids[2]), cursor);
}

}  // namespace
