// Memory handles: OSMemAlloc family and OSMemoryAllocate family over one allocator.
#include <atomic>

#include "memory_block.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {

namespace {
// Allocations left up to and including the one that fails; zero means no failure is pending.
std::atomic<DWORD> g_failCountdown{0};

// Each call that finds a non-zero countdown takes one off it, and the call that brings it from 1
// to 0 reports the failure. With 3 stored, two calls return false, the third true and later ones
// false again.
bool InjectedFailure() {
    DWORD n = g_failCountdown.load();
    while (n != 0) {
        // A failed exchange reloads n, so the loop tries again with the current count, or ends if
        // another thread has used it up.
        if (g_failCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}
}  // namespace

// Draws on the same countdown as AllocMemBlock, so calls from other areas count towards the nth
// allocation too.
bool InjectedAllocationFailure() { return InjectedFailure(); }

std::unique_ptr<MemBlock> AllocMemBlock(DWORD size, bool zero, STATUS *status) {
    // The size test comes first, so an oversized request fails without using up the countdown.
    if (size > ZVP_MAX_BLOCK_SIZE || InjectedFailure()) {
        if (status) *status = ERR_MEMORY;
        return nullptr;
    }
    auto block = std::make_unique<MemBlock>();
    // Always at least one byte so that a zero-size block still has an address.
    const size_t bytes = size ? size : 1;
    // The C allocator is needed here: OSMemRealloc resizes these bytes with realloc and the
    // destructor releases them with free.
    block->data = static_cast<unsigned char *>(zero ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (!block->data) {
        if (status) *status = ERR_MEMORY;
        return nullptr;
    }
    // Holds the requested size, so a zero-size block reports 0 although one byte was allocated.
    block->size = size;
    if (status) *status = NOERROR;
    return block;
}

DHANDLE ListMemBlock(std::unique_ptr<MemBlock> block, STATUS *status) {
    DHANDLE h = AddHandle(std::move(block));
    if (status) *status = h ? NOERROR : ERR_MEMORY;
    return h;
}

DHANDLE NewMemBlock(const void *bytes, DWORD size, STATUS *status) {
    // A copy needs no zero-filling first.
    std::unique_ptr<MemBlock> block = AllocMemBlock(size, !(bytes && size), status);
    if (!block) return 0;
    if (bytes && size) std::memcpy(block->data, bytes, size);
    return ListMemBlock(std::move(block), status);
}

MemBlock *FindMemBlock(DHANDLE h) { return FindAs<MemBlock>(h, HandleKind::Memory); }

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS OSMemAlloc(WORD, DWORD size, DHANDLE *retHandle) {
    if (!retHandle) return ERR_BAD_ARGUMENT;
    STATUS st = NOERROR;
    *retHandle = NewMemBlock(nullptr, size, &st);
    return st;
}

STATUS OSMemFree(DHANDLE handle) {
    // Memory blocks and ID tables are both released with OSMemFree.
    if (RemoveHandle(handle, HandleKind::Memory)) return NOERROR;
    if (RemoveHandle(handle, HandleKind::IdTable)) return NOERROR;
    return ERR_INVALID_HANDLE;
}

void *OSLockObject(DHANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = FindMemBlock(handle);
    if (!b) return nullptr;
    ++b->locks;
    return b->data;
}

BOOL OSUnlockObject(DHANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = FindMemBlock(handle);
    if (!b) return FALSE;
    // An unlock without a matching lock leaves the count at 0 instead of wrapping round, and still
    // returns TRUE.
    if (b->locks) --b->locks;
    return TRUE;
}

STATUS OSMemGetSize(DHANDLE handle, DWORD *retSize) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = FindMemBlock(handle);
    if (!b) return ERR_INVALID_HANDLE;
    if (retSize) *retSize = b->size;
    return NOERROR;
}

STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) {
    if (newSize > ZVP_MAX_BLOCK_SIZE) return ERR_MEMORY;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = FindMemBlock(handle);
    if (!b) return ERR_INVALID_HANDLE;
    // realloc may move the bytes, so a pointer locked before this call must not be used after it.
    // Asking for at least one byte avoids realloc with size 0, which may free the block and return
    // null.
    auto *p = static_cast<unsigned char *>(std::realloc(b->data, newSize ? newSize : 1));
    // A failed realloc leaves the old bytes in place, and data and size are still unchanged, so
    // the block stays usable.
    if (!p) return ERR_MEMORY;
    // Needs the old size, so it runs before the update below: growing from 10 to 16 clears bytes
    // 10 to 15.
    if (newSize > b->size) std::memset(p + b->size, 0, newSize - b->size);
    b->data = p;
    b->size = newSize;
    return NOERROR;
}

STATUS OSMemoryAllocate(DWORD type, DWORD size, MEMHANDLE *retHandle) {
    return OSMemAlloc(static_cast<WORD>(type), size, retHandle);
}
void *OSMemoryLock(MEMHANDLE handle) { return OSLockObject(handle); }
BOOL OSMemoryUnlock(MEMHANDLE handle) { return OSUnlockObject(handle); }
STATUS OSMemoryFree(MEMHANDLE handle) { return OSMemFree(handle); }
DWORD OSMemoryGetSize(MEMHANDLE handle) {
    DWORD size = 0;
    // The status is dropped, so an invalid handle gives 0, just as a zero-size block does.
    OSMemGetSize(handle, &size);
    return size;
}

void ZVPTestFailAllocation(DWORD n) { g_failCountdown.store(n); }
DWORD ZVPTestPendingAllocationFailure(void) { return g_failCountdown.load(); }
DWORD ZVPTestLiveMemoryHandles(void) { return CountHandles(HandleKind::Memory); }

}  // extern "C"
