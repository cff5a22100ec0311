// Character-set translation of rendered text: the flush's translation stage (LMBCS into the
// render's target set) and the stand-alone translation into the session's export set that
// collection exports and formula values use.
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/html/flush_stages.h"
#include "render/html/output_flush.h"
#include "zvp/charset.h"

namespace {

constexpr WORD kDefaultRoom = 65342;
constexpr WORD kTranslateFlags = 0x90;  // LMBCS into the set of the information given

}  // namespace

namespace flush {

bool Translate(const BYTE *in, size_t length, NLS_PINFO target, Area out, size_t *produced) {
    *produced = 0;
    if (out.room == 0) return false;
    const size_t room = out.room - 1;
    if (!target) {
        // No target set could be loaded: the text goes on as it is.
        if (length > room) return false;
        std::memcpy(out.data, in, length);
        out.data[length] = 0;
        *produced = length;
        return true;
    }
    if (length > 0xFFFF) return false;
    WORD translated = static_cast<WORD>(std::min<size_t>(room, 0xFFFF));
    NLS_STATUS status = NLS_translate(in, static_cast<WORD>(length), out.data, &translated, kTranslateFlags, target);
    if (status == NLS_BUFFER_TOO_SMALL) return false;
    if (translated > 1 && out.data[translated - 1] == 0) --translated;
    out.data[translated] = 0;
    *produced = translated;
    return true;
}

bool KeepsAscii(NLS_PINFO target) {
    if (!target) return false;
    // Each of those characters once, translated as a text is: the set keeps them when they
    // come back unchanged.
    static constexpr auto kProbe = [] {
        std::array<BYTE, 3 + 0x60> probe{'\t', '\n', '\r'};
        for (unsigned c = 0x20; c < 0x80; ++c) probe[3 + c - 0x20] = static_cast<BYTE>(c);
        return probe;
    }();
    BYTE back[kProbe.size() * 4];
    WORD translated = sizeof back;
    if (NLS_translate(kProbe.data(), static_cast<WORD>(kProbe.size()), back, &translated, kTranslateFlags, target) !=
        NLS_SUCCESS)
        return false;
    return translated == kProbe.size() && std::memcmp(kProbe.data(), back, kProbe.size()) == 0;
}

bool PlainAscii(const BYTE *in, size_t length) {
    const auto plain = [](const BYTE *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] >= 0x80 || (p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r')) return false;
        return true;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // As signed bytes, those below 0x20 and those from 0x80 on are all less than 0x20: a
    // block of 64 bytes without any is plain. In a block with some, 16 bytes whose only
    // such bytes are LFs (the line ends of the markup) are plain too; the rest is looked at
    // byte by byte (tabs, CRs).
    const __m128i space = _mm_set1_epi8(0x20), lf = _mm_set1_epi8('\n');
    const auto lowBytes = [&](size_t at) {
        return _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at)), space);
    };
    // Sixteen bytes are plain when their only such bytes are LFs, or else byte by byte.
    const auto plain16 = [&](size_t at, __m128i low) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        return _mm_movemask_epi8(low) == _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)) || plain(in + at, 16);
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
    return plain(in + i, length - i);
}

}  // namespace flush

void CopyTranslatedTextToBufferCSID(ZADLsiSession *session, const char *text, DWORD length, char *destination,
                                    WORD *size) {
    if (!destination) return;
    const WORD capacity = size ? *size : kDefaultRoom;
    if (capacity == 0) return;
    std::memset(destination, 0, capacity);
    if (!text) {
        if (size) *size = 0;
        return;
    }
    // One byte stays for the NUL that ends the text.
    const WORD room = static_cast<WORD>(capacity - 1);
    const WORD sourceLength = static_cast<WORD>(std::min<DWORD>(length, 0xFFFF));
    NLS_PINFO exportSet = session && session->priv ? session->priv->output_charset : nullptr;
    WORD translated = room;
    if (exportSet) {
        NLS_translate(reinterpret_cast<const BYTE *>(text), sourceLength, reinterpret_cast<BYTE *>(destination),
                      &translated, kTranslateFlags, exportSet);
    } else {
        translated = static_cast<WORD>(
            LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(text), sourceLength, room));
        std::memcpy(destination, text, translated);
    }
    if (translated > 1 && destination[translated - 1] == '\0') --translated;
    if (size) *size = translated;
}
