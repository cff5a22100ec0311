// The rendering of a journal record: the per-mail driver converts the job's mail into the
// job's journal note in job mode 11.
#include "app/journal.h"
#include "app/mail_driver.h"

STATUS ZVRenderJournalRecord(JobContext *job) { return process_one_document(job); }
