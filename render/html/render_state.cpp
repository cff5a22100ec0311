// The render-options block as the context of one render: choosing it, its defaults, its
// preparation for one render and its release.
#include "render/html/render_state.h"

#include <cstring>
#include <string>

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

// Every input of a parse as one record: the MIME mode and the to-file flag, then the
// format, the file path and the whole property string (the parser reads it to its NUL),
// each ended by a NUL. A missing text reads as an empty one, as the parser reads it.
std::string ParseInputs(int mimeMode, const char *format, const char *properties, int toFile, const char *path) {
    std::string inputs;
    inputs += mimeMode ? '1' : '0';
    inputs += toFile ? '1' : '0';
    for (const char *text : {format, path, properties}) {
        if (text) inputs += text;
        inputs += '\0';
    }
    return inputs;
}

bool SameInputs(const _internal_SESS *priv, const std::string &inputs) {
    return priv->cached_render_inputs && priv->cached_render_inputs_length == inputs.size() &&
           std::memcmp(priv->cached_render_inputs, inputs.data(), inputs.size()) == 0;
}

// Makes the block the session's cached block, parsed from these inputs. Where the record of
// the inputs finds no room the session keeps no block: this render's is its own.
void KeepAsCached(ZADLsiSession *session, xml_properties *block, const std::string &inputs) {
    auto *record = reinterpret_cast<BYTE *>(
        TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(inputs.size()), 0));
    if (!record) return;
    std::memcpy(record, inputs.data(), inputs.size());
    session->priv->cached_render_options = block;
    session->priv->cached_render_inputs = record;
    session->priv->cached_render_inputs_length = static_cast<DWORD>(inputs.size());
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

    // The cached block serves only a render whose parse would read what its own did: it
    // then holds what a new parse would give, and the render writes the same.
    const std::string inputs = ParseInputs(mimeMode, format, properties, toFile, fileHint);
    if (xml_properties *cached = session->priv->cached_render_options; cached && SameInputs(session->priv, inputs)) {
        session->ResetXMLProperties(cached);
        // The rules of the last render's style sheet: this render loads its own.
        DropStyleSheetRules(cached);
        return cached;
    }
    auto *block = reinterpret_cast<xml_properties *>(
        TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(sizeof(xml_properties)), 0));
    if (!block) return nullptr;
    ClearNewRenderOptions(block);
    SetRenderDefaults(block, mimeMode);
    // The first render that asks for the cache makes the cached block; a render that asks
    // with other inputs later parses a block of its own. A block whose parse opened an
    // image database is not kept: the render's end closes that database.
    if (IsYes(properties, "CacheContext=") && !session->priv->cached_render_options) {
        session->PreprocessXMLProperties(block, 0, mimeMode, format, properties, length, toFile, fileHint);
        if (!block->image_db) KeepAsCached(session, block, inputs);
    }
    return block;
}

RenderBlockUse PrepareRenderBlock(ZADLsiSession *session, xml_properties *block, const char *format,
                                  const char *properties, WORD length, int mimeMode, int toFile,
                                  const char *fileHint, bool collection) {
    RenderBlockUse use{};
    if (!session || !block) return use;
    // A block parsed when it was chosen (the cached one) was parsed from these same inputs.
    if (block->feature_flags & XFEATURE_PARSED) {
        // The first flush of a value consumes its opening quote or start column; a reused
        // block starts every value afresh.
        block->special_output = (block->encoding_flags & kValueShapes) ? 1 : 0;
    } else {
        session->PreprocessXMLProperties(block, 0, mimeMode, format, properties, length, toFile, fileHint);
    }
    use.encoding_flags = block->encoding_flags;
    use.include_toc = block->include_toc;
    use.collection_prefix = block->collection_prefix;
    use.capsule_level = block->capsule_level;
    if (!collection) {
        // Options that only a collection export gives a meaning, set aside for this render.
        block->include_toc = 0;
        block->collection_prefix = nullptr;
        block->capsule_level = 0;
    }
    block->session = session;
    block->rtl_seen = block->force_direction;
    return use;
}

void EndRenderBlock(xml_properties *block, const RenderBlockUse &use) {
    if (!block) return;
    block->encoding_flags = use.encoding_flags;
    block->include_toc = use.include_toc;
    block->collection_prefix = use.collection_prefix;
    block->capsule_level = use.capsule_level;
}

void ReleaseRenderBlock(ZADLsiSession *session, xml_properties *block) {
    if (!session || !block) return;
    if (IsCachedRenderBlock(session, block)) {
        session->ResetXMLProperties(block);
        return;
    }
    FreeRenderOptions(session, block);
}
