// Base64 and quoted-printable bodies decoded into bytes; text bodies encoded
// quoted-printable; the length of a text's longest line, and whether any line passes a limit.
#include "render/mime/mime_codecs.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "toolkit/encode/base64.h"

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string DecodeBase64Body(std::string_view body) {
    std::string out(body.size() / 4 * 3 + 3, '\0');
    DWORD n = B64ToBinaryL(body.data(), reinterpret_cast<BYTE *>(out.data()), static_cast<DWORD>(body.size()));
    out.resize(n);
    return out;
}

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Bytes quoted-printable may write as they are: printable ASCII but "=", and the blanks
// (which must not end a line).
struct QpLiterals {
    bool literal[256] = {};
    QpLiterals() {
        for (int b = 0x20; b <= 0x7E; ++b) literal[b] = true;
        literal[BYTE('=')] = false;
        literal[BYTE('\t')] = true;
    }
};
const QpLiterals kQpLiterals;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line end at text[at], 0 when there is none (a lone CR is not one).
size_t LineEndAt(std::string_view text, size_t at) {
    if (text[at] == '\n') return 1;
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 0;
}

}  // namespace

std::string EncodeQuotedPrintableBody(std::string_view text, std::string_view line_end) {
    // Room on an encoded line before its soft break "=".
    constexpr size_t kRoom = MIME_QP_LINE_MAX - 1;
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 16);
    size_t column = 0;
    auto room = [&](size_t n) {
        if (column + n > kRoom) {
            out += '=';
            out += line_end;
            column = 0;
        }
    };
    auto escape = [&](unsigned char b) {
        room(3);
        const char code[3] = {'=', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
        out.append(code, 3);
        column += 3;
    };
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (const size_t end = LineEndAt(text, i)) {
            out.append(text.data() + i, end);
            i += end;
            column = 0;
            continue;
        }
        if (!kQpLiterals.literal[b]) {
            escape(b);
            ++i;
            continue;
        }
        // A run of literal bytes; its trailing blanks are escaped when a line end or the end
        // of the text follows them.
        size_t stop = i + 1;
        while (stop < n && kQpLiterals.literal[static_cast<unsigned char>(text[stop])]) ++stop;
        size_t keep = stop;
        if (stop == n || LineEndAt(text, stop))
            while (keep > i && IsBlank(text[keep - 1])) --keep;
        while (i < keep) {
            room(1);
            if (column == 0 && text[i] == 'F' && text.substr(i, 5) == "From ") {
                escape('F');
                ++i;
                continue;
            }
            const size_t take = std::min(keep - i, kRoom - column);
            out.append(text.data() + i, take);
            column += take;
            i += take;
        }
        for (; i < stop; ++i) escape(static_cast<unsigned char>(text[i]));
    }
    return out;
}

std::string DecodeQuotedPrintableBody(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    size_t i = 0;
    while (i < body.size()) {
        // Plain runs are copied whole.
        const void *eq = std::memchr(body.data() + i, '=', body.size() - i);
        size_t stop = eq ? static_cast<const char *>(eq) - body.data() : body.size();
        out.append(body.data() + i, stop - i);
        i = stop;
        if (i >= body.size()) break;
        if (i + 1 < body.size() && (body[i + 1] == '\r' || body[i + 1] == '\n')) {
            i += body[i + 1] == '\r' && i + 2 < body.size() && body[i + 2] == '\n' ? 3 : 2;
            continue;
        }
        int high = i + 2 < body.size() ? HexDigitValue(body[i + 1]) : -1;
        int low = high >= 0 ? HexDigitValue(body[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high << 4 | low));
            i += 3;
        } else {
            out.push_back('=');
            ++i;
        }
    }
    return out;
}

namespace {

// Bytes the line-end scans below have looked at, for the tests that bound their growth.
std::atomic<size_t> gLineEndBytesExamined{0};

// The first byte at or after text[at] that is b, text.size() when there is none.
size_t NextByte(std::string_view text, size_t at, char b) {
    if (at >= text.size()) return text.size();
    const void *found = std::memchr(text.data() + at, b, text.size() - at);
    const size_t end = found ? static_cast<const char *>(found) - text.data() : text.size();
    gLineEndBytesExamined.fetch_add(end - at + (found ? 1 : 0), std::memory_order_relaxed);
    return end;
}

// The first CR at or after text[at] and before text[end], end when there is none.
size_t NextCr(std::string_view text, size_t at, size_t end) { return NextByte(text.substr(0, end), at, '\r'); }

}  // namespace

size_t LineEndBytesExamined() { return gLineEndBytesExamined.load(std::memory_order_relaxed); }

size_t NextLineBreak(std::string_view text, size_t at) {
    // One pass to the first of the two: a memchr for each could run past the other to the
    // end of the text, every call.
    for (size_t i = at; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            gLineEndBytesExamined.fetch_add(i - at + 1, std::memory_order_relaxed);
            return i;
        }
    }
    if (at < text.size()) gLineEndBytesExamined.fetch_add(text.size() - at, std::memory_order_relaxed);
    return std::string_view::npos;
}

// Each line (to its LF, or the end) is looked at twice by memchr: once for its LF, once
// for a CR within it; so every byte is examined twice at most, whatever the lines.
bool LineEndsAre(std::string_view text, std::string_view lineEnd) {
    if (lineEnd != "\r\n") return NextByte(text, 0, '\r') == text.size();
    for (size_t at = 0; at < text.size();) {
        const size_t lf = NextByte(text, at, '\n');
        if (lf == text.size()) return NextCr(text, at, lf) == lf;  // the last line: no CR at all
        // A line that ends in CR LF and holds no other CR.
        if (lf == at || text[lf - 1] != '\r' || NextCr(text, at, lf - 1) != lf - 1) return false;
        at = lf + 1;
    }
    return true;
}

std::string WithLineEnds(std::string_view text, std::string_view lineEnd, bool *crPending) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 8);
    size_t at = 0;
    if (crPending && *crPending) {
        // The CR that ended the piece before: its line end, and a LF here is part of it.
        out.append(lineEnd);
        if (!text.empty() && text[0] == '\n') at = 1;
        *crPending = false;
    }
    while (at < text.size()) {
        const size_t lf = NextByte(text, at, '\n');
        // The CRs before this LF (or the end): each a line end, the one right before the LF
        // together with it.
        for (size_t cr = NextCr(text, at, lf); cr < lf; cr = NextCr(text, at, lf)) {
            out.append(text.substr(at, cr - at));
            at = cr + 1;
            if (cr + 1 == text.size() && crPending) {
                *crPending = true;
                return out;
            }
            if (cr + 1 == lf && lf < text.size()) break;  // CR LF: one line end, written below
            out.append(lineEnd);
        }
        out.append(text.substr(at, lf - at));
        if (lf == text.size()) break;
        out.append(lineEnd);
        at = lf + 1;
    }
    return out;
}

size_t LongestLine(std::string_view text) {
    size_t longest = 0;
    for (size_t at = 0; at < text.size();) {
        const void *lf = std::memchr(text.data() + at, '\n', text.size() - at);
        const size_t end = lf ? static_cast<const char *>(lf) - text.data() : text.size();
        size_t length = end - at;
        if (lf && length && text[end - 1] == '\r') --length;
        longest = std::max(longest, length);
        at = end + 1;
    }
    return longest;
}

bool AnyLineLonger(std::string_view text, size_t max) {
    LongLineWatch watch(max);
    watch.Add(text);
    return watch.Longer();
}

void LongLineWatch::Add(std::string_view piece) {
    if (longer_ || piece.empty()) return;
    const char *data = piece.data();
    const ptrdiff_t end = static_cast<ptrdiff_t>(piece.size());
    const ptrdiff_t max = static_cast<ptrdiff_t>(max_);
    // Where the current line starts, relative to the piece: run_ bytes before it at first
    // (bytes that hold no line end).
    ptrdiff_t at = -static_cast<ptrdiff_t>(run_);
    // While more than max bytes follow the line start, the window [at, at + max] is whole
    // in what has been added.
    while (end - at > max) {
        // The lines ending within the window fit; the last one's end starts the next.
        const ptrdiff_t from = std::max<ptrdiff_t>(at, 0);
        const ptrdiff_t to = at + max + 1;
        if (to > from) {
            if (const void *lf = memrchr(data + from, '\n', static_cast<size_t>(to - from))) {
                at = static_cast<const char *>(lf) - data + 1;
                continue;
            }
        }
        // No line end in the window: the line fits only as exactly max bytes before CR LF.
        // Its CR lies at at + max: in the piece, or (at -1) the last byte of the pieces
        // before, which run_ = max + 1 says is a CR.
        const ptrdiff_t cr = at + max;
        if (cr < 0 || data[cr] == '\r') {
            if (cr + 1 == end) {
                run_ = max_ + 1;  // the next piece tells whether a LF follows
                return;
            }
            if (data[cr + 1] == '\n') {
                at = cr + 2;
                continue;
            }
        }
        longer_ = true;
        return;
    }
    // At most max bytes are left: the unfinished line starts after the last line end.
    const ptrdiff_t from = std::max<ptrdiff_t>(at, 0);
    if (end > from)
        if (const void *lf = memrchr(data + from, '\n', static_cast<size_t>(end - from)))
            at = static_cast<const char *>(lf) - data + 1;
    run_ = static_cast<size_t>(end - at);
}
