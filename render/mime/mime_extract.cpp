// Extraction of a MIME text part into one text for the HTML import: part choice, transfer
// decoding with UTF-8 tracking and HTML entities, and translation of other character sets
// into UTF-8. Beside it the plain-text part as rich text takes it: line ends as line
// breaks, no markup, every character set translated into LMBCS.
#include "render/mime/mime_extract.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "toolkit/session/byte_scan.h"
#include "render/html/text_translation.h"
#include "render/html/text_translation_chars.h"
#include "render/mime/icu_charsets.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/meta_charset.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_parts.h"
#include "render/mime/mime_text.h"
#include "toolkit/encode/attachments.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

char replacementproperties[REPLACEMENT_PROPERTIES_SIZE];

namespace {

constexpr STATUS kOutOfMemory = 263;
constexpr STATUS kCharsetUnavailable = 257;
constexpr size_t kAttachmentNameChars = 63;
constexpr size_t kCharsetNameLimit = 20;  // names this long or longer are not passed on
constexpr size_t kWholePiece = 1537;      // translated at once below this many bytes
constexpr WORD kPieceChars = 1024;
// Room for a translated piece: a byte can become three LMBCS bytes (a piece of fewer than
// kWholePiece bytes) and a character of four bytes six (a piece of kPieceChars characters).
constexpr WORD kPieceOutput = 6 * kPieceChars + 1;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr WORD kUtf7 = 170;  // seven-bit text whose ASCII bytes are not all themselves

// The HTML entity name of a code point from 160 to 255, from the renderer's entity table
// (indexed once: stray bytes may be many).
const char *Latin1EntityName(unsigned char code) {
    static const auto names = [] {
        std::array<const char *, 96> index{};
        for (const html_entity *e = entities; e->name; ++e)
            if (e->code_point >= 160 && e->code_point <= 255 && !index[e->code_point - 160])
                index[e->code_point - 160] = e->name;
        return index;
    }();
    return code >= 160 ? names[code - 160] : nullptr;
}

enum class Transfer { kNone, kQuotedPrintable, kBase64, kBinary };

// Continuation bytes a UTF-8 lead byte announces; 0 for any other byte.
int ContinuationsOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF4) return 3;
    return 0;
}

// Length of the complete UTF-8 sequence that starts at `at`; 0 when there is none.
size_t CompleteSequence(std::string_view data, size_t at) {
    const size_t length = ContinuationsOf(static_cast<unsigned char>(data[at])) + 1;
    if (length == 1 || at + length > data.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(data[at + k]) & 0xC0) != 0x80) return 0;
    return length;
}

// The text being decoded. The output grows as needed: an entity is up to eight bytes for
// one input byte, so no fixed multiple of the input bounds it. Under UTF-8 handling a
// sequence is held until it is complete; a lead byte that its continuation bytes do not
// follow is as stray as any other high byte and written as an entity.
struct Decoder {
    bool plainText = false;
    bool utf8 = true;  // UTF-8 handling: the charset is UTF-8 or ASCII, or none is named
    std::string out;
    unsigned char sequence[4] = {};
    int held = 0;      // bytes of the sequence held
    int length = 0;    // bytes the sequence needs

    void Entity(unsigned char b) {
        char text[16];
        const char *name = Latin1EntityName(b);
        int n = name ? std::snprintf(text, sizeof text, "&%s;", name)
                     : std::snprintf(text, sizeof text, "&#%u;", static_cast<unsigned>(b));
        out.append(text, n);
    }
    void ReleaseStray() {
        for (int i = 0; i < held; ++i) Entity(sequence[i]);
        held = length = 0;
    }
    // A byte of the text itself.
    void Tracked(unsigned char b) {
        if (!utf8) {
            out.push_back(static_cast<char>(b));
            return;
        }
        if (held) {
            if ((b & 0xC0) == 0x80) {
                sequence[held++] = b;
                if (held == length) {
                    out.append(reinterpret_cast<const char *>(sequence), held);
                    held = length = 0;
                }
                return;
            }
            ReleaseStray();
        }
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (int more = ContinuationsOf(b)) {
            sequence[0] = b;
            held = 1;
            length = more + 1;
        } else {
            Entity(b);
        }
    }
    // Bytes copied as they stand (a sequence being held takes what continues it).
    void Run(const char *p, size_t n) {
        for (; n && held; ++p, --n) Tracked(static_cast<unsigned char>(*p));
        out.append(p, n);
    }
    // Text the decoder writes in place of a line end or tab.
    void Mark(std::string_view text) {
        if (held) ReleaseStray();
        out.append(text);
    }
    void Finish() {
        if (held) ReleaseStray();
    }
};

bool StartsWithNoCaseAt(std::string_view text, size_t at, std::string_view word) {
    return at <= text.size() && FindNoCase(text.substr(at, word.size()), word) == 0;
}

void DecodeQuotedPrintable(std::string_view body, Decoder &d) {
    size_t i = body.size() > 9 && StartsWithNoCaseAt(body, 0, "=EF=BB=BF") ? 9 : 0;
    while (i < body.size()) {
        size_t run = i;
        while (run < body.size() && body[run] != '=' && body[run] != '\r' && body[run] != '\t') ++run;
        if (run > i) {
            d.Run(body.data() + i, run - i);
            i = run;
            continue;
        }
        const char c = body[i];
        if (c == '=') {
            if (i + 1 < body.size() && (body[i + 1] == '\r' || body[i + 1] == '\n')) {
                // Soft line break: the two lines join.
                i += 2;
                if (body[i - 1] == '\r' && i < body.size() && body[i] == '\n') ++i;
                continue;
            }
            const int high = i + 2 < body.size() ? HexDigitValue(body[i + 1]) : -1;
            const int low = high >= 0 ? HexDigitValue(body[i + 2]) : -1;
            if (low < 0) {
                d.Run("=", 1);
                ++i;
                continue;
            }
            const unsigned char b = static_cast<unsigned char>(high << 4 | low);
            i += 3;
            if (b == '\r' && StartsWithNoCaseAt(body, i, "=0A")) {
                d.Mark(std::string_view("\0", 1));
                i += 3;
                continue;
            }
            d.Tracked(b);
        } else if (c == '\r') {
            d.Mark(std::string_view(" \0", 2));
            if (++i < body.size() && body[i] == '\n') ++i;
        } else {
            d.Mark("   ");
            ++i;
        }
    }
    d.Finish();
}

// 7-bit and 8-bit text, and the bytes of a Base64 body (where tabs stay and every line
// end gets one more NUL).
void DecodeText(std::string_view data, Decoder &d, bool fromBase64) {
    size_t i = 0;
    while (i < data.size()) {
        size_t run = i;
        while (run < data.size()) {
            const unsigned char b = static_cast<unsigned char>(data[run]);
            if (b == '\r' || (b == '\t' && !fromBase64)) break;
            if (b >= 0x80 && d.utf8) {
                // Whole UTF-8 sequences are copied with the run; anything else, and a
                // byte-order mark, is looked at on its own.
                const size_t length = CompleteSequence(data, run);
                if (!length || data.compare(run, 3, "\xEF\xBB\xBF") == 0) break;
                run += length;
                continue;
            }
            ++run;
        }
        if (run > i) {
            d.Run(data.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (d.utf8 && !d.held && b == 0xEF && data.substr(i, 3) == "\xEF\xBB\xBF") {
            i += 3;  // byte-order marks say nothing inside the text
        } else if (b == '\r') {
            d.Mark(" ");
            if (d.plainText) d.Mark("<br />");
            else d.Mark(std::string_view("\0", 1));
            if (fromBase64) d.Mark(std::string_view("\0", 1));
            if (++i < data.size() && data[i] == '\n') ++i;
        } else if (b == '\t') {
            d.Mark("&nbsp;&nbsp;&nbsp;");
            ++i;
        } else {
            d.Tracked(b);
            ++i;
        }
    }
    d.Finish();
}

void DecodeBinary(std::string_view data, Decoder &d) {
    size_t i = 0;
    while (i < data.size()) {
        const void *cr = std::memchr(data.data() + i, '\r', data.size() - i);
        const size_t stop = cr ? static_cast<const char *>(cr) - data.data() : data.size();
        d.out.append(data.data() + i, stop - i);
        i = stop;
        if (i >= data.size()) break;
        d.out.push_back('\0');
        if (++i < data.size() && data[i] == '\n') ++i;
    }
}

// The encoding the Content-Transfer-Encoding field names. Only that field's value is
// read: a later header that mentions one of the words says nothing about this body.
Transfer ReadTransfer(std::string_view headers) {
    const std::string_view value = HeaderFieldValue(headers, "Content-Transfer-Encoding");
    const size_t qp = FindNoCase(value, "quoted-printable"), b64 = FindNoCase(value, "base64"),
                 bin = FindNoCase(value, "binary");
    const size_t first = std::min({qp, b64, bin});
    if (first == std::string_view::npos) return Transfer::kNone;
    return first == qp ? Transfer::kQuotedPrintable : first == b64 ? Transfer::kBase64 : Transfer::kBinary;
}

// The part's charset: fills replacementproperties and the decoder's UTF-8 handling;
// returns the name (empty when none is named), which the part is read in however long.
std::string ReadCharset(std::string_view headers, Decoder &d) {
    replacementproperties[0] = '\0';
    d.utf8 = true;
    size_t at = FindNoCase(headers, "charset=");
    if (at == std::string_view::npos) return "";
    d.utf8 = false;
    at += 8;
    char quote = 0;
    if (at < headers.size() && (headers[at] == '"' || headers[at] == '\'')) quote = headers[at++];
    size_t end = at;
    while (end < headers.size()) {
        const char c = headers[end];
        if (c == '\r' || c == '\n' || c == '\0' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ';') break;
        if (!quote && (c == ' ' || c == '\t')) break;
        ++end;
    }
    const std::string name(headers.substr(at, end - at));
    if (ContainsNoCase(name, "ascii")) d.utf8 = true;
    else if (ContainsNoCase(name, "utf") && name.find("16") == std::string::npos) d.utf8 = true;
    // The import reads the name inside quotes: a name too long to hold is not passed on
    // rather than passed on without its closing quote. (A part in a set the import would
    // need it for is translated here, and passes on "utf-8".)
    if (name.size() < kCharsetNameLimit)
        std::snprintf(replacementproperties, sizeof replacementproperties, "Charset='%s'", name.c_str());
    return name;
}

// Appends the LMBCS translation of text in pieces of about 1,024 characters, each in
// UTF-8 when asked. Counting characters may look past the text's end by up to a piece:
// readable bytes must follow it.
void AppendTranslated(std::string_view text, WORD csid, NLS_PINFO info, bool inUtf8, std::string &out) {
    char piece[kPieceOutput];
    for (size_t at = 0; at < text.size();) {
        size_t bytes = text.size() - at;
        if (bytes >= kWholePiece) {
            WORD counted = 0;
            NLS_string_bytes(reinterpret_cast<const BYTE *>(text.data() + at), kPieceChars, &counted, info);
            bytes = counted ? std::min<size_t>(counted, bytes) : kPieceChars;
        }
        WORD n = ConvertToLMBCS(nullptr, text.data() + at, static_cast<WORD>(bytes), piece, sizeof piece, csid);
        // A piece is whole characters: its UTF-8 form is whole as well.
        if (inUtf8) out += ConvertFromLMBCSText(std::string_view(piece, n), NLS_CS_UTF8);
        else out.append(piece, n);
        at += bytes;
    }
}

// The bytes, in the platform's character set csid, in UTF-8 (the platform translates them
// through LMBCS). The HTML import reads UTF-8 as it stands, while it would read the LMBCS
// form byte by byte: a byte 0xFF there, which ends many characters ("я" is 05 FF, U+FFFD
// 14 FF FD), is its non-breaking space.
STATUS PlatformToUtf8(std::string bytes, WORD csid, std::string &out) {
    NLS_PINFO info = nullptr;
    if (NLS_load_charset(csid, &info) != NLS_SUCCESS || !info) return kCharsetUnavailable;
    const size_t length = bytes.size();
    bytes.append(4 * kPieceChars, '\0');  // room for counting past the text's end
    out.clear();
    out.reserve(length * 2);
    AppendTranslated(std::string_view(bytes.data(), length), csid, info, true, out);
    NLS_unload_charset(info);
    return NOERROR;
}

// LMBCS text with each line end (CR LF, CR or LF) made a NUL, which rich text reads as a
// line break. Only bytes below 0x20 start characters of several bytes, and line ends are
// looked for only where a character starts.
void LineEndsToBreaks(std::string_view lmbcs, std::string &out) {
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    out.reserve(out.size() + lmbcs.size());
    for (size_t at = 0; at < lmbcs.size();) {
        size_t run = at;
        while (run < lmbcs.size() && static_cast<unsigned char>(lmbcs[run]) >= 0x20) ++run;
        out.append(lmbcs.data() + at, run - at);
        if (run == lmbcs.size()) break;
        const char c = lmbcs[run];
        if (c == '\r' || c == '\n') {
            out.push_back('\0');
            at = run + (c == '\r' && run + 1 < lmbcs.size() && lmbcs[run + 1] == '\n' ? 2 : 1);
        } else {
            const size_t n = std::min<size_t>(std::max<BYTE>(lengths[static_cast<unsigned char>(c)], 1),
                                              lmbcs.size() - run);
            out.append(lmbcs.data() + run, n);
            at = run + n;
        }
    }
}

// The bytes of a body under its transfer encoding (a Base64 body kept in an attachment
// holds them already).
std::string TransferDecoded(std::string_view body, Transfer transfer, bool bytesHeld) {
    if (transfer == Transfer::kQuotedPrintable) return DecodeQuotedPrintableBody(body);
    if (transfer == Transfer::kBase64 && !bytesHeld) return DecodeBase64Body(body);
    return std::string(body);
}

// A plain-text part as rich-text text: the bytes of its transfer encoding (a Base64 body
// kept in an attachment holds them already), a leading byte-order mark dropped, the whole
// text translated from the part's character set into LMBCS, and then each line end a NUL.
// Lines are split after the translation: in a set such as UTF-16 the bytes 0x0A and 0x0D
// belong to other characters. Tabs stay tabs.
STATUS PlainTextToLmbcs(std::string_view body, Transfer transfer, bool bytesHeld, WORD csid, std::string &out) {
    std::string bytes = TransferDecoded(body, transfer, bytesHeld);
    std::string_view text = bytes;
    if (csid == NLS_CS_UTF8 && text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());
    out.clear();
    if (bytescan::PlainAscii(reinterpret_cast<const BYTE *>(text.data()), text.size()) && csid != NLS_CS_UNICODE &&
        csid != kUtf7) {
        LineEndsToBreaks(text, out);
        return NOERROR;
    }
    const size_t length = text.size();
    const size_t start = static_cast<size_t>(text.data() - bytes.data());
    bytes.append(4 * kPieceChars, '\0');  // room for counting past the text's end
    text = std::string_view(bytes.data() + start, length);
    NLS_PINFO info = nullptr;
    if (NLS_load_charset(csid, &info) != NLS_SUCCESS || !info) return kCharsetUnavailable;
    std::string lmbcs;
    lmbcs.reserve(length + length / 2);
    AppendTranslated(text, csid, info, false, lmbcs);
    NLS_unload_charset(info);
    LineEndsToBreaks(lmbcs, out);
    return NOERROR;
}

// Whether the bytes are well-formed UTF-8.
bool WellFormedUtf8(std::string_view data) {
    for (size_t at = 0; at < data.size();) {
        const unsigned char b = static_cast<unsigned char>(data[at]);
        if (b < 0x80) {
            ++at;
            continue;
        }
        const size_t length = CompleteSequence(data, at);
        if (!length) return false;
        const unsigned char next = static_cast<unsigned char>(data[at + 1]);
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((b == 0xE0 && next < 0xA0) || (b == 0xED && next > 0x9F) || (b == 0xF0 && next < 0x90) ||
            (b == 0xF4 && next > 0x8F))
            return false;
        at += length;
    }
    return true;
}

// Whether the bytes hold an ISO-2022 escape sequence that switches sets (ESC followed by
// '$', '(', ')', '*', '+', '-', '.' or '/'): seven-bit text that is UTF-8 byte for byte.
bool HasIso2022Escape(std::string_view data) {
    for (size_t at = data.find('\x1B'); at != std::string_view::npos; at = data.find('\x1B', at + 1))
        if (at + 1 < data.size() && data[at + 1] && std::strchr("$()*+-./", data[at + 1])) return true;
    return false;
}

bool AcceptsType(const mime_part_view &part, const char *contentType, Decoder &d) {
    if (!contentType || !*contentType) return true;
    const std::string_view wanted(contentType);
    const bool plain = FindNoCase(wanted, "text/plain") == 0 && wanted.size() == 10;
    const bool headed = part.headers.size() > 3;
    if (headed && !ContainsNoCase(part.headers, wanted)) return false;
    if (!headed && !plain) return false;
    d.plainText = plain;
    return true;
}

// What a part is decoded for: the HTML import, or rich text as plain text.
enum class Purpose { kImport, kPlainText };

// The part's text for the HTML import, in UTF-8 or the set its charset names.
void DecodeForImport(std::string_view body, Transfer transfer, bool bytesHeld, Decoder &d, std::string &result) {
    d.out.reserve(body.size() * 2 + 16);
    switch (transfer) {
        case Transfer::kQuotedPrintable: DecodeQuotedPrintable(body, d); break;
        // Attachments hold a Base64 body's bytes, as the export of stored parts reads them.
        case Transfer::kBase64: DecodeText(bytesHeld ? std::string(body) : DecodeBase64Body(body), d, true); break;
        case Transfer::kBinary: DecodeBinary(body, d); break;
        case Transfer::kNone: DecodeText(body, d, false); break;
    }
    result.swap(d.out);
}

// The part's bytes in UTF-8 (inUtf8 set) when they are in a set that is read here. Sets the
// platform does not name, and sets that keep a shift state, are read whole through ICU:
// translated in pieces, each piece would start over in the initial state. For the import
// every other set but UTF-8 and ASCII is translated by the platform (a binary part goes to
// the import as it stands). 257 when the platform cannot load the set.
STATUS ReadInUtf8(std::string_view body, Transfer transfer, bool bytesHeld, const std::string &charset,
                  Purpose purpose, std::string &utf8, bool &inUtf8) {
    const std::string icuName = ReadThroughIcu(charset) ? charset : StatefulIcuName(charset);
    inUtf8 = !icuName.empty() && IcuToUtf8(icuName, TransferDecoded(body, transfer, bytesHeld), utf8);
    if (inUtf8 || purpose != Purpose::kImport || transfer == Transfer::kBinary) return NOERROR;
    const WORD csid = CSIDFromString(charset.c_str(), NLS_CS_UTF8);
    if (csid == 0 || csid == NLS_CS_UTF8 || csid == NLS_CS_USASCII) return NOERROR;
    const STATUS status = PlatformToUtf8(TransferDecoded(body, transfer, bytesHeld), csid, utf8);
    inUtf8 = status == NOERROR;
    return status;
}

STATUS DecodePart(NOTEHANDLE note, const mime_part_view &part, const char *contentType, Purpose purpose,
                  std::string &result) {
    Decoder d;
    if (part.header.PartType != MIME_PART_BODY || !AcceptsType(part, contentType, d)) return ERR_NOT_FOUND;
    const std::string_view headers = part.headers;
    const Transfer transfer = ReadTransfer(headers);
    std::string charset = ReadCharset(headers, d);
    const bool charsetNamed = FindNoCase(headers, "charset=") != std::string_view::npos;

    // A body kept in an attachment is read from it; the attachment stays in the note.
    std::string_view body = part.body;
    BYTE *stored = nullptr;
    bool fromAttachment = false;
    if (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT) {
        std::string name(body.substr(0, std::min(body.size(), kAttachmentNameChars)));
        name = name.substr(0, name.find('\0'));
        if (name.find('<') == std::string::npos) {
            DWORD size = 0;
            fromAttachment = true;
            body = ExtractFileToBuffer(note, name.c_str(), &stored, &size, 0) == NOERROR && stored
                       ? std::string_view(reinterpret_cast<char *>(stored), size)
                       : std::string_view();
        }
    }

    STATUS status = NOERROR;
    try {
        // An HTML part whose headers name no set and whose bytes are no UTF-8 is read in the
        // set its <meta> declares.
        if (!charsetNamed && purpose == Purpose::kImport && !d.plainText && transfer != Transfer::kBinary) {
            std::string declared = DeclaredInMeta(TransferDecoded(body, transfer, fromAttachment));
            if (!declared.empty()) {
                charset.swap(declared);
                d.utf8 = false;
            }
        }
        std::string utf8;
        bool inUtf8 = false;
        status = ReadInUtf8(body, transfer, fromAttachment, charset, purpose, utf8, inUtf8);
        if (status != NOERROR) {
            // The part's set cannot be loaded: nothing is decoded.
        } else if (inUtf8 && purpose == Purpose::kPlainText) {
            status = PlainTextToLmbcs(utf8, Transfer::kNone, false, NLS_CS_UTF8, result);
        } else if (inUtf8) {
            d.utf8 = true;
            std::snprintf(replacementproperties, sizeof replacementproperties, "Charset='utf-8'");
            d.out.reserve(utf8.size() + 16);
            DecodeText(utf8, d, true);
            result.swap(d.out);
        } else if (purpose == Purpose::kPlainText) {
            // Text the UTF-8 handling would keep is UTF-8 (an ASCII part may hold it too).
            const WORD csid = d.utf8 ? NLS_CS_UTF8 : CSIDFromString(charset.c_str(), NLS_CS_UTF8);
            status = PlainTextToLmbcs(body, transfer, fromAttachment, csid, result);
        } else {
            DecodeForImport(body, transfer, fromAttachment, d, result);
        }
    } catch (const std::bad_alloc &) {
        AddInLogMessageText("Out of memory at %d in %s", kOutOfMemory, __LINE__, "mime_extract");
        status = kOutOfMemory;
    }
    delete[] stored;
    return status;
}

// One part item decoded for the purpose.
STATUS DecodeItem(NOTEHANDLE note, BLOCKID value, DWORD valueLength, const char *contentType, Purpose purpose,
                  char **text, DWORD *length) {
    auto *base = static_cast<const BYTE *>(OSLockObject(value.pool));
    if (!base) return kOutOfMemory;
    mime_part_view part{};
    std::string decoded;
    STATUS status = ReadMimePartValue(base + value.block, valueLength, &part)
                        ? DecodePart(note, part, contentType, purpose, decoded)
                        : ERR_NOT_FOUND;
    OSUnlockObject(value.pool);
    if (status) return status;

    char *block = new (std::nothrow) char[decoded.size() + 1];
    if (!block) {
        AddInLogMessageText("Out of memory at %d in %s", kOutOfMemory, __LINE__, "mime_extract");
        return kOutOfMemory;
    }
    std::memcpy(block, decoded.data(), decoded.size());
    block[decoded.size()] = '\0';
    if (text) *text = block;
    else delete[] block;
    if (length) *length = static_cast<DWORD>(decoded.size());
    return NOERROR;
}

// The first part of the wanted type among the items; "text/html" for the import falls back
// to "text/plain".
STATUS ExtractPart(NOTEHANDLE note, const char *itemName, const char *contentType, Purpose purpose, char **text,
                   DWORD *length) {
    if (!itemName) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(itemName, MAXITEMNAME));
    const bool html = contentType && FindNoCase(contentType, "text/html") == 0 && std::strlen(contentType) == 9;
    for (int round = 0; round < 2; ++round) {
        const char *wanted = round == 0 ? contentType : "text/plain";
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD valueLength = 0;
        STATUS status = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength);
        if (ERR(status) == ERR_ITEM_NOT_FOUND) return NOERROR;
        if (status) return status;
        if (type != TYPE_MIME_PART) return ERR_NOT_FOUND;

        bool metOtherPart = false;
        while (status == NOERROR) {
            const STATUS result = DecodeItem(note, value, valueLength, wanted, purpose, text, length);
            if (result == NOERROR) return NOERROR;
            if (result == ERR_NOT_FOUND) metOtherPart = true;
            BLOCKID next{};
            status = NSFItemInfoNext(note, item, itemName, nameLength, &next, &type, &value, &valueLength);
            item = next;
        }
        if (ERR(status) != ERR_ITEM_NOT_FOUND) return status;
        if (!metOtherPart) return ERR_ITEM_NOT_FOUND;
        if (round > 0 || !html) return ERR_NOT_FOUND;
    }
    return ERR_NOT_FOUND;
}

}  // namespace

std::string DeclaredInMeta(std::string_view bytes) {
    const bool utf8 = WellFormedUtf8(bytes);
    if (utf8 && !HasIso2022Escape(bytes)) return "";
    meta_charset_span span;
    if (!FindMetaCharset(bytes, 0, &span)) return "";
    const std::string name(bytes.substr(span.at, span.length));
    if (!PlainCharsetName(name) || ContainsNoCase(name, "utf") || ContainsNoCase(name, "ascii")) return "";
    if (utf8 && StatefulIcuName(name).empty()) return "";
    // A set nothing can read leaves the part as it is read without one.
    if (!CSIDFromString(name.c_str(), 0) && !IcuCharsetKnown(name)) return "";
    return name;
}

STATUS ExtractMIMEPart_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength, const char *contentType,
                               char **text, DWORD *length) {
    return DecodeItem(note, value, valueLength, contentType, Purpose::kImport, text, length);
}

STATUS ExtractMimePart(NOTEHANDLE note, const char *itemName, const char *contentType, char **text, DWORD *length,
                       void *) {
    return ExtractPart(note, itemName, contentType, Purpose::kImport, text, length);
}

STATUS ExtractMimeTextPart(NOTEHANDLE note, const char *itemName, char **text, DWORD *length) {
    return ExtractPart(note, itemName, "text/plain", Purpose::kPlainText, text, length);
}

BOOL MimeTextIsBlank(const char *text, DWORD length) {
    for (DWORD i = 0; i < length; ++i)
        if (!std::strchr(" \t\r\n\f\v", text[i])) return FALSE;  // NUL is found as the terminator
    return TRUE;
}
