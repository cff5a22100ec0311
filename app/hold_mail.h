/* Holding mail in the mail box for the add-in task, and releasing it. A held mail has
 * RoutingState "HOLD" (or "DEAD"), the held text as FailureReason, and its previous
 * routing values in ZUVORoutingState and ZUVOFailureReason. */
#ifndef ZV_APP_HOLD_MAIL_H
#define ZV_APP_HOLD_MAIL_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_HELD_TEXT "ZuvoLinks Kalvex - Held for processing"

ZVP_BEGIN_DECLS

/* Holds the mail (the note is not saved); an already held mail, and a MIME mail without a
 * journaling override, stay as they are. tag names the caller in the log line. Returns 0. */
STATUS stop_mail_in_mailbox(JobContext *job, NOTEHANDLE note, int tag);
/* 1 when the note is held mail (ZUVORoutingState present, no $ZUVOJournalStatus, the
 * held text as FailureReason), after releasing it; else 0. */
int check_routing_state(JobContext *job, NOTEHANDLE note);
/* Releases held mail: restores RoutingState and FailureReason (DeadFailureReason for a
 * "DEAD" state), or under ZUVOConflictMethod 1 removes the routing items; the saved
 * items go in both cases. Nothing without ZUVORoutingState. */
void reset_routing_state(JobContext *job, NOTEHANDLE note);

ZVP_END_DECLS

#endif
