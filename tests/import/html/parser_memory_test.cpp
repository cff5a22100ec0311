// The parse's blocks: contents kept through realloc across every size (small blocks of the
// parse's chunks, larger heap blocks, and moves between the two), freed blocks reused, the
// bound counting the bytes in use, and everything released at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "import/html/parser_memory.h"

namespace {

void Fill(void *block, size_t size, unsigned seed) {
    auto *bytes = static_cast<unsigned char *>(block);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const void *block, size_t size, unsigned seed) {
    const auto *bytes = static_cast<const unsigned char *>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    return true;
}

bool Aligned(const void *block) { return reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t) == 0; }

}  // namespace

TEST(ParserMemory, BlocksKeepTheirBytesThroughReallocAndAllGoAtTheEnd) {
    // Sizes each side of the small blocks' largest class and of their grain.
    const size_t sizes[] = {0, 1, 8, 15, 16, 17, 100, 1000, 1007, 1008, 1009, 1024, 5000, 70000};
    struct Held {
        void *block;
        size_t size;
        unsigned seed;
    };
    std::vector<Held> held;
    unsigned seed = 1;
    for (size_t size : sizes) {
        void *block = ParserAlloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(Aligned(block));
        Fill(block, size, seed);
        held.push_back({block, size, seed++});
    }
    EXPECT_EQ(ParserBlockCount(), held.size());
    // Each block grown to every other size and back, its bytes kept up to the smaller size.
    for (Held &h : held) {
        for (size_t size : sizes) {
            const size_t kept = size < h.size ? size : h.size;
            void *moved = ParserRealloc(h.block, size);
            ASSERT_NE(moved, nullptr);
            EXPECT_TRUE(Aligned(moved));
            EXPECT_TRUE(Holds(moved, kept, h.seed)) << h.size << " -> " << size;
            Fill(moved, size, h.seed);
            h.block = moved;
            h.size = size;
        }
    }
    for (const Held &h : held) EXPECT_TRUE(Holds(h.block, h.size, h.seed));
    EXPECT_EQ(ParserBlockCount(), held.size());
    ParserFreeAll();
    EXPECT_EQ(ParserBlockCount(), 0u);

    // Blocks freed one by one: the last leaves nothing in use, and the next parse starts anew.
    void *a = ParserAlloc(40);
    void *b = ParserAlloc(3000);
    ParserFree(a);
    ParserFree(b);
    EXPECT_EQ(ParserBlockCount(), 0u);
}

TEST(ParserMemory, FreedBlocksAreReusedAndTheBoundCountsBytesInUse) {
    // A node-sized block freed is the next of its size: a parse that frees as it goes stays
    // near the bytes it holds.
    void *keep = ParserAlloc(24);
    void *first = ParserAlloc(96);
    ParserFree(first);
    EXPECT_EQ(ParserAlloc(96), first);
    ParserFree(first);

    ParserSetLimit(4096);
    void *big = ParserAlloc(3000);
    ASSERT_NE(big, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParserAlloc(2000), nullptr);  // outside a parse: NULL after the message
    EXPECT_EQ(ParserRealloc(big, 5000), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error: Out of memory!\nFatal error: Out of memory!\n");
    EXPECT_EQ(ParserBlockCount(), 2u);  // the block a failed realloc was given stays
    ParserFree(big);
    void *again = ParserAlloc(2000);  // the freed bytes count no more
    EXPECT_NE(again, nullptr);
    ParserFree(again);
    ParserFree(keep);
    ParserSetLimit(0);
    EXPECT_EQ(ParserBlockCount(), 0u);
}
