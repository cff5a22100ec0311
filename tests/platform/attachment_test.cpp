/*
 * Attaches files to notes, takes them out again and follows the stored objects behind them through
 * saves, copies, deletions and failures. An attachment has two parts: a "$FILE" item in the note,
 * whose value holds a FILEOBJECT, and an object in the database with the bytes, named by the
 * record's RRV. FileItem reads the record and yields the item's BLOCKID, which the extraction
 * calls need, while the RRV lets a test ask the database whether the object is still there. Object
 * changes made through a note wait for its save, so many checks come in pairs, before and after
 * it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support/scratch_env.h"
#include "support/work_bound.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::ReadFile;
using zvtest::StoreTest;
using zvtest::WriteFile;

class Attachments : public StoreTest {
protected:
    // The hook settings belong to the process, not to the fixture, and a failed ASSERT can leave a
    // test before it resets them. Clearing them here keeps them from reaching the next test.
    void TearDown() override {
        ZVPTestSetExtractFragmentSize(0);
        ZVPTestFailAttach(0, 0);
        ZVPTestFailExtract(0, 0);
        StoreTest::TearDown();
    }

    // The n-th "$FILE" item (from 0) and its FILEOBJECT.
    static bool FileItem(NOTEHANDLE h, int n, BLOCKID *item, FILEOBJECT *fo, std::string *name = nullptr) {
        BLOCKID value{};
        DWORD len = 0;
        STATUS st = NSFItemInfo(h, ITEM_NAME_ATTACHMENT, 5, item, nullptr, &value, &len);
        // Steps from the first item to the n-th, feeding each item back in as the start of the
        // next search. A note with n items or fewer ends in an error status, and the result is
        // false.
        for (int i = 0; i < n && st == NOERROR; ++i)
            st = NSFItemInfoNext(h, *item, ITEM_NAME_ATTACHMENT, 5, item, nullptr, &value, &len);
        if (st) return false;
        auto v = ValueOf(value, len);
        // The value begins with a 2-byte type word. The FILEOBJECT record follows in its canonical
        // bytes, then the file name, which has no terminating null and gets its length from
        // FileNameLength.
        ZVPFileObjectRead(v.data() + 2, fo);
        if (name) name->assign(reinterpret_cast<char *>(v.data()) + 2 + FILEOBJECT_CANONICAL_SIZE, fo->FileNameLength);
        return true;
    }

    // Counts by asking for item 0, 1, 2 and so on until there is none; each call walks from the
    // first item again.
    static int FileItems(NOTEHANDLE h) {
        BLOCKID item{};
        FILEOBJECT fo{};
        int n = 0;
        while (FileItem(h, n, &item, &fo)) ++n;
        return n;
    }

    static STATUS Gather(const BYTE *data, DWORD len, void *ctx) {
        auto *g = static_cast<std::pair<std::string, std::vector<DWORD>> *>(ctx);
        g->first.append(reinterpret_cast<const char *>(data), len);
        // Lengths are noted only where they change: fragments of 7, 7 and 2 bytes give the list 7,
        // 2. The big-file test reads from it that only the last fragment was shorter.
        if (g->second.empty() || g->second.back() != len) g->second.push_back(len);
        return NOERROR;
    }
};

std::string SampleContent(size_t size) {
    // Half random, half repetitive: compressible, but not trivially.
    std::string s(size, '\0');
    std::mt19937 rng(42);
    // Blocks of 4096 bytes take turns: bytes 0 to 4095 repeat abcdefgh, 4096 to 8191 are random.
    // The fixed seed makes the content the same in each run.
    for (size_t i = 0; i < size; ++i) s[i] = (i / 4096) % 2 ? static_cast<char>(rng()) : "abcdefgh"[i % 8];
    return s;
}

TEST_F(Attachments, BigFilesRoundTripCompressedAndNot) {
    // Five megabytes (the sanitizer build takes a share), handed out one byte at a time too.
    const std::string content = SampleContent(static_cast<size_t>(zvtest::Work(5 * 1024 * 1024)) + 3);
    WriteFile(env.path("big.bin"), content);
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("big.bin").c_str(), "plain.bin", 0), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("big.bin").c_str(), "packed.bin", COMPRESS_HUFF), NOERROR);
    NOTEID id = Save(h);
    NSFNoteClose(h);
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &h), NOERROR);

    for (int n = 0; n < 2; ++n) {
        BLOCKID item{};
        FILEOBJECT fo{};
        std::string name;
        ASSERT_TRUE(FileItem(h, n, &item, &fo, &name));
        EXPECT_EQ(name, n == 0 ? "plain.bin" : "packed.bin");
        EXPECT_EQ(fo.FileSize, content.size());
        EXPECT_EQ(fo.HostType, HOST_MSDOS);
        EXPECT_EQ(fo.CompressionType, n == 0 ? COMPRESS_NONE : COMPRESS_HUFF);
        DWORD stored = 0;
        ASSERT_EQ(NSFDbGetObjectSize(db, fo.RRV, OBJECT_FILE, &stored, nullptr, nullptr), NOERROR);
        // The random blocks cannot shrink and the repetitive ones nearly vanish, so about half the
        // size should remain; three quarters leaves room.
        if (n == 0) EXPECT_EQ(stored, content.size());
        else EXPECT_LT(stored, content.size() * 3 / 4);

        std::string out = env.path("out" + std::to_string(n));
        ASSERT_EQ(NSFNoteExtractFile(h, item, out.c_str(), nullptr), NOERROR);
        EXPECT_TRUE(ReadFile(out) == content);
        struct stat sb {};
        ASSERT_EQ(stat(out.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0600u);
        for (DWORD fragment : {1u, 7u, 16000u}) {
            ZVPTestSetExtractFragmentSize(fragment);
            std::pair<std::string, std::vector<DWORD>> got;
            ASSERT_EQ(NSFNoteExtractWithCallback(h, item, nullptr, 0, Gather, &got), NOERROR);
            EXPECT_TRUE(got.first == content) << "fragment " << fragment << " item " << n;
            // Every fragment has the set size but the last.
            EXPECT_EQ(got.second.front(), fragment);
            // With the full 5242883 bytes, fragments of 16000 make 327 whole ones and a rest of
            // 10883, so the list is 16000, 10883. Fragments of 1 leave no rest, and the list has
            // one entry.
            EXPECT_LE(got.second.size(), 2u);
        }
        ZVPTestSetExtractFragmentSize(0);
    }
    NSFNoteClose(h);
}

TEST_F(Attachments, CallbackStatusAbortsTheExtraction) {
    WriteFile(env.path("f.txt"), std::string(100000, 'q'));
    NOTEHANDLE h = NewNote();
    // The 100000 equal letters pack into very little, yet the callback below is called twice:
    // fragments are cut from the unpacked content.
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("f.txt").c_str(), "f.txt", COMPRESS_LZ1), NOERROR);
    BLOCKID item{};
    FILEOBJECT fo{};
    ASSERT_TRUE(FileItem(h, 0, &item, &fo));
    int calls = 0;
    // Stops the extraction at the second call. The 4321 has to come back unchanged, and a count
    // that stays at 2 shows that no fragment was handed out after it.
    auto cb = [](const BYTE *, DWORD, void *ctx) -> STATUS { return ++*static_cast<int *>(ctx) == 2 ? 4321 : 0; };
    EXPECT_EQ(NSFNoteExtractWithCallback(h, item, nullptr, 0, cb, &calls), 4321);
    EXPECT_EQ(calls, 2);
    // The armed failure hits the next extraction and is used up by it, so the same call succeeds
    // right after.
    ZVPTestFailExtract(1, ERR_TEST_HOOK);
    EXPECT_EQ(NSFNoteExtractFile(h, item, env.path("x").c_str(), nullptr), ERR_TEST_HOOK);
    EXPECT_EQ(NSFNoteExtractFile(h, item, env.path("x").c_str(), nullptr), NOERROR);
    NSFNoteClose(h);
}

TEST_F(Attachments, FailedAttachLeavesNothingBehind) {
    NOTEHANDLE h = NewNote();
    EXPECT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("missing.txt").c_str(), "m.txt", 0), ERR_NOEXIST);
    WriteFile(env.path("a.txt"), "abc");
    ZVPTestFailAttach(1, ERR_IO);  // the object write fails
    EXPECT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("a.txt").c_str(), "a.txt", 0), ERR_IO);
    EXPECT_EQ(FileItems(h), 0);
    // The last argument carries the compression and the host type together: HOST_STREAM alone
    // means no compression, while 0 and COMPRESS_HUFF in the big-file test leave the host type at
    // HOST_MSDOS.
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("a.txt").c_str(), nullptr, HOST_STREAM), NOERROR);
    BLOCKID item{};
    FILEOBJECT fo{};
    std::string name;
    ASSERT_TRUE(FileItem(h, 0, &item, &fo, &name));
    EXPECT_EQ(name, "a.txt");  // the path's file name when no stored name is given
    EXPECT_EQ(fo.HostType, HOST_STREAM);
    EXPECT_EQ(fo.CompressionType, COMPRESS_NONE);
    // Object numbers start at 1 in the new database; a leftover of the failed attach would have
    // pushed this one to 2.
    EXPECT_EQ(fo.RRV, 1u);  // the failed attach left no object either
    WORD flags = 0;
    NSFItemQuery(h, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    EXPECT_EQ(flags, 7);
    NSFNoteClose(h);
}

TEST_F(Attachments, DetachedAndDeletedAttachmentsFreeTheirObjects) {
    WriteFile(env.path("a.txt"), "first");
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("a.txt").c_str(), "a.txt", 0), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("a.txt").c_str(), "b.txt", 0), NOERROR);
    NOTEID id = Save(h);
    BLOCKID a{}, b{};
    FILEOBJECT foA{}, foB{};
    ASSERT_TRUE(FileItem(h, 0, &a, &foA));
    ASSERT_TRUE(FileItem(h, 1, &b, &foB));
    // Detaching takes the item out of the open note only. The saved note still refers to the
    // object, so it must not be freed before the next save.
    ASSERT_EQ(NSFNoteDetachFile(h, a), NOERROR);
    DWORD size = 0;
    EXPECT_EQ(NSFDbGetObjectSize(db, foA.RRV, 0, &size, nullptr, nullptr), NOERROR);  // until the save
    Save(h);
    EXPECT_EQ(NSFDbGetObjectSize(db, foA.RRV, 0, &size, nullptr, nullptr), ERR_INVALID_OBJECT);
    NSFNoteClose(h);
    // A copy in the same database shares the object: deleting one note keeps it.
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &h), NOERROR);
    NOTEHANDLE copy = 0;
    ASSERT_EQ(NSFNoteCopy(h, &copy), NOERROR);
    // A new originator ID and a note ID of 0 make the copy a note of its own; with the old ones
    // its save would go to the note it was copied from.
    ORIGINATORID oid{};
    NSFDbGenerateOID(db, &oid);
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NOTEID zero = 0;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);
    NOTEID copyId = Save(copy);
    NSFNoteClose(copy);
    NSFNoteClose(h);
    // The note and its copy both refer to foB's object, so it goes only with the second deletion.
    ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db, foB.RRV, 0, &size, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFNoteDelete(db, copyId, 0), NOERROR);
    EXPECT_EQ(NSFDbGetObjectSize(db, foB.RRV, 0, &size, nullptr, nullptr), ERR_INVALID_OBJECT);
}

// A change made in a copy goes into the note by the swap of their items: the items, and
// the object the copy detached, which the note's save frees. The copy, holding the note's
// old items, frees nothing when closed; item walks follow each note's own items.
TEST_F(Attachments, SwappedItemsTakeTheirDetachedObjectsAlong) {
    WriteFile(env.path("a.txt"), "first");
    NOTEHANDLE h = NewNote();
    NSFItemSetText(h, "Subject", "old", 3);
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("a.txt").c_str(), "a.txt", 0), NOERROR);
    const NOTEID id = Save(h);
    NOTEHANDLE copy = 0;
    ASSERT_EQ(NSFNoteCopy(h, &copy), NOERROR);
    BLOCKID a{};
    FILEOBJECT fo{};
    ASSERT_TRUE(FileItem(copy, 0, &a, &fo));
    ASSERT_EQ(NSFNoteDetachFile(copy, a), NOERROR);
    NSFItemSetText(copy, "Subject", "new", 3);

    ASSERT_EQ(ZVPNoteSwapItems(h, copy), NOERROR);
    char subject[8] = "";
    NSFItemGetText(h, "Subject", subject, sizeof subject);
    EXPECT_STREQ(subject, "new");
    EXPECT_EQ(FileItems(h), 0);
    NSFItemGetText(copy, "Subject", subject, sizeof subject);
    EXPECT_STREQ(subject, "old");
    EXPECT_EQ(FileItems(copy), 1);
    NSFNoteClose(copy);
    DWORD size = 0;
    EXPECT_EQ(NSFDbGetObjectSize(db, fo.RRV, 0, &size, nullptr, nullptr), NOERROR);
    EXPECT_EQ(Save(h), id);
    EXPECT_EQ(NSFDbGetObjectSize(db, fo.RRV, 0, &size, nullptr, nullptr), ERR_INVALID_OBJECT);
    EXPECT_EQ(ZVPNoteSwapItems(h, copy), ERR_INVALID_HANDLE);
    NSFNoteClose(h);
}

TEST_F(Attachments, NotesMovedToAnotherDatabaseTakeTheirObjects) {
    WriteFile(env.path("a.txt"), "moving content");
    ASSERT_EQ(NSFDbCreate("target.nsf"), NOERROR);
    DBHANDLE target = 0;
    ASSERT_EQ(NSFDbOpen("target.nsf", &target), NOERROR);
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("a.txt").c_str(), "a.txt", COMPRESS_HUFF), NOERROR);
    Save(h);
    NOTEHANDLE copy = 0;
    ASSERT_EQ(NSFNoteCopy(h, &copy), NOERROR);
    NSFNoteClose(h);
    // Pointing the copy at the target and clearing its note ID makes the save create it there. The
    // originator ID may stay, as the target has no note with it.
    NSFNoteSetInfo(copy, _NOTE_DB, &target);
    NOTEID zero = 0;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);
    NOTEID id = Save(copy);
    NSFNoteClose(copy);
    // With the source closed, the bytes extracted below can only come from an object that the save
    // made in the target. db is set to 0 because its handle is no longer valid.
    NSFDbClose(db);
    db = 0;
    ASSERT_EQ(NSFNoteOpen(target, id, 0, &h), NOERROR);
    BLOCKID item{};
    FILEOBJECT fo{};
    ASSERT_TRUE(FileItem(h, 0, &item, &fo));
    ASSERT_EQ(NSFNoteExtractFile(h, item, env.path("back.txt").c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(env.path("back.txt")), "moving content");
    NSFNoteClose(h);
    NSFDbClose(target);
}

TEST_F(Attachments, ObjectCalls) {
    DWORD obj = 0;
    // An armed failure fails the n-th allocation, and that one only.
    ZVPTestFailAllocObject(2, ERR_TEST_HOOK);
    ASSERT_EQ(NSFDbAllocObject(db, 10, NOTE_CLASS_DOCUMENT, 0, &obj), NOERROR);
    const DWORD first = obj;
    obj = 0;
    EXPECT_EQ(NSFDbAllocObject(db, 10, NOTE_CLASS_DOCUMENT, 0, &obj), ERR_TEST_HOOK);
    EXPECT_EQ(obj, 0u);
    ASSERT_EQ(NSFDbAllocObject(db, 10, NOTE_CLASS_DOCUMENT, 0, &obj), NOERROR);
    EXPECT_EQ(obj, first + 1) << "the failed call allocated nothing";
    DHANDLE mem = 0;
    ASSERT_EQ(OSMemAlloc(0, 6, &mem), NOERROR);
    std::memcpy(OSLockObject(mem), "ABCDEF", 6);
    OSUnlockObject(mem);
    EXPECT_EQ(NSFDbWriteObject(db, obj, mem, 0, 6), NOERROR);
    // The object has 10 bytes: 6 + 4 just fits, while 7 + 4 would end at 11 and is refused. The
    // offset counts in the object only; the block is read from its start, so bytes 6 to 9 become
    // ABCD.
    EXPECT_EQ(NSFDbWriteObject(db, obj, mem, 6, 4), NOERROR);
    EXPECT_EQ(NSFDbWriteObject(db, obj, mem, 7, 4), ERR_OBJECT_RANGE);
    EXPECT_EQ(NSFDbWriteObject(db, obj, mem, 0, 7), ERR_OBJECT_RANGE);  // more than the block holds
    EXPECT_EQ(NSFDbWriteObject(db, 9999, mem, 0, 1), ERR_INVALID_OBJECT);
    OSMemFree(mem);
    DHANDLE read = 0;
    // A length of 0xFFFFFFFF reads up to the end of the object, whatever its size. The block
    // belongs to the caller, who frees it.
    ASSERT_EQ(NSFDbReadObject(db, obj, 0, 0xFFFFFFFF, &read), NOERROR);
    DWORD size = 0;
    OSMemGetSize(read, &size);
    EXPECT_EQ(std::string(static_cast<char *>(OSLockObject(read)), size), "ABCDEFABCD");
    OSMemFree(read);
    ASSERT_EQ(NSFDbReadObject(db, obj, 8, 2, &read), NOERROR);
    EXPECT_EQ(std::string(static_cast<char *>(OSLockObject(read)), 2), "CD");
    OSMemFree(read);
    // An armed read failure fails the n-th read, giving no block, and that one only.
    ZVPTestFailReadObject(2, ERR_NOTE_CHANGED);
    ASSERT_EQ(NSFDbReadObject(db, obj, 0, 2, &read), NOERROR);
    OSMemFree(read);
    EXPECT_EQ(NSFDbReadObject(db, obj, 0, 2, &read), ERR_NOTE_CHANGED);
    // The earlier read left its handle in this variable; a failed call has to clear it, or a
    // caller might free that block twice.
    EXPECT_EQ(read, 0u);
    ASSERT_EQ(NSFDbReadObject(db, obj, 0, 2, &read), NOERROR);
    EXPECT_EQ(std::string(static_cast<char *>(OSLockObject(read)), 2), "AB");
    OSMemFree(read);
    WORD cls = 0;
    EXPECT_EQ(NSFDbGetObjectSize(db, obj, 0, &size, &cls, nullptr), NOERROR);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);

    // An attachment item built by hand, as callers do: alloc, append, write.
    NOTEHANDLE h = NewNote();
    FILEOBJECT fo{};
    fo.RRV = obj;
    fo.FileNameLength = 5;
    fo.FileSize = 10;
    // Type word, record and name without a terminating null: the layout that FileItem takes apart.
    ASSERT_EQ(OSMemAlloc(0, 2 + FILEOBJECT_CANONICAL_SIZE + 5, &mem), NOERROR);
    auto *p = static_cast<unsigned char *>(OSLockObject(mem));
    WORD type = TYPE_OBJECT;
    std::memcpy(p, &type, 2);
    ZVPFileObjectWrite(&fo, p + 2);
    std::memcpy(p + 2 + FILEOBJECT_CANONICAL_SIZE, "x.bin", 5);
    OSUnlockObject(mem);
    DWORD len = 2 + FILEOBJECT_CANONICAL_SIZE + 5;
    // TRUE hands the block over to the note, so the test does not free it. The refused call
    // further down passes FALSE, and its block stays the test's to free.
    ASSERT_EQ(NSFItemAppendObject(h, 7, "$FILE", 5, BLOCKID{mem, 0}, len, TRUE), NOERROR);
    BLOCKID item{};
    ASSERT_TRUE(FileItem(h, 0, &item, &fo));
    ASSERT_EQ(NSFNoteExtractFile(h, item, env.path("x.bin").c_str(), nullptr), NOERROR);
    EXPECT_EQ(ReadFile(env.path("x.bin")), "ABCDEFABCD");
    fo.RRV = 4242;
    ASSERT_EQ(OSMemAlloc(0, len, &mem), NOERROR);
    p = static_cast<unsigned char *>(OSLockObject(mem));
    std::memcpy(p, &type, 2);
    ZVPFileObjectWrite(&fo, p + 2);
    OSUnlockObject(mem);
    EXPECT_EQ(NSFItemAppendObject(h, 7, "$FILE", 5, BLOCKID{mem, 0}, len, FALSE), ERR_INVALID_OBJECT);
    OSMemFree(mem);
    NSFNoteClose(h);
    // The note was never saved, and closing it left the object alone, so the first free finds it
    // and the second does not.
    EXPECT_EQ(NSFDbFreeObject(db, obj), NOERROR);
    EXPECT_EQ(NSFDbFreeObject(db, obj), ERR_INVALID_OBJECT);
}

// Reads of whole objects, of their starts and of pieces at an offset, and their errors;
// a write shows in the next read.
TEST_F(Attachments, ObjectReads) {
    DWORD obj = 0, empty = 0;
    ASSERT_EQ(NSFDbAllocObject(db, 10, NOTE_CLASS_DOCUMENT, 0, &obj), NOERROR);
    ASSERT_EQ(NSFDbAllocObject(db, 0, NOTE_CLASS_DOCUMENT, 0, &empty), NOERROR);
    // Copies exactly 10 bytes, the object's size, so text must have at least that many. A failed
    // ASSERT_EQ leaves only this lambda, not the test.
    auto write = [&](const char *text) {
        DHANDLE mem = 0;
        ASSERT_EQ(OSMemAlloc(0, 10, &mem), NOERROR);
        std::memcpy(OSLockObject(mem), text, 10);
        OSUnlockObject(mem);
        EXPECT_EQ(NSFDbWriteObject(db, obj, mem, 0, 10), NOERROR);
        OSMemFree(mem);
    };
    // On failure text is left as it was, so the failing cases expect the empty string they began
    // with. The size comes from the block, so a read cut at the object's end shows as a shorter
    // text.
    auto read = [&](DWORD id, DWORD offset, DWORD length, std::string *text) {
        DHANDLE mem = 0;
        const STATUS st = NSFDbReadObject(db, id, offset, length, &mem);
        if (st) return st;
        DWORD size = 0;
        OSMemGetSize(mem, &size);
        text->assign(static_cast<const char *>(OSLockObject(mem)), size);
        OSMemFree(mem);
        return st;
    };
    write("0123456789");
    // The border lies at the size: offset 10 is allowed and gives an empty text, offset 11 is out
    // of range. A length beyond the end is cut, so offset 6 with 0xFFFFFFFF gives 6789. An unknown
    // object is reported as such at offset 0 and 3 alike.
    const struct {
        DWORD id, offset, length;
        STATUS status;
        const char *text;
    } cases[] = {
        {obj, 0, 0xFFFFFFFF, NOERROR, "0123456789"}, {obj, 0, 10, NOERROR, "0123456789"},
        {obj, 0, 4, NOERROR, "0123"},                {obj, 0, 0, NOERROR, ""},
        {obj, 6, 0xFFFFFFFF, NOERROR, "6789"},       {obj, 3, 2, NOERROR, "34"},
        {obj, 10, 5, NOERROR, ""},                   {obj, 11, 1, ERR_OBJECT_RANGE, ""},
        {empty, 0, 0xFFFFFFFF, NOERROR, ""},         {9999, 0, 0xFFFFFFFF, ERR_INVALID_OBJECT, ""},
        {9999, 0, 1, ERR_INVALID_OBJECT, ""},        {9999, 3, 1, ERR_INVALID_OBJECT, ""},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(read(c.id, c.offset, c.length, &text), c.status) << c.id << " " << c.offset << " " << c.length;
        EXPECT_EQ(text, c.text) << c.id << " " << c.offset << " " << c.length;
    }
    write("abcdefghij");
    std::string text;
    EXPECT_EQ(read(obj, 0, 0xFFFFFFFF, &text), NOERROR);
    EXPECT_EQ(text, "abcdefghij");
    ASSERT_EQ(NSFDbFreeObject(db, obj), NOERROR);
    EXPECT_EQ(read(obj, 0, 0xFFFFFFFF, &text), ERR_INVALID_OBJECT);
}

TEST_F(Attachments, DamagedCompressedAttachmentsNeedTheTolerantFlag) {
    // Marked compressed but holding the plain bytes, stored size not below the file size.
    const std::string content = "plain bytes that were never deflated";
    DWORD obj = 0;
    ASSERT_EQ(NSFDbAllocObject(db, static_cast<DWORD>(content.size()), 1, 0, &obj), NOERROR);
    DHANDLE mem = 0;
    OSMemAlloc(0, static_cast<DWORD>(content.size()), &mem);
    std::memcpy(OSLockObject(mem), content.data(), content.size());
    OSUnlockObject(mem);
    ASSERT_EQ(NSFDbWriteObject(db, obj, mem, 0, static_cast<DWORD>(content.size())), NOERROR);
    OSMemFree(mem);
    NOTEHANDLE h = NewNote();
    FILEOBJECT fo{};
    fo.RRV = obj;
    fo.FileNameLength = 3;
    // The record claims compression, but the object holds the 36 plain bytes, as many as FileSize
    // says.
    fo.CompressionType = COMPRESS_HUFF;
    fo.FileSize = static_cast<DWORD>(content.size());
    unsigned char value[2 + FILEOBJECT_CANONICAL_SIZE + 3];
    WORD type = TYPE_OBJECT;
    std::memcpy(value, &type, 2);
    ZVPFileObjectWrite(&fo, value + 2);
    std::memcpy(value + 2 + FILEOBJECT_CANONICAL_SIZE, "d.x", 3);
    DHANDLE v = 0;
    OSMemAlloc(0, sizeof value, &v);
    std::memcpy(OSLockObject(v), value, sizeof value);
    OSUnlockObject(v);
    ASSERT_EQ(NSFItemAppendObject(h, 7, "$FILE", 5, BLOCKID{v, 0}, sizeof value, TRUE), NOERROR);
    BLOCKID item{};
    ASSERT_TRUE(FileItem(h, 0, &item, &fo));
    std::string out = env.path("d.x");
    EXPECT_EQ(NSFNoteExtractFile(h, item, out.c_str(), nullptr), ERR_BAD_VALUE);
    struct stat sb {};
    EXPECT_NE(stat(out.c_str(), &sb), 0);  // no partial file left
    // An earlier file of the name stays as it was, and no temporary is left beside it.
    WriteFile(out, "earlier");
    // Extraction makes its files with mode 0600, so finding 0644 afterwards shows that the earlier
    // file was not replaced, not even by one with the same content.
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    EXPECT_EQ(NSFNoteExtractFile(h, item, out.c_str(), nullptr), ERR_BAD_VALUE);
    EXPECT_EQ(ReadFile(out), "earlier");
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    for (const auto &entry : std::filesystem::directory_iterator(env.dir()))
        EXPECT_EQ(entry.path().filename().string().find(".zvtmp"), std::string::npos) << entry.path();
    // With the tolerant flag, stored bytes that do not unpack are taken as the content itself.
    ASSERT_EQ(NSFNoteExtractFileExt(h, item, out.c_str(), nullptr, EXTRACT_TOLERANT), NOERROR);
    EXPECT_EQ(ReadFile(out), content);
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);  // made anew, private
    NSFNoteClose(h);
}

// An extraction killed at any point leaves the earlier file whole or the new one whole under
// the name, never a cut one; a link at the name is replaced, not written through.
TEST_F(Attachments, AKilledExtractionNeverLeavesACutFile) {
    std::string content(3 << 20, '\0');
    std::mt19937 random(7);
    for (char &c : content) c = static_cast<char>(random());
    WriteFile(env.path("big.bin"), content);
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFNoteAttachFile(h, "$FILE", 5, env.path("big.bin").c_str(), "big.bin", COMPRESS_LZ1), NOERROR);
    BLOCKID item{};
    FILEOBJECT fo{};
    ASSERT_TRUE(FileItem(h, 0, &item, &fo));
    const std::string out = env.path("out.bin"), aimed = env.path("aimed.txt");
    WriteFile(aimed, "the link's file");
    ASSERT_EQ(symlink(aimed.c_str(), out.c_str()), 0);
    ASSERT_EQ(NSFNoteExtractFile(h, item, out.c_str(), nullptr), NOERROR);
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_EQ(ReadFile(aimed), "the link's file");
    for (int kill = 0; kill < 5; ++kill) {
        WriteFile(out, "earlier");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            for (int round = 0;; ++round) {
                // The mark is sent once round 0 has returned, so the kill comes after at least one
                // finished extraction. The loop has no end, so the child cannot run on into the
                // rest of the test; it ends by the signal or, if the pipe fails, by _exit.
                if (round == 1 && write(ready[1], "r", 1) != 1) _exit(1);
                NSFNoteExtractFile(h, item, out.c_str(), nullptr);
            }
        }
        // The parent drops its writing end, or the read below would wait for ever if the child
        // died before sending the mark.
        close(ready[1]);
        char mark;
        ASSERT_EQ(read(ready[0], &mark, 1), 1);
        close(ready[0]);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Only once the child is reaped is it sure that nothing writes to the file any more.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string now = ReadFile(out);
        EXPECT_TRUE(now == content || now == "earlier") << now.size() << " bytes";
    }
    NSFNoteClose(h);
}

TEST_F(Attachments, OleObjects) {
    WriteFile(env.path("ole.bin"), "ole bytes");
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFNoteAttachOLE2Object(h, "EXT12345", env.path("ole.bin").c_str()), NOERROR);
    BLOCKID item{};
    FILEOBJECT fo{};
    ASSERT_TRUE(FileItem(h, 0, &item, &fo));
    EXPECT_EQ(fo.HostType, HOST_OLE);
    // The name matches in another letter case too, but only as a whole: EXT1234 below is one
    // character short and finds nothing.
    ASSERT_EQ(NSFNoteExtractOLE2Object(h, "ext12345", env.path("back.bin").c_str()), NOERROR);
    EXPECT_EQ(ReadFile(env.path("back.bin")), "ole bytes");
    EXPECT_EQ(NSFNoteDeleteOLE2Object(h, "EXT1234", 1, nullptr), ERR_ITEM_NOT_FOUND);  // equal length only
    EXPECT_EQ(NSFNoteDeleteOLE2Object(h, "EXT12345", 1, nullptr), NOERROR);
    EXPECT_EQ(NSFNoteDeleteOLE2Object(h, "EXT12345", 1, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(FileItems(h), 0);
    NSFNoteClose(h);
}

}  // namespace
