// The session memory pool: size classes, reuse of free blocks, heap blocks for large
// requests, trimming and the leak report.
#include "toolkit/session/pool.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include "toolkit/session/pointer_table.h"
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

// The slot of a pooled size class in the index's table of class runs; -1 for any other
// size (heap sizes are all above the largest class).
constexpr int kClassSlots = 20;
[[gnu::always_inline]] inline int ClassSlot(DWORD size) {
    if (size == 32) return 0;
    if (size == 128) return 1;
    if (size == 256) return 2;
    if (size >= 512 && size <= 4096) return size % 512 == 0 ? int(size / 512) + 2 : -1;       // 3..10
    if (size >= 6144 && size <= 16384) return size % 2048 == 0 ? int(size / 2048) + 8 : -1;   // 11..16
    if (size == 32768) return 17;
    if (size == 49152) return 18;
    if (size == kLargestClass) return 19;
    return -1;
}

bool InUse(const tavix_allocation *b) { return b->file[0] != '\0'; }

const char *ProductName(ZADLsiSession *session) { return session ? session->product_name : "?????"; }

}  // namespace

// The pool's look-ups, so that no allocation or release walks the pool list: for every
// block size in the pool its first and last block in the list (a new block goes in front
// of the first block no larger than itself) and its free blocks; the heap sizes that have a
// free block; and the block that owns each data pointer.
struct tavix_pool_index {
    struct SizeRun {
        tavix_allocation *first = nullptr;
        tavix_allocation *last = nullptr;
        tavix_allocation *free = nullptr;  // linked through next_free / prev_free
    };
    std::map<DWORD, SizeRun> runs;          // only sizes that have blocks
    // The runs of the pooled classes that are in runs, by ClassSlot: a pooled block is
    // taken and returned without a search of runs (map nodes do not move).
    SizeRun *class_runs[kClassSlots] = {};
    std::set<DWORD> free_heap_sizes;        // heap sizes with at least one free block
    PointerTable<tavix_allocation> owners;  // the block that owns each data pointer
    tavix_allocation *tail = nullptr;
};

namespace {

using SizeRun = tavix_pool_index::SizeRun;
using RunIterator = std::map<DWORD, SizeRun>::iterator;

// The run of a block size, or NULL when the pool has none.
SizeRun *FindRun(tavix_pool_index *index, DWORD size) {
    const int slot = ClassSlot(size);
    if (slot >= 0) return index->class_runs[slot];
    auto it = index->runs.find(size);
    return it == index->runs.end() ? nullptr : &it->second;
}

// The run of a block size, made when missing (may throw std::bad_alloc).
SizeRun &AddRun(tavix_pool_index *index, DWORD size) {
    SizeRun &run = index->runs.try_emplace(size).first->second;
    if (const int slot = ClassSlot(size); slot >= 0) index->class_runs[slot] = &run;
    return run;
}

void EraseRun(tavix_pool_index *index, RunIterator it) {
    if (const int slot = ClassSlot(it->first); slot >= 0) index->class_runs[slot] = nullptr;
    index->runs.erase(it);
}

tavix_pool_index *Index(ZADLsiSession *session) {
    _internal_SESS *priv = session->priv;
    if (!priv->pool_index) priv->pool_index = new (std::nothrow) tavix_pool_index;
    return priv->pool_index;
}

void PushFree(tavix_pool_index *index, tavix_allocation *b) {
    SizeRun *listed = FindRun(index, b->size);  // the block's run exists while it is listed
    SizeRun &run = listed ? *listed : AddRun(index, b->size);
    b->prev_free = nullptr;
    b->next_free = run.free;
    if (run.free) {
        run.free->prev_free = b;
    } else if (b->kind == TAVIX_KIND_HEAP) {
        try {
            index->free_heap_sizes.insert(b->size);
        } catch (...) {
            // Not found for reuse then; it is freed with the pool as any other block.
        }
    }
    run.free = b;
}

void RemoveFree(tavix_pool_index *index, tavix_allocation *b) {
    SizeRun *listed = FindRun(index, b->size);
    if (!listed) return;
    SizeRun &run = *listed;
    if (b->prev_free) b->prev_free->next_free = b->next_free;
    else if (run.free == b) run.free = b->next_free;
    else return;  // not on the free list
    if (b->next_free) b->next_free->prev_free = b->prev_free;
    b->next_free = b->prev_free = nullptr;
    if (!run.free && b->kind == TAVIX_KIND_HEAP) index->free_heap_sizes.erase(b->size);
}

// Links a new block into the pool list in front of the first block no larger than it
// (largest first). Its size's run must exist already (see Adopt); every other run in the
// index holds blocks.
void Link(_internal_SESS *priv, tavix_pool_index *index, tavix_allocation *b) {
    tavix_allocation *before = nullptr;
    for (auto run = index->runs.upper_bound(b->size); !before && run != index->runs.begin();) {
        --run;
        before = run->second.first;
    }
    if (before) {
        b->next = before;
        b->prev = before->prev;
        if (before->prev) before->prev->next = b;
        else priv->pool_list = b;
        before->prev = b;
    } else {
        b->next = nullptr;
        b->prev = index->tail;
        if (index->tail) index->tail->next = b;
        else priv->pool_list = b;
        index->tail = b;
    }
    SizeRun &own = AddRun(index, b->size);
    own.first = b;
    if (!own.last) own.last = b;
}

// Takes a block out of the pool list and the look-ups (it is then destroyed).
void Unlink(_internal_SESS *priv, tavix_pool_index *index, tavix_allocation *b) {
    RemoveFree(index, b);
    if (b->data) {
        if (index->owners.Find(b->data) == b) index->owners.Erase(b->data);
    }
    auto it = index->runs.find(b->size);
    if (it != index->runs.end()) {
        SizeRun &run = it->second;
        bool alone = run.first == b && run.last == b;
        if (run.first == b) run.first = b->next;
        if (run.last == b) run.last = b->prev;
        if (alone) EraseRun(index, it);
    }
    if (b->prev) b->prev->next = b->next;
    else priv->pool_list = b->next;
    if (b->next) b->next->prev = b->prev;
    else index->tail = b->prev;
    b->next = b->prev = nullptr;
}

void ReportFailure(int line, const char *file) {
    AddInLogMessageText("Orvin: Memory allocation error at %d in %s", kNoMemory, line, file);
    TavixPostMessage("Orvin: Memory allocation error");
}

// Records that data (new, or moved by a lock) belongs to the block.
bool Own(tavix_pool_index *index, const BYTE *before, tavix_allocation *b) {
    if (before == b->data) return true;
    if (before) index->owners.Erase(before);
    if (!b->data) return true;
    return index->owners.Set(b->data, b);
}

// Hands out the first free block of a run (which has one): off the free list, stamped,
// locked when needed.
tavix_allocation *Hand(ZADLsiSession *session, tavix_pool_index *index, SizeRun &run, int line, const char *file,
                       int zero) {
    tavix_allocation *b = run.free;
    run.free = b->next_free;
    if (run.free) run.free->prev_free = nullptr;
    else if (b->kind == TAVIX_KIND_HEAP) index->free_heap_sizes.erase(b->size);
    b->next_free = b->prev_free = nullptr;
    const BYTE *before = b->data;
    b->Allocate(session, line, file, zero);
    if (!Own(index, before, b)) {
        const BYTE *locked = b->data;
        b->Deallocate(session);
        if (locked != b->data) index->owners.Erase(locked);
        PushFree(index, b);
        ReportFailure(line, file);
        return nullptr;
    }
    return b;
}

// Adds a freshly made block to the pool and hands it out, or discards it when its
// storage (or the pool's record of it) could not be obtained.
tavix_allocation *Adopt(ZADLsiSession *session, tavix_allocation *block, int line, const char *file, int zero) {
    tavix_pool_index *index = Index(session);
    bool recorded = false;
    if (block && block->size != 0 && index) {
        try {
            AddRun(index, block->size);
            recorded = true;
        } catch (...) {
        }
    }
    if (recorded) {
        block->Allocate(session, line, file, zero);
        recorded = Own(index, nullptr, block);
    }
    if (!recorded) {
        if (index) {
            auto run = index->runs.find(block ? block->size : 0);
            if (run != index->runs.end() && !run->second.first) EraseRun(index, run);
        }
        delete block;
        ReportFailure(line, file);
        return nullptr;
    }
    Link(session->priv, index, block);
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

// A free block of exactly the class, else a new one.
tavix_allocation *AllocatePooled(ZADLsiSession *session, int line, const char *file, DWORD size, int zero) {
    DWORD cls = SizeClass(size);
    if (tavix_pool_index *index = session->priv->pool_index) {
        if (SizeRun *run = FindRun(index, cls); run && run->free) return Hand(session, index, *run, line, file, zero);
    }
    return Adopt(session, new (std::nothrow) tavix_allocation(session, cls), line, file, zero);
}

// A free heap block of exactly the rounded size, else the smallest free one no more than
// about twice as large, else a new one.
tavix_allocation *AllocateHeap(ZADLsiSession *session, int line, const char *file, DWORD size, int zero) {
    DWORD rounded = LargeClass(size);
    if (tavix_pool_index *index = session->priv->pool_index) {
        auto smallest = index->free_heap_sizes.lower_bound(rounded);
        if (smallest != index->free_heap_sizes.end() && *smallest / 2 <= rounded) {
            auto run = index->runs.find(*smallest);
            if (run != index->runs.end() && run->second.free)
                return Hand(session, index, run->second, line, file, zero);
        }
    }
    return Adopt(session, new (std::nothrow) tavix_allocation(session, rounded, 0), line, file, zero);
}

bool Usable(ZADLsiSession *session, const char *file) {
    // An empty tag would mark the block free while its holder still uses it.
    return session && session->priv && file && *file;
}

// Returns a block in use to the free state and to its size's free list.
void Release(ZADLsiSession *session, tavix_allocation *b) {
    if (!InUse(b)) return;  // already free: it must not be listed twice
    const BYTE *before = b->data;
    b->Deallocate(session);
    tavix_pool_index *index = session->priv ? session->priv->pool_index : nullptr;
    if (!index) return;
    if (before != b->data) index->owners.Erase(before);
    PushFree(index, b);
}

// Unlinks and destroys every free block from b on.
void DestroyFree(_internal_SESS *priv, tavix_allocation *b) {
    while (b) {
        tavix_allocation *next = b->next;
        if (!InUse(b)) {
            Unlink(priv, priv->pool_index, b);
            delete b;
        }
        b = next;
    }
}

}  // namespace

// ---- tavix_allocation ----

tavix_allocation::tavix_allocation(ZADLsiSession *s)
    : size(1), line(0), kind(TAVIX_KIND_CONSTANT), file{}, session(s), handle(0), data(constant_), next(nullptr),
      prev(nullptr), next_free(nullptr), prev_free(nullptr), constant_{0} {}

tavix_allocation::tavix_allocation(ZADLsiSession *s, DWORD sz)
    : size(sz), line(0), kind(TAVIX_KIND_MEMORY), file{}, session(s), handle(0), data(nullptr), next(nullptr),
      prev(nullptr), next_free(nullptr), prev_free(nullptr), constant_{0} {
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
      prev(nullptr), next_free(nullptr), prev_free(nullptr), constant_{0} {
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
    // The tag's first nine characters, NUL-ended (a free block's tag is all zeros).
    const size_t n = tag ? strnlen(tag, TAVIX_TAG_SIZE - 1) : 0;
    std::memcpy(file, tag ? tag : "", n);
    file[n] = '\0';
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
    tavix_allocation *b = TavixAllocateLarge(session, line, file, static_cast<DWORD>(size), 0);
    if (!b || !b->data) return nullptr;
    // The caller knows only the bytes it asked for: those are zero-filled, not the rest of
    // the size class (a 19 KB request would otherwise clear 32 KB).
    if (zero && b->kind != TAVIX_KIND_CONSTANT) std::memset(b->data, 0, static_cast<size_t>(size));
    return b->data;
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
    Release(block->session ? block->session : session, block);
}

void TavixDeallocatePtr(ZADLsiSession *session, void *data) {
    if (!session || !session->priv || !data) return;
    _internal_SESS *priv = session->priv;
    if (priv->constant_block && data == priv->constant_block->data) return;
    if (tavix_pool_index *index = priv->pool_index) {
        if (tavix_allocation *owner = index->owners.Find(data)) {
            Release(session, owner);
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
    if (!session || !session->priv || !session->priv->pool_index) return;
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
            for (tavix_allocation *b = priv->pool_list; b;) {
                tavix_allocation *next = b->next;
                if (InUse(b)) {
                    b = next;
                    continue;
                }
                n = n ? n - 1 : 0;
                bytes = bytes > b->size ? bytes - b->size : 0;
                if (b->size >= cutOff) {
                    large = large > b->size ? large - b->size : 0;
                    if (large < kTrimLargeBytes) break;
                }
                if (n < kTrimBlocks && bytes < kTrimBytes) break;
                Unlink(priv, priv->pool_index, b);
                delete b;
                b = next;
            }
        }
        if (n <= kTrimBlocks && bytes <= kTrimLargeBytes) return;
    }
    DestroyFree(priv, priv->pool_list);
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
    delete priv->pool_index;  // made again by the next allocation
    priv->pool_index = nullptr;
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
