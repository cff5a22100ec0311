// The render kit's fixtures: together they hold every record the renderer reads, and each
// comes back from the record store exactly as it was built, so a layout disagreement
// between the builder and the record store's conversion shows here first.
#include <gtest/gtest.h>

#include <set>

#include "render_kit.h"
#include "toolkit/records/record_storage.h"

using zvtest::FindRenderFixture;
using zvtest::RenderFixture;
using zvtest::RenderFixtures;
using zvtest::RenderKit;

TEST(RenderFixtures, TogetherHoldEveryRecordTheRendererReads) {
    std::set<WORD> built;
    for (const RenderFixture &f : RenderFixtures()) {
        // The named builder outlives the loop below; a temporary in the range expression could end
        // before the first pass and leave a returned reference dangling.
        const zvtest::RecordBuilder records = f.Records();
        for (const auto &r : records.Records()) built.insert(r.signature);
    }
    // The check runs one way: signatures built beyond this list are accepted, and each missing one
    // is reported without ending the loop.
    for (WORD signature : zvtest::RenderedSignatures())
        EXPECT_TRUE(built.count(signature)) << "no fixture holds signature 0x" << std::hex << signature;
}

class FixtureLoad : public ::testing::TestWithParam<RenderFixture> {};

TEST_P(FixtureLoad, LoadsThroughTheRecordStoreAsBuilt) {
    const RenderFixture &fixture = GetParam();
    // The kit runs the fixture's build function again for itself, so build must give the same
    // records on every call.
    const zvtest::RecordBuilder built = fixture.Records();
    RenderKit kit(fixture);
    const auto nodes = kit.Records();
    // Fatal on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(nodes.size(), built.Records().size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        // Sequence numbers start at 1, so the node at index 0 must hold 1.
        EXPECT_EQ(nodes[i]->sequence, i + 1);
        EXPECT_EQ(nodes[i]->signature, built.Records()[i].signature);
        EXPECT_EQ(zvtest::Bytes(nodes[i]->data, nodes[i]->data + nodes[i]->length), built.Records()[i].data);
    }
    EXPECT_EQ(kit.First(), nodes.front());
    EXPECT_EQ(kit.Last(), nodes.back());
}

// Test names allow no blanks, so "nested table" runs as nested_table; names must also stay unique
// after that change.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureLoad, ::testing::ValuesIn(RenderFixtures()),
                         [](const auto &info) { return zvtest::TestNameOf(info.param); });

TEST(RenderKit, TablesAndPicturesCarryTheSideDataTheRendererReads) {
    RenderKit kit(FindRenderFixture("nested table"));
    record_storage *outer = nullptr, *inner = nullptr;
    for (record_storage *n : kit.Records()) {
        if (n->signature == SIG_CD_TABLEBEGIN) outer = n;
        if (n->signature == SIG_CD_NESTEDTABLEBEGIN) inner = n;
        if (n->signature == SIG_CD_NESTEDTABLECELL) {
            ASSERT_NE(n->side, nullptr);
            // Compares with the latest nested table begin seen, so that record has to precede its
            // cells in the list.
            EXPECT_EQ(static_cast<cell_links *>(n->side)->table_begin, inner);
        }
    }
    ASSERT_TRUE(outer && inner);
    // The side pointer is untyped; the record's signature decides the cast, table_size here and
    // cell_links for a nested cell.
    const auto *size = static_cast<table_size *>(outer->side);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->rows, 1);
    EXPECT_EQ(size->columns, 2);

    RenderKit pictures(FindRenderFixture("images"));
    int graphics = 0;
    for (record_storage *n : pictures.Records())
        if (n->signature == SIG_CD_GRAPHIC) {
            ++graphics;
            EXPECT_NE(n->side, nullptr) << "a graphic without its image position";
        }
    // Without the count, a list holding no graphics would pass the loop unchecked.
    EXPECT_EQ(graphics, 4);
}

TEST(RenderKit, RendersAFixtureThroughTheChunksRenderEntry) {
    RenderKit kit(FindRenderFixture("paragraphs"));
    zvtest::RenderResult result = kit.Render("Plain Text", "");
    // Checked first because a result starts with status 0, which would pass the next check even if
    // nothing had run.
    ASSERT_TRUE(result.rendered);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.text.find("First paragraph."), std::string::npos) << result.text;
}
