// Header values made safe to place inside one header line.
#include "render/mime/header_values.h"

#include <algorithm>
#include <cstring>

#include "toolkit/session/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// LMBCS lead bytes: a multi-byte character begins with a byte below 0x20; every other
// byte (ASCII, and 0x80-0xFF of the optimised group) is a character by itself.
constexpr unsigned char kControlGroup = 0x0F;  // 0x0F c: the control character c - 0x20
constexpr unsigned char kUnicodeGroup = 0x14;  // 0x14 hi lo: UCS-2, high byte first

// The bytes of the LMBCS character that begins with `lead`.
size_t LmbcsCharLength(unsigned char lead) {
    switch (lead) {
        case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x08: case 0x0B:
        case kControlGroup:
            return 2;  // a single-byte group: the group byte and one byte
        case 0x10: case 0x11: case 0x12: case 0x13:
        case kUnicodeGroup:
            return 3;  // a double-byte group, or the Unicode group: the group byte and two bytes
        default:
            return 1;  // ASCII, the optimised group, tab, LF, CR and bytes that open no group
    }
}

// Whether the `n` bytes at `p` (one whole character) stand for CR or LF.
bool LmbcsLineBreak(const unsigned char *p, size_t n) {
    if (n == 1) return p[0] == '\n' || p[0] == '\r';
    if (p[0] == kControlGroup) return p[1] == '\n' + 0x20 || p[1] == '\r' + 0x20;
    if (n < 3) return false;
    if (p[0] == kUnicodeGroup) return p[1] == 0 && (p[2] == '\n' || p[2] == '\r');
    // A double-byte group byte written twice: one byte of that group's code page.
    return p[1] == p[0] && (p[2] == '\n' || p[2] == '\r');
}

// The mask of the bytes below 0x20 among the n bytes at p (n at most 64).
uint64_t LowBytes(const unsigned char *p, size_t n) {
    uint64_t mask = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, top), v);
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(low))) << i;
    }
#endif
    for (; i < n; ++i)
        if (p[i] < 0x20) mask |= uint64_t(1) << i;
    return mask;
}

}  // namespace

void ReplaceLineBreaks(char *text, size_t length) {
    if (!text) return;
    // The line breaks are found a block at a time, and only they are rewritten.
    auto *bytes = reinterpret_cast<BYTE *>(text);
    for (size_t at = 0; at < length; at += bytescan::kBlock) {
        const size_t n = std::min(length - at, bytescan::kBlock);
        for (uint64_t hits = bytescan::Find<'\r', '\n'>(bytes + at, n); hits; hits &= hits - 1)
            bytes[at + bytescan::First(hits)] = ' ';
    }
}

void ReplaceLmbcsLineBreaks(char *text, size_t length) {
    if (!text) return;
    // Only bytes below 0x20 open multi-byte characters or are line breaks: the walk steps
    // from one such byte to the next, a block at a time, and passes over those that lie
    // inside the character before them.
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    size_t next = 0;  // where the next character begins
    for (size_t at = 0; at < length; at += bytescan::kBlock) {
        const size_t n = std::min(length - at, bytescan::kBlock);
        for (uint64_t hits = LowBytes(bytes + at, n); hits; hits &= hits - 1) {
            const size_t i = at + bytescan::First(hits);
            if (i < next) continue;
            const size_t size = std::min(LmbcsCharLength(bytes[i]), length - i);
            if (LmbcsLineBreak(bytes + i, size)) std::memset(bytes + i, ' ', size);
            next = i + size;
        }
    }
}
