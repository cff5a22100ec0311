/*
 * Tests the life of notes in a database: saving, closing, reopening, copying, deleting, searching,
 * signing and profiles, and the ID tables that hold sets of note ids. Most tests build notes
 * through the store fixture, save them, and then compare what the store gives back, byte for byte
 * where the item values matter. Test hooks arm failures by call count or note id, and the tests
 * then check that a refused call left nothing behind. Closing handles before the file is read or
 * another process opens it is part of several tests, so that order must be kept.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::ReadFile;
using zvtest::StoreTest;

class Notes : public StoreTest {};

// Every item as "name|flags|hex value" lines: what "identical byte for byte" compares.
std::string Dump(NOTEHANDLE h) {
    // The walk starts with NSFItemInfo and goes on from the item last returned until a status
    // other than NOERROR ends it. Items are written in the order met, so two dumps are equal only
    // if the item order is too. A note without items gives an empty string.
    std::string out;
    BLOCKID item{}, value{};
    DWORD len = 0;
    STATUS st = NSFItemInfo(h, nullptr, 0, &item, nullptr, &value, &len);
    while (st == NOERROR) {
        char name[256];
        WORD flags = 0;
        NSFItemQuery(h, item, name, sizeof name, nullptr, &flags, nullptr, nullptr, nullptr);
        out += std::string(name) + "|" + std::to_string(flags) + "|";
        // The value lies in its own memory block and is readable only between lock and unlock; len
        // covers the leading type word as well as the data.
        auto *p = static_cast<unsigned char *>(OSLockObject(value.pool));
        static const char hex[] = "0123456789abcdef";
        for (DWORD i = 0; i < len; ++i) {
            out.push_back(hex[p[i] >> 4]);
            out.push_back(hex[p[i] & 15]);
        }
        OSUnlockObject(value.pool);
        out += "\n";
        st = NSFItemInfoNext(h, item, nullptr, 0, &item, nullptr, &value, &len);
    }
    return out;
}

// Fills a note with six items: Form, SendTo, Num, two named Body, and $Readers. The second append
// to SendTo extends the same list, while the second Body is an item of its own. The handle is
// returned so that the call can wrap NewNote().
NOTEHANDLE RichNote(NOTEHANDLE h) {
    NSFItemSetText(h, "Form", "Memo", 4);
    NSFItemAppendTextList(h, "SendTo", "a@example.com", 13, TRUE);
    NSFItemAppendTextList(h, "SendTo", "b@example.com", 13, TRUE);
    double n = -1.5e300;
    NSFItemSetNumber(h, "Num", &n);
    unsigned char bin[300];
    // The step of 7 is odd, so the low bytes run through all 256 values before repeating; the 299
    // bytes used below therefore include zeros and high bytes, which text handling would damage.
    for (int i = 0; i < 300; ++i) bin[i] = static_cast<unsigned char>(i * 7);
    NSFItemAppend(h, ITEM_SIGN | ITEM_SEAL, "Body", 4, TYPE_COMPOSITE, bin, 299);  // odd length
    NSFItemAppend(h, 0, "Body", 4, TYPE_COMPOSITE, bin, 0);                        // empty value
    // A text list written by hand: count 1, length 3, then "[A]", which makes 2 + 2 + 3 = 7 bytes.
    // The type word is not part of what is passed.
    NSFItemAppend(h, ITEM_READERS, "$Readers", 8, TYPE_TEXT_LIST, "\x01\x00\x03\x00[A]", 7);
    return h;
}

TEST_F(Notes, UpdateAssignsIdsSequenceAndModifiedTime) {
    NOTEHANDLE h = NewNote();
    // Starts at 1 so that the 0 of an unsaved note must come from the call.
    NOTEID id = 1;
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);
    ORIGINATORID before{};
    NSFNoteGetInfo(h, _NOTE_OID, &before);
    id = Save(h);
    EXPECT_GE(id, 0x100u);
    EXPECT_EQ(id % 4, 0u);
    ORIGINATORID after{};
    NSFNoteGetInfo(h, _NOTE_OID, &after);
    EXPECT_EQ(std::memcmp(&before, &after, 16), 0);  // same UNID
    EXPECT_EQ(after.Sequence, before.Sequence + 1);
    TIMEDATE modified{};
    NSFNoteGetInfo(h, _NOTE_MODIFIED, &modified);
    EXPECT_NE(modified.Innards[1], 0u);
    EXPECT_EQ(Save(h), id);  // saving again keeps the id
    NOTEHANDLE other = NewNote();
    NOTEID second = Save(other);
    EXPECT_NE(second, id);
    NSFNoteClose(other);

    ORIGINATORID stored{};
    WORD cls = 0;
    ASSERT_EQ(NSFDbGetNoteInfo(db, id, &stored, nullptr, &cls), NOERROR);
    // Two saves since the first look at the originator id, hence 2 more in the stored sequence.
    EXPECT_EQ(stored.Sequence, before.Sequence + 2);
    EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
    NOTEID byUnid = 0;
    UNID unid{after.File, after.Note};
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db, &unid, &byUnid, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(byUnid, id);
    // No note here has this id; the miss must be reported by the information call, and by the open
    // at the end.
    EXPECT_EQ(NSFDbGetNoteInfo(db, 0x7FFC, nullptr, nullptr, nullptr), ERR_NOT_FOUND);
    NOTEHANDLE again = 0;
    ASSERT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &again), NOERROR);
    NSFNoteClose(again);
    NSFNoteClose(h);
    EXPECT_EQ(NSFNoteOpen(db, 0x7FFC, 0, &again), ERR_NOT_FOUND);
}

// Closing a note releases every item's value block and identity, and no other handle:
// a block allocated among them and a second open note stay usable.
TEST_F(Notes, CloseReleasesItemHandlesOnly) {
    NOTEHANDLE h = RichNote(NewNote());
    // Allocated between the note's items, so a close that freed a whole range of handles instead
    // of the note's own would take this block too.
    DHANDLE between = 0;
    ASSERT_EQ(OSMemAlloc(0, 16, &between), NOERROR);
    NSFItemSetText(h, "Subject", "late", 4);
    NOTEHANDLE other = RichNote(NewNote());
    const std::string otherItems = Dump(other);

    std::vector<BLOCKID> items, values;
    BLOCKID item{}, value{};
    STATUS st = NSFItemInfo(h, nullptr, 0, &item, nullptr, &value, nullptr);
    while (st == NOERROR) {
        items.push_back(item);
        values.push_back(value);
        st = NSFItemInfoNext(h, item, nullptr, 0, &item, nullptr, &value, nullptr);
    }
    // Six items from RichNote and the Subject added after the foreign block.
    ASSERT_EQ(items.size(), 7u);
    ASSERT_EQ(NSFNoteClose(h), NOERROR);

    DWORD size = 0;
    // The block ids were copied out before the close; afterwards neither the value blocks nor the
    // item ids may still answer.
    for (const BLOCKID &v : values) EXPECT_NE(OSMemGetSize(v.pool, &size), NOERROR);
    for (const BLOCKID &i : items)
        EXPECT_NE(NSFItemInfoNext(h, i, nullptr, 0, &item, nullptr, &value, nullptr), NOERROR);
    ASSERT_EQ(OSMemGetSize(between, &size), NOERROR);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(OSMemFree(between), NOERROR);
    EXPECT_EQ(Dump(other), otherItems);
    EXPECT_EQ(NSFNoteClose(other), NOERROR);
    EXPECT_EQ(NSFNoteClose(h), ERR_INVALID_HANDLE);
}

TEST_F(Notes, ASecondProcessReadsIdenticalItems) {
    NOTEHANDLE h = RichNote(NewNote());
    NOTEID id = Save(h);
    std::string expected = Dump(h);
    NSFNoteClose(h);
    // Closed before the fork, so that the child does not inherit an open database and has to read
    // the items from the file.
    NSFDbClose(db);
    db = 0;
    std::string out = env.path("dump.txt");
    pid_t pid = fork();
    // The child makes no test assertions, as their failures would be lost with its process. It
    // reports through its exit code and the dump file, and rc stays 1 unless both opens work.
    if (pid == 0) {
        DBHANDLE d = 0;
        NOTEHANDLE n = 0;
        int rc = 1;
        if (NSFDbOpen("test.nsf", &d) == NOERROR && NSFNoteOpenExt(d, id, OPEN_MARK_READ, &n) == NOERROR) {
            zvtest::WriteFile(out, Dump(n));
            rc = 0;
        }
        // Leaves without running the exit handlers and stream flushes inherited from the test
        // process.
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(out), expected);
    // Guards against two dumps that agree but lack the data. The 3 is ITEM_SIGN with ITEM_SEAL,
    // and 0100 is the type word, low byte first; the data itself begins with 00 07.
    EXPECT_NE(expected.find("Body|3|0100"), std::string::npos);
}

TEST_F(Notes, ANoteNotUpdatedLeavesTheFileUntouched) {
    NOTEHANDLE h = RichNote(NewNote());
    NOTEID id = Save(h);
    NSFNoteClose(h);
    NSFDbClose(db);
    db = 0;
    // Taken with the note and database closed, as is the second reading, so that both compare the
    // file at rest.
    std::string before = ReadFile(env.path("test.nsf"));
    ASSERT_FALSE(before.empty());
    DBHANDLE d = 0;
    ASSERT_EQ(NSFDbOpen("test.nsf", &d), NOERROR);
    ASSERT_EQ(NSFNoteOpen(d, id, 0, &h), NOERROR);
    NSFItemSetText(h, "Subject", "changed", 7);
    NSFItemDelete(h, "Body", 4);
    // A note created but never updated must leave no trace either, not even a used-up note id in
    // the file.
    NOTEHANDLE created = 0;
    NSFNoteCreate(d, &created);
    NSFItemSetText(created, "Subject", "never saved", 11);
    NSFNoteClose(created);
    NSFNoteClose(h);
    NSFDbClose(d);
    EXPECT_EQ(ReadFile(env.path("test.nsf")), before);
    ASSERT_EQ(NSFDbOpen("test.nsf", &d), NOERROR);
    ASSERT_EQ(NSFNoteOpen(d, id, 0, &h), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(h, "Subject", 7));
    NSFNoteClose(h);
    NSFDbClose(d);
}

TEST_F(Notes, AnInjectedUpdateFailureWritesNothingAndFiresOnce) {
    NOTEHANDLE h = NewNote();
    NSFItemSetText(h, "Subject", "kept", 4);
    // The count is of updates from now on: the first works and lowers it to 1, the second fails
    // and lowers it to 0.
    ZVPTestFailNoteUpdate(2, ERR_TEST_HOOK);
    EXPECT_EQ(ZVPTestPendingNoteUpdateFailure(), 2u);
    EXPECT_EQ(NSFNoteUpdate(h, UPDATE_FORCE), NOERROR);
    EXPECT_EQ(ZVPTestPendingNoteUpdateFailure(), 1u);
    NSFNoteClose(h);
    h = NewNote();
    EXPECT_EQ(NSFNoteUpdate(h, UPDATE_FORCE), ERR_TEST_HOOK);
    EXPECT_EQ(ZVPTestPendingNoteUpdateFailure(), 0u);
    NOTEID id = 0;
    // The refused note must still have no id, and the same handle can then be saved, since the
    // failure is spent.
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(NSFNoteUpdate(h, UPDATE_FORCE), NOERROR);
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    EXPECT_NE(id, 0u);
    NSFNoteClose(h);
}

// An injected open failure answers every extended open of the note and every open by its
// UNID until disarmed; the plain open (the layer's own look-ups) still reads it.
TEST_F(Notes, AnInjectedOpenFailureAnswersOpensByIdAndByUnid) {
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFNoteUpdate(h, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    ORIGINATORID oid{};
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    NSFNoteGetInfo(h, _NOTE_OID, &oid);
    NSFNoteClose(h);
    const UNID unid{oid.File, oid.Note};
    ZVPTestFailNoteOpen(id, ERR_IO);
    NOTEHANDLE opened = 0;
    EXPECT_EQ(NSFNoteOpenExt(db, id, 0, &opened), ERR_IO);
    EXPECT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &opened), ERR_IO);
    EXPECT_EQ(opened, 0u);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &opened), NOERROR);
    NSFNoteClose(opened);
    // Each pass arms the failure again. The first disarms with id 0, the second with the note's
    // own id and status 0.
    for (const NOTEID disarm : {NOTEID{0}, id}) {  // an id or a status of 0 disarms
        ZVPTestFailNoteOpen(id, ERR_IO);
        ZVPTestFailNoteOpen(disarm, 0);
        opened = 0;
        ASSERT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &opened), NOERROR);
        EXPECT_NE(opened, 0u);
        NSFNoteClose(opened);
    }
}

TEST_F(Notes, InjectedCopyAndDeleteFailuresChangeNothingAndFireOnTheArmedCall) {
    ASSERT_EQ(NSFDbCreate("other.nsf"), NOERROR);
    DBHANDLE other = 0;
    ASSERT_EQ(NSFDbOpen("other.nsf", &other), NOERROR);
    NOTEHANDLE h = NewNote();
    NSFItemSetText(h, "Subject", "one", 3);
    const NOTEID first = Save(h);
    NSFNoteClose(h);
    h = NewNote();
    const NOTEID second = Save(h);
    NSFNoteClose(h);
    // A deleted note leaves a stub for which the information call still succeeds, so the deletion
    // bit in the class has to be looked at as well.
    auto exists = [](DBHANDLE d, NOTEID id) {
        WORD cls = 0;
        return NSFDbGetNoteInfo(d, id, nullptr, nullptr, &cls) == NOERROR && !(cls & NOTE_CLASS_NOTIFYDELETION);
    };

    // The second call fails; the first and the third work.
    ZVPTestFailDbCopyNote(2, ERR_TEST_HOOK);
    NOTEID copied = 0;
    EXPECT_EQ(NSFDbCopyNote(db, nullptr, nullptr, first, other, nullptr, nullptr, 0, &copied, nullptr), NOERROR);
    // A marker value: the refused copy must leave the caller's variable as it was.
    NOTEID refused = 0x55;
    EXPECT_EQ(NSFDbCopyNote(db, nullptr, nullptr, second, other, nullptr, nullptr, 0, &refused, nullptr),
              ERR_TEST_HOOK);
    EXPECT_EQ(refused, 0x55u);
    ORIGINATORID oid{};
    ASSERT_EQ(NSFDbGetNoteInfo(db, second, &oid, nullptr, nullptr), NOERROR);
    const UNID unid{oid.File, oid.Note};
    // Looked up by UNID, because the refused call gave no id to look for; a copy would have kept
    // the UNID of its source.
    EXPECT_EQ(NSFDbGetNoteInfoByUNID(other, &unid, nullptr, nullptr, nullptr, nullptr), ERR_NOT_FOUND);
    NOTEID later = 0;
    EXPECT_EQ(NSFDbCopyNote(db, nullptr, nullptr, second, other, nullptr, nullptr, 0, &later, nullptr), NOERROR);
    EXPECT_NE(later, copied);

    ZVPTestFailNoteDelete(1, ERR_TEST_HOOK);
    EXPECT_EQ(NSFNoteDelete(other, copied, 1), ERR_TEST_HOOK);
    EXPECT_TRUE(exists(other, copied));
    EXPECT_EQ(NSFNoteDelete(other, copied, 1), NOERROR);
    EXPECT_FALSE(exists(other, copied));

    // Disarmed: nothing fails.
    ZVPTestFailNoteDelete(2, ERR_TEST_HOOK);
    ZVPTestFailNoteDelete(0, 0);
    // Two deletions, since the failure had been armed for the second.
    EXPECT_EQ(NSFNoteDelete(other, later, 1), NOERROR);
    EXPECT_EQ(NSFNoteDelete(db, second, 1), NOERROR);
    NSFDbClose(other);
}

// What a search reported, one entry per match in three parallel vectors. With stopAfter at 0 the
// search runs to its end, because Collect compares it with a size of at least 1.
struct Found {
    std::vector<NOTEID> ids;
    std::vector<WORD> classes;
    std::vector<BYTE> flags;
    int stopAfter = 0;
};

// Search callback. It records the match first and then decides, so the match that stops the search
// is also in the vectors. The 20032 is just a recognisable status that NSFSearch must hand back.
STATUS Collect(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    auto *f = static_cast<Found *>(ctx);
    f->ids.push_back(m->ID.NoteID);
    f->classes.push_back(m->NoteClass);
    f->flags.push_back(m->SERetFlags);
    return static_cast<int>(f->ids.size()) == f->stopAfter ? STATUS(20032) : STATUS(NOERROR);
}

TEST_F(Notes, DeleteKeepsAStubThatSearchReports) {
    NOTEID ids[3];
    for (NOTEID &id : ids) {
        NOTEHANDLE h = NewNote();
        id = Save(h);
        NSFNoteClose(h);
    }
    NOTEHANDLE form = NewNote();
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &cls);
    NOTEID formId = Save(form);
    NSFNoteClose(form);

    ASSERT_EQ(NSFNoteDelete(db, ids[1], DELETE_FORCE), NOERROR);
    // A stub cannot be deleted again or opened, yet the information call below still answers for
    // it, with the deletion bit added to its class.
    EXPECT_EQ(NSFNoteDelete(db, ids[1], DELETE_FORCE), ERR_NOT_FOUND);
    NOTEHANDLE h = 0;
    EXPECT_EQ(NSFNoteOpen(db, ids[1], 0, &h), ERR_NOT_FOUND);
    WORD stubClass = 0;
    ASSERT_EQ(NSFDbGetNoteInfo(db, ids[1], nullptr, nullptr, &stubClass), NOERROR);
    EXPECT_EQ(stubClass, NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION);

    usleep(20000);  // what follows is later than every save above
    Found docs;
    // Receives the time of this search, which a later search takes as its starting point. The
    // pauses before this search and before the later save keep the saves clearly on one side of
    // that time.
    TIMEDATE until{};
    ASSERT_EQ(NSFSearch(db, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &docs, &until), NOERROR);
    EXPECT_EQ(docs.ids, (std::vector<NOTEID>{ids[0], ids[2]}));
    EXPECT_EQ(docs.flags, (std::vector<BYTE>{SE_FMATCH, SE_FMATCH}));
    Found withStubs;
    // 0x8001 is NOTE_CLASS_DOCUMENT with NOTE_CLASS_NOTIFYDELETION. Adding the deletion bit brings
    // in the stub between the two live notes, in note id order.
    ASSERT_EQ(NSFSearch(db, 0, nullptr, 0, 0x8001, nullptr, Collect, &withStubs, nullptr), NOERROR);
    EXPECT_EQ(withStubs.ids, (std::vector<NOTEID>{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(withStubs.flags[1], SE_FSTUB);
    EXPECT_EQ(withStubs.classes[1], 0x8001);
    Found forms;
    ASSERT_EQ(NSFSearch(db, 0, nullptr, 0, NOTE_CLASS_FORM, nullptr, Collect, &forms, nullptr), NOERROR);
    EXPECT_EQ(forms.ids, (std::vector<NOTEID>{formId}));
    // A search of design notes reports their stubs, and no document's.
    NOTEHANDLE gone = NewNote();
    NSFNoteSetInfo(gone, _NOTE_CLASS, &cls);
    const NOTEID goneForm = Save(gone);
    NSFNoteClose(gone);
    ASSERT_EQ(NSFNoteDelete(db, goneForm, DELETE_FORCE), NOERROR);
    Found formStubs;
    ASSERT_EQ(NSFSearch(db, 0, nullptr, 0, NOTE_CLASS_FORM | NOTE_CLASS_VIEW | NOTE_CLASS_NOTIFYDELETION, nullptr,
                        Collect, &formStubs, nullptr),
              NOERROR);
    EXPECT_EQ(formStubs.ids, (std::vector<NOTEID>{formId, goneForm}));
    EXPECT_EQ(formStubs.classes, (std::vector<WORD>{NOTE_CLASS_FORM, NOTE_CLASS_FORM | NOTE_CLASS_NOTIFYDELETION}));
    Found views;
    // The deletion bit alone selects nothing: the stubs in the file are of a document and a form,
    // so a search for views stays empty.
    ASSERT_EQ(NSFSearch(db, 0, nullptr, 0, NOTE_CLASS_VIEW | NOTE_CLASS_NOTIFYDELETION, nullptr, Collect, &views,
                        nullptr),
              NOERROR);
    EXPECT_TRUE(views.ids.empty());

    // Since the last search: only what changed afterwards.
    usleep(20000);
    ASSERT_EQ(NSFNoteOpen(db, ids[2], 0, &h), NOERROR);
    NSFItemSetText(h, "Subject", "later", 5);
    Save(h);
    NSFNoteClose(h);
    Found later;
    ASSERT_EQ(NSFSearch(db, 0, nullptr, 0, 0x8001, &until, Collect, &later, nullptr), NOERROR);
    // The stub of ids[1] is older than the starting time, and the form deleted since then is not
    // of the class asked for.
    EXPECT_EQ(later.ids, (std::vector<NOTEID>{ids[2]}));
    // The callback's status ends the search and is returned.
    Found stopped;
    stopped.stopAfter = 1;
    EXPECT_EQ(NSFSearch(db, 0, nullptr, 0, 0x8001, nullptr, Collect, &stopped, nullptr), 20032);
    EXPECT_EQ(stopped.ids.size(), 1u);
    // A formula handle that is no formula ends the search.
    EXPECT_EQ(NSFSearch(db, 77, nullptr, 0, 1, nullptr, Collect, &stopped, nullptr), ERR_INVALID_HANDLE);
}

TEST_F(Notes, ForcedIdsAndUnidsReplace) {
    NOTEHANDLE h = NewNote();
    // An id set before the first save is used as it stands instead of the next free one.
    NOTEID forced = 0x400;
    NSFNoteSetInfo(h, _NOTE_ID, &forced);
    WORD flags = 0x0201;
    NSFNoteSetInfo(h, _NOTE_FLAGS, &flags);
    EXPECT_EQ(Save(h), forced);
    // A copy with the same UNID saved as new replaces the stored note, also a stub.
    NOTEHANDLE copy = 0;
    ASSERT_EQ(NSFNoteCopy(h, &copy), NOERROR);
    // Id 0 makes the copy count as new, so the UNID is what ties it to the stored note. That note
    // is a stub by the time of the save, and the copy must take over its id 0x400 rather than get
    // a fresh one.
    NOTEID zero = 0;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);
    NSFItemSetText(copy, "Subject", "copy", 4);
    ASSERT_EQ(NSFNoteDelete(db, forced, 0), NOERROR);
    EXPECT_EQ(Save(copy), forced);
    NSFNoteClose(copy);
    NSFNoteClose(h);
    ASSERT_EQ(NSFNoteOpen(db, forced, 0, &h), NOERROR);
    EXPECT_EQ(Text(h, "Subject"), "copy");
    flags = 0;
    NSFNoteGetInfo(h, _NOTE_FLAGS, &flags);
    EXPECT_EQ(flags, 0x0201);  // stored with the note
    NSFNoteClose(h);
    // Next new notes still get fresh ids.
    h = NewNote();
    NOTEID next = Save(h);
    // The numbering has to move past the forced id, or a later note could be given 0x400 again.
    EXPECT_GT(next, forced);
    NSFNoteClose(h);
}

TEST_F(Notes, CopiesBetweenDatabasesKeepTheUnid) {
    ASSERT_EQ(NSFDbCreate("other.nsf"), NOERROR);
    DBHANDLE other = 0;
    ASSERT_EQ(NSFDbOpen("other.nsf", &other), NOERROR);
    NOTEHANDLE h = RichNote(NewNote());
    NOTEID id = Save(h);
    ORIGINATORID oid{};
    NSFNoteGetInfo(h, _NOTE_OID, &oid);
    std::string dump = Dump(h);
    NSFNoteClose(h);

    NOTEID copied = 0;
    WORD cls = 0;
    ASSERT_EQ(NSFDbCopyNote(db, nullptr, nullptr, id, other, nullptr, nullptr, 0, &copied, &cls), NOERROR);
    EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
    ASSERT_EQ(NSFNoteOpen(other, copied, 0, &h), NOERROR);
    EXPECT_EQ(Dump(h), dump);
    ORIGINATORID got{};
    NSFNoteGetInfo(h, _NOTE_OID, &got);
    // Same UNID in both databases, though the note ids may differ. This is what lets the second
    // copy below find the first and replace it.
    EXPECT_EQ(std::memcmp(&got, &oid, 16), 0);
    NSFNoteClose(h);
    NOTEID again = 0;
    ASSERT_EQ(NSFDbCopyNote(db, nullptr, nullptr, id, other, nullptr, nullptr, 0, &again, nullptr), NOERROR);
    EXPECT_EQ(again, copied);  // replaced, not added
    NSFDbClose(other);
}

TEST_F(Notes, ResponsesTable) {
    NOTEHANDLE parent = NewNote();
    NOTEID parentId = Save(parent);
    ORIGINATORID oid{};
    NSFNoteGetInfo(parent, _NOTE_OID, &oid);
    NSFNoteClose(parent);
    NOTEHANDLE child = NewNote();
    // A reference list with one entry: the count 1 as a word, low byte first, then the 16 bytes of
    // the parent's UNID.
    unsigned char ref[2 + 16] = {1, 0};
    std::memcpy(ref + 2, &oid, 16);
    NSFItemAppend(child, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, ref, sizeof ref);
    NOTEID childId = Save(child);
    NSFNoteClose(child);
    // The response table is built on request: opened with this flag the parent lists the child,
    // opened without it below the table handle comes back as 0.
    ASSERT_EQ(NSFNoteOpenExt(db, parentId, OPEN_RESPONSE_ID_TABLE, &parent), NOERROR);
    DHANDLE table = 0;
    NSFNoteGetInfo(parent, _NOTE_RESPONSES, &table);
    ASSERT_NE(table, 0u);
    EXPECT_EQ(IDEntries(table), 1u);
    EXPECT_TRUE(IDIsPresent(table, childId));
    NSFNoteClose(parent);
    ASSERT_EQ(NSFNoteOpen(db, parentId, 0, &parent), NOERROR);
    NSFNoteGetInfo(parent, _NOTE_RESPONSES, &table);
    EXPECT_EQ(table, 0u);
    NSFNoteClose(parent);
}

TEST_F(Notes, SignaturesSealsAndScripts) {
    NOTEHANDLE h = RichNote(NewNote());
    BOOL isSigned = TRUE, isSealed = TRUE;
    // RichNote's Body carries ITEM_SIGN and ITEM_SEAL, but these item flags do not make the note
    // signed or sealed.
    EXPECT_FALSE(NSFNoteIsSignedOrSealed(h, &isSigned, &isSealed));
    EXPECT_FALSE(isSigned);
    ASSERT_EQ(NSFNoteSign(h), NOERROR);
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(h, &isSigned, &isSealed));
    EXPECT_TRUE(isSigned);
    EXPECT_FALSE(isSealed);
    EXPECT_EQ(ZVPNoteVerifySignature(h), NOERROR);
    NOTEID id = Save(h);
    NSFNoteClose(h);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &h), NOERROR);
    EXPECT_EQ(ZVPNoteVerifySignature(h), NOERROR);  // survives the store
    NSFItemSetText(h, "Form", "Changed", 7);
    // A changed item and a missing signature are told apart: ERR_BAD_VALUE here,
    // ERR_ITEM_NOT_FOUND once the note is unsigned.
    EXPECT_EQ(ZVPNoteVerifySignature(h), ERR_BAD_VALUE);
    ASSERT_EQ(NSFNoteUnsign(h), NOERROR);
    EXPECT_FALSE(NSFNoteIsSignedOrSealed(h, &isSigned, nullptr));
    EXPECT_EQ(ZVPNoteVerifySignature(h), ERR_ITEM_NOT_FOUND);

    // The presence of a "$Seal" item marks the note as sealed, even with two plain letters in it;
    // decrypting then clears that state.
    NSFItemAppend(h, 0, "$Seal", 5, TYPE_COMPOSITE, "xx", 2);
    EXPECT_TRUE(NSFNoteIsSignedOrSealed(h, nullptr, &isSealed));
    EXPECT_TRUE(isSealed);
    EXPECT_EQ(NSFNoteDecrypt(h, 0, nullptr), NOERROR);
    EXPECT_FALSE(NSFNoteIsSignedOrSealed(h, nullptr, &isSealed));
    EXPECT_EQ(NSFNoteDecrypt(h, 0, nullptr), NOERROR);  // not sealed: still fine

    DWORD compiles = ZVPTestLSCompileCount();
    EXPECT_EQ(NSFNoteLSCompile(db, h, 0), NOERROR);
    EXPECT_EQ(ZVPTestLSCompileCount(), compiles + 1);
    ZVPTestFailLSCompile(ERR_TEST_HOOK);
    EXPECT_EQ(NSFNoteLSCompile(db, h, 0), ERR_TEST_HOOK);
    // The hook's status is put back to 0, so that the failure cannot reach a later compile.
    ZVPTestFailLSCompile(0);
    NSFNoteClose(h);

    DHANDLE sig = 0;
    WORD len = 0;
    // The signature is expected to be the 16-byte MD5 digest of the text, handed over in a memory
    // block that the caller unlocks and frees.
    ASSERT_EQ(NSFHotSpotSign(db, "abc", 3, &sig, &len), NOERROR);
    ASSERT_EQ(len, 16);
    auto *p = static_cast<unsigned char *>(OSLockObject(sig));
    const unsigned char md5abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                      0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(std::memcmp(p, md5abc, 16), 0);
    OSUnlockObject(sig);
    OSMemFree(sig);
}

TEST_F(Notes, ProfilesAreFoundAndDeletedByName) {
    // Saves a profile note: its name is in $ProfileName, and $ProfileUser is left out entirely for
    // a profile shared by all users.
    auto make = [&](const char *name, const char *user) {
        NOTEHANDLE h = NewNote();
        NSFItemSetText(h, "$ProfileName", name, static_cast<WORD>(std::strlen(name)));
        if (user) NSFItemSetText(h, "$ProfileUser", user, static_cast<WORD>(std::strlen(user)));
        NOTEID id = Save(h);
        NSFNoteClose(h);
        return id;
    };
    NOTEID shared = make("CalendarProfile", nullptr);
    NOTEID mine = make("CalendarProfile", "CN=Me/O=Acme");
    NOTEHANDLE h = 0;
    // The name is matched without regard to case. With no user given, the note without
    // $ProfileUser must answer, although the other one has the same name.
    ASSERT_EQ(NSFProfileOpen(db, "calendarprofile", 15, nullptr, 0, FALSE, &h), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    EXPECT_EQ(id, shared);
    NSFNoteClose(h);
    ASSERT_EQ(NSFProfileOpen(db, "CalendarProfile", 15, "CN=Me/O=Acme", 12, FALSE, &h), NOERROR);
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    EXPECT_EQ(id, mine);
    NSFNoteClose(h);
    EXPECT_EQ(NSFProfileOpen(db, "Other", 5, nullptr, 0, FALSE, &h), ERR_NOT_FOUND);
    ASSERT_EQ(NSFProfileDelete(db, "CalendarProfile", 15, nullptr, 0), NOERROR);
    // The user's own profile is still stored, but a call without a user must not fall back to it.
    EXPECT_EQ(NSFProfileOpen(db, "CalendarProfile", 15, nullptr, 0, FALSE, &h), ERR_NOT_FOUND);
    EXPECT_EQ(NSFProfileDelete(db, "CalendarProfile", 15, nullptr, 0), ERR_NOT_FOUND);
}

TEST(IdTables, InsertDeleteScanAndFree) {
    DHANDLE t = 0;
    ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
    BOOL inserted = FALSE;
    // Inserted out of order on purpose; the scan below must give the ids in ascending order.
    for (NOTEID id : {0x20Cu, 0x104u, 0x108u}) ASSERT_EQ(IDInsert(t, id, &inserted), NOERROR);
    EXPECT_EQ(IDInsert(t, 0x104, &inserted), NOERROR);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(IDEntries(t), 3u);
    std::vector<NOTEID> seen;
    NOTEID id = 0;
    // The first call starts the scan, and later ones go on from the id in the variable. Deleting
    // 0x108 while at 0x104 means that the next id is 0x20C.
    for (BOOL first = TRUE; IDScan(t, first, &id); first = FALSE) {
        seen.push_back(id);
        if (id == 0x104) IDDelete(t, 0x108, nullptr);  // deleting ahead of the scan is safe
    }
    EXPECT_EQ(seen, (std::vector<NOTEID>{0x104, 0x20C}));
    BOOL deleted = TRUE;
    // Deleting an absent id is no error; the flag alone tells that nothing was removed.
    EXPECT_EQ(IDDelete(t, 0x999, &deleted), NOERROR);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(IDIsPresent(t, 0x20C));
    EXPECT_EQ(OSMemFree(t), NOERROR);  // OSMemFree frees ID tables too
    // On a freed table the count is simply 0, while an insert reports the bad handle.
    EXPECT_EQ(IDEntries(t), 0u);
    EXPECT_EQ(IDInsert(t, 1, nullptr), ERR_INVALID_HANDLE);
    ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
    EXPECT_EQ(IDDestroyTable(t), NOERROR);
    EXPECT_EQ(IDDestroyTable(t), ERR_INVALID_HANDLE);
}

}  // namespace
