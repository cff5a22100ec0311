// Database handles for the process's user and note opens through them.
#include "import/html/note_access.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/mail.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/note.h"
#include "zvp/status.h"

// Opens databases under a names list built for the process's user name, opens notes through such
// handles, and converts UNIDs to and from hexadecimal text. A caller gets a handle by path or from
// an already open database, then passes it to OpenNoteForUser, which does not check how that
// handle was opened. The opening functions zero their result first, so an early return leaves 0
// there.
STATUS OpenDbForProcessUser(const char *path, DBHANDLE *retDb) {
    if (!retDb) return ERR_BAD_ARGUMENT;
    *retDb = 0;
    if (!path) return ERR_BAD_ARGUMENT;
    char user[MAXUSERNAME] = {0};
    STATUS status = SECKFMGetUserName(user);
    if (status) return status;
    DHANDLE names = 0;
    if ((status = NSFBuildNamesList(user, 0, &names))) return status;
    status = NSFDbOpenExtended(path, 0, names, retDb);
    // Freed before the status is examined, so a failed open does not leak the list.
    OSMemFree(names);
    if (status) *retDb = 0;
    return status;
}

STATUS ReopenDbForProcessUser(DBHANDLE db, DBHANDLE *retDb) {
    if (!retDb) return ERR_BAD_ARGUMENT;
    *retDb = 0;
    char path[MAXPATH] = {0};
    STATUS status = NSFDbPathGet(db, path, nullptr);
    if (status) return status;
    return OpenDbForProcessUser(path, retDb);
}

STATUS OpenNoteForUser(DBHANDLE userDb, const UNIVERSALNOTEID *unid, NOTEID noteId, WORD openFlags,
                       NOTEHANDLE *retNote) {
    if (!retNote) return ERR_BAD_ARGUMENT;
    *retNote = 0;
    STATUS status = unid ? NSFNoteOpenByUNID(userDb, unid, openFlags, retNote)
                         : NSFNoteOpenExt(userDb, noteId, openFlags, retNote);
    if (status) *retNote = 0;
    return status;
}

void NoteUnidText(NOTEHANDLE note, char *text) {
    text[0] = '\0';
    if (!note) return;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // Zero padding keeps each word at eight digits (0x1A gives 0000001A), which UnidFromText's
    // fixed offsets rely on; 33 is 32 digits plus the NUL.
    std::snprintf(text, 33, "%.8X%.8X%.8X%.8X", static_cast<unsigned>(oid.File.Innards[1]),
                  static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
                  static_cast<unsigned>(oid.Note.Innards[0]));
}

int UnidFromText(const char *text, UNIVERSALNOTEID *unid) {
    if (!text || !unid) return 0;
    DWORD parts[4];
    for (int i = 0; i < 4; ++i) {
        char word[9];
        for (int k = 0; k < 8; ++k) {
            const char c = text[i * 8 + k];
            // A short text fails here at its NUL, before anything past it is read; strtoul alone
            // would also accept signs and blanks.
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
            word[k] = c;
        }
        word[8] = '\0';
        parts[i] = static_cast<DWORD>(std::strtoul(word, nullptr, 16));
    }
    // Stored only once all four words have parsed, so a rejected text leaves *unid untouched.
    unid->File.Innards[1] = parts[0];
    unid->File.Innards[0] = parts[1];
    unid->Note.Innards[1] = parts[2];
    unid->Note.Innards[0] = parts[3];
    return 1;
}
