// Small text helpers shared by the database, note, design-note and view helpers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "zvp/types.h"

namespace zvhelpers {

// Formats a status text (at most 511 characters) and hands it to TavixPostMessage.
void PostFormatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Copies text into target (size bytes), cut to size - 1 characters; NUL-terminated.
inline void CopyBounded(char *target, size_t size, std::string_view text) {
    if (!target || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n) std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// True when text begins with prefix, ASCII letters compared without regard to case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// A selection formula: begins with "SELECT " (any case) and holds '@' or '='.
inline bool IsSelectionFormula(std::string_view selection) {
    return StartsWithNoCase(selection, "SELECT ") && selection.find_first_of("@=") != std::string_view::npos;
}

}  // namespace zvhelpers
