// Text lists in memory blocks: [type word] LIST count, one WORD length per entry, the texts.
#include <cstring>
#include <vector>

#include "memory_block.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Copies the two bytes in host order, which lets callers pass a list at any address.
WORD ReadWord(const unsigned char *p) {
    WORD w;
    std::memcpy(&w, p, 2);
    return w;
}

void WriteWord(unsigned char *p, WORD w) { std::memcpy(p, &w, 2); }

// Size of a list in a block of `size` bytes; 0 when it does not fit.
size_t ListSize(const unsigned char *list, size_t size) {
    if (size < 2) return 0;
    // The length table has to fit before its words are read. A valid empty list yields 2, which
    // keeps 0 free to mean damaged.
    size_t n = ReadWord(list);
    size_t total = 2 + n * 2;
    if (total > size) return 0;
    for (size_t i = 0; i < n; ++i) total += ReadWord(list + 2 + i * 2);
    return total <= size ? total : 0;
}

}  // namespace

using namespace zvp;

extern "C" {

// Reserves the length table and text space in one block. With a type prefix, 3 entries and 10 text
// bytes, the size is 2 + 2 + 6 + 10 = 20.
STATUS ListAllocate(WORD entries, WORD textSize, BOOL prefixType, DHANDLE *retHandle, void **retLocked,
                    WORD *retSize) {
    if (!retHandle) return ERR_BAD_ARGUMENT;
    *retHandle = 0;
    if (retLocked) *retLocked = nullptr;
    size_t prefix = prefixType ? 2 : 0;
    size_t size = prefix + 2 + static_cast<size_t>(entries) * 2 + textSize;
    if (size > MAXONESEGSIZE) return ERR_LIST_FULL;
    STATUS st = NOERROR;
    DHANDLE h = NewMemBlock(nullptr, static_cast<DWORD>(size), &st);
    if (!h) return st;
    auto *p = static_cast<unsigned char *>(OSLockObject(h));
    if (prefixType) WriteWord(p, TYPE_TEXT_LIST);
    WriteWord(p + prefix, entries);  // entries start empty; textSize bytes stay free for their texts
    *retHandle = h;
    if (retSize) *retSize = static_cast<WORD>(size);
    // With `retLocked` the block stays locked and the caller has to unlock it; otherwise it is
    // unlocked here.
    if (retLocked) *retLocked = p;
    else OSUnlockObject(h);
    return NOERROR;
}

// Inserts before `entryIndex`; an index equal to the count appends. `size` is output only: the
// current size comes from the block itself.
STATUS ListAddEntry(DHANDLE hList, BOOL prefixType, WORD *size, WORD entryIndex, const char *text, WORD textLen) {
    if (textLen && !text) return ERR_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = FindMemBlock(hList);
    if (!b) return ERR_INVALID_HANDLE;
    size_t prefix = prefixType ? 2 : 0;
    if (b->size < prefix + 2) return ERR_BAD_VALUE;
    unsigned char *list = b->data + prefix;
    size_t used = ListSize(list, b->size - prefix);
    if (used == 0) return ERR_BAD_VALUE;
    WORD n = ReadWord(list);
    if (entryIndex > n) return ERR_LIST_INDEX;
    // Built from the bytes the list uses, not the block size, so spare text space from
    // ListAllocate is dropped. Adding "abc" to an empty prefixed list gives 2 + 2 + 2 + 3 = 9.
    size_t newSize = prefix + used + 2 + textLen;
    // A count of 0xFFFF has to stop here: n + 1 would wrap to 0, and the WORD loop below would
    // never pass n.
    if (newSize > MAXONESEGSIZE || n == 0xFFFF) return ERR_LIST_FULL;
    // Rebuild: lengths with the new one at entryIndex, then texts in the same order.
    std::vector<unsigned char> out(newSize);
    if (prefix) std::memcpy(out.data(), b->data, prefix);
    unsigned char *o = out.data() + prefix;
    WriteWord(o, static_cast<WORD>(n + 1));
    const unsigned char *srcText = list + 2 + static_cast<size_t>(n) * 2;
    unsigned char *dstText = o + 2 + static_cast<size_t>(n + 1) * 2;
    // `j` walks the new list and `i` the old one, so `i` falls one behind after the insertion.
    // With n = 2 and entryIndex = 1, the new entries are old 0, the new text, old 1.
    for (WORD i = 0, j = 0; j <= n; ++j) {
        if (j == entryIndex) {
            WriteWord(o + 2 + j * 2, textLen);
            if (textLen) std::memcpy(dstText, text, textLen);
            dstText += textLen;
            continue;
        }
        WORD len = ReadWord(list + 2 + i * 2);
        WriteWord(o + 2 + j * 2, len);
        std::memcpy(dstText, srcText, len);
        srcText += len;
        dstText += len;
        ++i;
    }
    // `text` may point into this same block, because it was copied to `out` before the resize. A
    // failure returns before any list bytes are written back.
    STATUS st = OSMemRealloc(hList, static_cast<DWORD>(newSize));
    if (st) return st;
    // The block is looked up again because resizing may move its data, leaving the earlier
    // pointers stale.
    std::memcpy(FindMemBlock(hList)->data, out.data(), newSize);
    if (size) *size = static_cast<WORD>(newSize);
    return NOERROR;
}

WORD ListGetNumEntries(const void *list, BOOL prefixType) {
    if (!list) return 0;
    return ReadWord(static_cast<const unsigned char *>(list) + (prefixType ? 2 : 0));
}

// Returns a pointer into the caller's list, without a terminating NUL, so `retLen` is needed to
// find its end. No size is passed in, so the list must be well formed.
STATUS ListGetText(const void *list, BOOL prefixType, WORD index, char **retText, WORD *retLen) {
    if (!list) return ERR_BAD_ARGUMENT;
    const unsigned char *p = static_cast<const unsigned char *>(list) + (prefixType ? 2 : 0);
    WORD n = ReadWord(p);
    if (index >= n) return ERR_LIST_INDEX;
    // For index 2 of 3 entries with lengths 4, 5 and 6, the text is at 2 + 6 + 4 + 5 = 17.
    size_t at = 2 + static_cast<size_t>(n) * 2;
    for (WORD i = 0; i < index; ++i) at += ReadWord(p + 2 + i * 2);
    if (retText) *retText = const_cast<char *>(reinterpret_cast<const char *>(p + at));
    if (retLen) *retLen = ReadWord(p + 2 + index * 2);
    return NOERROR;
}

}  // extern "C"
