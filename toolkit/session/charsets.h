// Character sets of MIME and HTML text: names <-> platform character-set ids, and
// translation of text between LMBCS and a character set given by id.
#pragma once

#include <string>
#include <string_view>

#include "zvp/types.h"

class ZADLsiSession;

// One row of the name table: a platform character-set id and up to eight names
// (unused slots empty). The table ends with a row whose first name is empty.
struct csid_charset_row {
    WORD csid;
    const char *names[8];
};
extern const csid_charset_row csid_charset_table[];

// The id whose row lists `name` (compared without regard to case); failing that, 82, 81
// or 80 for a name of more than 3 characters containing "1252", "1251" or "1250";
// otherwise `defaultId` (also for a NULL or empty name).
WORD CSIDFromString(const char *name, WORD defaultId);

// The first name of the first row with id `csid`; `defaultName` for 0 or an unknown id.
const char *CharsetFromCSID(WORD csid, const char *defaultName);

// Translates `sourceLen` bytes of `source` (0xFFFF: up to its NUL) from character set
// `csid` into LMBCS in `dest`, NUL-terminated, at most destSize - 1 bytes cut at a
// character boundary. When the set cannot be loaded the bytes are copied unchanged.
// Returns the length written. The session is not used.
WORD ConvertToLMBCS(ZADLsiSession *session, const char *source, WORD sourceLen, char *dest, WORD destSize,
                    WORD csid);

// Translates `len` bytes of LMBCS `text` (0xFFFF: up to its NUL; NULs at the end are
// left out) into character set `csid` (171 is UTF-8) in `dest`, NUL-terminated, at most
// destSize - 1 bytes cut at a character boundary. When the set cannot be loaded the bytes
// are copied unchanged. Returns the length written. `session` and `reserved` are not used.
WORD ConvertFromLMBCS(ZADLsiSession *session, const char *text, WORD len, char *dest, WORD destSize, WORD csid,
                      int reserved);

// Byte length (1 to 3) of the LMBCS character that begins with each byte value, as the
// platform measures it: 1 for a character of one byte, 2 or 3 for one that begins with a
// group byte. The bytes after a group byte may take any value, those of ASCII letters
// among them, so text is walked a character at a time from its start.
const BYTE *LmbcsCharLengths();

// The LMBCS text, however long (up to 65,534 bytes), in character set `csid`: the text's
// characters each take at most three bytes there, so nothing is cut.
std::string ConvertFromLMBCSText(std::string_view text, WORD csid);
