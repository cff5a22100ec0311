/* Notes named by imported HTML are read as the process's user: a database handle opened
 * for that user (NOTES.INI's effective user name, its names list) refuses notes whose
 * reader items do not name the user, so HTML cannot pull in a note its reader could not
 * see. A refused open is a note that cannot be opened; callers go on as for a missing
 * note. */
#ifndef ZV_IMPORT_HTML_NOTE_ACCESS_H
#define ZV_IMPORT_HTML_NOTE_ACCESS_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Opens the database at path (as NSFDbOpen takes it) for the process's user. No effective
 * user name: its status (the database is not opened). *retDb is 0 on failure. */
STATUS OpenDbForProcessUser(const char *path, DBHANDLE *retDb);

/* The same database as an open handle, opened again for the process's user. */
STATUS ReopenDbForProcessUser(DBHANDLE db, DBHANDLE *retDb);

/* Opens a note through a handle from the two calls above: by its UNID when unid is given,
 * else by its note id. ERR_NOACCESS when the note's readers exclude the user; *retNote is 0
 * on any failure. */
STATUS OpenNoteForUser(DBHANDLE userDb, const UNIVERSALNOTEID *unid, NOTEID noteId, WORD openFlags,
                       NOTEHANDLE *retNote);

/* The note's UNID as 32 upper-case hexadecimal digits (file part, then note part, each high
 * word first) into text (33 bytes); empty for no note. */
void NoteUnidText(NOTEHANDLE note, char *text);

/* Reads 32 hexadecimal digits in that order into *unid; 0 when the text is not that. */
int UnidFromText(const char *text, UNIVERSALNOTEID *unid);

ZVP_END_DECLS

#endif
