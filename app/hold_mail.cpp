// Holding mail in the mail box and releasing it: the routing items a held mail carries,
// and the saved values that restore it.
#include "app/hold_mail.h"

#include <cstdio>
#include <cstring>

#include "app/journal.h"
#include "app/message_store.h"
#include "app/note_items.h"
#include "app/unid_text.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr WORD kStateSize = 100;   // routing states are read up to 99 bytes
constexpr WORD kReasonSize = 256;  // failure reasons up to 255

using zvitems::Delete;
using zvitems::Present;
using zvitems::SetText;

bool BodyIsMime(NOTEHANDLE note) {
    WORD type = 0;
    return NSFItemInfo(note, "Body", 4, nullptr, &type, nullptr, nullptr) == NOERROR && type == TYPE_MIME_PART;
}

}  // namespace

// The current routing values are read first, then overwritten with those of the hold, and finally
// stored in the two saved items from which reset_routing_state restores them.
STATUS stop_mail_in_mailbox(JobContext *job, NOTEHANDLE note, int tag) {
    const PreloadContext *settings = ZVJobSettings(job);
    const bool dead = settings && settings->use_dead_msgs;
    const bool journalingOverride = settings && settings->journaling_override;

    char state[kStateSize];
    char reason[kReasonSize];
    NSFItemGetText(note, "RoutingState", state, sizeof state);
    NSFItemGetText(note, "FailureReason", reason, sizeof reason);

    // A second hold must stop here: it would save the hold's own values over the original ones,
    // and a later release would then restore the hold.
    if (zvhelpers::EqualsNoCase(state, dead ? "DEAD" : "HOLD") && zvhelpers::EqualsNoCase(reason, ZV_HELD_TEXT))
        return 0;
    const bool mime = BodyIsMime(note);
    if (!journalingOverride && mime) return 0;

    if (job && job->debug_level >= 1) {
        char unid[ZV_UNID_TEXT_SIZE];
        char subject[81];
        ZVNoteUnidText(note, unid);
        NSFItemGetText(note, "Subject", subject, sizeof subject);
        AddInLogMessageText(mime ? "%s: Holding MIME email %s '%s' for processing [%d]"
                                 : "%s: Holding rich text email %s '%s' for processing [%d]",
                            0, gProgramName, unid, subject, tag);
    }
    Delete(note, "$KeepPrivate");
    if (dead) {
        SetText(note, "RoutingState", "DEAD");
        SetText(note, "DeadFailureReason", ZV_HELD_TEXT);
        SetText(note, "FailureReason", ZV_HELD_TEXT);
    } else {
        SetText(note, "RoutingState", "HOLD");
        SetText(note, "FailureReason", ZV_HELD_TEXT);
        Delete(note, "DeadFailureReason");
    }
    // The saved state also marks the mail as held: without this item reset_routing_state does
    // nothing and ShowsHold answers false.
    SetText(note, ZV_HELD_ROUTING_STATE_ITEM, state);
    SetText(note, ZV_HELD_FAILURE_REASON_ITEM, reason);
    return 0;
}

void reset_routing_state(JobContext *job, NOTEHANDLE note) {
    if (!Present(note, ZV_HELD_ROUTING_STATE_ITEM)) return;
    const PreloadContext *settings = ZVJobSettings(job);
    // Under method 1 the saved values are not used: the routing items are simply removed.
    if (settings && settings->conflict_method == 1) {
        Delete(note, "RoutingState");
        Delete(note, "DeadFailureReason");
        Delete(note, "FailureReason");
    } else {
        char state[kStateSize];
        char reason[kReasonSize];
        NSFItemGetText(note, ZV_HELD_ROUTING_STATE_ITEM, state, sizeof state);
        NSFItemGetText(note, ZV_HELD_FAILURE_REASON_ITEM, reason, sizeof reason);
        SetText(note, "RoutingState", state);
        SetText(note, "FailureReason", reason);
        // DeadFailureReason goes only with a "DEAD" state; for another state, the one a dead hold
        // wrote has to be removed.
        if (zvhelpers::EqualsNoCase(state, "DEAD"))
            SetText(note, "DeadFailureReason", reason);
        else
            Delete(note, "DeadFailureReason");
    }
    // The saved items go last, after their values have been read. Once they are gone, another call
    // returns at the first test.
    Delete(note, ZV_HELD_ROUTING_STATE_ITEM);
    Delete(note, ZV_HELD_FAILURE_REASON_ITEM);
}

namespace {

// The mail shows a hold of this system: its saved routing values and the held text.
bool ShowsHold(NOTEHANDLE note) {
    if (!Present(note, ZV_HELD_ROUTING_STATE_ITEM)) return false;
    // The held text is 38 characters long, so this buffer holds it whole; a longer reason is cut
    // but still compares unequal.
    char reason[kStateSize];
    NSFItemGetText(note, "FailureReason", reason, sizeof reason);
    return std::strcmp(reason, ZV_HELD_TEXT) == 0;
}

}  // namespace

// A mail with $ZUVOJournalStatus is not released here, even if it shows a hold.
int check_routing_state(JobContext *job, NOTEHANDLE note) {
    if (Present(note, "$ZUVOJournalStatus") || !ShowsHold(note)) return 0;
    reset_routing_state(job, note);
    return 1;
}

namespace {

// Removes the bookkeeping items; true when there was one.
bool DropBookkeeping(NOTEHANDLE note) {
    bool dropped = false;
    // Delete stands before the || so that it runs for each item; the other way round, the first
    // success would skip the remaining deletions.
    for (const char *item : {ZV_FAILED_CYCLES_ITEM, ZV_JOURNAL_ONLY_ITEM, ZV_MSGSTORE_COPY_ITEM})
        dropped = Delete(note, item) == NOERROR || dropped;
    return dropped;
}

}  // namespace

void ZVDropHoldBookkeeping(NOTEHANDLE note) { DropBookkeeping(note); }

int ZVDropHeldMailItems(JobContext *job, NOTEHANDLE note) {
    bool dropped = false;
    // The release must come before the loop below, since it reads the saved values that the loop
    // deletes. Saved items without the held text are just deleted, and RoutingState stays as it
    // is.
    if (ShowsHold(note)) {
        reset_routing_state(job, note);
        dropped = true;
    }
    for (const char *item : {ZV_HELD_ROUTING_STATE_ITEM, ZV_HELD_FAILURE_REASON_ITEM})
        dropped = Delete(note, item) == NOERROR || dropped;
    // DropBookkeeping is called first so that it runs even when something was dropped already.
    return DropBookkeeping(note) || dropped ? 1 : 0;
}
