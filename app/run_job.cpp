/* One cycle of the add-in task's job: run_job picks the database or the mail boxes, and
 * process_documents opens one, takes the property buffer and runs the monitor or the
 * batch run over it. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "app/mail_driver.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "render/mime/directory_answers.h"
#include "render/mime/native_mime_items.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/time.h"
#include "zvp/view.h"

STATUS (*zv_render_mail)(JobContext *job) = process_one_document;

namespace {

/* How long a mail box found missing is left alone before the monitor looks for it again. */
const LONG kMissingBoxSeconds = 60;

bool contains_box(const char *path) { return strcasestr(path, ".box") != NULL; }

/* A box missing at one cycle may be made later: a minute after the count was cut, the
 * boxes it cut are looked for again, so that mail deposited into them is released. */
void look_again_for_missing_boxes(JobContext *job) {
    if (job->mailbox_full_count == 0) return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    if (TimeDateDifference(&now, &job->mailbox_cut_time) < kMissingBoxSeconds) return;
    job->mailbox_count = job->mailbox_full_count;
    job->mailbox_full_count = 0;
}

/* A box that exists but does not open (no permission, a damaged file) holds mail that is
 * not released: that is said, with its cause, whatever the debug level, though only when
 * it is new, not at every cycle. */
void report_box_failure(JobContext *job, WORD number, const char *box, STATUS status) {
    const bool said = job->mailbox_failed == number && job->mailbox_failure == status;
    if (status == NOERROR || status == ZV_ERR_NO_MAILBOX) {
        if (job->mailbox_failed == number) job->mailbox_failure = NOERROR;
        return;
    }
    if (said && job->debug_level == 0) return;
    AddInLogMessageText("%s: Unable to open '%s'. %s", status, gProgramName, box, "Unknown reason");
    job->mailbox_failed = number;
    job->mailbox_failure = status;
}

/* Scans mail1.box onward; a box that does not exist cuts the count to the boxes before it. */
void scan_mailboxes(JobContext *job) {
    for (WORD n = 1; n <= job->mailbox_count && job->job_state < ZV_JOB_STATE_STOP; ++n) {
        char box[32];
        snprintf(box, sizeof box, "mail%d.box", n);
        STATUS status = process_documents(job, box, NULL);
        report_box_failure(job, n, box, status);
        if (status == NOERROR) continue;
        if (job->debug_level != 0 && status == ZV_ERR_NO_MAILBOX)
            AddInLogMessageText("%s: Unable to open '%s'. %s", 0, gProgramName, box, "Disabling this mailbox");
        if (status == ZV_ERR_NO_MAILBOX) {
            if (job->mailbox_full_count == 0) job->mailbox_full_count = job->mailbox_count;
            OSCurrentTIMEDATE(&job->mailbox_cut_time);
            job->mailbox_count = (WORD)(n - 1);
        }
        return;
    }
}

}  // namespace

STATUS zv_render_document(JobContext *job, DBHANDLE db) {
    char *properties = job->property_buffer;
    const char *extra = job->extra_properties;
    job->db = db;
    STATUS status = zv_render_mail(job);
    job->db = NULLHANDLE;
    job->property_buffer = properties;
    job->extra_properties = extra;
    return status;
}

STATUS run_job(JobContext *job, const char *fileName) {
    if (debug > 3)
        AddInLogMessageText("%s: In run_job in child process '%s' with filename '%s'", 0, gProgramName, job->job_name,
                            fileName ? fileName : "");
    /* A monitor runs for as long as the server: each cycle may look the server's host name
     * up again, so a directory that has changed is seen. A batch run keeps it for the run.
     * The senders and recipients looked up are looked up again by each run and cycle. */
    if (job->job_mode == ZV_JOB_MONITOR) ForgetServerHostName();
    ForgetDirectoryAnswers();
    /* A batch run's database is named whatever the length of its name; only the monitor
     * works without a name, over the mail boxes. */
    if (fileName != NULL && (fileName[0] != '\0' || job->job_mode != ZV_JOB_MONITOR)) {
        if (job->job_mode != ZV_JOB_MONITOR && contains_box(fileName)) {
            AddInLogMessageText("%s: Switching off Load mode for '%s'", 0, gProgramName, fileName);
            job->job_mode = ZV_JOB_MONITOR;
        }
        job->calendar_header = 1;
        return process_documents(job, fileName,
                                 job->export_format == ZV_EXPORT_HTM ? ZV_HTML_EXPORT_PROPERTIES : NULL);
    }
    look_again_for_missing_boxes(job);
    if (job->mailbox_count == 0) {
        report_box_failure(job, 0, "mail.box", process_documents(job, "mail.box", NULL));
        return NOERROR;
    }
    scan_mailboxes(job);
    return NOERROR;
}

STATUS process_documents(JobContext *job, const char *path, const char *extraProperties) {
    job->document_counter = 0;
    job->drafts = job->calendar_items = job->sametime_items = job->already_mime = 0;
    job->marked_for_deletion = job->errors = job->skipped = job->converted_from_rich_text = 0;
    job->not_calendar_entries = job->handled_documents = 0;

    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen(path, &db);
    if (status != NOERROR) {
        if (job->job_mode != ZV_JOB_MONITOR) {
            AddInLogMessageText("%s: Failed to load %s.", status, gProgramShort, path);
            // A path is looked for in the data directory: which one that is, is said.
            char directory[MAXPATH] = "";
            if (status == ERR_NOEXIST && path[0] != '/' && OSGetDataDirectory(directory))
                AddInLogMessageText("%s: Database paths are relative to the data directory %s (Directory= in NOTES.INI)",
                                    0, gProgramShort, directory);
            return status;
        }
        return status == ERR_NOEXIST || status == ERR_ITEM_NOT_FOUND ? ZV_ERR_NO_MAILBOX : status;
    }
    tavix_zv_allocation *properties = TavixZVAllocate(job, __LINE__, "ZVServer", ZV_PROPERTY_BUFFER_SIZE);
    if (properties == NULL) {
        AddInLogMessageText("%s: Failed to allocate space for properties", 0, gProgramName);
        NSFDbClose(db);
        return ZV_ERR_NO_PROPERTIES;
    }
    job->property_buffer = (char *)properties->data;
    job->property_buffer[0] = '\0';
    job->extra_properties = extraProperties;

    if (job->job_mode != ZV_JOB_MONITOR && contains_box(path)) {
        AddInLogMessageText("%s: Switching off Load mode for '%s' because it is a mail.box", 0, gProgramName, path);
        job->job_mode = ZV_JOB_MONITOR;
    }
    DHANDLE idTable = NULLHANDLE;
    HCOLLECTION collection = NULLHANDLE;
    if (job->job_mode == ZV_JOB_MONITOR)
        status = zv_monitor_mailbox(job, db, &idTable);
    else
        status = zv_batch_run(job, db, path, &collection);

    TavixZVDeallocate(properties);
    job->property_buffer = NULL;
    job->extra_properties = NULL;
    if (idTable != NULLHANDLE) IDDestroyTable(idTable);
    if (collection != NULLHANDLE) NIFCloseCollection(collection);
    if (job->db == db) job->db = NULLHANDLE;
    NSFDbClose(db);
    return status;
}
