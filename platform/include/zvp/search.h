/* Searching a database's notes, and ID tables (sets of note ids). */
#ifndef ZVP_SEARCH_H
#define ZVP_SEARCH_H

#include "zvp/types.h"

/* SEARCH_MATCH.SERetFlags */
#define SE_FMATCH 0x01
#define SE_FSTUB 0x10

typedef struct {
    GLOBALINSTANCEID ID;
    ORIGINATORID OriginatorID;
    WORD NoteClass;
    BYTE SERetFlags;
    BYTE Privileges;
    DWORD SummaryLength;
} SEARCH_MATCH;

typedef struct {
    WORD Length;
    WORD Items;
} ITEM_TABLE;

/* Search flags (accepted and ignored). */
#define SEARCH_SUMMARY 0x0002
#define SEARCH_ALL_VERSIONS 0x0001

typedef STATUS (*NSFSEARCHPROC)(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *summary);

ZVP_BEGIN_DECLS

/* Walks notes in ascending note id and calls `callback` for every note of the class mask
 * that the formula selects (no formula: all), with SE_FMATCH; with 0x8000 in the mask also
 * for the deletion stubs of those classes, with SE_FSTUB. `since` (NULL or {0,0}: all)
 * limits the walk to notes saved or deleted after it; retUntil receives the time to pass
 * as `since` next time. A non-zero callback status ends the search and is returned. */
ZVP_API STATUS NSFSearch(DBHANDLE hDb, FORMULAHANDLE formula, const char *viewTitle, WORD searchFlags,
                         WORD classMask, const TIMEDATE *since, NSFSEARCHPROC callback, void *ctx,
                         TIMEDATE *retUntil);

/* ID tables: freed with IDDestroyTable or OSMemFree. */
ZVP_API STATUS IDCreateTable(DWORD alignment, DHANDLE *retTable);
ZVP_API STATUS IDDestroyTable(DHANDLE hTable);
ZVP_API STATUS IDInsert(DHANDLE hTable, NOTEID id, BOOL *retInserted);
ZVP_API STATUS IDDelete(DHANDLE hTable, NOTEID id, BOOL *retDeleted);
/* Ascending order; FALSE at the end. */
ZVP_API BOOL IDScan(DHANDLE hTable, BOOL first, NOTEID *retId);
ZVP_API DWORD IDEntries(DHANDLE hTable);
ZVP_API BOOL IDIsPresent(DHANDLE hTable, NOTEID id);

ZVP_END_DECLS

#endif
