// The three per-action frames the walk calls where a part starts, on each record of a
// part and where it ends, and the copy of the records a rewrite passed over. Records
// outside the parts are not copied as the walk passes them: the walk remembers the first
// one (copy_from) and they are copied in one run when a part starts or the walk ends.
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

constexpr WORD kHighlight = 2372;
constexpr WORD kHighlightText = 2373;
constexpr WORD kLinkMatching = 2386;
constexpr WORD kWikiMatching = 2816;

// The action's hooks, read from its catalogue row each time (hooks installed meanwhile are
// seen); the row is looked up once per action, not once per record.
const chunk_action_hooks *Hooks(chunk_context *context) {
    if (!context->action_row || context->action_row->code != context->action)
        context->action_row = FindChunkAction(context->action);
    return context->action_row ? context->action_row->hooks : nullptr;
}

// Runs one hook in the common frame: the work buffer the hook took is returned afterwards.
STATUS RunHook(ChunkActionProc hook, chunk_context *context, chunk_record *record) {
    if (!hook) return NOERROR;
    STATUS status = hook(context, record);
    if (record->work) {
        TavixDeallocatePtr(context->session, record->work);
        record->work = nullptr;
    }
    return status;
}

body_context *ItemBody(const chunk_context *context) {
    TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
    return item && item->priv ? item->priv->current_body : nullptr;
}

}  // namespace

STATUS CopyDeferredRecords(chunk_context *context, DWORD upTo) {
    if (!context->copy_from) return NOERROR;
    record_storage *const savedNode = context->node;
    const DWORD savedNumber = context->record_number;
    const WORD savedPrevious = context->prev_signature;

    // Start at the node the walk remembered, else count from the first record.
    record_storage *node = context->copy_from_node;
    DWORD number = context->copy_from;
    if (!node) {
        node = GetNextCDRecord(ItemBody(context), nullptr);
        number = 1;
    }
    STATUS status = NOERROR;
    for (; node && (!upTo || number < upTo); node = node->next, ++number) {
        if (number < context->copy_from) continue;
        context->node = node;
        context->record_number = number;
        status = CopyCDUpdated(node->data, node->signature, node->length, &context->writer);
        if (status) break;
        context->prev_signature = node->signature;
    }
    context->node = savedNode;
    context->record_number = savedNumber;
    context->prev_signature = savedPrevious;
    if (!status) {
        context->copy_from = 0;
        context->copy_from_node = nullptr;
    }
    return status;
}

STATUS ProcessStartChunk(const BYTE *data, WORD signature, DWORD length, chunk_context *context) {
    ApplyTextTemplate(context);
    context->part_started = 1;
    if (context->rewrite && context->copy_from && context->copy_from < context->record_number) {
        if (STATUS status = CopyDeferredRecords(context, context->record_number)) return status;
    }
    const chunk_action_hooks *hooks = Hooks(context);
    chunk_record record = {data, signature, length, nullptr};
    return RunHook(hooks ? hooks->start : nullptr, context, &record);
}

STATUS ProcessChunkRecord(const BYTE *data, WORD signature, DWORD length, chunk_context *context) {
    chunk_record record = {data, signature, length, nullptr};
    STATUS status = NOERROR;
    record_storage *node = context->node;
    if (node && node->sequence <= context->skip_through) {
        record.length = 0;  // consumed by an earlier record's work
    } else {
        context->skip_through = 0;
        const chunk_action_hooks *hooks = Hooks(context);
        // The render's own record hook reads no template; any other hook may.
        if (hooks != &kRenderActions) ApplyTextTemplate(context);
        if (hooks && hooks->record) {
            status = hooks->record(context, &record);
        }
    }
    context->part_started = 0;
    if (context->rewrite && !status) {
        if (record.length) {
            ZADLsiSession *session = context->session;
            const bool keepMark = (context->action == kLinkMatching || context->action == kWikiMatching) && node &&
                                  record.data == node->data && (node->flags & RECORD_FLAG_MARK) && session &&
                                  session->priv;
            if (keepMark) session->priv->mark_switch = 1;
            status = CopyCDUpdated(record.data, record.signature, record.length, &context->writer);
            if (keepMark) session->priv->mark_switch = 0;
        } else if (context->action != kHighlight && context->action != kHighlightText && context->chunk &&
                   context->chunk->item) {
            context->chunk->item->Modified = 1;
        }
    }
    if (record.work) TavixDeallocatePtr(context->session, record.work);
    return status;
}

STATUS ProcessStopChunk(const BYTE *data, WORD signature, DWORD length, chunk_context *context) {
    ApplyTextTemplate(context);
    const chunk_action_hooks *hooks = Hooks(context);
    chunk_record record = {data, signature, length, nullptr};
    return RunHook(hooks ? hooks->stop : nullptr, context, &record);
}
