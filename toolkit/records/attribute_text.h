/* Bounded text building and number reading shared by the record attribute writers and
 * readers (colours, fonts, target property strings). Internal to toolkit/records. */
#ifndef ZV_TOOLKIT_RECORDS_ATTRIBUTE_TEXT_H
#define ZV_TOOLKIT_RECORDS_ATTRIBUTE_TEXT_H

#include <cstddef>
#include <string_view>

#include "zvp/types.h"

namespace zvrecords {

/* Appends to a NUL-terminated text held in a buffer of `size` bytes. Writers group their
 * pieces into pairs: a pair that does not fit is taken back whole (Commit), so the text
 * always ends after the last complete pair, stays NUL-terminated and never passes the
 * buffer. A NULL text, a size of 0 or a text with no NUL inside the buffer takes nothing. */
class TextAppender {
public:
    /* atEnd: continue after the text already there; otherwise start at text[0]. */
    TextAppender(char *text, size_t size, bool atEnd);

    size_t Mark() const { return length_; }
    void Put(std::string_view piece);
    void Putf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    /* The value between the delimiter ChooseDelimiter picks for it, so that it reads back
     * unchanged. A value is cut at a NUL inside it; one holding all four quote characters is
     * cut before its first '~'. */
    void Quoted(std::string_view value);
    /* Removes one trailing blank written since mark. */
    void DropTrailingBlank(size_t mark);
    /* Ends a piece group begun at mark: true when it fit, else the text is cut back to mark. */
    bool Commit(size_t mark);
    /* Some group was taken back, or the buffer was unusable. */
    bool Truncated() const { return truncated_; }
    /* 0, or 257 after a cut. */
    STATUS Status() const { return truncated_ ? 257 : 0; }

private:
    char *text_;
    size_t size_;
    size_t length_;
    bool overflow_;
    bool truncated_;
};

/* The decimal prefix of text (leading blanks, an optional sign, digits, a point and
 * digits; no exponent); 0 when there is none. */
double ReadDecimal(const char *text);
/* The integer prefix of text (leading blanks, optional sign, digits), saturated to LONG. */
LONG ReadInteger(const char *text);
/* A double cut toward zero into LONG, saturated (NaN gives 0). */
LONG ToLong(double value);
/* Inches to twips, cut toward zero and saturated. */
inline LONG InchesToTwips(double inches) { return ToLong(inches * 1440.0); }

/* ASCII case-insensitive equality of two NUL-terminated texts. */
bool SameText(const char *a, const char *b);
/* ASCII case-insensitive prefix test. */
bool StartsWithText(const char *text, const char *prefix);

}  // namespace zvrecords

#endif
