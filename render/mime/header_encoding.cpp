// Encoded words, RFC 2231 parameters and Content-IDs of names.
#include "render/mime/header_encoding.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "toolkit/encode/base64.h"

namespace {

constexpr char kWordStart[] = "=?UTF-8?B?";
constexpr char kWordEnd[] = "?=";
constexpr size_t kWordFrame = (sizeof kWordStart - 1) + (sizeof kWordEnd - 1);
constexpr size_t kFoldAt = 78;
// Room for what stands before a word of a display name on its line: the longest header
// name of an address line with ": " ("Sender: "), and the quotes around the name.
constexpr size_t kNamePrefix = 10;

// Bytes of text one word of `max` characters carries: its Base64 letters and the frame
// fill the word (one group of four letters at least).
size_t WordBytes(size_t max) { return max > kWordFrame + 4 ? (max - kWordFrame) / 4 * 3 : 3; }
// A parameter piece on a folded line of its own: the blank before it and the ';' after it.
constexpr size_t kPieceMax = kFoldAt - 2;
// Longest Content-ID made from a name: "Content-ID: <" and ">" around it fit one line,
// with room for a number that makes it unique.
constexpr size_t kContentIdMax = 60;

bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Length of the UTF-8 sequence that starts with byte c (1 for a byte that starts none).
size_t SequenceLength(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

// The whole characters of text from `at` that fit in `room` bytes (at least one).
size_t WholeCharacters(std::string_view text, size_t at, size_t room) {
    size_t end = at;
    while (end < text.size()) {
        const size_t n = std::min(SequenceLength(static_cast<unsigned char>(text[end])), text.size() - end);
        if (end + n - at > room && end > at) break;
        end += n;
    }
    return end - at;
}

std::string Base64(std::string_view bytes) {
    std::string out(Base64StreamLengthFromBuffer(reinterpret_cast<const BYTE *>(bytes.data()),
                                                 static_cast<DWORD>(bytes.size()), B64_MODE_CRLF, 0) + 1,
                    '\0');
    out.resize(GenerateBase64StreamFromBuffer(nullptr, out.data(), reinterpret_cast<const BYTE *>(bytes.data()),
                                              static_cast<DWORD>(bytes.size()), nullptr, B64_MODE_CRLF, 0));
    return out;
}

std::string_view Trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// A display name without the quotes around it (and its quoted pairs undone).
std::string Unquoted(std::string_view name) {
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string out;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        out.push_back(name[i]);
    }
    return out;
}

// The position of the '<' that opens the entry's address, outside quotes; npos for none.
size_t AngleAddress(std::string_view entry) {
    bool quoted = false;
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' && entry.find('>', i) != std::string_view::npos) {
            at = i;
        }
    }
    return at;
}

bool NameNeedsEncodedWords(std::string_view name) {
    return NeedsEncodedWords(name) || HasUnfoldableWord(kNamePrefix, name);
}

// One entry of an address list with its display name (or comment) encoded when needed.
std::string AddressEntry(std::string_view entry) {
    const size_t first = entry.find_first_not_of(" \t");
    const std::string_view lead = entry.substr(0, first == std::string_view::npos ? entry.size() : first);
    const std::string_view body = Trimmed(entry);
    const size_t lt = AngleAddress(body);
    if (lt != std::string_view::npos) {
        const std::string name = Unquoted(Trimmed(body.substr(0, lt)));
        if (!NameNeedsEncodedWords(name)) return std::string(entry);
        return std::string(lead) + EncodedWords(name) + " " + std::string(body.substr(lt));
    }
    if (body.find('@') == std::string_view::npos) {
        const std::string name = Unquoted(body);
        return NameNeedsEncodedWords(name) ? std::string(lead) + EncodedWords(name) : std::string(entry);
    }
    // An address with a comment: "addr (Name)".
    const size_t open = body.find('('), close = body.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        const std::string_view comment = body.substr(open + 1, close - open - 1);
        if (NameNeedsEncodedWords(comment))
            return std::string(lead) + std::string(body.substr(0, open + 1)) + EncodedWords(comment) +
                   std::string(body.substr(close));
    }
    return std::string(entry);
}

// attr-char of RFC 2231: what an extended value holds without a percent escape.
bool AttributeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '&': case '+': case '-': case '.': case '^': case '_': case '`':
        case '|': case '~':
            return true;
        default:
            return false;
    }
}

void AppendHex(std::string &out, char prefix, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back(prefix);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

std::string Numbered(std::string_view name, size_t n, bool extended) {
    return std::string(name) + "*" + std::to_string(n) + (extended ? "*=" : "=");
}

}  // namespace

bool NeedsEncodedWords(std::string_view text) {
    for (unsigned char c : text)
        if (!Printable(c) && c != '\t') return true;
    return text.find("=?") != std::string_view::npos;
}

std::string EncodedWords(std::string_view utf8, size_t firstMax) {
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        const size_t n =
            WholeCharacters(utf8, at, WordBytes(out.empty() ? std::min(firstMax, HEADER_ENCODED_WORD_MAX)
                                                            : HEADER_ENCODED_WORD_MAX));
        if (!out.empty()) out.push_back(' ');
        out.append(kWordStart).append(Base64(utf8.substr(at, n))).append(kWordEnd);
        at += n;
    }
    return out;
}

std::string UnstructuredValue(std::string_view utf8) {
    return NeedsEncodedWords(utf8) ? EncodedWords(utf8) : std::string(utf8);
}

bool HasUnfoldableWord(size_t prefix, std::string_view text) {
    // The octets of the line a fold would end before each blank that follows a word (the
    // blank then opens the next line); blanks before the first word stay on the first.
    size_t line = prefix;
    bool word = false;
    for (const char c : text) {
        if (c == ' ' && word) {
            if (line > HEADER_LINE_MAX) return true;
            line = 0;
        }
        word = word || c != ' ';
        ++line;
    }
    return line > HEADER_LINE_MAX;
}

std::string FieldValue(std::string_view name, std::string_view utf8, bool outsideAscii) {
    const size_t prefix = name.size() + 2;  // "name: "
    if (!(outsideAscii && NeedsEncodedWords(utf8)) && !HasUnfoldableWord(prefix, utf8)) return std::string(utf8);
    return EncodedWords(utf8, kFoldAt > prefix ? kFoldAt - prefix : 0);
}

std::vector<size_t> SeparatorCommas(std::string_view text) {
    std::vector<size_t> commas;
    bool quoted = false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            if (ch == '\\') ++i;
            else if (ch == '"') quoted = false;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == '<' || ch == '(') {
            ++depth;
        } else if ((ch == '>' || ch == ')') && depth > 0) {
            --depth;
        } else if (ch == ',' && depth == 0) {
            commas.push_back(i);
        }
    }
    return commas;
}

namespace {

// Bytes the folds of this process have looked at, for the tests that bound their growth.
std::atomic<size_t> gFoldBytesExamined{0};

// The last blank of text[lo..hi] (hi past the end: to the end); npos when none. Adds the
// bytes it looks at to *examined.
size_t LastBlank(std::string_view text, size_t lo, size_t hi, size_t *examined) {
    if (text.empty()) return std::string_view::npos;
    hi = std::min(hi, text.size() - 1);
    if (lo > hi) return std::string_view::npos;
    *examined += hi - lo + 1;
    const void *hit = memrchr(text.data() + lo, ' ', hi - lo + 1);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - text.data()) : std::string_view::npos;
}

// The first blank at or after a position, for positions asked in increasing order: the
// answer is kept while the positions asked have not passed it, so that a long run without
// blanks is scanned once, not once per cut.
class NextBlank {
public:
    NextBlank(std::string_view text, size_t *examined) : text_(text), examined_(examined) {}
    size_t At(size_t from) {
        // No blank lies in [asked_, found_): the answer holds for every position up to found_.
        if (!known_ || from < asked_ || (found_ != std::string_view::npos && from > found_)) {
            found_ = text_.find(' ', from);
            if (from < text_.size()) *examined_ += std::min(found_, text_.size() - 1) - from + 1;
            asked_ = from;
            known_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    size_t *examined_;
    size_t asked_ = 0;
    size_t found_ = std::string_view::npos;
    bool known_ = false;
};

}  // namespace

size_t HeaderFoldBytesExamined() { return gFoldBytesExamined.load(std::memory_order_relaxed); }

std::string FoldHeaderLine(std::string_view line, std::string_view end, bool list) {
    // Most lines are one short physical line: nothing to fold.
    if (line.size() <= kFoldAt && line.find(end) == std::string_view::npos) return std::string(line);
    size_t examined = 0;
    std::string out;
    out.reserve(line.size() + line.size() / 32 + 8);
    size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
        size_t stop = line.find(end, start);
        if (stop == std::string_view::npos) stop = line.size();
        const std::string_view physical = line.substr(start, stop - start);
        // The search for the line end, and the one for the commas.
        examined += stop - start + (list ? physical.size() : 0);
        const std::vector<size_t> commas = list ? SeparatorCommas(physical) : std::vector<size_t>{};
        // The commas up to a position, for positions that only grow: the first comma past
        // limit - 1, and the first at or past max(minCut, limit).
        auto pastLimit = commas.begin(), fromLimit = commas.begin();
        NextBlank nextBlank(physical, &examined);
        size_t from = 0;
        size_t opened = 0;  // 1 while the output line begins with a blank the fold added
        const size_t colon = first ? physical.find(": ") : std::string_view::npos;
        size_t minCut = colon != std::string_view::npos ? colon + 2 : physical.find_first_not_of(' ');
        if (minCut == std::string_view::npos) minCut = physical.size();
        while (opened + physical.size() - from > kFoldAt) {
            // The latest blank, or the latest position just after a separating comma,
            // that keeps this output line within kFoldAt; else the first one past it. A cut
            // lies after the last one and after the header name.
            const size_t limit = from + kFoldAt - opened;
            const size_t floor = std::max(minCut, from);
            size_t cut = LastBlank(physical, floor + 1, limit, &examined);
            while (pastLimit != commas.end() && *pastLimit <= limit - 1) ++pastLimit;
            size_t afterComma = std::string_view::npos;
            if (pastLimit != commas.begin() && *(pastLimit - 1) + 1 > floor) afterComma = *(pastLimit - 1) + 1;
            if (afterComma != std::string_view::npos && (cut == std::string_view::npos || afterComma > cut))
                cut = afterComma;
            if (cut == std::string_view::npos) {
                const size_t past = std::max(minCut, limit);
                cut = nextBlank.At(past);
                while (fromLimit != commas.end() && *fromLimit < past) ++fromLimit;
                if (fromLimit != commas.end() && *fromLimit + 1 < std::min(cut, physical.size())) cut = *fromLimit + 1;
            }
            if (cut == std::string_view::npos || cut >= physical.size()) break;
            out.append(physical.substr(from, cut - from)).append(end);
            opened = physical[cut] == ' ' ? 0 : 1;
            if (opened) out.push_back(' ');
            from = cut;
            minCut = cut + 1;
        }
        out.append(physical.substr(from));
        if (stop == line.size()) break;
        out.append(end);
        start = stop + end.size();
        first = false;
    }
    gFoldBytesExamined.fetch_add(examined, std::memory_order_relaxed);
    return out;
}

std::string AddressListValue(std::string_view utf8) {
    if (!NeedsEncodedWords(utf8) && !HasUnfoldableWord(kNamePrefix, utf8)) return std::string(utf8);
    std::string out;
    size_t start = 0;
    for (size_t comma : SeparatorCommas(utf8)) {
        out += AddressEntry(utf8.substr(start, comma - start)) + ",";
        start = comma + 1;
    }
    return out + AddressEntry(utf8.substr(start));
}

std::vector<std::string> ParameterPieces(std::string_view name, std::string_view utf8) {
    std::vector<std::string> pieces;
    bool plain = utf8.find("=?") == std::string_view::npos;
    for (unsigned char c : utf8)
        if (!Printable(c) || c == '"' || c == '\\') plain = false;
    if (plain) {
        if (name.size() + utf8.size() + 3 <= kPieceMax) {
            pieces.push_back(std::string(name) + "=\"" + std::string(utf8) + "\"");
            return pieces;
        }
        for (size_t at = 0; at < utf8.size() || pieces.empty();) {
            std::string piece = Numbered(name, pieces.size(), false) + "\"";
            const size_t n = std::min(utf8.size() - at, kPieceMax > piece.size() + 1 ? kPieceMax - piece.size() - 1 : 1);
            piece.append(utf8.substr(at, n)).push_back('"');
            pieces.push_back(std::move(piece));
            at += n;
        }
        return pieces;
    }
    // Percent escapes, one source character at a time so that no piece ends inside one.
    std::vector<std::string> characters;
    size_t escapedLength = 0;
    for (size_t at = 0; at < utf8.size();) {
        const size_t n = WholeCharacters(utf8, at, 1);
        std::string escaped;
        for (size_t i = at; i < at + n; ++i) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (AttributeChar(c)) escaped.push_back(static_cast<char>(c));
            else AppendHex(escaped, '%', c);
        }
        escapedLength += escaped.size();
        characters.push_back(std::move(escaped));
        at += n;
    }
    static const char kCharset[] = "UTF-8''";
    if (name.size() + 2 + (sizeof kCharset - 1) + escapedLength <= kPieceMax) {
        std::string piece = std::string(name) + "*=" + kCharset;
        for (const std::string &c : characters) piece += c;
        pieces.push_back(std::move(piece));
        return pieces;
    }
    std::string piece = Numbered(name, 0, true) + kCharset;
    for (const std::string &c : characters) {
        if (piece.size() + c.size() > kPieceMax) {
            pieces.push_back(std::move(piece));
            piece = Numbered(name, pieces.size(), true);
        }
        piece += c;
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

namespace {

// The position of the last `end` in `text` (npos when none), as rfind gives it; the
// candidates are found with memrchr on its first character instead of a compare at
// every position.
size_t LastOf(std::string_view text, std::string_view end) {
    if (end.empty()) return text.rfind(end);
    for (size_t n = text.size(); n >= end.size();) {
        const void *hit = memrchr(text.data(), end[0], n - end.size() + 1);
        if (!hit) break;
        const size_t at = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
        if (text.compare(at, end.size(), end) == 0) return at;
        n = at + end.size() - 1;  // only positions before `at` remain
    }
    return std::string_view::npos;
}

}  // namespace

void AppendFieldWithParameters(std::string &out, std::string_view field, const std::vector<std::string> &pieces,
                               const char *lineEnd) {
    const size_t start = out.size();
    // A value too long for the first line goes on a line of its own.
    const size_t colon = field.find(": ");
    if (field.size() + 1 > kFoldAt && colon != std::string_view::npos)
        out.append(field.substr(0, colon + 1)).append(lineEnd).append(field.substr(colon + 1));
    else
        out.append(field);
    const std::string_view written(out.data() + start, out.size() - start);
    const size_t lastEnd = LastOf(written, lineEnd);
    size_t lineLength = lastEnd == std::string_view::npos ? written.size() : written.size() - lastEnd - std::strlen(lineEnd);
    for (const std::string &piece : pieces) {
        out.push_back(';');
        ++lineLength;
        if (lineLength + 1 + piece.size() + 1 > kFoldAt) {
            out.append(lineEnd);
            lineLength = 0;
        }
        out.append(" ").append(piece);
        lineLength += 1 + piece.size();
    }
}

std::string FieldWithParameters(std::string_view field, const std::vector<std::string> &pieces,
                                const char *lineEnd) {
    std::string out;
    AppendFieldWithParameters(out, field, pieces, lineEnd);
    return out;
}

std::string NameContentId(std::string_view name) {
    std::string id;
    id.reserve(name.size());
    for (unsigned char c : name) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        if (kept) id.push_back(static_cast<char>(c));
        else AppendHex(id, '=', c);
    }
    if (id.size() <= kContentIdMax) return id;
    // A long name keeps its start and gets a digest of the whole name (FNV-1a), so that
    // the field fits one line and ids of long names still differ.
    uint32_t digest = 2166136261u;
    for (unsigned char c : name) digest = (digest ^ c) * 16777619u;
    size_t keep = kContentIdMax - 9;
    if (keep >= 2 && id[keep - 2] == '=') keep -= 2;
    else if (keep >= 1 && id[keep - 1] == '=') keep -= 1;
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%08x", static_cast<unsigned>(digest));
    return id.substr(0, keep) + tail;
}
