/* Character tables of the single-byte encodings the parser reads and the printer writes. */
#ifndef ZV_IMPORT_HTML_CHAR_TABLES_H
#define ZV_IMPORT_HTML_CHAR_TABLES_H

#include "zvp/types.h"

/* Windows-1252 characters of the bytes 0x80 to 0x9F, which Latin-1 and ASCII input take
 * them for (0: no character, the byte is dropped). */
extern const WORD kWin1252C1[32];
/* Mac OS Roman characters of the bytes 0x80 to 0xFF. */
extern const WORD kMacRomanHigh[128];

#endif
