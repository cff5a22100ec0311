// The translation engine behind the character-set calls: the table of character-set ids,
// one ICU converter per set and thread, and whole-buffer decode / encode through UTF-16.
// LMBCS is ICU's "LMBCS-1" converter with a small override table (lmbcs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zvp/types.h"

namespace zvp::cs {

enum class Kind : uint8_t { Lmbcs, Utf16le, Utf8, Other };

struct Charset {
    WORD csid;
    const char *icuName;
    Kind kind;
};

// The entry of a character-set id; nullptr when the id is not in the table.
const Charset *FindCharset(WORD csid);
// True when ICU has a converter for the entry (checked once per process).
bool IsAvailable(const Charset &cs);
// The entry behind an NLS_PINFO the layer gave out; nullptr for anything else.
const Charset *FromInfo(NLS_PINFO info);
inline NLS_PINFO ToInfo(const Charset &cs) { return const_cast<Charset *>(&cs); }

const Charset &Lmbcs();
const Charset &Utf8();
const Charset &Utf16le();
const Charset &Latin1();

// Decodes all of `in` into `out` (replaced). With `starts`, (*starts)[i] is the byte offset
// where the character that produced unit i begins.
void Decode(const Charset &cs, std::string_view in, std::u16string &out, std::vector<int32_t> *starts = nullptr);

// Encodes `in` into dst (room bytes), whole characters only. Returns the bytes written;
// *cut is set when not all of `in` fit.
size_t Encode(const Charset &cs, std::u16string_view in, char *dst, size_t room, bool *cut);

// Bytes of the first `chars` characters of `p`, reading no further than those characters
// (the string's end is unknown). False for damaged input running past 65,535 bytes.
// With `first`, the code point of the first character.
bool LeadingCharBytes(const Charset &cs, const BYTE *p, size_t chars, size_t *bytes, int32_t *first = nullptr);

// True when the byte alone does not make a character (it starts a multi-byte one).
bool IsLeadByte(const Charset &cs, BYTE b);

// Bytes up to (not including) the terminating NUL character; 65,535 at most.
size_t TerminatedLength(const Charset &cs, const BYTE *p);

// LMBCS specifics (lmbcs.cpp).
// The LMBCS bytes the layer writes for `c` where they differ from ICU's; nullptr otherwise.
const std::string_view *LmbcsOverride(char16_t c);
// Case maps of single LMBCS bytes (ASCII and the group-1 letters); identity elsewhere.
const BYTE *LmbcsLowerTable();
const BYTE *LmbcsUpperTable();

}  // namespace zvp::cs
