// The render action hands each part to the stream driver that a renderer installs; a
// recording driver stands in for the HTML renderer.
#include <cstring>
#include <functional>
#include <memory>

#include "engine_fixture.h"
#include "toolkit/chunk/render_handoff.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/render_options.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

struct Handed {
    DWORD mode;
    DWORD first, last;  // sequence numbers, 0 for none
    WORD indexed, styles, referenced, pairs, target;
    FONTID font;  // the font of the item's text template
};
std::vector<Handed> gHanded;
TavixRTItem *gItem = nullptr;                // the item rendered, for the template
std::function<void()> gAfterPart;            // what the driver does to the body after a part

STATUS RecordingDriver(xml_properties *block, WORD, WORD, DWORD mode) {
    FONTID font = 0;
    if (gItem) std::memcpy(&font, gItem->priv->text_record_template + 4, sizeof font);
    gHanded.push_back({mode, block->current_record ? block->current_record->sequence : 0,
                       block->end_record ? block->end_record->sequence : 0, block->pabdef_index_count,
                       block->style_name_count, block->pabdef_count, block->pabid_count, block->chunk_target_type,
                       font});
    if (gAfterPart) gAfterPart();
    return 0;
}

class Render : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        block = std::make_unique<xml_properties>();
        block->session = session.get();
        block->charset_id = NLS_CS_UTF8;
        previous = SetChunkRenderStream(RecordingDriver);
        gHanded.clear();
    }
    void TearDown() override {
        gItem = nullptr;
        gAfterPart = nullptr;
        SetChunkRenderStream(previous);
        session->ResetXMLProperties(block.get());
        EngineTest::TearDown();
    }
    STATUS Generate(const char *definition, const char *extra = nullptr) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        chunk->priv->render_options = block.get();
        const STATUS status = chunk->AlterRichText(2419, 0, 0, 0, 0, nullptr, nullptr, extra, nullptr);
        delete chunk;
        return status;
    }
    void BindLinks() {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("a").DocLink(Link(1), "one").PabDefinition(2).PabReference(2);
        b.DocLink(Link(4), "two").Text("end");
        CDSTYLENAME style{};
        style.PABID = 2;
        b.Add(SIG_CD_STYLENAME, style);
        Bind(b);
    }

    std::unique_ptr<xml_properties> block;
    ChunkRenderStreamProc previous = nullptr;
};

TEST_F(Render, EachPartIsHandedOverAsItEndsWithTheIndexAndTheConsolidation) {
    BindLinks();
    EXPECT_EQ(Generate("Doclink *"), 0);
    ASSERT_EQ(gHanded.size(), 2u);
    EXPECT_EQ(gHanded[0].mode, CHUNK_RENDER_DOCUMENT);
    EXPECT_EQ(gHanded[0].first, 4u);
    EXPECT_EQ(gHanded[0].last, 4u);
    EXPECT_EQ(gHanded[1].first, 7u);
    EXPECT_EQ(gHanded[1].indexed, 2);  // both definitions, in slots 1 and 2
    EXPECT_EQ(gHanded[1].styles, 2);   // the empty first slot, then the style name
    EXPECT_EQ(gHanded[1].referenced, 2);
    EXPECT_EQ(gHanded[1].pairs, 2);
    EXPECT_EQ(gHanded[1].target, TARGET_DOCLINK);
    EXPECT_EQ(static_cast<record_storage **>(block->pabdef_table)[2]->sequence, 5u);
}

// The walk indexes the records as it passes them and the first part's end completes the
// index; the first part is consolidated from the scan made with it, a later part scans the
// body again, since the driver may have changed it meanwhile. The text template the driver
// sees is the header of the last text record walked, as the walk reaches each part's end.
TEST_F(Render, LaterPartsSeeWhatTheDriverChangedAndEachPartTheTemplateOfItsLastText) {
    const FONTID bold = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 12);
    const FONTID italic = FONT_MAKE(FONT_FACE_SERIF, FONT_ATTRIB_ITALIC, 0, 9);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a", bold).DocLink(Link(1), "one").PabDefinition(2).PabReference(2);
    b.Text("b", italic).DocLink(Link(4), "two").Text("end");
    CDSTYLENAME style{};
    style.PABID = 2;
    b.Add(SIG_CD_STYLENAME, style);
    Bind(b);
    gItem = item;
    // After the first part the reference to definition 2 points at definition 1.
    gAfterPart = [this] {
        for (record_storage *n = item->priv->current_body->head; n; n = n->next) {
            const WORD one = 1;
            if (n->signature == SIG_CD_PABREFERENCE) std::memcpy(n->data + 2, &one, 2);
        }
        gAfterPart = nullptr;
    };
    EXPECT_EQ(Generate("Doclink *"), 0);
    ASSERT_EQ(gHanded.size(), 2u);
    // The walk has not reached the second definition and the style name when the first
    // part ends: the index is whole all the same.
    EXPECT_EQ(gHanded[0].indexed, 2);
    EXPECT_EQ(gHanded[0].styles, 2);
    EXPECT_EQ(gHanded[0].referenced, 2);
    EXPECT_EQ(gHanded[1].referenced, 1);
    EXPECT_EQ(gHanded[0].font, bold);
    EXPECT_EQ(gHanded[1].font, italic);
    FONTID last = 0;
    std::memcpy(&last, item->priv->text_record_template + 4, sizeof last);
    EXPECT_EQ(last, FONT_DEFAULT);  // "end", after the walk
}

TEST_F(Render, AContinuedRenderHandsPartsOverThenRendersAFinalPass) {
    BindLinks();
    EXPECT_EQ(Generate("Everything", "Doclink *"), 0);
    ASSERT_EQ(gHanded.size(), 3u);
    EXPECT_EQ(gHanded[0].mode, CHUNK_RENDER_CONTINUED);
    EXPECT_EQ(gHanded[1].mode, CHUNK_RENDER_CONTINUED);
    EXPECT_EQ(gHanded[2].mode, CHUNK_RENDER_FINAL);
    EXPECT_EQ(block->continued_render, 1u);
}

TEST_F(Render, WithoutAStreamDriverOrARenderContextTheActionFails) {
    BindLinks();
    SetChunkRenderStream(nullptr);
    {
        LogCapture log;
        EXPECT_EQ(Generate("Doclink 1"), CHUNK_STATUS_UNAVAILABLE);
        EXPECT_EQ(log.with("Rendering is not available").size(), 1u);
    }
    SetChunkRenderStream(RecordingDriver);
    TavixRTChunk *chunk = item->DefineChunk("Doclink 1");
    EXPECT_EQ(chunk->AlterRichText(2419, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), CHUNK_STATUS_FAILED);
    delete chunk;
    EXPECT_TRUE(gHanded.empty());
}

}  // namespace
