// Small text helpers shared by the layer's areas.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zvp {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

inline std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = AsciiLower(c);
    return r;
}

// Copies s into dst of dstSize bytes, cutting it to fit, always NUL-terminated.
// Returns the number of characters copied.
inline size_t CopyTruncated(char *dst, size_t dstSize, std::string_view s) {
    if (!dst || dstSize == 0) return 0;
    size_t n = s.size() < dstSize - 1 ? s.size() : dstSize - 1;
    if (n) std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
    return n;
}

// The data directory: Directory= of NOTES.INI, else the folder of NOTES.INI (absolute).
std::string DataDirectory();

}  // namespace zvp
