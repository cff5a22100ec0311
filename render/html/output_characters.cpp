// Character boundaries in rendered text, for the flush, the transfer encodings and the
// markup helpers.
#include "render/html/output_characters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "toolkit/session/render_options.h"
#include "zvp/charset.h"

namespace {

// Character-set ids whose characters are single bytes.
bool IsSingleByteSet(WORD csid) {
    switch (csid) {
        case 31:                       // US-ASCII
        case 80: case 81: case 82:     // windows-1250 to 1252
        case 85:                       // windows-1255
        case 144:                      // Thai
        case 3308: case 3311:          // KOI8-R, ISO-8859-10
            return true;
        default:
            return csid >= 32 && csid <= 40;  // ISO-8859-1 to 9
    }
}

// The first position from `at` (before limit) of a byte below 0x20, the only bytes that
// may start a multi-byte LMBCS character; eight bytes at a time while none is in sight.
size_t SkipTextBytes(const BYTE *text, size_t at, size_t limit) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (at + 8 <= limit) {
        uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        if ((word - kOnes * 0x20) & ~word & kHighs) break;  // some byte is below 0x20
        at += 8;
    }
    while (at < limit && text[at] >= 0x20) ++at;
    return at;
}

// Bytes of a UTF-8 sequence by its lead byte (a stray continuation byte counts alone).
size_t Utf8Length(BYTE b) { return b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1; }

}  // namespace

size_t TextCharacters::Length(const BYTE *p, size_t remaining) const {
    if (remaining == 0) return 0;
    if (Single(*p)) return 1;
    size_t n = 1;
    if (kind == TextCharset::Utf8) {
        n = Utf8Length(*p);
    } else if (kind == TextCharset::Lmbcs && LmbcsLeadLength(*p) > 1) {
        n = static_cast<size_t>(LmbcsLeadLength(*p));
    } else if (info) {
        // The platform reads the whole character: measure a zero-padded copy so that a
        // character cut by the end of the text never makes it read past that end.
        BYTE copy[8] = {};
        std::memcpy(copy, p, std::min<size_t>(remaining, 4));
        WORD bytes = 0;
        if (NLS_string_bytes(copy, 1, &bytes, info) == NLS_SUCCESS && bytes > 0) n = bytes;
    }
    return std::min(n, remaining);
}

size_t TextCharacters::WholePrefix(const BYTE *text, size_t length, size_t limit) const {
    if (limit >= length) return length;
    if (kind == TextCharset::SingleByte) return limit;
    if (kind == TextCharset::Utf8) {
        // Self-synchronising: step back over continuation bytes to the lead of the
        // character that the limit falls into.
        size_t cut = limit;
        while (cut > 0 && (text[cut] & 0xC0) == 0x80) --cut;
        if (cut < limit && cut + Utf8Length(text[cut]) <= limit) cut = limit;
        return cut;
    }
    size_t at = 0;
    while (at < limit) {
        if (kind == TextCharset::Lmbcs) {
            at = SkipTextBytes(text, at, limit);  // the common case, without a call
            if (at >= limit) break;
        }
        if (Single(text[at])) {
            ++at;
            continue;
        }
        size_t n = Length(text + at, length - at);
        if (at + n > limit) break;
        at += n;
    }
    return at;
}

TextCharacters LmbcsCharacters() { return TextCharacters{TextCharset::Lmbcs, OSGetLMBCSCLS()}; }

TextCharacters CharactersOfCharset(WORD csid, NLS_PINFO info) {
    if (!info || (csid >= 256 && csid <= 258)) return LmbcsCharacters();
    if (csid == NLS_CS_UTF8) return TextCharacters{TextCharset::Utf8, info};
    if (IsSingleByteSet(csid)) return TextCharacters{TextCharset::SingleByte, info};
    return TextCharacters{TextCharset::Other, info};
}

TextCharacters OutputCharacters(const xml_properties *ctx, NLS_PINFO loadedTarget) {
    if (ctx && (ctx->generation_flags & XGEN_TRANSLATION) && loadedTarget)
        return CharactersOfCharset(ctx->charset_id, loadedTarget);
    return LmbcsCharacters();
}
