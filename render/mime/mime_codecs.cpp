// Base64 and quoted-printable bodies decoded into bytes; quoted-printable encoding of a
// text, run by run: printable runs are copied whole.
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

namespace {

constexpr size_t kQpLine = 76;  // characters of an encoded line, its soft break's '=' included

// Bytes that stand for themselves (a blank or tab only where no line end follows).
struct QpLiterals {
    bool literal[256] = {};
    QpLiterals() {
        for (int b = 0x21; b <= 0x7E; ++b) literal[b] = true;
        literal['='] = false;
    }
};
const QpLiterals kLiterals;

class QpWriter {
public:
    QpWriter(std::string &out, const char *lineEnd) : out_(out), line_end_(lineEnd) {}
    // Room left on the line before the soft break's '='.
    size_t Room() const { return column_ < kQpLine - 1 ? kQpLine - 1 - column_ : 0; }
    void SoftBreak() {
        out_.append("=").append(line_end_);
        column_ = 0;
    }
    void HardBreak() {
        out_.append(line_end_);
        column_ = 0;
    }
    // One unit (a literal run piece or an escape) that must not be split.
    void Put(const char *text, size_t n) {
        if (n > Room()) SoftBreak();
        out_.append(text, n);
        column_ += n;
    }
    void Escape(unsigned char b) {
        static const char kHex[] = "0123456789ABCDEF";
        const char escaped[3] = {'=', kHex[b >> 4], kHex[b & 15]};
        Put(escaped, 3);
    }
    bool AtLineStart() const { return column_ == 0; }

private:
    std::string &out_;
    const char *line_end_;
    size_t column_ = 0;
};

void EncodeLine(QpWriter &w, std::string_view line) {
    for (size_t at = 0; at < line.size();) {
        const unsigned char b = static_cast<unsigned char>(line[at]);
        if (kLiterals.literal[b]) {
            size_t end = at + 1;
            while (end < line.size() && kLiterals.literal[static_cast<unsigned char>(line[end])]) ++end;
            while (at < end) {
                if (w.Room() == 0) w.SoftBreak();
                // A line an mbox reader would take for a message start begins "=46".
                if (w.AtLineStart() && line.substr(at, 5) == "From ") {
                    w.Escape('F');
                    ++at;
                    continue;
                }
                const size_t n = std::min(end - at, w.Room());
                w.Put(line.data() + at, n);
                at += n;
            }
            continue;
        }
        const bool last = at + 1 == line.size();
        if ((b == ' ' || b == '\t') && !last) {
            const char c = static_cast<char>(b);
            w.Put(&c, 1);
        } else {
            w.Escape(b);
        }
        ++at;
    }
}

}  // namespace

std::string QuotedPrintableBody(std::string_view text, const char *lineEnd) {
    std::string out;
    AppendQuotedPrintable(out, text, lineEnd);
    return out;
}

void AppendQuotedPrintable(std::string &out, std::string_view text, const char *lineEnd) {
    out.reserve(out.size() + text.size() + text.size() / 8);
    QpWriter w(out, lineEnd);
    for (size_t at = 0; at <= text.size();) {
        const void *lf = std::memchr(text.data() + at, '\n', text.size() - at);
        const size_t end = lf ? static_cast<const char *>(lf) - text.data() : text.size();
        size_t stop = end;
        if (lf && stop > at && text[stop - 1] == '\r') --stop;
        EncodeLine(w, text.substr(at, stop - at));
        if (!lf) break;
        w.HardBreak();
        at = end + 1;
    }
}

