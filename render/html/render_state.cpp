// The render-options block as the context of one render: choosing it, its defaults, its
// preparation for one render and its release.
#include "render/html/render_state.h"

#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"

namespace {

constexpr const char *kTag = "rendstat";
constexpr WORD kSwitchChars = 10;

// The encoding bits that make the output one value with an opening quote or start column.
constexpr DWORD kValueShapes = XENC_FORMULA | XENC_CSV | XENC_JSON | XENC_ICS;

bool IsYes(const char *properties, const char *key) {
    char work[kSwitchChars + 1];
    return properties && ExtractPropertyBOOL(properties, key, work, 0) == 1;
}

}  // namespace

bool IsCachedRenderBlock(const ZADLsiSession *session, const xml_properties *block) {
    return session && session->priv && block && session->priv->cached_render_options == block;
}

void SetRenderDefaults(xml_properties *block, int mimeMode) {
    block->force_font_size = 1;
    block->force_font_face = 1;
    block->generation_flags |= XGEN_CSS_BORDERS | XGEN_WAI_COMPLIANT | XGEN_URL_HOTSPOTS | XGEN_PRESERVE_SPACES |
                               XGEN_FORCE_PARAGRAPHS;
    block->generation_flags &= ~XGEN_STANDARD_FONT_TAGS;
    block->html_flags |= XHTML_URL_ENCODE_NAMES | XHTML_HIDDEN_FORMULAS | XHTML_STYLES_INLINE |
                         XHTML_DOCLINKS_RELATIVE;
    block->content_flags |= XCONTENT_FILL_EMPTY_CELLS;
    block->structure_flags |= XSTRUCT_EMPTY_DIVS;
    block->feature_flags |= XFEATURE_SECTIONS | XFEATURE_TABS;
    if (mimeMode) {
        block->generation_flags |= XGEN_FRAGMENT;
        block->feature_flags |= XFEATURE_XPAGE;
    }
}

xml_properties *AcquireRenderBlock(ZADLsiSession *session, int mimeMode, const char *format,
                                   const char *properties, WORD length, int toFile, const char *fileHint) {
    if (!session || !session->priv) return nullptr;
    session->scratch1[0] = '\0';
    session->text_length = 0;
    session->text_buffer[0] = '\0';

    if (xml_properties *cached = session->priv->cached_render_options) {
        session->ResetXMLProperties(cached);
        return cached;
    }
    auto *block = reinterpret_cast<xml_properties *>(
        TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(sizeof(xml_properties)), 0));
    if (!block) return nullptr;
    ClearNewRenderOptions(block);
    SetRenderDefaults(block, mimeMode);
    if (IsYes(properties, "CacheContext=")) {
        session->priv->cached_render_options = block;
        session->PreprocessXMLProperties(block, 0, mimeMode, format, properties, length, toFile, fileHint);
    }
    return block;
}

RenderBlockUse PrepareRenderBlock(ZADLsiSession *session, xml_properties *block, const char *format,
                                  const char *properties, WORD length, int mimeMode, int toFile,
                                  const char *fileHint) {
    RenderBlockUse use{};
    if (!session || !block) return use;
    if (IsCachedRenderBlock(session, block)) {
        // Parsed when it was made: only the generation kind and "ICS=" follow this call.
        block->generation_kind = GenerationKindFromFormat(format);
        use.encoding_flags = block->encoding_flags;
        if (IsYes(properties, "ICS="))
            block->encoding_flags = XENC_ICS;
        else
            block->encoding_flags &= ~XENC_ICS;
        // The first flush of a value consumes its opening quote or start column; a reused
        // block starts every value afresh.
        block->special_output = (block->encoding_flags & kValueShapes) ? 1 : 0;
    } else {
        session->PreprocessXMLProperties(block, 0, mimeMode, format, properties, length, toFile, fileHint);
        use.encoding_flags = block->encoding_flags;
    }
    block->session = session;
    block->rtl_seen = block->force_direction;
    return use;
}

void ReleaseRenderBlock(ZADLsiSession *session, xml_properties *block, const RenderBlockUse &use) {
    if (!session || !block) return;
    block->encoding_flags = use.encoding_flags;
    if (IsCachedRenderBlock(session, block)) {
        session->ResetXMLProperties(block);
        return;
    }
    FreeRenderOptions(session, block);
}
