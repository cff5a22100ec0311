// The chunk's side of a render's output: the blocks that the flush raises as ActOnText
// events go to the handler the render entry stored in the chunk. The item's memo header
// of mail is the service the render entries call for "WrapMailFields=", and the HTML
// importer's CSS parser the one they call for "UseStyleSheet=".
#include "import/html/css_load.h"
#include "render/html/output_flush.h"
#include "render/html/render_entry.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"

namespace {

constexpr STATUS kNotDelivered = 257;

// A block that no handler takes has not been delivered.
STATUS ChunkActOnText(TavixRTChunk *chunk, const char *text, WORD length) {
    if (!chunk || !chunk->priv || !chunk->priv->act_on_text) return kNotDelivered;
    return chunk->RaiseActOnText(text, length);
}

STATUS WrapItemMailFields(TavixRTItem *item, const char *basePath, char *destination, size_t room, int mode) {
    if (item) item->WrapMailFields(basePath, destination, room, nullptr, mode);
    return 0;
}

// The rules of a style sheet go into the render-options block's store.
STATUS LoadBlockCSS(xml_properties *ctx, const char *css, WORD length) {
    return ParseAndLoadCSS(nullptr, ctx, css, length);
}

}  // namespace

void ConnectChunkRenderEvents() {
    gRenderOutputHooks.chunk_act_on_text = &ChunkActOnText;
    // A service someone installed before the first render (a test's, a host's) stays.
    if (!gRenderEntryServices.wrap_mail_fields) gRenderEntryServices.wrap_mail_fields = &WrapItemMailFields;
    if (!gRenderEntryServices.parse_and_load_css) gRenderEntryServices.parse_and_load_css = &LoadBlockCSS;
    if (!gSessionHooks.delete_css_rules) gSessionHooks.delete_css_rules = &DeleteCSSRules;
}
