// Finding the bytes of a small set in a text a block at a time: the positions of the set's
// bytes among the next 64 bytes as the bits of a mask (bit i for the i-th byte), built 16
// bytes per step with SSE2 where the machine has it. Walks over text (the line wrapping of
// the output flush) step from one found byte to the next instead of testing every byte.
// Also the plain-ASCII test that lets LMBCS text skip a translation (the flush, and the MIME
// writer's header texts).
#ifndef ZV_TOOLKIT_SESSION_BYTE_SCAN_H
#define ZV_TOOLKIT_SESSION_BYTE_SCAN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

// The bytes at p hold only tab, LF, CR and 0x20-0x7F: tested one by one.
inline bool PlainBytes(const BYTE *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80 || (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r')) return false;
    return true;
}

#if defined(__x86_64__)
// True when the machine runs 32-byte (AVX2) vectors.
inline bool WideVectors() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// PlainBytes over `blocks` blocks of 64 bytes, as two 32-byte vectors each: the test of
// PlainAscii below at twice the width.
__attribute__((target("avx2"))) inline bool PlainBlocksWide(const BYTE *in, size_t blocks) {
    const __m256i space = _mm256_set1_epi8(0x20), lf = _mm256_set1_epi8('\n');
    for (size_t b = 0; b < blocks; ++b, in += 64) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
        const __m256i lowV = _mm256_cmpgt_epi8(space, v), lowW = _mm256_cmpgt_epi8(space, w);
        if (_mm256_testz_si256(_mm256_or_si256(lowV, lowW), _mm256_or_si256(lowV, lowW))) continue;
        if (_mm256_movemask_epi8(lowV) != _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)) && !PlainBytes(in, 32))
            return false;
        if (_mm256_movemask_epi8(lowW) != _mm256_movemask_epi8(_mm256_cmpeq_epi8(w, lf)) && !PlainBytes(in + 32, 32))
            return false;
    }
    return true;
}
#else
inline bool WideVectors() { return false; }
#endif

// True when the length bytes at in hold only tab, LF, CR and 0x20-0x7F: LMBCS text that
// reads the same in every set keeping ASCII, so a translation into one copies it as it is.
// wide: whole blocks of 64 bytes are tested with 32-byte vectors (the machine must run them).
inline bool PlainAscii(const BYTE *in, size_t length, bool wide = WideVectors()) {
    size_t i = 0;
#if defined(__x86_64__)
    if (wide) {
        if (!PlainBlocksWide(in, length / 64)) return false;
        i = length / 64 * 64;
    }
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    // As signed bytes, those below 0x20 and those from 0x80 on are all less than 0x20: a
    // block of 64 bytes without any is plain. In a block with some, 16 bytes whose only
    // such bytes are LFs (the line ends of the markup) are plain too; the rest is looked at
    // byte by byte (tabs, CRs).
    const __m128i space = _mm_set1_epi8(0x20), lf = _mm_set1_epi8('\n');
    const auto lowBytes = [&](size_t at) {
        return _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at)), space);
    };
    const auto plain16 = [&](size_t at, __m128i low) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        return _mm_movemask_epi8(low) == _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)) || PlainBytes(in + at, 16);
    };
    for (; i + 64 <= length; i += 64) {
        const __m128i a = lowBytes(i), b = lowBytes(i + 16), c = lowBytes(i + 32), d = lowBytes(i + 48);
        if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) continue;
        if (!plain16(i, a) || !plain16(i + 16, b) || !plain16(i + 32, c) || !plain16(i + 48, d)) return false;
    }
    for (; i + 16 <= length; i += 16) {
        const __m128i a = lowBytes(i);
        if (_mm_movemask_epi8(a) && !plain16(i, a)) return false;
    }
#endif
    return PlainBytes(in + i, length - i);
}

}  // namespace bytescan

#endif
