// Database slots of a collection, its life in the session's registry, and the tables through
// which the session and the view selections reach it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "collection_fixture.h"
#include "toolkit/session/collection_sink.h"
#include "zvp/status.h"

namespace {

using zvtest::EntryUnids;
using zvtest::IdOf;
using zvtest::SameUnids;

// Identifiers of databases that exist nowhere.
struct FakeIds {
    // Index 0 to 13 fill a collection, 14 is the one too many, and 15 serves as the unknown
    // identifier in OpeningAllSlots.
    TIMEDATE ids[16];
    FakeIds() {
        // The first word differs per index, so no two identifiers compare equal and none is taken
        // for a slot already registered.
        for (DWORD i = 0; i < 16; ++i) ids[i] = TIMEDATE{{i, 0x7700}};
    }
    // Hands out a pointer because the collection's slot methods take one. The index is not
    // checked: it must stay below 16.
    const TIMEDATE *operator[](DWORD i) const { return &ids[i]; }
};
const FakeIds kFake;

// Tells an open handle from a closed one by asking for the database's ID. Zero, the value of an
// empty slot, is answered without a call.
bool IsOpenDatabase(DBHANDLE h) {
    DBID id{};
    return h && NSFDbIDGet(h, &id) == NOERROR;
}

class CollectionSlots : public zvtest::CollectionTest {};

TEST_F(CollectionSlots, AtMostFourteenDatabasesAndAKnownOneKeepsTheCurrentSlot) {
    TavixCollection c(&session);
    // A new identifier takes the next free slot and makes it current, so after the loop slots 0 to
    // 13 are taken and 13 is current.
    for (DWORD i = 0; i < 14; ++i) {
        ASSERT_EQ(c.MakeDatabaseAvailable(kFake[i]), 1);
        EXPECT_EQ(c.CurrentSlot, i);
    }
    EXPECT_EQ(c.MakeDatabaseAvailable(kFake[14]), 0);
    EXPECT_EQ(c.DatabaseCount, 14);
    // Registering a known identifier succeeds even when the slots are full, but does not select
    // it: the current slot stays 13, not 3.
    EXPECT_EQ(c.MakeDatabaseAvailable(kFake[3]), 1);
    EXPECT_EQ(c.CurrentSlot, 13);
    EXPECT_EQ(c.DatabaseCount, 14);

    // Unlike MakeDatabaseAvailable, this call selects the slot it finds. With 0 as second argument
    // it is used here for selection alone.
    EXPECT_EQ(c.GetAvailableDatabase(kFake[5], 0), 1);
    EXPECT_EQ(c.CurrentSlot, 5);
    // An identifier without a slot gives 0 and also moves the current slot from 5 back to 0, so a
    // caller can't count on its earlier selection after a failure.
    EXPECT_EQ(c.GetAvailableDatabase(kFake[14], 1), 0);
    EXPECT_EQ(c.CurrentSlot, 0);
    // A registered identifier whose database is nowhere: selected, not opened.
    EXPECT_EQ(c.GetAvailableDatabase(kFake[7], 1), 1);
    EXPECT_EQ(c.CurrentSlot, 7);
    EXPECT_EQ(c.DatabaseHandles[7], 0u);
}

TEST_F(CollectionSlots, AClosedSlotOpensAgainFromItsServerAndPath) {
    TavixCollection c(&session);
    ASSERT_EQ(c.AddDoc("", "docs.nsf", zvtest::UnidText(unids[0]).c_str()), 1u);
    const DBID id = IdOf(db.h());
    EXPECT_STREQ(c.ServerNames[0], "");
    EXPECT_STREQ(c.DatabasePaths[0], "docs.nsf");
    c.CloseAllDatabases();
    // The second round shows that closing a reopened slot keeps its path too, so a slot can be
    // closed and opened repeatedly.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(c.GetAvailableDatabase(&id, 1), 1);
        ASSERT_TRUE(IsOpenDatabase(c.DatabaseHandles[0]));
        const DBID opened = IdOf(c.DatabaseHandles[0]);
        EXPECT_EQ(std::memcmp(&opened, &id, sizeof id), 0);
        // Copied first, because closing sets the slot's handle to 0 and the old value is needed to
        // see that the database itself was closed.
        const DBHANDLE h = c.DatabaseHandles[0];
        c.CloseAllDatabases();
        EXPECT_EQ(c.DatabaseHandles[0], 0u);
        EXPECT_FALSE(IsOpenDatabase(h));
        EXPECT_STREQ(c.DatabasePaths[0], "docs.nsf");
    }
}

TEST_F(CollectionSlots, AddDocKeepsEachDatabaseOpenInItsSlotUntilTheCollectionClosesIt) {
    zvtest::FixtureDb other(env, "other.nsf");
    UNID otherUnid{};
    const NOTEID otherDoc = other.Doc({{"Form", "Doc"}, {"Subject", "x"}}, &otherUnid);
    // AddDoc accepts a note ID in hexadecimal as its document text, as well as the UNID text used
    // elsewhere.
    auto noteId = [](NOTEID id) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", id);
        return std::string(text);
    };
    const DBID docsId = IdOf(db.h()), otherId = IdOf(other.h());
    // Declared outside the block so that the handle can still be tested once the collection is
    // destroyed.
    DBHANDLE docsHandle = 0;
    {
        TavixCollection c(&session);
        // Documents of two databases in turn, by note ID: each read through its slot's handle.
        ASSERT_EQ(c.AddDoc("", "docs.nsf", noteId(docs[0]).c_str()), 1u);
        ASSERT_EQ(c.AddDoc(nullptr, "other.nsf", noteId(otherDoc).c_str()), 1u);
        docsHandle = c.DatabaseHandles[0];
        const DBHANDLE otherHandle = c.DatabaseHandles[1];
        EXPECT_TRUE(IsOpenDatabase(docsHandle));
        EXPECT_TRUE(IsOpenDatabase(otherHandle));
        ASSERT_EQ(c.AddDoc("", "docs.nsf", noteId(docs[1]).c_str()), 1u);
        EXPECT_EQ(c.CurrentSlot, 0);
        // A duplicate adds no entry and returns 0, yet its database still becomes the current one,
        // as the next line checks.
        ASSERT_EQ(c.AddDoc("", "other.nsf", noteId(otherDoc).c_str()), 0u);  // already there
        EXPECT_EQ(c.CurrentSlot, 1);
        EXPECT_EQ(c.DatabaseHandles[0], docsHandle);
        EXPECT_EQ(c.DatabaseHandles[1], otherHandle);
        EXPECT_EQ(c.DatabaseCount, 2);

        // Closed by the collection: the next AddDoc opens its database again.
        c.CloseAllDatabases();
        EXPECT_FALSE(IsOpenDatabase(docsHandle));
        EXPECT_FALSE(IsOpenDatabase(otherHandle));
        // Only the slot this document needs is opened again; slot 1 stays closed. The entries
        // gathered before the close are kept.
        ASSERT_EQ(c.AddDoc("", "docs.nsf", noteId(docs[2]).c_str()), 1u);
        EXPECT_TRUE(IsOpenDatabase(c.DatabaseHandles[0]));
        EXPECT_EQ(c.DatabaseHandles[1], 0u);
        EXPECT_TRUE(SameUnids(EntryUnids(c), {unids[0], otherUnid, unids[1], unids[2]}));
        const DBID files[] = {docsId, otherId, docsId, docsId};
        const tavix_collection *e = c.EntryHead;
        for (const DBID &file : files) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::memcmp(&e->link.File, &file, sizeof file), 0);
            e = e->next;
        }
        // Read again, since the slot was reopened and may hold a different handle from the one
        // saved above.
        docsHandle = c.DatabaseHandles[0];
    }
    EXPECT_FALSE(IsOpenDatabase(docsHandle));  // the collection's end closes it
}

TEST_F(CollectionSlots, ASlotRegisteredByReplicaIdIsFoundInTheDataDirectory) {
    zvtest::FixtureDb replica(env, "mail/replica.nsf");
    const TIMEDATE replicaId{{0x89ABCDEF, 0x01234567}};
    ASSERT_EQ(ZVPDbSetReplicaID(replica.h(), &replicaId), NOERROR);
    TavixCollection c(&session);
    ASSERT_EQ(c.MakeDatabaseAvailable(&replicaId), 1);
    // Registration by identifier alone records no path; the opening below has to find the file by
    // its replica ID and then fills in server and path.
    EXPECT_EQ(c.DatabasePaths[0], nullptr);
    ASSERT_EQ(c.GetAvailableDatabase(&replicaId, 1), 1);
    EXPECT_TRUE(IsOpenDatabase(c.DatabaseHandles[0]));
    EXPECT_STREQ(c.ServerNames[0], "");
    EXPECT_STREQ(c.DatabasePaths[0], "mail/replica.nsf");
}

TEST_F(CollectionSlots, OpeningAllSlots) {
    // Slots: a path, a path that no longer opens, a replica ID, an unknown replica ID (which
    // ends the pass), and a path after it.
    zvtest::FixtureDb gone(env, "gone.nsf");
    zvtest::FixtureDb replica(env, "replica.nsf");
    zvtest::FixtureDb last(env, "last.nsf");
    const TIMEDATE replicaId{{0x1111, 0x2222}};
    ASSERT_EQ(ZVPDbSetReplicaID(replica.h(), &replicaId), NOERROR);
    NOTEHANDLE goneNote = 0, lastNote = 0;
    ASSERT_EQ(NSFNoteCreate(gone.h(), &goneNote), NOERROR);
    ASSERT_EQ(NSFNoteCreate(last.h(), &lastNote), NOERROR);

    TavixCollection c(&session);
    ASSERT_EQ(c.AddDocBackend(goneNote), 1u);   // slot 0
    ASSERT_EQ(c.AddDoc("", "docs.nsf", zvtest::UnidText(unids[0]).c_str()), 1u);  // slot 1
    c.MakeDatabaseAvailable(&replicaId);        // slot 2
    c.MakeDatabaseAvailable(kFake[15]);       // slot 3
    ASSERT_EQ(c.AddDocBackend(lastNote), 1u);   // slot 4
    NSFNoteClose(goneNote);
    NSFNoteClose(lastNote);
    // Removed only after slot 0 has been registered through its note, so the slot has a path that
    // fails to open.
    ASSERT_EQ(std::remove(env.path("gone.nsf").c_str()), 0);
    const DBID docsId = IdOf(db.h());
    // Selects slot 1, neither the first nor the last, so that the check after the pass shows the
    // selection was preserved.
    c.GetAvailableDatabase(&docsId, 0);
    ASSERT_EQ(c.CurrentSlot, 1);

    c.OpenAllDatabases();
    EXPECT_EQ(c.CurrentSlot, 1);
    // A path that fails to open leaves its slot at 0 and the pass goes on: slots 1 and 2 are open
    // afterwards.
    EXPECT_EQ(c.DatabaseHandles[0], 0u);
    EXPECT_TRUE(IsOpenDatabase(c.DatabaseHandles[1]));
    EXPECT_TRUE(IsOpenDatabase(c.DatabaseHandles[2]));
    EXPECT_EQ(c.DatabaseHandles[3], 0u);
    // last.nsf still exists, but the pass ended at slot 3 and never reached it.
    EXPECT_EQ(c.DatabaseHandles[4], 0u);
    EXPECT_EQ(c.DatabasePaths[2], nullptr);  // the pass keeps no path
}

// ---- Life in the session ----

class CollectionLifetime : public ::testing::Test {
protected:
    // A collection of the session with one open database slot; its handle.
    DBHANDLE OpenSlot(TavixCollection *c) {
        const TIMEDATE replicaId{{0x4444, 0x5555}};
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // handle can't do.
        EXPECT_EQ(ZVPDbSetReplicaID(db.h(), &replicaId), NOERROR);
        c->MakeDatabaseAvailable(&replicaId);
        c->GetAvailableDatabase(&replicaId, 1);
        EXPECT_TRUE(IsOpenDatabase(c->DatabaseHandles[0]));
        // Slot 0 is the one just opened only if the collection had no databases before the call.
        return c->DatabaseHandles[0];
    }

    // Must come before db, which is built from it; members are destroyed in reverse, so db goes
    // first.
    zvtest::ScratchEnv env;
    zvtest::FixtureDb db{env, "life.nsf"};
};

TEST_F(CollectionLifetime, TheSessionDeletesTheCollectionsStillRegistered) {
    // Constructing a collection fills the tables the session and the selections use.
    gSessionHooks.collection_link = nullptr;
    // Cleared because an earlier test in the same process may have filled the tables; a value
    // found below then comes from this constructor.
    gSessionHooks.delete_collection = nullptr;
    gCollectionSink = TavixCollectionSink{};
    auto *session = new ZADLsiSession;
    session->InitializeProduct();
    auto *kept = new TavixCollection(session);
    EXPECT_NE(gSessionHooks.delete_collection, nullptr);
    EXPECT_NE(gCollectionSink.add_view_cursor, nullptr);
    // From here the session owns the collection, so the test must not delete it as well.
    session->AddToCOLLList(kept);
    const DBHANDLE h = OpenSlot(kept);
    delete session;  // deletes `kept`, which closes its database
    EXPECT_FALSE(IsOpenDatabase(h));
}

TEST_F(CollectionLifetime, ACollectionItsOwnerDeletedLeavesTheRegistry) {
    auto *session = new ZADLsiSession;
    session->InitializeProduct();
    TavixCollection *c[3];
    for (auto *&each : c) {
        each = new TavixCollection(session);
        // New collections go to the head of the registry, which now runs c[2], c[1], c[0].
        session->AddToCOLLList(each);
    }
    const DBHANDLE h = OpenSlot(c[0]);
    // Taking out the middle one must join its neighbours: c[2] then points to c[0].
    delete c[1];  // between the other two in the registry
    EXPECT_EQ(session->collection_list, c[2]);
    EXPECT_EQ(c[2]->NextInSession, c[0]);
    delete c[2];
    EXPECT_EQ(session->collection_list, c[0]);
    // Deleting a collection that was never registered must leave the registry as it is.
    auto *unregistered = new TavixCollection(session);
    delete unregistered;
    EXPECT_EQ(session->collection_list, c[0]);
    delete session;  // deletes c[0] only
    EXPECT_FALSE(IsOpenDatabase(h));
}

}  // namespace
