// The header block of the file and caller-buffer targets: the mailbox "From " line, the
// mail's header lines taken from its items, and the journal header cache. Not built yet:
// the message goes out without them, and the log says so.
#include "render/mime/mime_conversion.h"
#include "toolkit/chunk/chunk_actions.h"

STATUS WriteMimeHeaderBlock(mime_conversion *c) {
    return ReportUnavailable(c->session, "The header lines of an exported message");
}
