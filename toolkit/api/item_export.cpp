// The set-up the item's MIME and HTML exports share: the evaluation note, the records to
// render and the default chunk that renders them.
#include <cstdlib>
#include <cstring>

#include "toolkit/api/item_export.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/item.h"
#include "zvp/memory.h"

namespace {

constexpr char kEverything[] = "Everything";
constexpr DWORD kWorkBufferSize = 65406;

}  // namespace

void SetEvaluationNote(TavixRTItem *item, const char *properties) {
    // A handle given in the properties replaces any note set earlier; without one, an earlier note
    // is kept, and only an item with none falls back to its own handle. The value passes through
    // the session's scratch1, so whatever was there is lost.
    if (properties && ExtractProperty(properties, "EvalHandle=", item->session->scratch1))
        item->evaluation_note = static_cast<NOTEHANDLE>(std::strtoul(item->session->scratch1, nullptr, 10));
    else if (!item->evaluation_note)
        item->evaluation_note = item->Handle;
}

bool PrepareItemRecords(TavixRTItem *item) {
    _internal_RTITEM *priv = item->priv;
    if (!priv) return false;
    // Pending cached records are committed before the body is tested again below, so a commit that
    // leaves no current body leads to a fresh load.
    if (priv->current_body && item->CacheRecords) item->Commit();
    if (!priv->current_body)
        priv->current_body = StoreItemsAndRecords(item, 0, priv->record_filter, nullptr, 0, 0, NULLHANDLE, nullptr);
    const body_context *body = priv->current_body;
    // A MIME part counts as loaded even with no record list; other types need a head record.
    return body && (body->head || body->value_type == TYPE_MIME_PART);
}

TavixRTChunk *EnsureDefaultChunk(TavixRTItem *item) {
    if (!item->default_chunk) item->default_chunk = item->DefineChunk(kEverything);
    return item->default_chunk;
}

void RebindDefaultChunk(TavixRTItem *item) {
    TavixRTChunk *chunk = item->default_chunk;
    if (!chunk || !item->IsConnected || chunk->item) return;
    DWORD single = 0;
    // Parsing comes before anything is released, so a definition that fails to parse leaves the
    // chunk with its old chain.
    chunkdef_info *chain = ParseDefinition(item->session, 0, nullptr, kEverything, &single);
    if (!chain) return;
    chunk->item = item;
    FreeChunkDefinition(item->session, chunk->priv->chain);
    chunk->AdoptChain(chain, single);
}

bool DefaultChunkReady(const TavixRTItem *item) {
    return item->default_chunk && item->IsConnected && item->default_chunk->item;
}

void FailItemExport(TavixRTItem *item, WORD error, WORD status) {
    item->last_error = error;
    item->last_status = status;
}

STATUS ExportWorkBuffer::Allocate() {
    // Drops a buffer still held, so a repeated call does not leak it.
    Release();
    STATUS status = OSMemAlloc(0, kWorkBufferSize, &handle_);
    if (status) return status;
    data_ = static_cast<char *>(OSLockObject(handle_));
    std::memset(data_, 0, kWorkBufferSize);
    return 0;
}

void ExportWorkBuffer::Release() {
    // A zero handle means nothing is held, which lets the destructor run after an explicit
    // release.
    if (!handle_) return;
    OSUnlockObject(handle_);
    OSMemFree(handle_);
    handle_ = 0;
    data_ = nullptr;
}
