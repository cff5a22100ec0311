/* The statistics line that ends a batch run over one database: documents, elapsed time,
 * rate per minute, and the breakdown of the documents that were skipped. */
#include <stdio.h>
#include <string.h>

#include "app/run_job.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

/* Appends ", %ld <singular or plural>" when count is not 0. */
void append_count(char *text, size_t size, DWORD count, const char *one, const char *many) {
    if (count == 0) return;
    size_t used = strlen(text);
    snprintf(text + used, size - used, ", %ld %s", (long)count, count == 1 ? one : many);
}

/* ", %ld was|were <what>" when count is not 0. */
void append_was(char *text, size_t size, DWORD count, const char *what) {
    if (count == 0) return;
    size_t used = strlen(text);
    snprintf(text + used, size - used, ", %ld %s %s", (long)count, count == 1 ? "was" : "were", what);
}

/* The breakdown of the skipped documents into text. */
void build_breakdown(const JobContext *job, const char *database, char *text, size_t size) {
    snprintf(text, size, "DB '%s': Of %ld skipped", database, (long)job->skipped);
    append_count(text, size, job->errors, "was an error", "were errors");
    append_count(text, size, job->drafts, "was a draft", "were drafts");
    append_count(text, size, job->calendar_items, "was a calendar item", "were calendar items");
    append_count(text, size, job->sametime_items, "was a Sametime item", "were Sametime items");
    append_count(text, size, job->not_calendar_entries, "was no calendar entry", "were no calendar entries");
    append_was(text, size, job->already_mime, "already in MIME");
    append_was(text, size, job->marked_for_deletion, "marked for deletion");
    /* Deletion stubs are counted among the skipped ones on their own, so they are taken
     * out of what the named reasons leave unexplained. */
    long explained = (long)job->errors + job->drafts + job->calendar_items + job->sametime_items +
                     job->not_calendar_entries + job->already_mime;
    long rest = (long)job->skipped - explained - (long)job->marked_for_deletion;
    if (rest > 0) append_was(text, size, (DWORD)rest, "unexplained");
}

}  // namespace

void zv_elapsed_text(LONG seconds, char *text, size_t size) {
    if (seconds < 120)
        snprintf(text, size, "%ld seconds", (long)seconds);
    else if (seconds < 3600)
        snprintf(text, size, "%ld:%02ld MM:SS", (long)(seconds / 60), (long)(seconds % 60));
    else
        snprintf(text, size, "%ld:%02ld:%02ld HH:MM:SS", (long)(seconds / 3600), (long)(seconds / 60 % 60),
                 (long)(seconds % 60));
}

LONG zv_milliseconds_since(const TIMEDATE *start) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const long long days = (long long)(now.Innards[1] & TIMEDATE_JULIAN_MASK) -
                           (long long)(start->Innards[1] & TIMEDATE_JULIAN_MASK);
    const long long ticks = days * TICKS_PER_DAY + (long long)now.Innards[0] - (long long)start->Innards[0];
    const long long ms = ticks * (1000 / TICKS_PER_SECOND);
    return ms < 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)ms;
}

void zv_log_statistics(JobContext *job, const char *database, LONG milliseconds) {
    if (job->quiet_pass) return;
    char elapsed[48];
    zv_elapsed_text(milliseconds / 1000, elapsed, sizeof elapsed);
    /* The rate comes from the milliseconds, so that a run shorter than a second has one. */
    long rate = milliseconds > 0 ? (long)((long long)job->document_counter * 60000 / milliseconds) : 0;
    const char *verb = job->job_mode == ZV_JOB_EXPORT ? "exported" : "processed";
    if (job->skipped == 0) {
        AddInLogMessageText("%s: DB '%s'. %ld documents %s in %s (%ld/minute). %ld converted from rich text.", 0,
                            gProgramShort, database, (long)job->document_counter, verb, elapsed, rate,
                            (long)job->converted_from_rich_text);
        return;
    }
    AddInLogMessageText("%s: DB '%s'. %ld documents %s in %s (%ld/minute). %ld converted from rich text. %ld were "
                        "skipped.",
                        0, gProgramShort, database, (long)job->document_counter, verb, elapsed, rate,
                        (long)job->converted_from_rich_text, (long)job->skipped);
    char local[ZV_SCRATCH_SIZE];
    char *text = job->session ? job->session->scratch1 : local;
    build_breakdown(job, database, text, ZV_SCRATCH_SIZE);
    AddInLogMessageText("%s: %s", 0, gProgramShort, text);
}
