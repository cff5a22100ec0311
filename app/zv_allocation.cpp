// The application's buffer pool: a size-ordered list of platform memory blocks per job,
// handed out by best fit from the smallest, reused after return, and released with the job.
#include "app/zv_allocation.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit/session/helper_text.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Keeps a linked list of reusable memory buffers on each JobContext. TavixZVAllocate walks it for
// a free buffer that is large enough, has CreateTavixZVAllocation make one if there is none, then
// stamps it with the holder's file and line and locks its memory. Returning a buffer clears the
// stamp and unlocks the block but keeps it for later requests. The memory goes back to the
// platform in RemoveTavixZVAllocation, or when TavixZVDeallocateAndFreeAll empties the list at the
// end.
constexpr DWORD kMemoryType = 0x8000; // movable, lockable

// The file tag alone decides this; line may be 0 in a held buffer too, if the caller passed 0.
bool InUse(const tavix_zv_allocation *buffer) { return buffer->file[0] != '\0'; }

// Gives the buffer's memory back to the platform.
void ReleaseMemory(tavix_zv_allocation *buffer) {
    if (!buffer->handle) return;
    // data is non-null just while the block is locked, so it tells whether an unlock is due before
    // the free.
    if (buffer->data) OSMemoryUnlock(buffer->handle);
    OSMemoryFree(buffer->handle);
    buffer->handle = 0;
    buffer->data = nullptr;
}

// Links a new buffer in before the first one larger than `wanted`.
void Link(JobContext *job, tavix_zv_allocation *buffer, DWORD wanted) {
    tavix_zv_allocation *head = job->allocation_list;
    if (!head || wanted < head->size) {
        buffer->next = head;
        job->allocation_list = buffer;
        return;
    }
    // Buffers whose memory was refused have size 0 wherever they sit; the walk steps over them, so
    // those with memory stay in ascending order.
    tavix_zv_allocation *after = head;
    while (after->next && after->next->size <= wanted) after = after->next;
    buffer->next = after->next;
    after->next = buffer;
}

}  // namespace

tavix_zv_allocation *CreateTavixZVAllocation(JobContext *job, DWORD size) {
    if (!job) return nullptr;
    auto *buffer = new (std::nothrow) tavix_zv_allocation{};
    if (!buffer) return nullptr;
    DWORD rounded = size + (size & 1);
    // The limit is even, so the size stays even after the cut: 101 becomes 102, and 70000 becomes
    // 65366. TavixZVAllocate refuses sizes above the limit beforehand, so this matters for direct
    // calls.
    if (rounded > ZV_ALLOCATION_MAX) rounded = ZV_ALLOCATION_MAX;
    buffer->size = rounded;
    // On refusal the entry is still linked and returned. Size 0 keeps later searches from choosing
    // it, and handle 0 tells TavixZVAllocate that it has no memory.
    if (OSMemoryAllocate(kMemoryType, rounded, &buffer->handle) != NOERROR) {
        buffer->size = 0;
        buffer->handle = 0;
    }
    // The size before rounding sets the place: 101, stored as 102, goes ahead of existing buffers
    // of 102, while a request for 102 goes behind them.
    Link(job, buffer, size);
    return buffer;
}

tavix_zv_allocation *TavixZVAllocate(JobContext *job, WORD line, const char *file, DWORD size) {
    // A buffer smaller than asked is never handed out: requests beyond the pool's limit
    // (and empty ones) are refused.
    if (!job || size == 0 || size > ZV_ALLOCATION_MAX) return nullptr;
    // As sizes ascend, the first match is the tightest: with free buffers of 100, 200 and 400, a
    // request for 150 takes the 200.
    tavix_zv_allocation *buffer = job->allocation_list;
    while (buffer && (InUse(buffer) || buffer->size < size)) buffer = buffer->next;
    if (!buffer) buffer = CreateTavixZVAllocation(job, size);
    if (!buffer) return nullptr;
    buffer->line = line;
    // The "?" matters: an empty tag would mark the buffer as free, and the next request could be
    // given memory that is still held.
    zvhelpers::CopyBounded(buffer->file, sizeof buffer->file, file && file[0] ? file : "?");
    ++buffer->use_count;
    // A buffer without memory stays stamped until the job ends, so it is not tried again.
    if (!buffer->handle) return nullptr;
    // A reused buffer is locked afresh, so an address kept from an earlier holding may no longer
    // be valid.
    if (!buffer->data) buffer->data = static_cast<BYTE *>(OSMemoryLock(buffer->handle));
    return buffer->data ? buffer : nullptr;
}

// Size, use count, handle and place in the list survive, and a second call on a free buffer
// changes nothing.
void TavixZVDeallocate(tavix_zv_allocation *buffer) {
    if (!buffer) return;
    buffer->line = 0;
    buffer->file[0] = '\0';
    if (buffer->handle && buffer->data) {
        OSMemoryUnlock(buffer->handle);
        buffer->data = nullptr;
    }
}

void TavixZVDeallocatePtr(JobContext *job, void *data) {
    // Free buffers have null data, so a null pointer must stop here or it would match one of them.
    if (!job || !data) return;
    for (tavix_zv_allocation *buffer = job->allocation_list; buffer; buffer = buffer->next)
        if (buffer->data == data) {
            TavixZVDeallocate(buffer);
            return;
        }
}

void RemoveTavixZVAllocation(JobContext *job, tavix_zv_allocation *buffer) {
    if (!buffer) return;
    ReleaseMemory(buffer);
    // Without a job nothing is unlinked, so a null job suits only a buffer that is in no list.
    if (job) {
        if (job->allocation_list == buffer) {
            job->allocation_list = buffer->next;
        } else {
            for (tavix_zv_allocation *at = job->allocation_list; at; at = at->next)
                if (at->next == buffer) {
                    at->next = buffer->next;
                    break;
                }
        }
    }
    delete buffer;
}

void TavixZVDeallocateAndFreeAll(JobContext *job) {
    if (!job) return;
    DWORD totalUsage = 0;
    DWORD blocks = 0;
    while (tavix_zv_allocation *buffer = job->allocation_list) {
        totalUsage += buffer->use_count;
        ++blocks;
        if (InUse(buffer))
            AddInLogMessageText("TavixZVDeallocate all: Freeing item of size %ld allocated at line %d in file %s", 0,
                                static_cast<long>(buffer->size), buffer->line, buffer->file);
        ReleaseMemory(buffer);
        // The head must move on before the delete, since next lives in the buffer. The list ends
        // up null, so a second call finds nothing to free.
        job->allocation_list = buffer->next;
        delete buffer;
    }
    // Testing blocks also keeps the average from dividing by zero; 5 hand-outs over 2 blocks give
    // 2.50.
    if (blocks && job->debug_level > 2)
        AddInLogMessageText("TavixZVDeallocate all: Total_usage=%ld, total_blocks=%ld, average=%4.2f", 0,
                            static_cast<long>(totalUsage), static_cast<long>(blocks),
                            static_cast<double>(totalUsage) / blocks);
}

void TavixZVCheckAllocated(JobContext *job) {
    if (!job) return;
    DWORD totalBytes = 0, namedBytes = 0, totalUsage = 0, blocks = 0, namedBlocks = 0;
    DWORD maxUsage = 0, maxUsageBytes = 0;
    for (const tavix_zv_allocation *buffer = job->allocation_list; buffer; buffer = buffer->next) {
        totalBytes += buffer->size;
        totalUsage += buffer->use_count;
        ++blocks;
        if (InUse(buffer)) {
            namedBytes += buffer->size;
            ++namedBlocks;
        }
        // On equal counts the buffer met first in the list keeps the maximum.
        if (buffer->use_count > maxUsage) {
            maxUsage = buffer->use_count;
            maxUsageBytes = buffer->size;
        }
    }
    char local[512];
    // With a session the report overwrites scratch1, so a caller must not be keeping text there.
    char *text = job->session ? job->session->scratch1 : local;
    const size_t room = job->session ? sizeof job->session->scratch1 : sizeof local;
    std::snprintf(text, room,
                  "Tavix ZV Allocated: Total_bytes=%ld Total_named_bytes=%ld Total_usage=%ld (max=%ld with %ld bytes), "
                  "total_blocks=%ld total_named_blocks=%ld, average=%4.2f",
                  static_cast<long>(totalBytes), static_cast<long>(namedBytes), static_cast<long>(totalUsage),
                  static_cast<long>(maxUsage), static_cast<long>(maxUsageBytes), static_cast<long>(blocks),
                  static_cast<long>(namedBlocks), blocks ? static_cast<double>(totalUsage) / blocks : 0.0);
    AddInLogMessageText("%s", 0, text);
}
