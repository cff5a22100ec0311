// Design element look-ups by note class and design-flag pattern.
#include "import/html/design_lookup.h"

#include "zvp/design.h"
#include "zvp/status.h"

namespace {

// Forms: none of the flags of subforms, pages, resources, XPages and the other elements the
// platform keeps in the form class.
constexpr const char *kFormPattern = "-FQMUGXWy#i:|@0nK;g~%z^";

}  // namespace

int FormExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    NOTEID id = 0;
    if (!name || NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, kFormPattern, &id, 0) != NOERROR) return 0;
    if (retNoteId) *retNoteId = id;
    return 1;
}
