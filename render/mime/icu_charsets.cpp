// Character sets beyond the platform's table, through ICU: one converter opened per call,
// the text converted whole through UTF-16.
#include "render/mime/icu_charsets.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>

#include "toolkit/session/charsets.h"
#include "toolkit/session/meta_charset.h"

namespace {

constexpr size_t kNameMax = 63;

struct CloseConverter {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// Labels ICU opens a converter for that reads otherwise than browsers and mail programs:
// every Korean label stands for Unified Hangul Code (ICU's strict EUC-KR drops its
// syllables), every Big5 label for Big5-HKSCS (ICU's Big5 gives private-use code points).
const char *ReadersSet(std::string_view name) {
    static const char *const kKorean[] = {"euc-kr",         "cseuckr",        "csksc56011987", "iso-ir-149",
                                          "korean",         "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
                                          "ksc_5601",       "windows-949"};
    static const char *const kBig5[] = {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"};
    auto named = [&](const char *label) {
        return name.size() == std::strlen(label) && strncasecmp(name.data(), label, name.size()) == 0;
    };
    for (const char *label : kKorean)
        if (named(label)) return "windows-949-2000";
    for (const char *label : kBig5)
        if (named(label)) return "ibm-1375";
    return nullptr;
}

// Only plain names reach ICU: a name holding options or a folder would let the mail choose
// how or from where a converter is loaded.
Converter Open(std::string_view name) {
    if (name.empty() || name.size() > kNameMax || !PlainCharsetName(name)) return nullptr;
    const char *readers = ReadersSet(name);
    const std::string copy(readers ? std::string_view(readers) : name);
    UErrorCode e = U_ZERO_ERROR;
    Converter c(ucnv_open(copy.c_str(), &e));
    return U_SUCCESS(e) ? std::move(c) : nullptr;
}

bool ToUtf16(UConverter *c, std::string_view bytes, std::u16string &out) {
    out.assign(bytes.size() + 16, u'\0');
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        e = U_ZERO_ERROR;
        n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &e);
    }
    if (U_FAILURE(e)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

}  // namespace

bool IcuCharsetKnown(std::string_view name) { return Open(name) != nullptr; }

bool ReadThroughIcu(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return false;
    const std::string copy(name);
    return CSIDFromString(copy.c_str(), 0) == 0 && IcuCharsetKnown(name);
}

std::string StatefulIcuName(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return "";
    const std::string copy(name);
    Converter c = Open(name);
    std::string chosen = copy;
    if (!c) {
        // A name of the platform's table ICU does not answer to: the set's first name.
        const WORD csid = CSIDFromString(copy.c_str(), 0);
        chosen = csid ? CharsetFromCSID(csid, "") : "";
        c = Open(chosen);
    }
    if (!c) return "";
    return ShiftStateCharset(chosen) ? chosen : "";
}

bool IsUnicodeForm(std::string_view name) {
    Converter c = Open(name);
    if (!c) return false;
    switch (ucnv_getType(c.get())) {
        case UCNV_UTF16:
        case UCNV_UTF16_BigEndian:
        case UCNV_UTF16_LittleEndian:
        case UCNV_UTF32:
        case UCNV_UTF32_BigEndian:
        case UCNV_UTF32_LittleEndian: return true;
        default: return false;
    }
}

bool IcuToUtf8(std::string_view name, std::string_view bytes, std::string &out) {
    Converter c = Open(name);
    if (!c) return false;
    std::u16string units;
    if (!ToUtf16(c.get(), bytes, units)) return false;
    out.assign(units.size() * 3 + 1, '\0');
    int32_t n = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &e);
    if (U_FAILURE(e)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

bool Utf8ToIcu(std::string_view name, std::string_view utf8, std::string &out) {
    Converter c = Open(name);
    if (!c) return false;
    std::u16string units(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &n, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &e);
    if (U_FAILURE(e)) return false;
    units.resize(static_cast<size_t>(n));
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &e);
    if (U_FAILURE(e)) return false;
    // A character may take up to its references' eight bytes per unit.
    out.assign(units.size() * 10 + 16, '\0');
    n = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), units.data(),
                        static_cast<int32_t>(units.size()), &e);
    if (U_FAILURE(e)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}
