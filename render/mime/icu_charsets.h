// Character sets of MIME parts that the platform's character-set table does not name
// ("KOI8-R", "Shift_JIS", "utf-16le", ...), read and written through ICU's converters,
// whose aliases ("csKOI8R", "x-sjis") they answer to as well.
#pragma once

#include <string>
#include <string_view>

// Whether ICU has a converter for the name.
bool IcuCharsetKnown(std::string_view name);

// Whether the MIME decoder reads a part of this charset through ICU: the name is neither in
// the platform's table nor caught by its Windows code-page fallback, and ICU knows it.
bool ReadThroughIcu(std::string_view name);

// The bytes, in the named character set, as UTF-8 (a byte-order mark the set reads is
// consumed; bytes that make no character become U+FFFD). False when ICU has no converter.
bool IcuToUtf8(std::string_view name, std::string_view bytes, std::string &out);

// UTF-8 text in the named character set; a character the set lacks becomes an HTML
// numeric reference ("&#1046;"). False when ICU has no converter.
bool Utf8ToIcu(std::string_view name, std::string_view utf8, std::string &out);
