/* Small shared utilities of the toolkit and its lookup tables. None keeps state. */
#ifndef ZV_TOOLKIT_SESSION_UTILITIES_H
#define ZV_TOOLKIT_SESSION_UTILITIES_H

#include <stddef.h>

#include "zvp/types.h"

#define CONTENT_TYPE_COUNT 222
#define JAVASCRIPT_RESTRICTED_COUNT 65
#define REGEX_GROUP_MAX 33      /* highest group a replacement pattern may name */
#define REGEX_TARGET_SIZE 4096  /* target size of the plain GenerateBufferFromRegexPattern */

/* Rows of the item and chunk property tables; their layout belongs to the item interface.
 * Each row begins with its name (const char *); a row with a NULL name ends the table. */
struct rtitem_prop;
struct rtchunk_prop;

ZVP_BEGIN_DECLS

typedef struct {
    const char *extension;
    const char *content_type;
} content_type_entry;

/* Extension -> MIME type, sorted by extension without regard to case, ended by {NULL, NULL}. */
extern const content_type_entry content_type_table[CONTENT_TYPE_COUNT + 1];
/* JavaScript reserved words in byte order, ended by NULL. */
extern const char *const javascript_restricted_table[JAVASCRIPT_RESTRICTED_COUNT + 1];

/* A note's UNID (the file then the note half of its universal or originator id) as 32
 * upper-case hexadecimal digits and a NUL, as "%.8X%.8X%.8X%.8X" of the four words
 * (each half's Innards[1] first) would write it. */
void FormatUnidText(const TIMEDATE &file, const TIMEDATE &note, char text[33]);
/* The first of '\'', '"', '|' absent from the first length characters of value; '~' when
 * all three occur. */
char ChooseDelimiter(const char *value, int length);
/* 0 when name is missing or a JavaScript reserved word (case counts), else 1. */
int ValidJSVarname(const char *name);
/* MIME type for the text after the last '.' (the whole name when there is none or it is
 * empty); "application/octet-stream" when unknown. */
const char *LookupContentType(const char *fileName);

/* Rows of rtitem_prop_table / rtchunk_prop_table by name (case ignored), or NULL. Defined
 * with the tables by the item and chunk interface, on top of LookupPropertyRow. */
const struct rtitem_prop *LookupItemProperty(const char *name);
const struct rtchunk_prop *LookupChunkProperty(const char *name);
/* Sorted lookup over a table of rowSize-byte rows that begin with their name: scans at
 * most 999 rows, stops at the first name sorting after the one sought or at the end row. */
const void *LookupPropertyRow(const void *table, size_t rowSize, const char *name);

/* ASCII case changes in place; return text. */
char *strlwr(char *text);
char *strupr(char *text);

/* Expands a replacement pattern: "$n" (n 0-33, at most count) stands for group n of source,
 * whose offsets are groups[2n] (start) and groups[2n+1] (end); an unmatched group (negative
 * offsets) expands to nothing. Without a pattern target gets group 0. The result is cut to
 * targetSize - 1 characters and NUL-terminated; returns the characters written. */
DWORD GenerateBufferFromRegexPattern_s(char *target, DWORD targetSize, const char *source, WORD unused1,
                                       WORD unused2, const LONG *groups, int count, const char *pattern);
/* The same with a target of REGEX_TARGET_SIZE bytes. */
DWORD GenerateBufferFromRegexPattern(char *target, const char *source, WORD unused1, WORD unused2,
                                     const LONG *groups, int count, const char *pattern);

/* The NOTES.INI value ZuvoDebug as a 16-bit level (0 when absent). */
WORD CheckDebugLevel(void);
/* 1 when the directory exists or was made (missing parents one level at a time, mode 0777
 * under the umask); 0 with a log line otherwise, errno then the cause. Paths above 256
 * characters are refused. A try that fails and is then made good is no failure. */
int MakeDirectoryIfNecessary(const char *path);
/* Turns a file path into URL form in place: an empty text stays empty; a text whose second
 * character is ':' gets "file:///" in front; one trailing '\' or '/' goes; every '\'
 * becomes '/'. size is the room of path in bytes; a longer result is cut to size - 1. */
void URLizePath(char *path, size_t size);
/* 1 when the first length characters (all when length is 0; the scan ends at the NUL) are
 * hexadecimal digits; 0 at the first other character or for a missing text. */
int IsAllHex(const char *text, WORD length);

ZVP_END_DECLS

#endif
