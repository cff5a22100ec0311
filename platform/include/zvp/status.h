/* Status codes of the platform layer and their texts.
 * A STATUS is 16 bits; 0 is success. The top two bits are flag bits that the
 * layer never sets; callers compare ERR(status). */
#ifndef ZVP_STATUS_H
#define ZVP_STATUS_H

#include "zvp/types.h"

#define NOERROR 0
#define ERR_MASK 0x3FFF
#define ERR(s) ((STATUS)((s) & ERR_MASK))

/* Numbers callers test for. */
#define ERR_NOEXIST 259         /* file does not exist */
#define ERR_ITEM_NOT_FOUND 546  /* item not found / no further item */
#define ERR_EM_CONTINUE 725     /* Extension Manager: let the platform go on */
#define ERR_NOT_FOUND 1028      /* look-up found nothing (notes, design, views, names) */
#define ERR_BITMAP_SKIPPED 1173 /* a bitmap record the converter ignores */

/* The layer's own failures (16001-16099). */
#define ERR_INVALID_HANDLE 16001
#define ERR_MEMORY 16002
#define ERR_LOCKED 16003
#define ERR_NOT_DATABASE 16004
#define ERR_IO 16005
#define ERR_ITEM_TOO_LARGE 16006
#define ERR_BAD_VALUE 16007
#define ERR_INVALID_OBJECT 16008
#define ERR_OBJECT_RANGE 16009
#define ERR_ODS_TYPE 16010
#define ERR_LIST_FULL 16011
#define ERR_LIST_INDEX 16012
#define ERR_FORMULA_COMPILE 16013
#define ERR_FORMULA_EVAL 16014
#define ERR_NLS_CHARSET 16015
#define ERR_NLS_TRANSLATE 16016
#define ERR_TIME_CONVERT 16017
#define ERR_COMPOUND_TEXT 16018
#define ERR_NO_USER 16019
#define ERR_EM_REGISTER 16020
#define ERR_BITMAP 16021
#define ERR_NOT_ENCRYPTED 16022
#define ERR_DIRECTORY_HANDLE 16023
#define ERR_BAD_ARGUMENT 16024
#define ERR_BUFFER_TOO_SMALL 16025
#define ERR_TEST_HOOK 16026 /* failure injected by a test hook */
#define ERR_ACCESS_DENIED 16027 /* the file or its folder may not be read or written */
#define ERR_NOACCESS 16028      /* the note's reader items do not name the handle's user */
#define ERR_DB_NOT_WRITABLE 16029 /* the database may be read, but its file or folder not written */
#define ERR_DISK_FULL 16030       /* no room on the disk for what the open must write beside the file */
#define ERR_NAME_TOO_LONG 16031   /* the file's companion files ("-wal", "-shm") cannot be named */
#define ERR_LOG_OF_ANOTHER 16032  /* the log holding the database's latest changes may not be read */
#define ERR_NOTE_CHANGED 16033    /* the note's stored version changed since it was read: rewritten,
                                     deleted, or another file put at the database's path */

/* A failed system call by its error number: ERR_SYSTEM + errno (errno 1 to 255), its text
 * the system's own. */
#define ERR_SYSTEM 16100
#define ERR_SYSTEM_LAST (ERR_SYSTEM + 255)

ZVP_BEGIN_DECLS

/* Text for any status (masked first): the layer's own texts, else "Error %u (0x%04X)".
 * Writes at most max-1 characters plus NUL; returns the length written. */
ZVP_API WORD OSLoadString(HMODULE hModule, STATUS status, char *buf, WORD max);

/* The status of a failed file operation by its errno: ERR_DISK_FULL for a full disk
 * (ENOSPC), ERR_ACCESS_DENIED for a refused permission (EACCES), ERR_SYSTEM + errno for any
 * other from 1 to 255, ERR_IO for 0 or a number beyond. */
ZVP_API STATUS OSStatusFromErrno(int error);

ZVP_END_DECLS

#endif
