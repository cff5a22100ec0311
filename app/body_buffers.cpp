// The output side of the doclink rewrite: item buffers of at most 65,406 bytes that become
// the field's new items, and the reserve that holds a doclink's records back.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "app/link_rewrite.h"
#include "app/zv_allocation.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Collects rewritten records in a chain of memory buffers and swaps those in for a note field's
// old items. CopyCDUpdatedZV fills the current buffer and has CreateBodyItemZV start another when
// a record does not fit; AppendBodyItemsZV closes the last one and gives the stored buffers to the
// note. Records can also wait in the reserve chain, from which RestoreCDFromReserve sends them on
// to the buffers and DropReserveZV discards them. Both chains hang off the link_rewrite_context,
// and ReleaseBodyItemsZV ends its use by freeing what the note did not take.
constexpr WORD kMemoryType = 0x8000;
// Item values are kept below ZV_BODY_ITEM_SIZE bytes, the size from which the walks refuse
// a value, so that a rebuilt field can be walked again.
constexpr DWORD kValueMax = ZV_BODY_ITEM_SIZE - 2;
constexpr const char *kTag = "ZVcdrec";
static_assert(sizeof(body_item_buffer) <= 48, "buffer nodes are 48-byte pool buffers");

WORD DebugLevel(const link_rewrite_context *context) { return context->job ? context->job->debug_level : 0; }

// Rounds up to an even length, 7 to 8 while 8 stays 8, because records in a composite value start
// on even offsets.
DWORD Even(DWORD length) { return length + (length & 1); }

// Frees only memory that is still ours: after the hand-over the handle belongs to the note, and
// freeing it here would destroy a live item's value. The cleared handle makes a second call
// harmless.
void FreeBufferMemory(body_item_buffer *buffer) {
    if (!buffer->handle || buffer->state == ZV_BUFFER_HANDED_OVER) return;
    if (buffer->state == ZV_BUFFER_LOCKED) OSUnlockObject(buffer->handle);
    OSMemFree(buffer->handle);
    buffer->handle = 0;
    buffer->start = nullptr;
}

}  // namespace

// Closes the current buffer and makes a new, locked one current. On failure the node stays in the
// chain in a state other than locked, so the copy step will not write to it and the append step
// passes over it.
STATUS CreateBodyItemZV(link_rewrite_context *context) {
    if (context->current_buffer) StoreBodyItemZV(context);
    auto *pooled = TavixZVAllocate(context->job, __LINE__, kTag, sizeof(body_item_buffer));
    if (!pooled) {
        AddInLogMessageText(DebugLevel(context) > 1 ? "ZuvoLinks: Memory could not be allocated at %d in %s"
                                                    : "ZuvoLinks: Memory could not be allocated",
                            0, __LINE__, kTag);
        return ZV_ERR_NO_MEMORY;
    }
    // The braces zero the pooled node, so its handle and next pointer are empty before it joins
    // the chain.
    auto *buffer = new (pooled->data) body_item_buffer{};
    buffer->capacity = ZV_BODY_ITEM_SIZE;
    // Linked first, so that a buffer whose memory is refused is still released.
    if (context->current_buffer)
        context->current_buffer->next = buffer;
    else
        context->first_buffer = buffer;
    context->current_buffer = buffer;
    if (OSMemAlloc(kMemoryType, ZV_BODY_ITEM_SIZE, &buffer->handle) != NOERROR) {
        buffer->handle = 0;
        return ZV_ERR_NO_MEMORY;
    }
    buffer->state = ZV_BUFFER_ALLOCATED;
    buffer->start = static_cast<BYTE *>(OSLockObject(buffer->handle));
    if (!buffer->start) {
        AddInLogMessageText("ZuvoLinks: Memory could not be locked", 0);
        return ZV_ERR_NO_MEMORY;
    }
    buffer->state = ZV_BUFFER_LOCKED;
    // A composite item's value begins with its type word, so the used count starts at 2 and the
    // first record lands at offset 2.
    const WORD type = TYPE_COMPOSITE;
    std::memcpy(buffer->start, &type, sizeof type);
    buffer->used = sizeof type;
    return NOERROR;
}

// Fixes the length and unlocks the memory, after which the buffer takes no more records. A missing
// or already closed buffer is left alone, so repeated calls do no harm.
STATUS StoreBodyItemZV(link_rewrite_context *context) {
    body_item_buffer *buffer = context->current_buffer;
    if (!buffer || buffer->state != ZV_BUFFER_LOCKED) return NOERROR;
    buffer->stored_length = buffer->used;
    OSUnlockObject(buffer->handle);
    buffer->start = nullptr;
    buffer->state = ZV_BUFFER_STORED;
    return NOERROR;
}

// Appends one record, or one run of whole records, without ever splitting it across items. A piece
// that would not fit even an empty buffer beside the type word is refused before any buffer is
// touched.
STATUS CopyCDUpdatedZV(const BYTE *bytes, DWORD length, link_rewrite_context *context) {
    const DWORD needed = Even(length);
    if (needed > kValueMax - sizeof(WORD)) {
        if (DebugLevel(context) > 1)
            AddInLogMessageText("ZuvoLinks: Record would exceed total allocated spaced at CDR1385", 0);
        return ZV_ERR_NO_MEMORY;
    }
    body_item_buffer *buffer = context->current_buffer;
    // With the limit of 65,406, a buffer at 65,400 still takes a 6-byte record, while an 8-byte
    // one starts a new buffer.
    if (!buffer || buffer->state != ZV_BUFFER_LOCKED || buffer->used + needed > kValueMax) {
        const STATUS status = CreateBodyItemZV(context);
        if (status) {
            AddInLogMessageText("ZuvoLinks: Memory could not be created at CDR1396", 0);
            return status;
        }
        buffer = context->current_buffer;
    }
    std::memcpy(buffer->start + buffer->used, bytes, length);
    // A 7-byte record counts as 8, and the padding byte is zeroed so that no leftover memory
    // reaches the item.
    if (length & 1) buffer->start[buffer->used + length] = 0;
    buffer->used += needed;
    return NOERROR;
}

// Replaces the field's items with the stored buffers, in chain order. If an append fails, the new
// items already added are deleted again and the old field stays; with nothing stored the field is
// not touched either.
STATUS AppendBodyItemsZV(link_rewrite_context *context, const char *itemName) {
    StoreBodyItemZV(context);
    const WORD nameLength = static_cast<WORD>(std::strlen(itemName));
    std::vector<BLOCKID> written;
    STATUS status = NOERROR;
    for (body_item_buffer *buffer = context->first_buffer; buffer && !status; buffer = buffer->next) {
        if (buffer->state != ZV_BUFFER_STORED) continue;
        BLOCKID item{};
        status = NSFItemAppendByBLOCKID(context->note, 0, itemName, nameLength, BLOCKID{buffer->handle, 0},
                                        buffer->stored_length, &item);
        if (status) break;
        // Marked only after the append succeeded, since a refused buffer must still be freed by
        // ReleaseBodyItemsZV.
        buffer->state = ZV_BUFFER_HANDED_OVER;
        written.push_back(item);
    }
    // The field keeps its old items until every new one is in; then the old ones, which
    // come before the new, go.
    if (status || written.empty()) {
        for (const BLOCKID &item : written) NSFItemDeleteByBLOCKID(context->note, item);
        return status;
    }
    BLOCKID item{};
    STATUS found = NSFItemInfo(context->note, itemName, nameLength, &item, nullptr, nullptr, nullptr);
    // Deletes from the front up to the first new item: with old items A and B and new ones C and
    // D, A and B go and the walk stops at C. The next item is looked up before the deletion,
    // because the search continues from the current one.
    while (!found && (item.pool != written[0].pool || item.block != written[0].block)) {
        BLOCKID next{};
        found = NSFItemInfoNext(context->note, item, itemName, nameLength, &next, nullptr, nullptr, nullptr);
        NSFItemDeleteByBLOCKID(context->note, item);
        item = next;
    }
    return NOERROR;
}

void ReleaseBodyItemsZV(link_rewrite_context *context) {
    body_item_buffer *buffer = context->first_buffer;
    while (buffer) {
        body_item_buffer *next = buffer->next;
        FreeBufferMemory(buffer);
        TavixZVDeallocatePtr(context->job, buffer);
        buffer = next;
    }
    context->first_buffer = nullptr;
    context->current_buffer = nullptr;
    DropReserveZV(context);
}

// Parks a padded copy of a record behind those already waiting. Only the last block is tried for
// room, which keeps the records in their original order, and the signature is noted just for the
// record that opens an empty reserve.
STATUS StoreCDInReserve(const BYTE *bytes, DWORD length, WORD signature, link_rewrite_context *context) {
    const DWORD needed = Even(length);
    if (needed > ZV_RESERVE_BLOCK_SIZE) {
        AddInLogMessageText("ZuvoLinks: Memory could not be stored at CDR1661", 0);
        return ZV_ERR_NO_MEMORY;
    }
    if (!context->reserve) context->first_parked_signature = signature;
    reserve_block *last = context->reserve;
    while (last && last->next) last = last->next;
    if (!last || last->used + needed > ZV_RESERVE_BLOCK_SIZE) {
        auto *block = new (std::nothrow) reserve_block;
        if (!block) {
            AddInLogMessageText("ZuvoLinks: Memory could not be stored at CDR1661", 0);
            return ZV_ERR_NO_MEMORY;
        }
        block->used = 0;
        block->next = nullptr;
        (last ? last->next : context->reserve) = block;
        last = block;
    }
    std::memcpy(last->data + last->used, bytes, length);
    if (length & 1) last->data[last->used + length] = 0;
    last->used += needed;
    return NOERROR;
}

// Moves the parked records to the output in order and clears the capture state. After a failed
// copy the remaining blocks are still freed but no longer copied, and that first failure is
// returned.
STATUS RestoreCDFromReserve(link_rewrite_context *context) {
    STATUS status = NOERROR;
    while (reserve_block *block = context->reserve) {
        // A block holds whole records, so it goes out as one piece.
        if (!status && block->used) status = CopyCDUpdatedZV(block->data, block->used, context);
        context->reserve = block->next;
        delete block;
    }
    context->first_parked_signature = 0;
    context->link_captured = 0;
    return status;
}

// Discards the parked records without writing them; unlike the restore, it leaves link_captured as
// it is.
void DropReserveZV(link_rewrite_context *context) {
    while (reserve_block *block = context->reserve) {
        context->reserve = block->next;
        delete block;
    }
    context->first_parked_signature = 0;
}
