// Text of the platform's character set in tests and their data tools: UTF-8 to LMBCS and
// back, as the platform translates it.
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

}  // namespace zvtest
