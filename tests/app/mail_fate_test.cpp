// Where a mail goes: the one decision's table, and its rows driven through the monitor's
// rendering seam (a conversion that fails in every cycle, the doclink gate's deliberate
// skip, a journal record that cannot be saved), judged by reading the mail box.
#include "app/mail_fate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/hold_mail.h"
#include "app/journal.h"
#include "app/mail_driver.h"
#include "app/message_store.h"
#include "app/run_job.h"
#include "app/unid_text.h"
#include "app_fixture.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/session.h"
#include "zvp/testhooks.h"

namespace {

// ---------------------------------------------------------------------------------------
// The decision itself: every outcome against every setting.

struct FateRow {
    const char *what;
    ZVConversion conversion;
    int cycles;    // failed cycles, this one included (monitor)
    bool monitor;
    // The place: without a record asked, plain and with the bit bucket; with a record
    // saved, plain and with the bit bucket; with a record that failed, plain and with the
    // bit bucket.
    ZVPlace places[6];
    bool journalFirst;  // a record asked and not yet written is written first
    bool counted;
};

constexpr ZVPlace kD = ZVPlace::Deliver, kH = ZVPlace::Hold, kX = ZVPlace::Discard, kR = ZVPlace::ReleaseAsItCame,
                  kN = ZVPlace::Refused;

const FateRow kFateRows[] = {
    {"hook: let pass", ZVConversion::Passed, 0, false, {kD, kD, kD, kD, kD, kD}, false, false},
    {"hook: converted", ZVConversion::Whole, 0, false, {kD, kX, kD, kX, kH, kH}, true, false},
    {"hook: conversion failed", ZVConversion::Failed, 0, false, {kR, kX, kR, kX, kH, kH}, true, false},
    {"hook: the gate's skip", ZVConversion::Skipped, 0, false, {kR, kX, kR, kX, kH, kH}, true, false},
    {"hook: held", ZVConversion::Held, 0, false, {kH, kH, kH, kH, kH, kH}, false, false},
    {"hook: no memory", ZVConversion::NoMemory, 0, false, {kN, kX, kN, kN, kN, kN}, false, false},
    {"monitor: converted", ZVConversion::Whole, 0, true, {kD, kX, kD, kX, kH, kH}, true, false},
    {"monitor: first failed cycle", ZVConversion::Failed, 1, true, {kH, kH, kH, kH, kH, kH}, false, true},
    {"monitor: second failed cycle", ZVConversion::Failed, 2, true, {kH, kH, kH, kH, kH, kH}, false, true},
    {"monitor: third failed cycle", ZVConversion::Failed, 3, true, {kR, kX, kR, kX, kH, kH}, true, true},
    {"monitor: a later failed cycle", ZVConversion::Failed, 4, true, {kR, kX, kR, kX, kH, kH}, true, true},
    {"monitor: the gate's skip", ZVConversion::Skipped, 1, true, {kR, kX, kR, kX, kH, kH}, true, false},
};

TEST(MailFate, EveryOutcomeAgainstEverySetting) {
    for (const FateRow &row : kFateRows) {
        for (WORD force : {WORD(725), WORD(0), WORD(4321)}) {
            for (int column = 0; column < 6; ++column) {
                const bool journaling = column >= 2;
                const bool bitBucket = column % 2 == 1;
                const ZVRecord record = column < 2 ? ZVRecord::NotAsked : column < 4 ? ZVRecord::Saved : ZVRecord::Failed;
                const ZVMailFate fate = ZVDecideMailFate({row.conversion, record, row.cycles, row.monitor},
                                                         {bitBucket, journaling, force});
                const std::string where = std::string(row.what) + ", column " + std::to_string(column) + ", force " +
                                          std::to_string(force);
                EXPECT_STREQ(ZVPlaceName(fate.place), ZVPlaceName(row.places[column])) << where;
                EXPECT_FALSE(fate.journalFirst) << where;
                EXPECT_EQ(fate.countFailure, row.counted) << where;
                const WORD result = fate.place == ZVPlace::Discard ? 0 : fate.place == ZVPlace::Refused ? 263 : force;
                EXPECT_EQ(fate.result, result) << where;
                // A mail whose record was asked and not saved never goes to the bit bucket.
                if (journaling && record != ZVRecord::Saved) {
                    EXPECT_NE(fate.place, ZVPlace::Discard) << where;
                }
            }
            // With a record asked and not written: written first where the mail would leave.
            for (bool bitBucket : {false, true}) {
                const ZVMailFate pending = ZVDecideMailFate({row.conversion, ZVRecord::Pending, row.cycles, row.monitor},
                                                            {bitBucket, true, force});
                EXPECT_EQ(pending.journalFirst, row.journalFirst) << row.what;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// The rows driven through the monitor: held mail in mail.box, the task's cycles, and what
// the box holds after each.

// What the rendering seam does with the next mail.
enum class FateSeam { Converts, Fails, Skips };
FateSeam gFateSeam = FateSeam::Converts;

// Marks the mail converted, or fails as a conversion that cut the body in memory does, or
// skips it as the doclink gate does under ZUVOSkipNotesBitmaps.
STATUS FateSeamRendering(JobContext *job) {
    if (gFateSeam == FateSeam::Skips) {
        job->skip_mail = 1;
        return 257;
    }
    if (gFateSeam == FateSeam::Fails) {
        NSFItemDelete(job->note, "Body", 4);
        NSFItemSetText(job->note, "Body", "cut", 3);
        return STATUS(ERR_MEMORY);
    }
    NSFItemSetText(job->note, "Rendered", "1", 1);
    return NOERROR;
}

class MonitorFate : public zvtest::AppFixture {
protected:
    MonitorFate() : kept(zv_render_mail) {
        zv_render_mail = FateSeamRendering;
        gFateSeam = FateSeam::Converts;
        box = NewDatabase("mail.box");
        session.InitializeProduct();
        gSession_ = &session;
        job.session = &session;
    }
    ~MonitorFate() override {
        zv_render_mail = kept;
        zuvojournal_override = 0;
        gSession_ = nullptr;
    }

    void Settings(bool journaling, bool bitBucket, bool skipBitmaps) {
        std::string ini = "ZUVOJournalingRecipient=journal@example.com\n";
        if (journaling) ini += "ZUVOJournaling=1\nZUVOJournalingOverride=3\n";
        if (bitBucket) ini += "ZUVOSendToBitBucket=1\n";
        // The gate skips mail with old bitmaps: the record of such a mail cannot be rendered
        // either, and carries the mail as it came.
        if (skipBitmaps) ini += "ZUVOSkipNotesBitmaps=1\nZUVODocLinkLimit=10\n";
        Configure(ini);
        zuvojournal_override = journaling ? 1 : 0;
    }

    // A rich-text memo (with an old bitmap when asked), held in the box for the task; its
    // universal id.
    std::string HeldMemo(const std::string &subject, bool bitmap) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(box, &n), 0);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("Hello John,").Paragraph();
        if (bitmap) body.Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
        SentMemo(n, subject, body);
        SetText(n, "$MessageID", "<" + subject + "@example.com>");
        SetText(n, "RoutingState", "TRANSFER");
        HoldForTask(n);
        EXPECT_EQ(NSFNoteUpdate(n, 0), 0);
        char unid[ZV_UNID_TEXT_SIZE];
        ZVNoteUnidText(n, unid);
        NSFNoteClose(n);
        return unid;
    }

    void Cycle() {
        // process_documents opens the box anew for each cycle.
        EXPECT_EQ(run_job(&job, ""), 0);
        TavixZVDeallocateAndFreeAll(&job);
    }

    // Where the mail is: "held", "delivered" (converted, released), "released" (as it came,
    // its rich text whole) or "gone"; its journal records (each addressed to the journal
    // recipient, and holding the mail).
    struct Seen {
        std::string place;
        int records = 0;
        int recordsAsItCame = 0;  // records that carry the mail's rich text as it came
        std::string failedCycles;
        std::string journalStatus;
    };
    Seen Look(const std::string &unid, const std::string &subject, const std::vector<std::string> &came) {
        Seen seen{"gone", 0, 0, "", ""};
        for (NOTEHANDLE n : Documents(box)) {
            char found[ZV_UNID_TEXT_SIZE];
            if (Present(n, "MS-Journal-Report")) {
                if (Text(n, ZV_JOURNAL_MAIL_ITEM) != "<" + subject + "@example.com>") continue;
                ++seen.records;
                EXPECT_EQ(Text(n, "Recipients"), "journal@example.com") << subject;
                EXPECT_EQ(Text(n, "Subject"), subject);
                // The mail rendered into the record, or, where it cannot be, as it came.
                WORD type = 0;
                NSFItemInfo(n, "Body", 4, nullptr, &type, nullptr, nullptr);
                if (type == TYPE_COMPOSITE) {
                    EXPECT_EQ(zvtest::ItemValues(n, "Body"), came) << subject;
                    ++seen.recordsAsItCame;
                } else {
                    EXPECT_EQ(type, TYPE_MIME_PART) << subject;
                }
                continue;
            }
            if (ZVNoteUnidText(n, found) != unid) continue;
            seen.failedCycles = Text(n, "ZUVOFailedCycles");
            seen.journalStatus = Text(n, "$ZUVOJournalStatus");
            if (Text(n, "FailureReason") == ZV_HELD_TEXT) {
                seen.place = "held";
                EXPECT_EQ(zvtest::ItemValues(n, "Body"), came) << subject;
            } else if (Text(n, "Rendered") == "1") {
                seen.place = "delivered";
            } else {
                seen.place = "released";
                EXPECT_EQ(zvtest::ItemValues(n, "Body"), came) << subject;
            }
            EXPECT_TRUE(seen.place == "held" || Text(n, "RoutingState") == "TRANSFER") << subject;
        }
        return seen;
    }

    STATUS (*const kept)(JobContext *);
    ZADLsiSession session;
    DBHANDLE box = NULLHANDLE;
};

// Every outcome with and without the bit bucket and the journaling override, cycle by
// cycle. A failed record is its save failing (the record is the first note the cycle saves).
TEST_F(MonitorFate, EachRowCycleByCycle) {
    struct Case {
        const char *what;
        FateSeam seam;
        bool journaling, bitBucket;
        int recordFailsInCycle;  // 0: never
        std::vector<std::string> places;
        std::vector<int> records;
        const char *line;  // the line of the last cycle
    } cases[] = {
        {"converted", FateSeam::Converts, false, false, 0, {"delivered"}, {0}, nullptr},
        {"converted, bit bucket", FateSeam::Converts, false, true, 0, {"gone"}, {0}, "Sending email to bit bucket"},
        {"converted, journaled", FateSeam::Converts, true, false, 0, {"delivered"}, {1}, "Journaled email"},
        {"converted, journaled, bit bucket", FateSeam::Converts, true, true, 0, {"gone"}, {1}, "Sending email to bit bucket"},
        {"converted, record fails", FateSeam::Converts, true, false, 1, {"held", "delivered"}, {0, 1}, "Journaled email"},
        {"converted, record fails, bit bucket", FateSeam::Converts, true, true, 1, {"held", "gone"}, {0, 1},
         "Sending email to bit bucket"},
        {"always fails", FateSeam::Fails, false, false, 0, {"held", "held", "released"}, {0, 0, 0},
         "failed to convert in 3 cycles; it is released as it came"},
        {"always fails, bit bucket", FateSeam::Fails, false, true, 0, {"held", "held", "gone"}, {0, 0, 0},
         "Sending email to bit bucket"},
        {"always fails, journaled", FateSeam::Fails, true, false, 0, {"held", "held", "released"}, {0, 0, 1},
         "failed to convert in 3 cycles; it is released as it came"},
        {"always fails, journaled, bit bucket", FateSeam::Fails, true, true, 0, {"held", "held", "gone"}, {0, 0, 1},
         "Sending email to bit bucket"},
        {"always fails, its record fails at the release", FateSeam::Fails, true, false, 3,
         {"held", "held", "held", "released"}, {0, 0, 0, 1}, "failed to convert in 4 cycles"},
        {"always fails, its record fails at the release, bit bucket", FateSeam::Fails, true, true, 3,
         {"held", "held", "held", "gone"}, {0, 0, 0, 1}, "Sending email to bit bucket"},
        {"skipped", FateSeam::Skips, false, false, 0, {"released"}, {0}, "the settings exclude it from conversion"},
        {"skipped, bit bucket", FateSeam::Skips, false, true, 0, {"gone"}, {0}, "Sending email to bit bucket"},
        {"skipped, journaled", FateSeam::Skips, true, false, 0, {"released"}, {1}, "the settings exclude it from conversion"},
        {"skipped, journaled, bit bucket", FateSeam::Skips, true, true, 0, {"gone"}, {1}, "Sending email to bit bucket"},
        {"skipped, record fails", FateSeam::Skips, true, false, 1, {"held", "released"}, {0, 1},
         "the settings exclude it from conversion"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool skip = c.seam == FateSeam::Skips;
        Settings(c.journaling, c.bitBucket, skip);
        gFateSeam = c.seam;
        const std::string subject = std::string("Row ") + c.what;
        const std::string unid = HeldMemo(subject, skip);
        std::vector<std::string> came;
        for (NOTEHANDLE n : Documents(box))
            if (Text(n, "Subject") == subject) came = zvtest::ItemValues(n, "Body");
        job.debug_level = 1;
        for (size_t cycle = 0; cycle < c.places.size(); ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
            LogCapture log;
            if (static_cast<int>(cycle + 1) == c.recordFailsInCycle) ZVPTestFailNoteUpdate(1, ERR_DISK_FULL);
            Cycle();
            ZVPTestFailNoteUpdate(0, 0);
            const Seen seen = Look(unid, subject, came);
            EXPECT_EQ(seen.place, c.places[cycle]);
            EXPECT_EQ(seen.records, c.records[cycle]);
            // The gate skips the record's rendering too: the record carries the mail as it came.
            EXPECT_EQ(seen.recordsAsItCame, c.seam == FateSeam::Skips ? seen.records : 0);
            if (seen.place == "held") {
                // Failed conversions are counted; a held skip or a failed record is not.
                EXPECT_EQ(seen.failedCycles, c.seam == FateSeam::Fails ? std::to_string(cycle + 1) : "");
            }
            if (seen.place == "delivered" || seen.place == "released") {
                EXPECT_EQ(seen.failedCycles, "");
                EXPECT_EQ(seen.journalStatus, c.journaling ? "done" : "");
            }
            if (c.recordFailsInCycle == static_cast<int>(cycle + 1)) {
                EXPECT_EQ(log.with("Unable to journal email").size(), 1u) << ::testing::PrintToString(log.lines);
            }
            if (cycle + 1 == c.places.size() && c.line) {
                EXPECT_EQ(log.with(c.line).size(), 1u) << ::testing::PrintToString(log.lines);
            }
            if (c.seam == FateSeam::Skips) {
                EXPECT_TRUE(log.with("failed to convert").empty());
            }
        }
        // Settled: a later cycle changes nothing.
        Cycle();
        const Seen after = Look(unid, subject, came);
        EXPECT_EQ(after.place, c.places.back());
        EXPECT_EQ(after.records, c.records.back());
    }
}

// A mail copied into the message store and then failing twice is copied once: the copy is
// recorded in the stored mail, and the conversion that succeeds links the body to it.
TEST_F(MonitorFate, AMailRetriedOverCyclesHasOneMessageStoreCopyItsBodyLinksTo) {
    DBHANDLE store = NewDatabase("store.nsf");
    job.msgstore_db = store;
    job.msgstore_handles[0] = store;
    std::strcpy(job.msgstore_replica, "0123456789ABCDEF");
    // The rendering seam runs the driver; the first two cycles then fail the way a
    // conversion fails after its copy was made (the driver saved nothing: a journaling
    // override leaves the save to the monitor).
    zuvojournal_override = 1;
    Configure("ZUVOMessageStoreFlags=+\nZUVOJournaling=1\nZUVOJournalingOverride=3\n"
              "ZUVOJournalingRecipient=journal@example.com\n");
    std::strcpy(settings.msgstore_flags, "+");
    settings.msgstore_count = 1;
    std::strcpy(settings.msgstore_replica[0], "0123456789ABCDEF");
    static int cycles;
    cycles = 0;
    zv_render_mail = [](JobContext *j) -> STATUS {
        const STATUS status = process_one_document(j);
        return ++cycles <= 2 ? STATUS(ERR_MEMORY) : status;
    };
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(box, &n), 0);
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("The order form is attached.");
    SentMemo(n, "Order", body);
    NSFItemDelete(n, "Form", 4);  // a stored form without a form name: copied to the store
    SetText(n, "$TITLE", "Order form");
    SetText(n, "RoutingState", "TRANSFER");
    HoldForTask(n);
    ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);

    for (int cycle = 1; cycle <= 3; ++cycle) {
        Cycle();
        EXPECT_EQ(Documents(store).size(), 1u) << "cycle " << cycle;
    }
    const std::vector<NOTEHANDLE> copies = Documents(store);
    ASSERT_EQ(copies.size(), 1u);
    char copyUnid[ZV_UNID_TEXT_SIZE];
    ZVNoteUnidText(copies[0], copyUnid);

    NOTEHANDLE mail = 0;
    ASSERT_EQ(NSFNoteOpen(box, id, 0, &mail), 0);
    EXPECT_NE(Text(mail, "FailureReason"), ZV_HELD_TEXT);
    EXPECT_FALSE(Present(mail, ZV_MSGSTORE_COPY_ITEM));  // the record goes with the hold
    std::string mime;
    for (const std::string &part : zvtest::ItemValues(mail, "Body")) mime += part;
    NSFNoteClose(mail);
    EXPECT_NE(mime.find("Original message copied to ZuvoLinks Message Store"), std::string::npos) << mime;
    EXPECT_NE(mime.find(copyUnid), std::string::npos) << copyUnid << "\n" << mime;
}

}  // namespace
