// Releasing a body: its record nodes, its segments and their buffers.
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

bool Within(const BYTE *pointer, const item_segment *segment) {
    return pointer && segment->buffer && pointer >= segment->buffer && pointer <= segment->buffer + segment->length;
}

void FreeSegment(ZADLsiSession *session, body_context *body, item_segment *segment) {
    if (Within(body->scan, segment) || Within(body->buffer, segment)) body->scan = body->buffer = nullptr;
    if (segment->buffer) TavixDeallocatePtr(session, segment->buffer);
    if (body->current_segment == segment) body->current_segment = nullptr;
    TavixDeallocatePtr(session, segment);
}

}  // namespace

STATUS ReleaseItemsRecords(ZADLsiSession *session, body_context *body) {
    if (!body) return NOERROR;
    while (record_storage *node = body->head) {
        body->head = node->next;
        ReleaseRecordStorage(node);
    }
    body->last_node = nullptr;
    body->current_record = nullptr;  // the import read position pointed into the records
    body->text_cursor = nullptr;
    ReleaseRecordBlocks(session, body);
    while (item_segment *segment = body->first_segment) {
        body->first_segment = segment->next;
        FreeSegment(session, body, segment);
    }
    // A segment reachable only from the current pointer.
    if (item_segment *segment = body->current_segment) FreeSegment(session, body, segment);
    body->first_segment = body->current_segment = nullptr;
    return NOERROR;
}

STATUS CleanupBodyContext(ZADLsiSession *session, body_context *body) {
    if (!body) return NOERROR;
    STATUS status = ReleaseItemsRecords(session, body);
    if (body->buffer)
        TavixDeallocatePtr(session, body->buffer);
    else if (body->scan)
        TavixDeallocatePtr(session, body->scan);
    body->buffer = body->scan = nullptr;
    return status;
}
