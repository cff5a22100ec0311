// The formula lexer: one pass over the source bytes.
#include "formula_lexer.h"

#include <cstdlib>

namespace zvp::formula {

namespace {

// Every byte from 0x80 up counts as a letter, so a multi-byte UTF-8 character stays whole inside a
// name without being decoded. The parameter is unsigned because a plain char may be signed, and
// such bytes would then be negative and fail the test.
bool IsNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c); }

// Cuts the source into tokens in one forward pass. Run skips blanks and notes the offset, Next
// picks the token kind from the first byte, and the helpers move pos_ past what they consume. They
// all share pos_, so each must leave it just after its token. The first error throws, and no
// tokens are returned.
class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}

    std::vector<Token> Run() {
        std::vector<Token> out;
        for (;;) {
            // Blanks go before the end test, so trailing spaces don't lead to a call of Next with
            // nothing left to read.
            SkipBlanks();
            Token t;
            t.offset = static_cast<uint32_t>(pos_);
            if (pos_ >= src_.size()) {
                // The list always ends with this extra token, which keeps its default kind and has
                // the source size as its offset. Empty source gives just this one.
                out.push_back(t);
                return out;
            }
            Next(t);
            t.length = static_cast<uint32_t>(pos_ - t.offset);
            out.push_back(std::move(t));
        }
    }

private:
    // Past the end this yields 0, which is neither a digit nor a name character, so lookahead and
    // the scanning loops stop there without their own bounds checks.
    unsigned char At(size_t i) const { return i < src_.size() ? static_cast<unsigned char>(src_[i]) : 0; }

    void SkipBlanks() {
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
            ++pos_;
        }
    }

    // The reported span runs from start to pos_, at least 1 byte long, so callers move pos_ first
    // to choose how much is marked.
    [[noreturn]] void Fail(const std::string &what, size_t start) {
        throw CompileError(what, static_cast<uint32_t>(start), static_cast<uint32_t>(pos_ > start ? pos_ - start : 1));
    }

    void Next(Token &t) {
        const size_t start = pos_;
        const unsigned char c = At(pos_);
        // A leading dot needs a digit after it: ".5" is a number, while a lone "." ends up as an
        // unexpected character.
        if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) return LexNumber(t);
        if (IsNameStart(c)) {
            while (IsNameChar(At(pos_))) ++pos_;
            t.kind = Tok::Name;
            t.text.assign(src_.substr(start, pos_ - start));
            return;
        }
        switch (c) {
            case '@':
                ++pos_;
                if (!IsNameStart(At(pos_))) Fail("'@' must start a function name", start);
                while (IsNameChar(At(pos_))) ++pos_;
                t.kind = Tok::AtName;
                t.text.assign(src_.substr(start + 1, pos_ - start - 1));
                return;
            case '"':
            case '\'': return LexQuoted(t, static_cast<char>(c));
            case '{': {
                // No escapes here: the text runs to the first '}', so it can't contain one, and
                // backslashes stay as written.
                size_t end = src_.find('}', pos_ + 1);
                if (end == std::string_view::npos) {
                    pos_ = src_.size();
                    Fail("text constant not closed", start);
                }
                t.kind = Tok::String;
                t.text.assign(src_.substr(pos_ + 1, end - pos_ - 1));
                pos_ = end + 1;
                return;
            }
            case '[': {
                size_t end = src_.find(']', pos_ + 1);
                if (end == std::string_view::npos) {
                    pos_ = src_.size();
                    Fail("'[' not closed", start);
                }
                t.kind = Tok::Bracket;
                t.text.assign(src_.substr(pos_ + 1, end - pos_ - 1));
                pos_ = end + 1;
                return;
            }
            case ':':
                // Two-character operators are tested before their one-character prefix; otherwise
                // ":=" would come out as Colon and Eq.
                if (At(pos_ + 1) == '=') return Op(t, Tok::Assign, 2);
                return Op(t, Tok::Colon, 1);
            case ';': return Op(t, Tok::Semi, 1);
            case '(': return Op(t, Tok::LParen, 1);
            case ')': return Op(t, Tok::RParen, 1);
            case '=': return Op(t, Tok::Eq, 1);
            case '!':
                if (At(pos_ + 1) == '=') return Op(t, Tok::Ne, 2);
                return Op(t, Tok::Not, 1);
            case '<':
                if (At(pos_ + 1) == '>') return Op(t, Tok::Ne, 2);
                if (At(pos_ + 1) == '=') return Op(t, Tok::Le, 2);
                return Op(t, Tok::Lt, 1);
            case '>':
                if (At(pos_ + 1) == '=') return Op(t, Tok::Ge, 2);
                return Op(t, Tok::Gt, 1);
            case '&': return Op(t, Tok::And, 1);
            case '|': return Op(t, Tok::Or, 1);
            case '+': return Op(t, Tok::Plus, 1);
            case '-': return Op(t, Tok::Minus, 1);
            case '*': return Op(t, Tok::Star, 1);
            case '/': return Op(t, Tok::Slash, 1);
            default: ++pos_; Fail("unexpected character", start);
        }
    }

    void Op(Token &t, Tok kind, size_t len) {
        t.kind = kind;
        pos_ += len;
    }

    void LexNumber(Token &t) {
        const size_t start = pos_;
        while (IsDigit(At(pos_))) ++pos_;
        if (At(pos_) == '.') {
            ++pos_;
            while (IsDigit(At(pos_))) ++pos_;
        }
        // The exponent is taken only if a digit follows, directly or after a sign. Skipping 2
        // bytes covers "e5" or "e+", and the loop takes the remaining digits.
        if ((At(pos_) == 'e' || At(pos_) == 'E') &&
            (IsDigit(At(pos_ + 1)) || ((At(pos_ + 1) == '+' || At(pos_ + 1) == '-') && IsDigit(At(pos_ + 2))))) {
            pos_ += 2;
            while (IsDigit(At(pos_))) ++pos_;
        }
        // Letters touching a number are an error, not a new name: "12abc" fails with all 5 bytes
        // marked, as does "1e" with 2.
        if (IsNameStart(At(pos_))) {
            while (IsNameChar(At(pos_))) ++pos_;
            Fail("bad number", start);
        }
        // strtod needs a terminating NUL, which a string_view doesn't promise, hence the copy.
        std::string digits(src_.substr(start, pos_ - start));
        t.kind = Tok::Number;
        t.number = std::strtod(digits.c_str(), nullptr);
    }

    void LexQuoted(Token &t, char quote) {
        const size_t start = pos_++;
        std::string text;
        for (;;) {
            if (pos_ >= src_.size()) Fail("text constant not closed", start);
            char c = src_[pos_++];
            if (c == quote) break;
            if (c == '\\') {
                if (pos_ >= src_.size()) Fail("text constant not closed", start);
                // The byte after a backslash is taken literally, so \" gives a quote and \n gives
                // the letter n. The token's length still counts the source bytes, quotes and
                // backslashes included.
                c = src_[pos_++];
            }
            text.push_back(c);
        }
        t.kind = Tok::String;
        t.text = std::move(text);
    }

    std::string_view src_;
    size_t pos_ = 0;
};

}  // namespace

std::vector<Token> Lex(std::string_view src) { return Lexer(src).Run(); }

}  // namespace zvp::formula
