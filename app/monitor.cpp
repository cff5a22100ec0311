/* The mail-box monitor: finds the mail that the hook library held for the task, releases
 * its routing items, renders it with the per-mail driver, saves it and, under the
 * journaling override, writes its journal record. A mail whose rendering fails is not
 * saved, so it stays held in the box for a later cycle; after a bounded number of failed
 * cycles it is released as it came, so that no mail is withheld for good. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "app/hold_mail.h"
#include "app/journal.h"
#include "app/run_job.h"
#include "app/unid_text.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/search.h"

namespace {

/* The job's journaling override for this mail: the process's switches decide, and a
 * change lasts for the process. */
void settle_overrides(PreloadContext *settings) {
    if (!(zuvojournal_override && OSGetEnvironmentLong("ZUVOJournaling") != 0)) settings->journaling_override = 0;
    if (zuvosametime_override == 0) settings->sametime_override = 0;
}

bool journaling_pass_due(const JobContext *job, const PreloadContext *settings) {
    return zuvojournal_override && job->job_mode == ZV_JOB_MONITOR && settings->journaling_override != 0;
}

/* The failed conversions of a held mail are counted in the stored mail itself, so that a
 * restart of the task does not begin the count again. */
constexpr char kFailedCyclesItem[] = "ZUVOFailedCycles";
constexpr WORD kFailedCyclesItemLength = sizeof kFailedCyclesItem - 1;
constexpr int kFailedCyclesBeforeRelease = 3;

/* Counts a failed conversion in the stored mail, which stays held; the last allowed one
 * releases the stored mail as it came instead (its routing items restored, its rich text
 * whole), so that the router delivers it unconverted. The note the conversion changed in
 * memory is not the one saved. True when the mail was released. */
bool count_failed_cycle(JobContext *job, DBHANDLE db, NOTEID id, const char *unid, const char *subject,
                        bool journaling) {
    NOTEHANDLE stored = NULLHANDLE;
    STATUS status = NSFNoteOpenExt(db, id, 0x3000000, &stored);
    int failed = 0;
    if (status == NOERROR) {
        char text[16] = "";
        NSFItemGetText(stored, kFailedCyclesItem, text, sizeof text);
        failed = atoi(text) + 1;
        if (failed < kFailedCyclesBeforeRelease) {
            snprintf(text, sizeof text, "%d", failed);
            NSFItemSetText(stored, kFailedCyclesItem, text, (WORD)strlen(text));
        } else {
            reset_routing_state(job, stored);
            NSFItemDelete(stored, kFailedCyclesItem, kFailedCyclesItemLength);
        }
        status = NSFNoteUpdate(stored, UPDATE_FORCE);
        NSFNoteClose(stored);
    }
    if (status != NOERROR) {
        AddInLogMessageText("%s: Unable to count the failed conversion of email %s '%s'", status, gProgramName, unid,
                            subject);
        return false;
    }
    if (failed < kFailedCyclesBeforeRelease) return false;
    AddInLogMessageText(journaling ? "%s: Email %s '%s' failed to convert in %d cycles; it is released as it came, "
                                     "without its journal record"
                                   : "%s: Email %s '%s' failed to convert in %d cycles; it is released as it came",
                        0, gProgramName, unid, subject, failed);
    return true;
}

/* Writes the journal record of a rendered mail once, then saves the mail. A record that
 * could not be written leaves the mail unsaved, held for a later cycle, which finds the
 * record if it was saved after all; returns the failure. */
STATUS journal_mail(JobContext *job, DBHANDLE db, NOTEHANDLE note, const char *unid) {
    PreloadContext *settings = ZVJobSettings(job);
    char subject[ZV_SUBJECT_SIZE];
    zv_read_subject(note, subject);
    job->job_mode = ZV_JOB_JOURNAL;
    char state[32];
    NSFItemGetText(note, "$ZUVOJournalStatus", state, sizeof state);
    if (strcasecmp(state, "pending") == 0) {
        if (const STATUS journaled = CreateJournalRecord(job, db, note)) {
            AddInLogMessageText("%s: Unable to journal email %s '%s'; it stays held", journaled, gProgramName, unid,
                                subject);
            job->job_mode = ZV_JOB_MONITOR;
            return journaled;
        }
        if (job->debug_level != 0) AddInLogMessageText("%s: Journaled email %s '%s'", 0, gProgramName, unid, subject);
        NSFItemSetText(note, "$ZUVOJournalStatus", "done", 4);
        if (settings->mark_journal_complete) NSFItemSetText(note, "$JournalResponsibility", "0", 1);
    } else if (job->debug_level != 0) {
        AddInLogMessageText("%s: Attempt to journal previously journaled email %s '%s'", 0, gProgramShort, unid,
                            subject);
    }
    STATUS status = NSFNoteUpdate(note, UPDATE_FORCE);
    if (status != NOERROR && job->debug_level != 0)
        AddInLogMessageText("%s: Failed to update email %s '%s'.", status, gProgramName, unid, subject);
    job->job_mode = ZV_JOB_MONITOR;
    return status;
}

/* Releases, renders and saves one held mail; returns the driver's status. */
STATUS process_held_mail(JobContext *job, DBHANDLE db, NOTEID id) {
    PreloadContext *settings = ZVJobSettings(job);
    NOTEHANDLE note = job->note;
    char unid[ZV_UNID_TEXT_SIZE];
    ZVNoteUnidText(note, unid);
    char subject[ZV_SUBJECT_SIZE];
    if (job->debug_level != 0) {
        zv_read_subject(note, subject);
        AddInLogMessageText(zv_body_is_mime(note) ? "%s: Processing MIME email %s '%s'..."
                                               : "%s: Processing rich text email %s '%s'...",
                            0, gProgramName, unid, subject);
    }
    job->event_context = NULL;
    job->from_addin = 1;
    job->mailbox_event = 0;
    job->job_mode = ZV_JOB_MONITOR;
    settle_overrides(settings);
    if (journaling_pass_due(job, settings)) NSFItemSetText(note, "$ZUVOJournalStatus", "pending", 7);
    // The id the mail came with names its journal record; the rendering gives it another.
    ZVNoteJournalMessageId(job, note);
    NSFItemDelete(note, kFailedCyclesItem, kFailedCyclesItemLength);
    // A mail the hook converted already waits for its journal record only. The mark is
    // taken only with a MIME body: a rich-text mail that came with the item from its sender
    // is converted as any other.
    const bool marked = NSFItemDelete(note, ZV_JOURNAL_ONLY_ITEM, sizeof ZV_JOURNAL_ONLY_ITEM - 1) == NOERROR;
    const bool converted = marked && zv_body_is_mime(note);

    STATUS status = converted ? NOERROR : zv_render_document(job, db);

    if (job->debug_level > 1 || status != NOERROR) zv_read_subject(note, subject);
    if (status != NOERROR) {
        /* Not saved: the stored mail keeps its held routing items and is tried again, up to
         * the bound of failed cycles. */
        const bool released = count_failed_cycle(job, db, id, unid, subject, journaling_pass_due(job, settings));
        if (!job->skip_mail && !released)
            AddInLogMessageText("%s: Failed to process for Note 0x%x '%s'; it stays held", status, gProgramShort,
                                (unsigned)id, subject);
        if (job->debug_level != 0)
            AddInLogMessageText("%s: Failed to process email %s '%s'", 0, gProgramName, unid, subject);
        return status;
    }
    if (journaling_pass_due(job, settings)) {
        if (STATUS journaled = journal_mail(job, db, note, unid)) return journaled;
    } else {
        STATUS saved = NSFNoteUpdate(note, UPDATE_FORCE);
        if (saved != NOERROR) {
            if (job->debug_level != 0)
                AddInLogMessageText("%s: Failed to update email %s '%s'", saved, gProgramName, unid, subject);
            return saved;
        }
    }
    if (job->debug_level > 1)
        AddInLogMessageText("%s: Processed and saved Note 0x%x '%s'", 0, gProgramShort, (unsigned)id, subject);
    return NOERROR;
}

}  // namespace

STATUS AddIDUniqueZV(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) {
    if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
    STATUS status = IDInsert(*(DHANDLE *)ctx, match->ID.NoteID, NULL);
    return status == NOERROR ? NOERROR : (STATUS)(status & 0x3FFF);
}

STATUS zv_monitor_mailbox(JobContext *job, DBHANDLE db, DHANDLE *idTable) {
    PreloadContext *settings = ZVJobSettings(job);
    if (settings->multi_process != 0)
        AddInSetStatusText("%s: Monitoring %s", gProgramShort, job->job_name);
    else
        AddInSetStatusText("%s: Monitoring", gProgramShort);
    STATUS status = IDCreateTable(sizeof(NOTEID), idTable);
    if (status != NOERROR) return status;
    status = NSFSearch(db, NULLHANDLE, NULL, 0, NOTE_CLASS_DOCUMENT, NULL, AddIDUniqueZV, idTable, NULL);
    if (status != NOERROR) return status;
    job->document_counter = 0;
    const DWORD entries = IDEntries(*idTable);
    if (entries == 0) return NOERROR;
    if (job->debug_level > 3)
        AddInLogMessageText("%s: Running on '%s' with %d documents", 0, gProgramShort, job->job_name, (int)entries);

    DWORD processed = 0;
    NOTEID id = 0;
    for (BOOL first = TRUE; job->job_state < ZV_JOB_STATE_STOP && IDScan(*idTable, first, &id); first = FALSE) {
        status = NSFNoteOpenExt(db, id, 0x3000000, &job->note);
        if (status != NOERROR) break;
        if (job->debug_level > 2) snprintf(job->process_text, sizeof job->process_text, "AddIn [%0x]", (unsigned)id);
        bool delete_it = false;
        if (check_routing_state(job, job->note)) {
            /* Only mail that was rendered and saved leaves the box for the bit bucket. */
            if (process_held_mail(job, db, id) == NOERROR) {
                ++processed;
                delete_it = settings->send_to_bit_bucket == 1 && job->job_mode == ZV_JOB_MONITOR;
            }
        }
        NSFNoteClose(job->note);
        job->note = NULLHANDLE;
        if (delete_it) {
            NSFNoteDelete(db, id, UPDATE_FORCE);
            if (job->debug_level != 0)
                AddInLogMessageText("%s: Sending email to bit bucket in Message Processor", 0, gProgramName);
        }
        ++job->document_counter;
        if (job->document_counter % 20 == 0 && AddInShouldTerminate()) break;
    }
    if (processed == 0) {
        if (job->debug_level > 3)
            AddInLogMessageText("%s: Adding a delay in %s because no documents were processed", 0, gProgramName,
                                job->job_name);
        AddInIdleDelay(1000);
    }
    return status;
}
