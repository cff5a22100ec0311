/* Items: a note holds an ordered list of items; several may share a name (compared
 * without regard to case). Every value seen through its BLOCKID starts with the 16-bit
 * type word, and value lengths include those 2 bytes. Values over 65,535 bytes (type word
 * included) fail with ERR_ITEM_TOO_LARGE. */
#ifndef ZVP_ITEM_H
#define ZVP_ITEM_H

#include "zvp/types.h"

#define MAXITEMNAME 255
#define MAXONESEGSIZE 65535u

ZVP_BEGIN_DECLS

/* First item of the name (name NULL: the note's first item); out pointers may be NULL.
 * Absent: ERR_ITEM_NOT_FOUND (546). */
ZVP_API STATUS NSFItemInfo(NOTEHANDLE hNote, const char *name, WORD nameLen, BLOCKID *retItem, WORD *retType,
                           BLOCKID *retValue, DWORD *retValueLen);
/* Next item after prevItem with that name (any name when NULL); 546 after the last. */
ZVP_API STATUS NSFItemInfoNext(NOTEHANDLE hNote, BLOCKID prevItem, const char *name, WORD nameLen,
                               BLOCKID *retItem, WORD *retType, BLOCKID *retValue, DWORD *retValueLen);
/* Name (NUL-terminated, cut to nameMax-1), flags, type and value of an item. */
ZVP_API STATUS NSFItemQuery(NOTEHANDLE hNote, BLOCKID item, char *name, WORD nameMax, WORD *retNameLen,
                            WORD *retFlags, WORD *retType, BLOCKID *retValue, DWORD *retValueLen);

/* Called once per item in order; value starts with the type word; a non-zero status stops
 * the scan and is returned. */
typedef STATUS (*NSFITEMSCANPROC)(WORD spare, WORD flags, char *name, WORD nameLen, void *value,
                                  DWORD valueLen, void *ctx);
ZVP_API STATUS NSFItemScan(NOTEHANDLE hNote, NSFITEMSCANPROC callback, void *ctx);

/* Text item: its text; text list: the first entry; other types as NSFItemConvertToText.
 * At most bufSize-1 characters plus NUL; 0 and "" when missing. */
ZVP_API WORD NSFItemGetText(NOTEHANDLE hNote, const char *name, char *buf, WORD bufSize);
/* Any type as text, list entries joined by `separator`; numbers "%g"; times as
 * ConvertTIMEDATEToText; composite: its text runs. 0 and "" when missing. */
ZVP_API WORD NSFItemConvertToText(NOTEHANDLE hNote, const char *name, char *buf, WORD bufSize, char separator);
/* Entries of a text list (1 for a text item, 0 when missing). */
ZVP_API WORD NSFItemGetTextListEntries(NOTEHANDLE hNote, const char *name);
/* Entry `index` (from 0) of a text list; 0 past the end. */
ZVP_API WORD NSFItemGetTextListEntry(NOTEHANDLE hNote, const char *name, WORD index, char *buf, WORD bufSize);
ZVP_API BOOL NSFItemGetTime(NOTEHANDLE hNote, const char *name, TIMEDATE *retTime);
ZVP_API BOOL NSFItemGetNumber(NOTEHANDLE hNote, const char *name, double *retNumber);
/* TRUE when an item of that name exists. */
ZVP_API BOOL NSFItemIsPresent(NOTEHANDLE hNote, const char *name, WORD nameLen);

/* Replace every item of the name with one new item. */
ZVP_API STATUS NSFItemSetText(NOTEHANDLE hNote, const char *name, const char *text, WORD textLen);
ZVP_API STATUS NSFItemSetTextSummary(NOTEHANDLE hNote, const char *name, const char *text, BOOL summary);
ZVP_API STATUS NSFItemSetNumber(NOTEHANDLE hNote, const char *name, const double *number);
ZVP_API STATUS NSFItemSetTime(NOTEHANDLE hNote, const char *name, const TIMEDATE *time);

/* Appends after existing same-named items; `value` without the type word. */
ZVP_API STATUS NSFItemAppend(NOTEHANDLE hNote, WORD flags, const char *name, WORD nameLen, WORD type,
                             const void *value, DWORD valueLen);
/* `value` = {handle from OSMemAlloc, 0}; the block starts with the type word; the note
 * takes the memory over. */
ZVP_API STATUS NSFItemAppendByBLOCKID(NOTEHANDLE hNote, WORD flags, const char *name, WORD nameLen,
                                      BLOCKID value, DWORD valueLen, BLOCKID *retItem);
/* Adds an entry to the first item of the name (created when absent; a text item becomes a
 * list). Without duplicates an equal entry changes nothing. */
ZVP_API STATUS NSFItemAppendTextList(NOTEHANDLE hNote, const char *name, const char *text, WORD textLen,
                                     BOOL allowDuplicates);
/* Deletes every item of the name; none: ERR_ITEM_NOT_FOUND. */
ZVP_API STATUS NSFItemDelete(NOTEHANDLE hNote, const char *name, WORD nameLen);
ZVP_API STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE hNote, BLOCKID item);
/* Appends to hDest a copy of an item of another open note (objects are not copied). */
ZVP_API STATUS NSFItemCopy(NOTEHANDLE hDest, BLOCKID item);

/* Text lists in memory blocks (type word first when prefixType). */
ZVP_API STATUS ListAllocate(WORD entries, WORD textSize, BOOL prefixType, DHANDLE *retHandle, void **retLocked,
                            WORD *retSize);
/* The block may move (re-lock); ERR_LIST_FULL beyond 65,535 bytes. */
ZVP_API STATUS ListAddEntry(DHANDLE hList, BOOL prefixType, WORD *size, WORD entryIndex, const char *text,
                            WORD textLen);
ZVP_API WORD ListGetNumEntries(const void *list, BOOL prefixType);
/* Past the end: ERR_LIST_INDEX. */
ZVP_API STATUS ListGetText(const void *list, BOOL prefixType, WORD index, char **retText, WORD *retLen);

ZVP_END_DECLS

#endif
