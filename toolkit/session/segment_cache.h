/* The session's named segment cache: byte segments kept under a name, in creation order;
 * all segments of one name, in list order, form that name's content. The operations are
 * methods of ZADLsiSession (session.h). Segment data comes from the session pool. */
#ifndef ZV_TOOLKIT_SESSION_SEGMENT_CACHE_H
#define ZV_TOOLKIT_SESSION_SEGMENT_CACHE_H

#include "toolkit/session/session.h"

#define CACHE_NAME_SIZE 16            /* 15 characters and a NUL */
#define CACHE_SEGMENT_SIZE 65406u     /* standard capacity of an appended segment */
#define CACHE_ACTONTEXT_SIZE 16351u   /* ... and of one under "ActOnText" */
#define CACHE_SEGMENT_LINE 4147       /* pool line tag of segment data */
#define ONE_SEG_COPY_MAX 65404        /* longest copy out of the one-segment buffer */

/* Segment kinds: 0 appended content; non-zero a one-piece value stored sealed. */
#define CACHE_KIND_APPENDED 0
#define CACHE_KIND_RENDERED_HTML 1
#define CACHE_KIND_MIME_WRITER 2

/* One segment of the cache. */
class cachedstuff_info {
public:
    DWORD capacity;               /* bytes data can hold; 0 when storage was not obtained */
    DWORD used;                   /* bytes stored from the start of data */
    LONG sealed;                  /* 1: nothing more may be appended */
    WORD kind;
    char name[CACHE_NAME_SIZE];
    BYTE *data;                   /* pooled, tagged with the name and line 4147 */
    cachedstuff_info *next;
};

#endif
