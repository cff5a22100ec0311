/* Small note helpers: whether a note holds an item of a data type, and a note reference
 * list as text. */
#ifndef ZV_TOOLKIT_CHUNK_RECORD_HELPERS_H
#define ZV_TOOLKIT_CHUNK_RECORD_HELPERS_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* 1 when the note has an item of that data type (0 for a null note). */
int IncludesFieldOfType(NOTEHANDLE note, WORD dataType);
/* The entries of a note reference list (a 16-bit count, then 16-byte universal ids) as 32
 * hexadecimal digits each, joined by the separator (NULL: ","), into output of `size`
 * bytes: an entry that does not fit whole is left out. The text's length. */
DWORD ExtractNoteRefList(const void *list, char *output, DWORD size, const char *separator);

ZVP_END_DECLS

#endif
