// The count of live handles of every kind: each handle the layer gives out is counted until
// it is released, whatever its kind.
#include <gtest/gtest.h>

#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

TEST(Handles, EveryKindIsCountedUntilReleased) {
    zvtest::ScratchEnv env;
    ASSERT_EQ(NSFDbCreate(env.path("live.nsf").c_str()), NOERROR);
    const DWORD before = ZVPTestLiveHandles();
    const DWORD memoryBefore = ZVPTestLiveMemoryHandles();

    DHANDLE block = 0, table = 0;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    ASSERT_EQ(OSMemAlloc(0, 16, &block), NOERROR);
    EXPECT_EQ(ZVPTestLiveHandles(), before + 1);
    ASSERT_EQ(IDCreateTable(0, &table), NOERROR);
    EXPECT_EQ(ZVPTestLiveHandles(), before + 2);
    ASSERT_EQ(NSFDbOpen("live.nsf", &db), NOERROR);
    EXPECT_EQ(ZVPTestLiveHandles(), before + 3);
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    const DWORD withNote = ZVPTestLiveHandles();
    EXPECT_GE(withNote, before + 4);
    // Only the block is a memory handle.
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), memoryBefore + 1);

    // A note's handles (its items' included) go with it.
    ASSERT_EQ(NSFItemSetText(note, "Subject", "live", 4), NOERROR);
    ASSERT_EQ(NSFNoteClose(note), NOERROR);
    EXPECT_EQ(ZVPTestLiveHandles(), before + 3);
    ASSERT_EQ(NSFDbClose(db), NOERROR);
    ASSERT_EQ(OSMemFree(table), NOERROR);
    ASSERT_EQ(OSMemFree(block), NOERROR);
    EXPECT_EQ(ZVPTestLiveHandles(), before);
    // A release of a handle already gone changes nothing.
    EXPECT_NE(OSMemFree(block), NOERROR);
    EXPECT_EQ(ZVPTestLiveHandles(), before);
}

}  // namespace
