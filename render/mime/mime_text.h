// Case-insensitive searches in MIME header texts, which may hold NUL bytes and are not
// NUL-terminated.
#pragma once

#include <cstddef>
#include <string_view>

// Position of the first occurrence of word in text at or after `from`, ASCII letters
// compared without regard to case; npos when there is none.
size_t FindNoCase(std::string_view text, std::string_view word, size_t from = 0);

inline bool ContainsNoCase(std::string_view text, std::string_view word) {
    return FindNoCase(text, word) != std::string_view::npos;
}

// The value of the header field `name` in a header text (the field starting a line, the
// name followed by ':'), with its continuation lines; empty when there is none.
std::string_view HeaderFieldValue(std::string_view headers, std::string_view name);
