// The encoding step of the output flush: base64, quoted-printable, formula string, CSV
// field, JSON string and iCalendar text, each from one block of output into a bounded work
// area. Runs of bytes that an encoding copies unchanged are moved whole; the rest is
// handled one character at a time.
//
// Quoted-printable keeps the decoded text exactly (apart from its deliberate shapes: a TAB
// becomes blanks, a NUL a line break, a lone CR or LF a CR LF): "=" is always escaped, and
// a blank right before a line break is written "=20" so that no decoder drops it. Base64
// holds back the last one or two bytes of a block until the next flush, so that padding
// only ends the render's last block.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/html/flush_stages.h"
#include "render/html/output_flush.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/pool.h"

namespace flush {
namespace {

constexpr WORD kFailed = 257;
constexpr WORD kNoRoom = 263;
// Most bytes one input character can turn into: a TAB of 80 blanks, or a 4-byte
// character escaped as "=XX" and a break marker per byte.
constexpr size_t kWorstCharacter = 96;
constexpr const char *kTag = "encodes";

const char kHex[] = "0123456789ABCDEF";

// Output with a bound: Fits() is asked before each character or run.
class Writer {
public:
    explicit Writer(Area area) : out_(area.data), room_(area.room > 0 ? area.room - 1 : 0) {}
    bool Fits(size_t n) const { return used_ + n <= room_; }
    void Put(char c) { out_[used_++] = static_cast<BYTE>(c); }
    void Put(const char *text, size_t n) {
        std::memcpy(out_ + used_, text, n);
        used_ += n;
    }
    void Put(const char *text) { Put(text, std::strlen(text)); }
    // Direct access for writers that fill the area themselves (after Fits).
    char *Tail() { return reinterpret_cast<char *>(out_ + used_); }
    void Advance(size_t n) { used_ += n; }
    void Escape(BYTE b) {
        Put('=');
        Put(kHex[b >> 4]);
        Put(kHex[b & 0xF]);
    }
    size_t used() const { return used_; }
    size_t Finish() {
        out_[used_] = 0;
        return used_;
    }

private:
    BYTE *out_;
    size_t room_;
    size_t used_ = 0;
};

// Bytes that quoted-printable writes as they are, without looking further.
struct QpTable {
    bool literal[256] = {};
    QpTable() {
        for (int b = 0x21; b <= 0x7E; ++b) literal[b] = true;
        literal[BYTE('=')] = false;
        literal[BYTE('F')] = false;  // may start "From "
    }
};
const QpTable kQp;

bool IsLineBreak(BYTE b) { return b == '\r' || b == '\n' || b == 0; }

// Copies the run of bytes from `at` for which keep() holds; returns the new position.
template <class Keep>
size_t CopyRun(Writer &w, const BYTE *in, size_t length, size_t at, Keep keep, bool &full) {
    size_t end = at;
    while (end < length && keep(in[end])) ++end;
    if (!w.Fits(end - at)) {
        full = true;
        return at;
    }
    w.Put(reinterpret_cast<const char *>(in + at), end - at);
    return end;
}

bool QuotedPrintable(const EncodeOptions &o, EncodeState &s, const BYTE *in, size_t length, Writer &w) {
    const char *hardBreak = o.file_open ? "\n" : "\r\n";
    bool full = false;
    // A CR LF pair that two blocks share is one line end: the CR ended the last block.
    const size_t start = s.after_cr && length > 0 && in[0] == '\n' ? 1 : 0;
    if (length > 0) s.after_cr = in[length - 1] == '\r';
    for (size_t at = start; at < length;) {
        at = CopyRun(w, in, length, at, [](BYTE b) { return kQp.literal[b]; }, full);
        if (full) return false;
        if (at >= length) break;
        if (!w.Fits(kWorstCharacter)) return false;
        const BYTE b = in[at];
        const bool lastOnLine = at + 1 >= length ? false : IsLineBreak(in[at + 1]);
        if (!o.chars.Single(b)) {
            size_t n = o.chars.Length(in + at, length - at);
            for (size_t i = 0; i < n; ++i) {
                w.Escape(in[at + i]);
                w.Put('\0');  // the wrapper may break the line here
            }
            at += n;
            continue;
        }
        switch (b) {
            case '\t':
            case ' ': {
                // A TAB is written as blanks; the last blank before a line break is encoded.
                const size_t blanks = b == ' ' ? 1 : o.tab_width ? o.tab_width : 1;
                for (size_t i = 1; i < blanks; ++i) w.Put(' ');
                w.Put(lastOnLine ? "=20" : " ");
                break;
            }
            case 'F':
                if (length - at >= 5 && std::memcmp(in + at, "From ", 5) == 0) {
                    w.Put("=46rom");
                    at += 4;  // the blank after it is taken as any blank
                    continue;
                }
                w.Put('F');
                break;
            case 0:
                w.Put(hardBreak);
                break;
            case '\r':
                // A CR is a line end of its own or the start of a CR LF pair, also when a
                // file receives the text: dropping it would join the two lines.
                w.Put("\r\n");
                if (at + 1 < length && in[at + 1] == '\n') ++at;
                break;
            case '\n':
                w.Put("\r\n");
                break;
            default:
                w.Escape(b);
                break;
        }
        ++at;
    }
    return true;
}

// The per-character loop shared by the value shapes: runs of bytes the shape keeps are
// copied whole, multi-byte characters too, and each other byte goes to special().
template <class Keep, class Special>
bool Shape(const EncodeOptions &o, const BYTE *in, size_t length, Writer &w, Keep keep, Special special) {
    bool full = false;
    for (size_t at = 0; at < length;) {
        at = CopyRun(w, in, length, at, keep, full);
        if (full) return false;
        if (at >= length) break;
        if (!w.Fits(kWorstCharacter)) return false;
        if (!o.chars.Single(in[at])) {
            size_t n = o.chars.Length(in + at, length - at);
            w.Put(reinterpret_cast<const char *>(in + at), n);
            at += n;
            continue;
        }
        if (!special(in[at])) return true;  // the shape stops here
        ++at;
    }
    return true;
}

bool Formula(const EncodeOptions &o, EncodeState &s, const BYTE *in, size_t length, Writer &w) {
    if (s.single_value) {
        w.Put('"');
        s.single_value = 0;
    }
    return Shape(o, in, length, w, [](BYTE b) { return b != '"' && b >= 0x20; },
                 [&](BYTE b) {
                     if (b == '"') w.Put('\\');
                     w.Put(static_cast<char>(b));
                     return true;
                 });
}

bool Csv(const EncodeOptions &o, EncodeState &s, const BYTE *in, size_t length, Writer &w) {
    const bool limit = o.bits & XENC_CSV_LIMIT;
    const DWORD before = s.csv_length;
    auto tooLong = [&] { return s.csv_cut || o.already_cut || before + w.used() > XCSV_FIELD_LIMIT; };
    if (s.single_value) {
        w.Put('"');
        s.single_value = 0;
    }
    bool ok = true;
    // With the limit the value is measured before every character; without it runs go whole.
    if (!limit) {
        ok = Shape(o, in, length, w, [](BYTE b) { return b != '"' && b >= 0x20; }, [&](BYTE b) {
            if (b == '"') w.Put('"');
            w.Put(static_cast<char>(b));
            return true;
        });
    } else {
        for (size_t at = 0; at < length;) {
            if (tooLong()) {
                s.csv_cut = true;
                break;
            }
            if (!w.Fits(kWorstCharacter)) return false;
            size_t n = o.chars.Single(in[at]) ? 1 : o.chars.Length(in + at, length - at);
            if (n == 1 && in[at] == '"') w.Put('"');
            w.Put(reinterpret_cast<const char *>(in + at), n);
            at += n;
        }
    }
    s.csv_length = before + static_cast<DWORD>(w.used());
    return ok;
}

bool Json(const EncodeOptions &o, EncodeState &s, const BYTE *in, size_t length, Writer &w) {
    if (s.single_value && o.collection) {
        w.Put('"');
        s.single_value = 0;
    }
    return Shape(o, in, length, w, [](BYTE b) { return b >= 0x20 && b != '"' && b != '/' && b != '\\'; },
                 [&](BYTE b) {
                     switch (b) {
                         case '\b': w.Put("\\b"); break;
                         case '\t': w.Put("\\t"); break;
                         case '\n': w.Put("\\n"); break;
                         case '\f': w.Put("\\f"); break;
                         case '\r': w.Put("\\r"); break;
                         case '"': case '/': case '\\':
                             w.Put('\\');
                             w.Put(static_cast<char>(b));
                             break;
                         default: {
                             // Other control characters are not allowed raw in a JSON string.
                             char escaped[8];
                             std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                             w.Put(escaped);
                         }
                     }
                     return true;
                 });
}

bool Ics(const EncodeOptions &o, EncodeState &s, const BYTE *in, size_t length, Writer &w) {
    if (s.single_value) {
        s.ics_column = o.plain_text ? 13 : 30;  // after "DESCRIPTION:" or the HTML property name
        s.single_value = 0;
    } else if (s.ics_column < 0) {
        s.ics_column = 0;
    }
    int &column = s.ics_column;
    auto ordinary = [&](BYTE b) {
        return o.chars.Single(b) && b >= 0x20 && b != ':' && b != ',' && b != ';' && b != '\\';
    };
    for (size_t at = 0; at < length;) {
        if (!w.Fits(kWorstCharacter)) return false;
        const BYTE b = in[at];
        if (ordinary(b) && column <= 71) {
            // A run goes whole up to the column where the next fold falls due.
            size_t end = at + 1;
            const size_t most = at + static_cast<size_t>(72 - column);
            while (end < length && end < most && ordinary(in[end])) ++end;
            if (!w.Fits(end - at)) return false;
            w.Put(reinterpret_cast<const char *>(in + at), end - at);
            column += static_cast<int>(end - at);
            at = end;
            continue;
        }
        if (!o.chars.Single(b)) {
            // Lines are measured in octets: a character that would pass the line's end
            // goes to the next line whole.
            size_t n = o.chars.Length(in + at, length - at);
            if (column + static_cast<int>(n) > 75) {
                w.Put("\r\n ");
                column = 1;
            }
            w.Put(reinterpret_cast<const char *>(in + at), n);
            column += static_cast<int>(n);
            at += n;
            continue;
        }
        const bool control = b >= 0x08 && b <= 0x0D;
        if ((column > 71 && b != ':') || (column > 70 && control)) {
            w.Put("\r\n ");
            column = 1;
        }
        switch (b) {
            case '\b': w.Put("\\b"); column += 2; break;
            case '\t': w.Put("\\t"); column += 2; break;
            case '\n': w.Put("\\n"); column += 2; break;
            case '\f': w.Put("\\f"); column += 2; break;
            case '\r':
                if (!o.caller_file) {
                    w.Put("\\r");
                    column += 2;
                }
                break;
            case ':':
                w.Put("\r\n :");
                column = 2;
                break;
            case ',': case ';': case '\\':
                // Both descriptions are TEXT values: these three are escaped in each.
                w.Put('\\');
                ++column;
                w.Put(static_cast<char>(b));
                ++column;
                break;
            default:
                w.Put(static_cast<char>(b));
                ++column;
                break;
        }
        ++at;
    }
    return true;
}

// Joins the carried bytes and the block: the whole groups (at the end, everything) go into
// a pooled block (*data, *count), the rest is carried. false when the pool has no room
// (the state is then unchanged).
bool TakeGroups(ZADLsiSession *session, EncodeState &s, const BYTE *in, size_t length, bool final, BYTE **data,
                size_t *count) {
    const size_t total = s.carry_count + length;
    const size_t now = final ? total : total - total % 3;
    *data = nullptr;
    *count = 0;
    if (now == 0) {
        std::memcpy(s.carry + s.carry_count, in, length);
        s.carry_count = static_cast<WORD>(total);
        return true;
    }
    auto *joined = TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(now), 0);
    if (!joined) return false;
    std::memcpy(joined, s.carry, s.carry_count);
    std::memcpy(joined + s.carry_count, in, now - s.carry_count);
    const size_t rest = total - now;
    std::memcpy(s.carry, in + (length - rest), rest);
    s.carry_count = static_cast<WORD>(rest);
    *data = joined;
    *count = now;
    return true;
}

// Room for the Base64 text of n bytes in 76-character lines ended by CR LF.
size_t Base64Length(size_t n) {
    size_t letters = (n + 2) / 3 * 4;
    return letters + (letters + B64_LINE_CHARS - 1) / B64_LINE_CHARS * 2;
}

// The flush wraps nothing that has no break opportunity, so the lines get their line ends
// here.
bool Base64(ZADLsiSession *session, EncodeState &s, const BYTE *in, size_t length, bool final, Writer &w) {
    if (!w.Fits(Base64Length(s.carry_count + length) + 1)) return false;
    BYTE *data;
    size_t n;
    if (!TakeGroups(session, s, in, length, final, &data, &n)) return false;
    if (n == 0) return true;
    DWORD written = GenerateBase64StreamFromBuffer(session, w.Tail(), data, static_cast<DWORD>(n), nullptr,
                                                   B64_MODE_CRLF, 1);
    w.Advance(written);
    TavixDeallocatePtr(session, data);
    return true;
}

}  // namespace

EncodeState LoadEncodeState(const xml_properties *ctx) {
    EncodeState s{};
    s.single_value = ctx->special_output;
    s.carry_count = std::min<WORD>(ctx->base64_carry_count, 2);
    std::memcpy(s.carry, ctx->base64_carry, sizeof s.carry);
    s.csv_length = ctx->csv_field_length;
    s.ics_column = -1;
    // One render's text is quoted-printable throughout or never: the block's one flag serves
    // the line ends of either.
    s.after_cr = s.line_after_cr = ctx->qp_after_cr != 0;
    return s;
}

void StoreEncodeState(xml_properties *ctx, const EncodeState &s) {
    ctx->special_output = s.single_value;
    ctx->base64_carry_count = s.carry_count;
    std::memcpy(ctx->base64_carry, s.carry, sizeof s.carry);
    ctx->csv_field_length = s.csv_length;
    ctx->qp_after_cr = (ctx->encoding_flags & XENC_QUOTED_PRINTABLE) ? s.after_cr : s.line_after_cr;
    if (s.csv_cut && ctx->collection && gRenderOutputHooks.collection_status)
        if (WORD *status = gRenderOutputHooks.collection_status(ctx->collection)) *status = XCSV_FIELD_CUT;
}

EncodeOptions MakeEncodeOptions(const xml_properties *ctx, const TextCharacters &chars) {
    EncodeOptions o{};
    o.bits = ctx->encoding_flags;
    o.chars = chars;
    o.tab_width = ctx->tab_mode;
    o.caller_file = ctx->output_file != nullptr;
    o.file_open = o.caller_file || ctx->part_file != nullptr;
    o.plain_text = ctx->generation_kind == XKIND_TEXT;
    o.collection = ctx->collection != nullptr;
    if (o.collection && gRenderOutputHooks.collection_status)
        if (const WORD *status = gRenderOutputHooks.collection_status(ctx->collection))
            o.already_cut = *status == XCSV_FIELD_CUT;
    return o;
}

bool Encode(ZADLsiSession *session, const EncodeOptions &o, EncodeState &s, const BYTE *in, size_t length,
            bool final, Area out, size_t *produced) {
    Writer w(out);
    bool ok;
    if (o.bits & XENC_BASE64)
        ok = Base64(session, s, in, length, final, w);
    else if (o.bits & XENC_QUOTED_PRINTABLE)
        ok = QuotedPrintable(o, s, in, length, w);
    else if (o.bits & XENC_FORMULA)
        ok = Formula(o, s, in, length, w);
    else if ((o.bits & XENC_CSV) && o.collection)
        ok = Csv(o, s, in, length, w);
    else if (o.bits & XENC_JSON)
        ok = Json(o, s, in, length, w);
    else if (o.bits & XENC_ICS)
        ok = Ics(o, s, in, length, w);
    else if ((ok = w.Fits(length)))
        w.Put(reinterpret_cast<const char *>(in), length);
    *produced = ok ? w.Finish() : 0;
    return ok;
}

WORD EncodeBase64ToFile(ZADLsiSession *session, EncodeState &s, const BYTE *in, size_t length, bool final,
                        FILE *file) {
    BYTE *data;
    size_t n;
    if (!TakeGroups(session, s, in, length, final, &data, &n)) return kNoRoom;
    if (n == 0) return 0;
    GenerateBase64StreamFromBuffer(session, nullptr, data, static_cast<DWORD>(n), file, B64_MODE_LF, 1);
    TavixDeallocatePtr(session, data);
    return std::ferror(file) ? kFailed : 0;
}

}  // namespace flush
