// IntlTextCompare: LMBCS texts compared by ICU's root collator.
#include <unicode/ucol.h>

#include <string>

#include "charset_engine.h"
#include "zvp/charset.h"

namespace {

// One collator per strength and thread: 0 primary, 1 secondary (accents), 2 primary with
// the case level (case), 3 tertiary (both).
UCollator *Collator(DWORD flags) {
    // Slots are filled on first use and closed when the thread ends. No collator is shared between
    // threads, so setting one up needs no lock.
    struct Cache {
        UCollator *coll[4] = {};
        ~Cache() {
            for (UCollator *c : coll)
                if (c) ucol_close(c);
        }
    };
    thread_local Cache cache;
    unsigned which = flags & (INTL_ACCENT_SENSITIVE | INTL_CASE_SENSITIVE);
    UCollator *&c = cache.coll[which];
    if (!c) {
        UErrorCode e = U_ZERO_ERROR;
        c = ucol_open("", &e);
        if (U_FAILURE(e)) {
            if (c) ucol_close(c);
            // The slot stays null, so the next call tries to open the collator again.
            c = nullptr;
            return nullptr;
        }
        static const UColAttributeValue kStrength[4] = {UCOL_PRIMARY, UCOL_SECONDARY, UCOL_PRIMARY, UCOL_TERTIARY};
        ucol_setStrength(c, kStrength[which]);
        // Primary strength alone ignores case and accents; the case level brings back case only,
        // so "a" and "A" differ while "a" and "á" stay equal.
        if (which == INTL_CASE_SENSITIVE) ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &e);
    }
    return c;
}

}  // namespace

extern "C" int IntlTextCompare(const BYTE *s1, WORD len1, const BYTE *s2, WORD len2, DWORD flags) {
    thread_local std::u16string a, b;
    using zvp::cs::Decode;
    using zvp::cs::Lmbcs;
    // A null text counts as empty, whatever its length says.
    Decode(Lmbcs(), std::string_view(s1 ? reinterpret_cast<const char *>(s1) : "", s1 ? len1 : 0), a);
    Decode(Lmbcs(), std::string_view(s2 ? reinterpret_cast<const char *>(s2) : "", s2 ? len2 : 0), b);
    UCollator *c = Collator(flags);
    // Without a collator the order falls back to plain UTF-16 code units, which ignores the flags.
    if (!c) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    UCollationResult r = ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                      static_cast<int32_t>(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}
