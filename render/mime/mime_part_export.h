// A body already held as MIME part items, written out again as message text: to a FILE
// (LF line ends) or to the session cache "ActOnText" (CR LF). NUL bytes become blanks,
// "binary" bodies are written as Base64, bodies kept in attachments are copied from them,
// and a lone body part without boundary is wrapped in a multipart/alternative of its own.
#pragma once

#include <stdio.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

// Writes every item named itemName, in item order, to the FILE. With htmlOnly only the
// HTML of HTML body parts is written, its transfer encoding undone (a part of nothing but
// blanks and line ends writes nothing); otherwise the stored bytes are copied. Returns 0 (also when the note has no such item).
STATUS ExportMimePartsToFile(ZADLsiSession *session, NOTEHANDLE note, const char *itemName, FILE *file,
                             int htmlOnly);

// The same into the session cache "ActOnText": text as appended segments, bodies kept in
// attachments as references the cache export resolves. Returns 0.
STATUS ExportMimePartsToCache(ZADLsiSession *session, NOTEHANDLE note, const char *itemName, int htmlOnly);

// Writes one part item (value: type word first, valueLength bytes) to the FILE, or to the
// cache when file is NULL. partCounter (may be NULL) counts the parts of one export; the
// first part decides the wrapper. Items that are not MIME parts write nothing. Returns 0.
STATUS ProcessOneMimePartItem(ZADLsiSession *session, NOTEHANDLE note, BLOCKID item, BLOCKID value,
                              DWORD valueLength, WORD *partCounter, FILE *file, int htmlOnly);

ZVP_END_DECLS
