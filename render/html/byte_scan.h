// Finding the bytes of a small set in a text a block at a time: the positions of the set's
// bytes among the next 64 bytes as the bits of a mask (bit i for the i-th byte), built 16
// bytes per step with SSE2 where the machine has it. Walks over text (the line wrapping of
// the output flush) step from one found byte to the next instead of testing every byte.
// Internal to render/html.
#ifndef ZV_RENDER_HTML_BYTE_SCAN_H
#define ZV_RENDER_HTML_BYTE_SCAN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zvp/types.h"

namespace bytescan {

constexpr size_t kBlock = 64;

// The mask of the set's bytes among the n bytes at p (n at most 64); reads only those n.
template <BYTE... Set>
inline uint64_t Find(const BYTE *p, size_t n) {
    uint64_t mask = 0;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hit = _mm_setzero_si128();
        ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(Set))))), ...);
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << i;
    }
#endif
    for (; i < n; ++i)
        if (((p[i] == Set) || ...)) mask |= uint64_t(1) << i;
    return mask;
}

// Bits [from, to) of a mask (0 <= from <= to <= 64).
inline uint64_t Range(unsigned from, unsigned to) {
    if (from >= 64) return 0;
    const uint64_t below = to >= 64 ? ~uint64_t(0) : (uint64_t(1) << to) - 1;
    return below & ~((uint64_t(1) << from) - 1);
}

inline unsigned First(uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)); }
inline unsigned Last(uint64_t mask) { return 63u - static_cast<unsigned>(__builtin_clzll(mask)); }

}  // namespace bytescan

#endif
