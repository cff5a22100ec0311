// The session memory pool: size classes, reuse of free blocks, heap blocks for large
// requests, trimming and the leak report.
#include "toolkit/session/pool.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "zvp/addin.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kLargestClass = ZV_SEGMENT_SIZE;
constexpr DWORD kLargeLimit = 4294967231u;  // largest heap block
constexpr WORD kMemoryType = MEM_SHARE;
constexpr STATUS kNoMemory = 263;

// Trimming thresholds of TavixFreeUpExcess.
constexpr DWORD kTrimBlocks = 1500;
constexpr DWORD kTrimBytes = 3270300;
constexpr DWORD kTrimLargeBytes = 1962180;

DWORD RoundUp(DWORD size, DWORD unit) { return (size + unit - 1) / unit * unit; }

// The block size a pooled request gets (2 to 65,406 bytes).
DWORD SizeClass(DWORD size) {
    if (size <= 32) return 32;
    if (size <= 256) return RoundUp(size, 128);
    if (size <= 4096) return RoundUp(size, 512);
    if (size <= 16384) return RoundUp(size, 2048);
    if (size <= 49152) return RoundUp(size, 16384);
    return kLargestClass;
}

// The block size of a heap request (above 65,406 bytes).
DWORD LargeClass(DWORD size) {
    if (size >= kLargeLimit) return kLargeLimit;
    uint64_t rounded = (uint64_t(size) + 16383) / 16384 * 16384;
    if (rounded > kLargeLimit) rounded = (uint64_t(size) + 2047) / 2048 * 2048;
    if (rounded > kLargeLimit) rounded = kLargeLimit;
    return DWORD(rounded);
}

bool InUse(const tavix_allocation *b) { return b->file[0] != '\0'; }

const char *ProductName(ZADLsiSession *session) { return session ? session->product_name : "?????"; }

// Puts a new block in front of the first block no larger than it (largest first).
void Insert(_internal_SESS *priv, tavix_allocation *block) {
    tavix_allocation **link = &priv->pool_list;
    while (*link && (*link)->size > block->size) link = &(*link)->next;
    block->next = *link;
    *link = block;
}

void ReportFailure(int line, const char *file) {
    AddInLogMessageText("Orvin: Memory allocation error at %d in %s", kNoMemory, line, file);
    TavixPostMessage("Orvin: Memory allocation error");
}

// Adds a freshly made block to the pool and hands it out, or discards it when its
// storage could not be obtained.
tavix_allocation *Adopt(ZADLsiSession *session, tavix_allocation *block, int line, const char *file, int zero) {
    if (!block || block->size == 0) {
        delete block;
        ReportFailure(line, file);
        return nullptr;
    }
    Insert(session->priv, block);
    block->Allocate(session, line, file, zero);
    return block;
}

tavix_allocation *SharedBlock(ZADLsiSession *session, int line, const char *file) {
    _internal_SESS *priv = session->priv;
    if (!priv->constant_block) priv->constant_block = new (std::nothrow) tavix_allocation(session);
    if (!priv->constant_block) {
        ReportFailure(line, file);
        return nullptr;
    }
    priv->constant_block->Allocate(session, line, file, 0);
    return priv->constant_block;
}

tavix_allocation *AllocatePooled(ZADLsiSession *session, int line, const char *file, DWORD size, int zero) {
    DWORD cls = SizeClass(size);
    for (tavix_allocation *b = session->priv->pool_list; b && b->size >= cls; b = b->next) {
        if (b->size == cls && !InUse(b)) {
            b->Allocate(session, line, file, zero);
            return b;
        }
    }
    return Adopt(session, new (std::nothrow) tavix_allocation(session, cls), line, file, zero);
}

tavix_allocation *AllocateHeap(ZADLsiSession *session, int line, const char *file, DWORD size, int zero) {
    DWORD rounded = LargeClass(size);
    tavix_allocation *exact = nullptr;
    tavix_allocation *near = nullptr;  // the smallest free block at most about twice as large
    for (tavix_allocation *b = session->priv->pool_list; b && b->size >= rounded; b = b->next) {
        if (InUse(b)) continue;
        if (b->size == rounded) {
            exact = b;
            break;
        }
        if (b->size / 2 <= rounded) near = b;
    }
    if (tavix_allocation *b = exact ? exact : near) {
        b->Allocate(session, line, file, zero);
        return b;
    }
    return Adopt(session, new (std::nothrow) tavix_allocation(session, rounded, 0), line, file, zero);
}

bool Usable(ZADLsiSession *session, const char *file) {
    // An empty tag would mark the block free while its holder still uses it.
    return session && session->priv && file && *file;
}

// Unlinks and destroys every free block after *link (including *link itself).
void DestroyFree(tavix_allocation **link) {
    while (*link) {
        tavix_allocation *b = *link;
        if (InUse(b)) {
            link = &b->next;
            continue;
        }
        *link = b->next;
        delete b;
    }
}

}  // namespace

// ---- tavix_allocation ----

tavix_allocation::tavix_allocation(ZADLsiSession *s)
    : size(1), line(0), kind(TAVIX_KIND_CONSTANT), file{}, session(s), handle(0), data(constant_), next(nullptr),
      constant_{0} {}

tavix_allocation::tavix_allocation(ZADLsiSession *s, DWORD sz)
    : size(sz), line(0), kind(TAVIX_KIND_MEMORY), file{}, session(s), handle(0), data(nullptr), next(nullptr),
      constant_{0} {
    bool oldModel = s && s->priv && s->priv->old_memory_model;
    STATUS status;
    if (oldModel) {
        kind = TAVIX_KIND_OSMEM;
        status = OSMemAlloc(kMemoryType, sz, &handle);
        if (status != NOERROR)
            AddInLogMessageText("%s: Unable to allocate %lu bytes of memory.", status, ProductName(s),
                                static_cast<unsigned long>(sz));
    } else {
        status = OSMemoryAllocate(kMemoryType, sz, &handle);
        if (status != NOERROR)
            AddInLogMessageText("%s: Unable to allocate %lu bytes of memory", status, ProductName(s),
                                static_cast<unsigned long>(sz));
    }
    if (status != NOERROR) {
        TavixPostMessage("Orvin: Memory allocation error");
        handle = 0;
        size = 0;
    }
}

tavix_allocation::tavix_allocation(ZADLsiSession *s, DWORD sz, int)
    : size(sz), line(0), kind(TAVIX_KIND_HEAP), file{}, session(s), handle(0), data(nullptr), next(nullptr),
      constant_{0} {
    data = new (std::nothrow) BYTE[sz];
    if (!data) {
        AddInLogMessageText("%s: Unable to successfully allocate %lu bytes of memory", kNoMemory, ProductName(s),
                            static_cast<unsigned long>(sz));
        TavixPostMessage("Orvin: Memory allocation error");
        size = 0;
    }
}

tavix_allocation::~tavix_allocation() {
    switch (kind) {
    case TAVIX_KIND_OSMEM:
        if (handle) {
            if (data) OSUnlockObject(handle);
            OSMemFree(handle);
        }
        break;
    case TAVIX_KIND_MEMORY:
        if (handle) {
            if (data) OSMemoryUnlock(handle);
            OSMemoryFree(handle);
        }
        break;
    case TAVIX_KIND_HEAP:
        delete[] data;
        break;
    default:
        break;
    }
}

BYTE *tavix_allocation::Allocate(ZADLsiSession *, int callerLine, const char *tag, int zero) {
    line = static_cast<WORD>(callerLine);
    std::strncpy(file, tag ? tag : "", TAVIX_TAG_SIZE - 1);
    file[TAVIX_TAG_SIZE - 1] = '\0';
    if (kind == TAVIX_KIND_CONSTANT) {
        constant_[0] = 0;  // every taker gets an empty string
        return data;
    }
    if (handle && !data) {
        data = static_cast<BYTE *>(kind == TAVIX_KIND_OSMEM ? OSLockObject(handle) : OSMemoryLock(handle));
    }
    if (zero && data) std::memset(data, 0, size);
    return data;
}

void tavix_allocation::Deallocate(ZADLsiSession *s) {
    line = 0;
    std::memset(file, 0, sizeof file);
    bool keepLocked = !(s && s->priv) || s->priv->keep_locked;
    if (!keepLocked && handle && data && (kind == TAVIX_KIND_OSMEM || kind == TAVIX_KIND_MEMORY)) {
        if (kind == TAVIX_KIND_OSMEM)
            OSUnlockObject(handle);
        else
            OSMemoryUnlock(handle);
        data = nullptr;
    }
}

// ---- pool functions ----

tavix_allocation *TavixAllocate(ZADLsiSession *session, int line, const char *file, DWORD size, int zero) {
    if (!Usable(session, file) || size == 0) return nullptr;
    if (size == 1) return SharedBlock(session, line, file);
    // A request above the largest class gets a block of its own size, never a smaller one.
    if (size > kLargestClass) return AllocateHeap(session, line, file, size, zero);
    return AllocatePooled(session, line, file, size, zero);
}

tavix_allocation *TavixAllocateLarge(ZADLsiSession *session, int line, const char *file, DWORD size, int zero) {
    return TavixAllocate(session, line, file, size, zero);
}

BYTE *TavixAllocatePtr(ZADLsiSession *session, int line, const char *file, int size, int zero) {
    if (size <= 0) return nullptr;
    tavix_allocation *b = TavixAllocateLarge(session, line, file, static_cast<DWORD>(size), zero);
    return b ? b->data : nullptr;
}

char *TavixAllocatePtrAndCopy(ZADLsiSession *session, int line, const char *file, const char *text, int length) {
    if (!session || !text) return nullptr;
    if (*text == '\0') {
        tavix_allocation *shared = TavixAllocate(session, line, file, 1, 0);
        return shared ? reinterpret_cast<char *>(shared->data) : nullptr;
    }
    size_t want = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (want >= kLargeLimit) return nullptr;
    size_t have = length > 0 ? strnlen(text, want) : want;
    tavix_allocation *b = TavixAllocate(session, line, file, static_cast<DWORD>(want + 1), 0);
    if (!b || !b->data) return nullptr;
    std::memcpy(b->data, text, have);
    std::memset(b->data + have, 0, want + 1 - have);
    return reinterpret_cast<char *>(b->data);
}

void TavixDeallocate(ZADLsiSession *session, tavix_allocation *block) {
    if (!session || !block || block->kind == TAVIX_KIND_CONSTANT) return;
    block->Deallocate(session);
}

void TavixDeallocatePtr(ZADLsiSession *session, void *data) {
    if (!session || !session->priv || !data) return;
    _internal_SESS *priv = session->priv;
    if (priv->constant_block && data == priv->constant_block->data) return;
    for (tavix_allocation *b = priv->pool_list; b; b = b->next) {
        if (b->data == data) {
            b->Deallocate(session);
            return;
        }
    }
    AddInLogMessageText("Attempted to deallocate a pointer not allocated through system.", 0);
    TavixPostMessage("Attempted to deallocate a pointer not allocated through system.");
    auto p = reinterpret_cast<uintptr_t>(data);
    int count = 0;
    for (tavix_allocation *b = priv->pool_list; b; b = b->next) {
        if (!b->data) continue;
        auto start = reinterpret_cast<uintptr_t>(b->data);
        if (start < p && start + b->size + 100 >= p)
            AddInLogMessageText("%d) Might be related to item of size %ld allocated at line %d in file %s", 0,
                                ++count, static_cast<long>(b->size), b->line, b->file);
    }
}

void TavixFreeUpExcess(ZADLsiSession *session, int force, DWORD cutOff) {
    if (!session || !session->priv) return;
    _internal_SESS *priv = session->priv;
    if (!force) {
        DWORD n = 0;
        uint64_t bytes = 0, large = 0;
        for (tavix_allocation *b = priv->pool_list; b; b = b->next) {
            if (InUse(b)) continue;
            ++n;
            bytes += b->size;
            if (cutOff && b->size >= cutOff) large += b->size;
            if (large > kTrimLargeBytes) break;
            if (n > kTrimBlocks || bytes > kTrimBytes) break;
        }
        if (cutOff && large > kTrimLargeBytes) {
            // Release large free blocks first until what is left falls under the thresholds.
            tavix_allocation **link = &priv->pool_list;
            while (*link) {
                tavix_allocation *b = *link;
                if (InUse(b)) {
                    link = &b->next;
                    continue;
                }
                n = n ? n - 1 : 0;
                bytes = bytes > b->size ? bytes - b->size : 0;
                if (b->size >= cutOff) {
                    large = large > b->size ? large - b->size : 0;
                    if (large < kTrimLargeBytes) break;
                }
                if (n < kTrimBlocks && bytes < kTrimBytes) break;
                *link = b->next;
                delete b;
            }
        }
        if (n <= kTrimBlocks && bytes <= kTrimLargeBytes) return;
    }
    DestroyFree(&priv->pool_list);
}

void TavixDeallocateAndFreeAll(ZADLsiSession *session, int onlyIfInUse) {
    if (!session || !session->priv) return;
    _internal_SESS *priv = session->priv;
    if (onlyIfInUse) {
        bool any = false;
        for (tavix_allocation *b = priv->pool_list; b && !any; b = b->next) any = InUse(b);
        if (!any) return;
    }
    delete priv->constant_block;
    priv->constant_block = nullptr;
    while (tavix_allocation *b = priv->pool_list) {
        priv->pool_list = b->next;
        if (InUse(b) && GlobalSuppressMessages == 0)
            AddInLogMessageText("TavixDeallocate all: Freeing item of size %ld allocated at line %d in file %s", 0,
                                static_cast<long>(b->size), b->line, b->file);
        delete b;
    }
}

void TavixCheckAllocated(ZADLsiSession *session, DWORD *count, DWORD *bytes, DWORD *inUseCount, DWORD *inUseBytes) {
    DWORD c = 0, s = 0, uc = 0, us = 0;
    if (session && session->priv) {
        for (tavix_allocation *b = session->priv->pool_list; b; b = b->next) {
            ++c;
            s += b->size;
            if (InUse(b)) {
                ++uc;
                us += b->size;
            }
        }
    }
    if (count) *count = c;
    if (bytes) *bytes = s;
    if (inUseCount) *inUseCount = uc;
    if (inUseBytes) *inUseBytes = us;
}

void TavixLogNamedAllocated(ZADLsiSession *session) {
    if (!session || !session->priv) return;
    long position = 0;
    for (tavix_allocation *b = session->priv->pool_list; b; b = b->next) {
        ++position;
        if (InUse(b))
            AddInLogMessageText("Named ptr to item (#%ld) of size %ld allocated at line %d in file %s", 0, position,
                                static_cast<long>(b->size), b->line, b->file);
    }
}
