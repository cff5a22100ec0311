// The parse's block list and the fatal path. Each block carries a small header linking it
// into a doubly linked list, so adding and freeing one take constant time and a fatal
// error frees all of them without knowing who made them.
#include "import/html/parser_memory.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

struct alignas(std::max_align_t) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
};

BlockHeader gList = {&gList, &gList};
size_t gCount = 0;
DWORD gFailCountdown = 0;
jmp_buf *gFatalTarget = nullptr;

void Link(BlockHeader *h) {
    h->next = gList.next;
    h->prev = &gList;
    gList.next->prev = h;
    gList.next = h;
    ++gCount;
}

void Unlink(BlockHeader *h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --gCount;
}

BlockHeader *HeaderOf(void *block) { return static_cast<BlockHeader *>(block) - 1; }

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

void *ParserAlloc(size_t size) {
    BlockHeader *h = nullptr;
    if (!ParserAllocationFails()) h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!h) {
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    Link(h);
    return h + 1;
}

void *ParserRealloc(void *block, size_t size) {
    if (!block) return ParserAlloc(size);
    BlockHeader *old = HeaderOf(block);
    Unlink(old);
    BlockHeader *h = nullptr;
    if (!ParserAllocationFails()) h = static_cast<BlockHeader *>(std::realloc(old, sizeof(BlockHeader) + size));
    if (!h) {
        Link(old);  // the old block stays in the list and is freed with the parse
        FatalParserError(PARSER_OUT_OF_MEMORY);
        return nullptr;
    }
    Link(h);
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
