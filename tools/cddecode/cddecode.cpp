// Decoding of canonical CD records into one text line each, field by field from the
// layer's layout table (zvp/odslayout.h).
#include "tools/cddecode/cddecode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "zvp/odslayout.h"

namespace cddecode {

namespace {

using Bytes = std::span<const unsigned char>;

// Turns a buffer of canonical records into text, one line per record, by walking the buffer,
// reading each header, and printing the fields a layout table lists. DecodeCompositeValue checks
// the type word and hands the rest to DecodeCompositeRecords, which tests each length before
// DecodeRecord touches the body. DecodeRecord prints the fields through AppendField and
// AppendNumber, then passes the remaining bytes to AppendTail, which picks a reading by signature.
// The helpers append to one shared output string and mostly index their spans unchecked, so the
// length tests must come first.
constexpr size_t kHexShown = 16;  // bytes shown of a binary run

// Reads little-endian whatever the host order is: bytes 34 12 give 0x1234. There is no bounds
// check, so the caller must hold at + 2 bytes.
WORD Get16(Bytes b, size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }

// Each byte is widened to DWORD before its shift, because a plain byte promotes to signed int and
// a top byte of 0x80 or more would reach the sign bit.
DWORD Get32(Bytes b, size_t at) {
    return static_cast<DWORD>(b[at]) | (static_cast<DWORD>(b[at + 1]) << 8) | (static_cast<DWORD>(b[at + 2]) << 16) |
           (static_cast<DWORD>(b[at + 3]) << 24);
}

void Appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats through a fixed buffer, so one call adds at most 159 characters. Text of open length
// goes through AppendQuoted instead, which adds it byte by byte.
void Appendf(std::string &out, const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, not what it stored, so the count
    // is capped at the buffer less its NUL. A negative result, a format error, adds nothing.
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// Text between quotes with C escapes; bytes above 0x7E (LMBCS) as \xHH.
void AppendQuoted(std::string &out, Bytes text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Control bytes without a case of their own also end up as hex, so byte 0x01
                // prints as \x01 and a record can never break its line.
                if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
                else Appendf(out, "\\x%02X", c);
        }
    }
    out += '"';
}

// Text up to its first NUL (a fixed char array).
void AppendCString(std::string &out, Bytes field) {
    // The scan also stops at the end of the field, so an array filled to its last byte needs no
    // NUL. Bytes after the first NUL are not shown.
    size_t n = 0;
    while (n < field.size() && field[n] != 0) ++n;
    AppendQuoted(out, field.first(n));
}

// The full size comes first and then at most kHexShown bytes, so a cut run still tells its length:
// 20 bytes give "<20 bytes:", sixteen values and " ...>". An empty run gives "<0 bytes>".
void AppendHex(std::string &out, Bytes b) {
    Appendf(out, "<%zu bytes", b.size());
    if (!b.empty()) out += ':';
    for (size_t i = 0; i < b.size() && i < kHexShown; ++i) Appendf(out, " %02X", b[i]);
    if (b.size() > kHexShown) out += " ...";
    out += '>';
}

// NULs, tabs and line ends are allowed but do not count as text by themselves, so a run of zeros
// is shown in hex. A single other byte outside 0x20 to 0x7E makes the whole run hex.
bool LooksLikeText(Bytes b) {
    if (b.empty()) return false;
    bool printable = false;
    for (unsigned char c : b) {
        if (c >= 0x20 && c < 0x7F) printable = true;
        else if (c != 0 && c != '\n' && c != '\r' && c != '\t') return false;
    }
    return printable;
}

// A run of bytes after the fixed part: quoted when it reads as text, hex otherwise.
void AppendData(std::string &out, const char *name, Bytes b) {
    // An empty run leaves out the name as well, so callers can pass whatever remains without
    // testing it.
    if (b.empty()) return;
    Appendf(out, " %s=", name);
    if (LooksLikeText(b)) AppendQuoted(out, b);
    else AppendHex(out, b);
}

void AppendFontId(std::string &out, DWORD font) {
    BYTE a = FONT_ATTRIB(font);
    std::string attrs;
    auto add = [&attrs](const char *s) {
        if (!attrs.empty()) attrs += '+';
        attrs += s;
    };
    if (a & FONT_ATTRIB_BOLD) add("bold");
    if (a & FONT_ATTRIB_ITALIC) add("italic");
    if (a & FONT_ATTRIB_UNDERLINE) add("underline");
    if (a & FONT_ATTRIB_STRIKEOUT) add("strike");
    // With the effect bit set, bits 0x10 and 0x20 select which effect it is, so superscript and
    // subscript are tested only in the other branch. The one combination left over prints as
    // effect0xB0.
    if (a & FONT_ATTRIB_EFFECT) {
        switch (a & 0xB0) {
            case FONT_ATTRIB_SHADOW: add("shadow"); break;
            case FONT_ATTRIB_EMBOSS: add("emboss"); break;
            case FONT_ATTRIB_EXTRUDE: add("extrude"); break;
            default: add("effect0xB0"); break;
        }
    } else {
        if (FONT_IS_SUPER(a)) add("super");
        if (FONT_IS_SUB(a)) add("sub");
    }
    // This bit has no name here and is printed as a number so that it is not lost.
    if (a & 0x40) add("0x40");
    if (attrs.empty()) attrs = "plain";
    Appendf(out, "face%u/%s/%upt/color%u", FONT_FACE(font), attrs.c_str(), FONT_SIZE(font), FONT_COLOR(font));
}

void AppendColorValue(std::string &out, Bytes b) {
    WORD flags = Get16(b, 0);
    Appendf(out, "#%02x%02x%02x", b[2], b[3], b[4]);
    // The whole flag word is compared, so an extra bit beside the RGB one is shown too.
    if (flags != COLOR_VALUE_FLAGS_ISRGB) Appendf(out, "/0x%04X", flags);
    if (b[5] != 0) Appendf(out, "/spare%u", b[5]);
}

// The second DWORD is printed first, giving 16 digits with the high half in front: bytes 01 00 00
// 00 02 00 00 00 read 0000000200000001.
void AppendTimedate(std::string &out, Bytes b) { Appendf(out, "%08X%08X", Get32(b, 4), Get32(b, 0)); }

void AppendUnid(std::string &out, Bytes b) {
    AppendTimedate(out, b.subspan(0, 8));
    AppendTimedate(out, b.subspan(8, 8));
}

// Needs 40 bytes: 8 for the first id, then two of 16, parted by slashes.
void AppendNoteLink(std::string &out, Bytes b) {
    AppendTimedate(out, b.subspan(0, 8));
    out += '/';
    AppendUnid(out, b.subspan(8, 16));
    out += '/';
    AppendUnid(out, b.subspan(24, 16));
}

void AppendLengthValue(std::string &out, Bytes b) {
    WORD flags = Get16(b, 0);
    // Auto wins over inherit when both bits are set, and in either case the number and unit are
    // not printed.
    if (flags & CDLENGTH_AUTO) {
        out += "auto";
    } else if (flags & CDLENGTH_INHERIT) {
        out += "inherit";
    } else {
        double v;
        // Copied rather than read through a pointer, since a record may start at an address that
        // is not aligned for a double.
        std::memcpy(&v, b.data() + 8, sizeof v);
        static const char *const kUnits[] = {"", "tw", "px", "%", "em", "ex", "ch"};
        BYTE units = b[16];
        Appendf(out, "%g%s", v, units < std::size(kUnits) ? kUnits[units] : "?");
        // A unit beyond the table keeps its number after the question mark: value 12 with unit 9
        // prints as 12?9.
        if (units >= std::size(kUnits)) Appendf(out, "%u", units);
    }
    // Flag bits without a name are shown rather than dropped.
    if (flags & ~(CDLENGTH_AUTO | CDLENGTH_INHERIT)) Appendf(out, "/0x%04X", flags);
}

// Numbers that are bit sets read better in hex.
bool IsBitField(std::string_view name) {
    // The decision rests on the field's name in the layout table, so renaming a field there can
    // change how its value is printed. The names listed singly are bit sets that contain neither
    // word.
    return name.find("Flags") != std::string_view::npos || name.find("Bits") != std::string_view::npos ||
           name == "Border" || name == "v42Border" || name == "TabTypes" || name == "ListDelim" ||
           name == "ExtMarker";
}

bool IsReserved(std::string_view name) { return name.starts_with("Reserved") || name.starts_with("Spare"); }

bool AllZero(Bytes b) {
    return std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; });
}

// Prints one element, whose bytes are exactly `b`. AppendField calls it once for a single value
// and once per element for an array.
void AppendNumber(std::string &out, const ODSFIELD &f, Bytes b) {
    std::string_view name = f.Name;
    switch (f.Kind) {
        case ODSF_BYTE:
            Appendf(out, IsBitField(name) ? "0x%02X" : "%u", b[0]);
            break;
        case ODSF_WORD:
            Appendf(out, IsBitField(name) ? "0x%04X" : "%u", Get16(b, 0));
            break;
        case ODSF_SWORD:
            // The cast to a signed 16-bit type must come before the widening: bytes FF FF print as
            // -1, not 65535.
            Appendf(out, "%d", static_cast<int16_t>(Get16(b, 0)));
            break;
        case ODSF_DWORD: {
            DWORD v = Get32(b, 0);
            // The bit set test comes before the colour test, so a name that has both words prints
            // as plain hex.
            if (IsBitField(name)) Appendf(out, "0x%08X", v);
            else if (name.find("Color") != std::string_view::npos) {  // a colour word, 0x00BBGGRR
                // Red sits in the lowest byte, so 0x000000FF prints as #ff0000. A top byte that is
                // not zero follows separately.
                Appendf(out, "#%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
                if (v >> 24) Appendf(out, "/0x%02X", v >> 24);
            } else Appendf(out, "%u", v);
            break;
        }
        case ODSF_LONG:
            Appendf(out, "%d", static_cast<int32_t>(Get32(b, 0)));
            break;
        case ODSF_DOUBLE: {
            double v;
            std::memcpy(&v, b.data(), sizeof v);
            Appendf(out, "%g", v);
            break;
        }
        case ODSF_FONTID: AppendFontId(out, Get32(b, 0)); break;
        case ODSF_COLOR_VALUE: AppendColorValue(out, b); break;
        case ODSF_LENGTH_VALUE: AppendLengthValue(out, b); break;
        case ODSF_NFMT:
            Appendf(out, "%u/%u/0x%02X", b[0], b[1], b[2]);
            if (b[3]) Appendf(out, "/%u", b[3]);  // the unused byte, when it is not zero
            break;
        case ODSF_TFMT: Appendf(out, "%u/%u/%u/%u", b[0], b[1], b[2], b[3]); break;
        case ODSF_TIMEDATE: AppendTimedate(out, b); break;
        case ODSF_UNID: AppendUnid(out, b); break;
        case ODSF_NOTELINK: AppendNoteLink(out, b); break;
        // A kind with no case here still shows its bytes.
        default: AppendHex(out, b); break;
    }
}

// One field of the fixed part; `b` holds exactly its bytes.
void AppendField(std::string &out, const ODSFIELD &f, Bytes b) {
    // The signature and length are already in the start of the line, so the header field is
    // skipped.
    if (f.Kind == ODSF_BSIG || f.Kind == ODSF_WSIG || f.Kind == ODSF_LSIG) return;
    std::string_view name = f.Name;
    if (IsReserved(name)) {
        // Reserved bytes that are not zero are shown in hex whatever their kind, so unexpected
        // content stands out in the line.
        if (AllZero(b)) return;
        Appendf(out, " %s=", f.Name);
        AppendHex(out, b);
        return;
    }
    Appendf(out, " %s=", f.Name);
    if ((name == "Signature" || name == "OwnerSig") && f.Kind == ODSF_WORD) {
        // The signature of a bracketed construct or an owner record: by name.
        WORD sig = Get16(b, 0);
        const CDSIGNATUREINFO *info = ZVPCDSignature(sig);
        Appendf(out, (sig >> 8) == 0xFF ? "%s(0x%04X)" : "%s(0x%02X)", info ? info->Name : "UNKNOWN", sig);
        return;
    }
    // Must come before the count test, because for characters the count is the size of the array
    // and the whole field is one text.
    if (f.Kind == ODSF_CHAR) {
        AppendCString(out, b);
        return;
    }
    if (f.Count == 1) {
        AppendNumber(out, f, b);
        return;
    }
    // Arrays: elements in brackets, trailing zero elements left out.
    size_t n = f.Count;
    while (n > 0 && AllZero(b.subspan((n - 1) * f.CanonicalWidth, f.CanonicalWidth))) --n;
    out += '[';
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        AppendNumber(out, f, b.subspan(i * f.CanonicalWidth, f.CanonicalWidth));
    }
    out += ']';
}

// Texts separated by NULs (link comments and hints, hotspot data).
void AppendTexts(std::string &out, const char *name, Bytes b) {
    if (b.empty()) return;
    Appendf(out, " %s=[", name);
    size_t start = 0;
    bool first = true;
    // A NUL ends a text rather than starting another, so "a", NUL, "b", NUL gives two texts and no
    // empty third. Two NULs in a row do give an empty text between them, and a last text without a
    // NUL is still taken.
    while (start < b.size()) {
        size_t end = start;
        while (end < b.size() && b[end] != 0) ++end;
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, b.subspan(start, end - start));
        start = end + 1;
    }
    out += ']';
}

// Resource reference tail: server hint, file hint, then what the type says.
void AppendResourceTail(std::string &out, Bytes rec, Bytes tail) {
    // These offsets lie in the fixed part and count from the start of the record. DecodeRecord has
    // already made sure that the part is complete.
    DWORD flags = Get32(rec, 4);
    WORD type = Get16(rec, 8);
    WORD length1 = Get16(rec, 12);
    WORD serverLen = Get16(rec, 14);
    WORD fileLen = Get16(rec, 16);
    size_t at = 0;
    // Cuts the next n bytes off the tail. Since `at` never passes the end, comparing n with what
    // is left cannot wrap; on failure neither `at` nor the piece changes.
    auto take = [&](size_t n, Bytes *piece) {
        if (n > tail.size() - at) return false;
        *piece = tail.subspan(at, n);
        at += n;
        return true;
    };
    Bytes server, file;
    // The hints are stored one after the other, server first, so the order of the calls matters.
    // If the server hint does not fit, the file hint is not tried.
    bool ok = take(serverLen, &server) && take(fileLen, &file);
    if (ok && !server.empty()) AppendData(out, "server", server);
    if (ok && !file.empty()) AppendData(out, "file", file);
    if (ok) {
        Bytes piece;
        switch (type) {
            case CDRESOURCE_TYPE_URL:
            case CDRESOURCE_TYPE_ACTION:
                ok = take(length1, &piece);
                if (ok) AppendData(out, type == CDRESOURCE_TYPE_URL ? "url" : "action", piece);
                break;
            case CDRESOURCE_TYPE_NOTELINK:
                // The flag decides whether a whole link or a two-byte index stands here. The
                // anchor text of length1 bytes follows either one.
                if (flags & CDRESOURCE_FLAGS_NOTELINKINLINE) {
                    ok = take(sizeof(NOTELINK), &piece);
                    if (ok) {
                        out += " link=";
                        AppendNoteLink(out, piece);
                    }
                } else {
                    ok = take(2, &piece);
                    if (ok) Appendf(out, " index=%u", Get16(piece, 0));
                }
                if (ok) ok = take(length1, &piece);
                if (ok) AppendData(out, "anchor", piece);
                break;
            case CDRESOURCE_TYPE_NAMEDELEMENT:
                ok = take(8, &piece);
                if (ok) {
                    out += " replica=";
                    AppendTimedate(out, piece);
                    // The piece is reused for the name, which starts right after the 8 bytes of
                    // the replica id.
                    ok = take(length1, &piece);
                }
                if (ok) AppendData(out, "name", piece);
                break;
            default:
                break;
        }
    }
    // Pieces that did fit are already on the line and stay there; the rest is not shown, as its
    // borders are unknown.
    if (!ok) {
        out += " ERROR the resource lengths run past the record";
        return;
    }
    // Whatever the lengths did not claim is still shown. For a type without a case that is
    // everything after the two hints.
    AppendData(out, "tail", tail.subspan(at));
}

// Bytes after the fixed part (and the extension fields), by signature.
void AppendTail(std::string &out, const CDSIGNATUREINFO &info, Bytes rec, size_t fixed) {
    // `fixed` is the end of the last field printed, which may lie past the fixed part when
    // extension fields were decoded.
    Bytes tail = rec.subspan(fixed);
    if (tail.empty()) return;
    switch (info.Signature) {
        case SIG_CD_TEXT:
        case SIG_CD_RTLTEXT:
            out += " text=";
            AppendQuoted(out, tail);
            return;
        case SIG_CD_LINK:
        case SIG_CD_LINKEXPORT2:
            AppendTexts(out, "texts", tail);
            return;
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_V4HOTSPOTBEGIN:
        case SIG_CD_HOTSPOTBEGIN_FF74:
        case SIG_CD_HOTSPOTBEGIN_FF7E:
            // Data that reads as text is split at its NULs; anything else falls to hex through
            // AppendData.
            if (LooksLikeText(tail)) AppendTexts(out, "data", tail);
            else AppendData(out, "data", tail);
            return;
        case SIG_CD_FONTTABLE: {
            WORD fonts = Get16(rec, 4);
            // The stored count is limited to the faces that fit, so a count of 5 with room for 3
            // prints 3. Bytes beyond them appear as the tail.
            size_t n = std::min<size_t>(fonts, tail.size() / sizeof(CDFACE));
            out += " faces=[";
            for (size_t i = 0; i < n; ++i) {
                Bytes face = tail.subspan(i * sizeof(CDFACE), sizeof(CDFACE));
                Appendf(out, "%s%u/0x%02X/", i ? "," : "", face[0], face[1]);
                AppendCString(out, face.subspan(2));
            }
            out += ']';
            AppendData(out, "tail", tail.subspan(n * sizeof(CDFACE)));
            return;
        }
        case SIG_CD_STYLENAME:
            // The font id is there only when the flag in the fixed part says so. It is cut off
            // before the break, so the rest prints once, as the tail.
            if ((Get32(rec, 4) & STYLE_FLAG_FONTID) && tail.size() >= 4) {
                out += " StyleFontID=";
                AppendFontId(out, Get32(tail, 0));
                tail = tail.subspan(4);
            }
            break;
        case SIG_CD_COLOR:
        case SIG_CD_BACKGROUNDCOLOR:
        case SIG_CD_CELLCOLOR:
            if (tail.size() >= sizeof(COLOR_VALUE)) {
                out += " Color2=";
                AppendColorValue(out, tail);
                tail = tail.subspan(sizeof(COLOR_VALUE));
            }
            break;
        case SIG_CD_DATAFLAGS: {
            WORD count = Get16(rec, 2);
            size_t n = std::min<size_t>(count, tail.size() / 4);
            out += " Values=[";
            for (size_t i = 0; i < n; ++i) Appendf(out, "%s0x%08X", i ? "," : "", Get32(tail, i * 4));
            out += ']';
            tail = tail.subspan(n * 4);
            break;
        }
        // Segment data goes straight to hex, even when its bytes would pass for text, which keeps
        // large segments to a short sample.
        case SIG_CD_IMAGESEGMENT:
        case SIG_CD_FILESEGMENT:
        case SIG_CD_BITMAPSEGMENT:
        case SIG_CD_METASEG_9A:
        case SIG_CD_WINMETASEG:
        case SIG_CD_METASEG_9C:
        case SIG_CD_BLOBPART:
        case SIG_CD_BLOBPART_FF65:
            out += " data=";
            AppendHex(out, tail);
            return;
        case SIG_CD_RESOURCE:
        case SIG_CD_BACKGROUNDRESOURCE:
        case SIG_CD_BORDERRESOURCE:
        case SIG_CD_RESOURCE_FF71:
        case SIG_CD_RESOURCE_FF78:
            AppendResourceTail(out, rec, tail);
            return;
        default:
            break;
    }
    AppendData(out, "tail", tail);
}

const char *FormName(BYTE form) {
    return form == CD_HEADER_WORD ? "word" : form == CD_HEADER_LONG ? "long" : "byte";
}

// The first field of a layout tells which header form it was written for. Without a layout, or
// when that field is no signature, the result is 0.
WORD LayoutForm(const ODSLAYOUT *layout) {
    if (!layout || layout->FieldCount == 0) return 0;
    switch (layout->Fields[0].Kind) {
        case ODSF_BSIG: return CD_HEADER_BYTE;
        case ODSF_WSIG: return CD_HEADER_WORD;
        case ODSF_LSIG: return CD_HEADER_LONG;
        default: return 0;
    }
}

// Writes neither a line end nor a trailing space: each later piece brings its own leading space,
// and the caller ends the line.
void AppendLineStart(std::string &out, size_t offset, const CDHEADERINFO &h, const CDSIGNATUREINFO *info) {
    Appendf(out, "%05zu %s ", offset, info ? info->Name : "UNKNOWN");
    Appendf(out, h.Form == CD_HEADER_WORD ? "0x%04X" : "0x%02X", h.Signature);
    Appendf(out, " len=%u", h.Length);
}

// One whole record (rec.size() == its stored length).
void DecodeRecord(std::string &out, const CDHEADERINFO &h, Bytes rec) {
    const CDSIGNATUREINFO *info = ZVPCDSignature(h.Signature);
    const ODSLAYOUT *fixedLayout = info ? info->Layout : nullptr;
    // A layout fits only the header form it describes, since another form moves the fields that
    // follow. On a mismatch the body is shown unparsed, with the form named when the signature is
    // known.
    if (!info || !fixedLayout || LayoutForm(fixedLayout) != h.Form) {
        if (info && fixedLayout) Appendf(out, " (%s form)", FormName(h.Form));
        AppendData(out, "body", rec.subspan(h.HeaderSize));
        return;
    }
    // Longer records decode the extension fields too, as far as they fit.
    const ODSLAYOUT *layout = info->Extended ? info->Extended : fixedLayout;
    size_t decoded = 0;
    for (WORD i = 0; i < layout->FieldCount; ++i) {
        const ODSFIELD &f = layout->Fields[i];
        size_t size = static_cast<size_t>(f.Count) * f.CanonicalWidth;
        // Stops at the first field that does not fit whole. If the fields end at 8, the next needs
        // 4 bytes and the record has 10, the last 2 go to AppendTail.
        if (f.CanonicalOffset + size > rec.size()) break;
        AppendField(out, f, rec.subspan(f.CanonicalOffset, size));
        decoded = f.CanonicalOffset + size;
    }
    // Fields that fit have been printed by now. Returning here also protects AppendTail, which
    // reads counts and flags at fixed offsets.
    if (rec.size() < fixedLayout->CanonicalSize) {
        Appendf(out, " ERROR shorter than its fixed part (%u)", fixedLayout->CanonicalSize);
        return;
    }
    AppendTail(out, *info, rec, decoded);
}

}  // namespace

std::string DecodeCompositeRecords(const unsigned char *records, size_t length, size_t baseOffset) {
    std::string out;
    // A null pointer counts as no records and gives an empty string, not an error.
    if (!records) length = 0;
    Bytes all(records, length);
    size_t pos = 0;
    while (pos < all.size()) {
        Bytes left = all.subspan(pos);
        size_t offset = baseOffset + pos;
        CDHEADERINFO h{};
        // FALSE asks for the canonical header layout, not the native one. The size is capped
        // because the parameter is a DWORD while the buffer's length is a size_t.
        if (!ZVPCDReadHeader(left.data(), static_cast<DWORD>(std::min<size_t>(left.size(), 0xFFFFFFFFu)), FALSE,
                             &h)) {
            Appendf(out, "%05zu ERROR %zu byte(s) left, too few for a record header\n", offset, left.size());
            break;
        }
        const CDSIGNATUREINFO *info = ZVPCDSignature(h.Signature);
        // This must be caught before decoding: the body is cut at the header size, and a length of
        // 0 would leave `pos` where it is and loop forever.
        if (h.Length < h.HeaderSize) {
            AppendLineStart(out, offset, h, info);
            Appendf(out, " ERROR length below the header size (%u)\n", h.HeaderSize);
            break;
        }
        // Decoding ends here because the start of a next record can only be found from this
        // length.
        if (h.Length > left.size()) {
            AppendLineStart(out, offset, h, info);
            Appendf(out, " ERROR runs past the end of the item (%zu bytes left)\n", left.size());
            break;
        }
        AppendLineStart(out, offset, h, info);
        DecodeRecord(out, h, left.first(h.Length));
        out += '\n';
        pos += h.Length;
        // The next record starts at an even distance: one at 2 with length 13 ends at 15 and the
        // next is read at 16. The pad byte is not part of the length, and the last record may lack
        // it.
        if ((h.Length & 1) && pos < all.size()) ++pos;  // the pad byte of an odd record
    }
    return out;
}

std::string DecodeCompositeValue(const unsigned char *value, size_t length) {
    if (!value || length < 2) return "00000 ERROR no type word\n";
    WORD type = static_cast<WORD>(value[0] | (value[1] << 8));
    if (type != TYPE_COMPOSITE) {
        std::string out;
        Appendf(out, "00000 ERROR not a composite value (type 0x%04X)\n", type);
        return out;
    }
    // A base of 2 makes the printed offsets count from the type word. A value holding nothing but
    // that word gives an empty string.
    return DecodeCompositeRecords(value + 2, length - 2, 2);
}

}  // namespace cddecode
