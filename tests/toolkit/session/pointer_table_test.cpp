// The pointer table against a std::unordered_map over the same operations: keys spread at
// random collide in probe runs, so removals must close their gaps for later look-ups.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "toolkit/session/pointer_table.h"

namespace {

const void *Key(uint64_t n) { return reinterpret_cast<const void *>(uintptr_t(n)); }

}  // namespace

TEST(PointerTable, AgreesWithAMapThroughGrowthAndRemovals) {
    std::mt19937_64 random(7);
    PointerTable<int> table;
    std::unordered_map<const void *, int *> model;
    std::vector<const void *> keys;
    std::vector<int> values(64);
    for (int round = 0; round < 20000; ++round) {
        const unsigned action = random() % 10;
        if (action < 5 || keys.empty()) {
            // Few distinct keys at a time, so that some are set again while present.
            const void *key = Key((random() % 5000 + 1) * 16);
            int *value = &values[random() % values.size()];
            ASSERT_TRUE(table.Set(key, value));
            if (!model.count(key)) keys.push_back(key);
            model[key] = value;
        } else {
            const size_t at = random() % keys.size();
            const void *key = keys[at];
            table.Erase(key);
            model.erase(key);
            keys[at] = keys.back();
            keys.pop_back();
        }
        if (round % 97 == 0) {
            for (const auto &[key, value] : model) ASSERT_EQ(table.Find(key), value) << round;
            for (int k = 0; k < 20; ++k) {
                const void *absent = Key((random() % 5000 + 1) * 16 + 8);  // never set
                ASSERT_EQ(table.Find(absent), nullptr);
            }
        }
    }
    for (const void *key : keys) table.Erase(key);
    for (const auto &[key, value] : model) EXPECT_EQ(table.Find(key), nullptr);
    EXPECT_EQ(table.Find(nullptr), nullptr);
    table.Erase(Key(16));  // absent: nothing happens
}
