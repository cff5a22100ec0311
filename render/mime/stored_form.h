// Removal of a form stored in a note: the design items of the form and its subforms
// ("$Body", "$Info", "$Fields", scripts, actions and their "_StoredForm" and
// "_StoredSubformN" copies), optionally the data items the stored form listed, and an
// ordinary form named for the note.
#pragma once

#include "toolkit/session/session.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

// Removes the stored form from the note in memory. properties: RemoveFields=Yes also
// deletes the items the form's field lists name (with keepMailItems, the mail's address,
// subject and body items stay); Form= names the form given to a note without "Form".
// Returns the status of the last platform call (setting "Form", else the deletion of
// "$$ScriptName"; 546 when the note had none).
STATUS UnstoreFormInternal(ZADLsiSession *session, NOTEHANDLE note, const char *properties, int keepMailItems);

ZVP_END_DECLS
