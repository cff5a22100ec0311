#include "render/mime/growing_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pieces of uneven sizes appended until the text has crossed from the heap to its own
// pages and grown there several times: every byte reads back as written, at every step.
TEST(GrowingText, KeepsEveryByteAcrossHeapAndMappedGrowth) {
    GrowingText text;
    std::string expected;
    EXPECT_TRUE(text.Append(nullptr, 0));  // nothing appended to an empty text
    EXPECT_EQ(text.View(), "");
    size_t piece = 1;
    unsigned seed = 7;
    while (expected.size() < 5 * GrowingText::kMappedFrom + 12345) {
        std::string bytes(piece, '\0');
        for (char &b : bytes) b = static_cast<char>(seed = seed * 1103515245 + 12345, seed >> 16);
        ASSERT_TRUE(text.Append(bytes.data(), bytes.size()));
        expected += bytes;
        ASSERT_EQ(text.size(), expected.size());
        ASSERT_GE(text.capacity(), text.size());
        piece = piece * 3 % 70001 + 1;
    }
    EXPECT_TRUE(text.View() == expected);

    // Emptied, the text keeps its memory and takes a new text; released, it holds nothing.
    const size_t capacity = text.capacity();
    text.Clear();
    EXPECT_EQ(text.size(), 0u);
    EXPECT_EQ(text.capacity(), capacity);
    ASSERT_TRUE(text.Append("next", 4));
    EXPECT_EQ(text.View(), "next");
    // Emptied lazily, its pages are set aside: a small text starts on the heap again, and
    // the next one that grows past it is written into those pages (or pages given anew
    // where the system took them), then grown past them; each reads back as written.
    text.ClearLazily();
    EXPECT_EQ(text.size(), 0u);
    ASSERT_TRUE(text.Append("small", 5));
    EXPECT_LT(text.capacity(), GrowingText::kMappedFrom);
    EXPECT_EQ(text.View(), "small");
    text.Clear();
    const std::string shorter = expected.substr(7, 3 * GrowingText::kMappedFrom);
    ASSERT_TRUE(text.Append(shorter.data(), shorter.size() / 2));
    ASSERT_TRUE(text.Append(shorter.data() + shorter.size() / 2, shorter.size() - shorter.size() / 2));
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_TRUE(text.View() == shorter);
    ASSERT_TRUE(text.Append(expected.data(), expected.size()));
    EXPECT_GT(text.capacity(), capacity);
    EXPECT_TRUE(text.View() == shorter + expected);
    // Pages set aside and given back: the text on the heap stays, the next large one maps
    // pages anew.
    text.ClearLazily();
    ASSERT_TRUE(text.Append("kept", 4));
    text.ReleaseSetAside();
    EXPECT_EQ(text.View(), "kept");
    ASSERT_TRUE(text.Append(shorter.data(), shorter.size()));
    EXPECT_TRUE(text.View() == "kept" + shorter);
    text.Release();
    EXPECT_EQ(text.capacity(), 0u);
    EXPECT_EQ(text.View(), "");
    ASSERT_TRUE(text.Append("again", 5));
    EXPECT_EQ(text.View(), "again");
}

// A reservation past the mapped size, then appends up to and past it.
TEST(GrowingText, ReservedRoomIsUsedAndGrownPast) {
    GrowingText text;
    ASSERT_TRUE(text.Reserve(GrowingText::kMappedFrom + 1));
    const size_t reserved = text.capacity();
    EXPECT_GE(reserved, GrowingText::kMappedFrom + 1);
    const std::string block(reserved, 'a');
    ASSERT_TRUE(text.Append(block.data(), block.size()));
    EXPECT_EQ(text.capacity(), reserved);  // filled exactly: no growth
    ASSERT_TRUE(text.Append("b", 1));
    EXPECT_GT(text.capacity(), reserved);
    EXPECT_TRUE(text.View() == block + "b");
}

}  // namespace
