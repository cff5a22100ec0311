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

/* Item of a held mail that records the message-store copy made of it: the store's replica
 * id, the copy's universal id, the recipient mix and the reason, separated by '|'. A mail
 * tried again in a later cycle links to that copy instead of being copied again; the item
 * goes when the mail leaves the box. */
#define ZV_MSGSTORE_COPY_ITEM "ZUVOMessageStoreCopy"
#define ZV_MSGSTORE_REASON_SIZE 64

/* A message-store copy as the mail records it. */
struct ZVStoreCopy {
    char replica[ZV_REPLICA_TEXT_SIZE];
    char unid[ZV_UNID_TEXT_SIZE];
    WORD mix;
    char reason[ZV_MSGSTORE_REASON_SIZE];
};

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

/* Records the saved copy in the mail (in memory; the caller saves). */
void ZVRecordMessageStoreCopy(NOTEHANDLE mail, const ZVStoreCopy *copy);
/* 1 with *copy filled when the mail records a copy whole, else 0. */
int ZVRecordedMessageStoreCopy(NOTEHANDLE mail, ZVStoreCopy *copy);
/* Puts the copy that from records into to (nothing when from records none). */
void ZVCarryMessageStoreCopy(NOTEHANDLE from, NOTEHANDLE to);

ZVP_END_DECLS

#endif
