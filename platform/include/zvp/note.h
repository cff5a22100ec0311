/* Notes: an open note is an in-memory item list; nothing reaches the file before
 * NSFNoteUpdate, which writes every item in one transaction. */
#ifndef ZVP_NOTE_H
#define ZVP_NOTE_H

#include "zvp/types.h"

/* NSFNoteGetInfo / NSFNoteSetInfo members. */
#define _NOTE_DB 0
#define _NOTE_ID 1
#define _NOTE_OID 2
#define _NOTE_CLASS 3
#define _NOTE_MODIFIED 4
#define _NOTE_FLAGS 5 /* WORD, stored with the note; the layer gives no bit a meaning */
#define _NOTE_RESPONSES 7

/* Open flags (all items are always loaded; MIME parts stay TYPE_MIME_PART). */
#define OPEN_SUMMARY 0x0001
#define OPEN_NOVERIFYDEFAULT 0x0002
#define OPEN_EXPAND 0x0004
#define OPEN_NOOBJECTS 0x0008
#define OPEN_SHARE 0x0020
#define OPEN_CANONICAL 0x0040
#define OPEN_MARK_READ 0x0100
#define OPEN_ABSTRACT 0x0200
#define OPEN_RESPONSE_ID_TABLE 0x1000
#define OPEN_INCREMENTAL_FULL 0x8000
#define OPEN_WITH_FOLDERS 0x20000
#define OPEN_INCREMENTAL_NO_PLACEHOLDERS 0x80000
#define OPEN_RFC822 0x1000000
#define OPEN_RAW_MIME_PART 0x2000000

/* Update flags (all save alike). */
#define UPDATE_FORCE 0x0001
#define UPDATE_NOCOMMIT 0x0004

/* Delete flags. */
#define DELETE_FORCE 0x0001

typedef struct ZvpEncryptionKey ENCRYPTION_KEY;

/* Value type of "$Signature" as NSFNoteSign writes it: "ZVS1" and the 16-byte digest
 * of the note's other items. */
#define TYPE_SIGNATURE 0x0008
#define ITEM_NAME_SIGNATURE "$Signature"
#define ITEM_NAME_SEAL "$Seal"

ZVP_BEGIN_DECLS

/* Unknown or deleted id: ERR_NOT_FOUND. */
ZVP_API STATUS NSFNoteOpen(DBHANDLE hDb, NOTEID id, WORD flags, NOTEHANDLE *retNote);
ZVP_API STATUS NSFNoteOpenExt(DBHANDLE hDb, NOTEID id, DWORD flags, NOTEHANDLE *retNote);
ZVP_API STATUS NSFNoteOpenByUNID(DBHANDLE hDb, const UNID *unid, WORD flags, NOTEHANDLE *retNote);
/* A new document in memory: note id 0, new OID. */
ZVP_API STATUS NSFNoteCreate(DBHANDLE hDb, NOTEHANDLE *retNote);
/* In-memory copy with the same database, OID, class and every item. */
ZVP_API STATUS NSFNoteCopy(NOTEHANDLE hNote, NOTEHANDLE *retCopy);
/* Exchanges the items of two open notes, with the attachment objects each has detached
 * since its last save: what was made in a copy (NSFNoteCopy) goes into the note whole, in
 * one step that cannot fail half-way. Identity, class and flags stay with each handle;
 * neither note is saved. ERR_INVALID_HANDLE unless both are open notes. */
ZVP_API STATUS ZVPNoteSwapItems(NOTEHANDLE hNote, NOTEHANDLE hOther);
/* Writes all items in one transaction; assigns a note id to a new note; bumps the
 * sequence and the modified time; frees objects of attachments detached since the last save. */
ZVP_API STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD flags);
/* Discards unsaved changes. */
ZVP_API STATUS NSFNoteClose(NOTEHANDLE hNote);
/* Deletes the note and its objects, keeping a deletion stub (class | 0x8000). */
ZVP_API STATUS NSFNoteDelete(DBHANDLE hDb, NOTEID id, WORD flags);
ZVP_API void NSFNoteGetInfo(NOTEHANDLE hNote, WORD member, void *value);
ZVP_API void NSFNoteSetInfo(NOTEHANDLE hNote, WORD member, const void *value);
/* signed = the note has "$Signature"; sealed = it has "$Seal". */
ZVP_API BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE hNote, BOOL *retSigned, BOOL *retSealed);
/* Adds "$Signature" (a digest of the items the layer can verify). */
ZVP_API STATUS NSFNoteSign(NOTEHANDLE hNote);
/* Checks "$Signature" against the items: 0 when it matches, ERR_BAD_VALUE otherwise. */
ZVP_API STATUS ZVPNoteVerifySignature(NOTEHANDLE hNote);
ZVP_API STATUS NSFNoteUnsign(NOTEHANDLE hNote);
ZVP_API STATUS NSFNoteDecrypt(NOTEHANDLE hNote, WORD flags, ENCRYPTION_KEY *key);
/* Accepts and records; 0 unless the test hook makes it fail. */
ZVP_API STATUS NSFNoteLSCompile(DBHANDLE hDb, NOTEHANDLE hNote, DWORD flags);
/* Profile documents: text items "$ProfileName" (and "$ProfileUser"). None: ERR_NOT_FOUND. */
ZVP_API STATUS NSFProfileOpen(DBHANDLE hDb, const char *name, WORD nameLen, const char *user, WORD userLen,
                              BOOL copyProfile, NOTEHANDLE *retNote);
ZVP_API STATUS NSFProfileDelete(DBHANDLE hDb, const char *name, WORD nameLen, const char *user, WORD userLen);

/* Signature of hotspot data: a new block with the 16-byte MD5 of the data. */
ZVP_API STATUS NSFHotSpotSign(DBHANDLE hDb, const void *data, WORD len, DHANDLE *retSignature, WORD *retLen);

ZVP_END_DECLS

#endif
