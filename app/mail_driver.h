/* The per-mail rendering driver: turns one mail into its MIME form, in place in the note
 * (monitor, conversion runs, the hook library), into export files or into a journal
 * record, and then stamps, saves, forwards or archives it. */
#ifndef ZV_APP_MAIL_DRIVER_H
#define ZV_APP_MAIL_DRIVER_H

#include "app/context.h"
#include "app/mail_fate.h"
#include "zvp/types.h"

#define ZV_ERR_DRIVER_REFUSED 257      /* the doclink step refused the mail */
#define ZV_ERR_DRIVER_TERMINATE 673    /* the platform asked the task to terminate */
#define ZV_ERR_NOT_EXPORTED 11722      /* an export of the mail failed: nothing of it was left */
#define ZV_PROPERTY_BUFFER_SIZE 2048   /* bytes of job->property_buffer the driver writes */

class TavixRTItem;

ZVP_BEGIN_DECLS

/* The kind of process: 1 in a client, where only the add-in task's own calls render. */
extern int kittype;

/* Renders the job's mail (job->db, job->note) by the job's mode, building its property
 * text in job->property_buffer (ZV_PROPERTY_BUFFER_SIZE bytes). Returns 257 when the
 * doclink step refuses the mail, 673 when the task must terminate, else the status of
 * the last step that recorded one. A convert run's mail is saved when whole (0 also when
 * its save failed: the run counts it); the monitor's is not saved here: the monitor saves
 * what the mail-fate decision delivers. What the call came to is ZVDriverConversion's
 * reading, never the status alone: a call the catch-all ended returns 0 too. */
STATUS process_one_document(JobContext *job);
/* What the driver's call on the job came to (ZVClassifyConversion), from its status, the
 * job's state and skip flag after it, and the hold items of note, the mail it rendered. */
ZVConversion ZVDriverConversion(const JobContext *job, STATUS status, NOTEHANDLE note);
/* Tests only (NULL in the programs): called inside the driver's catch-all once the mail is
 * converted, where an internal error of the rendering would strike; a test raises one there. */
extern void (*zv_driver_test_fault)(JobContext *job);
/* 1 with the form note opened into *formNote and the custom-form database left open in
 * job->customform_db when a custom-form database holds the form; 0 otherwise. */
int CustomFormExists(JobContext *job, NOTEHANDLE *formNote, const char *formName);
/* Puts the message-store notice ahead of the item's body: the configured lines for the
 * recipient mix, a link to the copy (copyUnid, the copy routine's universal-id text) and the
 * link message with the reason (may be empty). Nothing when no copy was saved ("-"). */
/* 1 for the mail forms ("Memo", "Reply", "SimplifiedReply", "Appointment", "Notice",
 * "TaskNotice", "(ReplyNotice)", any letter case); 0 for any other form or none. */
int ZVIsMailForm(const char *form);
/* 1 for the forms an iCalendar export writes ("Appointment", "Task", "JournalEntry", any
 * letter case); 0 for any other form or none. */
int ZVIsCalendarExportForm(const char *form);
/* 1 when the note carries a stored form ($Body, $Body_StoredForm or $TITLE). */
int ZVHasStoredForm(NOTEHANDLE note);
/* 1 when the message-store flags select the reason named by digit ('1' signed mail, '5'
 * stored forms): a first character '*' or '+' selects every reason. */
int ZVMessageStoreFlagsAsk(const PreloadContext *settings, char digit);
/* Deletes the item with its default chunk (NULL: nothing). */
void ZVDeleteItem(TavixRTItem *item);
/* Deletes the item and binds a new one of the job's session to a new blank Body of the
 * note; NULL, logged, when the new item cannot be made. */
TavixRTItem *ZVRecreateBlankBody(JobContext *job, TavixRTItem *item, NOTEHANDLE note);
void ZVInsertMessageStoreNotice(JobContext *job, TavixRTItem *item, WORD mix, const char *copyUnid,
                                const char *reason);

ZVP_END_DECLS

#endif
