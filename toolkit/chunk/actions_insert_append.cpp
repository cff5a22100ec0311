// Insertion of rich text from other sources at the edges of the chunk's parts: another
// chunk (2356), another item (2357), a subform (2358), a form (2808) or a page body
// (2809), all through AppendChunk with the paragraph-definition base of the call.
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/chunk_engine.h"
#include "zvp/status.h"

namespace {

constexpr WORD kAppendItem = 2357;

STATUS Insert(chunk_context *c, chunk_record *, bool) {
    const DWORD number = c->record_number;
    record_storage *const node = c->node;
    if (c->action == kAppendItem && c->p2) std::memcpy(c->saved_pabdef, c->writer.pabdef_image, CHUNK_PAB_IMAGE);
    const STATUS status = AppendChunk(c->chunk, c, static_cast<WORD>(c->p1));
    c->session->priv->face_map_marker = 0;
    c->record_number = number;
    c->node = node;
    MarkItemModified(c);
    return status;
}

}  // namespace

const chunk_action_hooks kAppendSourceActions = InsertionHooks<Insert>::kHooks;
