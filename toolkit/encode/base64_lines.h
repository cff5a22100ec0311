// The block encoder behind every Base64 writer that encodes whole lines: the line layout
// of a mode, the group encoder over the pair table, and the targets the laid-out text
// goes to (a caller's buffer, a FILE, a named cache, or a buffer handed to the renderer).
// Writers feed whole lines with PutLines and end with PutTail; the text is the same
// whatever the pieces were.
#ifndef ZV_TOOLKIT_ENCODE_BASE64_LINES_H
#define ZV_TOOLKIT_ENCODE_BASE64_LINES_H

#include <stdio.h>

#include <cstddef>

#include "toolkit/encode/base64.h"

namespace b64 {

// How lines look in one mode.
struct Layout {
    DWORD line_chars = B64_LINE_CHARS;  // letters of a full line
    DWORD line_bytes = B64_LINE_BYTES;  // input bytes of a full line
    char end[2] = {'\r', '\n'};
    WORD end_length = 2;                // 0 without breaks
    bool continuation = false;          // mode 2: a space opens every line after the first
    bool indent = false;                // mode 2, indented: a space opens every line
    bool json = false;                  // mode 3: lines are JSON-escaped
};

// The layout of a mode with the break flag; `indented` picks the attachment encoder's
// mode 2 (68 characters, every line opened by a space).
Layout MakeLayout(WORD mode, DWORD breaks, bool indented = false);

// 3 * groups bytes -> 4 * groups letters; returns the end of the letters.
char *EncodeGroups(const BYTE *in, size_t groups, char *out);
// The group encoders, narrowest first; EncodeGroups uses the widest the processor has.
enum class Encoder { kTable, kSsse3, kVbmi };
// Makes EncodeGroups use `encoder` (so that tests can check each); false, and no change,
// when the processor lacks it.
bool SelectEncoder(Encoder encoder);
// The last 1 or 2 bytes -> 4 characters with padding; returns the end.
char *EncodeTail(const BYTE *in, size_t count, char *out);
// Bytes of text once escaped: '/', CR and LF take two.
size_t EscapedLength(const char *text, size_t length);
// Escapes length characters of text into out (room for EscapedLength); returns the end.
char *Escape(const char *text, size_t length, char *out);

// Where laid-out text goes. Only the target given to the constructor is used.
class Sink {
public:
    // A FILE target, staged and written in blocks.
    explicit Sink(FILE *file);
    // A buffer target: text is appended from offset 0; Finish NUL-terminates it.
    explicit Sink(char *output);
    // A buffer target that hands its text to the renderer (gBase64RenderHooks) whenever
    // more than half of the context's output size is staged; without a context, hooks or
    // size it is a plain buffer target.
    Sink(char *output, xml_properties *context);
    // A cache target (kind 0; "n/a" without a name): collected in the session's text
    // buffer, which it clears, and stored whenever it holds more than B64_CACHE_BLOCK.
    Sink(ZADLsiSession *session, const char *cacheName);
    ~Sink() { Finish(); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    bool valid() const { return file_ || output_ || session_; }
    // Room for n characters (n <= kMaxReserve). Inline: called once a line.
    char *Reserve(size_t n) {
        if (used_ + n > stage_size_) Drain();
        return stage_ + used_;
    }
    // The first n reserved characters are laid out.
    void Commit(size_t n) {
        used_ += n;
        if (session_ || render_) Staged();
    }
    // Writes out what is staged; NUL-terminates a buffer target. May be called again.
    void Finish();
    // Buffer target: characters in the buffer. FILE: 0. Cache: characters stored.
    DWORD count() const { return session_ ? stored_ : file_ ? 0 : DWORD(used_); }

    static constexpr size_t kMaxReserve = 4096;

    // Lines of at most lineRoom characters that may be reserved and committed at once (at
    // least 1). A cache or renderer target takes one line at a time, so that its text is
    // handed on at the same places; a FILE or a plain buffer takes as many as a
    // reservation holds.
    size_t LinesAtOnce(size_t lineRoom) const {
        if (session_ || render_ || lineRoom == 0 || lineRoom > kMaxReserve) return 1;
        return kMaxReserve / lineRoom;
    }

private:
    void Drain();
    // Hands staged text on when a cache or renderer target holds enough of it.
    void Staged();

    FILE *file_ = nullptr;
    char *output_ = nullptr;
    ZADLsiSession *session_ = nullptr;
    char cache_name_[16] = {};
    xml_properties *render_ = nullptr;
    size_t render_limit_ = 0;  // hand over when more than this is staged

    char *stage_ = nullptr;    // where Reserve points: the buffer, file_stage_ or the text buffer
    size_t stage_size_ = 0;
    size_t used_ = 0;          // characters staged (buffer target: characters in the buffer)
    DWORD stored_ = 0;         // cache: characters stored
    char file_stage_[16384];
};

// Writes `lines` full lines of input (lines * layout.line_bytes bytes). `more` tells
// whether any input follows the last of them (the continuation space of mode 2).
void PutLines(Sink &sink, const Layout &layout, const BYTE *data, size_t lines, bool more);
// Writes the last, short line: count (1 to line_bytes - 1; with no breaks any count)
// bytes, their padding and the line end.
void PutTail(Sink &sink, const Layout &layout, const BYTE *data, size_t count);
// Everything: full lines, then the tail.
void PutAll(Sink &sink, const Layout &layout, const BYTE *data, size_t length);
// Lays out text that is already Base64: pieces of line_chars characters, each with the
// line end (and the continuation space before a further piece).
void PutText(Sink &sink, const Layout &layout, const char *text, size_t length);

}  // namespace b64

#endif
