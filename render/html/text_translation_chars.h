// What the escaping rules need to know of single LMBCS characters, computed once and then
// looked up: the byte length of a character from its first byte, and for each character
// its entity row and its translations into ISO-8859-1 and Unicode. The copies of
// text_translation.cpp and the text runs use these instead of a platform call per
// character.
#pragma once

#include "toolkit/session/charsets.h"
#include "zvp/types.h"

namespace zvtext {

// Byte length (1 to 3) of the LMBCS character that begins with each byte value, as the
// platform measures it.
using ::LmbcsCharLengths;

// The ISO-8859-1 translation of a character (flags 0x90, 10 bytes of room).
enum Latin1Outcome : BYTE {
    kLatin1Byte,     // one byte other than '?': latin1_byte
    kLatin1Unknown,  // one '?': Latin-1 lacks the character; see unicode_ok and unicode
    kLatin1Empty,    // succeeded with nothing written; see unicode_ok and unicode
    kLatin1Other,    // succeeded with several bytes: latin1_byte is the first
    kLatin1Failed,   // the translation failed
};

struct CharFacts {
    short entity;     // row of `entities` (lookupExtended), -1 for none
    Latin1Outcome latin1;
    BYTE latin1_byte;
    BYTE unicode_ok;  // kLatin1Unknown, kLatin1Empty: the Unicode translation gave one 16-bit unit
    WORD unicode;     // that unit
};

// Characters that markup may neither hold nor name in a reference: the controls other than
// tab and line feed (XML 1.0 forbids those below U+0020; HTML reads them, U+007F, the C1
// controls U+0080 to U+009F and a reference to a carriage return as errors), the surrogate
// halves, U+FFFE and U+FFFF. The renderers leave them out.
inline bool Unwritable(unsigned code) {
    return (code < 0x20 && code != '\t' && code != '\n') || (code >= 0x7F && code <= 0x9F) ||
           (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF;
}

// A byte that markup may not hold as it is: a control below 0x20 other than tab, line feed
// and carriage return, and 0x7F. A character whose bytes would be copied into the output as
// they are is left out when one of them is such a byte.
inline bool ControlByte(BYTE b) { return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F; }
inline bool HoldsControlByte(const BYTE *ch, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ControlByte(ch[i])) return true;
    return false;
}

// The facts of the character of `length` bytes (1 to 3) at `ch`; cached per thread.
const CharFacts &FactsOf(const BYTE *ch, WORD length);

// True when the LMBCS character of `length` bytes at `ch` is a control that markup may not
// hold (ControlByte for a single byte; the C0 controls but tab, line feed and carriage
// return, U+007F and the C1 controls for a character of several bytes). Text copied into
// markup as it is leaves such a character out.
inline bool ControlCharacter(const BYTE *ch, WORD length) {
    if (length <= 1) return ControlByte(ch[0]);
    const CharFacts &f = FactsOf(ch, length);
    unsigned code = 0x20;
    if (f.latin1 == kLatin1Byte || f.latin1 == kLatin1Other)
        code = f.latin1_byte;
    else if (f.unicode_ok)
        code = f.unicode;
    return code < 0x80 ? ControlByte(static_cast<BYTE>(code)) : code <= 0x9F;
}

// The row of `entities` that lookupExtended finds for a character, uncached; -1 for none.
int EntityRowOf(const BYTE *ch, WORD length);

// A character outside the Basic Multilingual Plane is stored as its two UTF-16 halves, each
// an LMBCS character of its own. When the character of `n` bytes at text[pos] is the first
// half and the character after it (before `length`) is the second, the code point of the
// pair and the bytes of both; otherwise code 0.
struct SurrogatePair {
    unsigned code;
    size_t bytes;
};
SurrogatePair SurrogatePairAt(const BYTE *text, size_t pos, size_t n, size_t length);

}  // namespace zvtext
