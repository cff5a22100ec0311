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
#include "app/mail_driver.h"
#include "app/mail_fate.h"
#include "app/note_items.h"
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

/* What one held mail came to in this cycle. */
struct HeldMail {
    JobContext *job;
    DBHANDLE db;
    NOTEID id;
    char unid[ZV_UNID_TEXT_SIZE];
    char subject[ZV_SUBJECT_SIZE];
    int failedBefore;  /* the failed cycles counted in the stored mail before this one */
};

/* Counts this failed conversion in the stored mail, which stays held. The note the
 * conversion changed in memory is not the one saved. */
STATUS count_failed_cycle(const HeldMail &mail) {
    NOTEHANDLE stored = NULLHANDLE;
    STATUS status = NSFNoteOpenExt(mail.db, mail.id, 0x3000000, &stored);
    if (status == NOERROR) {
        char text[16];
        snprintf(text, sizeof text, "%d", mail.failedBefore + 1);
        zvitems::SetText(stored, ZV_FAILED_CYCLES_ITEM, text);
        status = NSFNoteUpdate(stored, UPDATE_FORCE);
        NSFNoteClose(stored);
    }
    if (status != NOERROR)
        AddInLogMessageText("%s: Unable to count the failed conversion of email %s '%s'", status, gProgramName,
                            mail.unid, mail.subject);
    return status;
}

/* Writes the journal record of the mail as it came: of the stored mail, opened apart, so
 * that what the record's rendering does to the mail in memory is not what is released. */
STATUS journal_as_it_came(const HeldMail &mail) {
    NOTEHANDLE stored = NULLHANDLE;
    STATUS status = NSFNoteOpenExt(mail.db, mail.id, 0x3000000, &stored);
    if (status == NOERROR) {
        mail.job->job_mode = ZV_JOB_JOURNAL;
        status = ZVCreateJournalRecordAsItCame(mail.job, mail.db, stored);
        mail.job->job_mode = ZV_JOB_MONITOR;
        NSFNoteClose(stored);
    }
    return status;
}

/* Writes the journal record of the converted mail; marks the mail journaled when it was
 * saved. A record already marked as written is not written again. */
STATUS journal_converted(const HeldMail &mail, NOTEHANDLE note) {
    JobContext *job = mail.job;
    char state[32] = "";
    NSFItemGetText(note, "$ZUVOJournalStatus", state, sizeof state);
    if (strcasecmp(state, "pending") != 0) {
        if (job->debug_level != 0)
            AddInLogMessageText("%s: Attempt to journal previously journaled email %s '%s'", 0, gProgramShort,
                                mail.unid, mail.subject);
        return NOERROR;
    }
    job->job_mode = ZV_JOB_JOURNAL;
    const STATUS status = CreateJournalRecord(job, mail.db, note);
    job->job_mode = ZV_JOB_MONITOR;
    return status;
}

/* Marks a mail journaled (its record saved). */
void mark_journaled(const PreloadContext *settings, NOTEHANDLE note) {
    NSFItemSetText(note, "$ZUVOJournalStatus", "done", 4);
    if (settings->mark_journal_complete) NSFItemSetText(note, "$JournalResponsibility", "0", 1);
}

/* Releases the stored mail as it came: its routing items restored, its rich text whole,
 * the items of its hold gone; marked journaled when its record was saved. */
STATUS release_as_it_came(const HeldMail &mail, bool journaled) {
    NOTEHANDLE stored = NULLHANDLE;
    STATUS status = NSFNoteOpenExt(mail.db, mail.id, 0x3000000, &stored);
    if (status == NOERROR) {
        reset_routing_state(mail.job, stored);
        ZVDropHoldBookkeeping(stored);
        if (journaled) mark_journaled(ZVJobSettings(mail.job), stored);
        status = NSFNoteUpdate(stored, UPDATE_FORCE);
        NSFNoteClose(stored);
    }
    if (status != NOERROR)
        AddInLogMessageText("%s: Unable to release email %s '%s'; it stays held", status, gProgramName, mail.unid,
                            mail.subject);
    return status;
}

/* Releases, renders and saves one held mail, or leaves it held, or takes it for the bit
 * bucket, as the mail-fate decision says; the mail's place. Discard is left to the caller,
 * which deletes the stored mail once its note is closed. */
ZVPlace process_held_mail(JobContext *job, DBHANDLE db, NOTEID id) {
    PreloadContext *settings = ZVJobSettings(job);
    NOTEHANDLE note = job->note;
    HeldMail mail{job, db, id, "", "", 0};
    ZVNoteUnidText(note, mail.unid);
    if (job->debug_level != 0) {
        zv_read_subject(note, mail.subject);
        AddInLogMessageText(zv_body_is_mime(note) ? "%s: Processing MIME email %s '%s'..."
                                               : "%s: Processing rich text email %s '%s'...",
                            0, gProgramName, mail.unid, mail.subject);
    }
    job->event_context = NULL;
    job->from_addin = 1;
    job->mailbox_event = 0;
    job->job_mode = ZV_JOB_MONITOR;
    job->skip_mail = 0;
    settle_overrides(settings);
    const bool journaling = journaling_pass_due(job, settings);
    if (journaling) NSFItemSetText(note, "$ZUVOJournalStatus", "pending", 7);
    // The id the mail came with names its journal record; the rendering gives it another.
    ZVNoteJournalMessageId(job, note);
    char cycles[16] = "";
    NSFItemGetText(note, ZV_FAILED_CYCLES_ITEM, cycles, sizeof cycles);
    mail.failedBefore = atoi(cycles);
    // A mail the hook converted already waits for its journal record only. The mark is
    // taken only with a MIME body: a rich-text mail that came with the item from its sender
    // is converted as any other.
    const bool marked = zvitems::Present(note, ZV_JOURNAL_ONLY_ITEM);
    const bool converted = marked && zv_body_is_mime(note);
    ZVDropHoldBookkeeping(note);

    const STATUS status = converted ? NOERROR : zv_render_document(job, db);
    // What the rendering came to, read as the hook and the batch runs read it: a call the
    // driver's catch-all ended is a failed conversion, whatever its status.
    const ZVConversion conversion = converted ? ZVConversion::Whole : ZVDriverConversion(job, status, note);

    if (job->debug_level > 1 || conversion != ZVConversion::Whole) zv_read_subject(note, mail.subject);
    ZVMailFacts facts{conversion, journaling ? ZVRecord::Pending : ZVRecord::NotAsked, mail.failedBefore + 1, true};
    const ZVMailSettings given{settings->send_to_bit_bucket == 1, journaling, 0};
    ZVMailFate fate = ZVDecideMailFate(facts, given);
    if (fate.journalFirst) {
        const STATUS journaled = facts.conversion == ZVConversion::Whole ? journal_converted(mail, note)
                                                                         : journal_as_it_came(mail);
        if (journaled != NOERROR)
            AddInLogMessageText("%s: Unable to journal email %s '%s'; it stays held", journaled, gProgramName,
                                mail.unid, mail.subject);
        else if (job->debug_level != 0)
            AddInLogMessageText("%s: Journaled email %s '%s'", 0, gProgramName, mail.unid, mail.subject);
        facts.record = journaled == NOERROR ? ZVRecord::Saved : ZVRecord::Failed;
        fate = ZVDecideMailFate(facts, given);
    }
    const bool journaled = facts.record == ZVRecord::Saved;

    if (fate.countFailure && fate.place == ZVPlace::Hold) {
        /* Not saved: the stored mail keeps its held routing items and is tried again, up to
         * the bound of failed cycles. */
        count_failed_cycle(mail);
        if (facts.record != ZVRecord::Failed)
            AddInLogMessageText("%s: Failed to process for Note 0x%x '%s'; it stays held",
                                status != NOERROR ? status : ZV_ERR_DRIVER_REFUSED, gProgramShort, (unsigned)id,
                                mail.subject);
    }
    if (facts.conversion == ZVConversion::Failed && job->debug_level != 0)
        AddInLogMessageText("%s: Failed to process email %s '%s'", 0, gProgramName, mail.unid, mail.subject);

    switch (fate.place) {
        case ZVPlace::Hold:
            /* A converted mail whose record failed is not saved: it stays held as it was, and
             * a later cycle finds its record if it was saved after all. */
            return ZVPlace::Hold;
        case ZVPlace::ReleaseAsItCame:
            if (facts.conversion == ZVConversion::Skipped)
                AddInLogMessageText("%s: Email %s '%s' is released as it came: the settings exclude it from conversion",
                                    0, gProgramName, mail.unid, mail.subject);
            else
                AddInLogMessageText("%s: Email %s '%s' failed to convert in %d cycles; it is released as it came", 0,
                                    gProgramName, mail.unid, mail.subject, facts.failedCycles);
            return release_as_it_came(mail, journaled) == NOERROR ? ZVPlace::ReleaseAsItCame : ZVPlace::Hold;
        case ZVPlace::Discard:
            if (facts.conversion == ZVConversion::Whole && !journaling && job->debug_level >= 1)
                AddInLogMessageText("%s: Not saving email in Message Processor because destined for bit bucket", 0,
                                    gProgramName);
            return ZVPlace::Discard;
        default:
            break;
    }
    /* Delivered: the converted mail is saved, released, marked journaled when its record
     * was saved. */
    if (journaled) mark_journaled(settings, note);
    const STATUS saved = NSFNoteUpdate(note, UPDATE_FORCE);
    if (saved != NOERROR) {
        if (job->debug_level != 0)
            AddInLogMessageText(journaling ? "%s: Failed to update email %s '%s'." : "%s: Failed to update email %s '%s'",
                                saved, gProgramName, mail.unid, mail.subject);
        return ZVPlace::Hold;
    }
    if (job->debug_level > 1)
        AddInLogMessageText("%s: Processed and saved Note 0x%x '%s'", 0, gProgramShort, (unsigned)id, mail.subject);
    return ZVPlace::Deliver;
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
            /* Only what the mail-fate decision discards leaves the box for the bit bucket:
             * mail rendered, or released as it came, with its record saved when one is asked. */
            const ZVPlace place = process_held_mail(job, db, id);
            if (place != ZVPlace::Hold) ++processed;
            delete_it = place == ZVPlace::Discard && job->job_mode == ZV_JOB_MONITOR;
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
