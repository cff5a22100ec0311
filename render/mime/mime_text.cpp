// Case-insensitive search over MIME texts.
#include "render/mime/mime_text.h"

#include <algorithm>

namespace {

// Searches text by length, folding only the ASCII letters A to Z, so the result does not depend on
// the locale and NUL bytes are ordinary characters. HeaderFieldValue uses the search to match a
// field name at each line start.
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
    // Testing from first keeps the subtraction from wrapping.
    if (from > text.size() || word.size() > text.size() - from) return std::string_view::npos;
    if (word.empty()) return from;
    auto equal = [](char a, char b) {
        return Lower(static_cast<unsigned char>(a)) == Lower(static_cast<unsigned char>(b));
    };
    auto it = std::search(text.begin() + from, text.end(), word.begin(), word.end(), equal);
    return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}

std::string_view HeaderFieldValue(std::string_view headers, std::string_view name) {
    constexpr size_t npos = std::string_view::npos;
    for (size_t at = 0; at < headers.size();) {
        // Cutting the text to the name's length allows a match at the line start only.
        if (FindNoCase(headers.substr(at, name.size()), name) == 0 && at + name.size() < headers.size() &&
            headers[at + name.size()] == ':') {
            // The field runs on over lines that begin with a blank or a tab.
            size_t end = at;
            while ((end = headers.find('\n', end)) != npos && end + 1 < headers.size() &&
                   (headers[end + 1] == ' ' || headers[end + 1] == '\t'))
                ++end;
            // The value is raw: "Subject: a\r\n b\r\nTo: x" gives " a\r\n b\r" for Subject.
            const size_t value = at + name.size() + 1;
            return headers.substr(value, end == npos ? npos : end - value);
        }
        const size_t next = headers.find('\n', at);
        if (next == npos) break;
        at = next + 1;
    }
    return {};
}
