// Services of the engine whose work later parts of the toolkit build. Until then each
// reports that it is not available (never success) and changes nothing; the file that
// builds a service removes its stand-in here.
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/field_checksum.h"
#include "toolkit/chunk/item_copy.h"

STATUS CopyRTItem(TavixRTItem *source, TavixRTItem *, DWORD) {
    return ReportUnavailable(source ? source->session : nullptr, "Copying a rich-text item");
}

STATUS CalculateCRC(NOTEHANDLE, const char *, char *output, WORD, WORD) {
    if (output) output[0] = 0;
    return ReportUnavailable(gSession_, "The field checksum");
}
