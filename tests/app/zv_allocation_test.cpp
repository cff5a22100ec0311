/*
 * Exercises the buffer allocator of a job through its own list, job.allocation_list, which runs in
 * ascending order of size. A returned buffer stays in that list without a file name until a later
 * request that fits takes it over, and the closing call empties the list. The tests read the
 * list's fields directly and capture the log for the reports.
 */
#include "app/zv_allocation.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "toolkit/session/log_capture.h"
#include "zvp/testhooks.h"

namespace {

class Allocator : public ::testing::Test {
protected:
    // Also runs after a test that has already emptied the list, so freeing an empty list must
    // work.
    void TearDown() override { TavixZVDeallocateAndFreeAll(&job); }

    std::vector<DWORD> Sizes() const {
        std::vector<DWORD> sizes;
        for (const tavix_zv_allocation *b = job.allocation_list; b; b = b->next) sizes.push_back(b->size);
        return sizes;
    }
    JobContext job{};
};

TEST_F(Allocator, ReturnedBuffersAreReusedBySize) {
    // An odd size is rounded up to an even one, 2047 to 2048, and nine characters of the file name
    // are kept.
    tavix_zv_allocation *first = TavixZVAllocate(&job, 10, "ZVServer.cpp", 2047);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size, 2048u);
    EXPECT_STREQ(first->file, "ZVServer.");
    first->data[2046] = 'x';
    // The buffer is found by its data pointer; the cleared pointer and file name then mark it as
    // free, while it stays in the list.
    TavixZVDeallocatePtr(&job, first->data);
    EXPECT_EQ(first->data, nullptr);
    EXPECT_EQ(first->file[0], '\0');

    tavix_zv_allocation *again = TavixZVAllocate(&job, 20, "ZVShared", 2000);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->use_count, 2u);
    EXPECT_EQ(again->line, 20);

    // A smaller request takes the free 2,048-byte buffer rather than a new one.
    TavixZVDeallocate(again);
    EXPECT_EQ(TavixZVAllocate(&job, 30, "ZVShared", 100), first);
    EXPECT_EQ(Sizes(), std::vector<DWORD>{2048});
}

TEST_F(Allocator, TheListStaysInAscendingOrder) {
    TavixZVAllocate(&job, 1, "a", 4000);
    TavixZVAllocate(&job, 2, "b", 1000);
    TavixZVAllocate(&job, 3, "c", 2000);
    TavixZVAllocate(&job, 4, "d", 3);
    EXPECT_EQ(Sizes(), (std::vector<DWORD>{4, 1000, 2000, 4000}));
    // The entry after the head is the 1000-byte one, so a removal from the middle must join 4 to
    // 2000.
    RemoveTavixZVAllocation(&job, job.allocation_list->next);
    EXPECT_EQ(Sizes(), (std::vector<DWORD>{4, 2000, 4000}));
}

TEST_F(Allocator, RefusalsAndForeignPointers) {
    EXPECT_EQ(TavixZVAllocate(nullptr, 1, "a", 10), nullptr);
    // 65366 is the largest size granted; one byte more is refused.
    EXPECT_EQ(TavixZVAllocate(&job, 1, "a", 65367), nullptr);
    EXPECT_EQ(TavixZVAllocate(&job, 1, "a", 65366)->size, 65366u);

    // A pointer that no buffer holds is ignored, so the one buffer in the list keeps its name.
    int local = 0;
    TavixZVDeallocatePtr(&job, &local);
    EXPECT_NE(job.allocation_list->file[0], '\0');

    // Memory the platform refuses: NULL, and the buffer stays stamped without memory.
    ZVPTestFailAllocation(1);
    EXPECT_EQ(TavixZVAllocate(&job, 7, "ZVcdrec", 64), nullptr);
    ZVPTestFailAllocation(0);
    // With size 0 the failed buffer sorts ahead of the one of 65366 bytes, so it is the head.
    EXPECT_EQ(job.allocation_list->size, 0u);
    EXPECT_EQ(job.allocation_list->line, 7);
}

TEST_F(Allocator, BuffersStillInUseAreReportedAtTheEnd) {
    job.debug_level = 3;
    TavixZVAllocate(&job, 11, "ZVReplace.cpp", 300);
    TavixZVAllocate(&job, 12, "ZVcdrec", 500);
    // Returned at once, so it counts in the three blocks and three uses but gets no line as a
    // buffer still in use.
    TavixZVDeallocate(TavixZVAllocate(&job, 13, "free", 50));
    LogCapture log;
    TavixZVDeallocateAndFreeAll(&job);
    EXPECT_EQ(log.with("Freeing item").size(), 2u);
    EXPECT_EQ(log.with("Freeing item of size 300 allocated at line 11 in file ZVReplace").size(), 1u);
    EXPECT_EQ(log.with("TavixZVDeallocate all: Total_usage=3, total_blocks=3, average=1.00").size(), 1u);
    EXPECT_EQ(job.allocation_list, nullptr);

    // Below level 3 the lines for single buffers are left out, and one line remains.
    job.debug_level = 2;
    TavixZVAllocate(&job, 1, "x", 8);
    log.lines.clear();
    TavixZVDeallocateAndFreeAll(&job);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(Allocator, StatisticsLine) {
    TavixZVAllocate(&job, 1, "a", 100);
    // The next request for 20 bytes reuses this buffer, giving three uses over two blocks, hence 3
    // / 2 = 1.50 and a maximum of 2 at 20 bytes.
    TavixZVDeallocate(TavixZVAllocate(&job, 1, "b", 20));
    TavixZVAllocate(&job, 1, "b", 20);
    LogCapture log;
    TavixZVCheckAllocated(&job);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "Tavix ZV Allocated: Total_bytes=120 Total_named_bytes=120 Total_usage=3 (max=2 with 20 bytes), "
              "total_blocks=2 total_named_blocks=2, average=1.50");
}

}  // namespace
