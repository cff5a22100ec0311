// Output items of a body being rewritten: the record writer opens one, fills it and closes
// it before the next; the error paths of a rewrite free the writer's handles.
#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/writer_context.h"
#include "toolkit/session/pool.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {
constexpr const char *kFileTag = "rtproc2";
constexpr STATUS kOutOfMemory = 263;
}  // namespace

STATUS CreateBodyItem(writer_context *writer) {
    if (!writer || !writer->item || !writer->item->priv) return kOutOfMemory;
    TavixRTItem *item = writer->item;
    ZADLsiSession *session = item->session;
    writer->capacity = BODY_OUTPUT_CAPACITY;
    body_context *&body = item->priv->output_body;
    if (!body) {
        body = reinterpret_cast<body_context *>(
            TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(sizeof(body_context)), 1));
        if (!body) return kOutOfMemory;
        body->note = item->Handle;
        body->item_name = item->item_name;
        body->output = 1;
    }
    // Rich text is saved from the record nodes: its output items only count their bytes, so
    // a large rewrite holds no buffer per item. A MIME body is saved from its buffers.
    BYTE *buffer = nullptr;
    if (item->priv->container_type == RTITEM_CONTAINER_MIME) {
        buffer = TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(writer->capacity), 0);
        if (!buffer) return kOutOfMemory;
    }
    auto *segment = reinterpret_cast<item_segment *>(
        TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(sizeof(item_segment)), 1));
    if (!segment) {
        if (buffer) TavixDeallocatePtr(session, buffer);
        return kOutOfMemory;
    }
    if (buffer) body->buffer = body->scan = buffer;
    writer->start = buffer;
    writer->used = 0;
    writer->item_open = 1;
    body->value_length = writer->capacity;

    item_segment *last = body->current_segment ? body->current_segment : body->first_segment;
    while (last && last->next) last = last->next;
    if (last) {
        segment->item_index = static_cast<WORD>(last->item_index + 1);
        segment->first_record = segment->last_record = last->last_record + 1;
        last->next = segment;
    } else {
        segment->first_record = segment->last_record = 1;
        body->first_segment = segment;
    }
    segment->buffer = segment->scan_start = buffer;
    segment->length = writer->capacity;
    body->current_segment = segment;
    return NOERROR;
}

STATUS StoreBodyItem(writer_context *writer) {
    if (!writer || !writer->item || !writer->item->priv) return NOERROR;
    body_context *body = writer->item->priv->output_body;
    if (!body || !body->current_segment) return NOERROR;
    body->current_segment->length = writer->used;
    if (body->last_node) body->current_segment->last_record = body->last_node->sequence;
    return NOERROR;
}

STATUS CleanupBodyItems(writer_context *writer, WORD firstIndex) {
    if (!writer) return NOERROR;
    WORD count = writer->handle_count > WRITER_HANDLES ? WRITER_HANDLES : writer->handle_count;
    for (WORD i = firstIndex; i < count; ++i) {
        if (writer->handles[i].handle) OSMemFree(writer->handles[i].handle);
        writer->handles[i] = {};
    }
    writer->handle_count = 0;
    if (writer->handle) {
        OSUnlockObject(writer->handle);
        OSMemFree(writer->handle);
        writer->handle = NULLHANDLE;
    }
    return NOERROR;
}
