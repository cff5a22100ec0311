// Item values as text lines for "nsftool show".
#include "value_format.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "tools/cddecode/cddecode.h"
#include "zvp/charset.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/object.h"
#include "zvp/time.h"

namespace nsftool {

namespace {

using Bytes = std::span<const uint8_t>;

// Turns stored item values, types, flags and note classes into printable text. FormatValue picks a
// layout by item type and hands composite and MIME values to their own formatters; types without a
// layout are shown as hex. Stored text goes through ShowText, which translates it to UTF-8 and
// then escapes what a terminal should not receive raw. The small readers such as Word, Dword and
// Number copy bytes with memcpy, so alignment does not matter, but they check no bounds: each
// caller must first make sure that the bytes are there.
WORD Word(Bytes b, size_t at) {
    WORD w;
    std::memcpy(&w, b.data() + at, 2);
    return w;
}

DWORD Dword(Bytes b, size_t at) {
    DWORD d;
    std::memcpy(&d, b.data() + at, 4);
    return d;
}

// %g keeps six significant digits, so 1234567 shows as 1.23457e+06; the text is for reading, not
// for restoring the value.
std::string Number(Bytes b, size_t at) {
    double d;
    std::memcpy(&d, b.data() + at, 8);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

std::string Time(Bytes b, size_t at) {
    TIMEDATE t;
    std::memcpy(&t, b.data() + at, 8);
    char buf[96];
    WORD len = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, sizeof buf, &len) != 0) return "(bad time)";
    // The length the conversion returned bounds the text, so no terminating NUL is relied on.
    return std::string(buf, len);
}

std::string Hex8(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.8X", v);
    return buf;
}

// Reads 16 bytes. Each 8-byte half is stored with its low DWORD first, so the DWORDs are printed
// in the order 4, 0, 12, 8 to put the high one in front.
std::string Unid(Bytes b, size_t at) {
    return Hex8(Dword(b, at + 4)) + Hex8(Dword(b, at)) + Hex8(Dword(b, at + 12)) + Hex8(Dword(b, at + 8));
}

std::string Join(const std::vector<std::string> &parts, const char *sep) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
    return s;
}

// Hex lines of 32 bytes each.
std::vector<std::string> HexLines(Bytes v) {
    std::vector<std::string> lines;
    static const char digits[] = "0123456789abcdef";
    // The last line holds what is left: 40 bytes give one line of 32 and one of 8.
    for (size_t at = 0; at < v.size(); at += 32) {
        std::string line;
        for (size_t i = at; i < v.size() && i < at + 32; ++i) {
            if (i > at) line.push_back(' ');
            line.push_back(digits[v[i] >> 4]);
            line.push_back(digits[v[i] & 15]);
        }
        lines.push_back(std::move(line));
    }
    if (lines.empty()) lines.emplace_back("(empty)");
    return lines;
}

// Entries of a LIST-headed value of fixed-size entries.
template <class F>
std::vector<std::string> Entries(Bytes v, size_t entrySize, F format) {
    // The leading word counts the entries, but one that does not lie wholly inside the value ends
    // the loop. With 16-byte entries, a count of 3 and 40 bytes, the entries end at 18, 34 and 50,
    // so two are shown. The callback gets an offset into the value, not the bytes.
    std::vector<std::string> out;
    if (v.size() < 2) return out;
    WORD n = Word(v, 0);
    for (size_t i = 0; i < n && 2 + (i + 1) * entrySize <= v.size(); ++i) out.push_back(format(2 + i * entrySize));
    return out;
}

// Length of the well-formed UTF-8 character at the start of `t` (0: none there).
size_t Utf8CharLength(std::string_view t) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
    const unsigned char lead = b(0);
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // Lead bytes C0 and C1 could only begin overlong forms, so the two-byte range starts at C2.
    if (lead >= 0xC2 && lead <= 0xDF) n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so a character cut off at the end of the text is refused before
    // its second byte is read. Only the second byte has special bounds; later ones need just the
    // plain continuation range.
    if (t.size() < n || b(1) < low || b(1) > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return n;
}

// Escapes one byte that is not shown as it is.
void EscapeByte(unsigned char c, std::string *out) {
    // Doubling the backslash keeps a literal "\n" in the text distinct from an escaped line feed.
    if (c == '\\') *out += "\\\\";
    else if (c == '\n') *out += "\\n";
    else if (c == '\r') *out += "\\r";
    else if (c == '\t') *out += "\\t";
    else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        *out += buf;
    }
}

// Stored text in UTF-8, translated in pieces of whole characters (a translation's lengths
// are 16-bit).
std::string ToUtf8(std::string_view lmbcs) {
    constexpr size_t kWhole = 16000;  // translated in one go; 3 output bytes per input byte fit
    constexpr WORD kPieceChars = 5000;  // at most 3 bytes each, so a piece lies within kWhole
    std::string out;
    // As large as a 16-bit length can state. A piece of 16000 bytes growing threefold needs 48000,
    // which fits.
    std::string buf(0xFFFF, '\0');
    while (!lmbcs.empty()) {
        size_t take = lmbcs.size();
        if (take > kWhole) {
            WORD bytes = 0;
            // A failed call, or a length of zero or above kWhole, falls back to a cut at 16000
            // bytes. That may split a character, but the loop still advances; a zero length would
            // repeat it forever.
            if (NLS_string_bytes(reinterpret_cast<const BYTE *>(lmbcs.data()), kPieceChars, &bytes, OSGetLMBCSCLS()) !=
                    NLS_SUCCESS ||
                bytes == 0 || bytes > kWhole)
                bytes = static_cast<WORD>(kWhole);
            take = bytes;
        }
        const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), static_cast<WORD>(take), buf.data(),
                                   static_cast<WORD>(buf.size()));
        out.append(buf.data(), n);
        lmbcs.remove_prefix(take);
    }
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && strncasecmp(text.data(), start.data(), start.size()) == 0;
}

// The value of a header among the part's header lines ("" when absent).
std::string_view HeaderValue(const std::vector<std::string_view> &lines, std::string_view name) {
    // The first matching line wins, and the colon must follow the name directly. The length test
    // guards the index at the colon's place. Folded continuation lines are not joined, so only the
    // value's first line is returned.
    for (std::string_view line : lines)
        if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            return value;
        }
    return {};
}

// The lines of a text, without their line ends.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // The views point into the text, which must outlive them. A final line end adds no empty line,
    // while blank lines inside are kept: "a\r\n\r\nb" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

std::string EscapeKeepingUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const size_t n = c >= 0x80 ? Utf8CharLength(text.substr(i)) : 0;
        // C1 controls (U+0080..U+009F) steer terminals as the C0 ones do.
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            out += buf;
        } else if (n) {
            out.append(text.substr(i, n));
        } else {
            // Only one byte is consumed, so reading resumes at the very next one: E2 followed by
            // "A" gives \xE2A, and the "A" is not lost.
            EscapeByte(c, &out);
            i += 1;
            continue;
        }
        i += n;
    }
    return out;
}

// Translation must come first: the escaping recognizes UTF-8 sequences, which the stored character
// set does not use.
std::string ShowText(std::string_view lmbcs) { return EscapeKeepingUtf8(ToUtf8(lmbcs)); }

std::vector<std::string> FormatMimePart(Bytes v) {
    constexpr size_t kHead = 20;  // the canonical MIME_PART
    if (v.size() < kHead) return HexLines(v);
    const DWORD flags = Dword(v, 2);
    const BYTE kind = v[6];
    const size_t boundaryLen = Word(v, 10), headersLen = Word(v, 12);
    // The stated length is capped at the bytes present: 100 stated with 70 after the head counts
    // as 70, and those are shown.
    const size_t count = std::min<size_t>(Word(v, 8), v.size() - kHead);
    // Boundary and headers must fit in the capped count; otherwise the subtraction that sizes the
    // body would wrap around to a huge length.
    if (boundaryLen + headersLen > count) return {"(damaged)"};
    // Offsets count from the end of the 20-byte head, where boundary, headers and body follow one
    // another.
    const auto text = [&](size_t at, size_t n) {
        return std::string_view(reinterpret_cast<const char *>(v.data() + kHead + at), n);
    };
    char head[96];
    std::snprintf(head, sizeof head, "%s, flags 0x%X, %zu bytes",
                  kind == MIME_PART_PROLOG ? "prolog" : kind == MIME_PART_EPILOG ? "epilog" : "part", flags, count);
    std::vector<std::string> lines{head};
    if (boundaryLen) lines.push_back("boundary " + EscapeKeepingUtf8(text(0, boundaryLen)));
    const std::vector<std::string_view> headers = SplitLines(text(boundaryLen, headersLen));
    for (std::string_view h : headers)
        if (!h.empty()) lines.push_back(EscapeKeepingUtf8(h));
    const std::string_view body = text(boundaryLen + headersLen, count - boundaryLen - headersLen);
    if (body.empty()) return lines;
    lines.emplace_back("");
    // With this flag the body bytes are an attachment name in the stored character set, hence
    // ShowText rather than the UTF-8 escaping used for the other parts.
    if (flags & MIME_PART_BODY_IN_DBOBJECT) {
        lines.push_back("body in attachment \"" + ShowText(body) + "\"");
        return lines;
    }
    // A body is text unless its type says otherwise (none: plain text) or it holds NUL bytes.
    const std::string_view type = HeaderValue(headers, "Content-Type");
    // The mere presence of a transfer encoding makes the body textual, so a base64 image appears
    // as its encoded lines. If such a body holds NUL bytes after all, the test below still sends
    // it to hex.
    const bool textual = type.empty() || StartsWithNoCase(type, "text/") || StartsWithNoCase(type, "multipart/") ||
                         StartsWithNoCase(type, "message/") ||
                         !HeaderValue(headers, "Content-Transfer-Encoding").empty();
    if (!textual || body.find('\0') != std::string_view::npos) {
        for (std::string &l : HexLines(Bytes(v.data() + kHead + boundaryLen + headersLen, body.size())))
            lines.push_back(std::move(l));
        return lines;
    }
    for (std::string_view l : SplitLines(body)) lines.push_back(EscapeKeepingUtf8(l));
    return lines;
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Iterating as unsigned char keeps bytes from 0x80 up from comparing as negative. Each byte is
    // judged alone, so C3 A9 becomes \xC3\xA9, where EscapeKeepingUtf8 would keep the character.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') EscapeByte(c, &out);
        else out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string TypeName(WORD type) {
    switch (type) {
        case TYPE_INVALID_OR_UNKNOWN: return "UNKNOWN";
        case TYPE_COMPOSITE: return "COMPOSITE";
        case TYPE_OBJECT: return "OBJECT";
        case TYPE_NOTEREF_LIST: return "NOTEREF_LIST";
        case TYPE_VIEW_FORMAT: return "VIEW_FORMAT";
        case TYPE_NOTELINK_LIST: return "NOTELINK_LIST";
        case TYPE_SIGNATURE: return "SIGNATURE";
        case TYPE_MIME_PART: return "MIME_PART";
        case TYPE_NUMBER: return "NUMBER";
        case TYPE_NUMBER_RANGE: return "NUMBER_RANGE";
        case TYPE_TIME: return "TIME";
        case TYPE_TIME_RANGE: return "TIME_RANGE";
        case TYPE_TEXT: return "TEXT";
        case TYPE_TEXT_LIST: return "TEXT_LIST";
        case TYPE_RFC822_TEXT: return "RFC822_TEXT";
        case TYPE_FORMULA: return "FORMULA";
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "TYPE 0x%04X", type);
            return buf;
        }
    }
}

std::string FlagNames(WORD flags) {
    static const struct {
        WORD bit;
        const char *name;
    } kFlags[] = {{ITEM_SIGN, "sign"},       {ITEM_SEAL, "seal"},   {ITEM_SUMMARY, "summary"},
                  {ITEM_READWRITERS, "authors"}, {ITEM_NAMES, "names"}, {ITEM_PROTECTED, "protected"},
                  {ITEM_READERS, "readers"}};
    std::string s;
    // Collects the bits that no name covers, so that none vanishes from the output: summary with
    // an unnamed bit 0x0100 gives "summary,0x0100". Names come in table order, whatever the bits'
    // values.
    WORD rest = flags;
    for (const auto &f : kFlags) {
        if (!(flags & f.bit)) continue;
        s += (s.empty() ? "" : ",") + std::string(f.name);
        rest &= static_cast<WORD>(~f.bit);
    }
    if (rest) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%04X", rest);
        s += (s.empty() ? "" : ",") + std::string(buf);
    }
    return s.empty() ? "-" : s;
}

std::string ClassName(WORD noteClass) {
    std::string stub = noteClass & NOTE_CLASS_NOTIFYDELETION ? " (deleted)" : "";
    // The switch compares the whole masked value, so a combination of several classes matches no
    // name and is shown in hex. The deletion suffix is added in either case.
    switch (noteClass & NOTE_CLASS_ALL) {
        case NOTE_CLASS_DOCUMENT: return "document" + stub;
        case NOTE_CLASS_INFO: return "info" + stub;
        case NOTE_CLASS_FORM: return "form" + stub;
        case NOTE_CLASS_VIEW: return "view" + stub;
        case NOTE_CLASS_ICON: return "icon" + stub;
        case NOTE_CLASS_DESIGN: return "design" + stub;
        case NOTE_CLASS_ACL: return "acl" + stub;
        case NOTE_CLASS_FILTER: return "filter" + stub;
        case NOTE_CLASS_FIELD: return "field" + stub;
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%04X", noteClass & NOTE_CLASS_ALL);
            return buf + stub;
        }
    }
}

// One decoded line per CD record; offsets count from the start of the stored value, so
// the first record (after the type word) is at 2.
std::vector<std::string> FormatCompositeValue(Bytes value) {
    std::string text = cddecode::DecodeCompositeRecords(value.data(), value.size(), 2);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a line end runs to the end of the text; start then passes the size
        // and the loop stops. Empty lines are dropped.
        if (nl == std::string::npos) nl = text.size();
        if (nl > start) lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Each type but composite, MIME and those shown as hex gives exactly one line. Values too short
// for their fixed part are reported as damaged or shown as hex, not read past their end.
std::vector<std::string> FormatValue(WORD type, Bytes v) {
    auto one = [](std::string s) { return std::vector<std::string>{std::move(s)}; };
    switch (type) {
        case TYPE_TEXT:
            return one("\"" + ShowText(std::string_view(reinterpret_cast<const char *>(v.data()), v.size())) + "\"");
        case TYPE_TEXT_LIST: {
            std::vector<std::string> parts;
            if (v.size() < 2) return one("(damaged)");
            WORD n = Word(v, 0);
            // The count is followed by one length word per entry and then by the texts without
            // gaps: with two entries the lengths lie at 2 and 4, and the first text at 6.
            size_t at = 2 + static_cast<size_t>(n) * 2;
            for (WORD i = 0; i < n; ++i) {
                // Checks the length word before it is read, and the text position before the next
                // test subtracts it from the size, which would otherwise wrap. One bad entry
                // discards the whole list.
                if (2 + (i + 1) * 2u > v.size() || at > v.size()) return one("(damaged)");
                WORD len = Word(v, 2 + i * 2);
                if (len > v.size() - at) return one("(damaged)");
                parts.push_back("\"" + ShowText(std::string_view(reinterpret_cast<const char *>(v.data() + at), len)) +
                                "\"");
                at += len;
            }
            return one(Join(parts, "; "));
        }
        case TYPE_NUMBER:
            return v.size() >= 8 ? one(Number(v, 0)) : one("(damaged)");
        case TYPE_TIME:
            return v.size() >= 8 ? one(Time(v, 0)) : one("(damaged)");
        case TYPE_NUMBER_RANGE:
        case TYPE_TIME_RANGE: {
            if (v.size() < 4) return one("(damaged)");
            bool time = type == TYPE_TIME_RANGE;
            // Two count words come first, then the single values of 8 bytes, then the pairs of 16.
            // One of each takes 28 bytes, with the pair at 12. at carries on from the first loop
            // into the second, so their order must stay; a short value shows just the entries that
            // fit.
            size_t list = Word(v, 0), ranges = Word(v, 2), at = 4;
            std::vector<std::string> parts;
            for (size_t i = 0; i < list && at + 8 <= v.size(); ++i, at += 8)
                parts.push_back(time ? Time(v, at) : Number(v, at));
            for (size_t i = 0; i < ranges && at + 16 <= v.size(); ++i, at += 16)
                parts.push_back((time ? Time(v, at) : Number(v, at)) + " - " +
                                (time ? Time(v, at + 8) : Number(v, at + 8)));
            return one(Join(parts, "; "));
        }
        case TYPE_NOTEREF_LIST:
            return one(Join(Entries(v, 16, [&](size_t at) { return Unid(v, at); }), "; "));
        case TYPE_NOTELINK_LIST:
            // An entry of 40 bytes is an 8-byte id followed by two 16-byte ones at 8 and 24,
            // printed with slashes between them.
            return one(Join(Entries(v, 40,
                                    [&](size_t at) {
                                        return Hex8(Dword(v, at + 4)) + Hex8(Dword(v, at)) + "/" + Unid(v, at + 8) +
                                               "/" + Unid(v, at + 24);
                                    }),
                            "; "));
        case TYPE_OBJECT: {
            if (v.size() < FILEOBJECT_CANONICAL_SIZE) return HexLines(v);
            FILEOBJECT fo;
            ZVPFileObjectRead(v.data(), &fo);
            // The name follows the fixed part; its stated length is capped at the bytes that
            // remain.
            size_t nameLen = std::min<size_t>(fo.FileNameLength, v.size() - FILEOBJECT_CANONICAL_SIZE);
            std::string name(reinterpret_cast<const char *>(v.data() + FILEOBJECT_CANONICAL_SIZE), nameLen);
            char buf[160];
            std::snprintf(buf, sizeof buf, "%u bytes, object %u, host 0x%04X, compression %u, modified ",
                          fo.FileSize, fo.RRV, fo.HostType, fo.CompressionType);
            // Time reads from bytes, so the timestamp is copied out of the structure into a small
            // buffer for it.
            TIMEDATE t = fo.FileModified;
            uint8_t raw[8];
            std::memcpy(raw, &t, 8);
            return one("file \"" + ShowText(name) + "\", " + buf + Time(Bytes(raw, 8), 0));
        }
        case TYPE_FORMULA:
            // The order matters: at least 6 bytes are needed before the 4-byte mark and the length
            // word may be read, and the text must fit in the rest. Whatever fails a test is shown
            // as hex.
            if (v.size() >= 6 && std::memcmp(v.data(), "ZVF1", 4) == 0 && Word(v, 4) <= v.size() - 6)
                return one("formula \"" +
                           ShowText(std::string_view(reinterpret_cast<const char *>(v.data() + 6), Word(v, 4))) + "\"");
            return HexLines(v);
        case TYPE_COMPOSITE:
            return FormatCompositeValue(v);
        case TYPE_MIME_PART:
            return FormatMimePart(v);
        default:
            return HexLines(v);
    }
}

}  // namespace nsftool
