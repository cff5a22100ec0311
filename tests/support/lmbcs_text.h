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

}  // namespace zvtest
