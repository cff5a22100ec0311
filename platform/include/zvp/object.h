/* Database objects and file attachments. An attachment is an item "$FILE" (flags 7)
 * whose value is type word 3, a FILEOBJECT (canonical, 36 bytes) and the stored name;
 * its bytes live in a database object. */
#ifndef ZVP_OBJECT_H
#define ZVP_OBJECT_H

#include "zvp/note.h"
#include "zvp/types.h"

#define OBJECT_FILE 0
#define ITEM_NAME_ATTACHMENT "$FILE"

/* FILEOBJECT host types. */
#define HOST_MASK 0x0F00
#define HOST_MSDOS 0x0000
#define HOST_OLE 0x0100
#define HOST_CDSTORAGE 0x0800
#define HOST_STREAM 0x0900
/* Compression types. */
#define COMPRESS_MASK 0x000F
#define COMPRESS_NONE 0
#define COMPRESS_HUFF 1
#define COMPRESS_LZ1 2
#define COMPRESS_HUFF_RECOMPRESS 3

/* Native form (canonical: the same fields packed, 36 bytes, ODS type 58). */
typedef struct {
    WORD ObjectType;
    DWORD RRV;
    WORD FileNameLength;
    WORD HostType;
    WORD CompressionType;
    WORD FileAttributes;
    WORD Flags;
    DWORD FileSize;
    TIMEDATE FileCreated;
    TIMEDATE FileModified;
} FILEOBJECT;

#define FILEOBJECT_CANONICAL_SIZE 36

/* NSFNoteExtractFileExt flag: when decompression fails write the stored bytes as they are. */
#define EXTRACT_TOLERANT 256

ZVP_BEGIN_DECLS

ZVP_API STATUS NSFDbAllocObject(DBHANDLE hDb, DWORD size, WORD noteClass, WORD privileges, DWORD *retObjectId);
/* Writes `size` bytes of the memory block at `offset`; beyond the object: ERR_OBJECT_RANGE. */
ZVP_API STATUS NSFDbWriteObject(DBHANDLE hDb, DWORD objectId, DHANDLE hMem, DWORD offset, DWORD size);
/* A new memory block with the stored (not decompressed) bytes; length 0xFFFFFFFF = to the end. */
ZVP_API STATUS NSFDbReadObject(DBHANDLE hDb, DWORD objectId, DWORD offset, DWORD length, DHANDLE *retMem);
ZVP_API STATUS NSFDbGetObjectSize(DBHANDLE hDb, DWORD objectId, WORD objectType, DWORD *retSize, WORD *retClass,
                                  WORD *retPrivileges);
ZVP_API STATUS NSFDbFreeObject(DBHANDLE hDb, DWORD objectId);

/* Reads the file (missing: ERR_NOEXIST), writes an object and appends "$FILE":
 * host type = encoding & 0xFF00, compression = encoding & 0x00FF. */
ZVP_API STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char *itemName, WORD itemNameLen, const char *path,
                                 const char *storedName, WORD encoding);
/* Deletes the "$FILE" item; its object is freed at the next NSFNoteUpdate. */
ZVP_API STATUS NSFNoteDetachFile(NOTEHANDLE hNote, BLOCKID item);
/* Writes the decoded (decompressed) content to path (created or truncated, mode 0600). */
ZVP_API STATUS NSFNoteExtractFile(NOTEHANDLE hNote, BLOCKID item, const char *path, ENCRYPTION_KEY *key);
ZVP_API STATUS NSFNoteExtractFileExt(NOTEHANDLE hNote, BLOCKID item, const char *path, ENCRYPTION_KEY *key,
                                     DWORD flags);
/* Decoded content in fragments (16,384 bytes; settable by a test hook); a non-zero
 * callback status aborts and is returned. */
typedef STATUS (*NOTEEXTRACTCALLBACK)(const BYTE *data, DWORD length, void *ctx);
ZVP_API STATUS NSFNoteExtractWithCallback(NOTEHANDLE hNote, BLOCKID item, ENCRYPTION_KEY *key, WORD flags,
                                          NOTEEXTRACTCALLBACK callback, void *ctx);
/* `value` = {memory handle, 0} holding type word 3 + canonical FILEOBJECT + name; with
 * handOver the note takes the block, else it is copied. Unknown object: ERR_INVALID_OBJECT. */
ZVP_API STATUS NSFItemAppendObject(NOTEHANDLE hNote, WORD flags, const char *name, WORD nameLen, BLOCKID value,
                                   DWORD valueLen, BOOL handOver);

/* OLE objects: opaque blobs kept as "$FILE" of host type HOST_OLE under that name. */
ZVP_API STATUS NSFNoteAttachOLE2Object(NOTEHANDLE hNote, const char *name, const char *path);
ZVP_API STATUS NSFNoteExtractOLE2Object(NOTEHANDLE hNote, const char *name, const char *path);
/* None: ERR_ITEM_NOT_FOUND. */
ZVP_API STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE hNote, const char *name, WORD flags, const char *objectName);

/* FILEOBJECT between canonical (36 bytes) and native form. */
ZVP_API void ZVPFileObjectRead(const void *canonical, FILEOBJECT *out);
ZVP_API void ZVPFileObjectWrite(const FILEOBJECT *in, void *canonical);

ZVP_END_DECLS

#endif
