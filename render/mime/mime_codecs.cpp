// Base64 and quoted-printable bodies decoded into bytes; the length of a text's longest
// line, found line end by line end.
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
