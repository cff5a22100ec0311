// Header values that every reader takes as they are meant: text outside printable ASCII
// as RFC 2047 encoded words (display names of address lists and unstructured values such
// as the subject), file names as RFC 2231 parameters, and Content-IDs made from names.
// Every text here is UTF-8; none of the results holds a line break of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Longest encoded word written: with a header name of up to 8 characters, ": " and one
// word, the first line of a field stays within 78 characters.
constexpr size_t HEADER_ENCODED_WORD_MAX = 68;

// Longest line a header may have, its line end not counted (RFC 5322).
constexpr size_t HEADER_LINE_MAX = 998;

// True when a header text cannot stand as it is: a byte outside printable ASCII (blank
// and tab excepted), or "=?", which a reader would take for the start of an encoded word.
bool NeedsEncodedWords(std::string_view text);

// The text as encoded words ("=?UTF-8?B?...?="), separated by blanks: each at most
// HEADER_ENCODED_WORD_MAX characters (the first at most firstMax) and decoding to whole
// characters.
std::string EncodedWords(std::string_view utf8, size_t firstMax = HEADER_ENCODED_WORD_MAX);

// An unstructured value (a subject): the text as it is, or its encoded words.
std::string UnstructuredValue(std::string_view utf8);

// Whether the text, after `prefix` octets on its first line, holds a word that no fold at
// its blanks brings within a line of HEADER_LINE_MAX octets.
bool HasUnfoldableWord(size_t prefix, std::string_view text);

// The value of the unstructured field `name` (a subject, a priority, a trace line) in its
// header line "name: value": the text as it is, unless a word of it is too long for any
// fold to bring its line within HEADER_LINE_MAX octets, or (with outsideAscii) it is not
// printable ASCII or holds "=?". Then its encoded words, the first short enough to follow
// "name: " on a line of 78 octets, which the fold then parts a word a line.
std::string FieldValue(std::string_view name, std::string_view utf8, bool outsideAscii);

// The commas of an address list that part its entries: not those inside a quoted name,
// a comment or an address in angle brackets.
std::vector<size_t> SeparatorCommas(std::string_view text);

// A header line ("Name: value", its physical lines parted by lineEnd) with each physical
// line longer than 78 octets folded at its blanks: the blank opens the continuation line.
// An address list (`list`) also folds after the commas that part its entries, with a blank
// opening the continuation, so that entries joined without blanks still fold. The header
// name and a line's leading blanks are never cut from what follows them, and a run without
// either stays whole. Time linear in the line: each cut looks only at what is not yet folded.
std::string FoldHeaderLine(std::string_view line, std::string_view lineEnd, bool list);

// Bytes the folds of this process have looked at (searches for blanks, commas and line
// ends): a machine-independent count of their work, for tests.
size_t HeaderFoldBytesExamined();

// An address list whose display names that need it are encoded words: a quoted or bare
// name before an address in angle brackets, or an entry that holds no address at all,
// when it is not printable ASCII, holds "=?", or holds a word no fold brings within a line
// of HEADER_LINE_MAX octets. Addresses stay as they are.
std::string AddressListValue(std::string_view utf8);

// A parameter of a Content-Type or Content-Disposition field as the pieces that follow
// its "; ", each short enough for a folded line of its own: name="value" for plain ASCII
// that fits, name*0="...", name*1="..." for longer plain ASCII, and the RFC 2231 form
// name*=UTF-8''... (name*0*=, name*1*= ... when long) for any other value.
std::vector<std::string> ParameterPieces(std::string_view name, std::string_view utf8);

// The field "Name: value; pieces..." of the pieces, folded before a piece that would
// pass 78 characters; lines end in lineEnd, the last one without.
std::string FieldWithParameters(std::string_view field, const std::vector<std::string> &pieces,
                                const char *lineEnd);

// The same field appended to `out`, for a header built in one string.
void AppendFieldWithParameters(std::string &out, std::string_view field, const std::vector<std::string> &pieces,
                               const char *lineEnd);

// The Content-ID text (without angle brackets) of a name: letters, digits, '.', '-' and
// '_' as they are, every other byte as '=' and two hex digits; an id longer than 60
// characters keeps its start and ends in a digest of the whole name. Names that differ
// give ids that differ, and the id needs no escaping in a "cid:" URL or an HTML attribute.
std::string NameContentId(std::string_view name);
