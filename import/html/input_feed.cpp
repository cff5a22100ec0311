// The stream's characters prepared for the parser library: UTF-8 with LF line ends and the
// marks of parse_input.h. Runs of plain bytes are copied as blocks; every other character
// goes through the stream's character reader.
#include <cstring>

#include "import/html/char_tables.h"
#include "import/html/input_encoding.h"
#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"

namespace {

// Bytes copied as they are in every encoding: tab, line feed and printable ASCII.
struct PlainBytes {
    bool plain[256] = {};
    PlainBytes() {
        for (int b = 0x20; b < 0x7F; ++b) plain[b] = true;
        plain[BYTE('\t')] = plain[BYTE('\n')] = true;
    }
};
const PlainBytes kPlain;

class Writer {
public:
    explicit Writer(parse_input *out) : out_(out) {}
    // Room for n more bytes.
    void Reserve(size_t n) {
        if (out_->length + n <= out_->capacity) return;
        size_t capacity = out_->capacity ? out_->capacity : 65536;
        while (capacity < out_->length + n) capacity *= 2;
        out_->data = static_cast<char *>(ParserRealloc(out_->data, capacity));
        out_->capacity = capacity;
    }
    void Bytes(const void *p, size_t n) {
        Reserve(n);
        std::memcpy(out_->data + out_->length, p, n);
        out_->length += n;
    }
    // A code point as UTF-8.
    void Utf8(DWORD c) {
        Reserve(4);
        out_->length += EncodeUtf8(c, out_->data + out_->length);
    }

private:
    parse_input *out_;
};

// Length of a well-formed UTF-8 sequence at p that is not a mark's, or 0.
size_t WellFormedSequence(const BYTE *p, size_t n) {
    const size_t len = Utf8SequenceLength(p, n);
    // U+10FE00 and above are the marks' range (F4 8F B8 80 on).
    if (len == 4 && p[0] == 0xF4 && p[1] == 0x8F && p[2] >= 0xB8) return 0;
    return len;
}

class Feeder {
public:
    Feeder(StreamIn *in, parse_input *out) : in_(in), w_(out), encoding_(in->encoding), signed_(StreamReadsSigned(in)) {}

    void Run() {
        for (;;) {
            size_t n = 0;
            const BYTE *block = StreamBlock(in_, &n);
            if (n) {
                const size_t used = Block(block, n);
                if (used) {
                    StreamSkip(in_, used);
                    continue;
                }
            }
            const int c = ReadCharFromStream(in_);
            if (c == STREAM_END) break;
            Character(c, in_->entity_space != 0);
        }
    }

private:
    // Copies the plain start of a block; returns the bytes used (0: the next character needs
    // the reader).
    size_t Block(const BYTE *p, size_t n) {
        // ISO-2022 bytes depend on the shift state the reader keeps: every one goes through it.
        if (encoding_ == ENC_ISO2022) return 0;
        size_t i = 0;
        if (afterCr_) {
            if (p[0] == '\n') i = 1;
            afterCr_ = false;
        }
        const bool utf8 = encoding_ == ENC_UTF8;
        // Single-byte sets take their high bytes by table without the reader, but for a 0xFF
        // of a text or body, which is a kept space.
        const bool byTable = !utf8;
        while (i < n) {
            size_t run = i;
            while (run < n) {
                const BYTE b = p[run];
                if (kPlain.plain[b]) {
                    ++run;
                    continue;
                }
                if (utf8 && b >= 0xC2) {
                    const size_t len = WellFormedSequence(p + run, n - run);
                    if (len) {
                        run += len;
                        continue;
                    }
                }
                break;
            }
            if (run > i) w_.Bytes(p + i, run - i);
            i = run;
            if (i == n) break;
            const BYTE b = p[i];
            if (!byTable || b < 0x80 || (b == 0xFF && signed_)) break;
            Character(b, false);
            ++i;
        }
        return i;
    }

    void Character(int c, bool keptSpace) {
        if (c == 0) return;  // NUL bytes are skipped
        if (keptSpace) {
            afterCr_ = false;
            w_.Utf8(MARK_KEPT_SPACE);
            return;
        }
        if (afterCr_ && c == '\n') {
            afterCr_ = false;
            return;
        }
        afterCr_ = false;
        if (c == '\r') {
            w_.Utf8('\n');
            afterCr_ = true;
            return;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != 27) {
            // Control characters are dropped, except that raw input keeps them.
            if (encoding_ == ENC_RAW) w_.Utf8(MARK_RAW_BASE + static_cast<DWORD>(c));
            return;
        }
        if (c < 0x80) {
            w_.Utf8(static_cast<DWORD>(c));
            return;
        }
        switch (encoding_) {
            case ENC_RAW:
                w_.Utf8(MARK_RAW_BASE + static_cast<DWORD>(c & 0xFF));
                return;
            case ENC_LATIN1:
            case ENC_ASCII:
                if (c < 0xA0) {
                    if (WORD repaired = kWin1252C1[c - 0x80]) w_.Utf8(repaired);
                    return;
                }
                w_.Utf8(static_cast<DWORD>(c));
                return;
            case ENC_MACROMAN:
                w_.Utf8(kMacRomanHigh[(c & 0xFF) - 0x80]);
                return;
            case ENC_UTF8: {
                const DWORD cp = static_cast<DWORD>(c);
                if (cp >= MARK_RAW_BASE && cp <= 0x10FFFF) {
                    // A source code point in the marks' range travels escaped.
                    w_.Utf8(cp >= MARK_BASE ? MARK_ESCAPE_FF : MARK_ESCAPE_FE);
                    w_.Utf8(MARK_RAW_BASE + (cp & 0xFF));
                } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    w_.Utf8(0xFFFD);
                } else {
                    w_.Utf8(cp);
                }
                return;
            }
            default:
                w_.Utf8(static_cast<DWORD>(c));
                return;
        }
    }

    StreamIn *in_;
    Writer w_;
    int encoding_;
    bool signed_;
    bool afterCr_ = false;
};

bool IsMark(const char *p, const char *end, DWORD mark) {
    char m[4];
    return end - p >= 4 && EncodeUtf8(mark, m) == 4 && std::memcmp(p, m, 4) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a numeric reference "&#..." at p (hex with x or X), or -1.
long NumericReference(const char *p, const char *end) {
    if (end - p < 3 || p[0] != '&' || p[1] != '#') return -1;
    const char *q = p + 2;
    const bool hex = q < end && (*q == 'x' || *q == 'X');
    if (hex) ++q;
    long value = 0;
    const char *digits = q;
    while (q < end && (hex ? IsHexDigit(*q) : IsDigit(*q))) {
        const int d = IsDigit(*q) ? *q - '0' : (*q | 0x20) - 'a' + 10;
        if (value < 0x110000) value = value * (hex ? 16 : 10) + d;
        ++q;
    }
    return q == digits ? -1 : value;
}

// Puts the entity marks before "&nbsp" and before numeric references to 160: the marks are
// found first, then the text moves up once, from its end, to make room for them.
void MarkEntities(parse_input *input, int encoding) {
    const char *data = input->data;
    const char *end = data + input->length;
    struct Mark {
        size_t at;
        DWORD mark;
    };
    Mark *marks = nullptr;
    size_t count = 0, capacity = 0;
    const bool spaceBySet = encoding == ENC_RAW || encoding == ENC_ASCII || encoding == ENC_LATIN1;
    const char *entityEnd = nullptr;  // end of the last marked entity, and whether it gave a
    bool entityWhite = false;         // white character
    for (const char *amp = static_cast<const char *>(std::memchr(data, '&', input->length)); amp;
         amp = static_cast<const char *>(std::memchr(amp + 1, '&', static_cast<size_t>(end - amp - 1)))) {
        DWORD mark;
        const char *after;
        if (end - amp >= 5 && std::memcmp(amp + 1, "nbsp", 4) == 0) {
            mark = MARK_NBSP_ENTITY;
            after = amp + 5;
            if (after < end && *after == ';') ++after;
            entityWhite = true;
        } else if (NumericReference(amp, end) == 160) {
            bool white;
            if (entityEnd == amp) {
                white = entityWhite;
            } else {
                const char prev = amp > data ? amp[-1] : '\n';
                white = prev == ' ' || prev == '\t' || prev == '\n' ||
                        (amp - data >= 4 && IsMark(amp - 4, end, MARK_KEPT_SPACE));
            }
            mark = white ? MARK_NUM160_AFTER_WHITE : MARK_NUM160_AFTER_TEXT;
            after = amp + 2;
            while (after < end && *after != ';' && *after != '&' && *after != '<' && (after - amp) < 12) ++after;
            if (after < end && *after == ';') ++after;
            entityWhite = spaceBySet && !white;
        } else {
            continue;
        }
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 256;
            marks = static_cast<Mark *>(ParserRealloc(marks, capacity * sizeof(Mark)));
        }
        marks[count++] = {static_cast<size_t>(amp - data), mark};
        entityEnd = after;
    }
    if (count == 0) return;
    const size_t grown = input->length + count * 4;
    Writer(input).Reserve(count * 4 + 1);
    char *text = input->data;
    size_t from = input->length;  // text above `from` is in place
    for (size_t i = count; i-- > 0;) {
        const size_t at = marks[i].at;
        const size_t shift = (i + 1) * 4;
        std::memmove(text + at + shift, text + at, from - at);
        EncodeUtf8(marks[i].mark, text + at + shift - 4);
        from = at;
    }
    input->length = grown;
    ParserFree(marks);
}

}  // namespace

void PrepareParseInput(StreamIn *in, parse_input *out) {
    *out = parse_input{};
    // Input the load's encoding decision turned into UTF-8 (or a file read whole to decide)
    // is read from a text stream over it.
    size_t length = 0;
    char *utf8 = InputAsUtf8(in, &length);
    StreamIn decided{};
    if (utf8) {
        decided.text = utf8;
        decided.text_length = static_cast<DWORD>(length);
        decided.encoding = ENC_UTF8;
        decided.curline = decided.curcol = 1;
        in = &decided;
    }
    Writer(out).Reserve(StreamSizeHint(in) + 64);
    Feeder(in, out).Run();
    MarkEntities(out, in->encoding);
    ParserFree(utf8);
    Writer(out).Reserve(1);
    out->data[out->length] = '\0';
}
