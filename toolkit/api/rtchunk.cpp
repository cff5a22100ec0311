// The chunk object: construction and destruction, the definitions (DefineChunk,
// DefineSubChunk) and zooming. A chunk owns its clause chain, its definition texts, its
// sort entries, its MIME images and its private state; the item owns nothing of it.
#include "toolkit/api/rtchunk.h"

#include <cstring>

#include "render/mime/mime_inline.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/chunk/row_sort.h"
#include "toolkit/session/pool.h"
#include "zvp/memory.h"

namespace {

// The constructor hands this and DeleteChunk to the session hooks, so session code can follow the
// live-chunk list, which is threaded through the chunks themselves, and can delete a chunk.
TavixRTChunk **ChunkLink(TavixRTChunk *chunk) { return &chunk->next_chunk; }
void DeleteChunk(TavixRTChunk *chunk) { delete chunk; }

// Null stays null. The copy comes from new[], so its owner must release it with delete[], as the
// destructor does for both definition texts.
char *CopyText(const char *text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char *copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Returns null for an empty chain; callers then hang new clauses on the chain's head instead of on
// a last clause.
chunkdef_info *LastClause(chunkdef_info *chain) {
    while (chain && chain->next) chain = chain->next;
    return chain;
}

// A zeroed clause holding the position, target and indexes of another (no qualifier).
chunkdef_info *CopyClauseShape(ZADLsiSession *session, const chunkdef_info *from) {
    auto *clause = reinterpret_cast<chunkdef_info *>(
        TavixAllocatePtr(session, __LINE__, "rtchunki", static_cast<int>(sizeof(chunkdef_info)), 1));
    if (!clause) return nullptr;
    clause->position = from->position;
    clause->target_type = from->target_type;
    clause->index_count = from->index_count;
    // The clamp keeps both copies inside the fixed index arrays, while index_count keeps the
    // source's number even when it is larger.
    const DWORD used = from->index_count < CHUNKDEF_MAX_INDEXES ? from->index_count : CHUNKDEF_MAX_INDEXES;
    std::memcpy(clause->index_start, from->index_start, used * sizeof(DWORD));
    std::memcpy(clause->index_end, from->index_end, used * sizeof(DWORD));
    return clause;
}

}  // namespace

// The chunk starts without a clause chain. The private state is value-initialized, and the
// destructor relies on that: unused handles, sort entries and image pointers must read as zero.
TavixRTChunk::TavixRTChunk(ZADLsiSession *owner, TavixRTItem *of)
    : session(owner), item(of), next_chunk(nullptr), definition(nullptr), zoom_out_definition(nullptr),
      last_target_type(0), status(0), error_detail(0), AccentSensitive(1), CaseSensitive(0), RegularExpression(0),
      SearchWordBoundaries(0), SetImpliedProperties(0), TextWildcards(0), append(1), link_kind(0), event_strings{},
      event_string_sizes{}, priv(new _internal_RTCHUNK{}) {
    priv->identifier = RTCHUNK_IDENTIFIER;
    // Set on every construction, before the chunk is registered, so the hooks are in place by the
    // time the session's list holds a chunk.
    gSessionHooks.chunk_link = &ChunkLink;
    gSessionHooks.delete_chunk = &DeleteChunk;
    if (session) session->AddToRTCHUNKList(this);
}

TavixRTChunk::~TavixRTChunk() {
    // Keeps the item from pointing at a deleted chunk. This reads the item, so the item must still
    // be alive here.
    if (item && item->default_chunk == this) item->default_chunk = nullptr;
    if (priv) {
        FreeChunkDefinition(session, priv->chain);
        priv->chain = nullptr;
    }
    delete[] definition;
    delete[] zoom_out_definition;
    definition = zoom_out_definition = nullptr;
    // Event string slots count from 1, so the loop runs from 1 to 6 inclusive.
    for (WORD slot = 1; slot <= RTCHUNK_EVENT_STRINGS; ++slot) CleanupEventRetString(slot);
    if (priv) {
        if (priv->sort_entries) {
            // The texts go first, because their pointers live in the array freed after the loop.
            for (WORD i = 0; i < priv->sort_count; ++i) TavixDeallocatePtr(session, priv->sort_entries[i].text);
            TavixDeallocatePtr(session, priv->sort_entries);
        }
        for (DHANDLE &handle : priv->field_handles) {
            if (handle) {
                OSUnlockObject(handle);
                OSMemFree(handle);
            }
            handle = NULLHANDLE;
        }
        FreeMimeImagePackets(priv->mime_images);
        delete priv;
        priv = nullptr;
    }
    if (session) session->RemoveFromRTCHUNKList(this);
}

// Does not free the chain held before, which lets ZoomIn pass the chunk's own extended chain back
// in; a caller replacing the chain must free the old one first. Overwrites the session's scratch1.
void TavixRTChunk::AdoptChain(chunkdef_info *chain, DWORD singleTarget) {
    priv->chain = chain;
    priv->single_target = singleTarget;
    CalculateDefinition(chain, session->scratch1, ZV_SCRATCH_SIZE);
    delete[] definition;
    definition = CopyText(session->scratch1);
    const chunkdef_info *last = LastClause(chain);
    last_target_type = last ? last->target_type : 0;
}

TavixRTChunk *TavixRTItem::DefineChunk(const char *text) {
    if (!IsConnected || !session) return nullptr;
    auto *chunk = new TavixRTChunk(session, this);
    DWORD single = 0;
    chunkdef_info *chain = ParseDefinition(session, 0, nullptr, text, &single);
    // Deleting the chunk also takes it off the session's list, where its constructor had put it.
    if (!chain) {
        delete chunk;
        return nullptr;
    }
    chunk->AdoptChain(chain, single);
    return chunk;
}

TavixRTChunk *TavixRTChunk::DefineSubChunk(const char *text) {
    auto *chunk = new TavixRTChunk(session, item);
    chunkdef_info *head = nullptr, *last = nullptr;
    for (const chunkdef_info *c = priv->chain; c; c = c->next) {
        chunkdef_info *copy = CopyClauseShape(session, c);
        if (!copy) {
            // The copied clauses belong to no chunk until AdoptChain, so deleting the chunk would
            // not free them; each failure path must do it.
            FreeChunkDefinition(session, head);
            delete chunk;
            return nullptr;
        }
        (last ? last->next : head) = copy;
        last = copy;
    }
    DWORD single = 0;
    // The parser receives the last copied clause as context, but joining the new clauses to it is
    // done here. With clauses A and B and a text giving C, the new chunk holds copies of A and B,
    // then C; this chunk's own chain is unchanged.
    chunkdef_info *added = ParseDefinition(session, 0, last, text, &single);
    if (!added) {
        FreeChunkDefinition(session, head);
        delete chunk;
        return nullptr;
    }
    (last ? last->next : head) = added;
    // One occurrence is selected only if both parts do so: a single new clause under a multiple
    // parent gives 0.
    chunk->AdoptChain(head, single && priv->single_target ? 1 : 0);
    return chunk;
}

int TavixRTChunk::ZoomIn(const char *text) {
    // Later calls keep the first saved text, so after three zooms one ZoomOut undoes them all.
    if (!zoom_out_definition) zoom_out_definition = CopyText(definition ? definition : "Everything");
    DWORD single = 0;
    chunkdef_info *last = LastClause(priv->chain);
    chunkdef_info *added = ParseDefinition(session, 0, last, text, &single);
    if (!added) return 0;
    (last ? last->next : priv->chain) = added;
    AdoptChain(priv->chain, single && priv->single_target ? 1 : 0);
    return 1;
}

void TavixRTChunk::ZoomOut() {
    if (!zoom_out_definition) return;
    // Equal texts mean the chain needs no rebuilding, as after a ZoomIn whose text did not parse.
    if (!definition || std::strcmp(definition, zoom_out_definition) != 0) {
        DWORD single = 0;
        chunkdef_info *chain = ParseDefinition(session, 0, nullptr, zoom_out_definition, &single);
        if (chain) {
            // The old chain is released only once the saved text has parsed, and before AdoptChain
            // overwrites the pointer to it.
            FreeChunkDefinition(session, priv->chain);
            AdoptChain(chain, single);
        }
    }
    // Clearing the saved text lets the next ZoomIn record a new starting point.
    delete[] zoom_out_definition;
    zoom_out_definition = nullptr;
}
