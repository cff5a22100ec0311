// Database handles for the process's user and note opens through them.
#include "import/html/note_access.h"

#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/mail.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/note.h"
#include "zvp/status.h"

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
