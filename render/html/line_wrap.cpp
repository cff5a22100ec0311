// Line wrapping of the output flush. The text is cut into lines of at most the maximum line
// length L, preferably at a blank, before a tag, after a closing tag, between two tags, after
// ";" or at a quoted-printable break marker, never right before "<br". Quoted-printable
// lines end in soft line breaks ("=" and a line end) so that the decoded text is unchanged,
// but a line of the text that fits ends in its own line end, the hard break, and gets no
// soft break; other lines get a line end of their own only where a break point was chosen.
// A run with no break opportunity stays whole unless the text is quoted-printable.
//
// Wherever the rules cut at a counted position, the cut is moved so that it never splits a
// character, a quoted-printable escape or a CR LF pair.
//
// A line end of its own that the flush adds to HTML is white space to a reader: it may only
// go where white space shows nothing new. Outside quoted-printable, a cut inside a word, a
// character reference, a tag name or an attribute value moves back to the last place in the
// line where a line end is harmless (beside white space outside attribute values, before
// the ">" of a tag but not of a comment, beside a block-level tag); when there is none the
// line gets no line end and the text runs on (a MIME writer then encodes the long line).
//
// The scan of a line acts on a few kinds of bytes (the events below, and blanks); it finds
// them a block at a time and goes from one to the next. Up to the byte before the line's
// length only a LF can end the scan and every break point from the line's second byte on
// counts, so there the blanks between two events are taken together: only the last one
// and those next to a tag decide anything. The rules themselves are in Event(), Blank()
// and ChooseLength(); a byte that comes to matter joins kEventBytes and gets its case in
// Event().
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "toolkit/session/byte_scan.h"
#include "render/html/flush_stages.h"

namespace flush {
namespace {

// Line ends and soft breaks: at most "=20=" and CR LF behind a line.
constexpr size_t kLineEndRoom = 8;

// The first position of one byte at or after a given one (the text's length when there is
// none), for positions asked in rising order: a found position answers every later question
// up to it, so each byte of the text is searched once per wrap instead of once per line.
class NextByte {
public:
    NextByte(const BYTE *text, long count, BYTE byte) : t_(text), count_(count), byte_(byte) {}
    long From(long from) {
        if (from < searched_ || from > found_) {
            searched_ = from;
            found_ = Search(from);
        }
        return found_;
    }
    // The same found by a search of its own: the reference for the shared one.
    long Search(long from) const {
        const void *hit = from < count_ ? std::memchr(t_ + from, byte_, static_cast<size_t>(count_ - from)) : nullptr;
        return hit ? static_cast<const BYTE *>(hit) - t_ : count_;
    }

private:
    const BYTE *t_;
    long count_;
    BYTE byte_;
    long searched_ = 0, found_ = -1;  // the last search: from searched_, found at found_
};

struct Line {
    long B = 0, B2 = 0;      // break point and tag boundary (0 while unset)
    bool b_set = false, b2_set = false;
    bool stopped_at_lf = false;
    // The last "<" or ">" among the line's bytes before window_end, when the scan from the
    // window's end found one (window_end 0: not known).
    long last_bracket = -1, window_end = 0;
};

class Wrapper {
public:
    Wrapper(const WrapOptions &o, const BYTE *text, size_t count, Area out)
        : o_(o), t_(text), count_(static_cast<long>(count)), L_(o.line_length), out_(out.data),
          room_(out.room > 0 ? out.room - 1 : 0) {}

    bool Run(size_t *produced) {
        while (S_ < count_) {
            if (!WrapLine()) return false;
        }
        out_[used_] = 0;
        *produced = used_;
        return true;
    }

private:
    // The byte at p; the position count_ (and anything past it) is the terminating NUL.
    BYTE At(long p) const { return p >= 0 && p < count_ ? t_[p] : 0; }
    bool Follows(long p, const char *text) const {
        for (long i = 0; text[i]; ++i)
            if (At(p + i) != static_cast<BYTE>(text[i])) return false;
        return true;
    }
    const char *LineEnd() const { return o_.file_open ? "\n" : "\r\n"; }
    void SoftBreak() {
        Put('=');
        Put(LineEnd());
    }

    void Put(BYTE c) { out_[used_++] = c; }
    void Put(const char *text) {
        while (*text) Put(static_cast<BYTE>(*text++));
    }

    void Scan(Line &line);
    long ScanWindow(Line &line, long end);
    long ScanWindowBack(Line &line, long end);
    bool ClosingBefore(long p) const;
    void Event(Line &line, long p, bool eligible, bool eligible2);
    void Blank(Line &line, long p, bool eligible, bool eligible2);
    void Blanks(Line &line, long first, long last);
    long ChooseLength(const Line &line) const;
    long SafeCut(long n) const;
    bool HarmlessHere(long cut, const Line &line) const;
    long HarmlessCut(long cut, const Line &line) const;
    // True when a line end after the block's last byte shows nothing new, whatever the next
    // block begins with: after white space or a block-level tag. A block can end inside a
    // word.
    bool EndHarmless() const;
    bool CopyLine(long n, const Line &line);
    bool CopyUnbroken(const Line &line);
    void LineEndMode(bool stoppedAtLf, bool unbroken);

    bool WrapLine() {
        Line line;
        Scan(line);
        const bool unbroken = !line.b_set && (!w_set_ || count_ - S_ <= L_);
        if (unbroken) return CopyUnbroken(line);
        long n = ChooseLength(line);
        w_set_ = false;
        return CopyLine(n, line);
    }

    const WrapOptions &o_;
    const BYTE *t_;
    long count_;
    long L_;
    BYTE *out_;
    size_t room_;
    size_t used_ = 0;

    NextByte next_lf_{t_, count_, '\n'};
    NextByte next_nul_{t_, count_, 0};
    NextByte next_cr_{t_, count_, '\r'};

    long S_ = 0;               // segment start
    bool closing_tag_ = false; // carried between lines of one flush
    bool inside_tag_ = false;
    long W_ = 0;               // last blank
    bool w_set_ = false;
};

// Bytes the scan acts on besides the blank; every other byte only moves it on.
constexpr BYTE kEventBytes[] = {'\0', '\n', '<', '/', '>', ';'};

struct ScanTable {
    bool acts[256] = {};
    ScanTable() {
        for (BYTE c : kEventBytes) acts[c] = true;
        acts[BYTE(' ')] = true;
    }
};
const ScanTable kScan;

// The positions of the events and of the blanks among n bytes (at most 64).
uint64_t FindEvents(const BYTE *p, size_t n) { return bytescan::Find<'\0', '\n', '<', '/', '>', ';'>(p, n); }
uint64_t FindBlanks(const BYTE *p, size_t n) { return bytescan::Find<' '>(p, n); }

// Where a line end added to HTML shows nothing: the markup state at a position.
struct MarkupState {
    bool in_tag = false;
    BYTE quote = 0;     // the quote mark of the attribute value the position lies in
    long tag_name = -1; // the first byte of the name of the last tag begun (after "<" or "</")
};

bool IsSpace(BYTE c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Tags around which white space is not shown: block-level elements, line breaks and the
// elements of the document's head and of tables.
constexpr std::string_view kBlockTags[] = {
    "address", "article", "aside", "blockquote", "body", "br", "caption", "center", "col", "colgroup", "dd",
    "div", "dl", "dt", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "head",
    "header", "hr", "html", "li", "link", "meta", "nav", "ol", "p", "section", "style", "table", "tbody",
    "td", "tfoot", "th", "thead", "title", "tr", "ul"};

// A name of at most 8 bytes as one word (its first byte lowest), so that the look-up
// compares words instead of strings.
constexpr uint64_t NameKey(std::string_view name) {
    uint64_t key = 0;
    for (size_t i = 0; i < name.size() && i < 8; ++i) key |= uint64_t(BYTE(name[i])) << (8 * i);
    return key;
}

// The keys of the block tags of at most 8 bytes in a small open-addressed table (a key's
// slot from its multiplicative hash, the next free slot on a clash; 0 marks a free slot,
// and no key is 0); the longer names apart.
struct BlockTagKeys {
    static constexpr unsigned kSlotBits = 7;
    static constexpr size_t kSlots = size_t{1} << kSlotBits;
    uint64_t slots[kSlots] = {};
    std::string_view long_names[std::size(kBlockTags)] = {};
    size_t long_count = 0;
    static constexpr size_t Slot(uint64_t key) {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }
    constexpr BlockTagKeys() {
        for (std::string_view name : kBlockTags) {
            if (name.size() > 8) {
                long_names[long_count++] = name;
                continue;
            }
            size_t i = Slot(NameKey(name));
            while (slots[i]) i = (i + 1) % kSlots;
            slots[i] = NameKey(name);
        }
    }
    bool Has(uint64_t key) const {
        for (size_t i = Slot(key);; i = (i + 1) % kSlots) {
            if (slots[i] == key) return true;
            if (!slots[i]) return false;
        }
    }
};
constexpr BlockTagKeys kBlockTagKeys;

// The bytes of a tag name, lower-cased: letters and digits; 0 for every other byte.
constexpr auto kNameBytes = [] {
    std::array<BYTE, 256> lower{};
    for (unsigned c = '0'; c <= '9'; ++c) lower[c] = static_cast<BYTE>(c);
    for (unsigned c = 'a'; c <= 'z'; ++c) lower[c] = static_cast<BYTE>(c);
    for (unsigned c = 'A'; c <= 'Z'; ++c) lower[c] = static_cast<BYTE>(c + 32);
    return lower;
}();

bool IsBlockTag(const BYTE *t, long at, long count) {
    if (at < 0) return false;
    // A name is read up to 15 bytes; the first 8 make its key as they are read.
    const long end = std::min(count, at + 15);
    uint64_t key = 0;
    long p = at;
    for (; p < end && p - at < 8; ++p) {
        const BYTE c = kNameBytes[t[p]];
        if (!c) break;
        key |= uint64_t(c) << (8 * (p - at));
    }
    if (p == at) return false;
    if (p == end || !kNameBytes[t[p]]) return kBlockTagKeys.Has(key);
    // A name longer than 8 bytes.
    char name[15];
    size_t n = 0;
    for (long q = at; q < end && kNameBytes[t[q]]; ++q) name[n++] = static_cast<char>(kNameBytes[t[q]]);
    const std::string_view tag(name, n);
    const std::string_view *longNames = kBlockTagKeys.long_names;
    return std::find(longNames, longNames + kBlockTagKeys.long_count, tag) != longNames + kBlockTagKeys.long_count;
}

// The name position of a tag whose "<" is at p.
long TagNameAt(const BYTE *t, long p, long count) { return p + 1 < count && t[p + 1] == '/' ? p + 2 : p + 1; }

void SetB(Line &line, long at) {
    line.B = at;
    line.b_set = true;
}
void SetB2(Line &line, long at) {
    line.B2 = at;
    line.b2_set = true;
}

// One event byte at p. eligible and eligible2: a break point or a tag boundary may be set
// at this offset. A LF that ends the line sets the stop flag.
inline void Wrapper::Event(Line &line, long p, bool eligible, bool eligible2) {
    const long k = p - S_;
    switch (t_[p]) {
        case 0:
            if (o_.quoted_printable && eligible) SetB(line, p);
            break;
        case '\n':
            SetB2(line, p);
            SetB(line, p);
            if (p != 0 && (L_ < 100 || k + 1 > 4)) line.stopped_at_lf = true;
            break;
        case '<':
            inside_tag_ = true;
            if (p > S_ && eligible) SetB(line, p - 1);
            break;
        case '/':
            if (p > 0 && t_[p - 1] == '<') closing_tag_ = true;
            break;
        case '>':
            inside_tag_ = false;
            if (closing_tag_) {
                if (eligible2) SetB2(line, p);
            } else if (count_ - p - 1 >= 3 && At(p + 1) == '<' && At(p + 2) != '/' && !Follows(p + 1, "<br")) {
                if (eligible2) SetB2(line, p);
            }
            if (eligible) {
                if (!line.b_set && k + 1 > L_ + 100)
                    SetB(line, p);
                else if (!Follows(p + 1, "<br"))
                    SetB(line, p);
            }
            closing_tag_ = false;
            break;
        case ';':
            if (eligible) SetB(line, p);
            break;
        default:
            break;
    }
}

// A blank at p: the last blank seen; outside a tag a break point before it, and a tag
// boundary when it stands next to a tag.
inline void Wrapper::Blank(Line &line, long p, bool eligible, bool eligible2) {
    closing_tag_ = false;
    W_ = p;
    w_set_ = true;
    if (inside_tag_) return;
    if (eligible) SetB(line, p - 1);
    if (eligible2 && (At(p - 1) == '>' || At(p + 1) == '<')) SetB2(line, p);
}

// The blanks from first to last (blanks at both) with no event byte between them, in the
// part of the line where every offset but the first is eligible: what they leave is what
// the last of them leaves, with a tag boundary at the first or the last where it stands
// next to a tag (no blank between them does).
inline void Wrapper::Blanks(Line &line, long first, long last) {
    if (first != last) Blank(line, first, first > S_, first > S_);
    Blank(line, last, last > S_, last > S_);
}

// Scans the line from its start up to `end`, where no rule but a LF ends the scan and
// every offset but the first is eligible. Returns the position where the scan goes on:
// `end`, or the byte after a LF that ended the line.
long Wrapper::ScanWindow(Line &line, long end) {
    for (long base = S_; base < end; base += static_cast<long>(bytescan::kBlock)) {
        const size_t n = static_cast<size_t>(std::min<long>(end - base, static_cast<long>(bytescan::kBlock)));
        uint64_t events = FindEvents(t_ + base, n);
        const uint64_t blanks = FindBlanks(t_ + base, n);
        unsigned from = 0;  // the first byte of the block not yet taken
        for (;;) {
            const unsigned to = events ? bytescan::First(events) : static_cast<unsigned>(n);
            if (const uint64_t run = blanks & bytescan::Range(from, to))
                Blanks(line, base + bytescan::First(run), base + bytescan::Last(run));
            if (!events) break;
            const long p = base + to;
            Event(line, p, p > S_, p > S_);
            if (line.stopped_at_lf) return p + 1;
            events &= events - 1;
            from = to + 1;
        }
    }
    return end;
}

// The bytes of a set in [lo, hi), from the last one down, found a block at a time.
template <BYTE... Set>
class Backward {
public:
    Backward(const BYTE *t, long lo, long hi) : t_(t), lo_(lo), base_(hi) {}
    // The next position down, or -1 when none is left.
    long Next() {
        while (!mask_) {
            if (base_ <= lo_) return -1;
            // Whole blocks where the text allows, reaching below lo and leaving those bits
            // out: a short block would be tested byte by byte. The first block is a quarter
            // of the others: what a walk down looks for is mostly in the last few bytes.
            const long from = std::max(0L, base_ - step_);
            step_ = static_cast<long>(bytescan::kBlock);
            mask_ = bytescan::Find<Set...>(t_ + from, static_cast<size_t>(base_ - from));
            if (from < lo_) mask_ &= ~((uint64_t(1) << (lo_ - from)) - 1);
            block_ = from;
            base_ = from;
        }
        const unsigned bit = bytescan::Last(mask_);
        mask_ &= ~(uint64_t(1) << bit);
        return block_ + static_cast<long>(bit);
    }

private:
    const BYTE *t_;
    long lo_, base_, block_ = 0;
    long step_ = static_cast<long>(bytescan::kBlock) / 4;
    uint64_t mask_ = 0;
};

// Whether a position lies inside a tag, asked for positions going down: the last "<" or ">"
// before the position decides, the state carried into the window when there is none.
class InsideTag {
public:
    // last: the last bracket at or after lo that can count (-1 without one), already found;
    // the brackets below it are looked for when asked.
    InsideTag(const BYTE *t, long lo, long last, bool before)
        : t_(t), brackets_(t, lo, last < 0 ? lo : last), bracket_(last), before_(before) {}
    bool At(long p) {
        while (bracket_ >= p) bracket_ = brackets_.Next();
        return bracket_ < 0 ? before_ : t_[bracket_] == '<';
    }

private:
    const BYTE *t_;
    Backward<'<', '>'> brackets_;
    long bracket_;
    bool before_;
};

// The closing-tag flag as the scan leaves it before p: set by the "/" of "</", cleared by a
// blank or a ">"; without any of them in the window, as it came in.
bool Wrapper::ClosingBefore(long p) const {
    // The mark that decides is nearly always among the last few bytes (the name of a
    // closing tag, a blank before an attribute): those are looked at one by one first.
    constexpr long kNear = 16;
    const long nearEnd = std::max(S_, p - kNear);
    for (long q = p - 1; q >= nearEnd; --q) {
        const BYTE c = t_[q];
        if (c == ' ' || c == '>') return false;
        if (c == '/' && q > 0 && t_[q - 1] == '<') return true;
    }
    if (nearEnd == S_) return closing_tag_;
    Backward<' ', '/', '>'> marks(t_, S_, nearEnd);
    for (long q; (q = marks.Next()) >= 0;) {
        if (t_[q] != '/') return false;
        if (q > 0 && t_[q - 1] == '<') return true;
    }
    return closing_tag_;
}

// What ScanWindow leaves, found from the window's end: each break point overwrites the one
// before, so the last position that sets one is the only one that counts, and the flags
// are what the last byte that touches them made them. A window holding a LF (or, for
// quoted-printable, a break marker) goes through ScanWindow itself.
long Wrapper::ScanWindowBack(Line &line, long end) {
    const long S = S_;
    if (end <= S) return end;
    const size_t n = static_cast<size_t>(end - S);
    if (o_.scan_forward || next_lf_.From(S) < end || (o_.quoted_printable && next_nul_.From(S) < end))
        return ScanWindow(line, end);

    // The last "<" or ">" of the window (-1 without one), found with the library's search,
    // which is fastest over a long run of text without either: the last ">" first, then a
    // "<" only after it, the one place where it can be the last; below it the brackets are
    // looked for only when a rule asks.
    const auto *gt = static_cast<const BYTE *>(memrchr(t_ + S, '>', n));
    const BYTE *ltFrom = gt ? gt + 1 : t_ + S;
    const auto *lt = static_cast<const BYTE *>(memrchr(ltFrom, '<', static_cast<size_t>(t_ + end - ltFrom)));
    const long lastBracket = lt ? lt - t_ : gt ? gt - t_ : -1L;
    if (lastBracket >= 0) {
        line.last_bracket = lastBracket;
        line.window_end = end;
    }
    Backward<'<', '>'> brackets(t_, S, lastBracket < 0 ? S : lastBracket);
    // The break point: the last ";", "<", ">" not before "<br", or blank outside a tag.
    {
        InsideTag inside(t_, S, lastBracket, inside_tag_);
        Backward<' ', '<', '>', ';'> events(t_, S, end);
        for (long p; (p = events.Next()) > S;) {
            const BYTE c = t_[p];
            if (c == ';' || (c == '>' && !Follows(p + 1, "<br"))) {
                SetB(line, p);
            } else if (c == '<' || (c == ' ' && !inside.At(p))) {
                SetB(line, p - 1);
            } else {
                continue;
            }
            break;
        }
    }
    // The tag boundary: a blank outside a tag next to a tag, a ">" that closes a closing
    // tag or stands before an opening tag other than "<br". Only brackets and the blanks
    // beside them count, the last of them wins.
    {
        InsideTag inside(t_, S, lastBracket, inside_tag_);
        const long last = end - 1;
        if (last > S && t_[last] == ' ' && At(end) == '<' && !inside.At(last)) {
            SetB2(line, last);
        } else {
            for (long r = lastBracket; r >= 0; r = brackets.Next()) {
                if (t_[r] == '>') {
                    if (r + 1 < end && r + 1 > S && t_[r + 1] == ' ') {
                        SetB2(line, r + 1);
                        break;
                    }
                    // The byte test first: it settles most ">" without the look back.
                    if (r > S && ((count_ - r - 1 >= 3 && At(r + 1) == '<' && At(r + 2) != '/' &&
                                   !Follows(r + 1, "<br")) ||
                                  ClosingBefore(r))) {
                        SetB2(line, r);
                        break;
                    }
                } else if (r - 1 > S && t_[r - 1] == ' ' && !inside.At(r - 1)) {
                    SetB2(line, r - 1);
                    break;
                }
            }
        }
    }
    // The flags and the last blank. The window's last bracket tells the closing-tag flag
    // where it can: after a ">" it is clear, after a "</" it is set unless a blank follows.
    // A "<" does not clear it, so after any other "<" it is looked for.
    const auto *blank = static_cast<const BYTE *>(memrchr(t_ + S, ' ', n));
    bool closing;
    if (lastBracket >= 0 && t_[lastBracket] == '>')
        closing = false;
    else if (lastBracket >= 0 && lastBracket + 1 < end && t_[lastBracket + 1] == '/')
        closing = !blank || blank - t_ < lastBracket + 1;
    else
        closing = ClosingBefore(end);
    if (blank) {
        W_ = blank - t_;
        w_set_ = true;
    }
    closing_tag_ = closing;
    if (lastBracket >= 0) inside_tag_ = t_[lastBracket] == '<';
    return end;
}

void Wrapper::Scan(Line &line) {
    const long L = L_;
    // The scan never goes past the text, 2L bytes or L + 1,000 bytes from the line start.
    const long limit = std::min(count_, S_ + std::min(2 * L, L + 1000));
    // Before the line's last byte (offset L - 1) the scan ends only at a LF.
    long p = ScanWindowBack(line, std::min(limit, S_ + std::max(L - 1, 0L)));
    bool stop = line.stopped_at_lf;
    for (;; ++p) {
        if (stop) break;
        // Bytes without a rule of their own go by in a run, up to the point where a set
        // break point ends the scan.
        const long runEnd = line.b_set ? std::min(limit, S_ + L - 1) : limit;
        while (p < runEnd && !kScan.acts[t_[p]]) ++p;
        const long k = p - S_;
        if (p >= limit || (line.b_set && line.B >= S_ && line.B - S_ + 1 >= L)) break;
        const BYTE c = t_[p];
        if (!kScan.acts[c]) {
            if (line.b_set && k + 1 >= L) break;  // the scan ends after this character
            continue;
        }
        const bool eligible = (!line.b_set || k + 1 <= L) && k + 1 < L + 1000 && k > 0;
        const bool eligible2 = (!line.b2_set || k + 1 <= L) && k + 1 < L + 1000 && k > 0;
        if (c == ' ')
            Blank(line, p, eligible, eligible2);
        else
            Event(line, p, eligible, eligible2);
        stop = line.stopped_at_lf;
        if (line.b_set && k + 1 >= L) break;  // the scan ends after this character
    }
    if (p + 1 >= count_) {
        line.B = p;
        line.b_set = true;
    }
}

long Wrapper::ChooseLength(const Line &line) const {
    const long L = L_, S = S_, half = L / 2;
    const long B = line.B, B2 = line.B2;
    long n;
    if (line.stopped_at_lf && line.b_set && B - S + 1 <= L)
        n = B - S + 1;
    else if (!line.b_set && !line.b2_set && w_set_ && W_ - S + 1 >= half)
        n = W_ - S;
    else if (B > B2 && B2 - S + 1 < half)
        n = B - S + 1;
    else if (line.b2_set && (B2 <= B || B2 - S + 1 <= L))
        n = B2 - S + 1;
    else if (B > S)
        n = B - S + 1;
    else
        n = L <= 1 ? 70 : L - 1;

    // A quoted-printable line that ends in a line end of the text within the line length
    // is written whole: its line end is the hard break, and a soft break is only for a line
    // too long to fit.
    const bool wholeLine = o_.quoted_printable && line.stopped_at_lf && line.b_set && B - S + 1 <= L;
    if ((o_.mime || o_.quoted_printable) && !wholeLine) {
        if (n > L - 1)
            n = L - 1;
        else if (n < half && w_set_ && W_ - S > 6 && W_ - S + 1 < L)
            n = W_ - S;
        else if (n < half && S + L < count_ && L > 69)
            n = L - 1;
    }
    while (n >= half && n > 0 && At(S + n - 1) == ' ') --n;
    if (n <= 0) n = L - 1;
    return std::clamp<long>(n, 1, count_ + 1 - S);
}

// Moves a cut inside the text back (or, when nothing would be left, forward) so that the
// line ends between two characters, outside a quoted-printable escape and not between the
// CR and LF of one line end.
long Wrapper::SafeCut(long n) const {
    const long S = S_;
    if (S + n >= count_) return n;  // the line runs to the end of the text
    long cut = static_cast<long>(o_.chars.WholePrefix(t_ + S, static_cast<size_t>(count_ - S), static_cast<size_t>(n)));
    if (o_.quoted_printable) {
        if (cut >= 1 && At(S + cut - 1) == '=')
            cut -= 1;
        else if (cut >= 2 && At(S + cut - 2) == '=')
            cut -= 2;
    }
    if (cut >= 1 && At(S + cut - 1) == '\r' && At(S + cut) == '\n') cut -= 1;
    if (cut > 0) return cut;
    // Nothing fits before the first boundary: take the first character or escape whole.
    if (o_.quoted_printable && At(S) == '=') return std::min<long>(3, count_ - S);
    if (At(S) == '\r' && At(S + 1) == '\n') return 2;
    return static_cast<long>(o_.chars.Length(t_ + S, static_cast<size_t>(count_ - S)));
}

// The markup state at pos inside the tag whose "<" at lt is the last bracket before pos:
// set by the quote marks between the two.
MarkupState StateInTag(const BYTE *t, long lt, long pos, long count) {
    MarkupState st;
    st.tag_name = TagNameAt(t, lt, count);
    st.in_tag = true;
    // Only the quote marks of the tag change the state: found a block at a time.
    for (long base = lt + 1; base < pos; base += static_cast<long>(bytescan::kBlock)) {
        const size_t n = static_cast<size_t>(std::min<long>(pos - base, static_cast<long>(bytescan::kBlock)));
        for (uint64_t quotes = bytescan::Find<'"', '\''>(t + base, n); quotes; quotes &= quotes - 1) {
            const BYTE c = t[base + bytescan::First(quotes)];
            if (!st.quote || c == st.quote) st.quote = st.quote ? 0 : c;
        }
    }
    return st;
}

// The markup state at position pos: from the last "<" or ">" before it, and the quote marks
// between that "<" and pos.
MarkupState StateBefore(const BYTE *t, long pos, long count) {
    const auto *lt = static_cast<const BYTE *>(memrchr(t, '<', static_cast<size_t>(pos)));
    if (!lt) return MarkupState{};
    // After the tag that begins at lt when a ">" follows it: looked for only between the
    // two, which is short where the tag is near.
    if (std::memchr(lt + 1, '>', static_cast<size_t>(t + pos - lt - 1))) {
        MarkupState st;
        st.tag_name = TagNameAt(t, lt - t, count);
        return st;
    }
    return StateInTag(t, lt - t, pos, count);
}

// A line end between the bytes at q - 1 and q (0 < q < count) in the markup state of q.
bool HarmlessAt(const BYTE *t, long q, long count, const MarkupState &st) {
    const BYTE a = t[q - 1], b = t[q];
    if (st.quote) return false;
    // Before the ">" of a tag, but never of a comment's "-->", which would then not end it.
    if (st.in_tag)
        return IsSpace(a) || IsSpace(b) || (b == '>' && a != '/' && a != '<' && a != '-' && q - 1 > st.tag_name);
    if (IsSpace(a) || IsSpace(b)) return true;
    if (b == '<' && IsBlockTag(t, TagNameAt(t, q, count), count)) return true;
    return a == '>' && IsBlockTag(t, st.tag_name, count);
}

// Whether a line end at cut (S_ < cut < count_) is harmless. When the scan found the last
// bracket before the window's end and the cut lies after it, that bracket is the last one
// before the cut and tells the state without a search: after a ">" a line end beside
// white space is harmless (outside a tag no quote is open), and after a "<" only the
// tag's quote marks up to the cut are left to read.
bool Wrapper::HarmlessHere(long cut, const Line &line) const {
    if (line.window_end && cut <= line.window_end && cut > line.last_bracket) {
        if (t_[line.last_bracket] == '<')
            return HarmlessAt(t_, cut, count_, StateInTag(t_, line.last_bracket, cut, count_));
        if (IsSpace(t_[cut - 1]) || IsSpace(t_[cut])) return true;
    }
    return HarmlessAt(t_, cut, count_, StateBefore(t_, cut, count_));
}

// The cut itself when a line end there is harmless, else the last harmless cut after the
// line's start and before it; -1 when the line has none. The walk visits only the bytes
// that change the markup state or stand beside a harmless place, found a block at a time.
long Wrapper::HarmlessCut(long cut, const Line &line) const {
    const long S = S_;
    if (cut >= count_ || HarmlessHere(cut, line)) return cut;
    MarkupState st = StateBefore(t_, S, count_);
    long best = -1;
    for (long base = S; base < cut; base += static_cast<long>(bytescan::kBlock)) {
        const size_t n = static_cast<size_t>(std::min<long>(cut - base, static_cast<long>(bytescan::kBlock)));
        uint64_t marks = bytescan::Find<' ', '\n', '\r', '\t', '<', '>', '"', '\''>(t_ + base, n);
        while (marks) {
            const long p = base + bytescan::First(marks);
            marks &= marks - 1;
            const BYTE c = t_[p];
            if (!st.quote && IsSpace(c)) {
                // White space outside a value: harmless on both sides and no change of state.
                if (p + 1 < cut)
                    best = p + 1;
                else if (p > S)
                    best = p;
                continue;
            }
            if (p > S && HarmlessAt(t_, p, count_, st)) best = p;  // before the byte
            if (st.quote) {
                if (c == st.quote) st.quote = 0;
            } else if (c == '<') {
                st.in_tag = true;
                st.tag_name = TagNameAt(t_, p, count_);
            } else if (c == '>') {
                st.in_tag = false;
            } else if (st.in_tag && (c == '"' || c == '\'')) {
                st.quote = c;
            }
            if (p + 1 < cut && HarmlessAt(t_, p + 1, count_, st)) best = p + 1;  // after the byte
        }
    }
    return best;
}

bool Wrapper::EndHarmless() const {
    if (count_ <= 0) return false;
    const MarkupState st = StateBefore(t_, count_, count_);
    const BYTE last = t_[count_ - 1];
    if (st.in_tag || st.quote) return false;
    return IsSpace(last) || (last == '>' && IsBlockTag(t_, st.tag_name, count_));
}

bool Wrapper::CopyLine(long n, const Line &line) {
    n = SafeCut(n);
    // A line end of the flush's own goes only where a reader shows nothing for it.
    bool ownLineEnd = L_ && o_.line_end_mode == 0 && !line.stopped_at_lf && !o_.quoted_printable;
    if (ownLineEnd && S_ + n < count_) {
        const long cut = HarmlessCut(S_ + n, line);
        if (cut > S_)
            n = cut - S_;
        else
            ownLineEnd = false;  // nowhere in the line: the text runs on
    }
    if (used_ + static_cast<size_t>(n) + kLineEndRoom > room_) return false;
    const long S = S_, last = S + n - 1;
    const size_t start = used_;
    const bool collapse = o_.part_file && !o_.quoted_printable;
    bool endsWithTerminator = false;
    for (long i = S; i <= last;) {
        // Runs of bytes that go out unchanged are copied whole.
        const long textEnd = std::min(last + 1, count_);
        long run = textEnd;
        if (i < textEnd) {
            const auto first = [&](NextByte &next) { return o_.scan_forward ? next.Search(i) : next.From(i); };
            run = std::min(run, first(next_nul_));
            if (collapse) run = std::min(run, first(next_cr_));
        } else {
            run = i;
        }
        std::memcpy(out_ + used_, t_ + i, static_cast<size_t>(run - i));
        used_ += static_cast<size_t>(run - i);
        i = run;
        if (i > last) break;
        const BYTE c = At(i);
        if (c == 0) {
            // A break marker (or the text's end) is never written: in the line's last
            // position it is a soft line break for quoted-printable and a line end for the
            // part file; elsewhere it goes.
            if (i == last) {
                if (o_.quoted_printable) {
                    SoftBreak();
                } else if (o_.part_file && used_ > start && (i < count_ || EndHarmless())) {
                    Put('\n');
                }
                endsWithTerminator = i >= count_;
            }
        } else if (!(i < last && At(i + 1) == '\n')) {
            Put(c);  // a CR that ends no line; a CR LF pair goes into the part file as LF
        }
        ++i;
    }
    S_ = S + n;
    if (o_.quoted_printable) {
        const bool textEnds = S_ >= count_;
        const bool hardBreakFollows = !textEnds && (At(S_) == '\r' || At(S_) == '\n');
        if (used_ > start && out_[used_ - 1] == ' ') {
            // An encoded blank survives the line end after it: the text's own hard break,
            // or a soft break.
            --used_;
            Put("=20");
            if (!hardBreakFollows) SoftBreak();
        } else if (used_ > start && out_[used_ - 1] != '\n' &&
                   (textEnds || (used_ - start > 1 && out_[used_ - 1] != '=' && At(S_) != '\r'))) {
            SoftBreak();  // the block's last line too: the next flush starts a line of its own
        }
        return true;  // quoted-printable lines end only in soft or encoded hard breaks
    }
    if (ownLineEnd && !endsWithTerminator && S + n <= count_) Put(LineEnd());
    if (used_ > start) LineEndMode(line.stopped_at_lf, false);
    return true;
}

bool Wrapper::CopyUnbroken(const Line &line) {
    const long S = S_;
    long n = std::min<long>(L_, count_ - S);
    if (o_.quoted_printable) {
        if (n > 1 && At(S + n - 1) == '=')
            n -= 1;
        else if (n > 2 && At(S + n - 2) == '=')
            n -= 2;
        else if (n > 3 && At(S + n - 3) == '=')
            n -= 3;
    } else {
        n = SafeCut(n);
    }
    if (used_ + static_cast<size_t>(n) + kLineEndRoom > room_) return false;
    for (long i = S; i < S + n; ++i)
        if (BYTE c = At(i)) Put(c);  // break markers are not written
    S_ = S + n;
    if (o_.quoted_printable) {
        if (used_ > 0 && out_[used_ - 1] != '\n') SoftBreak();
        return true;
    }
    LineEndMode(line.stopped_at_lf, true);
    return true;
}

// "AddNewlines=": CR LF (or LF) after each line, or NUL-separated lines.
void Wrapper::LineEndMode(bool stoppedAtLf, bool unbroken) {
    if (o_.line_end_mode == 1 && !stoppedAtLf) Put(LineEnd());
    if (o_.line_end_mode == 2) {
        if (!unbroken || !stoppedAtLf) Put('\0');
    }
}

}  // namespace

WrapOptions MakeWrapOptions(const xml_properties *ctx, const TextCharacters &chars) {
    WrapOptions o{};
    o.line_length = ctx->max_line_length;
    o.quoted_printable = ctx->encoding_flags & XENC_QUOTED_PRINTABLE;
    o.mime = ctx->mime_mode != 0;
    o.part_file = ctx->part_file != nullptr;
    o.file_open = o.part_file || ctx->output_file != nullptr;
    o.line_end_mode = (ctx->generation_flags & XGEN_NEWLINES_CRLF) ? 1 : (ctx->generation_flags & XGEN_NEWLINES_LF) ? 2 : 0;
    o.chars = chars;
    return o;
}

bool Wrap(const WrapOptions &options, const BYTE *in, size_t length, Area out, size_t *produced) {
    *produced = 0;
    if (options.line_length == 0) return false;
    Wrapper wrapper(options, in, length, out);
    if (!wrapper.Run(produced)) return false;
    if (options.line_end_mode == 2 && !options.quoted_printable)
        std::replace(out.data, out.data + *produced, static_cast<BYTE>('\n'), static_cast<BYTE>(0));
    return true;
}

}  // namespace flush
