/* Message-store copies: a mail copied into a message-store (or trace) database with a
 * $Readers item built from its sender and recipients, people and groups resolved through
 * the directory. */
#ifndef ZV_APP_MESSAGE_STORE_H
#define ZV_APP_MESSAGE_STORE_H

#include "app/context.h"
#include "app/unid_text.h"
#include "zvp/types.h"

#define ZV_READER_NAME_SIZE 257  /* a name handed to lookup_name_to_readers, NUL included */
#define ZV_DEPARTMENTS_SIZE 1024 /* the departments text of a job-title look-up */

/* Item by which earlier versions recorded the message-store copy of a held mail in the mail:
 * no longer written nor read (the copy is found by the mail's identity), only removed. */
#define ZV_MSGSTORE_COPY_ITEM "ZUVOMessageStoreCopy"

ZVP_BEGIN_DECLS

/* Copies the mail into the target database when the recipient domains ask for it (*mix,
 * may be NULL, receives the recipient mix): signed or sealed mail as a note copy with a new
 * originator id, other mail as a new note with its items; then $Readers, PostedDate and
 * $MsgStoreReason (reason, "Unknown" when NULL or empty). unidText (ZV_UNID_TEXT_SIZE
 * bytes) receives the saved copy's universal id, "-" when no copy was saved. trace names
 * the target "Trace" instead of "Message Store" in messages. Returns 0 when no copy is
 * asked for, else the status of the creation or of the save; a copy short of an item or of
 * a reader is not saved, and its failure is returned. */
STATUS copy_document_to_database(JobContext *job, NOTEHANDLE mail, DBHANDLE target, int trace, char *unidText,
                                 const char *reason, WORD *mix);
/* Copies every item of the mail into the new note of the target database, except $Readers;
 * $FILE items through copy_file_object. Failures are logged and the walk goes on; a $FILE
 * item whose value is damaged is left out. 0, or the first other failure (the copy is then
 * not whole and is not to be saved). */
STATUS copy_all_items(JobContext *job, NOTEHANDLE mail, DBHANDLE target, NOTEHANDLE copy);
/* Copies the attachment whose $FILE value (type word first, length bytes) is given, with
 * its object, from the source database into the new note: only OLE objects (host types
 * 0x0100, 0x0600, 0x0700); other attachments give 0 and no copy. Otherwise the status. */
STATUS copy_file_object(DBHANDLE source, DBHANDLE target, NOTEHANDLE copy, BLOCKID value, DWORD length);
/* Builds the copy's $Readers from the mail's sender and the names of its address items, and
 * writes $ZUVOVersion. Returns 0, or the status of the first reader that could not be
 * written (the copy is then not to be saved: others could read it). */
STATUS copy_all_names_to_readers(JobContext *job, NOTEHANDLE mail, NOTEHANDLE copy);
/* Looks name (ZV_READER_NAME_SIZE bytes) up and adds to the copy's $Readers what the
 * directory gives: a person's full name, a group's name or its members (nested groups under
 * ZUVOAllowNestedGroups, each once, at most ZV_GROUP_DEPTH_MAX deep). With jobTitle the
 * person's full name replaces name instead, and departments (ZV_DEPARTMENTS_SIZE bytes, may
 * be NULL) receives the person's departments when the job title is ZUVOSpecialJobTitle.
 * 0 when something was added (or the person found), 1028 when not, or the look-up's
 * failure. */
STATUS lookup_name_to_readers(JobContext *job, NOTEHANDLE copy, char *name, char *departments, int jobTitle);

/* The universal id of the message-store copy of a held mail, named after the mail's identity
 * in its mail box (the box's replica id, the mail's universal id and its note id there): a
 * copy is found again by its mail, whatever a cycle failed to save, and no sender can name
 * another mail's copy. */
void ZVStoreCopyUnid(NOTEHANDLE mail, UNID *copy);
/* The one message-store copy of a held mail: when the recipient domains ask for one (*mix,
 * may be NULL, receives the recipient mix), the copy of the mail that any of the job's open
 * message stores holds (the job's current store first; a store that holds it becomes the
 * current one), else a new copy in the current store (copy_document_to_database), named by
 * ZVStoreCopyUnid. unidText (ZV_UNID_TEXT_SIZE bytes) receives the copy's universal id, "-"
 * when there is none. The status of the copy made, 0 when none was asked or one was found. */
STATUS ZVCopyOncePerMail(JobContext *job, NOTEHANDLE mail, char *unidText, const char *reason, WORD *mix);

ZVP_END_DECLS

#endif
