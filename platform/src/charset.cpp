// Character-set calls: OSTranslate, the NLS_ family and OSGetLMBCSCLS.
// An NLS_PINFO is a pointer to the layer's entry for the set; it never dangles, so loading
// and unloading are cheap and a foreign pointer is recognised and refused.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "charset_engine.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace zvp {
namespace {

using cs::Charset;

struct Scratch {
    std::u16string text;
    std::vector<int32_t> starts;
};

Scratch &Tls() {
    thread_local Scratch s;
    return s;
}

// Calls fn(start, end) with the byte range of each character of a decoded text (units
// sharing a start, and the two halves of a surrogate pair, make one character) until fn
// returns false.
template <class Fn>
void ForEachChar(const Scratch &s, size_t inSize, Fn fn) {
    const size_t n = s.starts.size();
    size_t i = 0;
    while (i < n) {
        size_t j = i + 1;
        while (j < n && (s.starts[j] == s.starts[i] ||
                         (U16_IS_TRAIL(s.text[j]) && U16_IS_LEAD(s.text[j - 1]) && j == i + 1)))
            ++j;
        size_t end = j < n ? static_cast<size_t>(s.starts[j]) : inSize;
        if (!fn(static_cast<size_t>(s.starts[i]), end)) return;
        i = j;
    }
}

// Sets in which tab, line feed, carriage return and 0x20-0x7F are those ASCII characters,
// each one byte, and every other character is written without them.
bool AsciiSuperset(const Charset &c) {
    if (c.kind == cs::Kind::Utf8 || c.kind == cs::Kind::Lmbcs) return true;
    switch (c.csid) {
        case 31:                                  // US-ASCII
        case 80: case 81: case 82: case 85:       // windows-1250 to 1252, 1255
        case 3308: case 3311:                     // KOI8-R, ISO-8859-10
            return true;
        default:
            return c.csid >= 32 && c.csid <= 40;  // ISO-8859-1 to 9
    }
}

// The text holds only those ASCII characters; eight bytes at a time.
bool PlainAscii(std::string_view in) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const auto plain = [](const char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(p[i]);
            if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
        }
        return true;
    };
    const char *p = in.data();
    size_t n = in.size();
#if defined(__SSE2__)
    // Sixteen bytes a step, thirty-two while they last: as signed bytes, those below 0x20
    // and those from 0x80 on are all less than 0x20. Sixteen bytes holding some are plain
    // when each of them is a tab, LF or CR (the line ends and indents of a text).
    const __m128i space = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    const auto plain16 = [&](__m128i v, __m128i low) {
        const __m128i allowed =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
        return _mm_movemask_epi8(_mm_andnot_si128(allowed, low)) == 0;
    };
    for (; n >= 32; p += 32, n -= 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        const __m128i lowV = _mm_cmplt_epi8(v, space), lowW = _mm_cmplt_epi8(w, space);
        if (_mm_movemask_epi8(_mm_or_si128(lowV, lowW)) && !(plain16(v, lowV) && plain16(w, lowW))) return false;
    }
    for (; n >= 16; p += 16, n -= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i low = _mm_cmplt_epi8(v, space);
        if (_mm_movemask_epi8(low) && !plain16(v, low)) return false;
    }
#endif
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // Only a byte below 0x20 or above 0x7F sets a high bit here: look at those words.
        if ((((word - kOnes * 0x20) | word) & kHighs) && !plain(p, 8)) return false;
    }
    return plain(p, n);
}

// Translates between two sets through UTF-16; returns bytes written, *cut when output was cut.
// Plain ASCII between two sets that share it is copied as it is (mail and HTML are mostly).
size_t Translate(const Charset &from, const Charset &to, std::string_view in, char *out, size_t room, bool *cut) {
    *cut = false;
    if (AsciiSuperset(from) && AsciiSuperset(to) && PlainAscii(in)) {
        const size_t n = std::min(in.size(), room);
        if (n) std::memcpy(out, in.data(), n);
        *cut = n < in.size();
        return n;
    }
    if (from.kind == cs::Kind::Lmbcs && to.kind == cs::Kind::Lmbcs) {
        if (in.size() <= room) {
            if (!in.empty()) std::memcpy(out, in.data(), in.size());
            return in.size();
        }
        // Cut before the first character that does not fit whole.
        Scratch &s = Tls();
        cs::Decode(from, in, s.text, &s.starts);
        size_t n = 0;
        ForEachChar(s, in.size(), [&](size_t, size_t end) {
            if (end > room) return false;
            n = end;
            return true;
        });
        *cut = true;
        if (n) std::memcpy(out, in.data(), n);
        return n;
    }
    Scratch &s = Tls();
    cs::Decode(from, in, s.text);
    return cs::Encode(to, s.text, out, room, cut);
}

// Case mapping of LMBCS by a byte table; characters of two or more bytes stay as they are.
size_t MapCase(const BYTE *table, std::string_view in, char *out, size_t room) {
    Scratch &s = Tls();
    cs::Decode(cs::Lmbcs(), in, s.text, &s.starts);
    size_t w = 0;
    ForEachChar(s, in.size(), [&](size_t start, size_t end) {
        if (end - start > room - w) return false;
        if (end - start == 1) {
            out[w++] = static_cast<char>(table[static_cast<BYTE>(in[start])]);
        } else {
            std::memcpy(out + w, in.data() + start, end - start);
            w += end - start;
        }
        return true;
    });
    return w;
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

WORD OSTranslate(WORD mode, const char *in, WORD inLen, char *out, WORD outSize) {
    if (!in || !out) return 0;
    std::string_view src(in, inLen);
    bool cut = false;
    size_t n = 0;
    switch (mode) {
        case OS_TRANSLATE_NATIVE_TO_LMBCS: n = Translate(cs::Utf8(), cs::Lmbcs(), src, out, outSize, &cut); break;
        case OS_TRANSLATE_LMBCS_TO_NATIVE: n = Translate(cs::Lmbcs(), cs::Utf8(), src, out, outSize, &cut); break;
        case OS_TRANSLATE_UNICODE_TO_LMBCS: n = Translate(cs::Utf16le(), cs::Lmbcs(), src, out, outSize, &cut); break;
        case OS_TRANSLATE_LMBCS_TO_UNICODE: n = Translate(cs::Lmbcs(), cs::Utf16le(), src, out, outSize, &cut); break;
        case OS_TRANSLATE_LATIN1_TO_LMBCS: n = Translate(cs::Latin1(), cs::Lmbcs(), src, out, outSize, &cut); break;
        case OS_TRANSLATE_LMBCS_TO_LATIN1: n = Translate(cs::Lmbcs(), cs::Latin1(), src, out, outSize, &cut); break;
        case OS_TRANSLATE_LOWER_TO_UPPER: n = MapCase(cs::LmbcsUpperTable(), src, out, outSize); break;
        case OS_TRANSLATE_UPPER_TO_LOWER: n = MapCase(cs::LmbcsLowerTable(), src, out, outSize); break;
        default: return 0;
    }
    return static_cast<WORD>(n);
}

NLS_PINFO OSGetLMBCSCLS(void) { return cs::ToInfo(cs::Lmbcs()); }

NLS_STATUS NLS_load_charset(WORD csid, NLS_PINFO *ret) {
    if (!ret) return NLS_BADPARM;
    *ret = nullptr;
    const Charset *c = cs::FindCharset(csid);
    if (!c || !cs::IsAvailable(*c)) return ERR_NLS_CHARSET;
    *ret = cs::ToInfo(*c);
    return NLS_SUCCESS;
}

NLS_STATUS NLS_unload_charset(NLS_PINFO info) { return cs::FromInfo(info) ? NLS_SUCCESS : NLS_BADPARM; }

NLS_STATUS NLS_translate(const BYTE *src, WORD srcLen, BYTE *dst, WORD *dstLen, WORD flags, NLS_PINFO info) {
    const Charset *c = cs::FromInfo(info);
    if (!c || !dstLen || (!src && srcLen) || (!dst && *dstLen)) {
        if (dstLen) *dstLen = 0;
        return NLS_BADPARM;
    }
    bool fromLmbcs = (flags & NLS_TRANSLATE_FROM_LMBCS) != 0;
    const Charset &from = fromLmbcs ? cs::Lmbcs() : *c;
    const Charset &to = fromLmbcs ? *c : cs::Lmbcs();
    bool cut = false;
    size_t n = Translate(from, to, std::string_view(reinterpret_cast<const char *>(src), srcLen),
                         reinterpret_cast<char *>(dst), *dstLen, &cut);
    *dstLen = static_cast<WORD>(n);
    return cut ? NLS_BUFFER_TOO_SMALL : NLS_SUCCESS;
}

NLS_STATUS NLS_string_bytes(const BYTE *str, WORD numChars, WORD *retBytes, NLS_PINFO info) {
    const Charset *c = cs::FromInfo(info);
    if (retBytes) *retBytes = 0;
    if (!c || !str || !retBytes) return NLS_BADPARM;
    if (numChars == 0xFFFF) {
        size_t n = cs::TerminatedLength(*c, str);
        size_t nul = c->kind == cs::Kind::Utf16le ? 2 : 1;
        if (n + nul > 0xFFFF) return NLS_INVALID_DATA;
        *retBytes = static_cast<WORD>(n + nul);
        return NLS_SUCCESS;
    }
    size_t bytes = 0;
    if (!cs::LeadingCharBytes(*c, str, numChars, &bytes)) return NLS_INVALID_DATA;
    *retBytes = static_cast<WORD>(bytes);
    return NLS_SUCCESS;
}

NLS_STATUS NLS_string_chars(const BYTE *str, WORD numBytes, WORD *retChars, NLS_PINFO info) {
    const Charset *c = cs::FromInfo(info);
    if (retChars) *retChars = 0;
    if (!c || !retChars || (!str && numBytes)) return NLS_BADPARM;
    size_t len = numBytes == 0xFFFF ? cs::TerminatedLength(*c, str) : numBytes;
    Scratch &s = Tls();
    cs::Decode(*c, std::string_view(reinterpret_cast<const char *>(str), len), s.text, &s.starts);
    size_t chars = 0;
    for (size_t i = 0; i < s.starts.size(); ++i)
        if (i == 0 || s.starts[i] != s.starts[i - 1]) ++chars;
    *retChars = static_cast<WORD>(chars);
    return NLS_SUCCESS;
}

NLS_STATUS NLS_isalpha(const BYTE *ch, NLS_PINFO info) {
    const Charset *c = cs::FromInfo(info);
    if (!c || !ch) return NLS_BADPARM;
    size_t bytes = 0;
    int32_t cp = -1;
    if (!cs::LeadingCharBytes(*c, ch, 1, &bytes, &cp)) return NLS_INVALID_DATA;
    return cp >= 0 && u_isalpha(cp) ? NLS_SUCCESS : NLS_NOTALPHA;
}

NLS_STATUS NLS_isleadbyte(BYTE ch, NLS_PINFO info) {
    const Charset *c = cs::FromInfo(info);
    if (!c) return NLS_BADPARM;
    return cs::IsLeadByte(*c, ch) ? NLS_SUCCESS : NLS_NOTLEADBYTE;
}

}  // extern "C"
