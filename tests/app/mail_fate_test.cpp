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
// The decision itself: every outcome against every setting. Each row's expected places and
// results are the rules as written, not a formula: the hook returns the force status when
// the platform goes on (a held mail included), 0 for the bit bucket and 263 when it had no
// memory; the bit bucket takes a mail only once its record is saved or when none is asked;
// a record still to be written is written first where the mail would leave; a record that
// failed keeps the mail held.

constexpr WORD kForceStatus = 0xFFFF;  // the cell's result is the force status, whatever it is set to

struct FateCell {
    ZVPlace place;
    WORD result;
    bool journalFirst = false;
};

struct FateRow {
    const char *what;
    ZVConversion conversion;
    int cycles;    // failed cycles, this one included (monitor)
    bool monitor;
    bool counted;  // a failed cycle the monitor counts
    // No record asked, plain and with the bit bucket; a record asked and not yet written
    // (pending), saved and failed, each plain and with the bit bucket.
    FateCell cells[8];
};

constexpr ZVPlace kD = ZVPlace::Deliver, kH = ZVPlace::Hold, kX = ZVPlace::Discard, kR = ZVPlace::ReleaseAsItCame,
                  kN = ZVPlace::Refused;
constexpr WORD kF = kForceStatus;

// What leaves the box (converted, or released as it came): on its way, or to the bit bucket;
// with a record asked, that record first; held when the record failed.
#define ZV_LEAVES(place) \
    {{place, kF}, {kX, 0}, {place, kF, true}, {kX, 0, true}, {place, kF}, {kX, 0}, {kH, kF}, {kH, kF}}
// Held whatever the settings: never discarded, and no record written for it now.
#define ZV_HELD {{kH, kF}, {kH, kF}, {kH, kF}, {kH, kF}, {kH, kF}, {kH, kF}, {kH, kF}, {kH, kF}}

const FateRow kFateRows[] = {
    // Nothing was done: the mail goes on as it came, whatever the settings.
    {"hook: let pass", ZVConversion::Passed, 0, false, false,
     {{kD, kF}, {kD, kF}, {kD, kF}, {kD, kF}, {kD, kF}, {kD, kF}, {kD, kF}, {kD, kF}}},
    {"hook: converted", ZVConversion::Whole, 0, false, false, ZV_LEAVES(kD)},
    // The hook lets a mail it cannot convert go on as it came at once.
    {"hook: conversion failed", ZVConversion::Failed, 0, false, false, ZV_LEAVES(kR)},
    {"hook: the gate's skip", ZVConversion::Skipped, 0, false, false, ZV_LEAVES(kR)},
    {"hook: held", ZVConversion::Held, 0, false, false, ZV_HELD},
    // No memory: the platform refuses the operation (263); the bit bucket takes the mail only
    // when no record is asked, so a mail whose record is pending is refused, never discarded.
    {"hook: no memory", ZVConversion::NoMemory, 0, false, false,
     {{kN, 263}, {kX, 0}, {kN, 263}, {kN, 263}, {kN, 263}, {kN, 263}, {kN, 263}, {kN, 263}}},
    {"monitor: converted", ZVConversion::Whole, 0, true, false, ZV_LEAVES(kD)},
    // The monitor keeps a mail it cannot convert for two more cycles, counting each.
    {"monitor: first failed cycle", ZVConversion::Failed, 1, true, true, ZV_HELD},
    {"monitor: second failed cycle", ZVConversion::Failed, 2, true, true, ZV_HELD},
    {"monitor: third failed cycle", ZVConversion::Failed, 3, true, true, ZV_LEAVES(kR)},
    {"monitor: a later failed cycle", ZVConversion::Failed, 4, true, true, ZV_LEAVES(kR)},
    // The gate's skip is released in the first cycle and not counted.
    {"monitor: the gate's skip", ZVConversion::Skipped, 1, true, false, ZV_LEAVES(kR)},
};

#undef ZV_LEAVES
#undef ZV_HELD

TEST(MailFate, EveryOutcomeAgainstEverySetting) {
    const ZVRecord records[] = {ZVRecord::NotAsked, ZVRecord::Pending, ZVRecord::Saved, ZVRecord::Failed};
    for (const FateRow &row : kFateRows) {
        for (WORD force : {WORD(725), WORD(0), WORD(4321)}) {
            for (int column = 0; column < 8; ++column) {
                const ZVRecord record = records[column / 2];
                const bool bitBucket = column % 2 == 1;
                const ZVMailFate fate = ZVDecideMailFate({row.conversion, record, row.cycles, row.monitor},
                                                         {bitBucket, record != ZVRecord::NotAsked, force});
                const FateCell &cell = row.cells[column];
                const std::string where = std::string(row.what) + ", column " + std::to_string(column) + ", force " +
                                          std::to_string(force);
                EXPECT_STREQ(ZVPlaceName(fate.place), ZVPlaceName(cell.place)) << where;
                EXPECT_EQ(fate.result, cell.result == kForceStatus ? force : cell.result) << where;
                EXPECT_EQ(fate.journalFirst, cell.journalFirst) << where;
                EXPECT_EQ(fate.countFailure, row.counted) << where;
            }
        }
    }
}

// The driver's outcome read one way: a call its catch-all ended (the job state stops the
// job) failed whatever else it left; the gate's refusal is a hold when the mail carries the
// hold items, else a skip when the gate skipped it on purpose, else a failure; 0 and the
// termination request after a whole conversion are whole; any other status failed.
TEST(MailFate, TheDriversOutcomeIsReadOneWay) {
    constexpr ZVConversion W = ZVConversion::Whole, X = ZVConversion::Failed, S = ZVConversion::Skipped,
                           H = ZVConversion::Held;
    constexpr WORD kStop = ZV_JOB_STATE_STOP;
    struct Row {
        STATUS status;
        WORD jobState;
        bool skipped, held;
        ZVConversion outcome;
    } rows[] = {
        {NOERROR, 0, false, false, W},     {NOERROR, 0, true, false, W},      {NOERROR, 0, false, true, W},
        {NOERROR, 0, true, true, W},       {NOERROR, kStop, false, false, X}, {NOERROR, kStop, true, false, X},
        {NOERROR, kStop, false, true, X},  {NOERROR, kStop, true, true, X},   {257, 0, false, false, X},
        {257, 0, true, false, S},          {257, 0, false, true, H},          {257, 0, true, true, H},
        {257, kStop, false, false, X},     {257, kStop, true, false, X},      {257, kStop, false, true, X},
        {257, kStop, true, true, X},       {673, 0, false, false, W},         {673, 0, true, false, W},
        {673, 0, false, true, W},          {673, 0, true, true, W},           {673, kStop, false, false, X},
        {673, kStop, true, false, X},      {673, kStop, false, true, X},      {673, kStop, true, true, X},
        {ERR_MEMORY, 0, false, false, X},  {ERR_MEMORY, 0, true, false, X},   {ERR_MEMORY, 0, false, true, X},
        {ERR_MEMORY, 0, true, true, X},    {ERR_MEMORY, kStop, false, false, X}, {ERR_MEMORY, kStop, true, false, X},
        {ERR_MEMORY, kStop, false, true, X}, {ERR_MEMORY, kStop, true, true, X},
    };
    for (const Row &r : rows) {
        const ZVConversion got = ZVClassifyConversion({r.status, r.jobState, r.skipped, r.held});
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(r.outcome))
            << "status " << r.status << ", job state " << r.jobState << ", skipped " << r.skipped << ", held " << r.held;
    }
}

// ---------------------------------------------------------------------------------------
// The rows driven through the monitor: held mail in mail.box, the task's cycles, and what
// the box holds after each.

// What the rendering seam does with the next mail.
enum class FateSeam { Converts, Fails, Skips, Abandons };
FateSeam gFateSeam = FateSeam::Converts;

// Marks the mail converted, or fails as a conversion that cut the body in memory does, or
// skips it as the doclink gate does under ZUVOSkipNotesBitmaps, or leaves it as the driver's
// catch-all leaves a conversion it abandoned: the body cut, the job stopped, status 0.
STATUS FateSeamRendering(JobContext *job) {
    if (gFateSeam == FateSeam::Skips) {
        job->skip_mail = 1;
        return 257;
    }
    if (gFateSeam == FateSeam::Fails || gFateSeam == FateSeam::Abandons) {
        NSFItemDelete(job->note, "Body", 4);
        NSFItemSetText(job->note, "Body", "cut", 3);
        if (gFateSeam == FateSeam::Fails) return STATUS(ERR_MEMORY);
        job->job_state = ZV_JOB_STATE_STOP;
        return NOERROR;
    }
    NSFItemSetText(job->note, "Rendered", "1", 1);
    return NOERROR;
}

class MonitorFate : public zvtest::AppFixture {
protected:
    MonitorFate() : kept(zv_render_mail) {
        zv_render_mail = FateSeamRendering;
        gFateSeam = FateSeam::Converts;
        ZVPTestIdleDelaysPass(TRUE);  // a cycle that leaves the mail held idles
        box = NewDatabase("mail.box");
        session.InitializeProduct();
        gSession_ = &session;
        job.session = &session;
    }
    ~MonitorFate() override {
        zv_render_mail = kept;
        ZVPTestIdleDelaysPass(FALSE);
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

    // Message store "+" over store.nsf (the job's one open store), with or without the
    // journaling override; the store.
    DBHANDLE UseMessageStore(bool journaling) {
        if (!store) store = NewDatabase("store.nsf");
        job.msgstore_db = store;
        job.msgstore_handles[0] = store;
        std::strcpy(job.msgstore_replica, "0123456789ABCDEF");
        zuvojournal_override = journaling ? 1 : 0;
        Configure(std::string("ZUVOMessageStoreFlags=+\nZUVOJournalingRecipient=journal@example.com\n") +
                  (journaling ? "ZUVOJournaling=1\nZUVOJournalingOverride=3\n" : ""));
        std::strcpy(settings.msgstore_flags, "+");
        settings.msgstore_count = 1;
        std::strcpy(settings.msgstore_replica[0], "0123456789ABCDEF");
        return store;
    }

    // A memo with a stored form and no form name (which message store "+" copies), held in
    // the box for the task; its note id.
    NOTEID HeldStoredForm(const std::string &subject) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(box, &n), 0);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("The order form is attached.");
        SentMemo(n, subject, body);
        NSFItemDelete(n, "Form", 4);
        SetText(n, "$TITLE", "Order form");
        SetText(n, "RoutingState", "TRANSFER");
        HoldForTask(n);
        EXPECT_EQ(NSFNoteUpdate(n, 0), 0);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        NSFNoteClose(n);
        return id;
    }

    // The values of the note's Body as one text.
    static std::string Joined(NOTEHANDLE n) {
        std::string text;
        for (const std::string &part : zvtest::ItemValues(n, "Body")) text += part;
        return text;
    }

    void Cycle() {
        // A task whose job the driver's catch-all stopped is started again.
        job.job_state = 0;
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
    DBHANDLE store = NULLHANDLE;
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
        // A conversion the driver's catch-all abandoned is a failed one, whatever its status.
        {"abandoned", FateSeam::Abandons, false, false, 0, {"held", "held", "released"}, {0, 0, 0},
         "failed to convert in 3 cycles; it is released as it came"},
        {"abandoned, journaled, bit bucket", FateSeam::Abandons, true, true, 0, {"held", "held", "gone"}, {0, 0, 1},
         "Sending email to bit bucket"},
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
            // The gate skips the record's rendering too, and a job the catch-all stopped renders
            // no more: the record carries the mail as it came.
            const bool asItCame = c.seam == FateSeam::Skips || c.seam == FateSeam::Abandons;
            EXPECT_EQ(seen.recordsAsItCame, asItCame ? seen.records : 0);
            if (seen.place == "held") {
                // Failed conversions are counted; a held skip or a failed record is not.
                const bool fails = c.seam == FateSeam::Fails || c.seam == FateSeam::Abandons;
                EXPECT_EQ(seen.failedCycles, fails ? std::to_string(cycle + 1) : "");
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
// found again by the mail, and the conversion that succeeds links the body to it.
TEST_F(MonitorFate, AMailRetriedOverCyclesHasOneMessageStoreCopyItsBodyLinksTo) {
    const DBHANDLE store = UseMessageStore(true);
    // The rendering seam runs the driver; the first two cycles then fail the way a
    // conversion fails after its copy was made (the driver saves nothing of the monitor's).
    static int cycles;
    cycles = 0;
    zv_render_mail = [](JobContext *j) -> STATUS {
        const STATUS status = process_one_document(j);
        return ++cycles <= 2 ? STATUS(ERR_MEMORY) : status;
    };
    const NOTEID id = HeldStoredForm("Order");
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
    EXPECT_FALSE(Present(mail, ZV_MSGSTORE_COPY_ITEM));
    const std::string mime = Joined(mail);
    NSFNoteClose(mail);
    EXPECT_NE(mime.find("Original message copied to ZuvoLinks Message Store"), std::string::npos) << mime;
    EXPECT_NE(mime.find(copyUnid), std::string::npos) << copyUnid << "\n" << mime;
}

// One message-store copy per mail whichever save fails: the mail's first three cycles each
// fail their n-th save alone (for every n a cycle reaches: the copy, the journal record, the
// count of a failed cycle, the mail itself), with and without the journaling override, then a
// clean cycle delivers the mail. The store holds its one copy, which the body links to, or,
// where the copy's own save failed, no copy and no link.
TEST_F(MonitorFate, EachSaveOfACycleFailingAloneLeavesOneStoreCopy) {
    zv_render_mail = process_one_document;
    for (const bool journaling : {false, true}) {
        const DBHANDLE store = UseMessageStore(journaling);
        for (DWORD n = 1;; ++n) {
            const std::string subject = std::string(journaling ? "Journaled" : "Plain") + " save " + std::to_string(n);
            SCOPED_TRACE(subject);
            HeldStoredForm(subject);
            bool reached = false, copyFailed = false;
            for (int cycle = 1; cycle <= 3; ++cycle) {
                LogCapture log;
                ZVPTestFailNoteUpdate(n, ERR_DISK_FULL);
                Cycle();
                if (cycle == 1) reached = ZVPTestPendingNoteUpdateFailure() == 0;
                ZVPTestFailNoteUpdate(0, 0);
                copyFailed = copyFailed || !log.with("Cannot save note in Message Store database").empty();
            }
            Cycle();
            std::vector<std::string> copies;
            for (NOTEHANDLE copy : Documents(store)) {
                char unid[ZV_UNID_TEXT_SIZE];
                if (Text(copy, "Subject") == subject) copies.push_back(ZVNoteUnidText(copy, unid));
            }
            EXPECT_EQ(copies.size(), copyFailed ? 0u : 1u);
            std::string mime;
            for (NOTEHANDLE mail : Documents(box)) {
                if (Text(mail, "Subject") != subject || Present(mail, "MS-Journal-Report")) continue;
                EXPECT_NE(Text(mail, "FailureReason"), ZV_HELD_TEXT);
                mime = Joined(mail);
            }
            const bool linked = mime.find("Original message copied to ZuvoLinks Message Store") != std::string::npos;
            EXPECT_EQ(linked, !copies.empty()) << mime;
            if (!copies.empty()) {
                EXPECT_NE(mime.find(copies[0]), std::string::npos) << copies[0] << "\n" << mime;
            }
            if (!reached) break;
            ASSERT_LT(n, 50u);
        }
    }
}

}  // namespace
