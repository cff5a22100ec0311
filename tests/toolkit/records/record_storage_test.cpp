// Record nodes made with their data behind them: zeroed data of every size (across the
// pieces' grain, a block's size and past it), each node apart from its neighbours, all
// released as a list is, and under the address sanitizer closed once released.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolkit/records/record_storage.h"
#include "toolkit/session/memory_poison.h"

TEST(RecordStorage, NodesWithDataBehindHoldTheirOwnBytesUntilReleased) {
    const DWORD lengths[] = {0, 1, 2, 7, 15, 16, 17, 100, 1001, 40000, 70000, 3};
    const size_t liveBefore = RecordNodesWithDataLive();
    std::vector<record_storage *> nodes;
    for (int round = 0; round < 2; ++round) {
        for (DWORD length : lengths) {
            record_storage *node = NewRecordNodeWithData(length);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->length, length);
            EXPECT_EQ(node->flags, RECORD_FLAG_DATA_BEHIND);
            const DWORD room = length + (length & 1);
            for (DWORD i = 0; i < room; ++i) ASSERT_EQ(node->data[i], 0) << length << " at " << i;
            std::memset(node->data, static_cast<int>(nodes.size() + 1), room);
#ifdef ZV_MEMORY_POISON
            EXPECT_TRUE(__asan_address_is_poisoned(node->data + room)) << length;
            EXPECT_TRUE(__asan_address_is_poisoned(reinterpret_cast<char *>(node) - 1)) << length;
#endif
            nodes.push_back(node);
        }
        // Every node kept its bytes while the others were made.
        for (size_t n = 0; n < nodes.size(); ++n) {
            const DWORD room = nodes[n]->length + (nodes[n]->length & 1);
            for (DWORD i = 0; i < room; ++i) ASSERT_EQ(nodes[n]->data[i], static_cast<BYTE>(n + 1));
        }
        // Released one by one, a node of the middle first; the last leaves no block behind,
        // and the next round starts anew.
        record_storage *middle = nodes[nodes.size() / 2];
        ReleaseRecordStorage(middle);
#ifdef ZV_MEMORY_POISON
        EXPECT_TRUE(__asan_address_is_poisoned(middle));
#endif
        for (record_storage *node : nodes)
            if (node != middle) ReleaseRecordStorage(node);
        EXPECT_EQ(RecordNodesWithDataLive(), liveBefore);
        nodes.clear();
    }
}

// A list released from its front while more nodes are made (the import hands its records to
// the writer so): the blocks emptied go, and no node still in use loses a byte, those of the
// block being carved included when that block empties in between.
TEST(RecordStorage, NodesReleasedFromTheFrontLeaveTheRestWhole) {
    const size_t liveBefore = RecordNodesWithDataLive();
    std::vector<record_storage *> nodes;
    std::vector<BYTE> marks;
    auto make = [&](DWORD length) {
        record_storage *node = NewRecordNodeWithData(length);
        ASSERT_NE(node, nullptr);
        marks.push_back(static_cast<BYTE>(nodes.size() * 7 + 1));
        std::memset(node->data, marks.back(), length);
        nodes.push_back(node);
    };
    auto holdsItsBytes = [&](size_t n) {
        for (DWORD i = 0; i < nodes[n]->length; ++i)
            if (nodes[n]->data[i] != marks[n]) return false;
        return true;
    };
    for (int i = 0; i < 3000; ++i) make(static_cast<DWORD>(40 + i % 300));
    // The front goes while the list grows at its end.
    size_t front = 0;
    for (int i = 0; i < 1500; ++i) {
        ReleaseRecordStorage(nodes[front]);
        nodes[front++] = nullptr;
        if (i % 2 == 0) make(200);
    }
    // The last node made alone in use in the block being carved: released, the block stays
    // for the next.
    ReleaseRecordStorage(nodes.back());
    nodes.back() = nullptr;
    make(90);
    make(70000);  // a block of its own; the one carved before is left
    for (size_t n = front; n < nodes.size(); ++n) {
        if (!nodes[n]) continue;
        ASSERT_TRUE(holdsItsBytes(n)) << "node " << n;
    }
    for (size_t n = nodes.size(); n-- > front;)
        if (nodes[n]) ReleaseRecordStorage(nodes[n]);
    EXPECT_EQ(RecordNodesWithDataLive(), liveBefore);
}
