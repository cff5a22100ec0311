// What the MIME writer needs of a document collection, which the collection subsystem
// fills when it is set up. The markers a collection export writes into the bodies it
// joins name database and note handles as numbers; a marker is honoured only for a
// handle the collection says it wrote, so text in a document can never act as a handle.
// An unset entry means that the collection registered nothing.
#pragma once

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct MimeCollectionHooks {
    // Non-zero when the collection wrote this database handle into a "$hDB=" marker.
    int (*owns_database)(TavixCollection *collection, DBHANDLE db);
    // Non-zero when the collection wrote this note handle into a "$hNote=" marker.
    int (*owns_note)(TavixCollection *collection, NOTEHANDLE note);
    // Non-zero when the collection has an ActOnText hook, which then takes the output of
    // a conversion into a caller's buffer whenever the buffer fills.
    int (*has_act_on_text)(TavixCollection *collection);
    // The collection's database for a 1-based database slot; NULLHANDLE when none.
    DBHANDLE (*slot_database)(TavixCollection *collection, WORD slot);
    // Walks the collection's documents in order, opening the database of each entry's
    // slot: visit gets the collection's session, the open database and the document's
    // UNID (entries whose database does not open are passed over). A non-zero result of
    // visit ends the walk and is returned; 0 at the end.
    STATUS (*each_document)(TavixCollection *collection,
                            STATUS (*visit)(void *context, ZADLsiSession *session, DBHANDLE db,
                                            const UNIVERSALNOTEID *unid),
                            void *context);
};
extern MimeCollectionHooks gMimeCollectionHooks;
