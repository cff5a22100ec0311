// The mail-box monitor: held mail is released, rendered and saved once; a failed rendering
// leaves it held; the bit bucket takes only what was processed; missing boxes cut the scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/hold_mail.h"
#include "app/run_job.h"
#include "app_fixture.h"
#include "support/other_user.h"
#include "toolkit/session/log_capture.h"
#include "zvp/addin.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

STATUS gRenderStatus = NOERROR;

// Counts its renderings in the mail itself, so that a mail rendered twice shows it.
STATUS CountRendering(JobContext *job) {
    char count[16] = "";
    NSFItemGetText(job->note, "Rendered", count, sizeof count);
    std::string next = std::to_string(std::atoi(count) + 1);
    NSFItemSetText(job->note, "Rendered", next.data(), static_cast<WORD>(next.size()));
    return gRenderStatus;
}

class Monitor : public zvtest::AppFixture {
protected:
    Monitor() : driver(zv_render_mail) {
        zv_render_mail = CountRendering;
        gRenderStatus = NOERROR;
        job.mailbox_count = 10;
        job.debug_level = 1;
    }
    ~Monitor() override { zv_render_mail = driver; }

    // A mail in the box, held for the task when `held`.
    static void Deposit(DBHANDLE box, const std::string &subject, bool held) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(box, &n), 0);
        SetText(n, "Subject", subject);
        SetText(n, "RoutingState", "TRANSFER");
        if (held) HoldForTask(n);
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NSFNoteClose(n);
    }

    // How many mails of the box were rendered; safe beside the fixture's own handles.
    static int Rendered(DBHANDLE box) {
        std::vector<NOTEID> ids;
        NSFSearch(
            box, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
                static_cast<std::vector<NOTEID> *>(ctx)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        int rendered = 0;
        for (NOTEID id : ids) {
            NOTEHANDLE n = 0;
            if (NSFNoteOpen(box, id, 0, &n) != NOERROR) continue;
            rendered += Text(n, "Rendered") == "1";
            NSFNoteClose(n);
        }
        return rendered;
    }

    STATUS (*const driver)(JobContext *);
};

TEST_F(Monitor, HeldMailIsReleasedRenderedAndSavedAndMissingBoxesCutTheScan) {
    DBHANDLE box1 = NewDatabase("mail1.box");
    NewDatabase("mail2.box");
    Deposit(box1, "Held one", true);
    Deposit(box1, "Not held", false);
    LogCapture log;
    EXPECT_EQ(run_job(&job, ""), 0);
    EXPECT_EQ(job.mailbox_count, 2);
    EXPECT_EQ(log.with("Disabling this mailbox").size(), 1u);

    std::vector<NOTEHANDLE> docs = Documents(box1);
    ASSERT_EQ(docs.size(), 2u);
    for (NOTEHANDLE n : docs) {
        if (Text(n, "Subject") == "Held one") {
            EXPECT_EQ(Text(n, "Rendered"), "1");
            EXPECT_EQ(Text(n, "RoutingState"), "TRANSFER");
            EXPECT_FALSE(Present(n, "ZUVORoutingState"));
        } else {
            EXPECT_FALSE(Present(n, "Rendered"));
        }
    }
    // The released mail is not held any more: a second cycle renders nothing.
    run_job(&job, "");
    for (NOTEHANDLE n : Documents(box1)) EXPECT_NE(Text(n, "Rendered"), "2");
}

// A box missing when the monitor looked is looked for again a minute later: mail deposited
// into it meanwhile is released.
TEST_F(Monitor, ABoxMadeLaterIsFoundAgain) {
    TIMEDATE start{};
    OSCurrentTIMEDATE(&start);
    const auto at = [&](DWORD seconds) {  // the clock that many seconds after the start
        constexpr DWORD kTicksPerDay = 8640000;
        TIMEDATE t = start;
        const DWORD ticks = t.Innards[0] + seconds * 100;
        t.Innards[0] = ticks % kTicksPerDay;
        t.Innards[1] += ticks / kTicksPerDay;  // the day is the low part of the second word
        ZVPTestFixClock(&t);
    };
    at(0);
    EXPECT_EQ(run_job(&job, ""), 0);  // no mail1.box: the monitor falls back to mail.box
    EXPECT_EQ(job.mailbox_count, 0);
    DBHANDLE box1 = NewDatabase("mail1.box");
    Deposit(box1, "Deposited later", true);
    at(30);
    run_job(&job, "");
    EXPECT_FALSE(Present(Documents(box1)[0], "Rendered")) << "looked again before a minute passed";
    at(61);
    run_job(&job, "");
    EXPECT_EQ(Text(Documents(box1)[0], "Rendered"), "1");
    EXPECT_EQ(job.mailbox_count, 1);  // mail2.box is still missing
    ZVPTestFixClock(nullptr);
}

// A box the task may not open holds mail that is not released: its cause is said, once
// and whatever the debug level, not at every cycle.
TEST_F(Monitor, ABoxThatDoesNotOpenIsSaidOnceWithItsCause) {
    NewDatabase("mail1.box");
    zvtest::OpenToOthers(env.dir());
    ASSERT_EQ(chmod(env.path("mail1.box").c_str(), 0), 0);
    job.debug_level = 0;
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  LogCapture log;
                  for (int cycle = 0; cycle < 3; ++cycle) run_job(&job, "");
                  const std::vector<std::string> expected{
                      "ZuvoLinks MsgProc: Unable to open 'mail1.box'. Unknown reason: Permission denied"};
                  return log.lines == expected ? "" : ::testing::PrintToString(log.lines);
              }),
              "");
}

TEST_F(Monitor, FailedRenderingLeavesTheMailHeldAndLogged) {
    DBHANDLE box = NewDatabase("mail1.box");
    Deposit(box, "Will fail", true);
    gRenderStatus = 257;
    LogCapture log;
    run_job(&job, "");
    EXPECT_EQ(log.with("'Will fail'; it stays held").size(), 1u);
    std::vector<NOTEHANDLE> docs = Documents(box);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(Text(docs[0], "FailureReason"), ZV_HELD_TEXT);
    EXPECT_EQ(Text(docs[0], "ZUVORoutingState"), "TRANSFER");
    EXPECT_FALSE(Present(docs[0], "Rendered"));

    gRenderStatus = NOERROR;
    run_job(&job, "");
    EXPECT_EQ(Text(Documents(box)[0], "Rendered"), "1");
}

// A mail whose conversion fails in every cycle is not withheld for good: the failed cycles
// are counted in the stored mail (so a restarted task goes on counting), and the third
// releases the mail as it came, its rich text whole, with a line. A mail that fails once
// and then converts keeps no count.
TEST_F(Monitor, AMailThatAlwaysFailsIsReleasedAsItCameAfterThreeCycles) {
    DBHANDLE box = NewDatabase("mail1.box");
    const std::string text = "rich text as it came";
    const std::string body = std::string("\x01\x00", 2) + text;  // the value, type word first
    for (const char *subject : {"Always fails", "Fails once"}) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(box, &n), 0);
        SetText(n, "Subject", subject);
        SetText(n, "RoutingState", "TRANSFER");
        ASSERT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, text.data(), static_cast<DWORD>(text.size())), 0);
        HoldForTask(n);
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NSFNoteClose(n);
    }
    // The conversion cuts the body in memory, then fails: always, or the first time only.
    static int calls[2];
    calls[0] = calls[1] = 0;
    zv_render_mail = [](JobContext *j) -> STATUS {
        const bool always = Text(j->note, "Subject") == "Always fails";
        if (!always && calls[1]++ > 0) return CountRendering(j);
        calls[0] += always;
        NSFItemDelete(j->note, "Body", 4);
        SetText(j->note, "Body", "cut");
        return STATUS(ERR_MEMORY);
    };
    const auto mail = [&](const char *subject) {
        for (NOTEHANDLE n : Documents(box))
            if (Text(n, "Subject") == subject) return n;
        return NOTEHANDLE(0);
    };
    LogCapture log;
    for (const char *count : {"1", "2"}) {
        run_job(&job, "");
        NOTEHANDLE n = mail("Always fails");
        EXPECT_EQ(Text(n, "FailureReason"), ZV_HELD_TEXT);
        EXPECT_EQ(Text(n, "ZUVOFailedCycles"), count);
        EXPECT_EQ(zvtest::ItemValues(n, "Body"), std::vector<std::string>{body});
    }
    EXPECT_EQ(Text(mail("Fails once"), "Rendered"), "1");
    EXPECT_FALSE(Present(mail("Fails once"), "ZUVOFailedCycles"));
    EXPECT_TRUE(log.with("released as it came").empty());

    run_job(&job, "");
    NOTEHANDLE released = mail("Always fails");
    EXPECT_EQ(Text(released, "RoutingState"), "TRANSFER");
    EXPECT_EQ(Text(released, "FailureReason"), "");
    for (const char *item : {"ZUVORoutingState", "ZUVOFailureReason", "ZUVOFailedCycles", "Rendered"})
        EXPECT_FALSE(Present(released, item)) << item;
    EXPECT_EQ(zvtest::ItemValues(released, "Body"), std::vector<std::string>{body});
    EXPECT_EQ(log.with("'Always fails' failed to convert in 3 cycles; it is released as it came").size(), 1u)
        << ::testing::PrintToString(log.lines);
    run_job(&job, "");
    EXPECT_EQ(calls[0], 3);  // a released mail is not tried again
}

// The mark of a mail the hook converted already is taken only with a MIME body: a held
// rich-text mail that came with it from its sender is converted as any other.
TEST_F(Monitor, AJournalOnlyMarkOnRichTextIsNotTaken) {
    DBHANDLE box = NewDatabase("mail1.box");
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(box, &n), 0);
    SetText(n, "Subject", "Marked by its sender");
    SetText(n, "RoutingState", "TRANSFER");
    SetText(n, "$ZUVOJournalOnly", "1");
    HoldForTask(n);
    ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
    NSFNoteClose(n);
    EXPECT_EQ(run_job(&job, ""), 0);
    std::vector<NOTEHANDLE> docs = Documents(box);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(Text(docs[0], "Rendered"), "1");
    EXPECT_FALSE(Present(docs[0], "$ZUVOJournalOnly"));
    EXPECT_FALSE(Present(docs[0], "ZUVORoutingState"));
}

TEST_F(Monitor, BitBucketTakesOnlyTheMailThatWasProcessed) {
    Configure("ZUVOSendToBitBucket=1\n");
    DBHANDLE box = NewDatabase("mail1.box");
    Deposit(box, "Processed", true);
    Deposit(box, "Passing through", false);
    Deposit(box, "Fails", true);
    zv_render_mail = [](JobContext *j) -> STATUS {
        return Text(j->note, "Subject") == "Fails" ? STATUS(257) : STATUS(NOERROR);
    };
    run_job(&job, "");
    std::vector<std::string> left;
    for (NOTEHANDLE n : Documents(box)) left.push_back(Text(n, "Subject"));
    EXPECT_EQ(left, (std::vector<std::string>{"Passing through", "Fails"}));
}

// The task started on a data directory with one box, mail deposited while it runs, then a
// stop file: every mail is rendered exactly once and none is lost.
TEST_F(Monitor, TaskProcessesMailDepositedWhileItRunsAndStopsOnTheStopFile) {
    NewDatabase("mail1.box");
    const int kMails = 200;
    std::chrono::steady_clock::time_point stopFileWritten;
    std::thread depositor([&] {
        DBHANDLE box = 0;
        ASSERT_EQ(NSFDbOpen("mail1.box", &box), 0);
        for (int i = 0; i < kMails; ++i) {
            Deposit(box, "Mail " + std::to_string(i), true);
            if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // The stop file comes once the task has rendered every mail (at the latest after a
        // minute), so that a slow machine sees the same end as a fast one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Rendered(box) < kMails && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        NSFDbClose(box);
        stopFileWritten = std::chrono::steady_clock::now();
        zvtest::WriteFile(env.path("zuvolinks.stop"), "");
    });
    char program[] = "zuvolinks";
    char *argv[] = {program};
    EXPECT_EQ(AddInMain(0, 1, argv), 0);
    const auto stopped = std::chrono::steady_clock::now();
    depositor.join();
    std::remove(env.path("zuvolinks.stop").c_str());

    DBHANDLE box = 0;
    ASSERT_EQ(NSFDbOpen("mail1.box", &box), 0);
    databases.push_back(box);
    std::vector<NOTEHANDLE> docs = Documents(box);
    ASSERT_EQ(docs.size(), static_cast<size_t>(kMails));
    for (NOTEHANDLE n : docs) {
        EXPECT_EQ(Text(n, "Rendered"), "1") << Text(n, "Subject");
        EXPECT_NE(Text(n, "FailureReason"), ZV_HELD_TEXT);
    }
    EXPECT_LT(stopped - stopFileWritten, std::chrono::seconds(30));  // the stop file ended the task
}

}  // namespace
