/* A change-detection checksum of a stored field, read without loading it. */
#ifndef ZV_TOOLKIT_CHUNK_FIELD_CHECKSUM_H
#define ZV_TOOLKIT_CHUNK_FIELD_CHECKSUM_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* The field's size in sizeWidth digits followed by its byte sums in 2 x sumWidth digits
 * into output (room for sizeWidth + 2 x sumWidth + 1 bytes). 0, or the status of the
 * first item look-up (546 when the note has no such field, with an all-zero string). */
STATUS CalculateCRC(NOTEHANDLE note, const char *field, char *output, WORD sizeWidth, WORD sumWidth);

ZVP_END_DECLS

#endif
