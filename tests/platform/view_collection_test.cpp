/*
 * Tests how collections over views, folders and design notes are opened, read, searched and
 * updated. Each test fills a scratch database through FixtureDb, opens a collection on a note and
 * reads its rows with Read or ReadAll, which decode the packed buffers of NIFReadEntries into
 * Entry values. A COLLECTIONPOSITION carries the place from one call to the next: reads move it
 * forward, and the find functions set it to the first match, ready to be passed to Read. The
 * expected rows are compared by note ID in order, so sorting, selection and hierarchy are checked
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "db_fixture.h"
#include "zvp/memory.h"
#include "zvp/search.h"
#include "zvp/testhooks.h"

using zvtest::FixtureDb;

namespace {

// One decoded row. Category rows stand for no note: their ID carries the NOTEID_CATEGORY bit and
// their UNID is zero.
struct Entry {
    NOTEID id = 0;
    UNID unid{};
    WORD indent = 0;
    bool category() const { return (id & NOTEID_CATEGORY) != 0; }
};

// Rows are numbered from 1, so this is the first top-level row. A zeroed position would instead
// lie before it.
COLLECTIONPOSITION First() {
    COLLECTIONPOSITION pos{};
    pos.Tumbler[0] = 1;
    return pos;
}

// One NIFReadEntries call with ids, UNIDs and indent levels, decoded.
std::vector<Entry> Read(HCOLLECTION h, COLLECTIONPOSITION *pos, DWORD skip, WORD nav, DWORD count, WORD *signal,
                        STATUS *status = nullptr) {
    DHANDLE buf = 0;
    WORD len = 0;
    DWORD skipped = 0, returned = 0;
    STATUS st = NIFReadEntries(h, pos, NAVIGATE_NEXT, skip, nav, count,
                               READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_INDENTLEVELS, &buf, &len, &skipped,
                               &returned, signal);
    if (status) *status = st;
    EXPECT_EQ(st, NOERROR);
    std::vector<Entry> out;
    // With no rows there must be no buffer either, so nothing has to be freed.
    if (returned == 0) {
        EXPECT_EQ(buf, 0u);
        return out;
    }
    // The three READ_MASK parts give 4 bytes of ID, 16 of UNID and 2 of indent for each row, 22 in
    // total. A change to the mask also requires changes to this check, the step in the loop and
    // the offsets below.
    EXPECT_EQ(len, returned * 22u);
    const auto *p = static_cast<const unsigned char *>(OSLockObject(buf));
    for (DWORD i = 0; i < returned; ++i, p += 22) {
        Entry e;
        // The rows are packed without padding, so fields may be misaligned; memcpy reads them
        // without needing alignment.
        std::memcpy(&e.id, p, 4);
        std::memcpy(&e.unid, p + 4, 16);
        std::memcpy(&e.indent, p + 20, 2);
        out.push_back(e);
    }
    OSMemFree(buf);
    return out;
}

// Every row, page after page, the way the system reads a whole view.
std::vector<Entry> ReadAll(HCOLLECTION h, int *calls = nullptr) {
    COLLECTIONPOSITION pos = First();
    std::vector<Entry> all;
    WORD signal = 0;
    DWORD skip = 0;
    int n = 0;
    do {
        std::vector<Entry> page = Read(h, &pos, skip, NAVIGATE_NEXT, 0xFFFFFFFF, &signal);
        all.insert(all.end(), page.begin(), page.end());
        // After a read the position stands on the last row returned. The first call skips nothing
        // so that row 1 is included; later calls skip one so that no row comes twice.
        skip = 1;
        ++n;
    } while ((signal & SIGNAL_MORE_TO_DO) && n < 10000);
    if (calls) *calls = n;
    return all;
}

class ViewCollection : public ::testing::Test {
protected:
    // The page size is set through a global hook, so it is reset even for tests that never changed
    // it.
    void TearDown() override { ZVPTestSetReadEntriesPageSize(0); }
    // A FixtureDb local to a test body is destroyed before this member, so the environment
    // outlives the database built on it.
    zvtest::ScratchEnv env_;
};

bool ZeroUnid(const UNID &u) {
    const UNID zero{};
    return std::memcmp(&u, &zero, sizeof u) == 0;
}

}  // namespace

TEST_F(ViewCollection, SortedViewPagesThroughFiveHundredNotes) {
    FixtureDb db(env_);
    std::vector<int> order(500);
    for (int i = 0; i < 500; ++i) order[i] = i;
    // Creating the notes in shuffled order keeps note IDs from matching the sort order by chance.
    // The fixed seed repeats the same order on each run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::map<NOTEID, int> numberOf;
    for (int i : order) {
        char subject[32];
        // Mixed case: the sort ignores it.
        snprintf(subject, sizeof subject, i % 2 ? "subject %03d" : "SUBJECT %03d", i);
        numberOf[db.Doc({{"Form", "Memo"}, {"Subject", subject}})] = i;
        // Ten replies are mixed in. Their "aaa" subjects would sort to the front if the selection
        // let them through.
        if (i % 50 == 0) db.Doc({{"Form", "Reply"}, {"Subject", "aaa not selected"}});
    }
    NOTEID view = db.View("By Subject", "", "SELECT Form = \"Memo\"", {{"Subject", "", 0x1}});

    HCOLLECTION h = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), view, 0, 0, &h, nullptr, nullptr, nullptr, nullptr), NOERROR);
    // A small page forces ReadAll to continue from a saved position several times, which one large
    // page would not test.
    ZVPTestSetReadEntriesPageSize(64);
    int calls = 0;
    std::vector<Entry> all = ReadAll(h, &calls);
    EXPECT_EQ(calls, 8);  // 7 full pages of 64 and one of 52
    ASSERT_EQ(all.size(), 500u);
    for (size_t i = 0; i < all.size(); ++i) {
        // The map gives the number used in the subject, which must equal the row index.
        EXPECT_EQ(numberOf[all[i].id], static_cast<int>(i)) << "row " << i;
        EXPECT_FALSE(all[i].category());
        EXPECT_FALSE(ZeroUnid(all[i].unid));
        EXPECT_EQ(all[i].indent, 0);
    }

    // A count the page covers ends without the signal; reading past the end returns nothing.
    COLLECTIONPOSITION pos = First();
    // A nonzero start value shows that the call clears the signal and does not merely leave it
    // alone.
    WORD signal = 0xFFFF;
    EXPECT_EQ(Read(h, &pos, 0, NAVIGATE_NEXT, 10, &signal).size(), 10u);
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(pos.Tumbler[0], 10u);
    // Skipping 1000 rows passes the end of a 500-row view. This counts as success with an empty
    // result, since Read itself expects NOERROR.
    EXPECT_EQ(Read(h, &pos, 1000, NAVIGATE_NEXT, 10, &signal).size(), 0u);
    // Tumbler 0 is before the first row: skipping one lands on it.
    pos = COLLECTIONPOSITION{};
    std::vector<Entry> one = Read(h, &pos, 1, NAVIGATE_NEXT, 1, &signal);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, all[0].id);
    EXPECT_EQ(NIFCloseCollection(h), NOERROR);
    EXPECT_EQ(NIFCloseCollection(h), ERR_INVALID_HANDLE);
    // The outputs are null on purpose: a closed handle must be rejected before they are used.
    EXPECT_EQ(NIFReadEntries(h, &pos, 0, 0, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_INVALID_HANDLE);
}

// As text, "9" would come before "10" in descending order; @TextToNumber makes the column compare
// 10 against 9 as numbers. The two notes with size 10 are then ordered by Name, ascending.
TEST_F(ViewCollection, DescendingFormulaColumnAndSecondaryKey) {
    FixtureDb db(env_);
    NOTEID a = db.Doc({{"Size", "10"}, {"Name", "b"}});
    NOTEID b = db.Doc({{"Size", "9"}, {"Name", "z"}});
    NOTEID c = db.Doc({{"Size", "10"}, {"Name", "a"}});
    NOTEID view = db.View("By size", "", "SELECT @All",
                          {{"", "@TextToNumber(Size)", 0x1 | 0x4}, {"Name", "", 0x1}});
    HCOLLECTION h = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), view, 0, 0, &h, nullptr, nullptr, nullptr, nullptr), NOERROR);
    std::vector<Entry> rows = ReadAll(h);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, c);  // 10 "a"
    EXPECT_EQ(rows[1].id, a);  // 10 "b"
    EXPECT_EQ(rows[2].id, b);  // 9
    NIFCloseCollection(h);
}

// "B" and "b" fall into one category because grouping ignores case, so four documents give three
// category rows and seven rows in total. Inside that category the Subject column orders b2 ("1")
// before b1 ("2").
TEST_F(ViewCollection, CategorisedViewHasCategoryRows) {
    FixtureDb db(env_);
    NOTEID b1 = db.Doc({{"Category", "B"}, {"Subject", "2"}});
    NOTEID a1 = db.Doc({{"Category", "a"}, {"Subject", "1"}});
    NOTEID b2 = db.Doc({{"Category", "b"}, {"Subject", "1"}});
    NOTEID c1 = db.Doc({{"Category", "c"}, {"Subject", "1"}});
    NOTEID view = db.View("By category", "", "", {{"Category", "", 0x1 | 0x2}, {"Subject", "", 0x1}});
    HCOLLECTION h = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), view, 0, 0, &h, nullptr, nullptr, nullptr, nullptr), NOERROR);
    std::vector<Entry> rows = ReadAll(h);
    const std::vector<NOTEID> expected = {NOTEID_CATEGORY, a1, NOTEID_CATEGORY, b2, b1, NOTEID_CATEGORY, c1};
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i]) << "row " << i;
        EXPECT_EQ(ZeroUnid(rows[i].unid), rows[i].category()) << "row " << i;
    }

    // Documents sit one level below their category row.
    COLLECTIONPOSITION pos{};
    DWORD count = 0;
    ASSERT_EQ(NIFFindByName(h, "B", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
    // The count covers the two documents and not their category row, so it can be passed straight
    // to Read.
    EXPECT_EQ(count, 2u);
    // Level counts from 0, so level 1 uses two tumbler numbers. Position 2.1 is the first document
    // in the second category.
    EXPECT_EQ(pos.Level, 1);
    EXPECT_EQ(pos.Tumbler[0], 2u);
    EXPECT_EQ(pos.Tumbler[1], 1u);
    WORD signal = 0;
    std::vector<Entry> found = Read(h, &pos, 0, NAVIGATE_NEXT, count, &signal);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, b2);
    EXPECT_EQ(found[1].id, b1);
    NIFCloseCollection(h);
}

TEST_F(ViewCollection, FindByNameAndByKey) {
    FixtureDb db(env_);
    db.Doc({{"Subject", "alpha"}});
    NOTEID beta1 = db.Doc({{"Subject", "Beta"}});
    NOTEID beta2 = db.Doc({{"Subject", "beta"}});
    db.Doc({{"Subject", "gamma"}});
    NOTEID view = db.View("Keys", "", "SELECT @All", {{"Subject", "", 0x1}});
    HCOLLECTION h = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), view, 0, 0, &h, nullptr, nullptr, nullptr, nullptr), NOERROR);

    COLLECTIONPOSITION pos{};
    // The start value differs from each expected count, so an output left unwritten would be
    // noticed.
    DWORD count = 99;
    ASSERT_EQ(NIFFindByName(h, "BETA", FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
    EXPECT_EQ(count, 2u);
    WORD signal = 0;
    std::vector<Entry> rows = Read(h, &pos, 0, NAVIGATE_NEXT, count, &signal);
    ASSERT_EQ(rows.size(), 2u);
    // The two keys are equal when case is ignored, and they appear in the order the notes were
    // created.
    EXPECT_EQ(rows[0].id, beta1);
    EXPECT_EQ(rows[1].id, beta2);
    EXPECT_EQ(signal, 0);

    // Without the flag the match is exact, so "Beta" no longer counts.
    EXPECT_EQ(NIFFindByName(h, "beta", 0, &pos, &count), NOERROR);
    EXPECT_EQ(count, 1u);
    STATUS st = NIFFindByName(h, "delta", FIND_CASE_INSENSITIVE, &pos, &count);
    EXPECT_EQ(ERR(st), ERR_NOT_FOUND);
    // A failed search also sets the count to 0 and does not keep the 1 from the previous call.
    EXPECT_EQ(count, 0u);

    // Typed key: ITEM_TABLE, {name length, value length}, then the value with its type word.
    std::string key(4 + 4, '\0');
    const std::string text = "gamma";
    // The value length includes its 2-byte type word: 2 + 5 = 7 for "gamma". The total also
    // includes the 8 header bytes, giving 15.
    WORD valueLen = static_cast<WORD>(2 + text.size());
    WORD total = static_cast<WORD>(8 + valueLen);
    WORD items = 1, type = TYPE_TEXT;
    // Total length goes at offset 0, item count at 2 and value length at 6. The name length at
    // offset 4 stays zero from the initial filling, so the item has no name.
    std::memcpy(key.data(), &total, 2);
    std::memcpy(key.data() + 2, &items, 2);
    std::memcpy(key.data() + 6, &valueLen, 2);
    key.append(reinterpret_cast<const char *>(&type), 2);
    key += text;
    EXPECT_EQ(NIFFindByKey(h, key.data(), 0, &pos, &count), NOERROR);
    EXPECT_EQ(count, 1u);
    // The sorted order is alpha, Beta, beta, gamma, which puts the match in row 4.
    EXPECT_EQ(pos.Tumbler[0], 4u);
    // Changing the last byte keeps the lengths valid, so the search fails on the value and not on
    // a malformed key.
    key[key.size() - 1] = 'X';
    EXPECT_EQ(NIFFindByKey(h, key.data(), 0, &pos, &count), ERR_NOT_FOUND);
    NIFCloseCollection(h);
}

// The selection takes only memos, yet the flag 0x0001 on the view brings in replies beneath their
// parents. Each reply follows its parent regardless of its own subject, one indent deeper per
// generation, so both replies to "topic" come before "unrelated".
TEST_F(ViewCollection, ResponsesAndDescendants) {
    FixtureDb db(env_);
    UNID parent{}, reply{};
    NOTEID p = db.Doc({{"Form", "Memo"}, {"Subject", "topic"}}, &parent);
    NOTEID r = db.Doc({{"Form", "Reply"}, {"Subject", "re: topic"}}, &reply, &parent);
    NOTEID rr = db.Doc({{"Form", "Reply"}, {"Subject", "re: re: topic"}}, nullptr, &reply);
    NOTEID other = db.Doc({{"Form", "Memo"}, {"Subject", "unrelated"}});
    NOTEID view = db.View("Threads", "", "SELECT Form = \"Memo\"", {{"Subject", "", 0x1}}, 0x0001);
    HCOLLECTION h = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), view, 0, 0, &h, nullptr, nullptr, nullptr, nullptr), NOERROR);
    std::vector<Entry> rows = ReadAll(h);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, p);
    EXPECT_EQ(rows[1].id, r);
    EXPECT_EQ(rows[1].indent, 1);
    EXPECT_EQ(rows[2].id, rr);
    EXPECT_EQ(rows[2].indent, 2);
    EXPECT_EQ(rows[3].id, other);

    // Navigator 17: the descendants of the thread's first note.
    COLLECTIONPOSITION pos = First();
    WORD signal = 0;
    // The starting note is not among the results, but replies to replies are. Reading stops before
    // the next thread although the count sets no limit.
    std::vector<Entry> thread = Read(h, &pos, 0, NAVIGATE_DESCENDANTS, 0xFFFFFFFF, &signal);
    ASSERT_EQ(thread.size(), 2u);
    EXPECT_EQ(thread[0].id, r);
    EXPECT_EQ(thread[1].id, rr);
    NIFCloseCollection(h);

    // Without the response flag the view is flat and holds only what it selects.
    NOTEID flat = db.View("Flat", "", "SELECT Form = \"Memo\"", {{"Subject", "", 0x1}});
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), flat, 0, 0, &h, nullptr, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(ReadAll(h).size(), 2u);
    NIFCloseCollection(h);
}

TEST_F(ViewCollection, FolderUpdateAndOpenOutputs) {
    FixtureDb db(env_);
    UNID u1{}, u2{}, gone{};
    NOTEID d1 = db.Doc({{"Subject", "b"}}, &u1);
    NOTEID d2 = db.Doc({{"Subject", "a"}}, &u2);
    db.Doc({{"Subject", "not in the folder"}});
    gone.Note.Innards[0] = 12345;  // a UNID no note has
    // The member list holds an unknown UNID and u1 twice. The unknown one is passed over and the
    // duplicate appears once, leaving two rows, ordered by Subject and not by their place in the
    // list.
    NOTEID folder = db.View("($Inbox)", "F", "", {{"Subject", "", 0x1}}, 0, {u1, gone, u2, u1});
    HCOLLECTION h = 0;
    NOTEHANDLE hView = 0;
    UNID viewUnid{};
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), folder, 0, 0, &h, &hView, &viewUnid, nullptr, nullptr), NOERROR);
    EXPECT_NE(hView, 0u);
    EXPECT_FALSE(ZeroUnid(viewUnid));
    // The view note returned by the open call belongs to the caller and needs its own close. The
    // collection remains readable afterwards.
    NSFNoteClose(hView);
    std::vector<Entry> rows = ReadAll(h);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, d2);
    EXPECT_EQ(rows[1].id, d1);

    // A view picks up a new document when updated.
    NOTEID view = db.View("All", "", "SELECT @All", {{"Subject", "", 0x1}});
    HCOLLECTION hv = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), view, 0, 0, &hv, nullptr, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(ReadAll(hv).size(), 3u);
    db.Doc({{"Subject", "new"}});
    // An open collection does not change by itself: the count stays at 3 until NIFUpdateCollection
    // is called.
    EXPECT_EQ(ReadAll(hv).size(), 3u);
    EXPECT_EQ(NIFUpdateCollection(hv), NOERROR);
    EXPECT_EQ(ReadAll(hv).size(), 4u);
    NIFCloseCollection(hv);
    NIFCloseCollection(h);

    // A note ID that does not exist makes the open fail with a status.
    EXPECT_EQ(ERR(NIFOpenCollection(db.h(), db.h(), 0x7FFFFFF0, 0, 0, &h, nullptr, nullptr, nullptr, nullptr)),
              ERR_NOT_FOUND);
}

TEST_F(ViewCollection, DesignCollectionListsDesignNotes) {
    FixtureDb db(env_);
    db.Doc({{"Subject", "a document"}});
    NOTEID form = db.Design(NOTE_CLASS_FORM, "Memo", "");
    NOTEID view = db.View("All", "", "SELECT @All", {});
    HCOLLECTION h = 0;
    // DESIGN_COLLECTION takes the place of a view's note ID, so no view has to exist for this
    // list. The form and the view appear in the order they were created, and the ordinary document
    // is left out.
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), DESIGN_COLLECTION, 0, 0, &h, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    std::vector<Entry> rows = ReadAll(h);
    std::vector<NOTEID> ids;
    for (const Entry &e : rows) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<NOTEID>{form, view}));
    EXPECT_EQ(NIFUpdateCollection(h), NOERROR);
    EXPECT_EQ(NIFCloseCollection(h), NOERROR);
}
