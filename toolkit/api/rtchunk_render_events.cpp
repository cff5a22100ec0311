// The chunk's side of a render's output: the blocks that the flush raises as ActOnText
// events go to the handler the render entry stored in the chunk.
#include "render/html/output_flush.h"
#include "toolkit/api/rtchunk.h"

namespace {

constexpr STATUS kNotDelivered = 257;

// A block that no handler takes has not been delivered.
STATUS ChunkActOnText(TavixRTChunk *chunk, const char *text, WORD length) {
    if (!chunk || !chunk->priv || !chunk->priv->act_on_text) return kNotDelivered;
    return chunk->RaiseActOnText(text, length);
}

}  // namespace

void ConnectChunkRenderEvents() { gRenderOutputHooks.chunk_act_on_text = &ChunkActOnText; }
