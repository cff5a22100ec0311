/* Journal records: the memo written into the journaling database for a mail, the copy of
 * a mail's address items from one note to another, and which events may let a mail's own
 * $ZUVOOverride and $ZUVOJournalStatus items decide about its journaling. */
#ifndef ZV_APP_JOURNAL_H
#define ZV_APP_JOURNAL_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_JOURNAL_SETTING_SIZE 131      /* ZUVOJournalingRecipient and its kin, NUL included */
#define ZV_ERR_JOURNAL_RENDERING 257     /* the mail could not be rendered into its record */

ZVP_BEGIN_DECLS

/* Writes the journal record of the mail into the journaling database: a Memo to the
 * journal recipient with the mail's envelope items and its rendering (job mode 11).
 * Returns 0 only when the record was rendered and saved, or when the mail carries a
 * $ZUVOOverride that the job trusts (it needs no record); 546 when the note cannot be
 * created, 263 without a property buffer, else the rendering's or the save's status. The
 * record is saved also after a failed rendering, so that its envelope is kept. A mail whose
 * record the database holds already gets no second one (0). The job's database, note,
 * journal note, flags, property buffer and mode are as the caller left them afterwards. */
STATUS CreateJournalRecord(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail);
/* The journal record of a mail released as it came, unconverted: as CreateJournalRecord,
 * but a mail that cannot be rendered into its record gets a record that carries its rich
 * text as it came (its Body and $FILE items copied unchanged) beside the envelope. 0 only
 * when the record was saved (or was there already). */
STATUS ZVCreateJournalRecordAsItCame(JobContext *job, DBHANDLE journalDb, NOTEHANDLE mail);
/* Item of a mail the hook converted and then held because its journal record could not be
 * saved: the add-in task writes the record without running the conversion again. */
#define ZV_JOURNAL_ONLY_ITEM "$ZUVOJournalOnly"
/* Item of a journal record that names its mail: the mail's key (ZVJournalMailKey). */
#define ZV_JOURNAL_MAIL_ITEM "$ZUVOJournalMail"
#define ZV_JOURNAL_MAIL_KEY_SIZE sizeof(((JobContext *)0)->journal_message_id)

/* Notes the mail's $MessageID in the job (empty when it has none), before the rendering of
 * the mail gives it an id of its own: its journal record is named after the id it came
 * with, which a deposit tried again carries as well. The callers that journal a mail note
 * it before they render it. */
void ZVNoteJournalMessageId(JobContext *job, NOTEHANDLE mail);
/* The text that names a mail to its journal record (at most size - 1 bytes and a NUL): the
 * $MessageID the job noted, else the mail's universal id as 32 hex digits. */
void ZVJournalMailKey(const JobContext *job, NOTEHANDLE mail, char *key, WORD size);
/* The universal id of the journal record of the mail: a record is found by its mail, so a
 * mail is journaled once however often it is tried again. A deposit tried again is a new
 * note with a universal id of its own but the same $MessageID: the id derives from the
 * $MessageID the job noted, else from the mail's universal id (as every record of earlier
 * versions did; those are still found by the mail). */
void ZVJournalRecordUnid(const JobContext *job, NOTEHANDLE mail, UNID *record);
/* Copies every SendTo, CopyTo, BlindCopyTo, EnterSendTo, EnterCopyTo, EnterBlindCopyTo,
 * Principal, Recipients and IntendedRecipient item of source to destination. Returns 0. */
STATUS copy_envelope_items(NOTEHANDLE source, NOTEHANDLE destination);
/* Renders the job's mail into its journal note (job->journal_note) in job mode 11. */
STATUS ZVRenderJournalRecord(JobContext *job);

/* 1 when a mail's own $ZUVOOverride and $ZUVOJournalStatus may decide about its journaling
 * in this event: eventId is the Extension Manager event (0 for the add-in task's own work),
 * processKind the process kind text ("Client", "Server", "Router", ...). A mail event
 * (EM_MAILSENDNOTE, EM_NSFNOTEUPDATEMAILBOX) raised in a "Client" process carries what the
 * user put into the mail: 0. Every other event and the add-in task: 1. */
int ZVJournalItemsTrusted(WORD eventId, const char *processKind);
/* Removes $ZUVOOverride and $ZUVOJournalStatus from the mail when the event does not trust
 * them, before any check reads them; 1 when something was removed, else 0. */
int ZVDropUntrustedJournalItems(NOTEHANDLE mail, WORD eventId, const char *processKind);
/* The trust of the job's mail: the add-in task's (from-add-in) work trusts the items;
 * otherwise the job's mail event in the process kind of this process. */
int ZVJobTrustsJournalItems(const JobContext *job);

ZVP_END_DECLS

#endif
