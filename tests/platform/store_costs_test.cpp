// What a stored read costs, counted without a clock: the system calls the stores make per
// note read and per attachment read, at two sizes of a database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "zvp/object.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::ScratchEnv;

// A database of `count` memos, each with one small attachment; their ids.
std::vector<NOTEID> Memos(ScratchEnv &env, const std::string &name, int count) {
    const std::string file = env.path("attached.txt");
    zvtest::WriteFile(file, std::string(300, 'a'));
    EXPECT_EQ(NSFDbCreate(name.c_str()), NOERROR);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(name.c_str(), &db), NOERROR);
    std::vector<NOTEID> ids;
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
        const std::string subject = "memo " + std::to_string(i);
        EXPECT_EQ(NSFItemSetText(n, "Subject", subject.c_str(), static_cast<WORD>(subject.size())), NOERROR);
        EXPECT_EQ(NSFNoteAttachFile(n, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, file.c_str(), "a.txt",
                                    COMPRESS_NONE),
                  NOERROR);
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        ids.push_back(id);
        NSFNoteClose(n);
    }
    NSFDbClose(db);
    return ids;
}

STATUS CountBytes(const BYTE *, DWORD length, void *ctx) {
    *static_cast<size_t *>(ctx) += length;
    return NOERROR;
}

struct Costs {
    double perNote = 0;        // system calls per note opened and closed
    double perAttachment = 0;  // system calls per attachment read
};

// Reads every memo's note, then every memo's attachment, counting the stores' system calls.
Costs Measure(ScratchEnv &env, int count) {
    const std::string name = "costs-" + std::to_string(count) + ".nsf";
    const std::vector<NOTEID> ids = Memos(env, name, count);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(name.c_str(), &db), NOERROR);
    NOTEHANDLE warm = 0;  // the first read of a connection sets it up
    EXPECT_EQ(NSFNoteOpen(db, ids[0], 0, &warm), NOERROR);
    NSFNoteClose(warm);
    Costs costs;
    DWORD before = ZVPTestStoreSystemCalls();
    for (NOTEID id : ids) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteOpen(db, id, 0, &n), NOERROR);
        NSFNoteClose(n);
    }
    costs.perNote = static_cast<double>(ZVPTestStoreSystemCalls() - before) / count;
    std::vector<NOTEHANDLE> notes(ids.size());
    std::vector<BLOCKID> items(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(NSFNoteOpen(db, ids[i], 0, &notes[i]), NOERROR);
        BLOCKID value{};
        WORD type = 0;
        DWORD length = 0;
        EXPECT_EQ(NSFItemInfo(notes[i], ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &items[i], &type,
                              &value, &length),
                  NOERROR);
    }
    size_t bytes = 0;
    before = ZVPTestStoreSystemCalls();
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(NSFNoteExtractWithCallback(notes[i], items[i], nullptr, 0, CountBytes, &bytes), NOERROR);
    costs.perAttachment = static_cast<double>(ZVPTestStoreSystemCalls() - before) / count;
    EXPECT_EQ(bytes, 300u * ids.size());
    for (NOTEHANDLE n : notes) NSFNoteClose(n);
    NSFDbClose(db);
    return costs;
}

// A note read is one read transaction with the check that the file at the path is still the
// one read, and an attachment (of one piece) one more; neither grows with the database.
TEST(StoreCosts, SystemCallsPerNoteAndPerAttachment) {
    ScratchEnv env;
    const Costs small = Measure(env, 40);
    const Costs large = Measure(env, 400);
    EXPECT_LE(large.perNote, 3.5);
    EXPECT_LE(large.perAttachment, 4.0);
    EXPECT_LE(large.perNote, 1.2 * small.perNote);
    EXPECT_LE(large.perAttachment, 1.2 * small.perAttachment);
    RecordProperty("per_note", std::to_string(large.perNote));
    RecordProperty("per_attachment", std::to_string(large.perAttachment));
    std::printf("system calls per note %.2f (%.2f at 40), per attachment %.2f (%.2f at 40)\n", large.perNote,
                small.perNote, large.perAttachment, small.perAttachment);
}

// One memo with a file of each size (MB) stored as it is; the store's system calls per
// MB of each read whole through the extraction, and through NSFDbReadObject in the
// 16,000-byte pieces a copy of an object moves.
struct LargeReads {
    double extractPerMB[2] = {};
    double piecesPerMB[2] = {};
};

LargeReads MeasureLargeReads(const size_t (&megabytes)[2]) {
    LargeReads costs;
    EXPECT_EQ(NSFDbCreate("large.nsf"), NOERROR);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen("large.nsf", &db), NOERROR);
    NOTEHANDLE n = 0;
    EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
    for (size_t mb : megabytes) {
        // An object of zeros (as it is allocated) under a file object of its size.
        FILEOBJECT object{};
        object.ObjectType = OBJECT_FILE;
        object.FileSize = static_cast<DWORD>(mb << 20);
        EXPECT_EQ(NSFDbAllocObject(db, object.FileSize, NOTE_CLASS_DOCUMENT, 0, &object.RRV), NOERROR);
        const std::string name = std::to_string(mb) + ".bin";
        object.FileNameLength = static_cast<WORD>(name.size());
        std::string value(2 + FILEOBJECT_CANONICAL_SIZE, '\0');
        value[0] = TYPE_OBJECT;
        ZVPFileObjectWrite(&object, value.data() + 2);
        value += name;
        DHANDLE block = NULLHANDLE;
        EXPECT_EQ(OSMemAlloc(0, static_cast<DWORD>(value.size()), &block), NOERROR);
        std::memcpy(OSLockObject(block), value.data(), value.size());
        OSUnlockObject(block);
        EXPECT_EQ(NSFItemAppendObject(n, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, ITEM_NAME_ATTACHMENT,
                                      sizeof ITEM_NAME_ATTACHMENT - 1, BLOCKID{block, 0},
                                      static_cast<DWORD>(value.size()), TRUE),
                  NOERROR);
    }
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS st = NSFItemInfo(n, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr, &value, &length);
    for (int i = 0; i < 2 && st == NOERROR; ++i) {
        const double mb = static_cast<double>(megabytes[i]);
        FILEOBJECT object{};
        ZVPFileObjectRead(static_cast<const BYTE *>(OSLockObject(value.pool)) + value.block + 2, &object);
        OSUnlockObject(value.pool);
        size_t bytes = 0;
        DWORD before = ZVPTestStoreSystemCalls();
        EXPECT_EQ(NSFNoteExtractWithCallback(n, item, nullptr, 0, CountBytes, &bytes), NOERROR);
        costs.extractPerMB[i] = (ZVPTestStoreSystemCalls() - before) / mb;
        EXPECT_EQ(bytes, megabytes[i] << 20);
        before = ZVPTestStoreSystemCalls();
        for (DWORD offset = 0; offset < object.FileSize;) {
            const DWORD piece = std::min<DWORD>(16000, object.FileSize - offset);
            DHANDLE block = NULLHANDLE;
            if (NSFDbReadObject(db, object.RRV, offset, piece, &block) != NOERROR) break;
            OSMemFree(block);
            offset += piece;
        }
        costs.piecesPerMB[i] = (ZVPTestStoreSystemCalls() - before) / mb;
        st = NSFItemInfoNext(n, item, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, nullptr, &value,
                             &length);
    }
    NSFNoteClose(n);
    NSFDbClose(db);
    return costs;
}

// Reading an attachment costs the same per byte whatever its size: one handle of the object
// serves every piece of one read, where a handle of its own for each piece would walk the
// object's pages from the first again.
TEST(StoreCosts, SystemCallsPerMegabyteOfALargeAttachment) {
    ScratchEnv env;
    const size_t sizes[2] = {5, 50};
    const LargeReads costs = MeasureLargeReads(sizes);
    EXPECT_LE(costs.extractPerMB[1], 1.2 * costs.extractPerMB[0]);
    EXPECT_LE(costs.piecesPerMB[1], 1.2 * costs.piecesPerMB[0]);
    std::printf("system calls per MB extracted %.1f at 50 MB (%.1f at 5 MB), read in pieces %.1f (%.1f)\n",
                costs.extractPerMB[1], costs.extractPerMB[0], costs.piecesPerMB[1], costs.piecesPerMB[0]);
}

}  // namespace

namespace {

// The attachment of memo `id` as NSFNoteExtractWithCallback reads it: its text, or "status N".
std::string Extracted(NOTEHANDLE n) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    if (STATUS st = NSFItemInfo(n, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, &type, &value,
                                &length))
        return "no attachment " + std::to_string(st);
    std::string text;
    const auto append = [](const BYTE *p, DWORD size, void *ctx) -> STATUS {
        static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(p), size);
        return NOERROR;
    };
    if (STATUS st = NSFNoteExtractWithCallback(n, item, nullptr, 0, append, &text)) return "status " + std::to_string(st);
    return text;
}

// A database of one memo whose attachment holds `content`, at `name`; the memo's id.
NOTEID OneMemo(ScratchEnv &env, const std::string &name, const std::string &content) {
    const std::string file = env.path(name + ".txt");
    zvtest::WriteFile(file, content);
    EXPECT_EQ(NSFDbCreate(name.c_str()), NOERROR);
    DBHANDLE db = 0;
    EXPECT_EQ(NSFDbOpen(name.c_str(), &db), NOERROR);
    NOTEHANDLE n = 0;
    EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
    EXPECT_EQ(NSFNoteAttachFile(n, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, file.c_str(), "a.txt",
                                COMPRESS_NONE),
              NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    NSFDbClose(db);
    return id;
}

// A note's attachment is read from the file the note was read from. Another file renamed
// over the path meanwhile (the same note and object ids, other bytes) fails the read as a
// changed note rather than handing over the other file's object; so does the note saved
// again by another writer, its object released. An object missing from a note that did not
// change is a damaged note, and says so.
TEST(StoreReads, ANotesObjectsComeFromTheFileItWasReadFrom) {
    ScratchEnv env;
    const NOTEID a = OneMemo(env, "a.nsf", "version A");
    const NOTEID b = OneMemo(env, "b.nsf", "version B");
    ASSERT_EQ(a, b);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("a.nsf", &db), NOERROR);
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteOpen(db, a, 0, &n), NOERROR);
    EXPECT_EQ(Extracted(n), "version A");
    ASSERT_EQ(std::rename(env.path("b.nsf").c_str(), env.path("a.nsf").c_str()), 0);
    EXPECT_EQ(Extracted(n), "status " + std::to_string(ERR_NOTE_CHANGED));
    NSFNoteClose(n);
    // Read again, the note is the new file's, whole.
    ASSERT_EQ(NSFNoteOpen(db, a, 0, &n), NOERROR);
    EXPECT_EQ(Extracted(n), "version B");
    NSFNoteClose(n);

    // Another connection saves the note again (a new sequence) and releases its object.
    ASSERT_EQ(NSFNoteOpen(db, a, 0, &n), NOERROR);
    {
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(env.path("a.nsf").c_str(), &other), SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);
        EXPECT_EQ(sqlite3_exec(other,
                               "UPDATE notes SET sequence = sequence + 1; DELETE FROM objects; "
                               "DELETE FROM note_objects",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
    }
    EXPECT_EQ(Extracted(n), "status " + std::to_string(ERR_NOTE_CHANGED));
    NSFNoteClose(n);
    // The same note, read as it now is: its object is missing though nothing changes.
    ASSERT_EQ(NSFNoteOpen(db, a, 0, &n), NOERROR);
    EXPECT_EQ(Extracted(n), "status " + std::to_string(ERR_INVALID_OBJECT));
    NSFNoteClose(n);
    NSFDbClose(db);
}

}  // namespace
