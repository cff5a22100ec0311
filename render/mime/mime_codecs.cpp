// Base64 and quoted-printable bodies decoded into bytes; text bodies encoded
// quoted-printable; the length of a text's longest line, and whether any line passes a limit.
#include "render/mime/mime_codecs.h"

#include <algorithm>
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
    const char *data = text.data();
    size_t at = 0;  // the start of a line
    // Text of at most max bytes holds no line longer than max.
    while (text.size() - at > max) {
        // The lines ending within [at, at + max] fit; the last one's end starts the next.
        const void *lf = memrchr(data + at, '\n', max + 1);
        if (lf) {
            at = static_cast<size_t>(static_cast<const char *>(lf) - data) + 1;
            continue;
        }
        // No line end in the window: the line fits only as exactly max bytes before CR LF.
        if (at + max + 1 < text.size() && data[at + max] == '\r' && data[at + max + 1] == '\n') {
            at += max + 2;
            continue;
        }
        return true;
    }
    return false;
}
