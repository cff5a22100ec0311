// The values of a note's items as one text, for header lines built from items (such as
// one "X-MIMETrack: " line per "$MIMETrack" item).
#pragma once

#include "zvp/types.h"

ZVP_BEGIN_DECLS

// Writes every item named itemName, in item order, into output (capacity bytes, always
// NUL-terminated and never passed): each item's value after `prefix`, the items apart by
// itemSeparator, list entries by listSeparator. Texts, text lists, RFC 822 texts, numbers
// (the first of a list, "%g") and times (lists: the times, then the ranges) are converted;
// any other type gives defaultText. Line breaks inside values become blanks. Returns 0,
// also for a note without such an item (output left as it was); else the status of the
// failing platform call.
STATUS GenerateBufferFromFieldValue(NOTEHANDLE note, const char *itemName, const char *prefix,
                                    const char *listSeparator, const char *itemSeparator, const char *defaultText,
                                    char *output, WORD capacity);

ZVP_END_DECLS

#ifdef __cplusplus
// As GenerateBufferFromFieldValue; *found tells besides whether the note has such an item,
// for callers that must tell an empty item from a missing one.
STATUS GenerateBufferFromFieldValueFound(NOTEHANDLE note, const char *itemName, const char *prefix,
                                         const char *listSeparator, const char *itemSeparator,
                                         const char *defaultText, char *output, WORD capacity, bool *found);
#endif
