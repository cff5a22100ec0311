// The streaming Base64 encoder: content arrives in pieces of any size (the platform's
// extraction callback); the state carries the partial line and the bits of an unfinished
// group from one piece to the next. Whole groups are encoded straight into the line with
// the pair table; only the bytes that complete or start a group go bit by bit.
//
// A full line is written when the next letter arrives or when the stream ends, so that
// mode 2 knows whether another line follows (and a space opens it).
#include <algorithm>
#include <cstring>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/base64_lines.h"

namespace {

struct StreamLayout {
    LONG line_chars;
    const char *end;
    WORD end_length;
    bool indent;        // a space opens every line
    bool continuation;  // a space opens every line after the first
    bool json;
};

StreamLayout LayoutOf(const base64_stream_state *s) {
    StreamLayout l{B64_LINE_CHARS, "\r\n", 2, false, false, s->mode == B64_MODE_JSON};
    if (s->line_end) {
        // The attachment encoder's layout: its own line end; mode 2 indented.
        l.end = s->line_end;
        l.end_length = WORD(std::min<WORD>(s->line_end_length, 2));
        if (s->mode == B64_MODE_ICAL) {
            l.line_chars = B64_INDENT_LINE_CHARS;
            l.indent = true;
        }
        return l;
    }
    if (s->mode == B64_MODE_ICAL) {
        l.line_chars = B64_ICAL_LINE_CHARS;
        l.continuation = true;
    }
    if (s->mode != B64_MODE_CRLF && s->mode != B64_MODE_JSON) {
        l.end = "\n";
        l.end_length = 1;
    }
    return l;
}

// Writes the current line with its line end and empties it.
void EmitLine(base64_stream_state *s, const StreamLayout &l, bool more) {
    char text[2 * (1 + B64_LINE_CHARS + 3) + 1];
    char *p = text;
    if (l.indent) *p++ = ' ';
    if (l.json) {
        p = b64::Escape(s->line, size_t(s->line_position), p);
        p = b64::Escape(l.end, l.end_length, p);
    } else {
        std::memcpy(p, s->line, size_t(s->line_position));
        p += s->line_position;
        std::memcpy(p, l.end, l.end_length);
        p += l.end_length;
    }
    if (l.continuation && more) *p++ = ' ';
    DWORD n = DWORD(p - text);

    if (s->file) {
        fwrite(text, 1, n, s->file);
    } else if (s->output) {
        std::memcpy(s->output + s->total, text, n);
        s->output[s->total + n] = '\0';
    } else if (s->session) {
        s->session->CopyToCachedStuff(n, s->cache_name[0] ? s->cache_name : "n/a", text, 0);
    }
    s->total += n;
    s->line_position = 0;
}

inline void PutLetter(base64_stream_state *s, const StreamLayout &l, char letter) {
    if (s->line_position >= l.line_chars) EmitLine(s, l, true);
    s->last_char = BYTE(letter);
    s->line[s->line_position++] = letter;
}

// One byte through the accumulator: every 6 bits waiting give a letter.
inline void PushByte(base64_stream_state *s, const StreamLayout &l, BYTE byte) {
    s->accumulator = (s->accumulator << 8) | byte;
    s->bit_count += 8;
    while (s->bit_count >= 6) {
        s->bit_count -= 6;
        s->last_value = (s->accumulator >> s->bit_count) & 63;
        PutLetter(s, l, alphabet[s->last_value]);
    }
    s->accumulator &= (1u << s->bit_count) - 1;
}

}  // namespace

STATUS GenerateBase64StreamFromAttachment_Fragment(const BYTE *data, DWORD length, void *state) {
    auto *s = static_cast<base64_stream_state *>(state);
    if (!s || !data || length == 0) return 0;
    const StreamLayout l = LayoutOf(s);
    DWORD i = 0;
    while (i < length && s->bit_count != 0) PushByte(s, l, data[i++]);
    // On a group boundary the line holds a multiple of four letters, as lines do.
    while (length - i >= 3 && s->line_position % 4 == 0) {
        if (s->line_position >= l.line_chars) EmitLine(s, l, true);
        DWORD groups = std::min<DWORD>(DWORD(l.line_chars - s->line_position) / 4, (length - i) / 3);
        b64::EncodeGroups(data + i, groups, s->line + s->line_position);
        s->line_position += LONG(groups * 4);
        i += groups * 3;
    }
    while (i < length) PushByte(s, l, data[i++]);
    return 0;
}

DWORD Base64StreamFinish(base64_stream_state *s) {
    if (!s) return 0;
    const StreamLayout l = LayoutOf(s);
    s->final_bit_count = s->bit_count;
    if (s->bit_count > 0) {
        s->accumulator <<= 8;
        s->bit_count += 8 - 6;
        s->last_value = (s->accumulator >> s->bit_count) & 63;
        PutLetter(s, l, alphabet[s->last_value]);
        s->accumulator = 0;
        s->bit_count = 0;
    }
    if (s->final_bit_count == 2) {
        PutLetter(s, l, '=');
        PutLetter(s, l, '=');
    } else if (s->final_bit_count == 4) {
        PutLetter(s, l, '=');
    }
    if (s->line_position > 0) EmitLine(s, l, false);
    return s->total;
}
