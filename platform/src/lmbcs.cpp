// LMBCS specifics on top of ICU's "LMBCS-1" converter: the characters the layer encodes
// differently from ICU, and the case maps of single LMBCS bytes.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "charset_engine.h"

namespace zvp::cs {
namespace {

// ICU decodes these group-1 and Unicode-group sequences to the characters below but, when
// encoding, picks other groups (the Windows group 0x03 for the punctuation, 0x04 for the
// ligatures, 0x03 for the euro sign). Text written by the system and matched byte for byte
// elsewhere must carry the sequences below, so the encoder uses them. Sorted by character.
struct Override {
    char16_t ch;
    std::string_view bytes;
};
constexpr Override kOverrides[] = {
    {0x0152, "\x01\x40"},      // Œ
    {0x0153, "\x01\x41"},      // œ
    {0x2013, "\x01\x29"},      // –
    {0x2014, "\x01\x2A"},      // —
    {0x2018, "\x01\x2B"},      // ‘
    {0x2019, "\x01\x2C"},      // ’
    {0x201A, "\x01\x37"},      // ‚
    {0x201C, "\x01\x26"},      // “
    {0x201D, "\x01\x38"},      // ”
    {0x201E, "\x01\x36"},      // „
    {0x2022, "\x01\x07"},      // •
    {0x2026, "\x01\x28"},      // …
    {0x2039, "\x01\x2E"},      // ‹
    {0x203A, "\x01\x2F"},      // ›
    {0x20AC, "\x14\x20\xAC"},  // €
    {0x2122, "\x01\x76"},      // ™
};

struct CaseTables {
    std::array<BYTE, 256> lower{};
    std::array<BYTE, 256> upper{};
};

// Case pairs of single bytes, taken from the converter: a byte maps when its character's
// other case is again a single LMBCS byte.
CaseTables BuildCaseTables() {
    CaseTables t;
    for (int b = 0; b < 256; ++b) t.lower[b] = t.upper[b] = static_cast<BYTE>(b);
    std::u16string text;
    for (int b = 0x41; b < 0x100; ++b) {
        if (b >= 0x7B && b < 0x80) continue;
        char byte = static_cast<char>(b);
        Decode(Lmbcs(), std::string_view(&byte, 1), text);
        if (text.size() != 1) continue;
        for (int dir = 0; dir < 2; ++dir) {
            char16_t other = static_cast<char16_t>(dir == 0 ? u_tolower(text[0]) : u_toupper(text[0]));
            if (other == text[0]) continue;
            char out[4];
            bool cut = false;
            if (Encode(Lmbcs(), std::u16string_view(&other, 1), out, sizeof out, &cut) == 1 && !cut)
                (dir == 0 ? t.lower : t.upper)[b] = static_cast<BYTE>(out[0]);
        }
    }
    return t;
}

const CaseTables &Tables() {
    static const CaseTables t = BuildCaseTables();
    return t;
}

}  // namespace

const std::string_view *LmbcsOverride(char16_t c) {
    if (!(c == 0x0152 || c == 0x0153 || (c >= 0x2013 && c <= 0x2122))) return nullptr;
    const Override *end = std::end(kOverrides);
    const Override *it = std::lower_bound(std::begin(kOverrides), end, c,
                                          [](const Override &o, char16_t v) { return o.ch < v; });
    return it != end && it->ch == c ? &it->bytes : nullptr;
}

const BYTE *LmbcsLowerTable() { return Tables().lower.data(); }
const BYTE *LmbcsUpperTable() { return Tables().upper.data(); }

}  // namespace zvp::cs
