// Base64 tables, the decoder and the length formula.
#include <array>
#include <bit>
#include <cstring>

#include "toolkit/encode/base64.h"

static_assert(std::endian::native == std::endian::little, "the pair table is laid out for little-endian words");

namespace {

constexpr std::array<WORD, 4096> MakePairTable() {
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<WORD, 4096> table{};
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
            table[i * 64 + j] = WORD(BYTE(letters[i]) | (BYTE(letters[j]) << 8));
    return table;
}

// -1 outside the alphabet, -2 for '=', else the 6-bit value.
constexpr std::array<signed char, 256> MakeDecodeTable() {
    std::array<signed char, 256> table{};
    for (auto &v : table) v = -1;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<signed char>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<signed char>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0' + 52);
    table['+'] = 62;
    table['/'] = 63;
    table['='] = -2;
    return table;
}

constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();

}  // namespace

// The pair table is a constant: it is ready before any thread can ask for it, so every
// encoder may use it at once.
const char alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constinit const std::array<WORD, 4096> NewAlphabet = MakePairTable();
DWORD NewAlphabetSetup = 1;

void SetupNewAlphabet(void) { NewAlphabetSetup = 1; }

int cvt_ascii(unsigned char c) { return kDecode[c]; }

DWORD B64ToBinaryL(const char *text, BYTE *output, DWORD length) {
    if (!text || !output) return 0;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = in + length;
    while (in < end && kDecode[*in] == -1) ++in;

    BYTE *out = output;
    DWORD bits = 0;
    DWORD count = 0;
    while (in < end) {
        // Four letters in a row make three bytes at once.
        if (count == 0 && end - in >= 4) {
            int a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
            if ((a | b | c | d) >= 0) {
                DWORD v = (DWORD(a) << 18) | (DWORD(b) << 12) | (DWORD(c) << 6) | DWORD(d);
                out[0] = BYTE(v >> 16);
                out[1] = BYTE(v >> 8);
                out[2] = BYTE(v);
                out += 3;
                in += 4;
                continue;
            }
        }
        int v = kDecode[*in++];
        if (v < 0) continue;
        bits = (bits << 6) | DWORD(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *out++ = BYTE(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    return DWORD(out - output);
}

namespace {

// Letters of value 63 ('/') in the encoding of the data: mode 3 writes each as "\/".
uint64_t SlashLetters(const BYTE *data, DWORD length) {
    uint64_t slashes = 0;
    DWORD at = 0;
    for (; at + 3 <= length; at += 3) {
        const DWORD v = (DWORD(data[at]) << 16) | (DWORD(data[at + 1]) << 8) | data[at + 2];
        slashes += ((v >> 18) & 63) == 63;
        slashes += ((v >> 12) & 63) == 63;
        slashes += ((v >> 6) & 63) == 63;
        slashes += (v & 63) == 63;
    }
    // The tail's letters come from its bytes padded with zeros; the '=' are no letters.
    if (at < length) {
        const DWORD v = (DWORD(data[at]) << 16) | (at + 1 < length ? DWORD(data[at + 1]) << 8 : 0);
        slashes += ((v >> 18) & 63) == 63;
        slashes += ((v >> 12) & 63) == 63;
    }
    return slashes;
}

}  // namespace

DWORD Base64StreamLengthFromBuffer(const BYTE *data, DWORD length, WORD mode, DWORD breaks) {
    if (!data || length == 0) return 0;
    const uint64_t letters = (uint64_t(length) + 2) / 3 * 4;
    uint64_t total = letters;
    if (mode == B64_MODE_JSON) total += SlashLetters(data, length);
    if (breaks) {
        const uint64_t line = mode == B64_MODE_ICAL ? B64_ICAL_LINE_CHARS : B64_LINE_CHARS;
        const uint64_t lines = (letters + line - 1) / line;
        switch (mode) {
            case B64_MODE_CRLF: total += 2 * lines; break;
            case B64_MODE_ICAL: total += 2 * lines - 1; break;  // LF each, a space opening each further line
            case B64_MODE_JSON: total += 4 * lines; break;      // the four characters \r\n
            default: total += lines; break;
        }
    }
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(total);
}
