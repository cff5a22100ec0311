/* Design element look-ups: does a database hold a design element of a kind under a name,
 * and what is its note id. Each member returns 1 when the element exists (storing its note
 * id when retNoteId is given) and 0 when it does not; every failure of the platform's
 * look-up counts as not found and leaves *retNoteId untouched. */
#ifndef ZV_IMPORT_HTML_DESIGN_LOOKUP_H
#define ZV_IMPORT_HTML_DESIGN_LOOKUP_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* A form (not a subform, page or other element kept in the form class). */
int FormExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);

ZVP_END_DECLS

#endif
