/*
 * Drives the session memory pool through its C-style functions and checks size classes, reuse,
 * trimming, logged reports and the end of a session. The Pool fixture gives a test a new scratch
 * environment and session, and two derived fixtures add an ini setting before that session is
 * built. Results are read from the returned blocks, from TavixCheckAllocated, by walking
 * session->priv->pool_list, or from the lines a LogCapture gathers. Many expected counts include
 * the free 65,406-byte block that a new session starts with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "log_capture.h"
#include "support/scratch_env.h"
#include "toolkit/session/pool.h"
#include "zvp/testhooks.h"

namespace {

class Pool : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so block counts and positions start from the
    // same state whatever ran before.
    explicit Pool(const std::string &ini = "") : env_(ini), session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
    }
    // The flag is global to the process: left at 1, it would also silence the leak lines that
    // later tests expect. The reset happens here so that it runs even when a test stops at a
    // failed ASSERT.
    void TearDown() override { GlobalSuppressMessages = 0; }

    // Outputs that are not wanted are passed as null. The count covers blocks handed out and not
    // yet released.
    DWORD InUse() {
        DWORD n = 0;
        TavixCheckAllocated(session.get(), nullptr, nullptr, &n, nullptr);
        return n;
    }
    // Free blocks count here too, so releasing a block for reuse leaves this number as it was.
    DWORD Blocks() {
        DWORD n = 0;
        TavixCheckAllocated(session.get(), &n, nullptr, nullptr, nullptr);
        return n;
    }

    // Declared before the session, so the settings are in place when the session is built and
    // outlive it: members are destroyed in reverse order.
    zvtest::ScratchEnv env_;
    std::unique_ptr<ZADLsiSession> session;
};

// The setting goes through the base constructor because the session is created there; adding it in
// this constructor's body would come after InitializeProduct.
class PoolReleasingMemory : public Pool {
protected:
    PoolReleasingMemory() : Pool("ZUVOReleaseMemory=1\n") {}
};

class PoolOldModel : public Pool {
protected:
    PoolOldModel() : Pool("ZUVOOldMemoryModel=1\n") {}
};

}  // namespace

TEST_F(Pool, StartsWithOneFreeBlockOfTheLargestClass) {
    // inUse starts at 9 so that the expected 0 can only come from the call having written it.
    DWORD count = 0, bytes = 0, inUse = 9;
    TavixCheckAllocated(session.get(), &count, &bytes, &inUse, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 65406u);
    EXPECT_EQ(inUse, 0u);
}

TEST_F(Pool, RequestsGetTheirSizeClass) {
    struct Case {
        DWORD request, block;
        WORD kind;
    };
    // Many sizes sit on either side of a class limit: 32 still fits the 32-byte class while 33
    // moves to 128, and 65,406 is the last size before heap blocks. For those, 100,000 needs more
    // than 6 x 16,384 = 98,304, so it gets 7 x 16,384 = 114,688.
    const Case cases[] = {
        {1, 1, TAVIX_KIND_CONSTANT},
        {2, 32, TAVIX_KIND_MEMORY},
        {32, 32, TAVIX_KIND_MEMORY},
        {33, 128, TAVIX_KIND_MEMORY},
        {256, 256, TAVIX_KIND_MEMORY},
        {257, 512, TAVIX_KIND_MEMORY},
        {4096, 4096, TAVIX_KIND_MEMORY},
        {4097, 6144, TAVIX_KIND_MEMORY},
        {16384, 16384, TAVIX_KIND_MEMORY},
        {16385, 32768, TAVIX_KIND_MEMORY},
        {49152, 49152, TAVIX_KIND_MEMORY},
        {49153, 65406, TAVIX_KIND_MEMORY},
        {65406, 65406, TAVIX_KIND_MEMORY},
        // Above the largest class: a block of at least the size asked for, rounded up to
        // a multiple of 16,384.
        {65407, 65536, TAVIX_KIND_HEAP},
        {100000, 114688, TAVIX_KIND_HEAP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        tavix_allocation *b = TavixAllocate(session.get(), __LINE__, "pooltest", c.request, 1);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, c.block);
        EXPECT_EQ(b->kind, c.kind);
        ASSERT_NE(b->data, nullptr);
        std::memset(b->data, 0x5A, c.request);  // the whole request is writable
        TavixDeallocate(session.get(), b);
    }
    EXPECT_EQ(InUse(), 0u);
}

// Each call leaves out or spoils one argument and keeps the rest valid, so a null result can be
// put down to that argument alone.
TEST_F(Pool, MissingArgumentsGiveNull) {
    EXPECT_EQ(TavixAllocate(nullptr, 1, "x", 10, 0), nullptr);
    EXPECT_EQ(TavixAllocate(session.get(), 1, nullptr, 10, 0), nullptr);
    EXPECT_EQ(TavixAllocate(session.get(), 1, "", 10, 0), nullptr);  // an empty tag would read as free
    EXPECT_EQ(TavixAllocate(session.get(), 1, "x", 0, 0), nullptr);
    EXPECT_EQ(TavixAllocatePtr(session.get(), 1, "x", -5, 0), nullptr);
}

TEST_F(Pool, FreedBlockIsReusedForItsClassOnly) {
    tavix_allocation *a = TavixAllocate(session.get(), 10, "reuse", 100, 0);
    ASSERT_NE(a, nullptr);
    std::memset(a->data, 0xEE, 100);
    // Releases by data pointer, so the pool has to find the block that owns it. The block's header
    // is still readable afterwards because the pool keeps it for reuse; an empty tag marks it as
    // free.
    TavixDeallocatePtr(session.get(), a->data);
    EXPECT_EQ(a->file[0], '\0');
    EXPECT_EQ(a->line, 0);

    // The free block has 128 bytes, too few for 300, so it must be passed over.
    tavix_allocation *other = TavixAllocate(session.get(), 11, "reuse", 300, 0);  // class 512
    EXPECT_NE(other, a);
    tavix_allocation *again = TavixAllocate(session.get(), 12, "reuse", 120, 1);  // class 128
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->line, 12);
    EXPECT_STREQ(again->file, "reuse");
    EXPECT_EQ(again->data[0], 0);  // zero-fill covers the reused block
    // Byte 127 lies past the 120 asked for: TavixAllocate zero-fills to the end of the block, not
    // just the request.
    EXPECT_EQ(again->data[127], 0);
}

TEST_F(Pool, AReusedPointerBlockIsZeroFilledOverTheBytesAskedFor) {
    BYTE *dirty = TavixAllocatePtr(session.get(), 1, "dirty", 400, 0);  // class 512
    ASSERT_NE(dirty, nullptr);
    // Dirties all 512 bytes of the class, not just the 400 asked for, so the next holder of the
    // block starts from non-zero bytes.
    std::memset(dirty, 0xEE, 512);
    TavixDeallocatePtr(session.get(), dirty);
    BYTE *zeroed = TavixAllocatePtr(session.get(), 2, "zeroed", 300, 1);
    // Getting the same memory back is a precondition of the loop below: zeros in a different block
    // would prove nothing about the fill. The loop stops at 300 because the bytes after the
    // request are not promised here.
    ASSERT_EQ(zeroed, dirty);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(zeroed[i], 0) << i;
}

TEST_F(Pool, FileTagKeepsNineCharacters) {
    tavix_allocation *b = TavixAllocate(session.get(), 7, "averylongfilename.cpp", 40, 0);
    ASSERT_NE(b, nullptr);
    // The stored tag is what the reports print, so two files whose names share their first nine
    // characters look the same there.
    EXPECT_STREQ(b->file, "averylong");
}

TEST_F(Pool, HeapBlocksAreReusedWhenCloseInSize) {
    BYTE *p = TavixAllocatePtr(session.get(), 1, "large", 70000, 0);  // 81,920 bytes
    ASSERT_NE(p, nullptr);
    TavixDeallocatePtr(session.get(), p);
    // 70,000 and 80,000 both round up to 5 x 16,384 = 81,920, so the freed block fits exactly.
    EXPECT_EQ(TavixAllocatePtr(session.get(), 2, "large", 80000, 0), p);  // same rounded size
    TavixDeallocatePtr(session.get(), p);
    BYTE *q = TavixAllocatePtr(session.get(), 3, "large", 200000, 0);  // larger: a new block
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    std::memset(q, 1, 200000);
    // A free block at most about twice the size serves a smaller large request.
    TavixDeallocatePtr(session.get(), q);  // 212,992 bytes
    // The free 81,920-byte block is too small. The 212,992-byte one is below twice 163,840
    // (327,680), so it is taken, and it keeps its real size instead of shrinking to the request.
    tavix_allocation *r = TavixAllocate(session.get(), 4, "large", 150000, 0);  // rounds to 163,840
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data, q);
    EXPECT_EQ(r->size, 212992u);
    // A block more than twice the size is left for larger requests.
    TavixDeallocate(session.get(), r);
    // Twice 98,304 is 196,608, less than the 212,992 bytes of the free block, and 81,920 is too
    // small, so neither free block serves and a new one is made.
    tavix_allocation *t = TavixAllocate(session.get(), 5, "large", 90000, 0);  // 98,304
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->data, q);
    EXPECT_EQ(t->size, 98304u);
}

TEST_F(Pool, PoolListStaysLargestFirst) {
    // The sizes come in mixed order so that blocks have to be inserted at different places. With
    // the starting block the list should read 311,296, 81,920, 65,406, 6,144 and then three times
    // 128; equal neighbours are why the check allows equality.
    for (DWORD size : {100u, 70000u, 5000u, 40u, 300000u, 100u})
        ASSERT_NE(TavixAllocate(session.get(), 1, "order", size, 0), nullptr);
    DWORD last = 0xFFFFFFFFu;
    for (tavix_allocation *b = session->priv->pool_list; b; b = b->next) {
        EXPECT_LE(b->size, last);
        last = b->size;
    }
}

TEST_F(Pool, CopyOfTextAndTheSharedEmptyString) {
    char *copy = TavixAllocatePtrAndCopy(session.get(), 1, "copy", "hello world", 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello world");
    // A length of 5 cuts the copy and ends it with a NUL, while the 0 above takes the whole text.
    char *cut = TavixAllocatePtrAndCopy(session.get(), 1, "copy", "hello world", 5);
    EXPECT_STREQ(cut, "hello");
    // A NUL inside the requested length ends the copy; the rest is NULs.
    char *shortText = TavixAllocatePtrAndCopy(session.get(), 1, "copy", "ab", 20);
    ASSERT_NE(shortText, nullptr);
    // Index 20 is included: a requested length of 20 leaves room for 20 characters and the final
    // NUL.
    for (int i = 2; i <= 20; ++i) EXPECT_EQ(shortText[i], '\0');

    // Taken before the shared empty string is handed out, since neither handing it out nor
    // releasing it may change the totals.
    DWORD blocksBefore = Blocks();
    DWORD inUseBefore = InUse();
    char *empty = TavixAllocatePtrAndCopy(session.get(), 1, "copy", "", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(empty, reinterpret_cast<char *>(session->priv->constant_block->data));
    EXPECT_EQ(TavixAllocatePtrAndCopy(session.get(), 1, "copy", "", 0), empty);
    LogCapture log;
    TavixDeallocatePtr(session.get(), empty);  // ignored, nothing logged
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Blocks(), blocksBefore);
    EXPECT_EQ(InUse(), inUseBefore);
    EXPECT_EQ(TavixAllocatePtrAndCopy(session.get(), 1, "copy", nullptr, 0), nullptr);
}

TEST_F(Pool, ForeignPointerIsReportedAndLeftAlone) {
    BYTE *p = TavixAllocatePtr(session.get(), 55, "owner", 200, 0);
    ASSERT_NE(p, nullptr);
    LogCapture log;
    // The pointer lies inside the block but is not its start, so it matches no allocation. The
    // second line names the surrounding block as a hint, with its class size of 256 and not the
    // 200 requested.
    TavixDeallocatePtr(session.get(), p + 10);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Attempted to deallocate a pointer not allocated through system.");
    EXPECT_EQ(log.lines[1], "1) Might be related to item of size 256 allocated at line 55 in file owner");
    EXPECT_EQ(InUse(), 1u);  // the block is still in use
}

TEST_F(PoolReleasingMemory, ReleasedBlockHasNoDataUntilHandedOutAgain) {
    tavix_allocation *b = TavixAllocate(session.get(), 1, "release", 1000, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->data, nullptr);
    // With this setting a release gives up the data but keeps the header in the pool, so b can
    // still be read, and the next request of that class gives the same header new data.
    TavixDeallocate(session.get(), b);
    EXPECT_EQ(b->data, nullptr);
    tavix_allocation *again = TavixAllocate(session.get(), 1, "release", 1000, 1);
    EXPECT_EQ(again, b);
    EXPECT_NE(b->data, nullptr);
}

TEST_F(PoolOldModel, BlocksComeFromHandleMemory) {
    tavix_allocation *b = TavixAllocate(session.get(), 1, "old", 1000, 0);
    ASSERT_NE(b, nullptr);
    // The kind shows which path made the block: under the default settings the size-class requests
    // carry TAVIX_KIND_MEMORY.
    EXPECT_EQ(b->kind, TAVIX_KIND_OSMEM);
    EXPECT_NE(b->data, nullptr);
}

TEST_F(Pool, FreeUpExcessForcedKeepsOnlyBlocksInUse) {
    std::vector<BYTE *> held;
    for (int i = 0; i < 20; ++i) held.push_back(TavixAllocatePtr(session.get(), i, "trim", 100 + i * 1000, 0));
    for (int i = 0; i < 20; i += 2) TavixDeallocatePtr(session.get(), held[i]);
    // A forced trim ignores the thresholds. The ten released blocks go and so does the free block
    // from the session's start, which leaves exactly the ten odd entries.
    TavixFreeUpExcess(session.get(), 1, 0);
    DWORD count = 0, inUse = 0;
    TavixCheckAllocated(session.get(), &count, nullptr, &inUse, nullptr);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(inUse, 10u);
    for (int i = 1; i < 20; i += 2) held[i][0] = 1;  // still usable
}

// Every class's run is dropped when its last block is freed and made again by the next
// request: a block of each class (and a heap size) is handed out, freed and reused across
// a forced trim, and the pool list stays largest first.
TEST_F(Pool, EveryClassIsReusedAfterItsBlocksWereFreed) {
    // Each size equals its block size, so the size handed out can be compared directly with the
    // request. The last two, 4 and 7 times 16,384, are heap sizes.
    const DWORD classes[] = {32,    128,   256,   512,   1024,  1536,  2048,  2560,  3072,
                             3584,  4096,  6144,  8192,  10240, 12288, 14336, 16384, 32768,
                             49152, 65406, 65536, 114688};
    // The second round starts from an empty pool, without even the session's first block, so each
    // class must be built up again from nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<tavix_allocation *> held;
        for (DWORD size : classes) {
            tavix_allocation *b = TavixAllocate(session.get(), __LINE__, "classes", size, 0);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->size, size);
            b->data[size - 1] = 1;
            held.push_back(b);
        }
        for (tavix_allocation *b : held) TavixDeallocatePtr(session.get(), b->data);
        // Freed blocks come back for their own class.
        for (size_t i = 0; i < held.size(); ++i) {
            // Each block taken here stays in use until the loop ends, so none can be returned
            // twice. The free 114,688-byte block is under twice 65,536 and could serve that
            // request too, but the exact size is expected to win.
            tavix_allocation *again = TavixAllocate(session.get(), __LINE__, "classes", classes[i], 0);
            EXPECT_EQ(again, held[i]);
        }
        for (tavix_allocation *b : held) TavixDeallocate(session.get(), b);
        DWORD previous = 0xFFFFFFFF;
        for (tavix_allocation *b = session->priv->pool_list; b; b = b->next) {
            EXPECT_LE(b->size, previous);
            previous = b->size;
        }
        TavixFreeUpExcess(session.get(), 1, 0);
        EXPECT_EQ(Blocks(), 0u);
    }
}

// Releases find their blocks among many, whatever the order: the pool's table of owners
// grows past its first size and closes the gaps its removals leave.
TEST_F(Pool, EveryPointerIsReleasedAmongManyInAnyOrder) {
    constexpr DWORD kBlocks = 1000;  // the table nearly half full, with many shared probe runs
    std::vector<BYTE *> held;
    for (DWORD i = 0; i < kBlocks; ++i) {
        // Sizes start at 2 to stay clear of the constant block given for a request of 1, and
        // spread up to at most 3,001 so that many classes take part.
        BYTE *p = TavixAllocatePtr(session.get(), i, "many", 2 + (i * 37) % 3000, 0);
        ASSERT_NE(p, nullptr);
        held.push_back(p);
    }
    EXPECT_EQ(InUse(), kBlocks);
    size_t released = 0;
    // Step 3 releases 334 blocks, step 2 the 333 even positions still held, and step 1 the last
    // 333, so removals are scattered among live entries instead of running in order of allocation.
    for (size_t step : {3u, 2u, 1u}) {
        for (size_t i = 0; i < held.size(); i += step) {
            if (!held[i]) continue;
            TavixDeallocatePtr(session.get(), held[i]);
            held[i] = nullptr;
            ++released;
            // Counting after each release shows a missed or doubled one at the very step where it
            // happens.
            ASSERT_EQ(InUse(), kBlocks - released) << i;
        }
        // Blocks handed out again are found again.
        for (int k = 0; k < 50; ++k) {
            BYTE *p = TavixAllocatePtr(session.get(), k, "again", 100, 0);
            ASSERT_NE(p, nullptr);
            TavixDeallocatePtr(session.get(), p);
        }
        ASSERT_EQ(InUse(), kBlocks - released);
    }
    EXPECT_EQ(InUse(), 0u);
}

TEST_F(Pool, FreeUpExcessUnforcedTrimsOnlyPastItsThresholds) {
    // A few free blocks stay.
    BYTE *p = TavixAllocatePtr(session.get(), 1, "trim", 500, 0);
    TavixDeallocatePtr(session.get(), p);
    TavixFreeUpExcess(session.get(), 0, 4096);
    // The session's first block and the freed 512-byte one: two free blocks are far below the
    // limit, so an unforced trim leaves them.
    EXPECT_EQ(Blocks(), 2u);
    // More than 1,500 free blocks all go.
    std::vector<tavix_allocation *> blocks;
    for (int i = 0; i < 1600; ++i) blocks.push_back(TavixAllocate(session.get(), 1, "many", 20, 0));
    tavix_allocation *kept = TavixAllocate(session.get(), 1, "kept", 20, 0);
    // Leaves 1,600 free blocks, past the limit of 1,500. The single block left afterwards is the
    // one in use, so the two older free blocks went as well.
    for (auto *b : blocks) TavixDeallocate(session.get(), b);
    TavixFreeUpExcess(session.get(), 0, 4096);
    DWORD count = 0, inUse = 0;
    TavixCheckAllocated(session.get(), &count, nullptr, &inUse, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(inUse, 1u);
    EXPECT_EQ(session->priv->pool_list, kept);
}

TEST_F(Pool, NamedAllocationsAreListedWithTheirPosition) {
    TavixAllocate(session.get(), 21, "first", 100, 0);
    LogCapture log;
    TavixLogNamedAllocated(session.get());
    // Only the block in use gets a line, yet its position counts the free block before it in the
    // list.
    ASSERT_EQ(log.lines.size(), 1u);
    // Position 2: the warm 65,406-byte block comes first.
    EXPECT_EQ(log.lines[0], "Named ptr to item (#2) of size 128 allocated at line 21 in file first");
}

TEST_F(Pool, SessionEndReportsEachBlockStillInUse) {
    TavixAllocate(session.get(), 10, "leakone", 40, 0);
    TavixAllocatePtr(session.get(), 20, "leaktwo", 100000, 0);
    BYTE *freed = TavixAllocatePtr(session.get(), 30, "freed", 10, 0);
    TavixDeallocatePtr(session.get(), freed);
    LogCapture log;
    // The session has to end while log is alive; left to the fixture, it would end after the test
    // body, when nothing captures any more.
    session.reset();
    ASSERT_EQ(log.lines.size(), 2u);
    // The lines follow the pool list, largest first, so the second allocation is reported before
    // the first. The freed block gets no line.
    EXPECT_EQ(log.lines[0], "TavixDeallocate all: Freeing item of size 114688 allocated at line 20 in file leaktwo");
    EXPECT_EQ(log.lines[1], "TavixDeallocate all: Freeing item of size 128 allocated at line 10 in file leakone");
}

TEST_F(Pool, SuppressedMessagesHideTheLeakReport) {
    TavixAllocate(session.get(), 10, "leakone", 40, 0);
    TavixAllocate(session.get(), 11, "leaktwo", 40, 0);
    // Set before the session ends, since that is when the report is written. Without it these two
    // blocks would give two lines.
    GlobalSuppressMessages = 1;
    LogCapture log;
    session.reset();
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Pool, FreeAllOnlyIfInUse) {
    TavixDeallocateAndFreeAll(session.get(), 1);
    EXPECT_EQ(Blocks(), 1u);  // nothing in use: the warm block stays
    TavixAllocate(session.get(), 1, "held", 40, 0);
    LogCapture log;
    // One block in use is enough for everything to go, the free block included, and only the one
    // in use is logged.
    TavixDeallocateAndFreeAll(session.get(), 1);
    EXPECT_EQ(Blocks(), 0u);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(Pool, PlatformFailureIsReportedAndNotKept) {
    DWORD before = Blocks();
    LogCapture log;
    // Makes the platform allocation behind the next request fail. It is switched off straight
    // after, so that nothing later in the test or its teardown fails too.
    ZVPTestFailAllocation(1);
    EXPECT_EQ(TavixAllocate(session.get(), 77, "failing", 3000, 0), nullptr);
    ZVPTestFailAllocation(0);
    // An unchanged count shows that the failed request left no entry without data in the pool.
    EXPECT_EQ(Blocks(), before);
    ASSERT_EQ(log.lines.size(), 2u);
    // rfind with position 0 is a starts-with test: what follows the prefix is not fixed by this
    // test. The size reported is the 3,072-byte class, not the 3,000 bytes asked for.
    EXPECT_EQ(log.lines[0].rfind("ZuvoLinks Kalvex: Unable to allocate 3072 bytes of memory: ", 0), 0u)
        << log.lines[0];
    EXPECT_EQ(log.lines[1].rfind("Orvin: Memory allocation error at 77 in failing", 0), 0u) << log.lines[1];
}
