/* The chunk engine's text matcher: finds a pattern in LMBCS text under the chunk's search
 * options (wildcards '*' and '?', case, accents, whole words), decides the text qualifiers of
 * chunk definitions, and replaces every match of an operation's search text. */
#ifndef ZV_TOOLKIT_CHUNK_TEXT_SEARCH_H
#define ZV_TOOLKIT_CHUNK_TEXT_SEARCH_H

#include <stddef.h>

#include "zvp/types.h"

struct chunk_context;

/* MatchStringInBuffer match kinds. */
#define MATCH_ANY 0
#define MATCH_EQUALS 1
#define MATCH_STARTS 2
#define MATCH_ENDS 3
#define MATCH_CONTAINS 4

ZVP_BEGIN_DECLS

/* Byte position of the first match of pattern in text, -1 when there is none (also for an
 * empty text or pattern); *matchedLength (when given) receives the text bytes the match
 * covers. Switches are 0 off, anything else on: with wildcards a '?' matches one character
 * and the first '*' any run (the part after it compares bytes, ASCII case ignored); case and
 * accents count only when their switch is on; a whole-word match neither follows nor is
 * followed by a letter. info is the LMBCS character-set information. */
int SearchBuffer(const char *text, WORD textLength, const char *pattern, WORD patternLength, int wildcards,
                 int caseSensitive, int accentSensitive, int wholeWord, WORD *matchedLength, NLS_PINFO info);
/* 1 when text satisfies the match kind against pattern (MATCH_*; other kinds always), else 0.
 * Every kind but MATCH_ANY searches and writes *matchedLength; an empty pattern matches at
 * 0 with length 0. */
int MatchStringInBuffer(const char *text, WORD textLength, const char *pattern, WORD patternLength, WORD kind,
                        int wildcards, int caseSensitive, int accentSensitive, int wholeWord, WORD *matchedLength,
                        NLS_PINFO info);
/* Replaces every match of the operation's second string (p2 bytes, all when 0) by its first
 * string (p1 bytes, all when 0; for action 2399 as many bytes as the match has) under the
 * chunk's search options, into the session's second scratch string, NUL-terminated. Returns
 * the result's length; a result that does not fit is cut at a character boundary and logged. */
WORD ReplaceTextInBuffer(const char *text, WORD length, chunk_context *context);

ZVP_END_DECLS

/* Search options of one replacement. */
struct text_search_options {
    int wildcards;
    int case_sensitive;
    int accent_sensitive;
    int whole_word;
    NLS_PINFO info;
};

/* The replacement itself: every match of search in text replaced by replacement (or, with
 * sameLength, by at most as many of its bytes as the match has), written NUL-terminated into
 * output (outputSize bytes, at least 1). Returns the result's length; *cut (when given) is set
 * when the result had to be cut at a character boundary to fit. */
WORD ReplaceText(const char *text, WORD length, const char *search, WORD searchLength, const char *replacement,
                 WORD replacementLength, bool sameLength, const text_search_options &options, char *output,
                 size_t outputSize, bool *cut);

#endif
