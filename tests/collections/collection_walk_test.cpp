// Entries and walks: document and view-cursor entries, their counts, and what every walk of
// a collection delivers.
#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::SameUnids;
using zvtest::Walk;

// Builds small collections by hand, walks them, and compares the UNIDs delivered with the
// fixture's documents, which the tests name by index. Entries are made through Cursor and
// Document, whose constructors link them into the collection, so the order of those calls is the
// order a walk must deliver. Several tests walk twice, because a cursor keeps its position in its
// view between walks. The row counts taken when an entry is made are checked apart from the rows a
// walk hands out.
class CollectionWalk : public zvtest::CollectionTest {
protected:
    // Runs after a failed ASSERT as well, so the page size of 2 that one test sets cannot reach
    // the tests after it.
    void TearDown() override { ZVPTestSetReadEntriesPageSize(0); }

    // A view-cursor entry over the named view, its link at the view's first document.
    tavix_collection *Cursor(TavixCollection &c, const char *view, const DWORD *start = nullptr,
                             const char *key = "", const char *form = "") {
        const NOTELINK link = LinkTo(unids[0]);
        return new tavix_collection(&c, OpenView(view), key, start, &link, form);
    }
    tavix_collection *Document(TavixCollection &c, int which) {
        const NOTELINK link = LinkTo(unids[which]);
        return new tavix_collection(&c, &link, 0);
    }
};

TEST_F(CollectionWalk, EveryWalkDeliversTheDocumentThenEachRowOfTheCursor) {
    TavixCollection c(&session);
    tavix_collection *document = Document(c, 4);
    tavix_collection *cursor = Cursor(c, "Three");
    EXPECT_EQ(cursor->doc_count, 3u);
    // The document counts as one and the cursor as its three rows: 1 + 3 = 4.
    EXPECT_EQ(c.DocCount, 4u);
    for (int walk = 1; walk <= 2; ++walk) {
        SCOPED_TRACE(walk);
        const zvtest::Walked w = Walk(c);
        ASSERT_EQ(w.entries.size(), 4u);
        EXPECT_EQ(w.entries[0], document);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(w.entries[i], cursor);
        EXPECT_TRUE(SameUnids(w.unids, Docs({4, 0, 1, 2})));
    }
}

TEST_F(CollectionWalk, ACursorKeepsToItsRowLimitAndAnEmptyOneIsPassedOver) {
    // The cursor is the first entry, or follows a document; an empty cursor follows it.
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        TavixCollection c(&session);
        if (!first) Document(c, 4);
        // Set before the cursor is made, since the cursor's count is taken then: of five rows it
        // keeps 2. Document 3, added under the same limit, is still delivered.
        c.MaxToAdd = 2;
        tavix_collection *limited = Cursor(c, "Five");
        EXPECT_EQ(limited->doc_count, 2u);
        tavix_collection *empty = Cursor(c, "Empty");
        EXPECT_EQ(empty->doc_count, 0u);
        // An empty cursor still joins the list, so a walk has to step past it to reach document 3.
        EXPECT_EQ(empty->flags, COLL_VIEW_CURSOR);
        Document(c, 3);
        for (int walk = 1; walk <= 2; ++walk) {
            const std::vector<UNID> want = first ? Docs({0, 1, 3}) : Docs({4, 0, 1, 3});
            EXPECT_TRUE(SameUnids(Walk(c).unids, want)) << "walk " << walk;
        }
    }
}

TEST_F(CollectionWalk, CategoryRowsAreCountedAndHandedOutWithAZeroLeadingWord) {
    TavixCollection c(&session);
    tavix_collection *cursor = Cursor(c, "Cats");
    EXPECT_EQ(cursor->doc_count, 7u);  // two category rows and five documents
    const zvtest::Walked single = Walk(c, 1);
    ASSERT_EQ(single.unids.size(), 7u);
    // Rows come in view order: index 0 is a category, 1 to 3 its documents, 4 the second category,
    // 5 and 6 the remaining documents.
    EXPECT_EQ(single.unids[0].File.Innards[0], 0u);
    EXPECT_EQ(single.unids[4].File.Innards[0], 0u);
    EXPECT_TRUE(SameUnids({single.unids[1], single.unids[2], single.unids[3]}, Docs({0, 1, 2})));
    // Asked not to, a walk passes category rows over.
    EXPECT_TRUE(SameUnids(Walk(c, 0).unids, Docs({0, 1, 2, 3, 4})));
}

TEST_F(CollectionWalk, RowsAreCountedOverSeveralReads) {
    // With two entries a read, the five rows need at least three reads (2, 2 and 1).
    ZVPTestSetReadEntriesPageSize(2);
    TavixCollection c(&session);
    tavix_collection *cursor = Cursor(c, "Five", nullptr, "key");
    EXPECT_EQ(cursor->doc_count, 5u);
    EXPECT_EQ(c.DocCount, 5u);
    EXPECT_STREQ(static_cast<view_cursor *>(cursor->data)->key, "key");
    EXPECT_TRUE(SameUnids(Walk(c).unids, Docs({0, 1, 2, 3, 4})));

    // MaxToAdd cuts the count, and the count stops the reads.
    TavixCollection limited(&session);
    // A limit of 3 falls inside the second page of two, so the count has to be cut within a page,
    // not just between reads.
    limited.MaxToAdd = 3;
    EXPECT_EQ(Cursor(limited, "Five")->doc_count, 3u);
}

TEST_F(CollectionWalk, ACursorGivenAStartValueStartsWhereItStands) {
    TavixCollection c(&session);
    const DWORD start = 7;
    tavix_collection *cursor = Cursor(c, "Three", &start, "", "Memo");
    auto *block = static_cast<view_cursor *>(cursor->data);
    // The start value is stored as given, though the view has only three rows, and the first walk
    // still delivers all three.
    EXPECT_EQ(block->start_marker, 7u);
    EXPECT_STREQ(block->restrict_form, "Memo");
    EXPECT_TRUE(SameUnids(Walk(c).unids, Docs({0, 1, 2})));
    // The position stays at the last row: the next walk reads from there.
    EXPECT_TRUE(SameUnids(Walk(c).unids, Docs({2})));
}

TEST_F(CollectionWalk, EntriesThatCannotBeMadeStayOutOfTheList) {
    TavixCollection c(&session);
    const NOTELINK link = LinkTo(unids[0]);
    // These entries can stand on the stack because the collection must not take them up: each
    // lacks one thing it needs, the collection, the link or the view.
    tavix_collection noCollection(nullptr, &link, 1);
    tavix_collection noLink(&c, nullptr, 0);
    tavix_collection noView(&c, HCOLLECTION{0}, "", nullptr, &link, "");
    for (const tavix_collection *e : {&noCollection, &noLink, &noView}) {
        EXPECT_EQ(e->flags, 0);
        EXPECT_EQ(e->doc_count, 0u);
        EXPECT_EQ(e->data, nullptr);
    }
    EXPECT_EQ(c.EntryHead, nullptr);
    EXPECT_EQ(c.DocCount, 0u);
}

TEST_F(CollectionWalk, AnnotatingADocumentEntry) {
    TavixCollection c(&session);
    tavix_collection *plain = Document(c, 0);
    EXPECT_EQ(plain->flags, COLL_DOCUMENT);
    ASSERT_EQ(plain->Annotate(), 1);
    EXPECT_EQ(plain->flags, COLL_DOCUMENT | COLL_ANNOTATED);
    void *block = plain->data;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<collection_annotation *>(block)->title[0], '\0');
    // A second call keeps the block of the first, so a title already stored there would not be
    // lost.
    EXPECT_EQ(plain->Annotate(), 1);
    EXPECT_EQ(plain->data, block);
    // A cursor's data already holds its view_cursor block, so it has no room for an annotation.
    EXPECT_EQ(Cursor(c, "Three")->Annotate(), 0);
}

}  // namespace
