// A message file in mailbox form read into a note: after the "From " separator line, the
// address and subject headers become items (To -> SendTo, Cc -> CopyTo, Bcc -> BlindCopyTo,
// From -> Principal, Sender -> From, Subject -> Subject) and the multipart body becomes
// MIME part items named "Body", one per part, as a converted mail keeps them.
#pragma once

#include <stdio.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

// Longest content GetMIMEContent gathers.
#define MIME_CONTENT_MAX 63358

ZVP_BEGIN_DECLS

// Imports the file into the note (or, without a note, into a new note of the database)
// and saves it. 1028 without a path or handles, or for a file without a multipart
// Content-Type and its boundary (logged; header items already set stay); 275 when the
// file cannot be opened; else the status of writing the parts or saving the note.
STATUS ImportMIMEFile(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note, const char *path, void *unused);

// The next logical line: a line and the lines after it that begin with a blank or a tab
// (appended without those), line ends kept, in the session's text buffer (its length in
// text_length); at most 65,340 bytes, a line that would pass them is left out (a first line
// longer than that keeps its head). Lines are read whole, however long. The line after it
// is kept pending (*pending set; the file is set back to its start, and the session's
// second scratch text holds it, or its head). NULL at the end of the file.
char *GetMIMEString(ZADLsiSession *session, FILE *file, int *pending);

// Appends the lines that follow to destination (MIME_CONTENT_MAX + 1 bytes, kept
// NUL-terminated) up to a line that begins with "--" or the end of the file; lines are
// read whole and taken as they stand. A line that would pass MIME_CONTENT_MAX is left out
// and *fit cleared. The "--" line is kept pending for the next read. Returns the content's
// length.
WORD GetMIMEContent(ZADLsiSession *session, FILE *file, int *pending, char *destination, int *fit);

ZVP_END_DECLS
