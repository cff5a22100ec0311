// Transfer decodings of MIME bodies into their bytes, and the quoted-printable form of a
// text whose lines are too long to go out as they are.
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

// The text as a quoted-printable body: its line breaks (LF or CR LF) as `lineEnd`, lines
// of at most 76 characters joined by soft line breaks, every byte outside printable ASCII,
// every '=', a blank or tab before a line end and the "F" of a "From " at the start of a
// line escaped. Decoding gives back the text with its line breaks as `lineEnd`.
std::string QuotedPrintableBody(std::string_view text, const char *lineEnd);
// The same appended to `out`.
void AppendQuotedPrintable(std::string &out, std::string_view text, const char *lineEnd);

