// Case-insensitive search over MIME texts.
#include "render/mime/mime_text.h"

#include <algorithm>

namespace {

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
    if (from > text.size() || word.size() > text.size() - from) return std::string_view::npos;
    if (word.empty()) return from;
    auto equal = [](char a, char b) {
        return Lower(static_cast<unsigned char>(a)) == Lower(static_cast<unsigned char>(b));
    };
    auto it = std::search(text.begin() + from, text.end(), word.begin(), word.end(), equal);
    return it == text.end() ? std::string_view::npos : static_cast<size_t>(it - text.begin());
}
