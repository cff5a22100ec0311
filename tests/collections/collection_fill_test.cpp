// Filling a collection: views, formulas, full-text queries, ID tables, single documents and
// document links, with the limits, skips and duplicate test, and the databases they keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "collection_fixture.h"
#include "toolkit/session/log_capture.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace {

using zvtest::EntryUnids;
using zvtest::SameUnids;
using zvtest::UnidText;

// The format must hold exactly one conversion for an unsigned number; the result is cut at 31
// characters.
std::string Hex(const char *format, NOTEID id) {
    char text[32];
    std::snprintf(text, sizeof text, format, id);
    return text;
}

class CollectionFill : public zvtest::CollectionTest {};

TEST_F(CollectionFill, AViewFillAddsItsDocumentsOnceAndKeepsTheDatabase) {
    TavixCollection c(&session);
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", ""), 5u);
    EXPECT_TRUE(SameUnids(EntryUnids(c), Docs({0, 1, 2, 3, 4})));
    EXPECT_EQ(c.ProcessedCount, 5u);
    ASSERT_EQ(c.DatabaseCount, 1);
    EXPECT_NE(c.DatabaseHandles[0], 0u);  // kept: the fill added documents
    EXPECT_STREQ(c.DatabasePaths[0], "docs.nsf");
    // The entry's link names the database by its database ID, not by its replica ID.
    const DBID id = zvtest::IdOf(db.h());
    EXPECT_EQ(std::memcmp(&c.EntryHead->link.File, &id, sizeof id), 0);

    // A key narrows the view; nothing new comes from documents already there.
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Cats", "A", ""), 0u);
    EXPECT_EQ(c.DocCount, 5u);
    // SkipChecks turns the duplicate test off, so the three documents of category A join a second
    // time. They use the slot that is already there.
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Cats", "A", "SkipChecks=Yes"), 3u);
    EXPECT_EQ(c.DatabaseCount, 1);

    // The same document from another database is no new document either.
    zvtest::FixtureDb copy(env, "copy.nsf");
    // The copy keeps the UNID of document c. The duplicate test goes by that UNID, so the copy
    // counts as already present although it lives in another database.
    ASSERT_EQ(NSFDbCopyNote(db.h(), nullptr, nullptr, docs[2], copy.h(), nullptr, nullptr, 0, nullptr, nullptr),
              NOERROR);
    copy.View("All", "", "SELECT @All", {{"Subject", "", 0x1, "Subject"}});
    EXPECT_EQ(c.AddByView("", "copy.nsf", "All", "", ""), 0u);
    EXPECT_EQ(c.DatabaseHandles[1], 0u);  // nothing added: closed again
    EXPECT_EQ(c.AddByView("", "copy.nsf", "All", "", "SkipChecks=Yes"), 1u);
    EXPECT_NE(c.DatabaseHandles[1], 0u);
}

TEST_F(CollectionFill, ViewTexts) {
    // "FT:" in either case makes the view text a full-text query and the key is ignored. An "ID:"
    // key starts at that note, with or without a two-letter prefix, and takes its responses along:
    // from R1 it yields R1 and N1, but neither T1 nor T2. "ID:N" has no digits and yields nothing.
    // "Inbox" reaches the folder ($InBox). Text with '@' or '=' is run as a selection formula.
    struct Case {
        const char *view;
        std::string key;
        std::vector<UNID> want;
    } cases[] = {
        {"FT:budget", "", {memoUnid}},
        {"ft:budget", "ignored", {memoUnid}},
        {"Threads", Hex("ID:NT%08X", t1), {t1Unid, r1Unid, n1Unid}},
        {"Threads", Hex("ID:%X", t1), {t1Unid, r1Unid, n1Unid}},
        {"Threads", Hex("id:%x", r1), {r1Unid, n1Unid}},
        {"Threads", "ID:N", {}},
        {"Inbox", "", {memoUnid}},
        {"SELECT Form", "", {memoUnid}},  // no '@' or '=': a view name
        {"SELECT Form = \"Topic\"", "", {t1Unid, t2Unid}},
        {"Five", "c", {unids[2]}},
        {"Nowhere", "", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.view) + " / " + k.key);
        // A new collection for each case, since the duplicate test would otherwise drop documents
        // that an earlier case had added.
        TavixCollection c(&session);
        EXPECT_EQ(c.AddByView("", "docs.nsf", k.view, k.key.c_str(), ""), k.want.size());
        EXPECT_TRUE(SameUnids(EntryUnids(c), k.want));
    }
}

TEST_F(CollectionFill, ThreadEntriesKeepTheirResponseLevels) {
    TavixCollection c(&session);
    ASSERT_EQ(c.AddByView("", "docs.nsf", "Threads", Hex("ID:%X", t1).c_str(), ""), 3u);
    const tavix_collection *e = c.EntryHead;
    // The thread is a chain, so the level rises by one per entry: T1 is 0, R1 is 1 and N1 is 2.
    for (WORD level = 0; level < 3; ++level, e = e->next) EXPECT_EQ(e->indent_level, level);
}

TEST_F(CollectionFill, MaxToAddAndMaxDocs) {
    {
        TavixCollection c(&session);
        EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", "MaxToAdd=0"), 0u);
        EXPECT_EQ(c.MaxToAdd, 0u);
        // -1 turns into the largest 32-bit value and so sets no practical limit. The ten are the
        // five documents, the memo, the thread of three and T2.
        EXPECT_EQ(c.AddByFormula("", "docs.nsf", "", "MaxToAdd=-1"), 10u);  // every document
        EXPECT_EQ(c.MaxToAdd, 4294967295u);
    }
    {
        LogCapture log;
        TavixCollection c(&session);
        c.MaxDocs = 5;
        for (NOTEID id : {memo, t1, t2}) c.AddDoc("", "docs.nsf", Hex("%X", id).c_str());
        ASSERT_EQ(c.DocCount, 3u);
        // Three of the five places are taken, so the ten asked for shrink to 5 - 3 = 2. The
        // property itself is rewritten, as the next check shows.
        EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", "MaxToAdd=10"), 2u);
        EXPECT_EQ(c.MaxToAdd, 2u);
        EXPECT_EQ(log.with("Adjusting MaxToAdd to 2 due to your MaxDocs limit of 5").size(), 1u);
        // Full now: a fill says so.
        EXPECT_EQ(c.AddByFTSearch("", "docs.nsf", "review", "MaxToAdd=3"), 0u);
        EXPECT_EQ(log.with("Collection already has 5 documents set in MaxDocs property").size(), 1u);
        EXPECT_EQ(c.MaxToAdd, 3u);
        EXPECT_EQ(c.AddLinked(nullptr), 0u);  // at MaxDocs
    }
    {
        LogCapture log;
        TavixCollection c(&session);
        c.MaxDocs = 2;
        // With an empty collection MaxToAdd is not adjusted and nothing is logged; the fill itself
        // stops at MaxDocs.
        EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", "MaxToAdd=10"), 2u);
        EXPECT_EQ(c.MaxToAdd, 10u);
        EXPECT_TRUE(log.with("MaxDocs").empty());
    }
}

TEST_F(CollectionFill, SkipInitialStaysForLaterViewFills) {
    TavixCollection c(&session);
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", "SkipInitial=2"), 3u);
    EXPECT_TRUE(SameUnids(EntryUnids(c), Docs({2, 3, 4})));
    EXPECT_EQ(c.SkipInitial, 2u);
    // The two rows passed over count as processed: 2 skipped + 3 added = 5.
    EXPECT_EQ(c.ProcessedCount, 5u);
    // The empty options do not reset SkipInitial, so the 2 from the fill before applies again. Of
    // the rows T1, R1, N1 and T2 the last two remain.
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Threads", "", ""), 2u);  // T1 and R1 passed over
    EXPECT_TRUE(SameUnids(EntryUnids(c), {unids[2], unids[3], unids[4], n1Unid, t2Unid}));
}

TEST_F(CollectionFill, LateBindingMakesOneCursorThatAWalkReads) {
    TavixCollection c(&session);
    // The return value counts the view's five documents, although the list gains a single entry.
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", "LateBinding=Yes RestrictToForm=Memo"), 5u);
    ASSERT_NE(c.EntryHead, nullptr);
    EXPECT_EQ(c.EntryHead, c.EntryTail);
    EXPECT_EQ(c.EntryHead->flags, COLL_VIEW_CURSOR);
    // The data pointer may be read as a view_cursor because the entry carries the COLL_VIEW_CURSOR
    // flag checked above.
    EXPECT_STREQ(static_cast<view_cursor *>(c.EntryHead->data)->restrict_form, "Memo");
    EXPECT_NE(c.DatabaseHandles[0], 0u);
    // The rows are read during the walk, from the database left open in its slot. The stored form
    // text does not narrow this walk: the five documents have the form Doc and still come.
    EXPECT_TRUE(SameUnids(zvtest::Walk(c).unids, Docs({0, 1, 2, 3, 4})));
    // An empty view adds nothing.
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Empty", "", "LateBinding=Yes"), 0u);
    EXPECT_EQ(c.EntryHead, c.EntryTail);
}

TEST_F(CollectionFill, FormulaFullTextAndFailures) {
    TavixCollection c(&session);
    EXPECT_EQ(c.AddByFormula("", "docs.nsf", "SELECT Form = \"Doc\" & Category = \"B\"", ""), 2u);
    EXPECT_EQ(c.AddByFTSearch("", "docs.nsf", "budget", ""), 1u);
    EXPECT_EQ(c.DocCount, 3u);
    EXPECT_EQ(c.DatabaseCount, 1);

    EXPECT_EQ(c.AddByFormula("", "missing.nsf", "", ""), 0u);
    EXPECT_EQ(c.LastStatus, ERR_NOEXIST);
    // Cleared before each further failure, so that every kind of fill has to set the status
    // itself.
    c.LastStatus = 0;
    EXPECT_EQ(c.AddByView("", "missing.nsf", "Five", "", ""), 0u);
    EXPECT_EQ(c.LastStatus, ERR_NOEXIST);
    c.LastStatus = 0;
    EXPECT_EQ(c.AddByFTSearch("", "missing.nsf", "budget", ""), 0u);
    EXPECT_EQ(c.LastStatus, ERR_NOEXIST);
    // Empty and null texts are to be treated alike. The cast gives both list elements the same
    // type, which the loop over a braced list needs.
    for (const char *empty : {"", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(c.AddByFormula("", empty, "", ""), 0u);
        EXPECT_EQ(c.AddByView("", "docs.nsf", empty, "", ""), 0u);
        EXPECT_EQ(c.AddByFTSearch("", "docs.nsf", empty, ""), 0u);
        EXPECT_EQ(c.AddDoc("", empty, "100"), 0u);
    }
    EXPECT_EQ(c.AddByFormulaInternal(0, "", ""), 0u);
    EXPECT_EQ(c.DocCount, 3u);
}

TEST_F(CollectionFill, TheCallersDatabaseOfAFormulaFill) {
    TavixCollection c(&session);
    DBHANDLE given = 0;
    // A second handle to the same database, so that the fixture and the collection each have their
    // own to close.
    ASSERT_EQ(NSFDbReopen(db.h(), &given), NOERROR);
    // A null formula selects all documents. The fill takes over the handle, so the test must not
    // close it afterwards.
    EXPECT_EQ(c.AddByFormulaInternal(given, nullptr, "MaxToAdd=4"), 4u);
    EXPECT_EQ(c.DatabaseHandles[0], given);  // now the collection's
    // A database whose slot is open already stays the caller's.
    DBHANDLE second = 0;
    ASSERT_EQ(NSFDbReopen(db.h(), &second), NOERROR);
    // MaxToAdd is still 4, and duplicates do not use it up: of the ten documents four are present
    // already, and four of the other six join.
    EXPECT_EQ(c.AddByFormulaInternal(second, "SELECT @All", ""), 4u);
    EXPECT_EQ(c.DatabaseHandles[0], given);
    EXPECT_EQ(NSFDbClose(second), NOERROR);
}

TEST_F(CollectionFill, AFifteenthDatabaseIsRefused) {
    TavixCollection c(&session);
    for (DWORD i = 0; i < COLL_MAX_DATABASES; ++i) {
        // The made-up IDs differ in their first word, so each one takes a new slot until none is
        // left for docs.nsf.
        const TIMEDATE id{{i, 0x6600}};
        c.MakeDatabaseAvailable(&id);
    }
    EXPECT_EQ(c.AddByView("", "docs.nsf", "Five", "", ""), 0u);
    EXPECT_EQ(c.AddDoc("", "docs.nsf", "100"), 0u);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db.h(), docs[0], 0, &note), NOERROR);
    EXPECT_EQ(c.AddDocBackend(note), 0u);
    NSFNoteClose(note);
    EXPECT_EQ(c.DocCount, 0u);
    EXPECT_EQ(c.DatabaseCount, COLL_MAX_DATABASES);
}

TEST_F(CollectionFill, SingleDocuments) {
    TavixCollection c(&session);
    // By note id, with or without a two-letter prefix, and by UNID without opening it.
    EXPECT_EQ(c.AddDoc("", "docs.nsf", Hex("NT%08X", docs[0]).c_str()), 1u);
    EXPECT_EQ(c.AddDoc(nullptr, "docs.nsf", Hex("%X", docs[0]).c_str()), 0u);  // already there
    EXPECT_EQ(c.AddDoc("", "docs.nsf", Hex("%x", docs[1]).c_str()), 1u);
    // A UNID is accepted without opening the document, so one that exists nowhere still joins. A
    // note id is opened, which is why 7FFFFFF0 below adds nothing. UnidText writes the high words
    // first, here 00000002 00000001 00000004 00000003.
    UNID nowhere{{{1, 2}}, {{3, 4}}};
    EXPECT_EQ(c.AddDoc("", "docs.nsf", UnidText(nowhere).c_str()), 1u);
    EXPECT_EQ(c.AddDoc("", "docs.nsf", "7FFFFFF0"), 0u);
    EXPECT_EQ(c.AddDoc("", "docs.nsf", "N"), 0u);
    EXPECT_TRUE(SameUnids(EntryUnids(c), {unids[0], unids[1], nowhere}));
    const DBHANDLE kept = c.DatabaseHandles[0];  // AddDoc keeps the database open in its slot
    EXPECT_NE(kept, 0u);

    LogCapture log;
    EXPECT_EQ(c.AddDoc("", "missing.nsf", "100"), 0u);
    EXPECT_EQ(c.LastStatus, ERR_NOEXIST);
    // An empty server name appears as "Local" in the message.
    EXPECT_EQ(log.with("Failed to open database missing.nsf on Local: ").size(), 1u);
    EXPECT_EQ(c.AddDoc("srv1", "missing.nsf", "100"), 0u);
    EXPECT_EQ(log.with("Failed to open database missing.nsf on srv1: ").size(), 1u);

    // An open note.
    EXPECT_EQ(c.AddDocBackend(0), 0u);
    // A zero note handle is reported in both status fields, not just by the return value.
    EXPECT_EQ(c.LastStatus, 20024);
    EXPECT_EQ(c.LastToolkitStatus, 20024);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db.h(), memo, 0, &note), NOERROR);
    EXPECT_EQ(c.AddDocBackend(note), 1u);
    EXPECT_EQ(c.AddDocBackend(note), 0u);
    EXPECT_EQ(c.DatabaseCount, 1);
    // The note's database matches the slot that AddDoc opened, so the handle there stays as it
    // was.
    EXPECT_EQ(c.DatabaseHandles[0], kept);
    // The note's database is the caller's: never kept in a slot.
    TavixCollection byNote(&session);
    // Here no slot was open before, which shows that the note's database handle is not taken over.
    EXPECT_EQ(byNote.AddDocBackend(note), 1u);
    EXPECT_EQ(byNote.DatabaseHandles[0], 0u);
    NSFNoteClose(note);
}

TEST_F(CollectionFill, IdTables) {
    TavixCollection c(&session);
    DHANDLE table = 0;
    ASSERT_EQ(IDCreateTable(4, &table), NOERROR);
    // The last id opens no note. It comes after the two real ones in the scan, so both are added
    // before the scan ends.
    for (NOTEID id : {docs[0], docs[1], NOTEID{0x7FFFFFF0}}) IDInsert(table, id, nullptr);
    EXPECT_EQ(c.AddIDTable(db.h(), table), 2u);  // the scan ends at a note that does not open
    EXPECT_EQ(c.AddIDTable(db.h(), table), 0u);
    EXPECT_TRUE(SameUnids(EntryUnids(c), Docs({0, 1})));
    IDDestroyTable(table);
    // The database has its slot, but no handle is stored in it, because the handle passed in
    // remains the caller's.
    EXPECT_EQ(c.DatabaseHandles[0], 0u);
    DBID dbId{};
    EXPECT_EQ(NSFDbIDGet(db.h(), &dbId), NOERROR);  // the caller's handle stays open

    TavixCollection empty(&session);
    EXPECT_EQ(empty.AddIDTable(db.h(), 0), 0u);
    // The database is given a slot even when there is no table to read.
    EXPECT_EQ(empty.DatabaseCount, 1);
    EXPECT_EQ(empty.AddIDTable(0, 0), 0u);
}

// ---- Document links ----

class LinkedFill : public zvtest::CollectionTest {
protected:
    void SetUp() override {
        CollectionTest::SetUp();
        // Links name their database by replica ID, so it gets the known one that Link writes.
        ASSERT_EQ(ZVPDbSetReplicaID(db.h(), &replica), NOERROR);
        // A links to B; B links back to A and on to C.
        zvtest::SetLinks(db.h(), docs[0], {Link(unids[1])});
        zvtest::SetLinks(db.h(), docs[1], {Link(unids[0]), Link(unids[2])});
    }
    NOTELINK Link(const UNID &unid) {
        NOTELINK link{};
        link.File = replica;
        // A marker with no meaning for the lookup; a test reads it back to see that the link was
        // copied whole.
        link.View.Note.Innards[0] = 0x5151;
        link.Note = unid;
        return link;
    }
    // A collection whose one entry came from a link to A.
    tavix_collection *StartAtA(TavixCollection &c) {
        // The replica ID must have a slot before the links are followed, since AddLinked passes
        // over entries whose database has none.
        c.MakeDatabaseAvailable(&replica);
        const NOTELINK a = Link(unids[0]);
        // The constructor puts the entry into the collection's list; the caller uses the pointer
        // just to look at it.
        return new tavix_collection(&c, &a, 1);
    }
    // Valid only for entries flagged COLL_ANNOTATED, whose data is a collection_annotation.
    static tavix_collection *LinkedFrom(const tavix_collection *e) {
        return static_cast<collection_annotation *>(e->data)->linked_from;
    }

    const TIMEDATE replica{{0x0BADF00D, 0x00C0FFEE}};
};

TEST_F(LinkedFill, LinkedDocumentsAreAddedUntilNoNewOneTurnsUp) {
    TavixCollection c(&session);
    tavix_collection *a = StartAtA(c);
    // Added entries are read for links too: A yields B, then B yields A, which is present, and C.
    // C has no links, so the run ends after two.
    EXPECT_EQ(c.AddLinked("not used"), 2u);
    ASSERT_TRUE(SameUnids(EntryUnids(c), Docs({0, 1, 2})));
    tavix_collection *b = a->next, *third = b->next;
    EXPECT_EQ(b->flags, COLL_DOCUMENT | COLL_ANNOTATED);
    EXPECT_EQ(LinkedFrom(b), a);
    EXPECT_EQ(LinkedFrom(third), b);
    EXPECT_EQ(b->link.View.Note.Innards[0], 0x5151u);  // the whole link is kept
    EXPECT_EQ(std::memcmp(&b->link.File, &replica, sizeof replica), 0);
    EXPECT_EQ(c.AddLinked(nullptr), 0u);

    TavixCollection one(&session);
    StartAtA(one);
    // The run stops after B, so C is not reached.
    one.MaxToAdd = 1;
    EXPECT_EQ(one.AddLinked(nullptr), 1u);
    EXPECT_TRUE(SameUnids(EntryUnids(one), Docs({0, 1})));
}

TEST_F(LinkedFill, ADocumentAddedByIdIsReachedAgainThroughItsLinks) {
    TavixCollection c(&session);
    ASSERT_EQ(c.AddDoc("", "docs.nsf", UnidText(unids[0]).c_str()), 1u);
    // The first A did not join under the replica ID, while B's link back names it, so the two do
    // not count as the same document here. They also take two slots. The second A leads to B
    // again, which is present by then.
    EXPECT_EQ(c.AddLinked(nullptr), 3u);  // B, then A under its replica ID, then C
    EXPECT_TRUE(SameUnids(EntryUnids(c), Docs({0, 1, 0, 2})));
    EXPECT_EQ(c.DatabaseCount, 2);
}

TEST_F(LinkedFill, AnEntryWhoseDatabaseHasNoSlotIsPassedOver) {
    TavixCollection c(&session);
    // Document e has no links of its own, so it contributes nothing to the run.
    ASSERT_EQ(c.AddDoc("", "docs.nsf", UnidText(unids[4]).c_str()), 1u);  // slot 0: this database
    NOTELINK a = Link(unids[0]);
    a.File = TIMEDATE{{0x99, 0x99}};  // registered nowhere
    new tavix_collection(&c, &a, 0);
    // A does link to B, but its entry names a database without a slot, so its links are not read.
    EXPECT_EQ(c.AddLinked(nullptr), 0u);
    EXPECT_EQ(c.DocCount, 2u);
}

TEST_F(LinkedFill, ALinkListReadsNoMoreLinksThanItsValueHolds) {
    // Replaces the link to B from SetUp. The list claims 500 links and holds one, so reading has
    // to stop at the end of the value.
    zvtest::SetLinks(db.h(), docs[0], {Link(unids[3])}, 500);
    // A link into a database that is nowhere is passed over.
    const TIMEDATE unknown{{0x77, 0x77}};
    NOTELINK lost = Link(unids[4]);
    lost.File = unknown;
    zvtest::SetLinks(db.h(), docs[3], {lost, Link(unids[4])});
    TavixCollection c(&session);
    StartAtA(c);
    // A leads to document d. Of d's two links to e the first is passed over for its unknown
    // database, and the second still adds e.
    EXPECT_EQ(c.AddLinked(nullptr), 2u);
    EXPECT_TRUE(SameUnids(EntryUnids(c), Docs({0, 3, 4})));
    EXPECT_EQ(c.CurrentSlot, 0);
}

}  // namespace
