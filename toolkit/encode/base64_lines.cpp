// The block encoder: line layouts, whole-group encoding (64 letters a step with AVX-512
// VBMI or sixteen with SSSE3 where the processor has them, else over the pair table), JSON escaping of lines, and the
// targets of laid-out text.
#include "toolkit/encode/base64_lines.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

Base64RenderHooks gBase64RenderHooks = {nullptr, nullptr};

namespace b64 {

namespace {

// The part of the session's text buffer that text results may use.
constexpr size_t kTextBufferUse = 65342;
static_assert(kTextBufferUse <= ZV_TEXT_BUFFER_SIZE);

// 1 for the characters JSON escaping changes.
constexpr std::array<BYTE, 256> MakeSpecial() {
    std::array<BYTE, 256> t{};
    t['/'] = 1;
    t['\r'] = 1;
    t['\n'] = 1;
    return t;
}
constexpr std::array<BYTE, 256> kSpecial = MakeSpecial();

inline void PutPair(char *out, WORD pair) { std::memcpy(out, &pair, 2); }

}  // namespace

Layout MakeLayout(WORD mode, DWORD breaks, bool indented) {
    Layout layout;
    layout.json = mode == B64_MODE_JSON;
    if (!breaks) {
        layout.end_length = 0;
        return layout;
    }
    switch (mode) {
    case B64_MODE_CRLF:
    case B64_MODE_JSON:
        break;
    case B64_MODE_ICAL:
        layout.end[0] = '\n';
        layout.end_length = 1;
        if (indented) {
            layout.line_chars = B64_INDENT_LINE_CHARS;
            layout.line_bytes = B64_INDENT_LINE_BYTES;
            layout.indent = true;
        } else {
            layout.line_chars = B64_ICAL_LINE_CHARS;
            layout.line_bytes = B64_ICAL_LINE_BYTES;
            layout.continuation = true;
        }
        break;
    default:
        layout.end[0] = '\n';
        layout.end_length = 1;
        break;
    }
    return layout;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The vector encoders work on groups of three bytes, each spread into a 32-bit lane of
// its own: the four 6-bit values of every lane are moved into bytes of their own by two
// multiplications, and each value becomes its letter by adding the offset of its range
// of the alphabet, picked from a 16-entry table. A 16-byte load feeds four groups: the
// plain spread takes them from the first twelve bytes, the shifted one from the last
// twelve (so that a load may end where the input ends).
//
// They read and write only inside the groups they are given: full steps run while a
// whole load fits, and the last groups are done by one more step that ends at the end of
// the input, overlapping groups already done (which get the same letters again).
#define ZV_B64_SPREAD 10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1
#define ZV_B64_SPREAD_END 14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5
#define ZV_B64_OFFSETS                                                                                             \
    'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, \
        '+' - 62, '/' - 63, 'A', 0, 0

// Sixteen letters of the four groups that `bytes` spread into its lanes.
__attribute__((target("ssse3"))) inline __m128i Letters128(__m128i bytes) {
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // Table index: 0 for a-z, 1-10 for 0-9, 11 for '+', 12 for '/', 13 for A-Z.
    __m128i index = _mm_subs_epu8(values, _mm_set1_epi8(51));
    index = _mm_or_si128(index, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    return _mm_add_epi8(_mm_shuffle_epi8(_mm_setr_epi8(ZV_B64_OFFSETS), index), values);
}

// Four groups (twelve bytes, sixteen letters) a step with SSSE3; at least six groups.
__attribute__((target("ssse3"))) void EncodeWide(const BYTE *in, size_t groups, char *out) {
    const __m128i spread = _mm_set_epi8(ZV_B64_SPREAD);
    const BYTE *end = in + groups * 3;
    for (; end - in >= 16; in += 12, out += 16) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), spread);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Letters128(bytes));
    }
    const __m128i spreadEnd = _mm_set_epi8(ZV_B64_SPREAD_END);
    if (end - in > 12) {
        // Five groups left: the next four from the load that ends with them (a step was
        // done, so the load starts inside the input).
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in - 4)), spreadEnd);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Letters128(bytes));
        in += 12;
        out += 16;
    }
    if (in == end) return;
    // The last four groups, from the load that ends with the input.
    out += (end - in) / 3 * 4 - 16;
    const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(end - 16)), spreadEnd);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), Letters128(bytes));
}

#undef ZV_B64_SPREAD
#undef ZV_B64_SPREAD_END
#undef ZV_B64_OFFSETS

// Sixteen groups (48 bytes, 64 letters) a step with AVX-512 VBMI: each group's bytes are
// spread into a 32-bit lane as above, a multishift moves each 6-bit value into a byte of
// its own (the upper two bits of each byte are ignored by the next step), and a byte
// permutation over the 64 letters of the alphabet turns the values into letters.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Letters512(__m512i bytes) {
    const __m512i spread = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                                             0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                                             0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    // Bit offsets in each 64-bit word of the four values of its two groups, in letter order.
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);
    // The zero-masking forms with every lane kept: the plain ones start from an undefined
    // value that the compiler warns about.
    const __mmask64 all = ~__mmask64(0);
    const __m512i values =
        _mm512_maskz_multishift_epi64_epi8(all, shifts, _mm512_maskz_permutexvar_epi8(all, spread, bytes));
    return _mm512_maskz_permutexvar_epi8(all, values, _mm512_loadu_si512(alphabet));
}

// Whole steps, then the last groups of a run: in a run of sixteen groups or more, one
// more whole step that ends at the end of the input, overlapping groups already done
// (which get the same letters again; a plain store is cheaper than a masked one, and a
// line of 57 bytes is 19 groups); in a shorter run, one masked step (masked bytes are
// neither read nor written).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void EncodeVbmi(const BYTE *in, size_t groups, char *out) {
    const __mmask64 step = __mmask64((1ull << 48) - 1);
    if (groups >= 16) {
        const BYTE *end = in + groups * 3;
        char *outEnd = out + groups * 4;
        for (; groups >= 16; groups -= 16, in += 48, out += 64)
            _mm512_storeu_si512(out, Letters512(_mm512_maskz_loadu_epi8(step, in)));
        if (groups) _mm512_storeu_si512(outEnd - 64, Letters512(_mm512_maskz_loadu_epi8(step, end - 48)));
        return;
    }
    if (!groups) return;
    const __mmask64 read = __mmask64((1ull << (groups * 3)) - 1);
    const __mmask64 written = __mmask64((1ull << (groups * 4)) - 1);
    _mm512_mask_storeu_epi8(out, written, Letters512(_mm512_maskz_loadu_epi8(read, in)));
}

Encoder Widest() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return Encoder::kVbmi;
    return __builtin_cpu_supports("ssse3") ? Encoder::kSsse3 : Encoder::kTable;
}
#else
void EncodeWide(const BYTE *, size_t, char *) {}
void EncodeVbmi(const BYTE *, size_t, char *) {}
Encoder Widest() { return Encoder::kTable; }
#endif

const Encoder kWidest = Widest();
Encoder gEncoder = kWidest;

}  // namespace

bool SelectEncoder(Encoder encoder) {
    if (encoder > kWidest) return false;
    gEncoder = encoder;
    return true;
}

char *EncodeGroups(const BYTE *in, size_t groups, char *out) {
    if (gEncoder == Encoder::kVbmi) {
        EncodeVbmi(in, groups, out);
        return out + groups * 4;
    }
    if (gEncoder == Encoder::kSsse3 && groups >= 6) {
        EncodeWide(in, groups, out);
        return out + groups * 4;
    }
    const WORD *pairs = NewAlphabet.data();
    // Two groups (six bytes, eight letters) per step.
    for (; groups >= 2; groups -= 2, in += 6, out += 8) {
        DWORD a = (DWORD(in[0]) << 16) | (DWORD(in[1]) << 8) | in[2];
        DWORD b = (DWORD(in[3]) << 16) | (DWORD(in[4]) << 8) | in[5];
        uint64_t letters = uint64_t(pairs[a >> 12]) | (uint64_t(pairs[a & 0xFFF]) << 16) |
                           (uint64_t(pairs[b >> 12]) << 32) | (uint64_t(pairs[b & 0xFFF]) << 48);
        std::memcpy(out, &letters, 8);
    }
    if (groups) {
        DWORD a = (DWORD(in[0]) << 16) | (DWORD(in[1]) << 8) | in[2];
        PutPair(out, pairs[a >> 12]);
        PutPair(out + 2, pairs[a & 0xFFF]);
        out += 4;
    }
    return out;
}

char *EncodeTail(const BYTE *in, size_t count, char *out) {
    if (count == 1) {
        out[0] = alphabet[in[0] >> 2];
        out[1] = alphabet[(in[0] & 3) << 4];
        out[2] = '=';
        out[3] = '=';
    } else {
        out[0] = alphabet[in[0] >> 2];
        out[1] = alphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
        out[2] = alphabet[(in[1] & 15) << 2];
        out[3] = '=';
    }
    return out + 4;
}

size_t EscapedLength(const char *text, size_t length) {
    size_t n = length;
    for (size_t i = 0; i < length; ++i) n += kSpecial[BYTE(text[i])];
    return n;
}

char *Escape(const char *text, size_t length, char *out) {
    const char *end = text + length;
    while (text < end) {
        const char *run = text;
        while (run < end && !kSpecial[BYTE(*run)]) ++run;
        std::memcpy(out, text, size_t(run - text));
        out += run - text;
        if (run == end) break;
        *out++ = '\\';
        *out++ = *run == '\r' ? 'r' : *run == '\n' ? 'n' : '/';
        text = run + 1;
    }
    return out;
}

// ---- Sink ----

Sink::Sink(FILE *file) : file_(file), stage_(file_stage_), stage_size_(sizeof file_stage_) {}

Sink::Sink(char *output) : output_(output), stage_(output), stage_size_(SIZE_MAX) {}

Sink::Sink(char *output, xml_properties *context) : Sink(output) {
    if (output && context && gBase64RenderHooks.output_size && gBase64RenderHooks.flush) {
        DWORD size = gBase64RenderHooks.output_size(context);
        if (size) {
            render_ = context;
            render_limit_ = size / 2;
        }
    }
}

Sink::Sink(ZADLsiSession *session, const char *cacheName) : session_(session) {
    const char *name = cacheName && *cacheName ? cacheName : "n/a";
    std::strncpy(cache_name_, name, sizeof cache_name_ - 1);
    if (session) {
        stage_ = session->text_buffer;
        stage_size_ = kTextBufferUse;
        session->text_length = 0;
        session->text_buffer[0] = '\0';
    }
}

void Sink::Staged() {
    if (session_) {
        if (used_ > B64_CACHE_BLOCK) Drain();
    } else if (render_ && used_ > render_limit_) {
        gBase64RenderHooks.flush(render_, output_, DWORD(used_));
        used_ = 0;
    }
}

void Sink::Drain() {
    if (used_ == 0) return;
    if (file_) {
        fwrite(stage_, 1, used_, file_);
    } else if (session_) {
        stored_ += session_->CopyToCachedStuff(DWORD(used_), cache_name_, stage_, 0);
    } else {
        return;  // a buffer target keeps its text
    }
    used_ = 0;
}

void Sink::Finish() {
    if (output_ && !file_) {
        output_[used_] = '\0';
        return;
    }
    Drain();
    if (session_) session_->text_buffer[0] = '\0';
}

// ---- Line assembly ----

namespace {

// Longest laid-out line: an opening space, 76 letters, CR LF and the continuation space,
// every character escaped.
constexpr size_t kLineRoom = 2 * (1 + B64_LINE_CHARS + 3);

// Appends the laid-out line whose letters are in letters[0..count) to the sink. Text
// given by a caller (anyText) may hold any character; encoded letters hold no CR or LF.
void PutLetters(Sink &sink, const Layout &layout, const char *letters, size_t count, bool more,
                bool anyText = false) {
    char *start = sink.Reserve(kLineRoom);
    char *p = start;
    if (layout.indent) *p++ = ' ';
    if (layout.json && anyText) {
        p = Escape(letters, count, p);
        p = Escape(layout.end, layout.end_length, p);
    } else if (layout.json) {
        // Letters hold no CR or LF: only the slashes need escaping.
        for (const char *at = letters, *end = letters + count; at < end;) {
            const char *slash = static_cast<const char *>(std::memchr(at, '/', size_t(end - at)));
            const char *stop = slash ? slash : end;
            std::memcpy(p, at, size_t(stop - at));
            p += stop - at;
            if (!slash) break;
            *p++ = '\\';
            *p++ = '/';
            at = slash + 1;
        }
        for (WORD i = 0; i < layout.end_length; ++i) {
            *p++ = '\\';
            *p++ = layout.end[i] == '\r' ? 'r' : 'n';
        }
    } else {
        std::memcpy(p, letters, count);
        p += count;
        std::memcpy(p, layout.end, layout.end_length);
        p += layout.end_length;
    }
    if (layout.continuation && more) *p++ = ' ';
    sink.Commit(size_t(p - start));
}

}  // namespace

void PutLines(Sink &sink, const Layout &layout, const BYTE *data, size_t lines, bool more) {
    const size_t groups = layout.line_bytes / 3;
    if (layout.json) {
        for (size_t i = 0; i < lines; ++i, data += layout.line_bytes) {
            char letters[B64_LINE_CHARS];
            EncodeGroups(data, groups, letters);
            PutLetters(sink, layout, letters, layout.line_chars, more || i + 1 < lines);
        }
        return;
    }
    // Letters go straight to the target, as many lines at once as the sink takes: one
    // reservation and one commit for the batch instead of one per line. The layout is read
    // once; the loop stores through char pointers, which would make it read it again.
    const size_t lineBytes = layout.line_bytes;
    const WORD endLength = layout.end_length;
    const char end0 = layout.end[0];
    const char end1 = layout.end[1];
    const bool indent = layout.indent;
    const bool continuation = layout.continuation;
    const size_t lineRoom = size_t(indent) + size_t(groups) * 4 + endLength + size_t(continuation);
    const size_t batchLines = sink.LinesAtOnce(lineRoom);
    while (lines) {
        const size_t batch = std::min(lines, batchLines);
        char *start = sink.Reserve(batch * lineRoom);
        char *p = start;
        for (size_t i = 0; i < batch; ++i, data += lineBytes) {
            if (indent) *p++ = ' ';
            p = EncodeGroups(data, groups, p);
            if (endLength == 2) {
                p[0] = end0;
                p[1] = end1;
                p += 2;
            } else if (endLength) {
                *p++ = end0;
            }
            // A continuation space opens the next line, when one follows.
            if (continuation && (more || i + 1 < lines)) *p++ = ' ';
        }
        sink.Commit(size_t(p - start));
        lines -= batch;
    }
}

void PutTail(Sink &sink, const Layout &layout, const BYTE *data, size_t count) {
    if (count == 0) return;
    char letters[B64_LINE_CHARS + 4];
    char *p = EncodeGroups(data, count / 3, letters);
    if (count % 3) p = EncodeTail(data + count / 3 * 3, count % 3, p);
    PutLetters(sink, layout, letters, size_t(p - letters), false);
}

void PutAll(Sink &sink, const Layout &layout, const BYTE *data, size_t length) {
    size_t lines = length / layout.line_bytes;
    size_t rest = length % layout.line_bytes;
    PutLines(sink, layout, data, lines, rest != 0);
    PutTail(sink, layout, data + lines * layout.line_bytes, rest);
}

void PutText(Sink &sink, const Layout &layout, const char *text, size_t length) {
    while (length) {
        size_t n = std::min<size_t>(length, layout.line_chars);
        PutLetters(sink, layout, text, n, length > n, true);
        text += n;
        length -= n;
    }
}

}  // namespace b64
