/* Databases: one SQLite file per database under the data directory.
 * Paths are relative to the data directory, absolute, or "server!!path" (opened locally);
 * '\' is accepted as '/'; a path that does not exist as written is resolved without
 * regard to case, component by component. */
#ifndef ZVP_DATABASE_H
#define ZVP_DATABASE_H

#include "zvp/types.h"

/* NSFDbGetSpecialNoteID: 0x8000 | class. */
#define SPECIAL_ID_NOTE 0x8000
#define SPECIAL_ID_DEFAULT_FORM (SPECIAL_ID_NOTE | NOTE_CLASS_FORM) /* 0x8004 */
#define SPECIAL_ID_DEFAULT_VIEW (SPECIAL_ID_NOTE | NOTE_CLASS_VIEW) /* 0x8008 */
#define SPECIAL_ID_ICON (SPECIAL_ID_NOTE | NOTE_CLASS_ICON)         /* 0x8010 */

#define NSF_INFO_SIZE 128
#define INFOPARSE_TITLE 0
#define INFOPARSE_CATEGORIES 1
#define INFOPARSE_CLASS 2
#define INFOPARSE_DESIGN_CLASS 3

ZVP_BEGIN_DECLS

/* Missing file: ERR_NOEXIST (259). A file that is not a database: ERR_NOT_DATABASE.
 * The data directory itself gives a directory handle (NSFDbLocateByReplicaID, NSFDbClose only). */
ZVP_API STATUS NSFDbOpen(const char *path, DBHANDLE *retHandle);
ZVP_API STATUS NSFDbClose(DBHANDLE hDb);
/* Opens a database for the user of a names list (NSFBuildNamesList): through the handle,
 * NSFNoteOpen, NSFNoteOpenExt and NSFNoteOpenByUNID refuse with ERR_NOACCESS a note whose
 * reader items (items flagged ITEM_READERS, such as "$Readers") name none of the list's
 * names (without regard to case). A note without reader items stays readable. The names are
 * copied: the caller frees hNames. `options` is accepted and ignored. hNames 0 or not a
 * names list: ERR_BAD_ARGUMENT. Handles from NSFDbOpen read every note; NSFDbReopen keeps
 * the names of the handle it reopens. */
ZVP_API STATUS NSFDbOpenExtended(const char *path, WORD options, DHANDLE hNames, DBHANDLE *retHandle);
/* A second handle on the same database. */
ZVP_API STATUS NSFDbReopen(DBHANDLE hDb, DBHANDLE *retHandle);
/* canonical: path relative to the data directory with '/' separators; expanded: the data
 * directory, '/', the canonical path. Either may be NULL; buffers >= 256 bytes. */
ZVP_API STATUS NSFDbPathGet(DBHANDLE hDb, char *canonical, char *expanded);
ZVP_API STATUS NSFDbReplicaInfoGet(DBHANDLE hDb, DBREPLICAINFO *retInfo);
/* The database id: its creation time. */
ZVP_API STATUS NSFDbIDGet(DBHANDLE hDb, DBID *retId);
/* info (NSF_INFO_SIZE bytes): "title\ncategories\nclass\ndesign class". */
ZVP_API STATUS NSFDbInfoGet(DBHANDLE hDb, char *info);
ZVP_API STATUS NSFDbInfoSet(DBHANDLE hDb, const char *info);
ZVP_API void NSFDbInfoParse(const char *info, WORD what, char *out, WORD max);
/* Finds a database file (.nsf, .ntf, .box) under the data directory with that replica id;
 * writes its relative path (a path that does not fit in max: ERR_BUFFER_TOO_SMALL).
 * hDir is the data directory's handle (a database handle also works). None: ERR_NOT_FOUND. */
ZVP_API STATUS NSFDbLocateByReplicaID(DBHANDLE hDir, const TIMEDATE *replicaId, char *path, WORD max);
ZVP_API STATUS NSFDbGenerateOID(DBHANDLE hDb, ORIGINATORID *retOid);
/* Any out pointer may be NULL. Unknown id: ERR_NOT_FOUND; a deletion stub has
 * NOTE_CLASS_NOTIFYDELETION in its class. */
ZVP_API STATUS NSFDbGetNoteInfo(DBHANDLE hDb, NOTEID id, ORIGINATORID *retOid, TIMEDATE *retModified,
                                WORD *retClass);
ZVP_API STATUS NSFDbGetNoteInfoByUNID(DBHANDLE hDb, const UNID *unid, NOTEID *retId, ORIGINATORID *retOid,
                                      TIMEDATE *retModified, WORD *retClass);
/* which = SPECIAL_ID_NOTE | class. None: ERR_NOT_FOUND. */
ZVP_API STATUS NSFDbGetSpecialNoteID(DBHANDLE hDb, WORD which, NOTEID *retId);
/* Copies a note with its items and attachment objects, keeping its UNID (an existing
 * note of that UNID in the target is replaced). */
ZVP_API STATUS NSFDbCopyNote(DBHANDLE hSrc, const DBID *srcId, const TIMEDATE *srcReplica, NOTEID id,
                             DBHANDLE hDst, const DBID *dstId, const TIMEDATE *dstReplica, WORD flags,
                             NOTEID *retId, WORD *retClass);

/* Layer tooling (tools, fixtures, tests): creates a new empty database file.
 * An existing file: ERR_IO. Missing folders are created. */
ZVP_API STATUS NSFDbCreate(const char *path);
/* Layer tooling: set a database's title, replica id, default form or view note. */
ZVP_API STATUS ZVPDbSetTitle(DBHANDLE hDb, const char *title);
ZVP_API STATUS ZVPDbSetReplicaID(DBHANDLE hDb, const TIMEDATE *replicaId);
ZVP_API STATUS ZVPDbSetSpecialNote(DBHANDLE hDb, WORD which, NOTEID id);

ZVP_END_DECLS

#endif
