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

// Whether ReleaseRecordStorage would free nothing of the node: it lies in its body's record
// blocks, owns neither data nor a text buffer, and its side data, if any, lies there too.
bool GoesWithRecordBlocks(const record_storage *node) {
    return (node->flags & (RECORD_FLAG_IN_BLOCK | RECORD_FLAG_OWNS_DATA | RECORD_FLAG_OWNS_TEXT)) ==
               RECORD_FLAG_IN_BLOCK &&
           (!node->side || (node->flags & RECORD_FLAG_SIDE_IN_BLOCK));
}

}  // namespace

STATUS ReleaseItemsRecords(ZADLsiSession *session, body_context *body) {
    if (!body) return NOERROR;
    // A node in the record blocks that holds nothing of its own goes back with its block:
    // the walk only reads it. Writing to every node of a large body on its way out would
    // have each of its lines written back to memory.
    for (record_storage *node = body->head, *next; node; node = next) {
        next = GetNextCDRecord(body, node);
        if (!GoesWithRecordBlocks(node)) ReleaseRecordStorage(node);
    }
    body->head = nullptr;
    body->last_node = nullptr;
    TavixDeallocatePtr(session, body->append_resume);
    body->append_resume = nullptr;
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
