// Opening databases and notes, the default form, item types and databases by replica id.
#include "toolkit/session/db_helpers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/session/helper_text.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/status.h"

using zvhelpers::CopyBounded;
using zvhelpers::PostFormatted;

namespace {

constexpr WORD kOpenMarkRead = OPEN_MARK_READ;  // 256: every note open of the helpers marks it read
constexpr size_t kNetPathSize = 257;

// NULL and "" count alike as not given. A single blank is not empty here, so OpenDB tests for a
// leading blank itself.
bool Empty(const char *text) { return !text || !*text; }

// The class a design look-up uses for a flags pattern: "*" the shared fields, else forms.
WORD DesignClassFor(const char *pattern) {
    return pattern && std::strcmp(pattern, "*") == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
}

// Both flags start as FALSE, so a note that is not reported as sealed is left as it is; a
// signature alone never leads to decryption. With decrypt 0 the note is not even queried.
void DecryptWhenSealed(NOTEHANDLE note, int decrypt, ENCRYPTION_KEY *key) {
    if (!decrypt) return;
    BOOL isSigned = FALSE, isSealed = FALSE;
    NSFNoteIsSignedOrSealed(note, &isSigned, &isSealed);
    if (isSealed) NSFNoteDecrypt(note, 0, key);
}

// Turns the open note into an unsaved copy with a new identity, titled copyName or
// copyName followed by the first number no form of the database bears.
STATUS MakeNamedCopy(DBHANDLE db, const char *flagsPattern, const char *copyName, NOTEHANDLE *note) {
    NOTEHANDLE copy = 0;
    STATUS status = NSFNoteCopy(*note, &copy);
    if (status) return status;
    ORIGINATORID oid{};
    status = NSFDbGenerateOID(db, &oid);
    if (status) {
        NSFNoteClose(copy);
        return status;
    }
    // The copy still carries the identity of its source. The fresh originator id and the zero note
    // id make it a new, unsaved note; without them a later save would address the original.
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    NOTEID zero = 0;
    NSFNoteSetInfo(copy, _NOTE_ID, &zero);

    std::string name = copyName;
    NOTEID found = 0;
    // The bare name is tried first, then copyName with 1, 2 and so on, the number always added to
    // copyName and not to the previous try. With "Memo" and "Memo1" taken, the look-ups of both
    // succeed and the third one fails, which leaves "Memo2" in name.
    for (int suffix = 1; suffix <= ZV_COPY_NAME_MAX_SUFFIX; ++suffix) {
        if (NIFFindDesignNoteExt(db, name.c_str(), NOTE_CLASS_FORM, flagsPattern, &found, 0) != NOERROR) break;
        name = std::string(copyName) + std::to_string(suffix);
    }
    // Capped before the cast, so that the length fits a WORD and the text stays within one
    // segment.
    WORD length = static_cast<WORD>(name.size() > MAXONESEGSIZE - 2 ? MAXONESEGSIZE - 2 : name.size());
    status = NSFItemSetText(copy, "$TITLE", name.c_str(), length);
    if (!status) status = NSFItemSetText(copy, "$$ScriptName", name.c_str(), length);
    if (status) {
        NSFNoteClose(copy);
        return status;
    }
    // The source is closed only once the copy is complete. On every earlier return *note is still
    // the open source, and the caller has to close it.
    NSFNoteClose(*note);
    *note = copy;
    return NOERROR;
}

}  // namespace

STATUS OpenDB(ZADLsiSession *session, const char *server, const char *path, DBHANDLE *retDb) {
    if (retDb) *retDb = 0;
    if (Empty(path)) return ZV_ERR_NOT_FOUND;
    if (!retDb) return ZV_ERR_MISSING_ARGUMENT;

    char netPath[kNetPathSize] = {0};
    const char *open = path;
    STATUS status = NOERROR;
    // A server that is missing, empty or starts with a blank means a local open with the path as
    // given.
    if (!Empty(server) && server[0] != ' ') {
        status = OSPathNetConstruct(nullptr, server, path, netPath);
        open = netPath;
    }
    // Skipped when the network path could not be built, so the status of that failure is what gets
    // reported below.
    if (!status) status = NSFDbOpen(open, retDb);
    if (status) {
        *retDb = 0;
        if (session) {
            OSLoadString(0, status, session->message_buffer, sizeof session->message_buffer);
            CopyBounded(session->scratch2, sizeof session->scratch2, session->message_buffer);
        }
    }
    return status;
}

// Runs in a fixed order: find the design note, open it, decrypt it, then copy it. The copy is
// therefore made from the note as decryption left it. On success the caller owns *retNote.
STATUS OpenNoteInDB(ZADLsiSession *session, DBHANDLE db, NOTEID noteId, const char *designName,
                    const char *flagsPattern, const char *copyName, NOTEHANDLE *retNote, DWORD openFlags,
                    int decrypt, ENCRYPTION_KEY *key) {
    (void)session;
    if (!retNote) return ZV_ERR_MISSING_ARGUMENT;
    *retNote = 0;
    STATUS status;
    if (!Empty(designName)) {
        // A successful look-up overwrites noteId, so the id passed in matters only without a
        // design name.
        status = NIFFindDesignNoteExt(db, designName, DesignClassFor(flagsPattern), flagsPattern, &noteId, 0);
        if (status) {
            if (!GlobalSuppressMessages) PostFormatted("ORVIN: Unable to find design element '%s'.", designName);
            return status;
        }
    }
    if (openFlags == 0)
        status = NSFNoteOpen(db, noteId, kOpenMarkRead, retNote);
    else
        status = NSFNoteOpenExt(db, noteId, openFlags | kOpenMarkRead, retNote);
    if (status) {
        *retNote = 0;
        char text[256];
        OSLoadString(0, status, text, sizeof text);
        PostFormatted("ORVIN: Unable to find note using NoteID. %s", text);
        return status;
    }
    DecryptWhenSealed(*retNote, decrypt, key);
    if (!Empty(copyName)) {
        status = MakeNamedCopy(db, flagsPattern, copyName, retNote);
        if (status) {
            // MakeNamedCopy has closed its own copy but left the source open in *retNote.
            NSFNoteClose(*retNote);
            *retNote = 0;
            return status;
        }
    }
    return NOERROR;
}

STATUS OpenNoteByUNIDInDB(ZADLsiSession *session, DBHANDLE db, const UNIVERSALNOTEID *unid, NOTEHANDLE *retNote,
                          WORD openFlags, int decrypt, ENCRYPTION_KEY *key) {
    (void)session;
    if (!retNote) return ZV_ERR_MISSING_ARGUMENT;
    *retNote = 0;
    if (!unid) return ZV_ERR_MISSING_ARGUMENT;
    // The open flags go through unchanged; kOpenMarkRead is not added as it is in OpenNoteInDB.
    STATUS status = NSFNoteOpenByUNID(db, unid, openFlags, retNote);
    if (status) {
        *retNote = 0;
        PostFormatted("ORVIN: Unable to find note using Universal ID.");
        return status;
    }
    DecryptWhenSealed(*retNote, decrypt, key);
    return NOERROR;
}

STATUS OpenNote(ZADLsiSession *session, const char *server, const char *path, NOTEID noteId, const char *designName,
                const char *flagsPattern, const char *copyName, DBHANDLE *retDb, NOTEHANDLE *retNote,
                DWORD openFlags, int decrypt, ENCRYPTION_KEY *key) {
    // Checked before OpenDB, so that no database is opened that could not be handed back.
    if (!retDb || !retNote) return ZV_ERR_MISSING_ARGUMENT;
    *retNote = 0;
    STATUS status = OpenDB(session, server, path, retDb);
    if (status) return status;
    status = OpenNoteInDB(session, *retDb, noteId, designName, flagsPattern, copyName, retNote, openFlags, decrypt,
                          key);
    if (status) {
        // OpenNoteInDB leaves no note open when it fails, so the database is all that remains to
        // be released.
        NSFDbClose(*retDb);
        *retDb = 0;
        *retNote = 0;
    }
    return status;
}

STATUS OpenNoteByUNID(ZADLsiSession *session, const char *server, const char *path, const UNIVERSALNOTEID *unid,
                      DBHANDLE *retDb, NOTEHANDLE *retNote, WORD openFlags, int decrypt, ENCRYPTION_KEY *key) {
    if (!retDb || !retNote) return ZV_ERR_MISSING_ARGUMENT;
    *retNote = 0;
    STATUS status = OpenDB(session, server, path, retDb);
    if (status) return status;
    status = OpenNoteByUNIDInDB(session, *retDb, unid, retNote, openFlags, decrypt, key);
    if (status) {
        NSFDbClose(*retDb);
        *retDb = 0;
        *retNote = 0;
    }
    return status;
}

STATUS CloseNote(DBHANDLE db, NOTEHANDLE note) {
    // The note goes first because it belongs to the open database. Zero handles are skipped, so
    // the handles of a failed OpenNote can be passed as well.
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
    return NOERROR;
}

STATUS GetDefaultFormName(DBHANDLE db, char *target) {
    if (!db || !target) return ZV_ERR_MISSING_ARGUMENT;
    target[0] = '\0';
    NOTEID id = 0;
    STATUS status = NSFDbGetSpecialNoteID(db, SPECIAL_ID_DEFAULT_FORM, &id);
    if (status) return status;
    NOTEHANDLE note = 0;
    status = NSFNoteOpen(db, id, 0, &note);
    if (status) return status;
    // Several values are joined with commas, and the cut at the first comma keeps the first one:
    // "Memo,Main" becomes "Memo".
    NSFItemConvertToText(note, "$TITLE", target, ZV_FORM_NAME_SIZE, ',');
    if (char *comma = std::strchr(target, ',')) *comma = '\0';
    NSFNoteClose(note);
    return NOERROR;
}

STATUS GetDefaultFormNameByPath(const char *server, const char *path, char *target) {
    if (Empty(path) || !target) return ZV_ERR_MISSING_ARGUMENT;
    char netPath[kNetPathSize] = {0};
    const char *open = path;
    if (!Empty(server) && OSPathNetConstruct(nullptr, server, path, netPath) == NOERROR) open = netPath;
    DBHANDLE db = 0;
    STATUS status = NSFDbOpen(open, &db);
    if (status) return status;
    // The database is closed whatever the outcome. If the open above fails, target keeps its old
    // content, since GetDefaultFormName is what empties it.
    status = GetDefaultFormName(db, target);
    NSFDbClose(db);
    return status;
}

WORD GetFieldDatatype(NOTEHANDLE note, const char *itemName) {
    if (!note || !itemName) return 0;
    WORD type = 0;
    // A nonzero status gives type 0; the NULL arguments are results that are not needed here.
    if (NSFItemInfo(note, itemName, static_cast<WORD>(std::strlen(itemName)), nullptr, &type, nullptr, nullptr))
        return 0;
    return type;
}

STATUS FindFilepathFromReplica(ZADLsiSession *session, const TIMEDATE *replicaId, char *target) {
    (void)session;
    if (!replicaId || !target) return ZV_ERR_MISSING_ARGUMENT;
    target[0] = '\0';
    char directory[MAXPATH] = {0};
    // The look-up by replica id works on a directory handle, so the data directory itself is
    // opened like a database.
    OSGetDataDirectory(directory);
    DBHANDLE dir = 0;
    STATUS status = NSFDbOpen(directory, &dir);
    if (!status) {
        status = NSFDbLocateByReplicaID(dir, replicaId, target, ZV_REPLICA_PATH_SIZE - 1);
        NSFDbClose(dir);
    }
    // Covers a failed open of the directory as well as a failed look-up. The higher word comes
    // first, each padded to eight hex digits: Innards[1] 0x85256A and Innards[0] 0x1F give
    // "__0085256A0000001F.nsf". The nonzero status still tells the caller that this is a made-up
    // name.
    if (status)
        std::snprintf(target, ZV_REPLICA_PATH_SIZE, "__%.8lX%.8lX.nsf",
                      static_cast<unsigned long>(replicaId->Innards[1]),
                      static_cast<unsigned long>(replicaId->Innards[0]));
    return status;
}
