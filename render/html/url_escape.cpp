// Percent-encoding of URLs and of file names in URLs.
#include "render/html/url_escape.h"

#include <array>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes a URL holds as they are; everything else is encoded.
constexpr std::array<bool, 256> kUrlKeeps = [] {
    std::array<bool, 256> keep{};
    for (int c = 0x21; c < 0x7F; ++c) keep[c] = true;
    for (char c : "\"<>\\^`{|}%") keep[static_cast<unsigned char>(c)] = false;  // '%' is looked at
    return keep;
}();

// Bytes a name keeps: letters, digits and "-._~".
constexpr std::array<bool, 256> kNameKeeps = [] {
    std::array<bool, 256> keep{};
    for (int c = '0'; c <= '9'; ++c) keep[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) keep[c] = keep[c + 32] = true;
    for (char c : "-._~") keep[static_cast<unsigned char>(c)] = true;
    keep[0] = false;
    return keep;
}();

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

void Escape(std::string &out, unsigned char b) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

}  // namespace

std::string PercentEncodedUrl(std::string_view url) {
    std::string out;
    out.reserve(url.size() + 16);
    for (size_t i = 0; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        const bool escape = b == '%' && i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2]);
        if (kUrlKeeps[b] || escape)
            out += url[i];
        else
            Escape(out, b);
    }
    return out;
}

std::string PercentEncodedName(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 16);
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (kNameKeeps[b])
            out += c;
        else
            Escape(out, b);
    }
    return out;
}
