/* Closing and opening memory for the address sanitizer, for allocators that hand out pieces
 * of larger blocks: room no piece uses is poisoned, so that reads and writes there are
 * reported as they are in heap blocks. Without the sanitizer both do nothing. */
#ifndef ZV_TOOLKIT_SESSION_MEMORY_POISON_H
#define ZV_TOOLKIT_SESSION_MEMORY_POISON_H

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_MEMORY_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_MEMORY_POISON 1
#endif
#endif

#ifdef ZV_MEMORY_POISON
#include <sanitizer/asan_interface.h>
inline void PoisonMemory(void *at, size_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
inline void UnpoisonMemory(void *at, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }
#else
inline void PoisonMemory(void *, size_t) {}
inline void UnpoisonMemory(void *, size_t) {}
#endif

#endif
