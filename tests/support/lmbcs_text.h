// Text of the platform's character set in tests and their data tools: UTF-8 to LMBCS and
// back, as the platform translates it, and a code point written as UTF-8.
#pragma once

#include <string>

#include "zvp/charset.h"

namespace zvtest {

inline std::string Lmbcs(const std::string &utf8) {
    std::string out(utf8.size() * 3 + 8, '\0');
    out.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), out.data(),
                           static_cast<WORD>(out.size())));
    return out;
}

inline std::string FromLmbcs(const std::string &lmbcs) {
    std::string out(lmbcs.size() * 3 + 8, '\0');
    out.resize(OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), static_cast<WORD>(lmbcs.size()), out.data(),
                           static_cast<WORD>(out.size())));
    return out;
}

// The code point as UTF-8.
inline std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Names (UTF-8) whose LMBCS forms differ only in the case of a byte that looks like an
// ASCII letter inside a character of several bytes: one pair for each LMBCS group whose
// characters hold such bytes (groups 1 and 2, the Japanese, Korean and both Chinese groups,
// the Unicode group), and a pair of characters beyond the Basic Multilingual Plane (two
// Unicode-group characters each). Each pair is two names, never one.
struct NameTwins {
    const char *group;
    const char *first, *second;
};
inline constexpr NameTwins kNameTwins[] = {
    {"group 1", "\xC5\x93.txt", "\xC4\xB2.txt"},                               // œ, Ĳ
    {"group 2", "\xE2\x84\x91.txt", "\xE2\x89\xA5.txt"},                      // ℑ, ≥
    {"Japanese", "\xE3\x82\xA2.txt", "\xE3\x83\x82.txt"},                     // ア, ヂ
    {"Korean", "\xEA\xB0\x82.txt", "\xEA\xB0\xB5.txt"},                       // 갂, 갵
    {"traditional Chinese", "\xE3\x8F\x95.txt", "\xE2\x96\x8A.txt"},          // ㏕, ▊
    {"simplified Chinese", "\xE4\xB8\x84.txt", "\xE4\xB9\xA4.txt"},           // 丄, 乤
    {"Unicode", "\xC9\x81.txt", "\xC9\xA1.txt"},                               // Ɂ, ɡ
    {"astral", "Foto \xF0\x9F\x8D\x81.bin", "Foto \xF0\x9F\x8D\xA1.bin"},  // 🍁, 🍡
};

}  // namespace zvtest
