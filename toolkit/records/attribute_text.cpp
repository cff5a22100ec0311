// Bounded text appends and decimal number reading for the attribute writers and readers.
#include "toolkit/records/attribute_text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "toolkit/session/utilities.h"

namespace zvrecords {

namespace {

// Folds only A to Z, independent of the locale, so bytes above 127 compare exactly.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TextAppender::TextAppender(char *text, size_t size, bool atEnd)
    : text_(text), size_(size), length_(0), overflow_(false), truncated_(false) {
    // A null text_ marks the buffer as unusable. Every appending method tests it first, so writers
    // need no check of their own.
    if (!text_ || size_ == 0) {
        text_ = nullptr;
        truncated_ = true;
        return;
    }
    if (atEnd) {
        const void *nul = std::memchr(text_, 0, size_);
        if (!nul) {  // no room left and no end to find: take nothing
            text_ = nullptr;
            truncated_ = true;
            return;
        }
        length_ = static_cast<size_t>(static_cast<const char *>(nul) - text_);
    } else {
        text_[0] = '\0';
    }
}

void TextAppender::Put(std::string_view piece) {
    if (!text_ || overflow_) return;
    // The equal case is refused too, because one byte must stay for the NUL. With size 8 and
    // length 5, two characters fit and three do not. After an overflow the later pieces of the
    // group are ignored, so a short one cannot land behind a dropped one.
    if (piece.size() >= size_ - length_) {
        overflow_ = true;
        return;
    }
    std::memcpy(text_ + length_, piece.data(), piece.size());
    length_ += piece.size();
    text_[length_] = '\0';
}

void TextAppender::Putf(const char *format, ...) {
    if (!text_ || overflow_) return;
    const size_t room = size_ - length_;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text_ + length_, room, format, args);
    va_end(args);
    // vsnprintf returns the length it needed and has already written a cut text, so the NUL goes
    // back to the old end.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        overflow_ = true;
        text_[length_] = '\0';
        return;
    }
    length_ += static_cast<size_t>(n);
}

void TextAppender::Quoted(std::string_view value) {
    value = value.substr(0, value.find('\0'));  // a record text ends at a NUL inside it
    const char delimiter = ChooseDelimiter(value.data(), static_cast<int>(value.size()));
    if (delimiter == '~') {
        const size_t cut = value.find('~');
        if (cut != std::string_view::npos) value = value.substr(0, cut);
    }
    const char d[1] = {delimiter};
    Put(std::string_view(d, 1));
    Put(value);
    Put(std::string_view(d, 1));
}

void TextAppender::DropTrailingBlank(size_t mark) {
    if (!text_ || overflow_) return;
    // The mark keeps a blank written before the group from being removed.
    if (length_ > mark && text_[length_ - 1] == ' ') text_[--length_] = '\0';
}

bool TextAppender::Commit(size_t mark) {
    if (!text_) return false;
    if (!overflow_) return true;
    // Clearing overflow_ lets a later, shorter group still fit, while truncated_ stays set for
    // Status.
    length_ = mark;
    text_[length_] = '\0';
    overflow_ = false;
    truncated_ = true;
    return false;
}

double ReadDecimal(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    double value = 0;
    for (; IsDigit(*text); ++text) value = value * 10 + (*text - '0');
    if (*text == '.') {
        double scale = 0.1;
        for (++text; IsDigit(*text); ++text, scale /= 10) value += (*text - '0') * scale;
    }
    return negative ? -value : value;
}

LONG ReadInteger(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; IsDigit(*text); ++text) {
        value = value * 10 + (*text - '0');
        // Capping on each digit keeps long digit runs from overflowing the sum. The cap is one
        // above INT_MAX so that -2147483648 still reads exactly; a positive 2147483648 is lowered
        // to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<LONG>(value);
}

LONG ToLong(double value) {
    // NaN is the one value unequal to itself. It and out-of-range values must be caught before the
    // cast, which is undefined for them.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<LONG>(value);
}

bool SameText(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    // Equal only when both texts ended together: "Left" against "Left_Top" compares NUL with '_'
    // here and fails.
    return *a == *b;
}

bool StartsWithText(const char *text, const char *prefix) {
    if (!text || !prefix) return false;
    // A text that ends before the prefix does not match, and an empty prefix matches any text.
    for (; *prefix; ++text, ++prefix)
        if (!*text || Lower(*text) != Lower(*prefix)) return false;
    return true;
}

}  // namespace zvrecords
