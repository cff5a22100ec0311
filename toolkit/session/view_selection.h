/* View selection: a view or folder name (optionally narrowed by a key or a thread) or a
 * selection formula beginning "SELECT " turned into an ID table of note ids, into entries
 * of a document collection, or, for a view, into the list of its columns. */
#ifndef ZV_TOOLKIT_SESSION_VIEW_SELECTION_H
#define ZV_TOOLKIT_SESSION_VIEW_SELECTION_H

#include "toolkit/session/session.h"
#include "zvp/search.h"
#include "zvp/types.h"

#define SORTED_IDLIST_MAX 16350   /* note ids a sorted selection keeps */
#define ZV_THREAD_KEY "<Thread>"  /* key that selects the thread of a note */
#define ZV_COLLECTION_LIMIT 20032 /* a collection may take no more documents */
#define ZV_ERR_INTERRUPTED 257    /* ControlBreak asked to stop a selection */
#define REPORT_COLUMN_TEXT_SIZE 64

/* One view column; records are zero-filled and linked in column order. */
struct report_column {
    char item_name[REPORT_COLUMN_TEXT_SIZE]; /* at most 63 characters */
    char title[REPORT_COLUMN_TEXT_SIZE];     /* at most 63 characters */
    WORD width;                              /* display width times 4 */
    DWORD font;                              /* display font id */
    report_column *next;
};

/* The state of one selection into a collection, handed to each candidate. */
struct collection_add_context {
    TavixCollection *collection;
    DBHANDLE db;
    DBID db_id;              /* the collection's identity of db (else NSFDbIDGet of db) */
    NOTELINK link;           /* File: db_id; View: zero; Note: the candidate's UNID */
    DWORD start_count;       /* the collection's DocCount when the selection began */
    DWORD skip_remaining;    /* candidates still to pass over (SkipInitial=) */
    DWORD report_interval;   /* ReportInterval=, 0 for none */
    int skip_checks;         /* SkipChecks=Yes: no duplicate test */
};

ZVP_BEGIN_DECLS

/* Note ids of the last sorted selection, in view order (ID table order for a formula), and
 * their number. The array has SORTED_IDLIST_MAX entries; each sorted selection frees the
 * previous one and makes a new one. */
extern NOTEID *sorted_IdList;
extern WORD sorted_IdList_count;
/* Frees sorted_IdList and clears it and its count. */
void ReleaseSortedIdList(void);

/* Selects into a new ID table (*retTable, the caller frees it): a selection formula over the
 * database's documents ("SELECT @All" without a formula), or the view named by selection, all
 * of it, the rows of key, or with key "<Thread>" the thread of *thread. A key that matches
 * nothing gives an empty table and 0. With sorted the ids also go to sorted_IdList. A view
 * collection opened without a key, or while the session holds none, stays open in the
 * session (priv->view_collection); a keyed selection reuses it when it is that view's. */
STATUS ViewSelection(ZADLsiSession *session, DBHANDLE db, const char *selection, const char *key,
                     const NOTEID *thread, DHANDLE *retTable, int sorted);
/* NSFSearch action: inserts a matching note's id into the ID table *(DHANDLE *)context. */
STATUS AddIDUnique(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary);

/* Adds the documents a selection yields to a collection: a full-text query (fullText set),
 * a selection formula, or a view or folder (by UNID, name or mail-folder alias; key and
 * thread as for ViewSelection; LateBinding=Yes makes one view-cursor entry). Reads
 * ReportInterval=, SkipChecks=, LateBinding= and RestrictToForm= from properties. */
STATUS ViewSelectionToCollection(ZADLsiSession *session, TavixCollection *collection, DBHANDLE db,
                                 const char *selection, const char *key, const NOTEID *thread, int fullText,
                                 const char *properties);
/* Offers one candidate (by note id, or 0 when context->link already holds its UNID) to the
 * collection: 20032 when its limits are reached, 257 when ControlBreak interrupts, the open
 * status of a note that does not open, else 0. */
STATUS AddIDToCollection(collection_add_context *context, NOTEID noteId, WORD indentLevel);
/* NSFSearch action: offers a matching note to the collection of the context. */
STATUS AddIDUniqueToCollection(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary);

/* Opens, updates and closes the database's design collection; the status of the open when
 * it fails, else that of the close. */
STATUS RefreshDesignCollection(DBHANDLE db);

/* The columns of a view (a private view first, then a shared one; a name with ';' is tried
 * with them turned into ',' one at a time), or NULL. out (16 bytes) is cleared. */
report_column *GetColumnDataFromView(ZADLsiSession *session, DBHANDLE db, const char *viewName, void *out);
/* Frees every record of the list. */
void CleanupReportColumns(report_column *list);

ZVP_END_DECLS

#endif
