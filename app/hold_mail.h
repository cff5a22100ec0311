/* Holding mail in the mail box for the add-in task, and releasing it. A held mail has
 * RoutingState "HOLD" (or "DEAD"), the held text as FailureReason, and its previous
 * routing values in ZUVORoutingState and ZUVOFailureReason. */
#ifndef ZV_APP_HOLD_MAIL_H
#define ZV_APP_HOLD_MAIL_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_HELD_TEXT "ZuvoLinks Kalvex - Held for processing"
/* The routing values a held mail had before its hold. */
#define ZV_HELD_ROUTING_STATE_ITEM "ZUVORoutingState"
#define ZV_HELD_FAILURE_REASON_ITEM "ZUVOFailureReason"
/* The failed conversions of a held mail the monitor has counted, kept in the stored mail so
 * that a restart of the task does not begin the count again. */
#define ZV_FAILED_CYCLES_ITEM "ZUVOFailedCycles"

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

/* Removes the bookkeeping items that live only while a mail is held in one box (its failed
 * cycles, the mark of a mail held for its journal record only, the message-store copy record
 * of earlier versions); the hold's routing items are reset_routing_state's. */
void ZVDropHoldBookkeeping(NOTEHANDLE note);
/* At the start of a mail event, before any check reads them: a mail arriving at a mail box
 * carries none of the items of a hold, whoever wrote them, since the add-in task obeys them
 * (a forged failed-cycle count would release a mail unconverted, a forged hold would have the
 * task take it). A mail that shows a hold of this system (ZUVORoutingState and the held text)
 * is released from it first, its routing items as they were before the hold, so that the
 * event decides about it afresh and it is never left held without the items that release
 * it. The items that travel with a mail by design ($ZUVOOverride, $ZUVOJournalStatus,
 * ZuvoLinksStamp, $ZUVOVersion) stay. 1 when something was removed, else 0. */
int ZVDropHeldMailItems(JobContext *job, NOTEHANDLE note);

ZVP_END_DECLS

#endif
