// Values from notes and the directory placed into header lines. A line break inside a
// value would end the header line and let the value start lines of its own.
#pragma once

#include <cstddef>

// Replaces every CR and LF among the first `length` bytes of `text` by a blank. For text
// in which each such byte is a character of its own: ASCII and UTF-8 (a translated value,
// a property, a mail file's text).
void ReplaceLineBreaks(char *text, size_t length);

// The same for LMBCS text (item values as read, before their translation), character by
// character: the bytes of a multi-byte character are passed over whatever their values (a
// Unicode-group character may hold 0x0A or 0x0D bytes), and every character that stands
// for CR or LF, in whatever form, becomes blanks, so that its translation holds no line
// break.
void ReplaceLmbcsLineBreaks(char *text, size_t length);
