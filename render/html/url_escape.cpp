// Percent-encoding of URLs and of file names in URLs; host names in their IDNA form.
#include "render/html/url_escape.h"

#include <unicode/uidna.h>

#include <array>
#include <memory>
#include <string>

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes a URL of AsciiUrl holds as they are: ASCII but the controls.
constexpr std::array<bool, 256> kAsciiKeeps = [] {
    std::array<bool, 256> keep{};
    for (int c = 0x20; c < 0x7F; ++c) keep[c] = true;
    return keep;
}();

// Bytes a URL of PercentEncodedUrl holds as they are; everything else is encoded.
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

bool AllAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Where the host name of a URL with an authority lies: after "scheme://" and any user
// information, up to a port, a path, a query or a fragment. Empty when the URL has none.
std::string_view HostOf(std::string_view url, size_t *at) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") return {};
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!schemeChar) return {};
    }
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    const size_t user = url.substr(start, end - start).rfind('@');
    if (user != std::string_view::npos) start += user + 1;
    const size_t port = url.substr(start, end - start).rfind(':');
    if (port != std::string_view::npos && url[start] != '[') end = start + port;
    *at = start;
    return url.substr(start, end - start);
}

// The IDNA (UTS #46, nontransitional) ASCII form of a host name in UTF-8; empty when the
// name has none (it breaks the rules of host names).
std::string IdnaHost(std::string_view host) {
    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &error), &uidna_close);
    if (U_FAILURE(error) || host.size() > 1024) return {};
    char out[1024];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out,
                                             static_cast<int32_t>(sizeof out), &info, &error);
    if (U_FAILURE(error) || info.errors || n <= 0 || n > static_cast<int32_t>(sizeof out)) return {};
    return std::string(out, static_cast<size_t>(n));
}

// Appends bytes of a URL, each kept by `keeps` as it is and every other one encoded; a '%'
// that begins an escape stays whatever the table says.
void Encode(std::string &out, std::string_view url, const std::array<bool, 256> &keeps) {
    for (size_t i = 0; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        const bool escape = b == '%' && i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2]);
        if (keeps[b] || escape)
            out += url[i];
        else
            Escape(out, b);
    }
}

// The URL with a host name beyond ASCII in its IDNA form, then encoded by the table. A host
// name without an IDNA form is percent-encoded like the rest.
std::string EncodedUrl(std::string_view url, const std::array<bool, 256> &keeps) {
    std::string out;
    out.reserve(url.size() + 16);
    size_t at = 0;
    const std::string_view host = AllAscii(url) ? std::string_view() : HostOf(url, &at);
    if (!host.empty() && !AllAscii(host)) {
        const std::string ascii = IdnaHost(host);
        if (!ascii.empty()) {
            Encode(out, url.substr(0, at), keeps);
            out += ascii;
            Encode(out, url.substr(at + host.size()), keeps);
            return out;
        }
    }
    Encode(out, url, keeps);
    return out;
}

}  // namespace

std::string AsciiUrl(std::string_view url) { return EncodedUrl(url, kAsciiKeeps); }

std::string PercentEncodedUrl(std::string_view url) { return EncodedUrl(url, kUrlKeeps); }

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

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
