// The rendering of a journal record: the per-mail driver converts the job's mail into the
// job's journal note in job mode 11. This program does not hold the driver's MIME
// conversion, so the rendering fails here, logged, and the record is not reported as done.
#include "app/journal.h"
#include "zvp/addin.h"

STATUS ZVRenderJournalRecord(JobContext *) {
    AddInLogMessageText("%s: Journal record cannot be rendered: MIME conversion is not available", 0, gProgramName);
    return ZV_ERR_JOURNAL_RENDERING;
}
