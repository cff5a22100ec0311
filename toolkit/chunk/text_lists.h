/* Text list joining: the entries of a text-list value (entry count first, no type word)
 * joined into one NUL-terminated text with a separator, within a byte limit. */
#ifndef ZV_TOOLKIT_CHUNK_TEXT_LISTS_H
#define ZV_TOOLKIT_CHUNK_TEXT_LISTS_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Joins the entries into dest with separator (NULL: ";"; "": a NUL byte between entries),
 * stopping before the first entry that would not leave room for itself and a separator
 * within limit bytes (dest holds limit bytes). Returns the joined length. When an entry
 * cannot be read, dest is the empty text, 0 is returned and *retStatus (may be NULL)
 * receives the platform's status; else *retStatus is 0. */
WORD ExtractTextList(const void *list, char *dest, const char *separator, WORD limit, STATUS *retStatus);

/* The same with each entry translated from the source into the target character set; an
 * empty separator adds nothing between entries. Without either set: ExtractTextList. */
WORD ExtractTextListCSID(const void *list, char *dest, const char *separator, WORD limit, NLS_PINFO target,
                         NLS_PINFO source, STATUS *retStatus);

ZVP_END_DECLS

#ifdef __cplusplus
#include <functional>

/* The same with each entry written by put (destination, its room in bytes, the entry, its
 * length), which returns the bytes it wrote (a NUL after them does not count); the
 * separator as for ExtractTextListCSID. */
WORD ExtractTextListWith(const void *list, char *dest, const char *separator, WORD limit, STATUS *retStatus,
                         const std::function<DWORD(char *, DWORD, const char *, WORD)> &put);
#endif

#endif
