/* The application's own buffer pool: one list of platform memory blocks per job, each
 * tagged with its holder's source name and line while in use, kept for reuse by size when
 * returned, and reported as a leak when the job ends with it still in use. */
#ifndef ZV_APP_ZV_ALLOCATION_H
#define ZV_APP_ZV_ALLOCATION_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_ALLOCATION_MAX 65366 /* largest buffer the pool hands out */
#define ZV_ALLOCATION_TAG_SIZE 10

struct tavix_zv_allocation {
    DWORD size;                          /* even; 0 when the platform refused the memory */
    DWORD use_count;                     /* times handed out */
    WORD line;                           /* holder's line; 0 while free */
    char file[ZV_ALLOCATION_TAG_SIZE];   /* holder's source name (9 characters); empty while free */
    MEMHANDLE handle;
    BYTE *data;                          /* locked memory while in use, else NULL */
    tavix_zv_allocation *next;           /* the list is kept in ascending order of size */
};

ZVP_BEGIN_DECLS

/* A free buffer of at least size bytes (the smallest first), or a new one; its data is the
 * caller's until returned. NULL without a job, for sizes 0 or above ZV_ALLOCATION_MAX, and
 * when the platform refuses or cannot lock the memory. */
tavix_zv_allocation *TavixZVAllocate(JobContext *job, WORD line, const char *file, DWORD size);
/* A new free buffer of size bytes (rounded up to even) linked into the job's list. */
tavix_zv_allocation *CreateTavixZVAllocation(JobContext *job, DWORD size);
/* Returns a buffer (NULL allowed) to the free state; its memory stays for reuse. */
void TavixZVDeallocate(tavix_zv_allocation *buffer);
/* Returns the buffer whose data is data; a pointer no buffer owns changes nothing. */
void TavixZVDeallocatePtr(JobContext *job, void *data);
/* Releases a buffer's memory, unlinks it and destroys it (NULL: nothing). */
void RemoveTavixZVAllocation(JobContext *job, tavix_zv_allocation *buffer);
/* Destroys every buffer of the job, logging each one still in use. */
void TavixZVDeallocateAndFreeAll(JobContext *job);
/* Logs the pool's statistics. Nothing calls it. */
void TavixZVCheckAllocated(JobContext *job);

ZVP_END_DECLS

#endif
