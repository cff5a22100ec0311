/* Database, note and design-note helpers of the toolkit: open databases and notes, find a
 * database's default form, an item's type or a database file by replica id, create design
 * notes and evaluate a formula on a note into text. All return the platform's 16-bit status
 * (0 for success) unless said otherwise; their progress texts go to TavixPostMessage. */
#ifndef ZV_TOOLKIT_SESSION_DB_HELPERS_H
#define ZV_TOOLKIT_SESSION_DB_HELPERS_H

#include "toolkit/session/session.h"
#include "zvp/note.h"
#include "zvp/types.h"

/* Status codes of the helpers themselves. */
#define ZV_ERR_MISSING_ARGUMENT 257  /* an argument is missing */
#define ZV_ERR_UNKNOWN_DESIGN_KIND 259
#define ZV_ERR_NOT_FOUND 1028        /* missing database name, note or formula */
#define ZV_ERR_VALUE_TOO_LARGE 1033  /* a computed value does not fit its buffer */

/* Bytes GetDefaultFormName may write; FindFilepathFromReplica's target size. */
#define ZV_FORM_NAME_SIZE 64
#define ZV_REPLICA_PATH_SIZE 256
/* Highest number tried behind a copy name. */
#define ZV_COPY_NAME_MAX_SUFFIX 9998

ZVP_BEGIN_DECLS

/* Opens path, over "server!!path" when server is non-empty and does not begin with a
 * blank. 1028 for a missing or empty path (nothing is called). On failure the platform's
 * text for the status is left in the session's message buffer and second scratch string. */
STATUS OpenDB(ZADLsiSession *session, const char *server, const char *path, DBHANDLE *retDb);

/* Opens a note of an open database: the design note named designName (found with the
 * flags pattern: "*" the shared-field class, any other the form class) in place of noteId
 * when a name is given; openFlags 0 open with 256, others with them and 256. With decrypt a
 * sealed note is decrypted with key. With a non-empty copyName an unsaved copy with a new
 * identity is returned, titled copyName or copyName with the first free number 1..9,998. */
STATUS OpenNoteInDB(ZADLsiSession *session, DBHANDLE db, NOTEID noteId, const char *designName,
                    const char *flagsPattern, const char *copyName, NOTEHANDLE *retNote, DWORD openFlags,
                    int decrypt, ENCRYPTION_KEY *key);
/* Opens the note with that universal id; a sealed note is decrypted when asked. */
STATUS OpenNoteByUNIDInDB(ZADLsiSession *session, DBHANDLE db, const UNIVERSALNOTEID *unid, NOTEHANDLE *retNote,
                          WORD openFlags, int decrypt, ENCRYPTION_KEY *key);
/* OpenDB and OpenNoteInDB; on failure both handles are 0 and nothing stays open. */
STATUS OpenNote(ZADLsiSession *session, const char *server, const char *path, NOTEID noteId, const char *designName,
                const char *flagsPattern, const char *copyName, DBHANDLE *retDb, NOTEHANDLE *retNote,
                DWORD openFlags, int decrypt, ENCRYPTION_KEY *key);
/* OpenDB and OpenNoteByUNIDInDB; on failure both handles are 0 and nothing stays open. */
STATUS OpenNoteByUNID(ZADLsiSession *session, const char *server, const char *path, const UNIVERSALNOTEID *unid,
                      DBHANDLE *retDb, NOTEHANDLE *retNote, WORD openFlags, int decrypt, ENCRYPTION_KEY *key);
/* Closes the note, then the database (either may be 0); 0. */
STATUS CloseNote(DBHANDLE db, NOTEHANDLE note);

/* The default form's name (first name of its "$TITLE") into target (at least 64 bytes;
 * empty when there is none). 257 for a missing argument. */
STATUS GetDefaultFormName(DBHANDLE db, char *target);
/* The same for a database opened and closed here. 257 for a missing or empty path or a
 * missing target. */
STATUS GetDefaultFormNameByPath(const char *server, const char *path, char *target);
/* The item's data type word, 0 when the item does not exist. */
WORD GetFieldDatatype(NOTEHANDLE note, const char *itemName);
/* The path (relative to the data directory) of the database with that replica id, into a
 * target of 256 bytes. When none is found the target receives "__<replica id>.nsf" and the
 * look-up's status is returned. 257 for a missing argument. */
STATUS FindFilepathFromReplica(ZADLsiSession *session, const TIMEDATE *replicaId, char *target);

/* Creates the design note `name` of `kind` ("Form", "Page", "Subform", "Shared Field",
 * "Image Resource", "File Resource"; any case) in server/path. An existing one (looked up with
 * the pattern) is left alone and 0 returned, or with overwrite its contentItem is deleted and
 * the note saved. 259 for an unknown kind. */
STATUS CreateDesignNote(ZADLsiSession *session, const char *kind, const char *server, const char *path,
                        const char *name, const char *flagsPattern, const char *contentItem, int overwrite);

/* The design-element side of ZADLsiSession::CreateDesignElement: the search pattern and
 * content item of a kind (259 for another kind), the name rewritten in place when properties
 * has URLEncode=Yes ('\' -> '/', ' ' -> '+', ':' -> '_'), the overwrite rule (non-empty
 * properties without '=' or with Overwrite=Yes), then CreateDesignNote. *retPattern and
 * *retContentItem (each may be NULL) point to constant texts. */
STATUS CreateDesignElementNote(ZADLsiSession *session, const char *kind, const char *server, const char *database,
                               char *name, const char *properties, const char **retPattern,
                               const char **retContentItem);

/* Compiles formula text (length bytes; 0: up to its NUL) and starts a computation on it:
 * 0 with *retCompute set (stopped with NSFComputeStop by the caller), or the compiler's or
 * the start's status. 1028 for a missing text or out-pointer. */
STATUS StartFormulaText(const char *text, WORD length, HCOMPUTE *retCompute);

/* Evaluates a formula on a note and writes the value as text into target (targetSize bytes,
 * NUL-terminated; after the text already there with append). The formula is the running
 * computation `compute` when given, else `formula` (compiled bytes with `compiled`, else
 * formulaLength bytes of text). *retType (may be NULL) receives the value's type. Returns 0
 * (also when the evaluation fails: target unchanged), 1028 for a missing note, target,
 * size or formula, 1033 when the value does not fit, or the compile status. */
STATUS CopyComputedValueToBuffer(ZADLsiSession *session, NOTEHANDLE note, const char *formula, WORD formulaLength,
                                 HCOMPUTE compute, WORD *retType, char *target, DWORD targetSize, int append,
                                 int isoDateMode, int compiled);

/* Writes a formula value (its type word first, `length` bytes in all) as text into target
 * (targetSize bytes, NUL-terminated, cut to fit) the way CopyComputedValueToBuffer does;
 * a value of another type gives the empty text. Returns the text's length. */
DWORD FormulaValueToText(const BYTE *value, DWORD length, char *target, DWORD targetSize, int isoDateMode,
                         NLS_PINFO outputCharset);

ZVP_END_DECLS

#endif
