/* The add-in task's jobs: the mail-box monitor and the batch runs over one database, the
 * document filter of the batch runs and the statistics line that ends them. */
#ifndef ZV_APP_RUN_JOB_H
#define ZV_APP_RUN_JOB_H

#include "app/context.h"
#include "zvp/search.h"
#include "zvp/types.h"

#define ZV_ERR_NO_PROPERTIES 263   /* the property buffer could not be had */
#define ZV_ERR_NO_RULE 546         /* the scope's rule is not in NOTES.INI */
#define ZV_ERR_NO_MAILBOX 11721    /* a monitored mail box does not exist */
#define ZV_PROPERTY_BUFFER_SIZE 2048
#define ZV_HTML_EXPORT_PROPERTIES \
    " FormulaTrue=none ImageMD5AsName=YES AttachmentHandling=DISK ImageHandling=DISK ImageResourceToDisk=Yes "

ZVP_BEGIN_DECLS

/* The per-mail step of the runs: process_one_document; tests put their own in its place. */
extern STATUS (*zv_render_mail)(JobContext *job);

/* One cycle of the job: the named database or box, else the mail boxes mail1.box onward
 * (mail.box when none is left). */
STATUS run_job(JobContext *job, const char *fileName);
/* The monitor (job mode 0) or the batch run of the job's scope over one database. */
STATUS process_documents(JobContext *job, const char *path, const char *extraProperties);
/* NSFSearch callback of the all and rule scopes; ctx is the JobContext. It passes over the
 * documents that -start: and -skip:existing name; the search ends at the -max: count. */
STATUS process_document_by_noteid(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *summary);
/* NSFSearch callback of the monitor: adds each match to the ID table *ctx. */
STATUS AddIDUniqueZV(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *summary);
/* 1 when a batch run passes over the document (counted by reason), else 0. */
int filter_out_document(JobContext *job, NOTEHANDLE note);
/* Adds the time zone of the job's note to the job's time-zone list. Returns 0. */
STATUS AddToICSTimeZones(JobContext *job);

/* The two halves of process_documents over an open database. */
STATUS zv_monitor_mailbox(JobContext *job, DBHANDLE db, DHANDLE *idTable);
STATUS zv_batch_run(JobContext *job, DBHANDLE db, const char *path, HCOLLECTION *collection);

/* Hands the job's open note of db to the per-mail step, then clears the job's database
 * and puts its property texts back as they were. The step's status. */
STATUS zv_render_document(JobContext *job, DBHANDLE db);
/* The Subject, or "<No Subject Found>", into subject (ZV_SUBJECT_SIZE bytes). */
#define ZV_SUBJECT_SIZE 256
void zv_read_subject(NOTEHANDLE note, char *subject);
/* 1 when the note's Body is a MIME part. */
int zv_body_is_mime(NOTEHANDLE note);

/* "%ld seconds", "%ld:%02ld MM:SS" or "%ld:%02ld:%02ld HH:MM:SS" into text. */
void zv_elapsed_text(LONG seconds, char *text, size_t size);
/* Milliseconds from start to now (0 when the clock went back). */
LONG zv_milliseconds_since(const TIMEDATE *start);
/* Logs the run's statistics line for the database (elapsed milliseconds), and its
 * breakdown of skipped ones. */
void zv_log_statistics(JobContext *job, const char *database, LONG milliseconds);

ZVP_END_DECLS

#endif
