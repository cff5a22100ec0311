// Transfer decodings of MIME bodies into their bytes, the quoted-printable encoding of a
// text body, and the length of a text's lines.
#pragma once

#include <string>
#include <string_view>

// The bytes of a Base64 body (line ends and other characters outside the alphabet skipped).
std::string DecodeBase64Body(std::string_view body);

// The bytes of a quoted-printable body: "=XX" escapes decoded, soft line breaks ("=" at a
// line end) removed; anything else, a stray "=" included, kept as it is.
std::string DecodeQuotedPrintableBody(std::string_view body);

// Value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(char c);

// Longest line, without its line end, that a message may hold (RFC 5322).
constexpr size_t MIME_LINE_MAX = 998;

// The length of the longest line of the text, without its line end (LF or CR LF).
size_t LongestLine(std::string_view text);

// Whether a line of the text, without its line end (LF or CR LF), is longer than `max`:
// the same answer as LongestLine(text) > max, found by looking only for the last line
// end within each window of max + 1 bytes rather than at every line.
bool AnyLineLonger(std::string_view text, size_t max);

// The same answer for a text that comes in pieces, learnt as each piece is added (while it
// is still in the caches) instead of over the whole text afterwards: a line may run from
// one piece into the next, and so may the CR LF that ends it.
class LongLineWatch {
public:
    explicit LongLineWatch(size_t max = MIME_LINE_MAX) : max_(max) {}
    // Forgets the text added so far.
    void Reset() {
        run_ = 0;
        longer_ = false;
    }
    void Add(std::string_view piece);
    // AnyLineLonger(all pieces added since the last Reset, max).
    bool Longer() const { return longer_ || run_ > max_; }

private:
    size_t max_;
    // Bytes of the unfinished last line so far: at most max_, or max_ + 1 when its last
    // byte is a CR that a LF in the next piece may end as a line of max_ bytes.
    size_t run_ = 0;
    bool longer_ = false;  // a finished line (or the last, whatever follows) is longer
};

// The first CR or LF at or after text[at], npos when there is none, found in one pass that
// stops there (for short texts such as a header line).
size_t NextLineBreak(std::string_view text, size_t at);

// Bytes the line-end scans (NextLineBreak, LineEndsAre, WithLineEnds) have looked at in
// this process: a machine-independent count of their work, for tests.
size_t LineEndBytesExamined();

// Whether every line end of the text (CR LF, a CR or a LF alone) is lineEnd ("\n" or
// "\r\n") already.
bool LineEndsAre(std::string_view text, std::string_view lineEnd);

// The text with every line end (CR LF, a CR or a LF alone) written as lineEnd: a text
// part's lines end as the rest of its message's do. A CR at the end of the text, when
// crPending is given, is left out and *crPending set, for a text that goes on in another
// piece (whose first LF then ends the same line: pass the flag back in).
std::string WithLineEnds(std::string_view text, std::string_view lineEnd, bool *crPending = nullptr);

// Longest encoded line quoted-printable writes, its soft line break included (RFC 2045).
constexpr size_t MIME_QP_LINE_MAX = 76;

// The text as a quoted-printable body: its line ends (LF or CR LF) stay as they are, a
// line longer than MIME_QP_LINE_MAX is cut by soft line breaks ("=" and line_end), and
// "=", control and non-ASCII bytes, a lone CR, blanks before a line end or the end of the
// text and the "F" of a line starting "From " are escaped. Decoding gives the text back
// byte for byte.
std::string EncodeQuotedPrintableBody(std::string_view text, std::string_view line_end);
