// A note's own items carried in an exported message as header lines: items named "X_..."
// as headers of their own name ("X_Cost" -> "X-Cost: ..."), every other number, time or
// text item as an "X-Notes-Item: value;" line naming the item. Mail items that the header
// block writes itself (From, SendTo, CopyTo, BlindCopyTo, Subject, ReceivedDate, Received,
// Received_SPF) are left out. Lines end with LF.
#pragma once

#include <stdio.h>

#include "zvp/types.h"

ZVP_BEGIN_DECLS

// Writes the lines of every item of the note, in item order, to the FILE. Returns 0.
STATUS DumpFieldsToMIME(NOTEHANDLE note, FILE *file);

// Writes the line of one item (its value read from the note, at most 200 bytes, list
// entries joined by ","; line breaks become blanks), or nothing for another item type or
// a left-out name. itemFlags without the summary flag; non-zero flags are written as
// "flags=". Returns 0.
STATUS DumpFieldsRoutineToMIME(NOTEHANDLE note, const char *itemName, WORD itemType, WORD itemFlags, FILE *file);

ZVP_END_DECLS
