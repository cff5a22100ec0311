#include "app/hold_mail.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "toolkit/session/log_capture.h"

namespace {

class HoldMail : public zvtest::AppFixture {
protected:
    NOTEHANDLE Mail(const char *state, const char *reason) {
        NOTEHANDLE n = NewNote();
        if (state) SetText(n, "RoutingState", state);
        if (reason) SetText(n, "FailureReason", reason);
        SetText(n, "$KeepPrivate", "1");
        SetText(n, "Subject", "Quarterly figures");
        return n;
    }
};

TEST_F(HoldMail, HoldThenReleaseRoundTripsTheRoutingItems) {
    job.debug_level = 1;
    NOTEHANDLE n = Mail("TRANSFER", "Waiting for the router");
    LogCapture log;
    EXPECT_EQ(stop_mail_in_mailbox(&job, n, 1135), 0);
    EXPECT_EQ(Text(n, "RoutingState"), "HOLD");
    EXPECT_EQ(Text(n, "FailureReason"), ZV_HELD_TEXT);
    EXPECT_EQ(Text(n, "ZUVORoutingState"), "TRANSFER");
    EXPECT_EQ(Text(n, "ZUVOFailureReason"), "Waiting for the router");
    EXPECT_FALSE(Present(n, "$KeepPrivate"));
    EXPECT_FALSE(Present(n, "DeadFailureReason"));
    ASSERT_EQ(log.with("Holding rich text email").size(), 1u);
    EXPECT_NE(log.lines[0].find("'Quarterly figures' for processing [1135]"), std::string::npos);

    // Holding again keeps what the mail had before the first hold.
    stop_mail_in_mailbox(&job, n, 1);
    EXPECT_EQ(Text(n, "ZUVORoutingState"), "TRANSFER");

    EXPECT_EQ(check_routing_state(&job, n), 1);
    EXPECT_EQ(Text(n, "RoutingState"), "TRANSFER");
    EXPECT_EQ(Text(n, "FailureReason"), "Waiting for the router");
    EXPECT_FALSE(Present(n, "ZUVORoutingState"));
    EXPECT_FALSE(Present(n, "ZUVOFailureReason"));
    EXPECT_EQ(check_routing_state(&job, n), 0);
}

TEST_F(HoldMail, DeadMessages) {
    settings.use_dead_msgs = 1;
    NOTEHANDLE n = Mail("DEAD", "No route to host");
    stop_mail_in_mailbox(&job, n, 1);
    EXPECT_EQ(Text(n, "RoutingState"), "DEAD");
    EXPECT_EQ(Text(n, "DeadFailureReason"), ZV_HELD_TEXT);
    EXPECT_EQ(Text(n, "ZUVOFailureReason"), "No route to host");
    reset_routing_state(&job, n);
    EXPECT_EQ(Text(n, "RoutingState"), "DEAD");
    EXPECT_EQ(Text(n, "DeadFailureReason"), "No route to host");
}

TEST_F(HoldMail, MailThatIsNotHeld) {
    // A MIME mail waits for nobody unless journaling is overridden.
    NOTEHANDLE mime = Mail(nullptr, nullptr);
    const char part[24] = {};
    ASSERT_EQ(NSFItemAppend(mime, 0, "Body", 4, TYPE_MIME_PART, part, sizeof part), 0);
    stop_mail_in_mailbox(&job, mime, 1);
    EXPECT_FALSE(Present(mime, "ZUVORoutingState"));
    settings.journaling_override = 1;
    stop_mail_in_mailbox(&job, mime, 1);
    EXPECT_EQ(Text(mime, "RoutingState"), "HOLD");

    // The held text in another case, or a journal status, is not held mail.
    NOTEHANDLE other = Mail("HOLD", "zuvolinks kalvex - held for processing");
    SetText(other, "ZUVORoutingState", "");
    EXPECT_EQ(check_routing_state(&job, other), 0);
    NOTEHANDLE journaled = Mail(nullptr, nullptr);
    stop_mail_in_mailbox(&job, journaled, 1);
    SetText(journaled, "$ZUVOJournalStatus", "pending");
    EXPECT_EQ(check_routing_state(&job, journaled), 0);
}

TEST_F(HoldMail, ReleaseWithoutSavedStateOrUnderTheConflictMethod) {
    NOTEHANDLE n = Mail(nullptr, nullptr);
    stop_mail_in_mailbox(&job, n, 1);
    EXPECT_EQ(Text(n, "ZUVORoutingState"), "");
    reset_routing_state(&job, n);
    EXPECT_TRUE(Present(n, "RoutingState"));
    EXPECT_EQ(Text(n, "RoutingState"), "");

    settings.conflict_method = 1;
    NOTEHANDLE c = Mail("TRANSFER", "x");
    stop_mail_in_mailbox(&job, c, 1);
    reset_routing_state(&job, c);
    for (const char *item : {"RoutingState", "FailureReason", "DeadFailureReason", "ZUVORoutingState"})
        EXPECT_FALSE(Present(c, item)) << item;
}

// What a mail event removes before it reads anything: every item that lives only while a
// mail is held in one box, whoever wrote it; a hold of this system is released first, to the
// routing values it saved; the items that travel with a mail by design stay.
TEST_F(HoldMail, AMailEventDropsTheItemsOfAHold) {
    const char *const travel[] = {"$ZUVOOverride", "$ZUVOJournalStatus", "ZuvoLinksStamp", "$ZUVOVersion"};
    const char *const held[] = {"ZUVORoutingState", "ZUVOFailureReason", "ZUVOFailedCycles", "$ZUVOJournalOnly",
                                "ZUVOMessageStoreCopy"};
    struct Case {
        const char *what;
        bool hold;           // held by stop_mail_in_mailbox first
        const char *state;   // RoutingState afterwards
        const char *reason;  // FailureReason afterwards
    } cases[] = {
        // A sender's forgeries: removed, the routing items as the sender left them.
        {"forged", false, "TRANSFER", "Waiting for the router"},
        // A mail held before (deposited again): released to what it had, not left held
        // without the items that release it.
        {"held", true, "TRANSFER", "Waiting for the router"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NOTEHANDLE n = Mail("TRANSFER", "Waiting for the router");
        if (c.hold) stop_mail_in_mailbox(&job, n, 1);
        for (const char *item : held)
            if (!Present(n, item)) SetText(n, item, "0123456789ABCDEF|00112233445566778899AABBCCDDEEFF|1|x");
        for (const char *item : travel) SetText(n, item, "kept");
        EXPECT_EQ(ZVDropHeldMailItems(&job, n), 1);
        for (const char *item : held) EXPECT_FALSE(Present(n, item)) << item;
        for (const char *item : travel) EXPECT_EQ(Text(n, item), "kept") << item;
        EXPECT_EQ(Text(n, "RoutingState"), c.state);
        EXPECT_EQ(Text(n, "FailureReason"), c.reason);
        EXPECT_EQ(ZVDropHeldMailItems(&job, n), 0);
    }
}

}  // namespace
