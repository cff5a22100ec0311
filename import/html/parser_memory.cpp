// The parse's blocks, its bound and the fatal path. Small blocks (most of what the parser
// library makes: nodes, attributes, short texts) come from chunks the parse owns, in size
// classes with a free list each, so that a block freed is reused by the next of its class;
// larger blocks are heap blocks on a doubly linked list. Every block carries its size, so
// the bytes in use are known at every step, and a fatal error frees the chunks and the list
// at once without knowing who made the blocks. When the parse's last block is freed, its
// chunks go back to the heap.
#include "import/html/parser_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/session/memory_poison.h"

namespace {

// Under the address sanitizer, the room of a chunk that no block uses (free blocks, the
// bump room, a block's bytes past its size) is poisoned, so that reads and writes there are
// reported as they are in heap blocks.

// The word before every block tells its kind: a size class, or kLarge.
constexpr size_t kLarge = SIZE_MAX;

struct alignas(std::max_align_t) LargeHeader {
    LargeHeader *prev;
    LargeHeader *next;
    size_t size;
    size_t kind;  // kLarge
};

struct alignas(std::max_align_t) SmallHeader {
    size_t size;
    size_t kind;  // the size class
};

// Size classes of small blocks: kGrain bytes each (the header included) up to kSmallMax.
constexpr size_t kGrain = alignof(std::max_align_t);
constexpr size_t kSmallMax = 1024;
constexpr size_t kClasses = kSmallMax / kGrain;
constexpr size_t kChunkBytes = size_t{64} << 10;

struct Chunk {
    Chunk *next;
};
constexpr size_t kChunkHead = (sizeof(Chunk) + kGrain - 1) / kGrain * kGrain;

struct FreeBlock {
    FreeBlock *next;
};

LargeHeader gList = {&gList, &gList, 0, kLarge};
Chunk *gChunks = nullptr;
char *gBump = nullptr;        // free room of the newest chunk
char *gBumpEnd = nullptr;
FreeBlock *gFree[kClasses] = {};
size_t gCount = 0;
size_t gBytes = 0;  // bytes of the blocks in use
size_t gLimit = 0;  // bound on gBytes, 0 for none
size_t gTestLimit = 0;

// The bound a parse gets: a floor for small inputs, then bytes per byte of input.
constexpr size_t kLimitFloor = size_t{32} << 20;
constexpr size_t kLimitPerInputByte = 128;
DWORD gFailCountdown = 0;
jmp_buf *gFatalTarget = nullptr;

size_t KindOf(const void *block) { return static_cast<const size_t *>(block)[-1]; }
size_t SizeOf(const void *block) { return static_cast<const size_t *>(block)[-2]; }

// The class of a block of `size` bytes, or kLarge.
size_t ClassFor(size_t size) {
    if (size > kSmallMax - sizeof(SmallHeader)) return kLarge;
    if (size < sizeof(FreeBlock)) size = sizeof(FreeBlock);  // a free block holds its link
    return (size + sizeof(SmallHeader) + kGrain - 1) / kGrain - 1;
}
size_t ClassCapacity(size_t kind) { return (kind + 1) * kGrain - sizeof(SmallHeader); }

// Opens a small block's header and first `size` bytes; the rest of its class stays closed.
void ShowSmall(SmallHeader *h, size_t kind, size_t size) {
    UnpoisonMemory(h, sizeof(SmallHeader) + size);
    PoisonMemory(reinterpret_cast<char *>(h + 1) + size, ClassCapacity(kind) - size);
}

void ReleaseChunks() {
    while (gChunks) {
        Chunk *next = gChunks->next;
        UnpoisonMemory(gChunks, kChunkBytes);
        std::free(gChunks);
        gChunks = next;
    }
    gBump = gBumpEnd = nullptr;
    std::memset(gFree, 0, sizeof gFree);
}

// A small block of the class (its header written), or NULL when no chunk can be had.
void *TakeSmall(size_t kind, size_t size) {
    SmallHeader *h;
    if (FreeBlock *f = gFree[kind]) {
        h = reinterpret_cast<SmallHeader *>(f) - 1;
        UnpoisonMemory(h, sizeof(SmallHeader) + ClassCapacity(kind));
        gFree[kind] = f->next;
    } else {
        const size_t bytes = (kind + 1) * kGrain;
        if (static_cast<size_t>(gBumpEnd - gBump) < bytes) {
            auto *chunk = static_cast<Chunk *>(std::malloc(kChunkBytes));
            if (!chunk) return nullptr;
            chunk->next = gChunks;
            gChunks = chunk;
            gBump = reinterpret_cast<char *>(chunk) + kChunkHead;
            gBumpEnd = reinterpret_cast<char *>(chunk) + kChunkBytes;
            PoisonMemory(gBump, kChunkBytes - kChunkHead);
        }
        h = reinterpret_cast<SmallHeader *>(gBump);
        gBump += bytes;
    }
    ShowSmall(h, kind, size);
    h->size = size;
    h->kind = kind;
    return h + 1;
}

void GiveSmall(void *block) {
    auto *f = static_cast<FreeBlock *>(block);
    const size_t kind = KindOf(block);
    UnpoisonMemory(f, sizeof(FreeBlock));
    f->next = gFree[kind];
    gFree[kind] = f;
    PoisonMemory(static_cast<SmallHeader *>(block) - 1, sizeof(SmallHeader) + ClassCapacity(kind));
}

void Link(LargeHeader *h, size_t size) {
    h->size = size;
    h->kind = kLarge;
    h->next = gList.next;
    h->prev = &gList;
    gList.next->prev = h;
    gList.next = h;
}

void Unlink(LargeHeader *h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
}

LargeHeader *HeaderOf(void *block) { return static_cast<LargeHeader *>(block) - 1; }

// A new block of `size` bytes, counted, or NULL when memory runs out.
void *Take(size_t size) {
    void *block = nullptr;
    if (const size_t kind = ClassFor(size); kind != kLarge) {
        block = TakeSmall(kind, size);
    } else if (size <= SIZE_MAX - sizeof(LargeHeader)) {
        if (auto *h = static_cast<LargeHeader *>(std::malloc(sizeof(LargeHeader) + size))) {
            Link(h, size);
            block = h + 1;
        }
    }
    if (block) {
        gBytes += size;
        ++gCount;
    }
    return block;
}

// Returns a block to its class or the heap, uncounted; the chunks go once no block is left.
void Give(void *block) {
    gBytes -= SizeOf(block);
    --gCount;
    if (KindOf(block) == kLarge) {
        LargeHeader *h = HeaderOf(block);
        Unlink(h);
        std::free(h);
    } else {
        GiveSmall(block);
    }
    if (gCount == 0) ReleaseChunks();
}

// Whether `size` more bytes stay within the bound, `freed` bytes of the blocks in use aside.
bool WithinLimit(size_t size, size_t freed = 0) {
    return gLimit == 0 || (size <= gLimit && gBytes - freed <= gLimit - size);
}

}  // namespace

BOOL ParserAllocationFails(void) {
    if (gFailCountdown == 0) return 0;
    return --gFailCountdown == 0;
}

void LumbrixTestFailAllocation(DWORD n) { gFailCountdown = n; }
DWORD LumbrixTestPendingAllocationFailure(void) { return gFailCountdown; }

void SetParserFatalTarget(jmp_buf *target) { gFatalTarget = target; }
BOOL ParserFatalTargetSet(void) { return gFatalTarget != nullptr; }

void FatalParserError(const char *message) {
    std::fprintf(stderr, "Fatal error: %s\n", message ? message : "");
    std::fflush(stderr);
    if (gFatalTarget) longjmp(*gFatalTarget, 1);
}

void ParserSetLimit(size_t bytes) { gLimit = bytes; }

void LumbrixTestSetParseLimit(size_t bytes) { gTestLimit = bytes; }

size_t ParserLimitForInput(size_t inputLength) {
    if (gTestLimit) return gTestLimit;
    if (inputLength > (SIZE_MAX - kLimitFloor) / kLimitPerInputByte) return SIZE_MAX;
    return kLimitFloor + inputLength * kLimitPerInputByte;
}

void *ParserAlloc(size_t size) {
    void *block = nullptr;
    if (!ParserAllocationFails() && WithinLimit(size)) block = Take(size);
    if (!block) {
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    return block;
}

void *ParserRealloc(void *block, size_t size) {
    if (!block) return ParserAlloc(size);
    const size_t oldSize = SizeOf(block);
    const size_t kind = KindOf(block);
    void *grown = nullptr;
    if (!ParserAllocationFails() && WithinLimit(size, oldSize)) {
        if (kind != kLarge && size <= ClassCapacity(kind)) {
            // Still fits its class: the block stays where it is.
            SmallHeader *h = static_cast<SmallHeader *>(block) - 1;
            ShowSmall(h, kind, size);
            h->size = size;
            gBytes = gBytes - oldSize + size;
            grown = block;
        } else if (kind == kLarge && ClassFor(size) == kLarge && size <= SIZE_MAX - sizeof(LargeHeader)) {
            LargeHeader *old = HeaderOf(block);
            Unlink(old);
            if (auto *h = static_cast<LargeHeader *>(std::realloc(old, sizeof(LargeHeader) + size))) {
                Link(h, size);
                gBytes = gBytes - oldSize + size;
                grown = h + 1;
            } else {
                Link(old, oldSize);
            }
        } else if ((grown = Take(size)) != nullptr) {
            std::memcpy(grown, block, oldSize < size ? oldSize : size);
            Give(block);
        }
    }
    if (!grown) {
        // The old block stays in use and is freed with the parse.
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    return grown;
}

void ParserFree(void *block) {
    if (block) Give(block);
}

void ParserFreeAll(void) {
    while (gList.next != &gList) {
        LargeHeader *h = gList.next;
        Unlink(h);
        std::free(h);
    }
    ReleaseChunks();
    gCount = 0;
    gBytes = 0;
}

size_t ParserBlockCount(void) { return gCount; }
