// Character-set table and the ICU conversion engine. Every translation goes through
// UTF-16 in whole buffers: one ICU call decodes the source, one (or, for LMBCS, one per
// run between override characters) encodes the target.
#include "charset_engine.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zvp::cs {
namespace {

// Character-set ids the layer can load, with ICU's converter for each: every id of the
// toolkit's character-set table whose set ICU converts. Ids missing here fail to load:
// none, Base64, and the sets ICU has no converter for (generic EUC, TCA, T.61, T.50, ASN.1,
// EACC, CCCII, JIS2, IA5JIS, JP1TEXT, VIQR, the VISCII family and TCVN3).
constexpr Charset kTable[] = {
    {31, "US-ASCII", Kind::Other},       {32, "ISO-8859-1", Kind::Other},    {33, "ISO-8859-2", Kind::Other},
    {34, "ISO-8859-3", Kind::Other},     {35, "ISO-8859-4", Kind::Other},    {36, "ISO-8859-5", Kind::Other},
    {37, "ISO-8859-6", Kind::Other},     {38, "ISO-8859-7", Kind::Other},    {39, "ISO-8859-8", Kind::Other},
    {40, "ISO-8859-9", Kind::Other},     {80, "windows-1250", Kind::Other},  {81, "windows-1251", Kind::Other},
    {82, "windows-1252", Kind::Other},   {85, "windows-1255", Kind::Other},  {144, "TIS-620", Kind::Other},
    {160, "UTF-16LE", Kind::Utf16le},    {170, "UTF-7", Kind::Other},        {171, "UTF-8", Kind::Utf8},
    {256, "LMBCS-1", Kind::Lmbcs},       {257, "LMBCS-1", Kind::Lmbcs},      {258, "LMBCS-1", Kind::Lmbcs},
    // GB18030 reads every GB2312 and GBK text and writes GBK's bytes for GBK's characters.
    // Korean is read as Unified Hangul Code (windows-949), which holds EUC-KR and the
    // syllables EUC-KR lacks, and Big5 as Big5-HKSCS (the Hong Kong characters in their own
    // code points, not private-use ones): the sets pages and mail so labelled are written in.
    {26, "ibm-1375", Kind::Other},       {27, "GB18030", Kind::Other},       {28, "Shift_JIS", Kind::Other},
    {3276, "ISO-2022-JP", Kind::Other},  {3301, "EUC-JP", Kind::Other},      {3303, "windows-949-2000", Kind::Other},
    {3308, "KOI8-R", Kind::Other},       {3311, "ISO-8859-10", Kind::Other},
    // EBCDIC (US), the IBM PC Hebrew, Baltic, Estonian and Arabic pages, Vietnamese, the
    // other Far East encodings, and Hebrew in its logical (-I) and visual (-E) order.
    {64, "ibm-37", Kind::Other},         {3072, "ibm-856", Kind::Other},     {3306, "ibm-921", Kind::Other},
    {3307, "ibm-922", Kind::Other},      {3309, "ibm-720", Kind::Other},     {3310, "windows-1258", Kind::Other},
    {3277, "JIS", Kind::Other},          {3302, "EUC-TW", Kind::Other},      {3304, "EUC-CN", Kind::Other},
    {3356, "ISO-8859-8-I", Kind::Other}, {3357, "ISO-8859-8-E", Kind::Other}, {3358, "ISCII,version=0", Kind::Other},
};
constexpr size_t kCount = std::size(kTable);

size_t IndexOf(const Charset &cs) { return static_cast<size_t>(&cs - kTable); }

const Charset &Entry(WORD csid) { return *FindCharset(csid); }

// One converter per character set and thread (ICU converters are not shared between threads).
struct ConverterCache {
    UConverter *conv[kCount] = {};
    ~ConverterCache() {
        for (UConverter *c : conv)
            if (c) ucnv_close(c);
    }
};

UConverter *Conv(const Charset &cs) {
    thread_local ConverterCache cache;
    UConverter *&c = cache.conv[IndexOf(cs)];
    if (!c) {
        UErrorCode e = U_ZERO_ERROR;
        c = ucnv_open(cs.icuName, &e);
        if (U_FAILURE(e)) {
            if (c) ucnv_close(c);
            c = nullptr;
            return nullptr;
        }
        // A character the target set lacks becomes '?' (callers test for that byte).
        if (cs.kind == Kind::Other || cs.kind == Kind::Lmbcs) {
            e = U_ZERO_ERROR;
            ucnv_setSubstChars(c, "?", 1, &e);
        }
    }
    return c;
}

struct Run {
    size_t written;
    bool overflow;
};

// One ICU call: encodes `in` into dst[0..room). Offsets (when given) get base + unit index.
Run IcuEncode(UConverter *c, std::u16string_view in, size_t base, char *dst, size_t room, int32_t *offsets) {
    if (in.empty()) return {0, false};
    ucnv_resetFromUnicode(c);
    const UChar *src = in.data();
    char *t = dst;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_fromUnicode(c, &t, dst + room, &src, in.data() + in.size(), offsets, TRUE, &e);
    size_t n = static_cast<size_t>(t - dst);
    if (offsets) {
        for (size_t i = 0; i < n; ++i)
            offsets[i] = offsets[i] >= 0 ? offsets[i] + static_cast<int32_t>(base)
                                         : (i ? offsets[i - 1] : static_cast<int32_t>(base));
    }
    return {n, e == U_BUFFER_OVERFLOW_ERROR};
}

// Encodes all of `in` into dst[0..room); LMBCS takes the override characters from the table.
Run EncodeInto(const Charset &cs, UConverter *c, std::u16string_view in, char *dst, size_t room, int32_t *offsets) {
    if (cs.kind != Kind::Lmbcs) return IcuEncode(c, in, 0, dst, room, offsets);
    size_t w = 0, seg = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char16_t u = in[i];
        if (u < 0x0152 || (u > 0x0153 && u < 0x2013) || u > 0x2122) continue;  // the override range
        const std::string_view *ov = LmbcsOverride(in[i]);
        if (!ov) continue;
        Run r = IcuEncode(c, in.substr(seg, i - seg), seg, dst + w, room - w, offsets ? offsets + w : nullptr);
        w += r.written;
        if (r.overflow || ov->size() > room - w) return {w, true};
        std::memcpy(dst + w, ov->data(), ov->size());
        if (offsets) std::fill(offsets + w, offsets + w + ov->size(), static_cast<int32_t>(i));
        w += ov->size();
        seg = i + 1;
    }
    Run r = IcuEncode(c, in.substr(seg), seg, dst + w, room - w, offsets ? offsets + w : nullptr);
    return {w + r.written, r.overflow};
}

// Start of the code point before unit index k.
size_t PrevCodePoint(std::u16string_view s, size_t k) {
    if (k >= 2 && U16_IS_TRAIL(s[k - 1]) && U16_IS_LEAD(s[k - 2])) return k - 2;
    return k ? k - 1 : 0;
}

}  // namespace

const Charset *FindCharset(WORD csid) {
    for (const Charset &cs : kTable)
        if (cs.csid == csid) return &cs;
    return nullptr;
}

bool IsAvailable(const Charset &cs) {
    // Probed once, on first use (a local static: each later call is one load and a test).
    struct Available {
        bool set[kCount] = {};
        Available() {
            for (size_t i = 0; i < kCount; ++i) {
                UErrorCode e = U_ZERO_ERROR;
                UConverter *c = ucnv_open(kTable[i].icuName, &e);
                set[i] = U_SUCCESS(e) && c;
                if (c) ucnv_close(c);
            }
        }
    };
    static const Available available;
    return available.set[IndexOf(cs)];
}

const Charset *FromInfo(NLS_PINFO info) {
    auto p = reinterpret_cast<uintptr_t>(info);
    auto base = reinterpret_cast<uintptr_t>(&kTable[0]);
    if (p < base || p >= base + sizeof kTable || (p - base) % sizeof(Charset) != 0) return nullptr;
    return &kTable[(p - base) / sizeof(Charset)];
}

namespace {
// Looked up once: the renderers ask for these on every piece of text they write.
template <WORD Csid>
const Charset &Cached() {
    static const Charset &c = Entry(Csid);
    return c;
}
}  // namespace

const Charset &Lmbcs() { return Cached<256>(); }
const Charset &Utf8() { return Cached<171>(); }
const Charset &Utf16le() { return Cached<160>(); }
const Charset &Latin1() { return Cached<32>(); }

void Decode(const Charset &cs, std::string_view in, std::u16string &out, std::vector<int32_t> *starts) {
    out.clear();
    if (starts) starts->clear();
    UConverter *c = Conv(cs);
    if (!c || in.empty()) return;
    ucnv_resetToUnicode(c);
    out.resize(in.size() + 16);
    if (starts) starts->resize(out.size());
    const char *src = in.data();
    const char *srcEnd = in.data() + in.size();
    size_t produced = 0;
    for (;;) {
        UChar *begin = out.data() + produced;
        UChar *t = begin;
        int32_t *o = starts ? starts->data() + produced : nullptr;
        auto base = static_cast<int32_t>(src - in.data());
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(c, &t, out.data() + out.size(), &src, srcEnd, o, TRUE, &e);
        size_t n = static_cast<size_t>(t - begin);
        if (o) {
            for (size_t i = 0; i < n; ++i) {
                if (o[i] >= 0) o[i] += base;
                else o[i] = produced + i ? (*starts)[produced + i - 1] : 0;  // carried over from the last call
            }
        }
        produced += n;
        if (e != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() * 2);
        if (starts) starts->resize(out.size());
    }
    out.resize(produced);
    if (starts) starts->resize(produced);
}

size_t Encode(const Charset &cs, std::u16string_view in, char *dst, size_t room, bool *cut) {
    *cut = false;
    if (in.empty()) return 0;
    UConverter *c = Conv(cs);
    if (!c || room == 0) {
        *cut = !in.empty();
        return 0;
    }
    Run r = EncodeInto(cs, c, in, dst, room, nullptr);
    if (!r.overflow) return r.written;
    *cut = true;

    // Too long: encode everything with offsets, take the characters whose bytes all lie within
    // room, and write them again (for stateful sets the closing bytes must fit as well).
    thread_local std::vector<char> full;
    thread_local std::vector<int32_t> offsets;
    size_t cap = UCNV_GET_MAX_BYTES_FOR_STRING(in.size(), std::max<int>(ucnv_getMaxCharSize(c), 3));
    full.resize(cap);
    offsets.resize(cap);
    Run all = EncodeInto(cs, c, in, full.data(), cap, offsets.data());
    size_t k = in.size();
    if (room < all.written && offsets[room] >= 0) k = static_cast<size_t>(offsets[room]);
    if (k < in.size() && k > 0 && U16_IS_TRAIL(in[k]) && U16_IS_LEAD(in[k - 1])) --k;
    while (k > 0) {
        r = EncodeInto(cs, c, in.substr(0, k), dst, room, nullptr);
        if (!r.overflow) return r.written;
        k = PrevCodePoint(in, k);
    }
    return 0;
}

bool LeadingCharBytes(const Charset &cs, const BYTE *p, size_t chars, size_t *bytes, int32_t *first) {
    *bytes = 0;
    if (first) *first = -1;
    if (chars == 0) return true;
    UConverter *c = Conv(cs);
    if (!c) return false;
    ucnv_resetToUnicode(c);
    constexpr size_t kMaxFeed = 4096;
    thread_local std::vector<UChar> units;
    thread_local std::vector<int32_t> offs;
    units.resize(2 * kMaxFeed + 64);
    offs.resize(units.size());
    size_t consumed = 0, completed = 0;
    while (completed < chars) {
        // Each character still missing takes at least one byte, so feeding that many bytes
        // never reads past the last character asked for.
        size_t feed = std::min(chars - completed, kMaxFeed);
        if (consumed + feed > 0xFFFF) return false;
        const char *src = reinterpret_cast<const char *>(p) + consumed;
        const char *srcEnd = src + feed;
        UChar *t = units.data();
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(c, &t, units.data() + units.size(), &src, srcEnd, offs.data(), FALSE, &e);
        consumed += feed;
        size_t n = static_cast<size_t>(t - units.data());
        // A character is a run of units with one source offset (-1: begun in an earlier call).
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && offs[i] == offs[i - 1]) continue;
            if (completed == 0 && first) {
                UChar32 cp = units[i];
                if (U16_IS_LEAD(units[i]) && i + 1 < n && offs[i + 1] == offs[i] && U16_IS_TRAIL(units[i + 1]))
                    cp = U16_GET_SUPPLEMENTARY(units[i], units[i + 1]);
                *first = cp;
            }
            ++completed;
        }
    }
    *bytes = consumed;
    return true;
}

bool IsLeadByte(const Charset &cs, BYTE b) {
    UConverter *c = Conv(cs);
    if (!c) return false;
    ucnv_resetToUnicode(c);
    UChar out[8];
    UChar *t = out;
    const char *src = reinterpret_cast<const char *>(&b);
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(c, &t, out + 8, &src, src + 1, nullptr, FALSE, &e);
    bool lead = U_SUCCESS(e) && t == out;
    ucnv_resetToUnicode(c);
    return lead;
}

size_t TerminatedLength(const Charset &cs, const BYTE *p) {
    if (cs.kind == Kind::Utf16le) {
        size_t i = 0;
        while (i + 1 < 0xFFFF && (p[i] || p[i + 1])) i += 2;
        return i;
    }
    return strnlen(reinterpret_cast<const char *>(p), 0xFFFF);
}

}  // namespace zvp::cs
