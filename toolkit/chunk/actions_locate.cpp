// Action 1: whether the chunk's target exists and where it lies. The record numbers of the
// first and last record inside the parts go to the session's two statistic words; the
// existence and first-record queries stop the walk at the first record of the first part.
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kExists = 2315;
constexpr DWORD kFirstRecord = 2316;

STATUS LocateStart(chunk_context *context, chunk_record *) {
    if (context->p1 == kExists && context->chunk) context->chunk->status = CHUNK_STATUS_READ_ONLY;
    return NOERROR;
}

STATUS LocateRecord(chunk_context *context, chunk_record *) {
    _internal_SESS *s = context->session ? context->session->priv : nullptr;
    if (!s) return NOERROR;
    if (!s->stat_first) s->stat_first = context->record_number;
    if (context->p1 == kExists || context->p1 == kFirstRecord) return CHUNK_STATUS_DONE;
    s->stat_second = context->record_number;
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kLocateActions = {nullptr, LocateStart, LocateRecord, nullptr};
