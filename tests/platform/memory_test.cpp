#include <gtest/gtest.h>

#include <cstring>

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
