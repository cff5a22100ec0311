// Text templates of the iteration export: "$$" variables replaced by item values, and the
// sink that gathers a rendering into the session cache so that it can become one value.
#include <cstring>

#include "collections/collection.h"
#include "collections/iteration_definitions.h"
#include "zvp/item.h"

namespace {

constexpr WORD kValueRoom = 65341;     // a value read for a variable, its NUL included
constexpr size_t kEscapeRoom = ZV_SEGMENT_SIZE - 1;
constexpr const char *kActOnTextCache = "ActOnText";

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void LineEndsForNul(char *value, size_t length) {
    for (char *at = value; (at = static_cast<char *>(std::memchr(at, '\0', length - (at - value)))) != nullptr; ++at)
        *at = '\n';
}

// A value escaped for a JSON string into target (room bytes at most): quotes, '/' and
// backslashes behind a backslash, a TAB as the three characters "\\t", a line end or NUL as
// "\\n" (plain) or "<br>", the controls 1-8, 12 and 13 left out and every other control as
// "\u00XX", which a JSON reader requires. Escaping stops when the value's length and the
// characters added would reach the limit. Returns the length.
size_t Escape(const char *value, size_t length, char *target, size_t room, size_t limit, bool plain) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t out = 0, added = 0;
    for (size_t i = 0; i < length && length + added < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        char piece[6];
        size_t n = 0;
        if (c == '\n' || c == '\0') {
            if (plain) std::memcpy(piece, "\\\\n", n = 3);
            else std::memcpy(piece, "<br>", n = 4);
        } else if (c == '\t') {
            std::memcpy(piece, "\\\\t", n = 3);
        } else if (c == '"' || c == '/' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            n = 2;
        } else if ((c >= 1 && c <= 8) || c == 12 || c == 13) {
            n = 0;
        } else if (c < 0x20) {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            std::memcpy(piece, escaped, n = 6);
        } else {
            piece[0] = static_cast<char>(c);
            n = 1;
        }
        if (out + n > room) break;
        std::memcpy(target + out, piece, n);
        out += n;
        if (n > 1) added += n - 1;
    }
    return out;
}

}  // namespace

WORD ReplaceIterVars(ZADLsiSession *session, NOTEHANDLE note, char *text, WORD limit, WORD format, int plain) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    if (length >= limit || !note || !session || !session->priv) return static_cast<WORD>(length);
    const bool escape = !(format & (ITER_FORMAT_PLAIN | ITER_FORMAT_HTML));
    char *read = session->text_buffer;
    char *escaped = reinterpret_cast<char *>(session->priv->export_scratch);

    for (size_t at = 0; at + 1 < length;) {
        if (text[at] != '$' || text[at + 1] != '$') {
            ++at;
            continue;
        }
        size_t size = 2;
        while (size < ITER_VARIABLE_MAX && at + size < length && IsLetterOrDigit(text[at + size])) ++size;
        if (size == 2) {
            ++at;
            continue;
        }
        char variable[ITER_VARIABLE_MAX + 1];
        std::memcpy(variable, text + at, size);
        variable[size] = '\0';
        std::memmove(text + at, text + at + size, length - at - size + 1);
        length -= size;

        // The item "$$Name" as it is, else the item "Name" as text.
        const char *value = read;
        size_t valueLength = NSFItemGetText(note, variable, read, kValueRoom);
        bool escapeThis = false;
        if (!valueLength) {
            valueLength = NSFItemConvertToText(note, variable + 2, read, kValueRoom, ';');
            escapeThis = escape;
        }
        if (!valueLength) continue;  // no value: the variable just goes
        if (escapeThis) {
            valueLength = Escape(read, valueLength, escaped, kEscapeRoom, limit, plain != 0);
            value = escaped;
        } else {
            LineEndsForNul(read, valueLength);
        }

        const bool fits = length + valueLength < limit;
        if (!fits) valueLength = limit - 1 - length;
        std::memmove(text + at + valueLength, text + at, length - at + 1);
        std::memcpy(text + at, value, valueLength);
        length += valueLength;
        if (!fits) break;  // the text is full: later variables stay as they are
        at += valueLength;
    }
    return static_cast<WORD>(length);
}

WORD ActOnTextGenerateMIME(TavixCollection *collection, const char *text, WORD length) {
    if (collection && collection->Session) collection->Session->CopyToCachedStuff(length, kActOnTextCache, text, 0);
    return 0;
}

size_t PrepareIterTemplate(const char *text, size_t length, char *target, size_t size, WORD format, int plain) {
    if (!target || !size) return 0;
    target[0] = '\0';
    if (!text) return 0;
    size_t n;
    if (format & (ITER_FORMAT_PLAIN | ITER_FORMAT_HTML)) {
        n = length < size - 1 ? length : size - 1;
        std::memcpy(target, text, n);
        LineEndsForNul(target, n);
    } else {
        n = Escape(text, length, target, size - 1, ITER_MAX_LENGTH, plain != 0);
    }
    target[n] = '\0';
    return n;
}
