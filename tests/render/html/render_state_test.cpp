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
                                  1, 0, nullptr, false);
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
    EndRenderBlock(block, use);
    ReleaseRenderBlock(session.get(), block);
    EXPECT_EQ(InUse(), before);

    // Outside MIME mode a block gets no fragment and no XPage default.
    xml_properties *html = Acquire("", 0);
    EXPECT_FALSE(html->feature_flags & XFEATURE_XPAGE);
    EndRenderBlock(html, Prepare(html, ""));
    ReleaseRenderBlock(session.get(), html);
}

TEST_F(RenderState, TheCachedBlockServesOnlyRendersOfItsOwnInputs) {
    const char *properties = "CacheContext=Yes CSV=Yes MaxLineLength=40";
    xml_properties *block = Acquire(properties, 1, "Plain Text");
    ASSERT_TRUE(IsCachedRenderBlock(session.get(), block));
    EXPECT_TRUE(block->feature_flags & XFEATURE_PARSED);  // parsed when it was made
    RenderBlockUse first = Prepare(block, properties, "Plain Text");
    EXPECT_EQ(block->generation_kind, XKIND_TEXT);
    block->special_output = 0;  // the render's first flush wrote the value's opening quote
    block->write_cursor = reinterpret_cast<char *>(1);
    EndRenderBlock(block, first);
    ReleaseRenderBlock(session.get(), block);
    EXPECT_EQ(block->write_cursor, nullptr);

    // The same inputs reuse it, each value starting with its opening quote again.
    xml_properties *again = Acquire(properties, 1, "Plain Text");
    EXPECT_EQ(again, block);
    RenderBlockUse second = Prepare(again, properties, "Plain Text");
    EXPECT_EQ(again->special_output, 1);
    EndRenderBlock(again, second);
    ReleaseRenderBlock(session.get(), again);

    // Any other input of the parse (the property string, the format, the MIME mode, the
    // to-file flag, the file path) gets a block of its own, parsed from its own inputs,
    // and the cached block stays as it was parsed.
    struct Other {
        const char *properties, *format;
        int mime, toFile;
        const char *path;
    } others[] = {
        {"CacheContext=Yes CSV=Yes MaxLineLength=99", "Plain Text", 1, 0, nullptr},
        {properties, "HTML", 1, 0, nullptr},
        {properties, "Plain Text", 0, 0, nullptr},
        {properties, "Plain Text", 1, 1, nullptr},
        {properties, "Plain Text", 1, 1, "out.eml"},
    };
    for (const Other &o : others) {
        SCOPED_TRACE(std::string(o.properties) + " " + o.format);
        xml_properties *own = AcquireRenderBlock(session.get(), o.mime, o.format, o.properties,
                                                 static_cast<WORD>(std::strlen(o.properties)), o.toFile, o.path);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, block);
        EXPECT_FALSE(IsCachedRenderBlock(session.get(), own));
        RenderBlockUse use = PrepareRenderBlock(session.get(), own, o.format, o.properties,
                                                static_cast<WORD>(std::strlen(o.properties)), o.mime, o.toFile,
                                                o.path, false);
        EXPECT_EQ(own->generation_kind, GenerationKindFromFormat(o.format));
        EXPECT_EQ(own->mime_mode, o.mime);
        EndRenderBlock(own, use);
        ReleaseRenderBlock(session.get(), own);
    }
    EXPECT_EQ(session->priv->cached_render_options, block);
    EXPECT_EQ(block->max_line_length, 40);
    EXPECT_TRUE(block->encoding_flags & XENC_CSV);
}

// The options only a collection export reads are set aside for a render without one and
// come back after it: a later render of a collection from the same block has them.
TEST_F(RenderState, ARenderWithoutACollectionKeepsTheBlocksCollectionOptions) {
    const char *properties = "CacheContext=Yes Capsule=1 CollectionPrefix=doc IncludeTOC=Yes";
    xml_properties *block = Acquire(properties);
    ASSERT_TRUE(IsCachedRenderBlock(session.get(), block));
    const WORD capsule = block->capsule_level;
    const LONG toc = block->include_toc;
    ASSERT_NE(block->collection_prefix, nullptr);
    const std::string prefix = block->collection_prefix;
    RenderBlockUse use = PrepareRenderBlock(session.get(), block, "HTML", properties,
                                            static_cast<WORD>(std::strlen(properties)), 1, 0, nullptr, false);
    EXPECT_EQ(block->capsule_level, 0);
    EXPECT_EQ(block->include_toc, 0);
    EXPECT_EQ(block->collection_prefix, nullptr);
    EndRenderBlock(block, use);
    ReleaseRenderBlock(session.get(), block);
    EXPECT_EQ(block->capsule_level, capsule);
    EXPECT_EQ(block->include_toc, toc);
    ASSERT_NE(block->collection_prefix, nullptr);
    EXPECT_EQ(std::string(block->collection_prefix), prefix);
}

// The cache changes no output: for every fixture and several kinds of render, the render
// that makes the cached block, a render that reuses it after a render of other inputs
// (parsed for itself), and that other render all write what each writes when the session
// keeps no block from an earlier render.
TEST_F(RenderState, ACachedBlockRendersWhatAFreshParseRenders) {
    struct Form {
        const char *format;
        std::string properties;
        zvtest::RenderTarget target;
    };
    const Form forms[] = {
        {"HTML", "ContentTransferEncoding=quoted-printable OutputToEvent=200 OutputAllToEvent=Yes", {.mime = true}},
        {"HTML", "UseXMLEntities=Yes NewlineOnParagraph=Yes ForceDirection=Yes AutoClass=All", {}},
        {"XHTML", "Translation=Yes Charset=UTF-8 MaxLineLength=40", {}},
        {"Plain Text", "ICS=Yes", {.mime = true}},
        {"HTML", "Extension=.xhtml Postscript=\"<!-- end -->\"", {.mime = true, .caller_file = true}},
    };
    const auto same = [](const zvtest::RenderResult &a, const zvtest::RenderResult &b) {
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.file_text, b.file_text);
        EXPECT_EQ(a.events, b.events);
    };
    for (const zvtest::RenderFixture &fixture : zvtest::RenderFixtures()) {
        SCOPED_TRACE(zvtest::TestNameOf(fixture));
        for (size_t f = 0; f < std::size(forms); ++f) {
            const Form &cached = forms[f];
            const Form &other = forms[(f + 1) % std::size(forms)];
            SCOPED_TRACE(cached.properties + " | " + other.properties);
            const std::string asked = "CacheContext=Yes " + cached.properties;
            const std::string otherAsked = "CacheContext=Yes " + other.properties;
            zvtest::RenderKit kit(fixture);
            const zvtest::RenderResult alone = kit.Render(cached.format, asked, cached.target);
            kit.session()->CleanupXMLProperties(nullptr);
            const zvtest::RenderResult otherAlone = kit.Render(other.format, otherAsked, other.target);
            kit.session()->CleanupXMLProperties(nullptr);

            same(kit.Render(cached.format, asked, cached.target), alone);
            ASSERT_NE(kit.session()->priv->cached_render_options, nullptr);
            same(kit.Render(other.format, otherAsked, other.target), otherAlone);
            same(kit.Render(cached.format, asked, cached.target), alone);
            kit.session()->CleanupXMLProperties(nullptr);
        }
    }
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
