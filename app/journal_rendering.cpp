// The rendering of a journal record: the per-mail driver converts the job's mail into the
// job's journal note in job mode 11. A rendering the driver's catch-all ended is a failure
// whatever its status, so that no record is saved with a cut rendering.
#include "app/journal.h"
#include "app/mail_driver.h"
#include "zvp/status.h"

STATUS ZVRenderJournalRecord(JobContext *job) {
    const STATUS status = process_one_document(job);
    if (status == NOERROR && ZVDriverConversion(job, status, job->note) == ZVConversion::Failed)
        return ZV_ERR_JOURNAL_RENDERING;
    return status;
}
