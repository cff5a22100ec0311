// Record nodes: construction, linking, release, and walking a body's record list.
#include "toolkit/records/record_storage.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "toolkit/records/body_context.h"

record_storage::record_storage()
    : signature(0), length(0), sequence(0), flags(0), data(nullptr), side(nullptr), next(nullptr), prev(nullptr) {}

void record_storage::InsertRecordAfter(record_storage *node) {
    if (!node) return;
    node->next = next;
    node->prev = this;
    if (next) next->prev = node;
    next = node;
}

void record_storage::InsertRecordBefore(record_storage *node) {
    if (!node) return;
    node->next = this;
    node->prev = prev;
    if (prev) prev->next = node;
    prev = node;
}

record_storage *record_storage::CreateRecordData(WORD recordSignature, DWORD recordLength, DWORD clear) {
    signature = recordSignature;
    length = recordLength;
    data = reinterpret_cast<BYTE *>(this + 1);
    if (clear) std::memset(data, 0, clear);
    return this;
}

void ReleaseRecordStorage(record_storage *node) {
    if (!node) return;
    if (node->side) {
        if (node->flags & RECORD_FLAG_OWNS_TEXT) delete[] static_cast<text_view *>(node->side)->text;
        if (!(node->flags & RECORD_FLAG_SIDE_IN_BLOCK)) ::operator delete(node->side);
        node->side = nullptr;
    }
    if (node->flags & RECORD_FLAG_OWNS_DATA) delete[] node->data;
    node->data = nullptr;
    if (node->flags & RECORD_FLAG_IN_BLOCK) return;  // its block goes with the body's records
    if (node->flags & RECORD_FLAG_DATA_BEHIND) {
        node->~record_storage();
        ::operator delete(node);
        return;
    }
    delete node;
}

namespace {

// Where a node's data begins in a block made by NewRecordNodeWithData.
constexpr std::size_t kDataBehind = (sizeof(record_storage) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

}  // namespace

record_storage *NewRecordNodeWithData(DWORD length) {
    const std::size_t room = length + (length & 1);
    void *block = ::operator new(kDataBehind + (room ? room : 1), std::nothrow);
    if (!block) return nullptr;
    auto *node = new (block) record_storage;
    node->data = static_cast<BYTE *>(block) + kDataBehind;
    std::memset(node->data, 0, room);
    node->length = length;
    node->flags = RECORD_FLAG_DATA_BEHIND;
    return node;
}

// How far past the next node a walk asks for memory ahead.
constexpr std::size_t kWalkFetchAhead = 512;

record_storage *GetNextCDRecord(body_context *body, record_storage *node) {
    if (!body) return nullptr;
    record_storage *next = node ? node->next : body->head;
    // A loaded body's nodes lie in load order in its record blocks, so the nodes a walk
    // reads next follow this one in memory: asking for them now overlaps their wait for
    // memory with the work on this one. A guess that misses (a node linked in later, the
    // end of a block) costs one fetch and changes nothing.
    if (next) __builtin_prefetch(reinterpret_cast<const char *>(next) + kWalkFetchAhead);
    return next;
}

record_storage *GetPreviousCDRecord(body_context *body, record_storage *node) {
    if (!body || !node) return nullptr;
    return node->prev;
}
