// The character set an HTML text declares in a <meta> element ("<meta charset=...>", or
// http-equiv="Content-Type" with content="...; charset=..."), found by a look at the bytes
// before any parse, as a reader does on a text whose transport names no set.
#pragma once

#include <cstddef>
#include <string_view>

// Where a declared name lies in the text: its first byte and its length.
struct meta_charset_span {
    size_t at = 0;
    size_t length = 0;
};

// The first declaration at or after byte `from`, within the text's first 64 KB (comments
// passed over); false when there is none. Quotes and blanks around the name are no part of
// it.
bool FindMetaCharset(std::string_view html, size_t from, meta_charset_span *found);

// Whether a declared name is a plain character-set name (letters, digits and "-_.:+"), the
// only kind handed to a converter: options (",") and folders ("/") would let the text
// choose how or from where a converter is loaded.
bool PlainCharsetName(std::string_view name);

// Whether the converter of a plain character-set name reads with a state kept between
// bytes (the shifts of ISO-2022, UTF-7's encoded runs, HZ, stateful EBCDIC): such a text is
// read by one converter from its start to its end, never in pieces that each start anew.
bool ShiftStateCharset(std::string_view name);
