// Character sets of MIME parts that the platform's character-set table does not name
// ("KOI8-R", "Shift_JIS", "utf-16le", ...), read and written through ICU's converters,
// whose aliases ("csKOI8R", "x-sjis") they answer to as well.
#pragma once

#include <string>
#include <string_view>

// Whether ICU has a converter for the name.
bool IcuCharsetKnown(std::string_view name);  // a plain name only

// Whether the MIME decoder reads a part of this charset through ICU: the name is neither in
// the platform's table nor caught by its Windows code-page fallback, and ICU knows it.
bool ReadThroughIcu(std::string_view name);

// ICU's name for a set that keeps a shift state from one byte to the next (ISO-2022, UTF-7,
// HZ, stateful EBCDIC): a text in such a set is read whole, never in pieces that each start
// over in the initial state. Empty for any other set, and for a name neither ICU nor the
// platform's table knows.
std::string StatefulIcuName(std::string_view name);

// Whether the name stands for UTF-16 or UTF-32 (of either byte order).
bool IsUnicodeForm(std::string_view name);

// The bytes, in the named character set, as UTF-8 (a byte-order mark the set reads is
// consumed; bytes that make no character become U+FFFD). False when ICU has no converter.
bool IcuToUtf8(std::string_view name, std::string_view bytes, std::string &out);

// UTF-8 text in the named character set; a character the set lacks becomes an HTML
// numeric reference ("&#1046;"). False when ICU has no converter.
bool Utf8ToIcu(std::string_view name, std::string_view utf8, std::string &out);

// Whether browsers read a page by this label as the set it names: the labels of the
// encodings of the web's encoding table (single-byte, CJK, UTF-8 and UTF-16 sets), compared
// without case. A page under any other label is read as windows-1252.
bool BrowsersKnowLabel(std::string_view label);
