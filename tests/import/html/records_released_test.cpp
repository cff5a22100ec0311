// The import's record nodes are carved from shared blocks that stay reachable until the last
// node goes, so a leak checker cannot see a node the import forgets to release: after every
// test of the importer (its failures and fatal paths included), none may be left.
#include <gtest/gtest.h>

#include "toolkit/records/record_storage.h"

namespace {

class RecordsReleased : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_EQ(RecordNodesWithDataLive(), 0u) << "import record nodes never released";
    }
};

[[maybe_unused]] ::testing::Environment *const kRecordsReleased =
    ::testing::AddGlobalTestEnvironment(new RecordsReleased);

}  // namespace
