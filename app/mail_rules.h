/* Rules applied to a mail before it is rendered: the ZUVOReplyToOptions actions on its
 * addressing items, the priority override with its subject tag, and the directory look-up
 * of a person's item that the journal records use as well. */
#ifndef ZV_APP_MAIL_RULES_H
#define ZV_APP_MAIL_RULES_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_REPLY_TO_OPTIONS_MAX 10 /* option characters read from ZUVOReplyToOptions */
#define ZV_INET_ADDRESS_SIZE 132   /* a looked-up Internet address, NUL included */

ZVP_BEGIN_DECLS

/* Applies the actions of ZUVOReplyToOptions (read on every call) to the mail, one option
 * character after another. Nothing when it is unset, or when the add-in task renders the
 * mail in a job mode other than 0. */
void apply_reply_to_options(JobContext *job, NOTEHANDLE note);
/* Under ZUVOOverridePriority: deletes Importance, and for a Subject that begins with the
 * high-priority tag (without regard to case) and is longer, sets Importance to "1" and
 * removes the tag from the Subject. */
void apply_priority_rules(JobContext *job, NOTEHANDLE note);
/* Looks the name up in the directory ("$Users") and copies the first value of item of its
 * first match into buffer (size bytes). 1 when a non-empty value was found, else 0. */
int LookupJournalRecipient(JobContext *job, const char *name, const char *item, char *buffer, WORD size);

ZVP_END_DECLS

#endif
