// Record nodes: construction, linking, release, and walking a body's record list.
#include "toolkit/records/record_storage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "toolkit/records/body_context.h"

#include "toolkit/session/memory_poison.h"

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

namespace {

// Nodes made by NewRecordNodeWithData are carved in turn, each with its record behind it,
// from blocks of their own; each block counts the nodes carved from it that are still in
// use and goes back to the heap with its last one (the block being carved stays until it is
// left for the next, or until no node is in use anywhere): a record list costs a heap block
// per some hundred records rather than one per record, and one released from its front
// (the HTML import's, handed to the writer record by record) gives its memory back as it
// goes rather than at its end. Pieces are laid at the node's own alignment (the records are
// read field by field, never as wider words), so that a small record costs few bytes beside
// its node. Each piece begins with its size and where it lies in its block; that head and
// the room no node uses are poisoned under the address sanitizer, so that a node's
// neighbours stay closed to it.
struct ArenaBlock {
    ArenaBlock *prev;  // the blocks in use, linked both ways: one leaves from anywhere
    ArenaBlock *next;
    std::size_t live;  // pieces of the block not yet released
};
struct PieceHead {
    std::uint32_t bytes;   // the whole piece, its head included
    std::uint32_t offset;  // of the piece from its block's start
};

constexpr std::size_t kGrain = alignof(record_storage);
static_assert(sizeof(PieceHead) % kGrain == 0 && sizeof(ArenaBlock) % kGrain == 0, "pieces stay aligned");
constexpr std::size_t kPieceHead = sizeof(PieceHead);  // then the node
constexpr std::size_t kDataBehind = (sizeof(record_storage) + kGrain - 1) / kGrain * kGrain;
constexpr std::size_t kArenaBlockBytes = std::size_t{64} << 10;

ArenaBlock *gArena = nullptr;         // the blocks (so that they stay reachable)
ArenaBlock *gArenaCurrent = nullptr;  // the block being carved
char *gArenaBump = nullptr;
char *gArenaEnd = nullptr;
std::size_t gArenaLive = 0;

void FreeBlock(ArenaBlock *block) {
    (block->prev ? block->prev->next : gArena) = block->next;
    if (block->next) block->next->prev = block->prev;
    std::free(block);
}

// A piece of `bytes` (a multiple of kGrain, its head included), or NULL when memory runs out.
char *TakePiece(std::size_t bytes) {
    if (bytes > UINT32_MAX - sizeof(ArenaBlock)) return nullptr;
    if (static_cast<std::size_t>(gArenaEnd - gArenaBump) < bytes) {
        // A piece larger than a block gets a block of its own; the rest of the block being
        // filled stays unused: records are small beside a block.
        const std::size_t size = std::max(kArenaBlockBytes, sizeof(ArenaBlock) + bytes);
        auto *block = static_cast<ArenaBlock *>(std::malloc(size));
        if (!block) return nullptr;
        if (gArenaCurrent && gArenaCurrent->live == 0) FreeBlock(gArenaCurrent);  // left with no piece in use
        *block = ArenaBlock{nullptr, gArena, 0};
        if (gArena) gArena->prev = block;
        gArena = block;
        gArenaCurrent = block;
        gArenaBump = reinterpret_cast<char *>(block + 1);
        gArenaEnd = reinterpret_cast<char *>(block) + size;
        PoisonMemory(gArenaBump, static_cast<std::size_t>(gArenaEnd - gArenaBump));
    }
    char *piece = gArenaBump;
    gArenaBump += bytes;
    ++gArenaLive;
    ++gArenaCurrent->live;
    UnpoisonMemory(piece, kPieceHead);
    const auto offset = static_cast<std::uint32_t>(piece - reinterpret_cast<char *>(gArenaCurrent));
    *reinterpret_cast<PieceHead *>(piece) = PieceHead{static_cast<std::uint32_t>(bytes), offset};
    PoisonMemory(piece, kPieceHead);
    return piece;
}

void GivePiece(record_storage *node) {
    char *piece = reinterpret_cast<char *>(node) - kPieceHead;
    UnpoisonMemory(piece, kPieceHead);
    const PieceHead head = *reinterpret_cast<const PieceHead *>(piece);
    PoisonMemory(piece, head.bytes);
    auto *block = reinterpret_cast<ArenaBlock *>(piece - head.offset);
    --gArenaLive;
    if (--block->live > 0) return;
    if (block != gArenaCurrent) {
        FreeBlock(block);
    } else if (gArenaLive == 0) {
        FreeBlock(block);
        gArenaCurrent = nullptr;
        gArenaBump = gArenaEnd = nullptr;
    }
}

}  // namespace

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
        GivePiece(node);
        return;
    }
    delete node;
}

size_t RecordNodesWithDataLive() { return gArenaLive; }

record_storage *NewRecordNodeWithData(DWORD length) {
    const std::size_t room = length + (length & 1);
    const std::size_t bytes = (kPieceHead + kDataBehind + room + kGrain - 1) / kGrain * kGrain;
    char *piece = TakePiece(bytes);
    if (!piece) return nullptr;
    UnpoisonMemory(piece + kPieceHead, kDataBehind + room);
    auto *node = new (piece + kPieceHead) record_storage;
    node->data = reinterpret_cast<BYTE *>(piece + kPieceHead + kDataBehind);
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
