/*
 * Checks how notes are picked out of a database by formula, view, key, thread or full text, and
 * how a view's columns are read for reports. Views builds one small database per test, and its
 * Select helper returns the ids of the table that a selection fills. CollectionSelection sends the
 * same kinds of selection through gCollectionSink, a global set of callbacks that it points at a
 * fake collection. The session is shared state: session.priv->view_collection may hold an open
 * view from one selection to the next, and the sorted id list is global, so TearDown clears both.
 */
#include "toolkit/session/view_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/db_fixture.h"
#include "support/scratch_env.h"
#include "support/work_bound.h"
#include "toolkit/session/collection_sink.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/view.h"

namespace {

using zvtest::ColumnSpec;
using zvtest::Fields;

// IDScan takes the previous id through the same variable it writes to, so id has to survive from
// one round to the next, with TRUE passed on the first round only. A zero table gives an empty
// list without any scan.
std::vector<NOTEID> Ids(DHANDLE table) {
    std::vector<NOTEID> ids;
    NOTEID id = 0;
    for (BOOL first = TRUE; table && IDScan(table, first, &id); first = FALSE) ids.push_back(id);
    return ids;
}

// Copies the global list, so the result stays usable after another selection replaces or releases
// it. With a count of 0 the range is empty, even when the pointer is null.
std::vector<NOTEID> SortedList() { return std::vector<NOTEID>(sorted_IdList, sorted_IdList + sorted_IdList_count); }

// Sales documents, a view over them sorted by year, a categorised view, a thread view and
// the mail inbox folder.
class Views : public ::testing::Test {
protected:
    void SetUp() override {
        session.InitializeProduct();
        // The sales are created out of year order (2021, 2019, 2020, 2020), so a result in view
        // order can be told from one in creation order.
        sale2021 = db.Doc({{"Form", "Sale"}, {"Year", "2021"}, {"Region", "East"}, {"Amount", "5"}});
        sale2019 = db.Doc({{"Form", "Sale"}, {"Year", "2019"}, {"Region", "West"}, {"Amount", "7"}});
        sale2020a = db.Doc({{"Form", "Sale"}, {"Year", "2020"}, {"Region", "East"}, {"Amount", "1"}});
        sale2020b = db.Doc({{"Form", "Sale"}, {"Year", "2020"}, {"Region", "North"}, {"Amount", "2"}}, &unid2020b);
        memo = db.Doc({{"Form", "Memo"}, {"Subject", "budget review"}}, &memoUnid);
        topic = db.Doc({{"Form", "Topic"}, {"Subject", "A"}}, &topicUnid);
        // The last argument names the parent, so topic and reply must be created first to fill in
        // their UNIDs. The thread is topic, then reply, then nested, three levels deep.
        reply = db.Doc({{"Form", "Reply"}, {"Subject", "A.1"}}, &replyUnid, &topicUnid);
        nested = db.Doc({{"Form", "Reply"}, {"Subject", "A.1.1"}}, nullptr, &replyUnid);
        other = db.Doc({{"Form", "Topic"}, {"Subject", "B"}});

        const std::vector<ColumnSpec> salesColumns = {
            {"Year", "", 0x1, "Year"}, {"Region", "", 0, "Region"}, {"Amount", "", 0, "Amount"}};
        salesView = db.View("Sales", "", "SELECT Form = \"Sale\"", salesColumns);
        // The comma in this name matters: ASemicolonNameIsTriedWithCommas asks for "Sales;2020"
        // and has to arrive here.
        db.View("Sales,2020", "", "SELECT Form = \"Sale\" & Year = \"2020\"", salesColumns);
        db.View("ByRegion", "", "SELECT Form = \"Sale\"", {{"Region", "", 0x3, "Region"}, {"Year", "", 0x1, "Year"}});
        // The formula takes in topics only, yet the thread tests expect reply and nested from this
        // view, so both have to come in as responses to a selected topic.
        db.View("Threads", "", "SELECT Form = \"Topic\"", {{"Subject", "", 0x1, "Subject"}}, 0x1);
        // The folder has no formula. Its contents are the two listed documents, the memo and the
        // second 2020 sale.
        db.View("($InBox)", "F", "", {{"Subject", "", 0, "Subject"}}, 0, {memoUnid, unid2020b});
    }
    void TearDown() override {
        // The page size is a process-wide test hook and ReadsSpanPages ends with it at 2, so it is
        // put back here for the tests that follow.
        ZVPTestSetReadEntriesPageSize(0);
        // A test may have closed the collection already, in which case it has set the handle to 0.
        // Tests that close it themselves must do the same, or it would be closed twice here.
        if (session.priv->view_collection) NIFCloseCollection(session.priv->view_collection);
        session.priv->view_collection = 0;
        ReleaseSortedIdList();
    }

    // Runs a selection; the ids of its table (empty on failure).
    std::vector<NOTEID> Select(const char *selection, const char *key = nullptr, const NOTEID *thread = nullptr,
                               int sorted = 0, STATUS *status = nullptr) {
        // Starting from 0 lets a failed selection come out as an empty list, since Ids and the
        // destroy step both pass over a zero handle.
        DHANDLE table = 0;
        STATUS st = ViewSelection(&session, db.h(), selection, key, thread, &table, sorted);
        if (status) *status = st;
        std::vector<NOTEID> ids = Ids(table);
        // The ids have been copied by now, so callers get plain values and have no table to
        // release.
        if (table) IDDestroyTable(table);
        return ids;
    }
    // A table is scanned in ascending id order, whatever order the view has, so expected ids are
    // sorted before they are compared with Select's result.
    std::vector<NOTEID> Sorted(std::vector<NOTEID> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The order of these members counts: db is built from env, so env must be constructed before
    // it and is destroyed after it.
    zvtest::ScratchEnv env;
    zvtest::FixtureDb db{env, "sales.nsf"};
    ZADLsiSession session;
    NOTEID sale2021 = 0, sale2019 = 0, sale2020a = 0, sale2020b = 0, memo = 0, topic = 0, reply = 0, nested = 0,
           other = 0, salesView = 0;
    UNID unid2020b{}, memoUnid{}, topicUnid{}, replyUnid{};
};

TEST_F(Views, FormulaSelectionsSearchTheDocuments) {
    // Starting from a value other than NOERROR shows that the call really stored its status.
    STATUS status = 1;
    EXPECT_EQ(Select("SELECT Form = 'Sale'", nullptr, nullptr, 1, &status),
              Sorted({sale2021, sale2019, sale2020a, sale2020b}));
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(SortedList(), Sorted({sale2021, sale2019, sale2020a, sale2020b}));
    // Nine is four sales, one memo, two topics and two replies; the view notes are not selected.
    // The lower-case keyword is accepted too.
    EXPECT_EQ(Select("select @All").size(), 9u);
    // A key plays no part in a formula selection.
    EXPECT_EQ(Select("SELECT Year = \"2020\"", "2019"), Sorted({sale2020a, sale2020b}));
}

TEST_F(Views, ASelectionFormulaThatDoesNotCompileFails) {
    // The table handle is output only: 77 is not a table, and the first call has to overwrite it
    // rather than use it.
    DHANDLE table = 77;
    // This selection succeeds first so that the failing one has something to clear. It leaves a
    // filled sorted list and a stale handle in table, and the checks below expect both to be gone.
    ASSERT_EQ(ViewSelection(&session, db.h(), "SELECT @All", nullptr, nullptr, &table, 1), NOERROR);
    IDDestroyTable(table);
    EXPECT_EQ(ERR(ViewSelection(&session, db.h(), "SELECT Form = (", nullptr, nullptr, &table, 1)),
              ERR_FORMULA_COMPILE);
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(sorted_IdList, nullptr);
    EXPECT_EQ(sorted_IdList_count, 0);
    // Without '@' or '=' the text names a view.
    STATUS status = 0;
    EXPECT_TRUE(Select("SELECT Form", nullptr, nullptr, 0, &status).empty());
    EXPECT_EQ(ERR(status), ERR_NOT_FOUND);
}

TEST_F(Views, AViewSelectsItsDocumentsInViewOrder) {
    EXPECT_EQ(Select("Sales", nullptr, nullptr, 1), Sorted({sale2021, sale2019, sale2020a, sale2020b}));
    // The id table loses the view's order, so only the sorted list can show it. The two 2020 sales
    // lie between the ends and their order is not checked here.
    std::vector<NOTEID> order = SortedList();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), sale2019);
    EXPECT_EQ(order.back(), sale2021);
    // Category rows are passed over.
    EXPECT_EQ(Select("ByRegion", nullptr, nullptr, 1), Sorted({sale2021, sale2019, sale2020a, sale2020b}));
    EXPECT_EQ(SortedList().size(), 4u);
}

TEST_F(Views, AKeySelectsItsRowsAndAMissingKeyNothing) {
    // With no collection kept, a keyed selection opens the view and leaves it in the session,
    // which is why the test can close it two lines further down.
    session.priv->view_collection = 0;
    EXPECT_EQ(Select("Sales", "2020"), Sorted({sale2020a, sale2020b}));
    NIFCloseCollection(session.priv->view_collection);
    session.priv->view_collection = 0;

    STATUS status = 1;
    // A key without rows is a valid, empty result: the status is NOERROR and the sorted list is
    // empty. A view that does not exist, as further below, is an error instead.
    EXPECT_TRUE(Select("Sales", "1999", nullptr, 1, &status).empty());
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(sorted_IdList_count, 0);
    // The stored value is "East", so keys match without regard to case.
    EXPECT_EQ(Select("ByRegion", "east"), Sorted({sale2021, sale2020a}));

    EXPECT_TRUE(Select("Nowhere", "2020", nullptr, 0, &status).empty());
    EXPECT_EQ(ERR(status), ERR_NOT_FOUND);
}

TEST_F(Views, AThreadIsItsNoteAndItsResponses) {
    EXPECT_EQ(Select("Threads", ZV_THREAD_KEY, &topic), Sorted({topic, reply, nested}));
    // A thread starts at the given note and goes down only: from reply it yields reply and nested,
    // but not the topic above them.
    EXPECT_EQ(Select("Threads", ZV_THREAD_KEY, &reply), Sorted({reply, nested}));
    EXPECT_EQ(Select("Threads", ZV_THREAD_KEY, &other), std::vector<NOTEID>{other});
    STATUS status = 1;
    // The memo is not in the Threads view. As with a missing key, that gives no ids and no error.
    EXPECT_TRUE(Select("Threads", ZV_THREAD_KEY, &memo, 0, &status).empty());
    EXPECT_EQ(status, NOERROR);
}

TEST_F(Views, ReadsSpanPages) {
    // Both sizes are below the four rows of Sales, so the reading has to continue over several
    // pages: at least four reads at size 1 and two at size 2.
    for (DWORD page : {1u, 2u}) {
        SCOPED_TRACE(page);
        ZVPTestSetReadEntriesPageSize(page);
        EXPECT_EQ(Select("Sales", nullptr, nullptr, 1), Sorted({sale2021, sale2019, sale2020a, sale2020b}));
        EXPECT_EQ(SortedList().size(), 4u);
        // Closed so that the keyed selection opens the view afresh and has to find its starting
        // row with this page size.
        NIFCloseCollection(session.priv->view_collection);
        session.priv->view_collection = 0;
        EXPECT_EQ(Select("Sales", "2020"), Sorted({sale2020a, sale2020b}));
        EXPECT_EQ(Select("Threads", ZV_THREAD_KEY, &topic), Sorted({topic, reply, nested}));
        NIFCloseCollection(session.priv->view_collection);
        session.priv->view_collection = 0;
    }
}

TEST_F(Views, AKeyedSelectionReadsTheViewItNames) {
    _internal_SESS &p = *session.priv;
    p.view_collection = 0;
    EXPECT_EQ(Select("Sales", "2020"), Sorted({sale2020a, sale2020b}));
    // The handle is remembered to tell reuse from reopening: the selections that follow are judged
    // by whether the session still holds this same value.
    HCOLLECTION kept = p.view_collection;
    ASSERT_NE(kept, 0);
    // The same view reuses the collection it keeps.
    EXPECT_EQ(Select("Sales", "2019"), std::vector<NOTEID>{sale2019});
    EXPECT_EQ(p.view_collection, kept);
    // Another view is read from its own collection, and the session keeps the first.
    EXPECT_EQ(Select("ByRegion", "North"), std::vector<NOTEID>{sale2020b});
    EXPECT_EQ(p.view_collection, kept);
    EXPECT_EQ(Select("Sales,2020", "2020"), Sorted({sale2020a, sale2020b}));
    EXPECT_EQ(p.view_collection, kept);
    // A selection without a key makes its own collection the session's, closing the old one.
    EXPECT_EQ(Select("ByRegion").size(), 4u);
    EXPECT_NE(p.view_collection, kept);
    // An invalid handle here proves that the unkeyed selection closed the earlier collection and
    // did not merely drop its handle.
    EXPECT_EQ(ERR(NIFCloseCollection(kept)), ERR_INVALID_HANDLE);
}

// Twenty thousand documents, more than the sorted list keeps; the sanitizer build, where each
// document costs many times more, takes a share of them and stays below that.
TEST_F(Views, SelectAllOverTwentyThousandDocumentsKeepsTheFirstIdsSorted) {
    const long documents = zvtest::Work(20000);
    // Only the sorted list has an upper limit. The table still receives each document, so the two
    // sizes are checked separately below.
    const size_t kept = std::min<size_t>(documents, SORTED_IDLIST_MAX);
    DBHANDLE big = 0;
    ASSERT_EQ(NSFDbCreate(env.path("big.nsf").c_str()), NOERROR);
    ASSERT_EQ(NSFDbOpen("big.nsf", &big), NOERROR);
    const auto begin = std::chrono::steady_clock::now();
    for (long i = 0; i < documents; ++i) {
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteCreate(big, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", 4);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The creation time is only recorded with the test result; no limit is set on it, so a slow
    // machine does not fail the test.
    RecordProperty("create_seconds", std::to_string(seconds));

    DHANDLE table = 0;
    ASSERT_EQ(ViewSelection(&session, big, "SELECT @All", nullptr, nullptr, &table, 1), NOERROR);
    std::vector<NOTEID> ids = Ids(table);
    IDDestroyTable(table);
    ASSERT_EQ(ids.size(), static_cast<size_t>(documents));
    ASSERT_EQ(sorted_IdList_count, kept);
    // A formula selection fills the list in the same ascending order as the table, so the kept ids
    // must equal the table's first ones.
    EXPECT_EQ(SortedList(), std::vector<NOTEID>(ids.begin(), ids.begin() + kept));
    NSFDbClose(big);
}

// Calls the search callback directly. A deletion stub is passed over with NOERROR, so that a
// search goes on after it, and the same note is added once the flags say it matches.
TEST_F(Views, AddIDUniqueTakesMatchesOnly) {
    DHANDLE table = 0;
    ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
    SEARCH_MATCH match{};
    match.ID.NoteID = 0x124;
    match.SERetFlags = SE_FSTUB;
    EXPECT_EQ(AddIDUnique(&table, &match, nullptr), NOERROR);
    EXPECT_EQ(IDEntries(table), 0u);
    match.SERetFlags = SE_FMATCH;
    EXPECT_EQ(AddIDUnique(&table, &match, nullptr), NOERROR);
    EXPECT_EQ(Ids(table), std::vector<NOTEID>{0x124});
    IDDestroyTable(table);
}

TEST_F(Views, RefreshDesignCollection) {
    EXPECT_EQ(RefreshDesignCollection(db.h()), NOERROR);
    // This handle belongs to no open database. Which error comes back is left open; it just must
    // not be NOERROR.
    EXPECT_NE(RefreshDesignCollection(0x7FFFFFF0), NOERROR);
}

// A document collection reduced to what the selections use.
struct FakeCollection {
    struct Entry {
        NOTELINK link;
        WORD indent;
    };
    // The limits start at the largest DWORD and so do not bind unless a test lowers them.
    // processed starts at 99, so that a selection which forgets to reset it shows up in the
    // counts.
    DWORD maxToAdd = 0xFFFFFFFF, maxDocs = 0xFFFFFFFF, skipInitial = 0, processed = 99;
    std::vector<Entry> entries;
    // An accepted cursor leaves the view open in this handle, and the fixture's TearDown closes
    // it.
    HCOLLECTION cursorView = 0;
    std::string cursorKey, cursorForm;
    NOTELINK cursorLink{};
    // Kept as the bare address, not a copy, so that a test can check that the caller's own pointer
    // came through.
    const DWORD *cursorStart = nullptr;
    bool refuseCursor = false;

    // TavixCollection stands for an opaque pointer here. The casts are valid only as long as the
    // selection code hands the pointer back to the callbacks and never looks inside it.
    static FakeCollection *Of(TavixCollection *c) { return reinterpret_cast<FakeCollection *>(c); }
    TavixCollection *As() { return reinterpret_cast<TavixCollection *>(this); }
    // A cursor counts as one document, however many rows it covers.
    DWORD DocCount() const { return static_cast<DWORD>(entries.size()) + (cursorView ? 1 : 0); }
    std::vector<UNID> Unids() const {
        std::vector<UNID> out;
        for (const Entry &e : entries) out.push_back(e.link.Note);
        return out;
    }
};

// The callbacks are plain function pointers, so the lambdas capture nothing and reach their state
// through the collection argument. Each one used by a selection has to be set, since a selection
// refuses to run with an incomplete sink.
TavixCollectionSink FakeSink() {
    TavixCollectionSink s{};
    s.doc_count = [](TavixCollection *c) { return FakeCollection::Of(c)->DocCount(); };
    s.max_to_add = [](TavixCollection *c) { return FakeCollection::Of(c)->maxToAdd; };
    s.max_docs = [](TavixCollection *c) { return FakeCollection::Of(c)->maxDocs; };
    s.skip_initial = [](TavixCollection *c) { return FakeCollection::Of(c)->skipInitial; };
    s.reset_processed = [](TavixCollection *c) { FakeCollection::Of(c)->processed = 0; };
    s.count_processed = [](TavixCollection *c) { ++FakeCollection::Of(c)->processed; };
    s.exists = [](TavixCollection *c, const UNIVERSALNOTEID *unid) {
        for (const auto &e : FakeCollection::Of(c)->entries)
            if (std::memcmp(&e.link.Note, unid, sizeof *unid) == 0) return 1;
        return 0;
    };
    // The link is copied, so the caller may reuse its NOTELINK for the next document.
    s.add_document = [](TavixCollection *c, const NOTELINK *link, WORD indent) {
        FakeCollection::Of(c)->entries.push_back({*link, indent});
    };
    // Returning 1 accepts the cursor and with it the open view. The key, form and link are copied,
    // while start is stored as a pointer.
    s.add_view_cursor = [](TavixCollection *c, HCOLLECTION view, const char *key, const DWORD *start,
                           const NOTELINK *link, const char *form) {
        FakeCollection *f = FakeCollection::Of(c);
        if (f->refuseCursor) return 0;
        f->cursorView = view;
        f->cursorKey = key;
        f->cursorForm = form;
        f->cursorLink = *link;
        f->cursorStart = start;
        return 1;
    };
    return s;
}

bool SameUnid(const UNID &a, const UNID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class CollectionSelection : public Views {
protected:
    void SetUp() override {
        Views::SetUp();
        gCollectionSink = FakeSink();
    }
    // Undoes SetUp in reverse: the cursor's view is closed and the global sink emptied before the
    // base class closes the session's collection. Otherwise later tests would still call into the
    // fake.
    void TearDown() override {
        if (coll.cursorView) NIFCloseCollection(coll.cursorView);
        gCollectionSink = TavixCollectionSink{};
        Views::TearDown();
    }
    // Entries pile up in coll over several calls within a test. Tests that need a fresh start
    // assign a new FakeCollection first.
    STATUS Fill(const char *selection, const char *key = nullptr, const char *properties = "",
                const NOTEID *thread = nullptr, int fullText = 0) {
        return ViewSelectionToCollection(&session, coll.As(), db.h(), selection, key, thread, fullText, properties);
    }
    // The UNID is made of the File and Note parts of the originator id.
    UNID UnidOf(NOTEID id) {
        ORIGINATORID oid{};
        NSFDbGetNoteInfo(db.h(), id, &oid, nullptr, nullptr);
        return UNID{oid.File, oid.Note};
    }
    std::vector<UNID> UnidsOf(std::initializer_list<NOTEID> ids) {
        std::vector<UNID> out;
        for (NOTEID id : ids) out.push_back(UnidOf(id));
        return out;
    }
    // Gives both sides of a comparison the same order where the test makes no claim about the
    // order of the documents.
    static std::vector<UNID> ByBytes(std::vector<UNID> unids) {
        std::sort(unids.begin(), unids.end(),
                  [](const UNID &a, const UNID &b) { return std::memcmp(&a, &b, sizeof a) < 0; });
        return unids;
    }
    static bool Equal(const std::vector<UNID> &a, const std::vector<UNID> &b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!SameUnid(a[i], b[i])) return false;
        return true;
    }

    FakeCollection coll;
};

TEST_F(CollectionSelection, AViewAddsItsRowsWithTheDatabaseAndLevels) {
    EXPECT_EQ(Fill("Sales"), NOERROR);
    EXPECT_TRUE(Equal(coll.Unids(), UnidsOf({sale2019, sale2020a, sale2020b, sale2021})));
    // The count was 99 before, so 4 shows both the reset at the start and one step per row.
    EXPECT_EQ(coll.processed, 4u);
    DBID id{};
    NSFDbIDGet(db.h(), &id);
    EXPECT_EQ(std::memcmp(&coll.entries[0].link.File, &id, sizeof id), 0);
    // Only the database and the note are filled in; the view part of the link stays zero.
    EXPECT_EQ(coll.entries[0].link.View.File.Innards[0], 0u);

    // A document already there is not added again, unless the checks are skipped.
    EXPECT_EQ(Fill("Sales", "2020"), NOERROR);
    EXPECT_EQ(coll.entries.size(), 4u);
    // Without the duplicate check both 2020 sales are added a second time, taking the four entries
    // to six.
    EXPECT_EQ(Fill("Sales", "2020", "SkipChecks=Yes"), NOERROR);
    EXPECT_EQ(coll.entries.size(), 6u);

    coll.entries.clear();
    EXPECT_EQ(Fill("Threads", ZV_THREAD_KEY, "", &topic), NOERROR);
    ASSERT_EQ(coll.entries.size(), 3u);
    EXPECT_TRUE(Equal(coll.Unids(), UnidsOf({topic, reply, nested})));
    // The indent is the depth below the thread's first note: 0 for the topic, 1 for its reply and
    // 2 for the reply to that.
    EXPECT_EQ(coll.entries[0].indent, 0);
    EXPECT_EQ(coll.entries[1].indent, 1);
    EXPECT_EQ(coll.entries[2].indent, 2);
}

TEST_F(CollectionSelection, LimitsAndSkipsEndTheSelectionQuietly) {
    coll.maxToAdd = 2;
    EXPECT_EQ(Fill("SELECT @All"), NOERROR);
    EXPECT_EQ(coll.entries.size(), 2u);
    EXPECT_EQ(Fill("Sales"), NOERROR);
    EXPECT_EQ(coll.entries.size(), 4u);  // two more: the limit is per selection

    coll = FakeCollection{};
    coll.maxToAdd = 10;
    // This limit counts the collection as a whole. Four sales match, and the third one fills it
    // although maxToAdd would allow ten.
    coll.maxDocs = 3;
    EXPECT_EQ(Fill("SELECT Form = 'Sale'"), NOERROR);
    EXPECT_EQ(coll.entries.size(), 3u);

    coll = FakeCollection{};
    // Skipped rows still count as processed: the 2019 sale and the first 2020 sale are passed
    // over, two are added, and processed reaches 4. The collection's own skip value is left as it
    // was.
    coll.skipInitial = 2;
    EXPECT_EQ(Fill("Sales"), NOERROR);
    EXPECT_TRUE(Equal(coll.Unids(), UnidsOf({sale2020b, sale2021})));
    EXPECT_EQ(coll.processed, 4u);
    EXPECT_EQ(coll.skipInitial, 2u);

    coll = FakeCollection{};
    // Zero means that nothing may be added; it does not stand for "no limit".
    coll.maxToAdd = 0;
    EXPECT_EQ(Fill("Sales"), NOERROR);
    EXPECT_TRUE(coll.entries.empty());
}

TEST_F(CollectionSelection, MailFolderNamesFindTheirFolders) {
    LogCapture log;
    EXPECT_EQ(Fill("inbox"), NOERROR);
    EXPECT_TRUE(Equal(ByBytes(coll.Unids()), ByBytes(UnidsOf({memo, sale2020b}))));
    // The plain name is tried as a view first and fails, which logs one message, before the folder
    // "($InBox)" is found.
    EXPECT_EQ(log.with("Failed to find 'inbox' view").size(), 1u);
    EXPECT_EQ(ERR(Fill("Outbox")), ERR_NOT_FOUND);
}

TEST_F(CollectionSelection, AViewCanBeNamedByItsUnid) {
    ORIGINATORID oid{};
    NSFDbGetNoteInfo(db.h(), salesView, &oid, nullptr, nullptr);
    char text[33];
    // Prints 32 hexadecimal digits plus the terminator, hence the 33 bytes. Within each half the
    // word at index 1 goes first, as in the usual text form of a UNID.
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    EXPECT_EQ(Fill(text, "2021"), NOERROR);
    EXPECT_TRUE(Equal(coll.Unids(), UnidsOf({sale2021})));
}

TEST_F(CollectionSelection, FormulaAndFullTextSelections) {
    EXPECT_EQ(Fill("SELECT Form = 'Memo' | Form = 'Topic'"), NOERROR);
    EXPECT_EQ(coll.entries.size(), 3u);
    coll = FakeCollection{};
    // The last argument turns the text into a full-text query, so "budget" is neither a formula
    // nor a view name here. Only the memo's subject contains it.
    EXPECT_EQ(Fill("budget", nullptr, "", nullptr, 1), NOERROR);
    EXPECT_TRUE(Equal(coll.Unids(), UnidsOf({memo})));
    EXPECT_EQ(ERR(Fill("SELECT Form = (")), ERR_FORMULA_COMPILE);
}

TEST_F(CollectionSelection, LateBindingMakesOneCursorOverTheView) {
    // With late binding the pointer is passed on to the cursor as its start position. The test
    // compares only the address.
    NOTEID start = 7;
    EXPECT_EQ(Fill("Sales", "2020", "LateBinding=Yes RestrictToForm=Sale", &start), NOERROR);
    EXPECT_TRUE(coll.entries.empty());
    ASSERT_NE(coll.cursorView, 0);
    EXPECT_EQ(coll.cursorKey, "2020");
    EXPECT_EQ(coll.cursorForm, "Sale");
    EXPECT_EQ(coll.cursorStart, &start);
    // The link names the first document of the view, the 2019 sale, even though the key is "2020".
    EXPECT_TRUE(SameUnid(coll.cursorLink.Note, UnidOf(sale2019)));
    EXPECT_EQ(coll.processed, 0u);

    // A second fake keeps the cursor in coll intact for TearDown. A view without documents has no
    // first document to link to, so no cursor is made.
    FakeCollection empty;
    db.View("Nothing", "", "SELECT Form = \"None\"", {{"Subject", "", 0, "Subject"}});
    EXPECT_EQ(ViewSelectionToCollection(&session, empty.As(), db.h(), "Nothing", nullptr, nullptr, 0,
                                        "LateBinding=Yes"),
              ZV_ERR_NOT_FOUND);
    EXPECT_EQ(empty.cursorView, 0);
}

TEST_F(CollectionSelection, CandidatesByNoteId) {
    collection_add_context context{};
    context.collection = coll.As();
    context.db = db.h();
    // An interval of 1 lets the very next document meet the ControlBreak check further down.
    context.report_interval = 1;
    EXPECT_EQ(AddIDToCollection(&context, memo, 3), NOERROR);
    ASSERT_EQ(coll.entries.size(), 1u);
    EXPECT_TRUE(SameUnid(coll.entries[0].link.Note, memoUnid));
    EXPECT_EQ(coll.entries[0].indent, 3);
    // No note has this id. The error is returned to the caller and the collection stays as it was.
    EXPECT_EQ(ERR(AddIDToCollection(&context, 0x7FFC, 0)), ERR_NOT_FOUND);
    EXPECT_EQ(coll.entries.size(), 1u);

    // The document is added before the break is reported, so the entries go from 1 to 2 although
    // the call fails. The global hook has to be removed before the next call, or that would be
    // interrupted as well.
    ControlBreak = [] { return WORD{1}; };
    EXPECT_EQ(AddIDToCollection(&context, topic, 0), ZV_ERR_INTERRUPTED);
    ControlBreak = nullptr;
    EXPECT_EQ(coll.entries.size(), 2u);

    // A collection that shrank below the start count takes nothing more.
    context.start_count = 5;
    EXPECT_EQ(AddIDToCollection(&context, other, 0), ZV_COLLECTION_LIMIT);
}

TEST_F(CollectionSelection, RefusesWithoutACompleteCollectionInterface) {
    // One missing callback is enough for a refusal before anything is read, and a null collection
    // is refused with the same status.
    gCollectionSink.exists = nullptr;
    EXPECT_EQ(Fill("Sales"), ZV_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(ViewSelectionToCollection(&session, nullptr, db.h(), "Sales", nullptr, nullptr, 0, ""),
              ZV_ERR_MISSING_ARGUMENT);
}

class ReportColumns : public Views {};

TEST_F(ReportColumns, ReadsTitlesItemsWidthsAndFonts) {
    std::string format = zvtest::ViewFormatBytes(
        {{"Year", "", 0x1, "Year"}, {"Region", "", 0, "Sales region"}, {"Amount", "Amount * 2", 0, "Amount"}});
    const WORD widths[3] = {10, 25, 8};
    const DWORD fonts[3] = {0x0A000001, 0x0C010004, 0};
    for (int i = 0; i < 3; ++i) {
        // The view format has 10 bytes before the columns and 32 bytes per column, with the width
        // at 12 and the font at 14 within a column. For the second column that gives 10 + 32 + 12
        // = 54 for the width and 56 for the font.
        std::memcpy(format.data() + 10 + 32 * i + 12, &widths[i], 2);
        std::memcpy(format.data() + 10 + 32 * i + 14, &fonts[i], 4);
    }
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db.h(), salesView, 0, &note), NOERROR);
    // The view was created with a format item already. It has to go first, as appending does not
    // replace an item of the same name.
    NSFItemDelete(note, "$ViewFormat", 11);
    ASSERT_EQ(NSFItemAppend(note, 0, "$ViewFormat", 11, TYPE_VIEW_FORMAT, format.data(),
                            static_cast<DWORD>(format.size())),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);

    BYTE out[16];
    // Filled with a nonzero pattern, so the zeros expected later can only come from the call. The
    // view is also asked for in lower case.
    std::memset(out, 0xEE, sizeof out);
    report_column *list = GetColumnDataFromView(&session, db.h(), "sales", out);
    ASSERT_NE(list, nullptr);
    const char *titles[3] = {"Year", "Sales region", "Amount"};
    const char *items[3] = {"Year", "Region", "Amount"};
    int n = 0;
    for (report_column *c = list; c; c = c->next, ++n) {
        ASSERT_LT(n, 3);
        EXPECT_STREQ(c->title, titles[n]);
        EXPECT_STREQ(c->item_name, items[n]);
        // Widths are reported as four times the stored value: 10, 25 and 8 become 40, 100 and 32.
        EXPECT_EQ(c->width, widths[n] * 4);
        EXPECT_EQ(c->font, fonts[n]);
    }
    EXPECT_EQ(n, 3);
    for (BYTE b : out) EXPECT_EQ(b, 0);
    CleanupReportColumns(list);
}

TEST_F(ReportColumns, ASemicolonNameIsTriedWithCommas) {
    BYTE out[16];
    report_column *list = GetColumnDataFromView(&session, db.h(), "Sales;2020", out);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->title, "Year");
    CleanupReportColumns(list);
    // With a comma this would be "Sales,2021", which does not exist either, so both tries fail. An
    // empty name, a null output buffer and a zero database also give null.
    EXPECT_EQ(GetColumnDataFromView(&session, db.h(), "Sales;2021", out), nullptr);
    EXPECT_EQ(GetColumnDataFromView(&session, db.h(), "", out), nullptr);
    EXPECT_EQ(GetColumnDataFromView(&session, db.h(), "Sales", nullptr), nullptr);
    EXPECT_EQ(GetColumnDataFromView(&session, 0, "Sales", out), nullptr);
}

TEST_F(ReportColumns, LongTextsAreCutAndBadFormatsRefused) {
    const std::string longTitle(100, 'T');
    struct Case {
        std::string format;
        WORD type;
        bool ok;
    };
    // The item name of 80 characters and the title of 100 are both too long for the report column
    // and must come back cut to 63.
    std::string good = zvtest::ViewFormatBytes({{std::string(80, 'I'), "", 0, longTitle}});
    std::string list = good;
    list[1] = 16;  // not a table view
    std::string version = good;
    version[0] = 2;
    // Five bytes short, the format ends inside the texts that follow the column, so the lengths
    // stored in it reach past its end.
    std::string cut = good.substr(0, good.size() - 5);
    std::string noColumns = zvtest::ViewFormatBytes({});
    // Only the first case is valid. The sixth has the same good bytes under another item type,
    // which shows that the type is checked as well as the contents.
    const Case cases[] = {{good, TYPE_VIEW_FORMAT, true},        {list, TYPE_VIEW_FORMAT, false},
                          {version, TYPE_VIEW_FORMAT, false},    {cut, TYPE_VIEW_FORMAT, false},
                          {good.substr(0, 5), TYPE_VIEW_FORMAT, false}, {good, TYPE_COMPOSITE, false},
                          {noColumns, TYPE_VIEW_FORMAT, false}};
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(i);
        // Each case gets a view name of its own, "Odd0" to "Odd6", so a lookup cannot find the
        // note of an earlier case.
        std::string name = "Odd" + std::to_string(i++);
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
        WORD cls = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(note, _NOTE_CLASS, &cls);
        NSFItemSetText(note, "$TITLE", name.data(), static_cast<WORD>(name.size()));
        NSFItemSetText(note, "$Flags", "", 0);
        NSFItemAppend(note, 0, "$ViewFormat", 11, c.type, c.format.data(), static_cast<DWORD>(c.format.size()));
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        BYTE out[16];
        report_column *columns = GetColumnDataFromView(&session, db.h(), name.c_str(), out);
        EXPECT_EQ(columns != nullptr, c.ok);
        if (columns) {
            EXPECT_EQ(std::string(columns->title), longTitle.substr(0, 63));
            EXPECT_EQ(std::string(columns->item_name), std::string(63, 'I'));
            EXPECT_EQ(columns->next, nullptr);
        }
        // Also reached with a null list, for the formats that were refused.
        CleanupReportColumns(columns);
    }
}

}  // namespace
