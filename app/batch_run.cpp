/* The batch runs of the add-in task (load, convert, export, archive, forward) over one
 * database: every document, the documents of a NOTES.INI rule, one document by its
 * universal id, or the documents of a view, each handed to the per-mail driver unless the
 * filter passes it over. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "app/mail_driver.h"
#include "app/mail_outputs.h"
#include "app/run_job.h"
#include "app/unid_text.h"
#include "app/zv_helpers.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/environment.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/search.h"
#include "zvp/time.h"
#include "zvp/view.h"

namespace {

#define ZV_OPEN_FLAGS 0x3000000

LONG seconds_since(const TIMEDATE *start) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return TimeDateDifference(&now, start);
}

/* A walk that ends before its last document on a stop request or a user's interrupt is
 * marked in the job: its run's output is not whole, and must not replace an earlier one. */
void mark_stopped(JobContext *job) { job->stopped_early = 1; }

bool interrupted(JobContext *job) {
    WORD stop = ControlBreak ? ControlBreak() : 0;
    if (stop) AddInLogMessageText("%s: Interrupted by user!", 0, gProgramShort);
    if (stop) mark_stopped(job);
    return stop != 0;
}

/* A stop request (a termination signal, the stop file) ends every scope's walk before its
 * next document, so that the output ends after a whole one; the run's statistics follow
 * with the counts so far. */
bool terminating(JobContext *job) {
    if (!AddInShouldTerminate()) return false;
    AddInLogMessageText("%s: Terminated!", 0, gProgramShort);
    mark_stopped(job);
    return true;
}

void copy_unid(JobContext *job, const ORIGINATORID *oid) {
    job->unid.File = oid->File;
    job->unid.Note = oid->Note;
}

/* A mail that did not reach its output is no exported, forwarded or archived mail: an
 * export file that could not be opened or written, an export whose rendering failed, a
 * forward the router did not take, an archive copy the target did not take (or a mail that
 * failed before it; a mail the doclink step refused is a skip, and counted as one). It
 * counts as skipped for an error, so that the run's statistics and its end say so. */
void count_failed_output(JobContext *job, STATUS result) {
    bool failed = false;
    if (job->job_mode == ZV_JOB_EXPORT)
        failed = result == ZV_ERR_FILE_IO || result == ZV_ERR_NOT_EXPORTED;
    else if (job->job_mode == ZV_JOB_FORWARD || job->job_mode == ZV_JOB_ARCHIVE)
        failed = result != NOERROR && result != ZV_ERR_DRIVER_REFUSED && result != ZV_ERR_DRIVER_TERMINATE;
    if (!failed) return;
    ++job->errors;
    ++job->skipped;
}

/* With -skip:existing and an output directory: whether the export file of the document is
 * there already: the file the export writes for it (its universal id and ".eml", or ".htm"
 * for the htm and mht exports, which write a MIME message into it); the mbox and calendar
 * exports, which write no file per document, look for the ".eml" file. */
bool output_exists(JobContext *job, DBHANDLE db, const ORIGINATORID *oid) {
    if (!ZVJobSettings(job)->skip_existing_files || !job->output_directory[0]) return false;
    char unid[ZV_UNID_TEXT_SIZE];
    get_unid_text(&oid->File, &oid->Note, unid, 0, 0);
    const bool htm = job->export_format == ZV_EXPORT_HTM || job->export_format == ZV_EXPORT_MHT;
    // The document's own file, as the run names it (a second document of the universal id
    // from another database has a name of its own).
    const std::string name = ZVExportFileName(job, db, unid);
    if (name.empty()) return false;
    const std::string file = std::string(job->output_directory) + name + (htm ? ".htm" : ".eml");
    return access(file.c_str(), F_OK) == 0;
}

/* Hands the open note (job->note) to the driver unless the filter passes it over, or (in
 * a search, `startApplies`) it is one of the first documents that -start: passes over.
 * Returns the driver's status (0 for a document passed over). */
STATUS process_open_note(JobContext *job, DBHANDLE db, bool startApplies) {
    const bool mime = zv_body_is_mime(job->note);
    if (filter_out_document(job, job->note)) return NOERROR;
    if (startApplies && job->passed_over < job->start_after) {
        // Not counted, as in a view walk: the run's documents begin after these.
        ++job->passed_over;
        --job->document_counter;
        return NOERROR;
    }
    if (!mime) ++job->converted_from_rich_text;
    ++job->handled_documents;
    const STATUS result = zv_render_document(job, db);
    count_failed_output(job, result);
    if (job->debug_level > 1 || job->report_interval == 1) {
        char subject[ZV_SUBJECT_SIZE];
        zv_read_subject(job->note, subject);
        AddInLogMessageText("%s:  %s document %ld. Subject: %s", 0, gProgramShort,
                            job->job_mode == ZV_JOB_CONVERT ? "Converted" : "Processed",
                            (long)job->document_counter + 1, subject);
    }
    return result;
}

/* The formula of a rule: its text as a selection, ended with an empty text constant. */
void rule_formula(const char *rule, char *formula, size_t size) {
    if (strcasestr(rule, "SELECT ") != NULL)
        snprintf(formula, size, "%s; \"\"", rule);
    else
        snprintf(formula, size, "SELECT %s; \"\"", rule);
}

struct search_run {
    JobContext *job;
    DBHANDLE db;
    bool maximum_reached;  // or the export folder failed: the search ended, no failure of its own
};

/* Ends the search with a status of its own once the run's maximum of documents has been
 * handed on, as a view walk ends, or once the export folder failed. */
const STATUS kMaximumReached = 1;

STATUS search_match(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *summary) {
    search_run *run = (search_run *)ctx;
    JobContext *job = run->job;
    if (job->max_documents && job->handled_documents >= job->max_documents) {
        run->maximum_reached = true;
        return kMaximumReached;
    }
    job->db = run->db;
    STATUS status = process_document_by_noteid(job, match, summary);
    job->db = NULLHANDLE;
    if (job->output_folder_failed) {
        run->maximum_reached = true;
        return kMaximumReached;
    }
    return status;
}

STATUS search_scope(JobContext *job, DBHANDLE db, const char *path, const TIMEDATE *start) {
    FORMULAHANDLE formula = NULLHANDLE;
    if (job->scope == 2) {
        char variable[160];
        snprintf(variable, sizeof variable, "ZUVOScope%s", job->scope_name);
        char rule[132] = "";
        OSGetEnvironmentString(variable, rule, sizeof rule - 1);
        if (rule[0] == '\0') {
            AddInLogMessageText("%s: Unable to find '%s' rule in NOTES.INI", 0, gProgramName, variable);
            return ZV_ERR_NO_RULE;
        }
        char text[300];
        rule_formula(rule, text, sizeof text);
        WORD length = 0;
        STATUS error = 0;
        STATUS status = NSFFormulaCompile(NULL, 0, text, (WORD)strlen(text), &formula, &length, &error, NULL,
                                          NULL, NULL, NULL);
        if (status != NOERROR) {
            AddInLogMessageText("%s: Unable to use '%s' rule. '%s' does not compile", status, gProgramName, variable,
                                text);
            return status;
        }
    }
    search_run run = {job, db, false};
    STATUS status = NSFSearch(db, formula, NULL, 17, 0x8001, NULL, search_match, &run, NULL);
    // A walk ended by a stop request is no failure, as in a view walk.
    if (status == ZV_ERR_DRIVER_TERMINATE) mark_stopped(job);
    if (run.maximum_reached || status == ZV_ERR_DRIVER_TERMINATE) status = NOERROR;
    if (formula != NULLHANDLE) OSMemFree(formula);
    if (status != NOERROR)
        AddInLogMessageText("%s: Unable to process documents in this scope for %s", status, gProgramName, path);
    zv_log_statistics(job, path, zv_milliseconds_since(start));
    return status;
}

STATUS one_document(JobContext *job, DBHANDLE db) {
    if (terminating(job)) return NOERROR;
    ++job->document_counter;
    NOTEID id = 0;
    ORIGINATORID oid{};
    STATUS status = NSFDbGetNoteInfoByUNID(db, &job->unid, &id, &oid, NULL, NULL);
    if (status == NOERROR) status = NSFNoteOpenExt(db, id, ZV_OPEN_FLAGS, &job->note);
    if (status != NOERROR) {
        ++job->skipped;
        ++job->errors;
        AddInLogMessageText("%s: Unable to open note by unid.", status, gProgramShort);
        return status;
    }
    copy_unid(job, &oid);
    job->draft_flag = 0;
    const STATUS result = process_open_note(job, db, false);
    NSFNoteClose(job->note);
    job->note = NULLHANDLE;
    // The driver gave way to a stop request (its output waited for a reader, say): the run
    // was stopped, as a walk over many documents says when it stops before the next one.
    if (result == ZV_ERR_DRIVER_TERMINATE) {
        AddInLogMessageText("%s: Terminated!", 0, gProgramShort);
        mark_stopped(job);
    }
    return NOERROR;
}

/* One entry of a view walk; false when the walk must stop. */
bool view_entry(JobContext *job, DBHANDLE db, const char *path, NOTEID id, DWORD position, DWORD inBatch,
                DWORD batchSize, DWORD roundup, const TIMEDATE *start, STATUS *status) {
    if (job->max_documents && job->document_counter >= job->max_documents) return false;
    if (id & NOTEID_CATEGORY) {
        AddInLogMessageText("%s: #%ld is deleted.", 0, gProgramShort, (long)position);
        return true;
    }
    if (interrupted(job)) return false;
    if (terminating(job)) {
        *status = ZV_ERR_DRIVER_TERMINATE;
        return false;
    }
    ORIGINATORID oid{};
    if (NSFDbGetNoteInfo(db, id, &oid, NULL, NULL) != NOERROR) {
        AddInLogMessageText("%s: Unable to find #%ldth note with note id 0x%xd.", 0, gProgramShort, (long)position,
                            (unsigned)id);
        return true;
    }
    if (output_exists(job, db, &oid)) return true;
    char unid[ZV_UNID_TEXT_SIZE];
    get_unid_text(&oid.File, &oid.Note, unid, 0, 0);
    STATUS opened = NSFNoteOpenExt(db, id, ZV_OPEN_FLAGS, &job->note);
    if (opened != NOERROR) {
        // Counted as the other scopes count it: a note the run could not read fails the run.
        ++job->skipped;
        ++job->errors;
        AddInLogMessageText("%s: Unable to open #%ldth note with note id 0x%xd.", opened, gProgramShort,
                            (long)position, (unsigned)id);
        return true;
    }
    if (job->job_mode <= 4 && zv_body_is_mime(job->note)) {
        NSFNoteClose(job->note);
        job->note = NULLHANDLE;
        return true;
    }
    job->draft_flag = 0;
    copy_unid(job, &oid);
    char subject[ZV_SUBJECT_SIZE];
    zv_read_subject(job->note, subject);
    if (job->debug_level > 1 || job->report_interval == 1)
        AddInLogMessageText("%s:  Loading document %ld from '%s'. Note: 0x%x Subject: %s", 0, gProgramShort,
                            (long)job->document_counter + 1, path, (unsigned)id, subject);
    if (filter_out_document(job, job->note)) {
        if (job->debug_level != 0)
            AddInLogMessageText(zv_body_is_mime(job->note)
                                    ? "%s: Skipped MIME email %s '%s' because recipients filtered out"
                                    : "%s: Skipped rich text email %s '%s' because recipients filtered out",
                                0, gProgramName, unid, subject);
        NSFNoteClose(job->note);
        job->note = NULLHANDLE;
        return true;
    }
    STATUS result = NOERROR;
    const bool passing_over = job->passed_over < job->start_after;
    if (passing_over) {
        ++job->passed_over;
    } else {
        if (!zv_body_is_mime(job->note)) ++job->converted_from_rich_text;
        result = zv_render_document(job, db);
    }
    if (result == 673) {
        *status = 673;
        if (job->debug_level != 0) AddInLogMessageText("%s: Terminated", 0, gProgramShort);
        // The driver saw the stop request: the walk says so as at its own check.
        if (!terminating(job)) mark_stopped(job);
    } else if (result != NOERROR) {
        // A failed export folder has said why once, for the run.
        if (!job->output_folder_failed)
            AddInLogMessageText("%s: Failed to process load logic for Note 0x%x '%s'", result, gProgramShort,
                                (unsigned)id, subject);
        count_failed_output(job, result);
    }
    if (!passing_over) {
        ++job->document_counter;
        if (roundup && job->document_counter % roundup == 0 && job->session) TavixFreeUpExcess(job->session, 1, 0);
        if (job->report_interval && (job->document_counter % job->report_interval == 0 || job->debug_level > 1))
            AddInLogMessageText("%s: Loaded %ld documents from '%s' (%d/%d in current batch). %ld seconds elapsed.",
                                0, gProgramShort, (long)job->document_counter, path, (int)inBatch, (int)batchSize,
                                (long)seconds_since(start));
    }
    NSFNoteClose(job->note);
    job->note = NULLHANDLE;
    if (job->document_counter && job->document_counter % 100 == 0) {
        if (terminating(job)) return false;
        AddInSetStatusText("%s: Loading %s at doc#%ld", gProgramShort, job->job_name, (long)job->document_counter);
    }
    return *status != 673 && !job->output_folder_failed;
}

STATUS view_scope(JobContext *job, DBHANDLE db, const char *path, TIMEDATE *start, DWORD roundup,
                  HCOLLECTION *collection) {
    const char *view = job->view_name[0] ? job->view_name : "($All)";
    NOTEID viewId = 0;
    STATUS status = NIFFindDesignNoteExt(db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
    if (status != NOERROR) {
        AddInLogMessageText("%s: Unable to open %s view for '%s'", status, gProgramName,
                            job->view_name[0] ? job->view_name : "All Documents", path);
        return status;
    }
    AddInLogMessageText("%s: Opening the %s view for loading in %s...", 0, gProgramShort, view, path);
    status = NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, collection, NULL, NULL, NULL, NULL);
    if (status != NOERROR) {
        AddInLogMessageText("%s: Failed to open collection", status, gProgramShort);
        return status;
    }
    job->skipped = 0;
    COLLECTIONPOSITION position{};
    bool first = true;
    WORD signal = SIGNAL_MORE_TO_DO;
    while (signal & SIGNAL_MORE_TO_DO) {
        DHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        status = NIFReadEntries(*collection, &position, first ? 0 : NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT,
                                0xFFFFFFFF, READ_MASK_NOTEID, &buffer, NULL, NULL, &returned, &signal);
        if (status != NOERROR) {
            AddInLogMessageText("%s: Failed to read collection...", status, gProgramShort);
            return status;
        }
        if (first) OSCurrentTIMEDATE(start);
        first = false;
        if (buffer == NULLHANDLE) break;
        AddInLogMessageText("%s: Cycling through batch of %ld documents...", 0, gProgramShort, (long)returned);
        const NOTEID *ids = (const NOTEID *)OSLockObject(buffer);
        bool go_on = true;
        for (DWORD i = 0; go_on && i < returned && job->job_state < ZV_JOB_STATE_STOP; ++i)
            go_on = view_entry(job, db, path, ids[i], i + 1, i + 1, returned, roundup, start, &status);
        OSUnlockObject(buffer);
        OSMemFree(buffer);
        if (!go_on || status == 673 || job->job_state >= ZV_JOB_STATE_STOP) break;
        if (job->max_documents && job->document_counter >= job->max_documents) break;
    }
    if (status == 673) status = NOERROR;
    zv_log_statistics(job, path, zv_milliseconds_since(start));
    AddInSetStatusText("%s: Loaded '%s'.", gProgramShort, path);
    return status;
}

}  // namespace

STATUS process_document_by_noteid(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) {
    JobContext *job = (JobContext *)ctx;
    job->draft_flag = 0;
    if (match->SERetFlags & SE_FSTUB) {
        if (match->NoteClass & NOTE_CLASS_NOTIFYDELETION) {
            ++job->document_counter;
            ++job->skipped;
            ++job->marked_for_deletion;
        }
        return NOERROR;
    }
    if (!(match->SERetFlags & SE_FMATCH)) return NOERROR;
    if (ControlBreak) {
        WORD stop = ControlBreak();
        if (stop) {
            AddInLogMessageText("%s: Interrupted by user!", 0, gProgramShort);
            mark_stopped(job);
            return stop;
        }
    }
    if (terminating(job)) return ZV_ERR_DRIVER_TERMINATE;
    if (output_exists(job, job->db, &match->OriginatorID)) return NOERROR;
    ++job->document_counter;
    DBHANDLE db = job->db;
    STATUS status = NSFNoteOpenExt(db, match->ID.NoteID, ZV_OPEN_FLAGS, &job->note);
    if (status != NOERROR) {
        ++job->skipped;
        ++job->errors;
        AddInLogMessageText("%s: Unable to open #%ldth note with note id 0x%xd.", status, gProgramShort,
                            (long)job->document_counter, (unsigned)match->ID.NoteID);
        return NOERROR;
    }
    copy_unid(job, &match->OriginatorID);
    process_open_note(job, db, true);
    job->db = db;
    NSFNoteClose(job->note);
    job->note = NULLHANDLE;
    if (job->report_interval && job->document_counter % job->report_interval == 0)
        AddInLogMessageText("%s: %ld documents checked so far, of which %ld were converted and %ld skipped.", 0,
                            gProgramShort, (long)job->document_counter, (long)job->converted_from_rich_text,
                            (long)job->skipped);
    return NOERROR;
}

STATUS zv_batch_run(JobContext *job, DBHANDLE db, const char *path, HCOLLECTION *collection) {
    /* The add-in task processes these mails as the monitor does: the driver saves what it
     * converted, forwards it or copies it to the archive. */
    job->event_context = NULL;
    job->from_addin = 1;
    job->mailbox_event = 0;
    TIMEDATE start;
    OSCurrentTIMEDATE(&start);
    char roundup_text[11] = "";
    OSGetEnvironmentString("ZUVOMemoryRoundup", roundup_text, 10);
    DWORD roundup = roundup_text[0] ? strtoul(roundup_text, NULL, 10) : 500;
    AddInSetStatusText("%s: Loading %s", gProgramShort, job->job_name);
    job->failed_saves = 0;
    STATUS status;
    switch (job->scope) {
    case 1:
    case 2:
        status = search_scope(job, db, path, &start);
        break;
    case 4:
        status = one_document(job, db);
        break;
    default:
        status = view_scope(job, db, path, &start, roundup, collection);
        break;
    }
    // The statistics count the converted mails whether or not their save succeeded: the
    // ones that were not saved are named apart, and fail the run.
    if (job->failed_saves)
        AddInLogMessageText("%s: DB '%s': %ld %s not saved", 0, gProgramShort, path, (long)job->failed_saves,
                            job->failed_saves == 1 ? "mail was" : "mails were");
    return status;
}
