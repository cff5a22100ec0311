// JSON escaping of text in place and to a FILE.
#include "toolkit/encode/json_text.h"

#include <cstring>

#include "toolkit/encode/base64_lines.h"

namespace {

constexpr size_t kOutBlock = 512;
constexpr size_t kOutFlush = 500;

inline bool Special(char c) { return c == '/' || c == '\r' || c == '\n'; }
inline char EscapeLetter(char c) { return c == '\r' ? 'r' : c == '\n' ? 'n' : '/'; }

// Escapes text[0..length) in place, from the back, into escaped characters: every
// character moves only towards the end, so nothing is read after it was overwritten.
void EscapeInPlace(char *text, size_t length, size_t escaped) {
    text[escaped] = '\0';
    char *out = text + escaped;
    // Stops once no escape is left in front: those characters are already in place.
    for (size_t i = length; i > 0 && out > text + i;) {
        char c = text[--i];
        if (Special(c)) {
            *--out = EscapeLetter(c);
            *--out = '\\';
        } else {
            *--out = c;
        }
    }
}

}  // namespace

void JSONifyBase64Buffer(char *text) {
    if (!text || !*text) return;
    size_t length = std::strlen(text);
    size_t escaped = b64::EscapedLength(text, length);
    if (escaped != length) EscapeInPlace(text, length, escaped);
}

void JSONifyBuffer(char *text, DWORD size) {
    if (!text || size == 0) return;
    size_t length = strnlen(text, size);
    if (length >= size) length = size - 1;  // unterminated: keep within the room
    // How much of the text fits once escaped, an escape never split.
    size_t room = size - 1;
    size_t escaped = 0;
    size_t kept = 0;
    for (; kept < length; ++kept) {
        size_t w = Special(text[kept]) ? 2 : 1;
        if (escaped + w > room) break;
        escaped += w;
    }
    if (escaped == kept) {
        text[kept] = '\0';
        return;
    }
    EscapeInPlace(text, kept, escaped);
}

void JSONifyBufferOut(const char *text, FILE *file) {
    if (!text || !file) return;
    char block[kOutBlock];
    size_t used = 0;
    for (const char *p = text; *p;) {
        const char *run = p;
        while (*run && !Special(*run) && used + size_t(run - p) < kOutFlush) ++run;
        std::memcpy(block + used, p, size_t(run - p));
        used += size_t(run - p);
        p = run;
        if (*p && Special(*p)) {
            block[used++] = '\\';
            block[used++] = EscapeLetter(*p++);
        }
        if (used >= kOutFlush) {
            fwrite(block, 1, used, file);
            used = 0;
        }
    }
    if (used) fwrite(block, 1, used, file);
}
