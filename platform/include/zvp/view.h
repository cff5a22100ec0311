/* Views and folders as collections of documents.
 * A view is a design note of class NOTE_CLASS_VIEW with "$TITLE", "$Flags", a selection
 * formula in "$FORMULA" (TYPE_FORMULA) and columns in "$ViewFormat" (TYPE_VIEW_FORMAT).
 * A folder is a view whose "$Flags" contains 'F'; its documents are the UNIDs listed in
 * its item "$ZVFolderRefs" (TYPE_NOTEREF_LIST). A collection is computed from the database
 * when it is opened and by NIFUpdateCollection: the selected documents sorted by the sorted
 * columns, a category row before the documents of each value of a categorised first sorted
 * column, and responses ("$REF") under their parent when the view shows responses. */
#ifndef ZVP_VIEW_H
#define ZVP_VIEW_H

#include "zvp/types.h"

/* The design collection: every design note of the database. */
#define NOTE_ID_SPECIAL 0xFFFF0000u
#define DESIGN_COLLECTION (NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN)

/* Item names. */
#define VIEW_FORMULA_ITEM "$FORMULA"
#define VIEW_VIEW_FORMAT_ITEM "$ViewFormat"
#define VIEW_FOLDER_REFS_ITEM "$ZVFolderRefs"

/* A position in a collection: Tumbler[0..Level] are 1-based indices per level
 * (the first row is Level 0, Tumbler[0] = 1; Tumbler[0] = 0 is before the first row). */
#define MAXTUMBLERLEVELS 32
typedef struct {
    WORD Level;
    BYTE MinLevel;
    BYTE MaxLevel;
    DWORD Tumbler[MAXTUMBLERLEVELS];
} COLLECTIONPOSITION;

/* Navigators. */
#define NAVIGATE_CURRENT 0      /* the entry at the position */
#define NAVIGATE_NEXT 1         /* the next entry whatever its level */
#define NAVIGATE_DESCENDANTS 17 /* the descendants of the entry at the position */

/* What each entry of a read holds, in this order. */
#define READ_MASK_NOTEID 0x00000001       /* DWORD note id (category rows: NOTEID_CATEGORY) */
#define READ_MASK_NOTEUNID 0x00000002     /* 16-byte UNID (category rows: all zero) */
#define READ_MASK_INDENTLEVELS 0x00000080 /* WORD response indent level */

/* NIFReadEntries signal: more entries follow than one call returned. */
#define SIGNAL_MORE_TO_DO 0x0020

/* Find flags. */
#define FIND_CASE_INSENSITIVE 0x0002

ZVP_BEGIN_DECLS

/* Opens the collection of view `viewId` of viewDb over the documents of dataDb
 * (DESIGN_COLLECTION: the design notes). Optional outputs: the open view note (caller
 * closes it), the view's UNID; collapsed and selected lists are always 0. */
ZVP_API STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, WORD flags, DHANDLE unreadList,
                                 HCOLLECTION *retCollection, NOTEHANDLE *retView, UNID *retViewUNID,
                                 DHANDLE *retCollapsed, DHANDLE *retSelected);
ZVP_API STATUS NIFCloseCollection(HCOLLECTION hCollection);
/* Recomputes the collection from the database (a no-op for the design collection). */
ZVP_API STATUS NIFUpdateCollection(HCOLLECTION hCollection);
/* From *pos, skips skipCount entries with skipNav, then returns up to returnCount entries
 * with returnNav (at most 1,000 per call) into a new block (*retBuffer, 0 when none; freed
 * with OSMemFree) laid out by readMask. *pos is left at the last entry returned.
 * *retSignal has SIGNAL_MORE_TO_DO when the call stopped before returnCount with entries left. */
ZVP_API STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION *pos, WORD skipNav, DWORD skipCount,
                              WORD returnNav, DWORD returnCount, DWORD readMask, DHANDLE *retBuffer,
                              WORD *retBufferLen, DWORD *retSkipped, DWORD *retReturned, WORD *retSignal);
/* Document rows whose first sorted column equals `key` (FIND_CASE_INSENSITIVE: without
 * regard to case): the position of the first and the number of rows from the first to the
 * last match. None: ERR_NOT_FOUND. */
ZVP_API STATUS NIFFindByName(HCOLLECTION hCollection, const char *key, WORD flags, COLLECTIONPOSITION *retPos,
                             DWORD *retCount);
/* As NIFFindByName with typed keys: an ITEM_TABLE, then per key a WORD name length and
 * a WORD value length, then per key the name and the value (type word first: text, number
 * or time); key n is compared with sorted column n. */
ZVP_API STATUS NIFFindByKey(HCOLLECTION hCollection, const void *keyBuffer, WORD flags, COLLECTIONPOSITION *retPos,
                            DWORD *retCount);

ZVP_END_DECLS

#endif
