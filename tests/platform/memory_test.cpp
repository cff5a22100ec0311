#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

TEST(Memory, AllocLockWriteReadFree) {
    DHANDLE h = 0;
    ASSERT_EQ(OSMemAlloc(MEM_SHARE, 65535, &h), NOERROR);
    ASSERT_NE(h, 0u);
    auto *p = static_cast<unsigned char *>(OSLockObject(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);  // zero-filled
    EXPECT_EQ(p[65534], 0);
    std::memset(p, 0xAB, 65535);
    OSUnlockObject(h);
    DWORD size = 0;
    EXPECT_EQ(OSMemGetSize(h, &size), NOERROR);
    EXPECT_EQ(size, 65535u);
    EXPECT_EQ(static_cast<unsigned char *>(OSLockObject(h))[65534], 0xAB);
    OSUnlockObject(h);
    EXPECT_EQ(OSMemFree(h), NOERROR);
}

TEST(Memory, BadHandlesGiveErrorsNotCrashes) {
    DHANDLE h = 0;
    ASSERT_EQ(OSMemAlloc(0, 16, &h), NOERROR);
    EXPECT_EQ(OSMemFree(h), NOERROR);
    EXPECT_EQ(OSMemFree(h), ERR_INVALID_HANDLE);  // doubly freed
    EXPECT_EQ(OSLockObject(h), nullptr);
    EXPECT_EQ(OSUnlockObject(h), FALSE);
    EXPECT_EQ(OSMemFree(0), ERR_INVALID_HANDLE);
    EXPECT_EQ(OSMemFree(0x7FFFFFF0u), ERR_INVALID_HANDLE);  // never handed out
    DWORD size = 1;
    EXPECT_EQ(OSMemGetSize(h, &size), ERR_INVALID_HANDLE);
}

TEST(Memory, HandlesAreNeverReused) {
    DHANDLE a = 0, b = 0;
    ASSERT_EQ(OSMemAlloc(0, 8, &a), NOERROR);
    OSMemFree(a);
    ASSERT_EQ(OSMemAlloc(0, 8, &b), NOERROR);
    EXPECT_NE(a, b);
    OSMemFree(b);
}

TEST(Memory, ThousandCyclesLeaveNoLiveHandles) {
    DWORD before = ZVPTestLiveMemoryHandles();
    for (int i = 0; i < 1000; ++i) {
        MEMHANDLE h = 0;
        ASSERT_EQ(OSMemoryAllocate(0, 100 + i, &h), NOERROR);
        ASSERT_NE(OSMemoryLock(h), nullptr);
        OSMemoryUnlock(h);
        EXPECT_EQ(OSMemoryGetSize(h), static_cast<DWORD>(100 + i));
        ASSERT_EQ(OSMemoryFree(h), NOERROR);
    }
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), before);
}

TEST(Memory, ReallocKeepsBytesAndZeroesGrowth) {
    DHANDLE h = 0;
    ASSERT_EQ(OSMemAlloc(0, 4, &h), NOERROR);
    std::memcpy(OSLockObject(h), "abcd", 4);
    OSUnlockObject(h);
    ASSERT_EQ(OSMemRealloc(h, 8), NOERROR);
    auto *p = static_cast<char *>(OSLockObject(h));
    EXPECT_EQ(std::memcmp(p, "abcd\0\0\0\0", 8), 0);
    OSUnlockObject(h);
    OSMemFree(h);
}

TEST(Memory, InjectedAllocationFailure) {
    ZVPTestFailAllocation(2);
    DHANDLE a = 0, b = 0, c = 0;
    EXPECT_EQ(OSMemAlloc(0, 8, &a), NOERROR);
    EXPECT_EQ(ZVPTestPendingAllocationFailure(), 1u);
    EXPECT_EQ(OSMemAlloc(0, 8, &b), ERR_MEMORY);
    EXPECT_EQ(ZVPTestPendingAllocationFailure(), 0u);  // it has happened
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(OSMemAlloc(0, 8, &c), NOERROR);
    OSMemFree(a);
    OSMemFree(c);
    EXPECT_EQ(OSMemAlloc(0, ZVP_MAX_BLOCK_SIZE + 1u, &a), ERR_MEMORY);
}

// A few thousand blocks held while many others come and go (the documents of a long
// export): each handle given out, looked up and freed meanwhile looks at a few slots of the
// handle table, not at a stretch as long as the held handles, wherever its number falls.
TEST(Memory, HeldHandlesDoNotSlowTheOthers) {
    std::vector<DHANDLE> held(3000);
    for (DHANDLE &h : held) ASSERT_EQ(OSMemAlloc(0, 8, &h), NOERROR);
    constexpr DWORD kCycles = 40000;
    const DWORD before = ZVPTestHandleProbes();
    for (DWORD i = 0; i < kCycles; ++i) {
        DHANDLE h = 0;
        ASSERT_EQ(OSMemAlloc(0, 8, &h), NOERROR);
        ASSERT_NE(OSLockObject(h), nullptr);
        OSUnlockObject(h);
        ASSERT_EQ(OSMemFree(h), NOERROR);
    }
    const double perCycle = static_cast<double>(ZVPTestHandleProbes() - before) / kCycles;
    EXPECT_LT(perCycle, 12.0);
    for (DHANDLE h : held) {
        ASSERT_NE(OSLockObject(h), nullptr) << h;
        OSUnlockObject(h);
        EXPECT_EQ(OSMemFree(h), NOERROR);
    }
}

// Handles that stay live while many others come and go: handles whose low bits meet in the
// handle table (runs kept apart by a churn of about the table's size), removed in a
// scattered order, must each keep reaching their own block, and a removed one none.
TEST(Memory, LiveHandlesStayFoundWhileOthersComeAndGo) {
    const DWORD before = ZVPTestLiveMemoryHandles();
    struct Live {
        DHANDLE handle;
        DWORD mark;
    };
    std::vector<Live> live;
    std::vector<DHANDLE> freed;
    DWORD mark = 0;
    auto allocate = [&](int count) {
        for (int i = 0; i < count; ++i) {
            DHANDLE h = 0;
            ASSERT_EQ(OSMemAlloc(0, sizeof(DWORD), &h), NOERROR);
            *static_cast<DWORD *>(OSLockObject(h)) = ++mark;
            OSUnlockObject(h);
            live.push_back({h, mark});
        }
    };
    auto check = [&] {
        for (const Live &l : live) {
            auto *p = static_cast<DWORD *>(OSLockObject(l.handle));
            ASSERT_NE(p, nullptr) << l.handle;
            EXPECT_EQ(*p, l.mark);
            OSUnlockObject(l.handle);
        }
        for (DHANDLE h : freed) EXPECT_EQ(OSLockObject(h), nullptr) << h;
        EXPECT_EQ(ZVPTestLiveMemoryHandles(), before + live.size());
    };
    for (int churn : {0, 960, 1000, 1024, 2040, 2048, 4096, 3000}) {
        for (int i = 0; i < churn; ++i) {
            DHANDLE h = 0;
            ASSERT_EQ(OSMemAlloc(0, 1, &h), NOERROR);
            ASSERT_EQ(OSMemFree(h), NOERROR);
        }
        allocate(48);
    }
    // Enough at once to make the table grow while the others are live.
    allocate(3000);
    check();
    // Removed in a scattered order (a step prime to the count), checked along the way.
    const size_t count = live.size();
    size_t at = 0;
    for (size_t n = 0; n < count; ++n) {
        at = (at + 389) % live.size();
        ASSERT_EQ(OSMemFree(live[at].handle), NOERROR);
        freed.push_back(live[at].handle);
        live.erase(live.begin() + static_cast<long>(at));
        if (n % 509 == 0 || live.size() < 64) check();
    }
    check();
}
