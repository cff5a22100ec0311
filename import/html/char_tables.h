/* Character tables of the single-byte encodings the parser reads and the printer writes, and
 * UTF-8 sequences, the form the parser library reads and the tree's texts take. */
#ifndef ZV_IMPORT_HTML_CHAR_TABLES_H
#define ZV_IMPORT_HTML_CHAR_TABLES_H

#include <stddef.h>

#include "zvp/types.h"

/* Windows-1252 characters of the bytes 0x80 to 0x9F, which Latin-1 and ASCII input take
 * them for (0: no character, the byte is dropped). */
extern const WORD kWin1252C1[32];
/* Mac OS Roman characters of the bytes 0x80 to 0xFF. */
extern const WORD kMacRomanHigh[128];

/* Writes the code point (up to 0x1FFFFF) as UTF-8 at out (room for 4 bytes); returns the
 * bytes written. */
size_t EncodeUtf8(DWORD c, char *out);
/* Reads one UTF-8 sequence of at most `length` bytes at p into *c, taking the lead byte's
 * count of continuation bytes (their low six bits) without checking them; returns the bytes
 * read (at least 1). */
size_t DecodeUtf8(const unsigned char *p, size_t length, DWORD *c);
/* Length of the well-formed UTF-8 sequence of two to four bytes at p (at most n bytes
 * read), or 0 when none begins there (an ASCII byte included). */
size_t Utf8SequenceLength(const BYTE *p, size_t n);

#endif
