#include "app/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_job.h"
#include "app_fixture.h"
#include "support/directory_fixture.h"
#include "toolkit/session/log_capture.h"
#include "zvp/extmgr.h"
#include "zvp/mail.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using Entries = std::vector<std::string>;

class JournalRecords : public zvtest::AppFixture {
protected:
    JournalRecords() { std::strcpy(savedKind, stored_zuvoclient); }
    ~JournalRecords() override { std::strcpy(stored_zuvoclient, savedKind); }

    std::vector<NOTEHANDLE> Records() { return Documents(journal); }
    static Entries All(NOTEHANDLE n, const char *name) { return ItemTexts(n, name); }

    static void AppendTextItem(NOTEHANDLE n, const char *name, const std::string &text) {
        EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY, name, static_cast<WORD>(std::strlen(name)), TYPE_TEXT, text.data(),
                                text.size()),
                  0);
    }

    DBHANDLE journal = NewDatabase("journal.nsf");
    char savedKind[sizeof stored_zuvoclient];
};

TEST_F(JournalRecords, RecordCarriesTheMailsEnvelopeAndItsRendering) {
    Configure("ZUVOJournalingRecipient=journal@acme.example\nZUVOSametimeRecipient=st@acme.example\n"
              "ZVPUserName=Mail Server/Acme\n");
    NOTEHANDLE mail = NewNote();
    SetText(mail, "Subject", "Quarterly figures");
    SetText(mail, "From", "CN=Ann Lee/O=Acme");
    AppendTextItem(mail, "SendTo", "bob@partner.example");
    AppendTextItem(mail, "SendTo", "carl@partner.example");
    SetList(mail, "CopyTo", {"dora@partner.example", "CN=Ed/O=Acme"});
    SetText(mail, "BlindCopyTo", "fay@acme.example");
    SetText(mail, "INetSendTo", "Bob <bob@partner.example>");
    SetText(mail, "EnterSendTo", "Bob");

    // What the caller's job holds before: it has it back afterwards.
    char callersBuffer[16] = "caller";
    job.property_buffer = callersBuffer;
    job.job_mode = ZV_JOB_MONITOR;
    job.note = NULLHANDLE;
    LogCapture log;
    const STATUS status = CreateJournalRecord(&job, journal, mail);
    EXPECT_EQ(status, 0);

    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    NOTEHANDLE r = records[0];
    EXPECT_EQ(Text(r, "Form"), "Memo");
    EXPECT_EQ(Text(r, "Subject"), "Quarterly figures");
    EXPECT_EQ(All(r, "SendTo"), (Entries{"bob@partner.example", "carl@partner.example"}));
    EXPECT_EQ(All(r, "CopyTo"), (Entries{"dora@partner.example;CN=Ed/O=Acme"}));
    EXPECT_EQ(Text(r, "BlindCopyTo"), "fay@acme.example");
    EXPECT_EQ(Text(r, "INetSendTo"), "Bob <bob@partner.example>");
    EXPECT_FALSE(Present(r, "EnterSendTo"));
    EXPECT_EQ(Text(r, "Recipients"), "journal@acme.example");
    EXPECT_EQ(Text(r, "IntendedRecipient"), "journal@acme.example");
    EXPECT_EQ(Text(r, "$ZUVOOverride"), "Yes");
    EXPECT_EQ(Text(r, "From"), "CN=Ann Lee/O=Acme");
    EXPECT_EQ(Text(r, "$JournalResponsibility"), "0");
    EXPECT_EQ(Text(r, "$ZUVOJournalVersion"), "4.3");
    EXPECT_EQ(Text(r, "MS-Journal-Report"), " ");
    // The rendered mail rides along as an attachment named from its Subject.
    char name[256] = "";
    EXPECT_TRUE(MailGetMessageAttachmentInfo(r, 0, nullptr, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, "Quarterly figures.eml");

    // The job keeps the recipients and the user, and has back what the rendering took.
    EXPECT_STREQ(job.send_to, "journal@acme.example");
    EXPECT_STREQ(job.sametime_recipient, "st@acme.example");
    EXPECT_STREQ(job.user_name, "CN=Mail Server/O=Acme");
    EXPECT_EQ(job.job_mode, ZV_JOB_MONITOR);
    EXPECT_EQ(job.note, NULLHANDLE);
    EXPECT_EQ(job.journal_note, NULLHANDLE);
    EXPECT_EQ(job.db, db);
    EXPECT_EQ(job.property_buffer, callersBuffer);
    EXPECT_STREQ(callersBuffer, "caller");
}

// A run that ends after the record was saved and before the mail was tries the mail again
// (the stored mail does not say it was journaled): the record is found by the mail, also
// after it was routed away, and no second one is made.
TEST_F(JournalRecords, AMailTriedAgainKeepsItsOneRecord) {
    Configure("ZUVOJournalingRecipient=journal@acme.example\n");
    NOTEHANDLE mail = NewNote();
    SetText(mail, "Subject", "Tried again");
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    char unid[33];
    ZVJournalMailKey(&job, mail, unid, sizeof unid);
    EXPECT_EQ(std::strlen(unid), 32u);
    EXPECT_EQ(Text(records[0], ZV_JOURNAL_MAIL_ITEM), unid) << "the record names its mail";

    NOTEID recordId = 0;
    NSFNoteGetInfo(records[0], _NOTE_ID, &recordId);
    ASSERT_EQ(NSFNoteDelete(journal, recordId, DELETE_FORCE), NOERROR);
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    EXPECT_TRUE(Records().empty());

    // A note of another kind under the record's id does not keep the mail from its record.
    NOTEHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(journal, &other), NOERROR);
    notes.push_back(other);
    SetText(other, "Subject", "Squatter");
    NOTEHANDLE second = NewNote();
    SetText(second, "Subject", "Second mail");
    ORIGINATORID squatter{};
    NSFNoteGetInfo(other, _NOTE_OID, &squatter);
    UNID taken{};
    ZVJournalRecordUnid(&job, second, &taken);
    squatter.File = taken.File;
    squatter.Note = taken.Note;
    NSFNoteSetInfo(other, _NOTE_OID, &squatter);
    ASSERT_EQ(NSFNoteUpdate(other, 0), NOERROR);
    EXPECT_EQ(CreateJournalRecord(&job, journal, second), 0);
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Text(records[0], "Subject"), "Squatter");
    EXPECT_EQ(Text(records[1], "Subject"), "Second mail");
}

// A deposit tried again is a new note with a universal id of its own: a mail with a
// $MessageID is known by it (as its caller noted it before rendering the mail), so the copy
// that is tried again finds the record of the copy that was lost; a record an earlier
// version named after the mail's universal id is found too. Mails with other $MessageIDs
// get records of their own.
TEST_F(JournalRecords, ACopyOfTheSameMessageFindsItsRecord) {
    Configure("ZUVOJournalingRecipient=journal@acme.example\n");
    const char kId[] = "<part1.abc@acme.example>";
    const auto journaled = [&](const char *subject, const char *messageId) {
        NOTEHANDLE mail = NewNote();
        SetText(mail, "Subject", subject);
        if (messageId) SetText(mail, "$MessageID", messageId);
        ZVNoteJournalMessageId(&job, mail);
        SetText(mail, "$MessageID", "<rendered.elsewhere@acme.example>");  // as the rendering does
        EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
        return mail;
    };
    journaled("Tried again", kId);
    NOTEHANDLE again = journaled("Tried again", kId);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Text(records[0], ZV_JOURNAL_MAIL_ITEM), kId);
    UNID expected{};
    ZVJournalRecordUnid(&job, again, &expected);
    ORIGINATORID recordOid{};
    NSFNoteGetInfo(records[0], _NOTE_OID, &recordOid);
    EXPECT_EQ(std::memcmp(&recordOid.File, &expected.File, sizeof expected.File), 0);
    EXPECT_EQ(std::memcmp(&recordOid.Note, &expected.Note, sizeof expected.Note), 0);

    journaled("Another message", "<part2.abc@acme.example>");
    EXPECT_EQ(Records().size(), 2u);

    // A record written before the $MessageID named records: under the id that the mail's
    // universal id gives, which is the id of a record of a mail without a $MessageID.
    NOTEHANDLE old = journaled("Journaled before", nullptr);
    ASSERT_EQ(Records().size(), 3u);
    SetText(old, "$MessageID", "<part3.abc@acme.example>");
    ZVNoteJournalMessageId(&job, old);
    ASSERT_EQ(CreateJournalRecord(&job, journal, old), 0);
    EXPECT_EQ(Records().size(), 3u);
}

TEST_F(JournalRecords, SubjectAndRecipientFallbacks) {
    zvtest::DirectoryFixture dir;
    dir.Add("Person", {{"FullName", {"CN=Jane Doe/O=Acme"}},
                       {"ShortName", {"jdoe"}},
                       {"JournalAddress", {"jane-archive@acme.example"}}});
    const struct {
        const char *ini;
        const char *subject;
        const char *intended;
        Entries recipients;
        bool sendTo;
        const char *recipient;
    } cases[] = {
        // Without ZUVOJournalingItem the setting is the recipient, looked up or not.
        {"ZUVOJournalingRecipient=jdoe\n", "Hi", nullptr, {}, true, "jdoe"},
        {"ZUVOJournalingRecipient=jdoe\nZUVOJournalingItem=JournalAddress\n", "Hi", nullptr, {}, true,
         "jane-archive@acme.example"},
        {"ZUVOJournalingItem=JournalAddress\n", "Hi", "Jane Doe", {"Stranger"}, true, "jane-archive@acme.example"},
        {"ZUVOJournalingItem=JournalAddress\n", "Hi", nullptr, {"Jane Doe/Acme"}, true, "jane-archive@acme.example"},
        {"ZUVOJournalingRecipient=fallback@acme.example\nZUVOJournalingItem=JournalAddress\n", "Hi", "Stranger", {},
         true, "fallback@acme.example"},
        // Nothing to go by: the record is still written, to nobody.
        {"ZUVOJournalingItem=JournalAddress\n", "Hi", nullptr, {"Stranger", "Jane Doe"}, true, ""},
        {"ZUVOJournalingRecipient=journal@acme.example\n", nullptr, nullptr, {}, false, "journal@acme.example"},
    };
    size_t written = 0;
    for (const auto &c : cases) {
        env.writeIni(c.ini);
        TavixZVDeallocateAndFreeAll(&job);
        job = JobContext{};
        job.preload = &settings;
        NOTEHANDLE mail = NewNote();
        if (c.subject) SetText(mail, "Subject", c.subject);
        if (c.intended) SetText(mail, "IntendedRecipient", c.intended);
        if (!c.recipients.empty()) SetList(mail, "Recipients", c.recipients);
        if (c.sendTo) SetText(mail, "SendTo", "bob@partner.example");
        EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
        const auto records = Records();
        ASSERT_EQ(records.size(), ++written);
        NOTEHANDLE r = records.back();
        EXPECT_EQ(Text(r, "Recipients"), c.recipient) << c.ini;
        EXPECT_EQ(Text(r, "SendTo"), c.sendTo ? "bob@partner.example" : c.recipient) << c.ini;
        EXPECT_EQ(Text(r, "Subject"), c.subject ? c.subject : "No Subject");
    }
}

TEST_F(JournalRecords, FailuresAreReported) {
    NOTEHANDLE mail = NewNote();
    SetText(mail, "Subject", "Hi");
    // No journaling database: the note cannot be created.
    EXPECT_EQ(CreateJournalRecord(&job, NULLHANDLE, mail), ERR_ITEM_NOT_FOUND);
    // A record that could not be saved is never reported as done, and none is left.
    ZVPTestFailNoteUpdate(1, ERR_TEST_HOOK);
    EXPECT_NE(CreateJournalRecord(&job, journal, mail), 0);
    EXPECT_TRUE(Records().empty());
    // Nor is a record whose rendering failed (the mail not attached to it) saved: the next
    // try would take it for the mail's record. That try makes a whole one.
    ZVPTestFailAllocObject(1, ERR_DISK_FULL);
    EXPECT_NE(CreateJournalRecord(&job, journal, mail), 0);
    ZVPTestFailAllocObject(0, 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    char name[256] = "";
    EXPECT_TRUE(MailGetMessageAttachmentInfo(records[0], 0, nullptr, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, "Hi.eml");
    EXPECT_EQ(CreateJournalRecord(nullptr, journal, mail), ERR_BAD_ARGUMENT);
}

// The monitor under the journaling override: a mail whose record cannot be saved is not
// saved either (never marked journaled without its record) and stays held; the next cycle
// journals and releases it, with its one record.
TEST_F(JournalRecords, TheMonitorKeepsAMailWhoseRecordCannotBeSavedHeld) {
    Configure("ZUVOJournaling=1\nZUVOJournalingOverride=1\nZUVOJournalingRecipient=journal@acme.example\n");
    // The switch and a driver that renders nothing, put back at the end.
    struct Kept {
        WORD override = zuvojournal_override;
        STATUS (*driver)(JobContext *) = zv_render_mail;
        ~Kept() {
            zuvojournal_override = override;
            zv_render_mail = driver;
        }
    } kept;
    zuvojournal_override = 1;
    zv_render_mail = [](JobContext *) -> STATUS { return NOERROR; };
    const DBHANDLE box = NewDatabase("mail1.box");
    NOTEHANDLE mail = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(box, &mail), NOERROR);
    notes.push_back(mail);
    SetText(mail, "Form", "Memo");
    SetText(mail, "Subject", "Quarterly figures");
    SetText(mail, "From", "CN=Ann Lee/O=Acme");
    SetList(mail, "Recipients", {"bob@example.com"});
    HoldForTask(mail);
    ASSERT_EQ(NSFNoteUpdate(mail, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(mail, _NOTE_ID, &id);
    job.job_mode = ZV_JOB_MONITOR;
    const auto cycle = [&] {
        DHANDLE ids = NULLHANDLE;
        zv_monitor_mailbox(&job, box, &ids);
        if (ids) IDDestroyTable(ids);
        NOTEHANDLE stored = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(box, id, 0, &stored), NOERROR);
        notes.push_back(stored);
        return stored;
    };
    const auto records = [&] {
        size_t n = 0;
        for (NOTEHANDLE note : Documents(box)) n += Present(note, "MS-Journal-Report");
        return n;
    };

    ZVPTestFailNoteUpdate(1, ERR_DISK_FULL);
    NOTEHANDLE stored = cycle();
    ZVPTestFailNoteUpdate(0, 0);
    EXPECT_EQ(records(), 0u);
    EXPECT_TRUE(Present(stored, "ZUVORoutingState")) << "the mail stays held";
    EXPECT_FALSE(Present(stored, "$ZUVOJournalStatus"));

    stored = cycle();
    EXPECT_EQ(records(), 1u);
    EXPECT_FALSE(Present(stored, "ZUVORoutingState"));
    EXPECT_EQ(Text(stored, "$ZUVOJournalStatus"), "done");
}

TEST_F(JournalRecords, WhichEventsTrustTheMailsJournalingItems) {
    const struct {
        WORD event;
        const char *kind;
        int trusted;
    } cases[] = {
        {EM_MAILSENDNOTE, "Client", 0},
        {EM_NSFNOTEUPDATEMAILBOX, "Client", 0},
        {EM_MAILSENDNOTE, "client:Send [100]", 0},
        {EM_MAILSENDNOTE, "Server", 1},
        {EM_NSFNOTEUPDATEMAILBOX, "Router", 1},
        {EM_MAILSENDNOTE, "HTTP", 1},
        {EM_NSFNOTEOPEN, "Client", 1},
        {0, "AddIn", 1},
        {EM_MAILSENDNOTE, nullptr, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZVJournalItemsTrusted(c.event, c.kind), c.trusted) << c.event << " " << (c.kind ? c.kind : "-");
        NOTEHANDLE mail = NewNote();
        SetText(mail, "$ZUVOOverride", "Yes");
        SetText(mail, "$ZUVOJournalStatus", "done");
        EXPECT_EQ(ZVDropUntrustedJournalItems(mail, c.event, c.kind), 1 - c.trusted);
        EXPECT_EQ(Present(mail, "$ZUVOOverride"), c.trusted == 1);
        EXPECT_EQ(Present(mail, "$ZUVOJournalStatus"), c.trusted == 1);
        EXPECT_EQ(ZVDropUntrustedJournalItems(mail, c.event, c.kind), 0);
    }
}

TEST_F(JournalRecords, AnOverrideItemStopsJournalingOnlyWhereItIsTrusted) {
    NOTEHANDLE mail = NewNote();
    SetText(mail, "Subject", "Do not journal me");
    SetText(mail, "$ZUVOOverride", "Yes");

    // Held mail journaled by the add-in task, and an event of a server process: no record.
    job.from_addin = 1;
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    std::strcpy(stored_zuvoclient, "Server");
    job.from_addin = 0;
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    EXPECT_TRUE(Records().empty());

    // Sent from a client: the item the user put in does not switch journaling off.
    std::strcpy(stored_zuvoclient, "Client");
    job.from_addin = 0;
    EXPECT_EQ(CreateJournalRecord(&job, journal, mail), 0);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Text(records[0], "Subject"), "Do not journal me");

    // The record itself carries $ZUVOOverride, so the add-in task never journals it again.
    TavixZVDeallocateAndFreeAll(&job);
    job = JobContext{};
    job.preload = &settings;
    job.from_addin = 1;
    EXPECT_EQ(CreateJournalRecord(&job, journal, records[0]), 0);
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(JournalRecords, CopyEnvelopeItems) {
    NOTEHANDLE from = NewNote();
    NOTEHANDLE to = NewNote();
    AppendTextItem(from, "SendTo", "a@x.example");
    AppendTextItem(from, "SendTo", "b@x.example");
    const char *const copied[] = {"CopyTo",    "BlindCopyTo", "EnterSendTo", "EnterCopyTo",      "EnterBlindCopyTo",
                                  "Principal", "Recipients",  "IntendedRecipient"};
    for (const char *name : copied) SetText(from, name, std::string(name) + "-value");
    SetText(from, "Subject", "not an address");
    SetText(from, "INetSendTo", "not copied here");
    EXPECT_EQ(copy_envelope_items(from, to), 0);
    EXPECT_EQ(All(to, "SendTo"), (Entries{"a@x.example", "b@x.example"}));
    for (const char *name : copied) EXPECT_EQ(Text(to, name), std::string(name) + "-value");
    EXPECT_FALSE(Present(to, "Subject"));
    EXPECT_FALSE(Present(to, "INetSendTo"));
}

}  // namespace
