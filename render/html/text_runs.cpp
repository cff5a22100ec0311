// Text runs: the current text record and the text records after it in the same font, as
// one font span (or font element) and the escaped characters of the texts.
//
// The characters are written in blocks: a stretch of ordinary ASCII goes out in one piece,
// every other character costs one table look-up. Markup characters, non-ASCII characters
// and symbol-font bytes become references; NUL bytes become line breaks, tabs em spaces
// (aligned to the tab width, or to the mail header columns of a split section title),
// hyphens next to digits figure or minus dashes, and blanks that would collapse
// non-breaking spaces. "http://", "https://", "mailto:" and "skype:" start automatic links
// whose URL text is written twice, as the href and as the link text.
//
// The output goes through the stream writer, which flushes the render whenever the text
// not yet flushed passes the flush point (closing an automatic link that is open) and,
// without an event block, stops at the buffer's reserve with 263: a run longer than the
// buffer never writes past it.
#include "render/html/text_runs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <strings.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/html/font_styling.h"
#include "render/html/markup.h"
#include "render/html/paragraphs.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "render/html/text_translation_chars.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/record_storage.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

constexpr DWORD kTextHead = 8;  // signature, length and FONTID before the text
constexpr char kEmSpace[] = "&#8195;";
constexpr size_t kEmSpaceLength = sizeof kEmSpace - 1;
// The elements of a run's font markup, in the order they are closed (IsRunCloser knows
// them by length).
constexpr char kRunClosers[][10] = {"</font>", "</strong>", "</b>", "</em>", "</i>",
                                    "</u>",    "</s>",      "</strike>", "</sup>", "</sub>"};

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

bool IsDigit(BYTE b) { return b >= '0' && b <= '9'; }
bool IsAlnum(BYTE b) { return IsDigit(b) || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z'); }

// Bytes that an automatic link's URL may hold beyond letters and digits.
bool InUrl(BYTE b) { return IsAlnum(b) || (b && std::strchr("_-#,.?!=/\\%@';", b)); }

// Bytes written as they are, in blocks. Outside links, the letters that may start a scheme
// are left to the per-character rules while automatic links are made; inside a link, the
// bytes that end a URL are.
struct BlockTables {
    bool text[256] = {};
    bool text_no_schemes[256] = {};
    bool url[256] = {};
    BlockTables() {
        for (int b = 0x21; b <= 0x7E; ++b) text[b] = true;
        for (BYTE b : {'"', '&', '<', '>', '-'}) text[b] = false;
        std::memcpy(text_no_schemes, text, sizeof text);
        for (BYTE b : {'H', 'h', 'M', 'm', 'S', 's'}) text_no_schemes[b] = false;
        for (int b = 0; b < 256; ++b) url[b] = text[b] && InUrl(static_cast<BYTE>(b));
    }
};
const BlockTables kBlocks;

WORD TableLevel(const xml_properties *ctx) { return ctx->table_level < ZV_TABLE_LEVELS ? ctx->table_level : ZV_TABLE_LEVELS; }

DWORD TextLength(const record_storage *r) { return r->length > kTextHead ? r->length - kTextHead : 0; }
const BYTE *TextOf(const record_storage *r) { return r->data + kTextHead; }
FONTID OwnFont(const record_storage *r) { return NodeDword(r, offsetof(CDTEXT, FontID)); }

bool IsTableRecord(WORD s) { return IsTableBegin(s) || IsTableCell(s) || IsTableEnd(s); }
bool IsHotspotEnd(WORD s) { return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_HOTSPOTEND_7F; }

// A text record with text stands between the paragraph's start and the record.
bool TextBefore(const record_storage *record) {
    for (const record_storage *r = record ? record->prev : nullptr; r && r->signature != SIG_CD_PABREFERENCE; r = r->prev)
        if (IsTextRecord(r->signature) && r->length > kTextHead) return true;
    return false;
}

// Text, a table, a hotspot end or a rule follows in the paragraph.
bool SomethingAfter(const record_storage *record) {
    for (const record_storage *r = record ? record->next : nullptr; r && r->signature != SIG_CD_PABREFERENCE; r = r->next) {
        const WORD s = r->signature;
        if ((IsTextRecord(s) && r->length > kTextHead) || IsTableRecord(s) || IsHotspotEnd(s) || s == SIG_CD_HRULE)
            return true;
    }
    return false;
}

// The run's font: a text effect right before the record (or before the BEGIN right before
// it) overrides the record's own.
FONTID RunFont(const record_storage *text) {
    const record_storage *before = text->prev;
    if (before && before->signature == SIG_CD_BEGIN) before = before->prev;
    if (before && before->signature == SIG_CD_TEXTEFFECT && before->length >= 8) return NodeDword(before, 4);
    return OwnFont(text);
}

const BYTE *ColourValue(const record_storage *r) {
    return r && r->signature == SIG_CD_COLOR && r->length >= 8 ? r->data + offsetof(CDCOLOR, Color) : nullptr;
}

// The RGB colour of the run: inside a BEGIN, the last colour record among the text and
// colour records after it; else a colour record right after it.
const BYTE *ExtendedColour(const record_storage *text) {
    const record_storage *r = text->prev;
    while (r && IsTextRecord(r->signature)) r = r->prev;
    if (!r || r->signature != SIG_CD_BEGIN) return ColourValue(text->next);
    const BYTE *colour = nullptr;
    for (r = text->next; r && (IsTextRecord(r->signature) || r->signature == SIG_CD_COLOR); r = r->next)
        if (const BYTE *value = ColourValue(r)) colour = value;
    return colour;
}

bool StartsWith(const BYTE *text, DWORD n, const char *prefix, DWORD least) {
    const size_t k = std::strlen(prefix);
    return n >= least && std::memcmp(text, prefix, k) == 0;
}

bool ClosesV4Hotspot(const record_storage *r) {
    if (!r) return false;
    if (r->signature == SIG_CD_V4HOTSPOTEND) return true;
    if (r->signature != SIG_CD_END) return false;
    const WORD construct = NodeConstruct(r);
    return construct == SIG_CD_V4HOTSPOTEND || construct == SIG_CD_V4HOTSPOTBEGIN;
}

// The block scans of plain text outside links: the first byte from p on that the
// per-character rules must see (see Run::PlainEnd for the blank and scheme rules), found
// sixteen or thirty-two bytes at a time. Each stops where fewer than a block and the byte
// after it remain (Run::Scanned pads the rest into a block of its own; the AVX2 scan scans
// it itself in texts of a block or more); `found` tells whether p is such a byte.
textruns::Scan Widest() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return textruns::Scan::kAvx2;
#endif
#if defined(__SSE2__)
    return textruns::Scan::kSse2;
#else
    return textruns::Scan::kBytes;
#endif
}

const textruns::Scan kWidest = Widest();
textruns::Scan gScan = kWidest;

#if defined(__SSE2__)
template <int Blanks, bool Schemes>
DWORD Stops(const BYTE *text, DWORD p, DWORD length, bool &found) {
    const __m128i blank = _mm_set1_epi8(' '), lowCase = _mm_set1_epi8(0x20);
    // Adding 0x5F takes 0x21 to 0x7E to the signed bytes -128 to -35: anything above
    // lies outside.
    const __m128i shift = _mm_set1_epi8(0x5F), lastInside = _mm_set1_epi8(-35);
    const __m128i quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'),
                  gt = _mm_set1_epi8('>'), dash = _mm_set1_epi8('-');
    const __m128i h = _mm_set1_epi8('h'), t = _mm_set1_epi8('t'), m = _mm_set1_epi8('m'), a = _mm_set1_epi8('a'),
                  s = _mm_set1_epi8('s'), k = _mm_set1_epi8('k');
    for (; p + 17 <= length; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + p));
        // Outside 0x21 to 0x7E, or one of the bytes written as references or dashes.
        __m128i stop = _mm_cmpgt_epi8(_mm_add_epi8(v, shift), lastInside);
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp)),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, dash));
        if constexpr (Blanks == 0) stop = _mm_andnot_si128(_mm_cmpeq_epi8(v, blank), stop);
        if constexpr (Blanks == 1 || Schemes) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + p + 1));
            if constexpr (Blanks == 1)
                stop = _mm_andnot_si128(_mm_andnot_si128(_mm_cmpeq_epi8(next, blank), _mm_cmpeq_epi8(v, blank)),
                                        stop);
            if constexpr (Schemes) {
                const __m128i first = _mm_or_si128(v, lowCase), second = _mm_or_si128(next, lowCase);
                const __m128i http = _mm_and_si128(_mm_cmpeq_epi8(first, h), _mm_cmpeq_epi8(second, t));
                const __m128i mailto = _mm_and_si128(_mm_cmpeq_epi8(first, m), _mm_cmpeq_epi8(second, a));
                const __m128i skype = _mm_and_si128(_mm_cmpeq_epi8(first, s), _mm_cmpeq_epi8(second, k));
                stop = _mm_or_si128(stop, _mm_or_si128(http, _mm_or_si128(mailto, skype)));
            }
        }
        if (const int mask = _mm_movemask_epi8(stop)) {
            found = true;
            return p + static_cast<DWORD>(__builtin_ctz(mask));
        }
    }
    return p;
}
#endif

#if defined(__x86_64__)
// The stops among the 32 bytes v as the bits of a mask (bit i for byte i); `next` holds the
// byte after each.
template <int Blanks, bool Schemes>
__attribute__((target("avx2"), always_inline)) inline unsigned WideStopMask(__m256i v, __m256i next) {
    const __m256i blank = _mm256_set1_epi8(' '), lowCase = _mm256_set1_epi8(0x20), halfMask = _mm256_set1_epi8(0x0F);
    // Adding 0x5F takes 0x21 to 0x7E to the signed bytes -128 to -35: anything above
    // lies outside.
    const __m256i shift = _mm256_set1_epi8(0x5F), lastInside = _mm256_set1_epi8(-35);
    // The bytes written as references or dashes (" & - < >) by their two halves: the entry
    // of a low half holds bit 1 where 0x2_ with it is one of them, bit 2 where 0x3_ is.
    const __m256i specialLow =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 1, 2, 0));
    const __m256i specialHigh =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The schemes by the low half of their first letter: h (8), m (D) and s (3), and the
    // second letter each needs (t, a, k); 0 where none starts, which no lowered byte is.
    const __m256i schemeFirst =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 's', 0, 0, 0, 0, 'h', 0, 0, 0, 0, 'm', 0, 0));
    const __m256i schemeSecond =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 0, 'k', 0, 0, 0, 0, 't', 0, 0, 0, 0, 'a', 0, 0));
    const __m256i low = _mm256_and_si256(v, halfMask);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), halfMask);
    // Outside 0x21 to 0x7E, or one of the bytes written as references or dashes.
    __m256i stop = _mm256_cmpgt_epi8(_mm256_add_epi8(v, shift), lastInside);
    const __m256i special =
        _mm256_and_si256(_mm256_shuffle_epi8(specialLow, low), _mm256_shuffle_epi8(specialHigh, high));
    stop = _mm256_or_si256(stop, _mm256_cmpgt_epi8(special, _mm256_setzero_si256()));
    if constexpr (Blanks == 0) stop = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, blank), stop);
    if constexpr (Blanks == 1)
        stop = _mm256_andnot_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(next, blank), _mm256_cmpeq_epi8(v, blank)),
                                   stop);
    if constexpr (Schemes) {
        const __m256i first = _mm256_or_si256(v, lowCase), second = _mm256_or_si256(next, lowCase);
        const __m256i scheme = _mm256_and_si256(_mm256_cmpeq_epi8(first, _mm256_shuffle_epi8(schemeFirst, low)),
                                                _mm256_cmpeq_epi8(second, _mm256_shuffle_epi8(schemeSecond, low)));
        stop = _mm256_or_si256(stop, scheme);
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(stop));
}

// The AVX2 scan. A text of a block or more takes its last bytes (fewer than a block and
// the byte after it) here as well: as the block that ends with the text, its bytes before
// p left out, with a blank after its last byte (which stops as the text's end does), so
// no padded copy is needed; `found` is then set, at the stop or the text's end.
template <int Blanks, bool Schemes>
__attribute__((target("avx2"), always_inline)) inline DWORD WideStopsInline(const BYTE *text, DWORD p, DWORD length,
                                                                           bool &found) {
    for (; p + 33 <= length; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + p + 1));
        if (const unsigned mask = WideStopMask<Blanks, Schemes>(v, next)) {
            found = true;
            return p + static_cast<DWORD>(__builtin_ctz(mask));
        }
    }
    if (p >= length || length < 32) return p;
    const DWORD last = length - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + last));
    // v moved down by one byte, a blank moved in at the top: the upper half of v and the
    // blanks' lower half behind v, taken from byte 1 in each lane.
    const __m256i next =
        _mm256_alignr_epi8(_mm256_permute2x128_si256(v, _mm256_set1_epi8(' '), 0x21), v, 1);
    const unsigned mask = WideStopMask<Blanks, Schemes>(v, next) >> (p - last);
    found = true;
    return mask ? p + static_cast<DWORD>(__builtin_ctz(mask)) : length;
}

template <int Blanks, bool Schemes>
__attribute__((target("avx2"))) DWORD WideStops(const BYTE *text, DWORD p, DWORD length, bool &found) {
    return WideStopsInline<Blanks, Schemes>(text, p, length, found);
}

// A blank at `at` that a block takes in under the blank rule (see Run::BlankRule): any
// blank (0), one that no blank follows (1), none (2).
template <int Blanks>
bool TakenBlank(const BYTE *text, DWORD at, DWORD length) {
    return text[at] == ' ' && (Blanks == 0 || (Blanks == 1 && at + 1 < length && text[at + 1] != ' '));
}

// n bytes, from one to two words of T, copied as the first and the last word (which
// overlap when n is less than two words).
template <class T>
inline void CopyEnds(char *out, const BYTE *in, size_t n) {
    T first, last;
    std::memcpy(&first, in, sizeof(T));
    std::memcpy(&last, in + n - sizeof(T), sizeof(T));
    std::memcpy(out, &first, sizeof(T));
    std::memcpy(out + n - sizeof(T), &last, sizeof(T));
}

// Copies n bytes, reading and writing only those: 32 bytes a step, the last step (or, for
// fewer, two halves) overlapping the one before.
__attribute__((target("avx2"), always_inline)) inline void CopyBytes(char *out, const BYTE *in, size_t n) {
    if (n >= 32) {
        for (size_t i = 0; i + 32 < n; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + n - 32)));
    } else if (n >= 16) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 16), last);
    } else if (n >= 8) {
        CopyEnds<uint64_t>(out, in, n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(out, in, n);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(in[i]);
    }
}

// How WideBlocks ended: before a block it had no room for (kStart: the block starts at the
// position returned), at the stop that ended a block, which is no ampersand (kStop), or
// after an ampersand that no block follows (kDone: the run's blocks end there).
enum class WideEnd { kStart, kStop, kDone };

// The blocks outside a link written by one call, for texts of a block or more: the block
// at p (whose first byte starts one), and while each ends at an ampersand that a block
// follows, "&amp;" and that block, as Run::PlainBlocksFrom writes them, into the `room`
// bytes at out; `written`: the bytes written. Each block is found with the AVX2 scan
// and copied whole only when it and an "&amp;" after it fit. Returns where it ended.
template <int Blanks, bool Schemes>
__attribute__((target("avx2"))) DWORD WideBlocks(const BYTE *text, DWORD p, DWORD length, char *out, size_t room,
                                                size_t &written, WideEnd &end) {
    const bool *blocks = Schemes ? kBlocks.text_no_schemes : kBlocks.text;
    size_t w = 0;
    for (;;) {
        bool found = false;
        const DWORD stop = WideStopsInline<Blanks, Schemes>(text, p + 1, length, found);
        const size_t n = stop - p;
        if ((!found && stop < length) || n + 5 > room - w) {
            end = WideEnd::kStart;
            break;
        }
        CopyBytes(out + w, text + p, n);
        w += n;
        p = stop;
        if (p >= length || text[p] != '&') {
            end = WideEnd::kStop;
            break;
        }
        std::memcpy(out + w, "&amp;", 5);
        w += 5;
        ++p;
        // A block starts after the ampersand (Run::BlockStartsAt outside a link, after a
        // byte that is no blank).
        if (p >= length || !(blocks[text[p]] || TakenBlank<Blanks>(text, p, length))) {
            end = WideEnd::kDone;
            break;
        }
    }
    written = w;
    return p;
}
#endif

// One call of ProcessXMLText.
class Run {
public:
    Run(xml_properties *ctx, record_storage *text, FONTID font)
        : ctx_(ctx), out_(ctx), lengths_(zvtext::LmbcsCharLengths()), record_(text), font_(font) {
        preserve_spaces_ = ctx->generation_flags & XGEN_PRESERVE_SPACES;
        // A URL inside a link that stands open (a hotspot's, a document link's or an
        // attachment's) is that link's text: an automatic link there would nest an anchor.
        url_hotspots_ = (ctx->generation_flags & XGEN_URL_HOTSPOTS) && !ctx->anchor_open &&
                        !TagOnXMLStackView(ctx, 0, "</a>", 0);
        xml_entities_ = ctx->content_flags & XCONTENT_XML_ENTITIES;
        plain_specials_ = ctx->html_flags & XHTML_PLAIN_SPECIALS;
        nbsp_ = ctx->blank_entity ? ctx->blank_entity : "&nbsp;";
        tab_width_ = ctx->tab_mode;
    }

    // Writes the characters of one text (the current record's, or the computed text).
    WORD Characters(const BYTE *text, DWORD n, bool fromRecord) {
        text_ = text;
        length_ = n;
        from_record_ = fromRecord;
        column_ = 0;
        blank_run_ = false;
        if (ctx_->event_block_size)
            if (WORD status = out_.Ahead(n)) return status;
        DWORD pos = 0;
        while (pos < n) {
            WORD status = 0;
            const BYTE b = text[pos];
            if (b != ' ') blank_run_ = false;
            if (BlockStartsAt(pos)) {
                status = BlocksFrom(pos);
            } else {
                const DWORD k = lengths_[b];
                if (pos + k > n) break;  // a character cut off at the text's end
                if (k == 1 && (b < 0x80 || ctx_->symbol_font_kind != SYMBOL_FONT_NONE))
                    status = SingleByte(pos);
                else
                    status = Character(pos, k);
                if (b != '\t') Count(1);
                pos += Advance(b, k);
            }
            if (status) return status;
        }
        return 0;
    }

    // The pending note of a hotspot or button, after the text of a record.
    WORD ScriptNote() {
        char *note = ctx_->pending_script_note;
        if (!note[0]) return 0;
        note[sizeof ctx_->pending_script_note - 1] = '\0';
        const bool italic = !TagOnXMLStack(ctx_, 0, "</i>", 0);
        WORD status = italic ? out_.Put("<i>") : 0;
        if (!status) status = out_.Put(note);
        if (!status && italic) status = out_.Put("</i>");
        note[0] = '\0';
        return status;
    }

    WORD CloseLink() {
        if (!ctx_->autolink_start) return 0;
        const WORD status = stream::CloseAutomaticLink(ctx_);
        out_.Sync();
        return status;
    }

    void SetRecord(record_storage *text) { record_ = text; }
    void Sync() { out_.Sync(); }

private:
    // The blank entity, measured once per run and only by a run that writes one: most runs
    // write none.
    WORD PutNbsp() {
        if (nbsp_length_ == std::string_view::npos) nbsp_length_ = std::strlen(nbsp_);
        return out_.Put(nbsp_, nbsp_length_);
    }

    // A block may start at pos: a block byte, or a blank written as it is, outside a symbol
    // font.
    bool BlockStartsAt(DWORD pos) const {
        return (Blocks()[text_[pos]] || PlainBlank(pos)) && ctx_->symbol_font_kind == SYMBOL_FONT_NONE;
    }

    // f's instance for the blank rule in force and the given scheme rule: the loops made
    // for each pair of rules are chosen here, once per call.
    template <class F>
    decltype(auto) ForRules(bool schemes, F &&f) const {
        switch (BlankRule() * 2 + (schemes ? 1 : 0)) {
            case 0: return f.template operator()<0, false>();
            case 1: return f.template operator()<0, true>();
            case 2: return f.template operator()<1, false>();
            case 3: return f.template operator()<1, true>();
            case 4: return f.template operator()<2, false>();
            default: return f.template operator()<2, true>();
        }
    }

    // Writes the block that starts at pos and moves pos past it. An ampersand that ends a
    // block becomes "&amp;" wherever it stands (inside a link too), so it is written here
    // and the block after it follows at once, rather than through a round of the character
    // loop for the ampersand and another for the block: most texts have one in every few
    // sentences. Inside a link the rules are asked again after each piece, since a flush
    // may close the link; outside one they hold for the whole call (nothing here opens a
    // link), so the loop made for them runs it.
    WORD BlocksFrom(DWORD &pos) {
        if (!ctx_->autolink_start)
            return ForRules(url_hotspots_,
                            [&]<int Blanks, bool Schemes>() { return PlainBlocksFrom<Blanks, Schemes>(pos); });
        for (;;) {
            WORD status = 0;
            if (!PutBlock(pos, BlockEnd(Blocks(), pos + 1), status) || !BlockStartsAt(pos)) return status;
        }
    }

    // Writes the block from pos to end and moves pos there; a block that ends at an
    // ampersand (outside a symbol font) is followed by "&amp;", and pos by the ampersand.
    // True when that was written and text remains: a block may start at pos.
    bool PutBlock(DWORD &pos, DWORD end, WORD &status) {
        status = end > pos ? out_.Put(reinterpret_cast<const char *>(text_ + pos), end - pos) : 0;
        Count(end - pos);
        pos = end;
        if (status || pos >= length_ || text_[pos] != '&' || ctx_->symbol_font_kind != SYMBOL_FONT_NONE) return false;
        blank_run_ = false;
        status = out_.Put("&amp;", 5);
        Count(1);
        ++pos;
        return !status && pos < length_;
    }

    // BlocksFrom outside a link, under one blank rule (see BlankRule) and scheme rule: the
    // same pieces, with the rules' tests made once. With the AVX2 scan, in a text of a
    // block or more, WideBlocks writes what fits into the room of the output buffer in one
    // call; the loop here takes up where it stopped (a block without room, which Put may
    // flush or cut, or a stop that the rules take in) and then hands back to it.
    template <int Blanks, bool Schemes>
    WORD PlainBlocksFrom(DWORD &pos) {
        const bool *blocks = Schemes ? kBlocks.text_no_schemes : kBlocks.text;
        for (;;) {
            DWORD from = pos + 1;  // where the block at pos is looked at for its end
#if defined(__x86_64__)
            if (gScan == textruns::Scan::kAvx2 && length_ >= 32) {
                size_t written = 0;
                WideEnd ended = WideEnd::kStart;
                const DWORD reached =
                    WideBlocks<Blanks, Schemes>(text_, pos, length_, out_.Tail(), out_.Room(), written, ended);
                if (written) out_.Took(written);
                Count(reached - pos);
                pos = reached;
                if (ended == WideEnd::kDone) return 0;
                // kStart: the block at pos is looked at as usual; kStop: the block goes on
                // where the rules take its stop in.
                from = ended == WideEnd::kStop ? pos : pos + 1;
            }
#endif
            WORD status = 0;
            if (!PutBlock(pos, PlainBlockEnd<Blanks, Schemes>(from), status)) return status;
            // BlockStartsAt outside a link, after the blank run was ended.
            if (!(blocks[text_[pos]] || TakenBlank<Blanks>(text_, pos, length_)) ||
                ctx_->symbol_font_kind != SYMBOL_FONT_NONE)
                return status;
        }
    }

    // BlockEnd outside a link, under one blank rule and scheme rule.
    template <int Blanks, bool Schemes>
    DWORD PlainBlockEnd(DWORD end) const {
        for (;;) {
            end = PlainEndOf<Blanks, Schemes>(end);
            if (end >= length_) return end;
            const BYTE b = text_[end];
            if (TakenBlank<Blanks>(text_, end, length_)) {
                ++end;
            } else if (Schemes && IsSchemeLetter(b) && !SchemeAt(end)) {
                ++end;
            } else {
                return end;
            }
        }
    }

    // How blanks are taken into blocks: 0 always (spaces are not preserved), 1 unless a
    // blank follows, 2 never (the fixed-pitch face keeps every blank).
    int BlankRule() const { return !preserve_spaces_ ? 0 : FONT_FACE(font_) == FONT_FACE_MONOSPACE ? 2 : 1; }

    const bool *Blocks() const {
        if (ctx_->autolink_start) return kBlocks.url;
        return url_hotspots_ ? kBlocks.text_no_schemes : kBlocks.text;
    }

    // A blank at pos that the per-character rules would write as it is, so that a block
    // may start with it: outside a link, not in a run of blanks, and (when spaces are
    // preserved) neither doubled, nor last, nor in the fixed-pitch face.
    bool PlainBlank(DWORD pos) const {
        if (text_[pos] != ' ' || ctx_->autolink_start || blank_run_) return false;
        return !preserve_spaces_ ||
               (pos + 1 < length_ && text_[pos + 1] != ' ' && FONT_FACE(font_) != FONT_FACE_MONOSPACE);
    }

    // The end of a block that starts before `end`. Besides the block bytes it takes in
    // blanks and scheme letters that the per-character rules would write as they are: a
    // blank outside a link that is neither doubled, nor last, nor in the fixed-pitch face
    // (any blank when spaces are not preserved), and a scheme letter that starts no scheme.
    DWORD BlockEnd(const bool *blocks, DWORD end) const {
        const bool linkOpen = ctx_->autolink_start != nullptr;
        const bool schemes = url_hotspots_ && !linkOpen;
        const bool fixedPitch = FONT_FACE(font_) == FONT_FACE_MONOSPACE;
        for (;;) {
            if (linkOpen)
                while (end < length_ && blocks[text_[end]]) ++end;
            else
                end = PlainEnd(end, schemes);
            if (end >= length_) return end;
            const BYTE b = text_[end];
            if (b == ' ' && !linkOpen &&
                (!preserve_spaces_ || (end + 1 < length_ && text_[end + 1] != ' ' && !fixedPitch))) {
                ++end;
            } else if (schemes && IsSchemeLetter(b) && !SchemeAt(end)) {
                ++end;
            } else {
                return end;
            }
        }
    }

    // Outside a link: the first byte from `from` on that is no block byte, but the blanks
    // and scheme letters that BlockEnd takes in anyway (a blank that is not doubled, not
    // last and not in the fixed-pitch face, any blank when spaces are not preserved; a
    // scheme letter not followed by the second letter of its scheme). Thirty-two or
    // sixteen bytes are tested at a time (the block scans above), by a loop made for the
    // blank rule and the scheme rule in force (the last few as a padded block); a byte at
    // a time without them.
    DWORD PlainEnd(DWORD from, bool schemes) const {
        return ForRules(schemes, [&]<int Blanks, bool Schemes>() { return PlainEndOf<Blanks, Schemes>(from); });
    }

    template <int Blanks, bool Schemes>
    DWORD PlainEndOf(DWORD from) const {
#if defined(__x86_64__)
        if (gScan == textruns::Scan::kAvx2) return Scanned<32>(from, WideStops<Blanks, Schemes>);
#endif
#if defined(__SSE2__)
        if (gScan == textruns::Scan::kSse2) return Scanned<16>(from, Stops<Blanks, Schemes>);
#endif
        DWORD p = from;
        const bool *table = Schemes ? kBlocks.text_no_schemes : kBlocks.text;
        for (; p < length_; ++p) {
            const BYTE b = text_[p];
            if (table[b]) continue;
            const bool followed = p + 1 < length_;
            if (b == ' ' && (Blanks == 0 || (Blanks == 1 && followed && text_[p + 1] != ' '))) continue;
            if (Schemes && IsSchemeLetter(b) && !(followed && SecondSchemeLetter(b, text_[p + 1]))) continue;
            break;
        }
        return p;
    }

    // A block scan from p on. The last bytes that the scan leaves, fewer than a block and
    // the byte after it, are scanned as one block padded with blanks: a blank after the
    // text stops as the text's end does (it makes a blank before it stop where blanks are
    // preserved, and neither stops nor completes a scheme elsewhere), and a stop in the
    // padding is the end.
    template <size_t Block, typename Scan>
    DWORD Scanned(DWORD p, Scan scan) const {
        bool found = false;
        p = scan(text_, p, length_, found);
        if (found || p >= length_) return p;
        BYTE tail[2 * Block];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, text_ + p, length_ - p);
        const DWORD at = scan(tail, 0, Block + 1, found);
        return found ? std::min(p + at, length_) : length_;
    }

    // The second letter of the scheme that the letter a may start.
    static bool SecondSchemeLetter(BYTE a, BYTE b) {
        const BYTE first = a | 0x20, second = b | 0x20;
        return (first == 'h' && second == 't') || (first == 'm' && second == 'a') || (first == 's' && second == 'k');
    }

    static bool IsSchemeLetter(BYTE b) {
        const BYTE lower = b | 0x20;
        return lower == 'h' || lower == 'm' || lower == 's';
    }

    // The scheme that starts at pos (with room for an address after it), or nullptr.
    const char *SchemeAt(DWORD pos) const {
        const BYTE b = text_[pos] | 0x20;
        const char *rest = reinterpret_cast<const char *>(text_ + pos);
        if (pos + 1 >= length_) return nullptr;
        const BYTE second = text_[pos + 1] | 0x20;  // ruled out cheaply for most words
        if ((b == 'h' && second != 't') || (b == 'm' && second != 'a') || (b == 's' && second != 'k')) return nullptr;
        if (b == 'h' && pos + 9 < length_) {
            if (strncasecmp(rest, "http://", 7) == 0) return "http://";
            if (strncasecmp(rest, "https://", 8) == 0) return "https://";
        } else if (b == 'm' && pos + 10 < length_ && strncasecmp(rest, "mailto:", 7) == 0) {
            return "mailto:";
        } else if (b == 's' && pos + 10 < length_ && strncasecmp(rest, "skype:", 6) == 0) {
            return "skype:";
        }
        return nullptr;
    }

    // The column counter of tab alignment: characters since the last tab, reduced to the
    // column within the tab width where a tab needs it.
    void Count(DWORD characters) { column_ += characters; }
    // Bytes a character rule consumed: a scheme that opened a link is passed over whole.
    DWORD Advance(BYTE, DWORD k) {
        const DWORD skip = skip_;
        skip_ = 0;
        return skip ? skip : k;
    }

    WORD Put(const char *text) { return out_.Put(text); }
    WORD Reference(unsigned value, bool hex = false) {
        if (zvtext::Unwritable(value)) return 0;  // left out
        char piece[16];
        std::snprintf(piece, sizeof piece, hex ? "&#x%x;" : "&#%u;", value);
        return out_.Put(piece);
    }
    WORD Entity(const char *name) {
        char piece[40];
        std::snprintf(piece, sizeof piece, "&%s;", name);
        return out_.Put(piece);
    }
    WORD LineBreak() {
        const WORD status = AddBRElement(ctx_, 0, 0);
        out_.Sync();
        return status;
    }

    // Single bytes below 0x80, and every byte of a symbol font.
    WORD SingleByte(DWORD pos) {
        const BYTE b = text_[pos];
        if (const WORD kind = ctx_->symbol_font_kind) {
            if (const char *replacement = lookupSymbolReplacement(b, kind, !xml_entities_)) return Put(replacement);
            if (xml_entities_ && b >= 0x80) return Reference(b, true);
        }
        switch (b) {
        case 0x00: return Nul(pos);
        case '\t': return Tab();
        case ' ': return Blank(pos);
        case '"':
            if (WORD status = CloseLink()) return status;
            return Put("&quot;");
        case '<':
        case '>':
            if (WORD status = CloseLink()) return status;
            return Put(b == '<' ? "&lt;" : "&gt;");
        case '&': return Put("&amp;");
        case '-': return Hyphen(pos);
        case 'H': case 'h': case 'M': case 'm': case 'S': case 's':
            if (url_hotspots_ && !ctx_->autolink_start) return Scheme(pos);
            break;
        case 0x9C: return Put("&pound;");
        case 0xA8: return Put("&iquest;");
        case 0xA9: return plain_specials_ ? out_.Put("\xA9", 1) : Put("&reg;");
        case 0xAD: return Put("&iexcl;");
        case 0xB8: return Put("&copy;");
        case 0xBD: return Put("&cent;");
        case 0xBE: return Put("&yen;");
        case 0xFF: return PutNbsp();
        default: break;
        }
        if (ctx_->autolink_start && !InUrl(b))
            if (WORD status = CloseLink()) return status;
        if (zvtext::ControlByte(b)) return 0;  // left out
        if (b > 0x80 && !ctx_->autolink_start) return HighByte(b);
        return out_.Put(reinterpret_cast<const char *>(&b), 1);
    }

    // A byte above 0x80 of a symbol font that has no replacement for it.
    WORD HighByte(BYTE b) {
        const zvtext::CharFacts &f = zvtext::FactsOf(&b, 1);
        if (f.entity >= 0) return Entity(entities[f.entity].name);
        if ((f.latin1 == zvtext::kLatin1Unknown || f.latin1 == zvtext::kLatin1Empty) && f.unicode_ok)
            return Reference(f.unicode);
        if (f.latin1 == zvtext::kLatin1Byte) return Reference(f.latin1_byte);
        return out_.Put(reinterpret_cast<const char *>(&b), 1);
    }

    // Characters of several bytes, and single bytes of 0x80 and above outside symbol fonts.
    WORD Character(DWORD pos, DWORD k) {
        const BYTE *ch = text_ + pos;
        if (const zvtext::SurrogatePair pair = zvtext::SurrogatePairAt(text_, pos, k, length_); pair.code) {
            skip_ = static_cast<DWORD>(pair.bytes);
            return Reference(pair.code);
        }
        const zvtext::CharFacts &f = zvtext::FactsOf(ch, static_cast<WORD>(k));
        if (!xml_entities_ && f.entity >= 0) return Entity(entities[f.entity].name);
        switch (f.latin1) {
        case zvtext::kLatin1Unknown:
            if (f.unicode_ok) return Reference(f.unicode);
            return Untranslated(ch, k);
        case zvtext::kLatin1Byte:
            if (f.latin1_byte == 0xA0) return PutNbsp();
            return Reference(f.latin1_byte);
        default: break;
        }
        if (k == 3 && ch[0] == 0x14 && ch[1] == 0x20 && ch[2] == 0xAC) return Put("&euro;");
        if (k == 2 && ch[0] == 0x01 && ch[1] == 0x76 && !plain_specials_) return Put("&trade;");
        if (f.latin1 == zvtext::kLatin1Other) return Reference(f.latin1_byte);
        // A character Latin-1 leaves out (a zero-width space, a joiner) keeps its Unicode
        // value: its bytes would not be text of the page's character set.
        if (f.latin1 == zvtext::kLatin1Empty && f.unicode_ok) return Reference(f.unicode);
        return Untranslated(ch, k);
    }

    // A character that cannot be translated goes out as it is, unless that would put a
    // control into the page.
    WORD Untranslated(const BYTE *ch, DWORD k) {
        if (zvtext::HoldsControlByte(ch, k)) return 0;
        return out_.Put(reinterpret_cast<const char *>(ch), k);
    }

    // "&#8210;" between digits, "&#8722;" before one; inside a URL the hyphen stays itself.
    WORD Hyphen(DWORD pos) {
        if (ctx_->autolink_start) return Put("-");
        const bool digitAfter = pos + 1 < length_ && IsDigit(text_[pos + 1]);
        if (digitAfter && pos > 0 && IsDigit(text_[pos - 1])) return Put("&#8210;");
        return Put(digitAfter ? "&#8722;" : "-");
    }

    // A scheme at pos opens an automatic link; its text is written as the run spells it.
    WORD Scheme(DWORD pos) {
        const char *rest = reinterpret_cast<const char *>(text_ + pos);
        const char *scheme = SchemeAt(pos);
        if (!scheme) return out_.Put(rest, 1);
        const size_t n = std::strlen(scheme);
        char start[32];
        std::snprintf(start, sizeof start, "<a href=\"%.*s", static_cast<int>(n), rest);
        const size_t total = std::strlen(start);
        if (WORD status = out_.PutWhole(start, total)) return status;
        ctx_->autolink_start = ctx_->write_cursor - n;
        skip_ = static_cast<DWORD>(n);
        Count(static_cast<DWORD>(n - 1));
        return 0;
    }

    // Blanks that would collapse: doubled, at the text's end, or in the fixed-pitch face.
    WORD Blank(DWORD pos) {
        if (WORD status = CloseLink()) return status;
        if (!blank_run_ && preserve_spaces_)
            blank_run_ = (pos + 1 < length_ && text_[pos + 1] == ' ') || pos + 1 >= length_ ||
                         FONT_FACE(font_) == FONT_FACE_MONOSPACE;
        return blank_run_ ? PutNbsp() : out_.Put(" ", 1);
    }

    WORD Tab() {
        if (WORD status = CloseLink()) return status;
        const WORD w = tab_width_;
        WORD count;
        if (w == 0) {
            return out_.Put(" ", 1);
        } else if (w <= 2) {
            count = w;
        } else if (ctx_->section_title_split && from_record_ &&
                   (StartsWith(text_, length_, "From:", 6) || StartsWith(text_, length_, "Date:", 6))) {
            count = 5;
        } else if (ctx_->section_title_split && from_record_ && StartsWith(text_, length_, "To:", 4)) {
            count = 6;
        } else if (ctx_->section_title_split && from_record_ && StartsWith(text_, length_, "Subject:", 8)) {
            count = 4;
        } else {
            const WORD column = static_cast<WORD>(column_ % w);
            count = w >= column + 2 ? static_cast<WORD>(w - column) : static_cast<WORD>(2 * w - column);
        }
        column_ = 0;
        char spaces[kEmSpaceLength * 160 + 1];
        size_t n = 0;
        for (WORD i = 0; i < count && n + kEmSpaceLength < sizeof spaces; ++i, n += kEmSpaceLength)
            std::memcpy(spaces + n, kEmSpace, kEmSpaceLength);
        return out_.Put(spaces, n);
    }

    // A NUL is a line break; at the text's end before a paragraph's end it keeps an empty
    // line open or adds the break the paragraph end would swallow.
    WORD Nul(DWORD pos) {
        if (WORD status = CloseLink()) return status;
        if (pos + 1 == length_)
            if (WORD status = TrailingBreak()) return status;
        ctx_->pending_cell_break[TableLevel(ctx_)] = 0;
        return LineBreak();
    }

    WORD TrailingBreak() {
        const record_storage *r = record_->next;
        while (r && ((IsTextRecord(r->signature) && r->length <= kTextHead) || r->signature == SIG_CD_END ||
                     r->signature == SIG_CD_COLOR || r->signature == SIG_CD_TEXTEFFECT))
            r = r->next;
        if (!r || r->signature != SIG_CD_PARAGRAPH) return 0;
        const record_storage *before = record_->prev;
        if (length_ == 1 && (ClosesV4Hotspot(before) || (before && ClosesV4Hotspot(before->prev)))) {
            if (WORD status = PutNbsp()) return status;
            return LineBreak();
        }
        if (length_ == 1 && (!before || !IsTextRecord(before->signature) || before->length <= kTextHead))
            return PutNbsp();
        return LineBreak();
    }

    xml_properties *ctx_;
    stream::Writer out_;
    const BYTE *lengths_;
    record_storage *record_;
    FONTID font_;
    bool preserve_spaces_, url_hotspots_, xml_entities_, plain_specials_;
    const char *nbsp_;
    size_t nbsp_length_ = std::string_view::npos;  // measured on the run's first blank entity
    WORD tab_width_;
    const BYTE *text_ = nullptr;
    DWORD length_ = 0;
    bool from_record_ = true;
    size_t column_ = 0;
    DWORD skip_ = 0;
    bool blank_run_ = false;
};

// The next record of the run: the next text record in the same font, past empty ones.
record_storage *NextOfRun(const xml_properties *ctx, record_storage *text, FONTID font) {
    record_storage *r = text->next;
    while (r && IsTextRecord(r->signature) && r->length <= kTextHead && OwnFont(r) == font) r = r->next;
    if (r && IsTextRecord(r->signature) && r->length > kTextHead && OwnFont(r) == font && stream::InRange(ctx, r))
        return r;
    return nullptr;
}

// A stacked tag (of the length its entry keeps) is one of kRunClosers: chosen by its
// length, then compared whole with the closers of that length (at known lengths, so a few
// moves each). Most stacked tags (span, div, td, tr, table, p) are of another length or
// differ in their first letters.
bool IsRunCloser(const xml_stack_entry *entry) {
    const std::string_view tag(entry->closing_tag, entry->length);
    switch (tag.size()) {
    case 4: return tag == "</b>" || tag == "</i>" || tag == "</u>" || tag == "</s>";
    case 5: return tag == "</em>";
    case 6: return tag == "</sup>" || tag == "</sub>";
    case 7: return tag == "</font>";
    case 9: return tag == "</strong>" || tag == "</strike>";
    default: return false;
    }
}

// Closes the elements of the run's font markup, in the order of kRunClosers. Most runs
// are a span only: one look at the stack finds that none is open.
void CloseRun(xml_properties *ctx) {
    bool open = false;
    for (const xml_stack_entry *e = ctx->tag_stack; e && !open; e = e->next) open = IsRunCloser(e);
    if (!open) return;
    for (const char *tag : kRunClosers)
        if (TagOnXMLStack(ctx, 0, tag, 0)) PopXMLStack(ctx, 0, tag, 1, 0, 0, 0, 0);
}

// Markup the same as the markup right before it is taken back, with what it opened.
void DropRepeatedMarkup(xml_properties *ctx, char *mark, xml_stack_entry *stackMark) {
    const size_t n = static_cast<size_t>(ctx->write_cursor - mark);
    // The first bytes settle nearly every run: the text before the markup is seldom markup.
    if (n == 0 || static_cast<size_t>(mark - ctx->output_buffer) < n || mark[-static_cast<ptrdiff_t>(n)] != mark[0] ||
        std::memcmp(mark - n, mark, n) != 0)
        return;
    if (std::strstr(mark, "</")) return;  // it also closed elements: keep it
    std::memset(mark, 0, n);
    ctx->write_cursor = mark;
    char discarded[256] = "";
    PopXMLStackToPointToBuffer(ctx, 0, stackMark, discarded, sizeof discarded);
}

}  // namespace

bool textruns::SelectScan(Scan scan) {
    if (scan > kWidest) return false;
    gScan = scan;
    return true;
}

WORD ProcessXMLText(xml_properties *ctx, WORD enclosingSignature, int blankParagraph) {
    if (!ctx || !ctx->current_record || !ctx->output_buffer) return 0;
    Trace("ProcessXMLText - IN");
    bool lone = !TextBefore(ctx->current_record);
    record_storage *r = ctx->current_record;
    while (!IsTextRecord(r->signature) && r->signature != SIG_CD_END && stream::InRange(ctx, r) && r->next) r = r->next;
    ctx->current_record = r;
    if (lone && SomethingAfter(r)) lone = false;
    record_storage *last = nullptr;
    WORD status = 0;
    if (IsTextRecord(r->signature)) {
        if (r->length > kTextHead) lone = false;
        last = r;
        if (r->length > kTextHead || lone || ctx->computed_text) {
            const FONTID font = RunFont(r);
            Trace("ProcessXMLText - About to check color value");
            const BYTE *colour = ExtendedColour(r);
            stream::TextEnd(ctx);
            char *mark = ctx->write_cursor;
            xml_stack_entry *stackMark = ctx->tag_stack;
            if (CalculateXMLFontString(&font, colour, nullptr, ctx, 0, 0, r->signature == SIG_CD_RTLTEXT, lone, 0))
                return 257;
            DropRepeatedMarkup(ctx, mark, stackMark);

            Run run(ctx, r, font);
            const BYTE *text = TextOf(r);
            DWORD n = TextLength(r);
            bool fromRecord = true;
            static const BYTE kLineBreak[1] = {0};
            if (ctx->computed_text && ctx->session) {
                text = reinterpret_cast<const BYTE *>(ctx->session->text_buffer);
                n = ctx->session->text_length;
                fromRecord = false;
            } else if (blankParagraph && OnlySpacesAndTabs(reinterpret_cast<const char *>(text), n)) {
                text = kLineBreak;
                n = 1;
            }
            if (n) ctx->pending_cell_break[TableLevel(ctx)] = 0;
            for (;;) {
                status = run.Characters(text, n, fromRecord);
                if (!status) status = run.ScriptNote();
                if (status || fromRecord == false) break;
                record_storage *next = NextOfRun(ctx, last, OwnFont(last));
                if (!next) break;
                last = next;
                run.SetRecord(next);
                text = TextOf(next);
                n = TextLength(next);
            }
            if (!status) status = run.CloseLink();
            CloseRun(ctx);
        }
    }
    if (last) {
        ctx->current_record = last->next;
        if (enclosingSignature == SIG_CD_TEXT || enclosingSignature == SIG_CD_RTLTEXT)
            while (ctx->current_record && ctx->current_record->signature != SIG_CD_END)
                ctx->current_record = ctx->current_record->next;
    }
    if (TagOnXMLStackView(ctx, 0, "</span>", 0)) PopXMLStackView(ctx, 0, "</span>", 1, 0);
    if (!status && ctx->output_overflow) status = stream::kNoRoom;
    Trace("ProcessXMLText - OUT");
    return status;
}
