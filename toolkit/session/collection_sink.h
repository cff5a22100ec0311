/* What the view selections need of a document collection (TavixCollection): its counters
 * and limits, the duplicate test, and making document and view-cursor entries. The
 * collection keeps its fields to itself; it fills these entries when it is built, and a
 * selection into a collection refuses to run (257) while any entry is unset. */
#ifndef ZV_TOOLKIT_SESSION_COLLECTION_SINK_H
#define ZV_TOOLKIT_SESSION_COLLECTION_SINK_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct TavixCollectionSink {
    /* DocCount, MaxToAdd, MaxDocs and SkipInitial of the collection. */
    DWORD (*doc_count)(TavixCollection *collection);
    DWORD (*max_to_add)(TavixCollection *collection);
    DWORD (*max_docs)(TavixCollection *collection);
    DWORD (*skip_initial)(TavixCollection *collection);
    /* ProcessedCount: set to 0, and increased by one for each candidate examined. */
    void (*reset_processed)(TavixCollection *collection);
    void (*count_processed)(TavixCollection *collection);
    /* Non-zero when an entry of the collection holds the document of that UNID. */
    int (*exists)(TavixCollection *collection, const UNIVERSALNOTEID *unid);
    /* Appends a document entry (not annotated) for link with that response level. */
    void (*add_document)(TavixCollection *collection, const NOTELINK *link, WORD indentLevel);
    /* Appends a view-cursor entry over the open view, which it then owns; start (may be
     * NULL) is the cursor's start value, key and restrictForm may be empty. Returns 0 when
     * no entry was made (the view is then still the caller's). */
    int (*add_view_cursor)(TavixCollection *collection, HCOLLECTION view, const char *key, const DWORD *start,
                           const NOTELINK *link, const char *restrictForm);
    /* Optional: stores the identity under which the collection registered the database of
     * the fill under way (its current slot's), which the fill's entries then name, and
     * returns non-zero; 0 when it has none. The file at the database's path may say another
     * by now (a file renamed over the path since), and entries naming that one would name
     * no database of the collection. */
    int (*database_id)(TavixCollection *collection, DBID *id);
};

/* Filled by the collection subsystem. */
extern TavixCollectionSink gCollectionSink;

#endif
