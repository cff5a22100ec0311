// Values from notes and the directory placed into header lines. A line break inside a
// value would end the header line and let the value start lines of its own.
#pragma once

#include <cstddef>

// Replaces every CR and LF among the first `length` bytes of `text` by a blank.
void ReplaceLineBreaks(char *text, size_t length);
