/* The session memory pool: blocks in a few size classes, tagged with the caller's file and
 * line, kept for reuse when released, and freed as a whole with the session. Allocating
 * and releasing take the same time however many blocks the pool holds: free blocks wait
 * in a list per size, and a released pointer finds its block through a hash table.
 *
 * Size classes: 2-32 -> 32; 33-256 -> 128 or 256; 257-4,096 -> multiples of 512;
 * 4,097-16,384 -> multiples of 2,048; 16,385-49,152 -> 32,768 or 49,152;
 * 49,153-65,406 -> 65,406; larger requests get heap blocks rounded up to 16,384. */
#ifndef ZV_TOOLKIT_SESSION_POOL_H
#define ZV_TOOLKIT_SESSION_POOL_H

#include "toolkit/session/session.h"

/* Block kinds. */
#define TAVIX_KIND_OSMEM 1    /* platform handle memory (OSMemAlloc), old memory model */
#define TAVIX_KIND_MEMORY 2   /* platform memory (OSMemoryAllocate) */
#define TAVIX_KIND_HEAP 3     /* heap array, sizes above 65,406 */
#define TAVIX_KIND_CONSTANT 4 /* the shared one-byte block */

#define TAVIX_TAG_SIZE 10     /* 9 characters of the caller's file tag and a NUL */

/* One block of the pool. In use exactly when its file tag is not empty. */
class tavix_allocation {
public:
    DWORD size;                 /* usable size (the class); 0 when storage was not obtained */
    WORD line;                  /* caller's line; 0 while free */
    WORD kind;
    char file[TAVIX_TAG_SIZE];  /* caller's file tag; empty while free */
    ZADLsiSession *session;
    DHANDLE handle;             /* platform handle of kinds 1 and 2 */
    BYTE *data;                 /* NULL while a released kind 1/2 block is unlocked */
    tavix_allocation *next;
    /* Pool bookkeeping: the block before this one in the pool list, and the neighbours in
     * the list of free blocks of its size (NULL while in use). */
    tavix_allocation *prev;
    tavix_allocation *next_free;
    tavix_allocation *prev_free;

    explicit tavix_allocation(ZADLsiSession *session);        /* the shared block */
    tavix_allocation(ZADLsiSession *session, DWORD size);      /* pooled platform block */
    tavix_allocation(ZADLsiSession *session, DWORD size, int); /* heap block */
    ~tavix_allocation();
    tavix_allocation(const tavix_allocation &) = delete;
    tavix_allocation &operator=(const tavix_allocation &) = delete;

    /* Stamps the block as in use (locking it when needed), zero-fills on request;
     * returns data (NULL when the lock failed). */
    BYTE *Allocate(ZADLsiSession *session, int line, const char *file, int zero);
    /* Back to the free state; unlocks kinds 1 and 2 unless the session keeps them locked. */
    void Deallocate(ZADLsiSession *session);

private:
    BYTE constant_[1];          /* storage of the shared block: an empty string */
};

ZVP_BEGIN_DECLS

/* A block of the size's class, or NULL (missing session or file tag, size 0, no memory).
 * Size 1 gives the shared block; sizes above 65,406 get a heap block of at least the size. */
tavix_allocation *TavixAllocate(ZADLsiSession *session, int line, const char *file, DWORD size, int zero);
/* As TavixAllocate; named for callers that expect sizes above 65,406. */
tavix_allocation *TavixAllocateLarge(ZADLsiSession *session, int line, const char *file, DWORD size, int zero);
/* The data of a new block, or NULL (also for a size of 0 or below). With zero, its first
 * size bytes are zero-filled; without, the block holds what its last user left. */
BYTE *TavixAllocatePtr(ZADLsiSession *session, int line, const char *file, int size, int zero);
/* A pooled NUL-terminated copy of text (of its first length bytes; all when length is 0).
 * An empty text gives the shared empty string. */
char *TavixAllocatePtrAndCopy(ZADLsiSession *session, int line, const char *file, const char *text, int length);
/* Returns the block owning data to the free state; NULL and the shared string are ignored,
 * a pointer the pool does not own is logged and left alone. */
void TavixDeallocatePtr(ZADLsiSession *session, void *data);
void TavixDeallocate(ZADLsiSession *session, tavix_allocation *block);
/* Releases free blocks to the platform and the heap: all of them with force, otherwise
 * when more than 1,500 or about 1.9 MB are free (blocks of cutOff bytes or more first). */
void TavixFreeUpExcess(ZADLsiSession *session, int force, DWORD cutOff);
/* Frees every block, logging each one still in use (unless GlobalSuppressMessages).
 * With onlyIfInUse, does nothing unless some block is in use. */
void TavixDeallocateAndFreeAll(ZADLsiSession *session, int onlyIfInUse);
/* Number and bytes of all blocks and of those in use; each out-pointer may be NULL. */
void TavixCheckAllocated(ZADLsiSession *session, DWORD *count, DWORD *bytes, DWORD *inUseCount, DWORD *inUseBytes);
/* One log line per block in use. */
void TavixLogNamedAllocated(ZADLsiSession *session);

ZVP_END_DECLS

/* Releases a chain of pool blocks linked by `next`, each with the one block it owns in
 * `owned`. */
template <typename Node, typename Owned>
void TavixDeallocateChain(ZADLsiSession *session, Node *node, Owned *Node::*owned) {
    while (node) {
        Node *next = node->next;
        TavixDeallocatePtr(session, node->*owned);
        TavixDeallocatePtr(session, node);
        node = next;
    }
}

#endif
