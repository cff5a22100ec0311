/* Design element look-ups: does a database hold a design element of a kind under a name,
 * and what is its note id. Each member returns 1 when the element exists (storing its note
 * id when retNoteId is given) and 0 when it does not; every failure of the platform's
 * look-up counts as not found and leaves *retNoteId untouched. How names and aliases match
 * is the platform's. Only ImageResourceExists uses the session.
 *
 * Also here: replacing a design element of another database by a copy of one of these,
 * shared by the XPages dependency scan and the item's design copy. */
#ifndef ZV_IMPORT_HTML_DESIGN_LOOKUP_H
#define ZV_IMPORT_HTML_DESIGN_LOOKUP_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

int XPageExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int ViewExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int FolderExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int ThemeExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int SubformExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int StyleSheetExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int PageExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
/* A JavaScript library: client-side ones when clientSide is non-zero, else server ones. */
int JSLibraryExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId, int clientSide);
int LSLibraryExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
/* A form (not a subform, page or other element kept in the form class). */
int FormExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int FileResourceExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
int CustomControlExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
/* Among shared fields only (the field note class), by name alone. */
int SharedFieldExists(ZADLsiSession *session, DBHANDLE db, const char *name, NOTEID *retNoteId);
/* An image resource. The name may carry a URL query: it is looked up without the part from
 * its last '?' (else its last '!'), so it must be writable; the text is as it was when the
 * call returns. When both size pointers are given, a width or height of 0 is filled from
 * the resource's picture (non-zero values stay); when the picture cannot be read the sizes
 * stay as they were and the result does not change. */
int ImageResourceExists(ZADLsiSession *session, DBHANDLE db, char *name, NOTEID *retNoteId, WORD *width,
                        WORD *height);

ZVP_END_DECLS

/* How replacing a design element of the target by the source's went. */
enum design_replace_outcome {
    DESIGN_REPLACED,       /* the target holds the source's copy and not the old element */
    DESIGN_COPY_FAILED,    /* nothing changed in the target */
    DESIGN_DELETE_FAILED   /* the copy is in the target, and the old element is still there */
};

/* Replaces the target's design note oldId by a copy of the source's note sourceId. The copy
 * comes first, so a failed copy leaves the target's element as it was; the old note is then
 * deleted unless the copy replaced it in place (the platform's copy keeps the UNID and
 * overwrites a note of the same UNID). The ids are handed to the platform's copy as they
 * are. *status receives the failing call's status (0 on success). */
design_replace_outcome ReplaceDesignNote(DBHANDLE source, const TIMEDATE *sourceReplica, NOTEID sourceId,
                                         DBHANDLE target, const DBID *targetId, const TIMEDATE *targetReplica,
                                         NOTEID oldId, STATUS *status);

/* ReplaceDesignNote with the outcome written to the server log (and, with post, to the
 * status-message sink): "Successfully overwrote <kind> '<name>'." or "Attempt to overwrite
 * <kind> '<name>' - copy failed." / "- deletion failed." followed by the status text.
 * kind is the element's kind as it stands inside a sentence ("form", "JS Script Library").
 * Returns the failing call's status, 0 on success. */
STATUS OverwriteDesignElement(DBHANDLE source, const TIMEDATE *sourceReplica, NOTEID sourceId, DBHANDLE target,
                              const DBID *targetId, const TIMEDATE *targetReplica, NOTEID oldId, const char *kind,
                              const char *name, int post);

/* Writes "<Kind> '<name>' exists - not overwritten." to the server log (and, with post, to
 * the status-message sink); kindAtStart is the kind as it begins a sentence. */
void LogDesignElementNotOverwritten(const char *kindAtStart, const char *name, int post);

#endif
