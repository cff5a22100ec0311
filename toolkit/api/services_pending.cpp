// Item services whose work later parts of the toolkit build. Until then each reports that
// it is not available (never success) and changes nothing; the file that builds a service
// removes its stand-in here.
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"

STATUS TavixRTItem::ConvertFromMIMEBackend(NOTEHANDLE, const char *, const char *, DWORD, const char *, WORD) {
    return ReportUnavailable(session, "Converting a MIME body to rich text");
}
