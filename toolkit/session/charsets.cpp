// Character-set names and ids, and LMBCS translation through the platform's NLS calls.
#include "toolkit/session/charsets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/session/byte_scan.h"
#include "zvp/charset.h"

// Rows in look-up order: CSIDFromString takes the first row naming a set,
// CharsetFromCSID the first row with an id (so 38 gives "ISO88597", 256 "LMBCS10").
const csid_charset_row csid_charset_table[] = {
    {171, {"UTF-8", "UTF8"}},
    {32, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819", "ISOLatin1"}},
    {31, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {170, {"UTF-7", "UTF7"}},
    {3299, {"BASE64"}},
    {3303, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR"}},
    {23, {"EUC"}},
    {25, {"TCA"}},
    {26, {"BIG5"}},
    {27, {"GBK", "GB", "GB2312", "GB18030"}},
    {28, {"NECESJIS"}},
    {33, {"ISO88592"}},
    {34, {"ISO88593"}},
    {35, {"ISO88594"}},
    {36, {"ISO88595"}},
    {37, {"ISO88596"}},
    {38, {"ISO88597"}},
    {38, {"IBMCP813"}},
    {39, {"ISO88598"}},
    {40, {"iso-8859-9", "ISO88599"}},
    {64, {"IBMCP37"}},
    {82, {"ANSI"}},
    {144, {"THAI"}},
    {160, {"UNICODE"}},
    {160, {"ISO10646"}},
    {256, {"LMBCS10"}},
    {257, {"LMBCS11"}},
    {258, {"LMBCS12"}},
    {256, {"LMBCS"}},
    {2816, {"T61"}},
    {2817, {"T50"}},
    {2832, {"ASN1"}},
    {3072, {"IBMCP856"}},
    {3275, {"EACC"}},
    {3276, {"ISO-2022-JP", "ISO2022JP"}},
    {3277, {"JIS"}},
    {3278, {"CCCII"}},
    {3299, {"BASE64"}},
    {3300, {"JIS2"}},
    {3301, {"EUCJ"}},
    {3302, {"EUCT"}},
    {3304, {"EUCC"}},
    {3305, {"IA5JIS"}},
    {3306, {"IBMCP921"}},
    {3307, {"IBMCP922"}},
    {3308, {"KOI8"}},
    {85, {"windows-1255"}},
    {3309, {"IBMCP720"}},
    {3310, {"IBMCP1258"}},
    {3311, {"ISO885910"}},
    {3312, {"JP1TEXT"}},
    {3313, {"VIQRI"}},
    {3314, {"VISCII"}},
    {3315, {"VISCII1"}},
    {3316, {"VISCII2"}},
    {3338, {"VISCII3"}},
    {3338, {"TCVN3"}},
    {3356, {"ISO88598i"}},
    {3357, {"ISO88598e"}},
    {3358, {"ISCII"}},
    {0, {""}},
};

namespace {

// The look-ups never read more rows than this, end row or not.
constexpr int kMaxRows = 100;

bool RowEnds(const csid_charset_row &row) { return !row.names[0] || !*row.names[0]; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Length of a source given as a 16-bit length, 0xFFFF meaning "up to the NUL".
size_t SourceLength(const char *text, WORD len) { return len == 0xFFFF ? strnlen(text, 0xFFFE) : len; }

// Plain ASCII (printable, tab, line breaks) reads the same in LMBCS and UTF-8, so it needs
// no translation (the platform's own translation copies it as it is).
bool PlainAscii(const char *text, size_t n) { return bytescan::PlainAscii(reinterpret_cast<const BYTE *>(text), n); }

// Copies at most destSize - 1 bytes and a NUL; returns the length copied.
WORD CopyPlain(const char *src, size_t n, char *dest, WORD destSize) {
    if (n > static_cast<size_t>(destSize - 1)) n = destSize - 1;
    std::memmove(dest, src, n);
    dest[n] = '\0';
    return static_cast<WORD>(n);
}

// A character set loaded for one translation and unloaded with the scope.
class LoadedCharset {
public:
    explicit LoadedCharset(WORD csid) { ok_ = NLS_load_charset(csid, &info_) == NLS_SUCCESS && info_; }
    ~LoadedCharset() {
        if (ok_) NLS_unload_charset(info_);
    }
    LoadedCharset(const LoadedCharset &) = delete;
    LoadedCharset &operator=(const LoadedCharset &) = delete;
    bool ok() const { return ok_; }
    NLS_PINFO info() const { return info_; }

private:
    NLS_PINFO info_ = nullptr;
    bool ok_ = false;
};

// Translates n bytes into dest (room destSize - 1), NUL-terminates; returns the length.
// The platform writes whole characters only and reports what it wrote.
WORD Translate(const char *src, size_t n, char *dest, WORD destSize, WORD flags, NLS_PINFO info) {
    WORD room = static_cast<WORD>(destSize - 1);
    NLS_translate(reinterpret_cast<const BYTE *>(src), static_cast<WORD>(n), reinterpret_cast<BYTE *>(dest),
                  &room, flags, info);
    if (room > destSize - 1) room = static_cast<WORD>(destSize - 1);
    dest[room] = '\0';
    return room;
}

// As Translate, also when the source lies inside the destination (translated from a copy).
WORD TranslateApart(const char *src, size_t n, char *dest, WORD destSize, WORD flags, NLS_PINFO info) {
    auto s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dest);
    if (s + n <= d || d + destSize <= s) return Translate(src, n, dest, destSize, flags, info);
    std::string copy(src, n);
    return Translate(copy.data(), n, dest, destSize, flags, info);
}

}  // namespace

const BYTE *LmbcsCharLengths() {
    static const std::array<BYTE, 256> lengths = [] {
        std::array<BYTE, 256> measured{};
        NLS_PINFO lmbcs = OSGetLMBCSCLS();
        for (int b = 0; b < 256; ++b) {
            // Trail bytes that every group accepts; the length depends on the first byte alone.
            const BYTE probe[4] = {static_cast<BYTE>(b), 0xA1, 0xA1, 0};
            WORD n = 1;
            if (NLS_string_bytes(probe, 1, &n, lmbcs) != NLS_SUCCESS || n < 1 || n > 3) n = 1;
            measured[b] = static_cast<BYTE>(n);
        }
        return measured;
    }();
    return lengths.data();
}

WORD CSIDFromString(const char *name, WORD defaultId) {
    if (!name || !*name) return defaultId;
    std::string_view wanted(name);
    for (int r = 0; r < kMaxRows && !RowEnds(csid_charset_table[r]); ++r) {
        const csid_charset_row &row = csid_charset_table[r];
        for (const char *n : row.names) {
            if (!n || !*n) break;
            if (EqualsNoCase(wanted, n)) return row.csid;
        }
    }
    // Windows code pages go by many names ("windows-1252", "cp1252", "1252").
    if (wanted.size() > 3) {
        if (wanted.find("1252") != std::string_view::npos) return 82;
        if (wanted.find("1251") != std::string_view::npos) return 81;
        if (wanted.find("1250") != std::string_view::npos) return 80;
    }
    return defaultId;
}

const char *CharsetFromCSID(WORD csid, const char *defaultName) {
    if (csid == 0) return defaultName;
    for (int r = 0; r < kMaxRows && !RowEnds(csid_charset_table[r]); ++r)
        if (csid_charset_table[r].csid == csid) return csid_charset_table[r].names[0];
    return defaultName;
}

WORD ConvertToLMBCS(ZADLsiSession *, const char *source, WORD sourceLen, char *dest, WORD destSize, WORD csid) {
    if (!dest || destSize == 0) return 0;
    if (!source) {
        dest[0] = '\0';
        return 0;
    }
    // The length counts bytes of the source: counting it as characters would read past
    // a multi-byte source and take in what follows it.
    size_t n = SourceLength(source, sourceLen);
    LoadedCharset set(csid);
    if (!set.ok() || n == 0) return CopyPlain(source, n, dest, destSize);
    return TranslateApart(source, n, dest, destSize, 8, set.info());
}

WORD ConvertFromLMBCS(ZADLsiSession *, const char *text, WORD len, char *dest, WORD destSize, WORD csid, int) {
    if (!dest || destSize == 0) return 0;
    if (!text) {
        dest[0] = '\0';
        return 0;
    }
    size_t n = SourceLength(text, len);
    // Plain ASCII into UTF-8 is a copy: no character set loaded for it.
    if (csid == NLS_CS_UTF8 && PlainAscii(text, n)) return CopyPlain(text, n, dest, destSize);
    LoadedCharset set(csid);
    if (!set.ok()) return CopyPlain(text, n, dest, destSize);
    while (n > 0 && text[n - 1] == '\0') --n;
    if (n == 0) {
        dest[0] = '\0';
        return 0;
    }
    return TranslateApart(text, n, dest, destSize, 0x90, set.info());
}

std::string ConvertFromLMBCSText(std::string_view text, WORD csid) {
    if (text.empty()) return std::string();
    const size_t n = std::min<size_t>(text.size(), 0xFFFE);
    if (csid == NLS_CS_UTF8 && PlainAscii(text.data(), n)) return std::string(text.substr(0, n));
    std::string out(std::min<size_t>(n * 3 + 1, 0xFFFF), '\0');
    out.resize(ConvertFromLMBCS(nullptr, text.data(), static_cast<WORD>(n), out.data(), static_cast<WORD>(out.size()),
                                csid, 0));
    return out;
}
