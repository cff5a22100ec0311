// The character set of a load's input, decided before the parse, and input in character
// sets the parser has no reader for translated into UTF-8 through the platform.
#include "import/html/input_encoding.h"

#include <strings.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "import/html/char_tables.h"
#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/meta_charset.h"
#include "zvp/charset.h"

namespace {

// Charset names and the platform's sets they stand for. Latin-1 and ASCII names read as
// windows-1252, which holds them and gives the bytes 0x80 to 0x9F their characters, as
// browsers read such pages.
struct CharsetName {
    const char *name;
    WORD csid;
};
const CharsetName kNames[] = {
    {"utf-8", NLS_CS_UTF8},     {"utf8", NLS_CS_UTF8},       {"unicode-1-1-utf-8", NLS_CS_UTF8},
    {"utf-16", NLS_CS_UNICODE}, {"utf-16le", NLS_CS_UNICODE}, {"utf-16be", NLS_CS_UNICODE},
    {"unicode", NLS_CS_UNICODE}, {"ucs-2", NLS_CS_UNICODE},
    {"windows-1252", 82},       {"cp1252", 82},              {"x-cp1252", 82},
    {"iso-8859-1", 82},         {"iso8859-1", 82},           {"iso_8859-1", 82},
    {"latin1", 82},             {"l1", 82},                  {"us-ascii", 82},
    {"ascii", 82},              {"ansi_x3.4-1968", 82},      {"cp819", 82},
    {"ibm819", 82},             {"iso-ir-100", 82},          {"windows-1250", 80},
    {"cp1250", 80},             {"x-cp1250", 80},            {"windows-1251", 81},
    {"cp1251", 81},             {"x-cp1251", 81},            {"windows-1255", 85},
    {"cp1255", 85},             {"windows-1258", 3310},      {"iso-8859-2", 33},
    {"latin2", 33},             {"iso-8859-3", 34},          {"iso-8859-4", 35},
    {"iso-8859-5", 36},         {"cyrillic", 36},            {"iso-8859-6", 37},
    {"arabic", 37},             {"iso-8859-7", 38},          {"greek", 38},
    {"iso-8859-8", 39},         {"hebrew", 39},              {"iso-8859-8-i", 3356},
    {"iso-8859-9", 40},         {"latin5", 40},              {"iso-8859-10", 3311},
    {"koi8-r", 3308},           {"koi8", 3308},              {"shift_jis", 28},
    {"shift-jis", 28},          {"sjis", 28},                {"ms_kanji", 28},
    {"windows-31j", 28},        {"x-sjis", 28},              {"csshiftjis", 28},
    {"euc-jp", 3301},           {"x-euc-jp", 3301},
    // Every Korean label reads as Unified Hangul Code, every Big5 label as Big5-HKSCS (the
    // platform's sets 3303 and 26), as browsers read them.
    {"euc-kr", 3303},           {"cseuckr", 3303},           {"csksc56011987", 3303},
    {"iso-ir-149", 3303},       {"korean", 3303},            {"ks_c_5601-1987", 3303},
    {"ks_c_5601-1989", 3303},   {"ksc5601", 3303},           {"ksc_5601", 3303},
    {"windows-949", 3303},      {"big5", 26},                {"big5-hkscs", 26},
    {"cn-big5", 26},            {"csbig5", 26},              {"x-x-big5", 26},
    {"gbk", 27},                {"gb2312", 27},
    {"gb18030", 27},            {"x-gbk", 27},               {"chinese", 27},
    {"tis-620", 144},           {"windows-874", 144},
};

constexpr WORD kWindows1252 = 82;

// Bytes of a page looked at for its declared charset: its head, which a long style sheet
// can make longer than a browser's first look.
constexpr size_t kDeclarationWindow = 65536;
// Pieces of a translation: characters counted in the source set, within bounds every set
// keeps (at most four bytes a character in, three bytes of LMBCS or UTF-8 out per byte).
constexpr WORD kPieceChars = 2048;
constexpr size_t kPieceBytes = 4 * kPieceChars;
constexpr WORD kPieceRoom = 0xFFF0;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsNoCase(const char *p, const char *end, const char *word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && strncasecmp(p, word, n) == 0;
}

// The end of a tag name or word at p: white, '>' or '/' follows (or the end).
bool EndsWord(const char *p, const char *end) { return p >= end || IsWhite(*p) || *p == '>' || *p == '/'; }

// The charset named in a content value ("text/html; charset=Shift_JIS").
bool CharsetOfContent(const char *value, size_t length, const char **name, size_t *nameLength) {
    const char *end = value + length;
    for (const char *p = value; p + 7 <= end; ++p) {
        if (strncasecmp(p, "charset", 7) != 0) continue;
        const char *q = p + 7;
        while (q < end && IsWhite(*q)) ++q;
        if (q >= end || *q != '=') continue;
        ++q;
        while (q < end && IsWhite(*q)) ++q;
        const char *start = q;
        if (q < end && (*q == '"' || *q == '\'')) {
            const char quote = *q;
            start = ++q;
            while (q < end && *q != quote) ++q;
        } else {
            while (q < end && !IsWhite(*q) && *q != ';') ++q;
        }
        *name = start;
        *nameLength = static_cast<size_t>(q - start);
        return q > start;
    }
    return false;
}

// The attributes of a meta element at p (after its name): the charset it names, if any.
bool MetaCharset(const char **at, const char *end, const char **name, size_t *nameLength) {
    const char *charset = nullptr, *content = nullptr;
    size_t charsetLength = 0, contentLength = 0;
    bool contentType = false;
    source_attribute a;
    BOOL selfClosed = 0, inQuote = 0;
    while (NextSourceAttribute(at, end, &a, &selfClosed, &inQuote)) {
        if (!a.has_value) continue;
        auto is = [&](const char *n) {
            return a.name_length == std::strlen(n) && strncasecmp(a.name, n, a.name_length) == 0;
        };
        if (is("charset") && !charset) {
            charset = a.value;
            charsetLength = a.value_length;
        } else if (is("content") && !content) {
            content = a.value;
            contentLength = a.value_length;
        } else if ((is("http-equiv") || is("name")) && a.value_length == 12 &&
                   strncasecmp(a.value, "content-type", 12) == 0) {
            contentType = true;
        }
    }
    if (charset && charsetLength) {
        *name = charset;
        *nameLength = charsetLength;
        return true;
    }
    return contentType && content && CharsetOfContent(content, contentLength, name, nameLength);
}

// How the input is to be read when it names nothing.
struct Decision {
    WORD csid = 0;       // 0: as UTF-8 as it stands, or by `icu`; else translated from this set
    size_t skip = 0;     // bytes of a byte-order mark
    bool swap = false;   // UTF-16 big-endian: byte pairs swapped into the platform's order
    char icu[64] = {};   // a declared charset the platform has no set for, read through ICU
};

// ICU's converter for a declared name, or NULL when ICU has none.
UConverter *OpenDeclared(const char *name) {
    if (!PlainCharsetName(std::string_view(name))) return nullptr;
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open(name, &e);
    if (U_FAILURE(e)) {
        if (c) ucnv_close(c);
        return nullptr;
    }
    return c;
}

// The kind of ICU converter a declared name stands for; UCNV_UNSUPPORTED_CONVERTER for none.
UConverterType DeclaredType(const char *name) {
    UConverter *c = OpenDeclared(name);
    if (!c) return UCNV_UNSUPPORTED_CONVERTER;
    const UConverterType type = ucnv_getType(c);
    ucnv_close(c);
    return type;
}

bool IsUnicodeForm(UConverterType t) {
    return t == UCNV_UTF16 || t == UCNV_UTF16_BigEndian || t == UCNV_UTF16_LittleEndian || t == UCNV_UTF32 ||
           t == UCNV_UTF32_BigEndian || t == UCNV_UTF32_LittleEndian || t == UCNV_UTF8 || t == UCNV_CESU8;
}

// Whether the bytes hold an ISO-2022 escape sequence that switches sets (ESC followed by
// '$', '(', ')', '*', '+', '-', '.' or '/').
bool HasIso2022Escape(const BYTE *bytes, size_t n) {
    for (const BYTE *p = bytes, *end = bytes + n;
         (p = static_cast<const BYTE *>(std::memchr(p, 0x1B, static_cast<size_t>(end - p)))); ++p)
        if (p + 1 < end && std::strchr("$()*+-./", p[1]) && p[1]) return true;
    return false;
}

// How a declared name is read: a set of the platform's, else ICU's converter of that name,
// else windows-1252.
void UseDeclared(Decision *d, char *name, size_t length) {
    // Blanks and quotes around the name are no part of it.
    size_t from = 0;
    while (from < length && (IsWhite(name[from]) || name[from] == '"' || name[from] == '\'')) ++from;
    while (length > from && (IsWhite(name[length - 1]) || name[length - 1] == '"' || name[length - 1] == '\'')) --length;
    length -= from;
    std::memmove(name, name + from, length);
    name[length] = '\0';
    WORD declared = length ? InputCharsetFromName(name, length) : 0;
    // A page whose declaration could be read in ASCII is not in UTF-16: such a declaration
    // means UTF-8, as browsers take it.
    if (declared == NLS_CS_UNICODE) declared = NLS_CS_UTF8;
    d->csid = declared ? declared : kWindows1252;
    if (!length) return;
    const UConverterType type = DeclaredType(name);
    if (type == UCNV_UNSUPPORTED_CONVERTER) return;
    if (IsUnicodeForm(type)) {
        if (!declared) d->csid = NLS_CS_UTF8;
        return;
    }
    // Kept for when the platform cannot read the set (or has none of that name).
    std::memcpy(d->icu, name, length + 1);
    if (!declared) d->csid = 0;
}

Decision Detect(const BYTE *bytes, size_t n) {
    Decision d;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // UTF-8 by its mark: a text that is not well-formed gets replacement characters.
        if (!IsUtf8Text(bytes + 3, n - 3)) d.csid = NLS_CS_UTF8;
        return d;
    }
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        d.csid = NLS_CS_UNICODE;
        d.skip = 2;
        d.swap = bytes[0] == 0xFE;
        return d;
    }
    char name[64];
    if (IsUtf8Text(bytes, n)) {
        // Text in a 7-bit set (ISO-2022) is valid UTF-8 byte for byte: a page that declares
        // one and switches sets by its escape sequences is read in the set it declares.
        if (!HasIso2022Escape(bytes, n)) return d;
        const size_t length = DeclaredCharset(reinterpret_cast<const char *>(bytes), n, name, sizeof name);
        if (!length || DeclaredType(name) != UCNV_ISO_2022) return d;
        UseDeclared(&d, name, length);
        return d;
    }
    const size_t length = DeclaredCharset(reinterpret_cast<const char *>(bytes), n, name, sizeof name);
    UseDeclared(&d, name, length);
    return d;
}

// Grows a block of the parse to hold `need` bytes.
char *Reserve(char *block, size_t *capacity, size_t need) {
    if (need <= *capacity) return block;
    size_t grown = *capacity ? *capacity : 4096;
    while (grown < need) grown *= 2;
    *capacity = grown;
    return static_cast<char *>(ParserRealloc(block, grown));
}

// The file's bytes from its read position on, in one block of the parse.
char *ReadWholeFile(StreamIn *in, size_t *length) {
    size_t capacity = StreamSizeHint(in) + 1, used = 0;
    char *data = static_cast<char *>(ParserAlloc(capacity));
    size_t n = 0;
    while (const BYTE *block = StreamBlock(in, &n)) {
        if (!n) break;
        data = Reserve(data, &capacity, used + n);
        std::memcpy(data + used, block, n);
        used += n;
        StreamSkip(in, n);
    }
    *length = used;
    return data;
}

// Bytes of the next piece of a UTF-8 text: whole sequences, cut where one begins.
size_t Utf8Piece(const BYTE *p, size_t n) {
    if (n <= kPieceBytes) return n;
    size_t cut = kPieceBytes;
    while (cut > kPieceBytes - 3 && (p[cut] & 0xC0) == 0x80) --cut;
    return cut;
}

// The bytes in ICU's converter `name` as UTF-8; NULL when ICU has none or it fails.
char *IcuToUtf8(const BYTE *bytes, size_t n, const char *name, size_t *length) {
    UConverter *c = OpenDeclared(name);
    if (!c || n > static_cast<size_t>(INT32_MAX) / 4) {
        if (c) ucnv_close(c);
        return nullptr;
    }
    // A byte gives at most one BMP character (three bytes); a wider result is measured first.
    int32_t capacity = static_cast<int32_t>(3 * n + 16);
    char *out = static_cast<char *>(ParserAlloc(static_cast<size_t>(capacity)));
    UErrorCode e = U_ZERO_ERROR;
    int32_t used = ucnv_toAlgorithmic(UCNV_UTF8, c, out, capacity, reinterpret_cast<const char *>(bytes),
                                      static_cast<int32_t>(n), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR || e == U_STRING_NOT_TERMINATED_WARNING) {
        ParserFree(out);
        capacity = used + 1;
        out = static_cast<char *>(ParserAlloc(static_cast<size_t>(capacity)));
        e = U_ZERO_ERROR;
        ucnv_resetToUnicode(c);
        used = ucnv_toAlgorithmic(UCNV_UTF8, c, out, capacity, reinterpret_cast<const char *>(bytes),
                                  static_cast<int32_t>(n), &e);
    }
    ucnv_close(c);
    if (U_FAILURE(e)) {
        ParserFree(out);
        return nullptr;
    }
    *length = static_cast<size_t>(used);
    return out;
}

// The ICU converter name of a platform set whose reading keeps a state between bytes (the
// shifts of ISO-2022, UTF-7's encoded runs); NULL for a set read byte sequence by sequence.
const char *StatefulSetName(WORD csid) {
    const char *name = CharsetFromCSID(csid, nullptr);
    if (!name) return nullptr;
    return ShiftStateCharset(name) ? name : nullptr;
}

// The bytes in the set `csid` as UTF-8, translated through LMBCS a piece at a time; NULL when
// the set cannot be loaded or a piece does not translate.
char *TranslateToUtf8(const BYTE *bytes, size_t n, WORD csid, size_t *length) {
    // A set with shift states is read by one converter over the whole text: a piece of its
    // own would start again in the initial state and misread every shifted run after a cut.
    if (const char *name = StatefulSetName(csid)) return IcuToUtf8(bytes, n, name, length);
    NLS_PINFO from = nullptr, utf8 = nullptr;
    if (NLS_load_charset(csid, &from) != NLS_SUCCESS || !from) return nullptr;
    if (NLS_load_charset(NLS_CS_UTF8, &utf8) != NLS_SUCCESS || !utf8) {
        NLS_unload_charset(from);
        return nullptr;
    }
    size_t capacity = 0, used = 0;
    char *out = Reserve(nullptr, &capacity, n + n / 2 + 64);
    BYTE *lmbcs = static_cast<BYTE *>(ParserAlloc(kPieceRoom));
    bool failed = false;
    for (size_t at = 0; at < n && !failed;) {
        const size_t left = n - at;
        size_t piece;
        if (csid == NLS_CS_UTF8) {
            piece = Utf8Piece(bytes + at, left);
        } else if (left <= kPieceBytes) {
            piece = left;
        } else {
            // More bytes than the piece's characters can take: counting stays inside the text.
            WORD counted = 0;
            piece = NLS_string_bytes(bytes + at, kPieceChars, &counted, from) == NLS_SUCCESS && counted
                        ? counted
                        : kPieceBytes;
        }
        WORD middle = kPieceRoom;
        failed = NLS_translate(bytes + at, static_cast<WORD>(piece), lmbcs, &middle, 0, from) != NLS_SUCCESS;
        out = Reserve(out, &capacity, used + kPieceRoom);
        WORD produced = kPieceRoom;
        if (!failed)
            failed = NLS_translate(lmbcs, middle, reinterpret_cast<BYTE *>(out + used), &produced,
                                   NLS_TRANSLATE_FROM_LMBCS, utf8) != NLS_SUCCESS;
        used += failed ? 0 : produced;
        at += piece;
    }
    ParserFree(lmbcs);
    NLS_unload_charset(from);
    NLS_unload_charset(utf8);
    if (failed) {
        ParserFree(out);
        return nullptr;
    }
    *length = used;
    return out;
}

// The decided input as UTF-8, or NULL to read the bytes as they are.
char *Translate(const BYTE *bytes, size_t n, const Decision &d, size_t *length) {
    if (d.skip > n) return nullptr;
    if (!d.csid) return d.icu[0] ? IcuToUtf8(bytes, n, d.icu, length) : nullptr;
    bytes += d.skip;
    n -= d.skip;
    if (!d.swap) return TranslateToUtf8(bytes, n, d.csid, length);
    BYTE *swapped = static_cast<BYTE *>(ParserAlloc(n + 1));
    for (size_t i = 0; i + 1 < n; i += 2) {
        swapped[i] = bytes[i + 1];
        swapped[i + 1] = bytes[i];
    }
    if (n & 1) swapped[n - 1] = bytes[n - 1];
    char *out = TranslateToUtf8(swapped, n, d.csid, length);
    ParserFree(swapped);
    return out;
}

}  // namespace

WORD InputCharsetFromName(const char *name, size_t length) {
    if (!name) return 0;
    while (length && (IsWhite(*name) || *name == '"' || *name == '\'')) ++name, --length;
    while (length && (IsWhite(name[length - 1]) || name[length - 1] == '"' || name[length - 1] == '\'')) --length;
    if (!length || length >= 64) return 0;
    for (const CharsetName &n : kNames)
        if (std::strlen(n.name) == length && strncasecmp(n.name, name, length) == 0) return n.csid;
    // The names of the system's own character-set table ("ISO88592", "EUC-KR").
    char copy[64];
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return CSIDFromString(copy, 0);
}

size_t DeclaredCharset(const char *text, size_t length, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!text) return 0;
    const char *end = text + (length < kDeclarationWindow ? length : kDeclarationWindow);
    for (const char *p = text; (p = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p))));) {
        if (StartsNoCase(p, end, "<!--")) {
            const char *close = p + 4;
            while (close + 3 <= end && std::memcmp(close, "-->", 3) != 0) ++close;
            p = close + 3 <= end ? close + 3 : end;
            continue;
        }
        if (StartsNoCase(p, end, "<meta") && EndsWord(p + 5, end)) {
            const char *name;
            size_t nameLength;
            p += 5;
            if (MetaCharset(&p, end, &name, &nameLength)) {
                const size_t n = nameLength < size - 1 ? nameLength : size - 1;
                std::memcpy(out, name, n);
                out[n] = '\0';
                return n;
            }
            continue;
        }
        if (StartsNoCase(p, end, "<body") && EndsWord(p + 5, end)) return 0;
        ++p;
        if (p < end && (std::isalpha(static_cast<unsigned char>(*p)) != 0)) {
            // Another start tag: its attributes are passed over, quoted values whole.
            while (p < end && !EndsWord(p, end)) ++p;
            source_attribute a;
            BOOL selfClosed = 0, inQuote = 0;
            while (NextSourceAttribute(&p, end, &a, &selfClosed, &inQuote)) {
            }
        }
    }
    return 0;
}

BOOL IsUtf8Text(const BYTE *text, size_t length) {
    size_t i = 0;
    while (i < length) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= length) {
            DWORD a, b;
            std::memcpy(&a, text + i, 4);
            std::memcpy(&b, text + i + 4, 4);
            if ((a | b) & 0x80808080u) break;
            i += 8;
        }
        if (i >= length) break;
        if (text[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(text + i, length - i);
        if (!n) return 0;
        i += n;
    }
    return 1;
}

char *InputAsUtf8(StreamIn *in, size_t *length) {
    *length = 0;
    const WORD wanted = gLumbrixOptions.input_csid;
    if (!in || !wanted || in->body || (!in->file && !in->text)) return nullptr;
    char *read = nullptr;
    const BYTE *bytes;
    size_t n;
    if (in->file) {
        read = ReadWholeFile(in, &n);
        bytes = reinterpret_cast<const BYTE *>(read);
    } else {
        bytes = reinterpret_cast<const BYTE *>(in->text) + in->text_position;
        n = in->text_length > in->text_position ? in->text_length - in->text_position : 0;
    }
    Decision d;
    if (wanted == INPUT_CSID_DETECT) d = Detect(bytes, n);
    else d.csid = wanted;
    char *translated = Translate(bytes, n, d, length);
    if (!translated && wanted == INPUT_CSID_DETECT && d.icu[0] && d.csid) {
        // A declared set the platform cannot read: through ICU by its name.
        d.csid = 0;
        translated = Translate(bytes, n, d, length);
    }
    if (!translated && wanted == INPUT_CSID_DETECT && (d.csid || d.icu[0]) && d.csid != kWindows1252) {
        // A declared set neither can read: the page is read as windows-1252.
        d.csid = kWindows1252;
        translated = Translate(bytes, n, d, length);
    }
    if (translated) {
        ParserFree(read);
        return translated;
    }
    // Read as it stands: a file from the bytes already read.
    *length = read ? n : 0;
    return read;
}
