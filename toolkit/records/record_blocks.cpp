// The blocks a loaded body keeps its record nodes in, and the native form of records that
// differ from their stored form: taken from the session pool a block at a time, handed out
// in order, and returned all at once when the body's records are released. Loading a large
// field so costs a pool call per block rather than two heap calls per record. Large record
// data (pictures, file data) fills blocks of its own: every walk over the record list then
// reads nodes packed together instead of nodes spread between kilobytes of picture data.
#include <cstddef>

#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"

namespace {

constexpr const char *kFileTag = "rtblocks";
constexpr DWORD kBlockSize = 65406;  // the pool's largest platform block
constexpr DWORD kAlign = 8;

// A block's header; the space it hands out follows it.
struct RecordBlock {
    RecordBlock *next;  // the block filled before this one
    DWORD used;         // bytes handed out, header included
    DWORD size;
};

constexpr DWORD kHeader = (sizeof(RecordBlock) + kAlign - 1) / kAlign * kAlign;

DWORD Aligned(DWORD size) { return (size + kAlign - 1) / kAlign * kAlign; }

// Record data of at least this many bytes goes to the data blocks.
constexpr DWORD kLargeRecordData = 512;

// Space from the chain of blocks at `*chain` (the block being filled first).
void *Take(ZADLsiSession *session, void **chain, DWORD size) {
    if (!session || size > 0x7FFFFFFFu - kHeader - kAlign) return nullptr;
    size = Aligned(size ? size : 1);
    auto *block = static_cast<RecordBlock *>(*chain);
    if (!block || block->size - block->used < size) {
        // A request larger than a block gets a block of its own, filled at once, behind the
        // block being filled. Otherwise the rest of the full block stays unused: records are
        // small beside a block.
        const bool own = size > kBlockSize - kHeader;
        const DWORD blockSize = own ? kHeader + size : kBlockSize;
        auto *fresh = reinterpret_cast<RecordBlock *>(
            TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(blockSize), 0));
        if (!fresh) return nullptr;
        fresh->used = kHeader;
        fresh->size = blockSize;
        if (own && block) {
            fresh->next = block->next;
            block->next = fresh;
        } else {
            fresh->next = block;
            *chain = fresh;
        }
        block = fresh;
    }
    void *space = reinterpret_cast<BYTE *>(block) + block->used;
    block->used += size;
    return space;
}

void Release(ZADLsiSession *session, void **chain) {
    auto *block = static_cast<RecordBlock *>(*chain);
    *chain = nullptr;
    while (block) {
        RecordBlock *next = block->next;
        TavixDeallocatePtr(session, block);
        block = next;
    }
}

}  // namespace

void *TakeFromRecordBlocks(ZADLsiSession *session, body_context *body, DWORD size) {
    return body ? Take(session, &body->record_blocks, size) : nullptr;
}

void *TakeRecordDataFromBlocks(ZADLsiSession *session, body_context *body, DWORD size) {
    if (!body) return nullptr;
    return Take(session, size >= kLargeRecordData ? &body->record_data_blocks : &body->record_blocks, size);
}

void ReleaseRecordBlocks(ZADLsiSession *session, body_context *body) {
    if (!body) return;
    Release(session, &body->record_blocks);
    Release(session, &body->record_data_blocks);
}
