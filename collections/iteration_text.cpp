// The character-level pieces of the iteration export's text: JSON value escaping, CSV
// quoting, the JSON value test and the decimal prefix of a text. The escapers copy runs of
// ordinary bytes whole through a small block that goes to the output when it fills.
#include "collections/iteration_text.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

// Callers need not test what they pass: a missing output or append callback, null text or a zero
// length writes nothing and reports nothing.
void IterAppend(iter_output *output, const char *text, size_t length) {
    if (output && output->append && text && length) output->append(output, text, length);
}

void IterAppend(iter_output *output, const char *text) {
    if (text) IterAppend(output, text, std::strlen(text));
}

void IterDeliver(iter_output *output, WORD moment) {
    if (output && output->deliver) output->deliver(output, moment);
}

namespace zvcollections {

namespace {

// Text on its way to the output, gathered into blocks.
class Block {
public:
    explicit Block(iter_output *output) : output_(output) {}
    // The last partial block reaches the output only here, so whatever is written straight to the
    // same output must wait until the Block is gone.
    ~Block() { Flush(); }
    // A copy would hold the same pending bytes and flush them a second time.
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    void Put(const char *text, size_t length) {
        // Pending bytes go out before the new ones, which keeps the order. With 4000 bytes held
        // and 200 to add, only 96 fit, so the 4000 are flushed and the 200 start a fresh block.
        if (length > sizeof block_ - used_) {
            Flush();
            if (length >= sizeof block_) {  // a long run goes as it is
                IterAppend(output_, text, length);
                return;
            }
        }
        std::memcpy(block_ + used_, text, length);
        used_ += length;
    }
    void Put(const char *text) { Put(text, std::strlen(text)); }
    void Put(char c) {
        // A preceding text may have filled the block to its last byte, so room is made before the
        // store.
        if (used_ == sizeof block_) Flush();
        block_[used_++] = c;
    }
    void Flush() {
        IterAppend(output_, block_, used_);
        used_ = 0;
    }

private:
    iter_output *output_;
    char block_[4096];
    size_t used_ = 0;
};

// Bytes the JSON value escaper looks at; every other byte is copied as it is.
constexpr std::array<bool, 256> kJsonSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    // '&' and ']' are listed although they often come out unchanged, because their treatment
    // depends on the ampersand and list arguments.
    t['"'] = t['/'] = t['\\'] = t['&'] = t[']'] = true;
    return t;
}();

constexpr char kHex[] = "0123456789abcdef";

// A strict reader of one JSON value, for the test whether a text is one.
class JsonReader {
public:
    // The reader keeps pointers into the caller's text, which must outlive it but needs no closing
    // NUL, as each read is checked against end_.
    JsonReader(const char *text, size_t length) : at_(text), end_(text + length) {}
    bool Whole() {
        Blanks();
        if (!Value(0)) return false;
        Blanks();
        // Anything left over fails the test: "1 2" reads as the number 1, then stops at the 2.
        return at_ == end_;
    }

private:
    // Bounds the recursion between Value and Members, so that deeply nested text is refused before
    // it can use up the stack.
    static constexpr int kDeepest = 64;

    void Blanks() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }
    bool Take(char c) {
        if (at_ < end_ && *at_ == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Only the letters are compared. For "trueX" this succeeds, and the caller then refuses the X
    // because it is neither the end, a comma nor a closing bracket.
    bool Word(const char *word) {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(end_ - at_) < n || std::memcmp(at_, word, n) != 0) return false;
        at_ += n;
        return true;
    }
    bool Digits() {
        const char *start = at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        return at_ > start;
    }
    bool Number() {
        Take('-');
        // "012" ends after its 0 and leaves "12" behind, which the caller refuses.
        if (Take('0')) {
            // no further integer digits after a leading zero
        } else if (!(at_ < end_ && *at_ >= '1' && *at_ <= '9') || !Digits()) {
            return false;
        }
        // A point needs digits after it, so "1." fails here, while ".5" has already failed for
        // want of an integer digit.
        if (Take('.') && !Digits()) return false;
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        return true;
    }
    bool String() {
        if (!Take('"')) return false;
        while (at_ < end_) {
            // Read as unsigned so that bytes from 0x80 up are not mistaken for controls; they pass
            // without a check of their encoding.
            const unsigned char c = static_cast<unsigned char>(*at_++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (at_ >= end_) return false;
            const char e = *at_++;
            if (e == 'u') {
                // strchr also finds the NUL that ends its set, hence the separate test that
                // refuses a NUL byte.
                for (int i = 0; i < 4; ++i, ++at_)
                    if (at_ >= end_ || !std::strchr("0123456789abcdefABCDEF", *at_) || !*at_) return false;
            } else if (!std::strchr("\"\\/bfnrt", e) || !e) {
                return false;
            }
        }
        return false;
    }
    bool Members(int depth, char close, bool named) {
        Blanks();
        // An empty object or array is accepted only here. After a comma the loop demands another
        // entry, so "[1,]" fails when Value meets the ']'.
        if (Take(close)) return true;
        for (;;) {
            Blanks();
            if (named) {
                if (!String()) return false;
                Blanks();
                if (!Take(':')) return false;
                Blanks();
            }
            if (!Value(depth + 1)) return false;
            Blanks();
            if (Take(close)) return true;
            if (!Take(',')) return false;
        }
    }
    bool Value(int depth) {
        // The end test has to come before the switch, which reads the byte at at_.
        if (depth > kDeepest || at_ >= end_) return false;
        switch (*at_) {
            case '{': ++at_; return Members(depth, '}', true);
            case '[': ++at_; return Members(depth, ']', false);
            case '"': return String();
            case 't': return Word("true");
            case 'f': return Word("false");
            case 'n': return Word("null");
            default: return Number();
        }
    }

    const char *at_;
    const char *end_;
};

}  // namespace

void AppendJsonText(iter_output *output, const char *text, size_t length, bool ampersand, bool list) {
    if (!text || !length) return;
    Block out(output);
    size_t at = 0;
    while (at < length) {
        size_t run = at;
        while (run < length && !kJsonSpecial[static_cast<unsigned char>(text[run])]) ++run;
        out.Put(text + at, run - at);
        if (run >= length) break;
        const unsigned char c = static_cast<unsigned char>(text[run]);
        // Moved past the special byte before the switch, so that the ']' case can look ahead from
        // at.
        at = run + 1;
        switch (c) {
            case '\0':
            case '\t': out.Put(' '); break;
            case '\n': out.Put("<br />"); break;
            case '"':
            case '/':
            case '\\':
                out.Put('\\');
                out.Put(static_cast<char>(c));
                break;
            case '&': out.Put(ampersand ? "&amp;" : "&"); break;
            case ']':
                // For a list, a];[b comes out as a","b: the join closes one string and opens the
                // next. Fewer than two bytes after the ']' cannot be a join, and the length test
                // keeps the look-ahead inside the text.
                if (list && length - at >= 2 && text[at] == ';' && text[at + 1] == '[') {
                    out.Put("\",\"");
                    at += 2;
                } else {
                    out.Put(']');
                }
                break;
            default:
                if ((c >= 1 && c <= 8) || c == 12 || c == 13) break;  // left out
                {
                    const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    out.Put(escaped, sizeof escaped);
                }
                break;
        }
    }
}

void AppendJsonString(iter_output *output, const char *text, size_t length) {
    // The quotes bypass the block. This works because AppendJsonText flushes its own block on
    // return, before the closing quote is appended; null or empty text gives an empty string "".
    IterAppend(output, "\"", 1);
    AppendJsonText(output, text, length);
    IterAppend(output, "\"", 1);
}

void AppendJsonString(iter_output *output, const char *text) {
    AppendJsonString(output, text ? text : "", text ? std::strlen(text) : 0);
}

bool IsJsonValue(const char *text, size_t length) {
    if (!text || !length) return false;
    return JsonReader(text, length).Whole();
}

bool CsvNeedsQuotes(const char *text, size_t length, const char *separator) {
    const size_t separatorLength = separator ? std::strlen(separator) : 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\r' || c == '\n') return true;
        // The whole separator must match: with "||" a single '|' needs no quotes. A null or empty
        // separator matches nothing.
        if (separatorLength && c == separator[0] && length - i >= separatorLength &&
            std::memcmp(text + i, separator, separatorLength) == 0)
            return true;
    }
    return false;
}

void AppendCsvQuoted(iter_output *output, const char *text, size_t length, bool outer) {
    Block out(output);
    if (outer) out.Put('"');
    size_t at = 0;
    while (at < length) {
        size_t run = at;
        while (run < length && text[run] != '"' && text[run] != '\0') ++run;
        out.Put(text + at, run - at);
        if (run >= length) break;
        // Both replacements are two characters long; a"b becomes "a""b" with the outer quotes.
        out.Put(text[run] == '"' ? "\"\"" : "\\r");
        at = run + 1;
    }
    if (outer) out.Put('"');
}

void AppendCsvField(iter_output *output, const char *text, size_t length, const char *separator, bool force) {
    // Empty text without force writes nothing at all, not a pair of quotes.
    if (force || CsvNeedsQuotes(text, length, separator))
        AppendCsvQuoted(output, text, length);
    else
        IterAppend(output, text, length);
}

size_t DecimalPrefix(const char *text, size_t length, double *value) {
    *value = 0;
    size_t at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t start = at;
    if (at < length && (text[at] == '+' || text[at] == '-')) ++at;
    // Counts digits on both sides of the point, so "5." and ".5" are numbers while "-" and "." are
    // not.
    size_t digits = 0;
    while (at < length && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
    if (at < length && text[at] == '.') {
        ++at;
        while (at < length && text[at] >= '0' && text[at] <= '9') ++at, ++digits;
    }
    if (!digits) return 0;
    if (at < length && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < length && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        size_t end = exponent;
        while (end < length && text[end] >= '0' && text[end] <= '9') ++end;
        // The exponent belongs to the number only if it has digits: "12e" gives 12 and length 2.
        if (end > exponent) at = end;
    }
    // The span is a plain decimal number, so strtod reads exactly it (and rounds right).
    const std::string number(text + start, at - start);
    *value = std::strtod(number.c_str(), nullptr);
    // The length includes the leading blanks: " -1.5e2kg" returns 7 with the value -150.
    return at;
}

}  // namespace zvcollections
