// Transfer decodings of MIME bodies into their bytes, and the length of a text's lines.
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
