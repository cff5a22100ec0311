/* Memory handles: blocks allocated by handle, locked to get a pointer.
 * A freed, unknown or wrong-kind handle gives ERR_INVALID_HANDLE (or NULL), never a crash. */
#ifndef ZVP_MEMORY_H
#define ZVP_MEMORY_H

#include "zvp/types.h"

#define MEM_SHARE 0x8000
#define MEM_GROWABLE 0x4000

/* Largest block the layer hands out. */
#define ZVP_MAX_BLOCK_SIZE (256u * 1024u * 1024u)

ZVP_BEGIN_DECLS

/* Allocates a zero-filled block of `size` bytes; ERR_MEMORY when it cannot. */
ZVP_API STATUS OSMemAlloc(WORD type, DWORD size, DHANDLE *retHandle);
/* Frees a block whether locked or not; also frees every other handle kind that
 * callers release with it (ID tables, formula and compute results, look-up buffers). */
ZVP_API STATUS OSMemFree(DHANDLE handle);
/* Pointer to the block's bytes (lock count +1); NULL for a bad handle. */
ZVP_API void *OSLockObject(DHANDLE handle);
ZVP_API BOOL OSUnlockObject(DHANDLE handle);
/* Size of a block; ERR_INVALID_HANDLE for a bad handle. */
ZVP_API STATUS OSMemGetSize(DHANDLE handle, DWORD *retSize);
/* Grows or shrinks a block, keeping its bytes (new bytes zero). */
ZVP_API STATUS OSMemRealloc(DHANDLE handle, DWORD newSize);

ZVP_API STATUS OSMemoryAllocate(DWORD type, DWORD size, MEMHANDLE *retHandle);
ZVP_API void *OSMemoryLock(MEMHANDLE handle);
ZVP_API BOOL OSMemoryUnlock(MEMHANDLE handle);
ZVP_API STATUS OSMemoryFree(MEMHANDLE handle);
ZVP_API DWORD OSMemoryGetSize(MEMHANDLE handle);

ZVP_END_DECLS

#define OSLockBlock(type, bid) ((type *)((char *)OSLockObject((bid).pool) + (bid).block))
#define OSUnlockBlock(bid) OSUnlockObject((bid).pool)

#endif
