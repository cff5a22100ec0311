/* The heap of declaration lists, rule stores and the importer's parse trees: plain blocks
 * (also for the callers' copies of values). The importer's tree memory hands them out
 * (import/html/parse_tree.cpp): there a test can make the n-th allocation fail, and running
 * out of memory during a parse is a fatal parser error. */
#ifndef ZV_TOOLKIT_CSS_HEAP_H
#define ZV_TOOLKIT_CSS_HEAP_H

#include <stddef.h>

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* NULL when memory runs out. During a parse that is a fatal parser error instead. */
void *MemAlloc(size_t size);
void *MemRealloc(void *block, size_t size);
void MemFree(void *block);
/* A copy of the text (of `length` bytes) with a NUL; NULL for a NULL text or no memory. */
char *MemStrdup(const char *text);
char *MemStrndup(const char *text, size_t length);

ZVP_END_DECLS

#endif
