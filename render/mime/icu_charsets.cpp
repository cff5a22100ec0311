// Character sets beyond the platform's table, through ICU: one converter opened per call,
// the text converted whole through UTF-16.
#include "render/mime/icu_charsets.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/session/charsets.h"
#include "toolkit/session/meta_charset.h"

namespace {

// The longest charset name handled, in bytes: 63 pass, 64 are refused. Callers that copy a name
// test this first, so an overlong name out of a mail is turned away before anything is allocated.
constexpr size_t kNameMax = 63;

// unique_ptr runs this only for a non-null converter, so a failed open closes nothing, while every
// early return below still gives an opened converter back to ICU.
struct CloseConverter {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// Whether the name is the label, ASCII case ignored.
bool SameLabel(std::string_view name, const char *label) {
    // The view may lack a NUL, so the lengths are compared first and then bound the comparison.
    // This also keeps "euc" from matching "euc-kr".
    return name.size() == std::strlen(label) && strncasecmp(name.data(), label, name.size()) == 0;
}

// Labels ICU opens a converter for that reads otherwise than browsers and mail programs,
// each group with the converter that reads as they do: every Korean label stands for
// Unified Hangul Code (ICU's strict EUC-KR drops its syllables), every Big5 label for
// Big5-HKSCS (ICU's Big5 gives private-use code points).
const char *ReadersSet(std::string_view name) {
    // Built once, on the first call, and kept until the program ends. The set names are literals,
    // so the pointer returned stays valid for the caller.
    static const struct {
        const char *set;
        std::vector<const char *> labels;
    } kGroups[] = {
        {"windows-949-2000",
         {"euc-kr", "cseuckr", "csksc56011987", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
          "ksc_5601", "windows-949"}},
        {"ibm-1375", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    };
    // No label stands in both groups, so their order does not matter. "EUC-KR" matches the first
    // label ignoring case and yields "windows-949-2000".
    for (const auto &group : kGroups)
        for (const char *label : group.labels)
            if (SameLabel(name, label)) return group.set;
    return nullptr;
}

// Only plain names reach ICU: a name holding options or a folder would let the mail choose
// how or from where a converter is loaded.
Converter Open(std::string_view name) {
    // The name is checked as the caller gave it, before the alias lookup, so the replacement sets
    // never have to pass this test themselves.
    if (name.empty() || name.size() > kNameMax || !PlainCharsetName(name)) return nullptr;
    const char *readers = ReadersSet(name);
    // ucnv_open wants a NUL-terminated string, which a view does not promise. The readers' set,
    // when there is one, takes the place of the given name.
    const std::string copy(readers ? std::string_view(readers) : name);
    UErrorCode e = U_ZERO_ERROR;
    Converter c(ucnv_open(copy.c_str(), &e));
    // U_SUCCESS also accepts ICU's warnings, such as the one for an ambiguous alias; only real
    // errors give the null result.
    return U_SUCCESS(e) ? std::move(c) : nullptr;
}

// Decodes the whole text in one go. Malformed bytes are no failure here, since ICU's default
// callback puts U+FFFD in their place; false means that ICU itself reported an error.
bool ToUtf16(UConverter *c, std::string_view bytes, std::u16string &out) {
    // One unit per byte plus 16 spare is a first guess; a set that expands further is handled by
    // the second try below.
    out.assign(bytes.size() + 16, u'\0');
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &e);
    // On overflow ICU still returns the full length needed, so one retry suffices; the extra unit
    // holds the terminator. The error must be cleared first, because ICU functions do nothing when
    // entered with a failure code. ucnv_toUChars resets the converter, so the retry starts again
    // from the first byte.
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

// Opens a converter and closes it again just for the answer, so a caller about to convert can rely
// on the conversion's own result instead.
bool IcuCharsetKnown(std::string_view name) { return Open(name) != nullptr; }

// Consults only the list below, not ICU, so a label can be known here without a converter and the
// reverse. " UTF-8 " is trimmed to "UTF-8" and matches "utf-8".
bool BrowsersKnowLabel(std::string_view label) {
    // The labels of every encoding but "replacement" (whose pages show nothing) and
    // x-user-defined, as browsers match them: blanks around them do not count.
    static const char *const kLabels[] = {
        "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8", "866", "cp866",
        "csibm866", "ibm866", "csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2", "csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593",
        "iso_8859-3", "iso_8859-3:1988", "l3", "latin3", "csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4",
        "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4", "csisolatincyrillic", "cyrillic", "iso-8859-5",
        "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988", "arabic", "asmo-708", "csiso88596e",
        "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127",
        "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987", "csisolatingreek", "ecma-118", "elot_928", "greek",
        "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987",
        "sun_eu_greek", "csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual", "csiso88598i", "iso-8859-8-i", "logical",
        "csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6", "iso-8859-13",
        "iso8859-13", "iso885913", "iso-8859-14", "iso8859-14", "iso885914", "csisolatin9", "iso-8859-15",
        "iso8859-15", "iso885915", "iso_8859-15", "l9", "iso-8859-16", "cskoi8r", "koi", "koi8", "koi8-r", "koi8_r",
        "koi8-ru", "koi8-u", "csmacintosh", "mac", "macintosh", "x-mac-roman", "dos-874", "iso-8859-11",
        "iso8859-11", "iso885911", "tis-620", "windows-874", "cp1250", "windows-1250", "x-cp1250", "cp1251",
        "windows-1251", "x-cp1251", "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
        "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252", "cp1253", "windows-1253", "x-cp1253", "cp1254", "csisolatin5",
        "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5",
        "windows-1254", "x-cp1254", "cp1255", "windows-1255", "x-cp1255", "cp1256", "windows-1256", "x-cp1256",
        "cp1257", "windows-1257", "x-cp1257", "cp1258", "windows-1258", "x-cp1258", "x-mac-cyrillic",
        "x-mac-ukrainian", "chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk", "gb18030", "big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5", "cseucpkdfmtjapanese",
        "euc-jp", "x-euc-jp", "csiso2022jp", "iso-2022-jp", "csshiftjis", "ms932", "ms_kanji", "shift-jis",
        "shift_jis", "sjis", "windows-31j", "x-sjis", "cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean",
        "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949", "unicodefffe", "utf-16be",
        "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
    while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
    // A label of nothing but blanks is empty by now and matches no entry, because SameLabel
    // requires equal lengths.
    for (const char *known : kLabels)
        if (SameLabel(label, known)) return true;
    return false;
}

bool ReadThroughIcu(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return false;
    const std::string copy(name);
    // The platform's table goes first: any nonzero id settles the answer as false, and no
    // converter is opened for it.
    return CSIDFromString(copy.c_str(), 0) == 0 && IcuCharsetKnown(name);
}

// Tries the given name, then the name the platform's table has for the same set. The result is
// whichever spelling ICU opened, so it can be passed on to the conversion functions.
std::string StatefulIcuName(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return "";
    const std::string copy(name);
    Converter c = Open(name);
    std::string chosen = copy;
    if (!c) {
        // A name of the platform's table ICU does not answer to: the set's first name.
        const WORD csid = CSIDFromString(copy.c_str(), 0);
        chosen = csid ? CharsetFromCSID(csid, "") : "";
        // The table's name goes through the same checks and alias lookup as one from a mail.
        c = Open(chosen);
    }
    if (!c) return "";
    // The shift state is judged by the name that opened, which may differ from the one the caller
    // passed.
    return ShiftStateCharset(chosen) ? chosen : "";
}

// Asks the opened converter for its type instead of comparing names, so aliases are covered. A
// name that does not open counts as no Unicode form.
bool IsUnicodeForm(std::string_view name) {
    Converter c = Open(name);
    if (!c) return false;
    // UCNV_UTF16 and UCNV_UTF32 take their byte order from a mark in the text, the others have it
    // fixed. UTF-8 and UTF-7 have types of their own and fall to the default.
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

// Goes through UTF-16 in between. The output is first touched after that step, so an unknown set
// or a failed decoding leaves it as it was.
bool IcuToUtf8(std::string_view name, std::string_view bytes, std::string &out) {
    Converter c = Open(name);
    if (!c) return false;
    std::u16string units;
    if (!ToUtf16(c.get(), bytes, units)) return false;
    // A unit needs at most three UTF-8 bytes, and a surrogate pair takes four for its two units.
    // Two CJK characters of the basic plane thus need 6 bytes in a buffer of 7, the last for the
    // terminator.
    out.assign(units.size() * 3 + 1, '\0');
    int32_t n = 0;
    UErrorCode e = U_ZERO_ERROR;
    // Unpaired surrogates become U+FFFD; the plain u_strToUTF8 would fail on them.
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &e);
    if (U_FAILURE(e)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}

bool Utf8ToIcu(std::string_view name, std::string_view utf8, std::string &out) {
    Converter c = Open(name);
    if (!c) return false;
    // UTF-8 never has fewer bytes than UTF-16 has units: one to three bytes make one unit, four
    // make two. The byte count plus a terminator is therefore enough.
    std::u16string units(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &n, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &e);
    if (U_FAILURE(e)) return false;
    units.resize(static_cast<size_t>(n));
    // Must be set before converting; otherwise ICU's default callback would write the set's
    // substitution character and the original character would be lost.
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &e);
    if (U_FAILURE(e)) return false;
    // A character may take up to its references' eight bytes per unit.
    out.assign(units.size() * 10 + 16, '\0');
    // There is no second try as in ToUtf16, so the buffer must suffice at once: one unit gets 26
    // bytes, and "&#1046;" takes 7. The call also flushes the converter, which lets a stateful set
    // write its closing shift sequence.
    n = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), units.data(),
                        static_cast<int32_t>(units.size()), &e);
    if (U_FAILURE(e)) return false;
    out.resize(static_cast<size_t>(n));
    return true;
}
