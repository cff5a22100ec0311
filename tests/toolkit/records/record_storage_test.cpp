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
