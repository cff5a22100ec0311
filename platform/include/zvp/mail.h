/* Mail and the effective user: handing a note to the router, reading a mail's
 * attachments, and the name the process acts as. (MailParseMailAddress is in zvp/names.h.) */
#ifndef ZVP_MAIL_H
#define ZVP_MAIL_H

#include "zvp/names.h"
#include "zvp/types.h"

/* The local router's mail box, relative to the data directory. */
#define MAIL_BOX_NAME "mail.box"
/* Room for a user name, NUL included. */
#define MAXUSERNAME 256

ZVP_BEGIN_DECLS

/* Hands the note to the router: stores a copy of it as a new document (new note id, new
 * originator id, attachment objects copied along) in the local MAIL_BOX_NAME, which is
 * created when absent. The note itself is left as it is. Raises no Extension Manager event. */
ZVP_API STATUS MailTransferMessageLocal(NOTEHANDLE hNote);

/* The index-th (from 0) "$FILE" item of the note: its item, stored name (nameSize >= 256;
 * cut to 255), file size, attributes, host type and file times. Every out pointer may be
 * NULL. FALSE past the last attachment or for a bad handle. */
ZVP_API BOOL MailGetMessageAttachmentInfo(NOTEHANDLE hNote, WORD index, BLOCKID *retItem, char *name,
                                          DWORD *retSize, WORD *retAttributes, WORD *retHostType,
                                          TIMEDATE *retCreated, TIMEDATE *retModified);

/* The effective user's canonical name into buf (MAXUSERNAME bytes): NOTES.INI ZVPUserName,
 * else ServerName (empty values count as unset), canonicalised as DNCanonicalize does.
 * Neither set: ERR_NO_USER and "". */
ZVP_API STATUS SECKFMGetUserName(char *buf);

ZVP_END_DECLS

#endif
