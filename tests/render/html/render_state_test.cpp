// The render-options block in use: private and cached blocks, their defaults and the
// preparation of one render.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "render/html/output_flush.h"
#include "render/html/render_state.h"
#include "render_kit.h"
#include "support/scratch_env.h"
#include "toolkit/session/pool.h"

namespace {

class RenderState : public ::testing::Test {
protected:
    RenderState() : session(std::make_unique<ZADLsiSession>()) { session->InitializeProduct(); }
    ~RenderState() override { session->CleanupXMLProperties(nullptr); }

    xml_properties *Acquire(const char *properties, int mime = 1, const char *format = "HTML") {
        return AcquireRenderBlock(session.get(), mime, format, properties, static_cast<WORD>(std::strlen(properties)),
                                  0, nullptr);
    }
    RenderBlockUse Prepare(xml_properties *block, const char *properties, const char *format = "HTML") {
        return PrepareRenderBlock(session.get(), block, format, properties, static_cast<WORD>(std::strlen(properties)),
                                  1, 0, nullptr);
    }
    DWORD InUse() { return zvtest::PoolBlocksInUse(session.get()); }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
};

}  // namespace

TEST_F(RenderState, APrivateBlockIsParsedPerRenderAndFreedAfterIt) {
    const DWORD before = InUse();
    std::memcpy(session->text_buffer, "old", 4);
    session->text_length = 3;
    xml_properties *block = Acquire("Generation=Full");
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(IsCachedRenderBlock(session.get(), block));
    EXPECT_EQ(session->text_length, 0);
    EXPECT_EQ(session->text_buffer[0], '\0');
    // The MIME defaults are there before any parse.
    EXPECT_TRUE(block->generation_flags & XGEN_FRAGMENT);
    EXPECT_TRUE(block->feature_flags & XFEATURE_XPAGE);
    EXPECT_TRUE(block->html_flags & XHTML_DOCLINKS_RELATIVE);
    EXPECT_FALSE(block->feature_flags & XFEATURE_PARSED);

    RenderBlockUse use = Prepare(block, "Generation=Full ForceDirection=Yes", "XHTML 1.0 Strict");
    EXPECT_TRUE(block->feature_flags & XFEATURE_PARSED);
    EXPECT_FALSE(block->generation_flags & XGEN_FRAGMENT);  // the key overrides the default
    EXPECT_EQ(block->generation_kind, XKIND_XHTML);
    EXPECT_EQ(block->rtl_seen, 1);
    ReleaseRenderBlock(session.get(), block, use);
    EXPECT_EQ(InUse(), before);

    // Outside MIME mode a block gets no fragment and no XPage default.
    xml_properties *html = Acquire("", 0);
    EXPECT_FALSE(html->feature_flags & XFEATURE_XPAGE);
    ReleaseRenderBlock(session.get(), html, Prepare(html, ""));
}

TEST_F(RenderState, TheCachedBlockKeepsItsOptionsAcrossRenders) {
    xml_properties *block = Acquire("CacheContext=Yes CSV=Yes MaxLineLength=40");
    ASSERT_TRUE(IsCachedRenderBlock(session.get(), block));
    EXPECT_TRUE(block->feature_flags & XFEATURE_PARSED);  // parsed when it was made
    RenderBlockUse first = Prepare(block, "CacheContext=Yes CSV=Yes MaxLineLength=40", "Plain Text");
    EXPECT_EQ(block->generation_kind, XKIND_TEXT);
    block->special_output = 0;  // the render's first flush wrote the value's opening quote
    block->write_cursor = reinterpret_cast<char *>(1);
    ReleaseRenderBlock(session.get(), block, first);
    EXPECT_EQ(block->write_cursor, nullptr);

    // A later render reuses it: a changed property string does not count, except the
    // format and ICS=, which holds for that render only.
    xml_properties *again = Acquire("MaxLineLength=99 ICS=Yes", 1, "XHTML");
    EXPECT_EQ(again, block);
    RenderBlockUse second = Prepare(again, "MaxLineLength=99 ICS=Yes", "XHTML");
    EXPECT_EQ(again->max_line_length, 40);
    EXPECT_EQ(again->generation_kind, XKIND_XHTML);
    EXPECT_EQ(again->encoding_flags, XENC_ICS);
    EXPECT_EQ(again->special_output, 1);
    ReleaseRenderBlock(session.get(), again, second);
    EXPECT_TRUE(block->encoding_flags & XENC_CSV);
    EXPECT_FALSE(block->encoding_flags & XENC_ICS);

    // Each value of a reused block starts with its opening quote again.
    Prepare(block, "");
    EXPECT_EQ(block->special_output, 1);
}

// A new block is not zero-filled past the first byte of its text fields (the attribute and
// style buffers, the part file's names, the attachment names, the pending script note, the
// base path): a render on a block whose pool bytes are dirty writes what a render on clean
// bytes writes, for every fixture, as HTML and as a MIME part.
TEST_F(RenderState, ARenderOnADirtiedPoolBlockWritesTheSameOutput) {
    for (const zvtest::RenderFixture &fixture : zvtest::RenderFixtures()) {
        SCOPED_TRACE(zvtest::TestNameOf(fixture));
        zvtest::RenderKit kit(fixture);
        for (const bool mime : {false, true}) {
            for (const char *properties : {"", "AutoClass=All EncapsulateTable=Yes"}) {
                SCOPED_TRACE(std::string(mime ? "mime " : "html ") + properties);
                const zvtest::RenderResult first = kit.Render("HTML", properties, {.mime = mime});
                BYTE *dirt = TavixAllocatePtr(kit.session(), __LINE__, "dirt", int(sizeof(xml_properties)), 0);
                ASSERT_NE(dirt, nullptr);
                for (size_t b = 0; b < sizeof(xml_properties); ++b) dirt[b] = static_cast<BYTE>(0xEE ^ (b * 7));
                TavixDeallocatePtr(kit.session(), dirt);
                const zvtest::RenderResult again = kit.Render("HTML", properties, {.mime = mime});
                EXPECT_TRUE(first.rendered && again.rendered);
                EXPECT_EQ(again.status, first.status);
                EXPECT_EQ(again.text, first.text);
                EXPECT_EQ(again.file_text, first.file_text);
                EXPECT_EQ(again.part_file, first.part_file);
            }
        }
    }
}
