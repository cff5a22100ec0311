// The parse's block list, its bound and the fatal path. Each block carries a small header
// linking it into a doubly linked list and holding its size, so adding and freeing one take
// constant time, the list's bytes are known at every step, and a fatal error frees all of
// them without knowing who made them.
#include "import/html/parser_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct alignas(std::max_align_t) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    size_t size;
};

BlockHeader gList = {&gList, &gList, 0};
size_t gCount = 0;
size_t gBytes = 0;  // bytes of the blocks in the list
size_t gLimit = 0;  // bound on gBytes, 0 for none
size_t gTestLimit = 0;

// The bound a parse gets: a floor for small inputs, then bytes per byte of input.
constexpr size_t kLimitFloor = size_t{32} << 20;
constexpr size_t kLimitPerInputByte = 128;
DWORD gFailCountdown = 0;
jmp_buf *gFatalTarget = nullptr;

void Link(BlockHeader *h, size_t size) {
    h->size = size;
    gBytes += size;
    h->next = gList.next;
    h->prev = &gList;
    gList.next->prev = h;
    gList.next = h;
    ++gCount;
}

void Unlink(BlockHeader *h) {
    gBytes -= h->size;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --gCount;
}

BlockHeader *HeaderOf(void *block) { return static_cast<BlockHeader *>(block) - 1; }

// Whether `size` more bytes stay within the bound.
bool WithinLimit(size_t size) { return gLimit == 0 || (size <= gLimit && gBytes <= gLimit - size); }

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
    BlockHeader *h = nullptr;
    if (!ParserAllocationFails() && WithinLimit(size) && size <= SIZE_MAX - sizeof(BlockHeader))
        h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) {
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    Link(h, size);
    return h + 1;
}

void *ParserRealloc(void *block, size_t size) {
    if (!block) return ParserAlloc(size);
    BlockHeader *old = HeaderOf(block);
    const size_t oldSize = old->size;
    Unlink(old);
    BlockHeader *h = nullptr;
    if (!ParserAllocationFails() && WithinLimit(size) && size <= SIZE_MAX - sizeof(BlockHeader))
        h = static_cast<BlockHeader *>(std::realloc(old, sizeof(BlockHeader) + size));
    if (!h) {
        Link(old, oldSize);  // the old block stays in the list and is freed with the parse
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    Link(h, size);
    return h + 1;
}

void ParserFree(void *block) {
    if (!block) return;
    BlockHeader *h = HeaderOf(block);
    Unlink(h);
    std::free(h);
}

void ParserFreeAll(void) {
    while (gList.next != &gList) {
        BlockHeader *h = gList.next;
        Unlink(h);
        std::free(h);
    }
}

size_t ParserBlockCount(void) { return gCount; }
