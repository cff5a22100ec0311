// The character-level pieces of the iteration export's text: the JSON value escaper, CSV
// quoting, the test whether a text is a JSON value, and the decimal number a text begins
// with. Each works on blocks: runs of ordinary bytes are copied whole.
#pragma once

#include <stddef.h>

#include "collections/iteration_output.h"

namespace zvcollections {

// Appends text as the inside of a JSON string: NUL and TAB as a blank, LF as "<br />",
// CR and the controls 1-8 and 12 left out, the other controls as "\u00XX", the double
// quote, '/' and the backslash behind a backslash. ampersand: '&' as "&amp;" (values that
// are not text). list: the text joins list entries with "];[", each of which becomes
// "\",\"" (the caller wrote the opening '[').
void AppendJsonText(iter_output *output, const char *text, size_t length, bool ampersand = false, bool list = false);
// A whole JSON string: the opening quote, the text as AppendJsonText writes it, the closing quote.
void AppendJsonString(iter_output *output, const char *text, size_t length);
void AppendJsonString(iter_output *output, const char *text);

// True when the text (surrounding blanks allowed) is exactly one JSON value: a number,
// true, false, null, a string, an object or an array (nested at most 64 deep).
bool IsJsonValue(const char *text, size_t length);

// The separator of a CSV export ("," when none is set).
inline const char *CsvSeparator(const iter_writer_state *writer) {
    return writer->separator[0] ? writer->separator : ",";
}
inline bool CommaSeparated(const iter_writer_state *writer) {
    const char *s = CsvSeparator(writer);
    return s[0] == ',' && !s[1];
}
// True when a CSV field holding the text must be quoted for a reader to split the row
// right: it holds the separator, a double quote, CR or LF.
bool CsvNeedsQuotes(const char *text, size_t length, const char *separator);
// The text as a quoted CSV field: every double quote doubled, every NUL as a backslash and
// the letter r. Without outer, the quotes around it are left to the caller (a field
// written in pieces).
void AppendCsvQuoted(iter_output *output, const char *text, size_t length, bool outer = true);
// The text bare, or quoted when force is set or a reader needs the quotes.
void AppendCsvField(iter_output *output, const char *text, size_t length, const char *separator, bool force);

// The length of the decimal number the text begins with (blanks first allowed; an optional
// sign, digits with an optional fraction, an optional exponent), 0 when it begins with none;
// its value in *value (0 when none).
size_t DecimalPrefix(const char *text, size_t length, double *value);

}  // namespace zvcollections
