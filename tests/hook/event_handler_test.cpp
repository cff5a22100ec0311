// The event handler and the note-open rendering called in the test process, with the
// process-wide state a recognised process would have after the library's entry.
#include <cstdio>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/driver_fault.h"
#include "app/hold_mail.h"
#include "app/journal.h"
#include "app/mail_driver.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "app/zv_helpers.h"
#include "hook/hook.h"
#include "hook_fixture.h"
#include "render/mime/directory_lookup.h"
#include "render/mime/mime_part_export.h"
#include "support/directory_fixture.h"
#include "support/lmbcs_text.h"
#include "support/python_script.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/session.h"
#include "zvp/environment.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::HasItem;
using zvtest::ItemText;
using zvtest::ItemType;
using zvtest::OpenNote;

constexpr LONG kForce = 4321;  // a force status apart from 725

class EventHandler : public ::testing::Test {
protected:
    EventHandler() {
        EXPECT_EQ(NSFDbCreate("mail.box"), NOERROR);
        EXPECT_EQ(NSFDbOpen("mail.box", &box_), NOERROR);
        Settings("");
        session_->InitializeProduct();
        gSession_ = session_.get();
        CtxPreload_ = &settings_;
        ZVSetProgramKind(1);
        Process("Router", 2);
        force_rc = kForce;
        mime_rendering = 1;
        inotes_rendering = 0;
        zuvojournal_override = 0;
        web_server = 1;
        ZVForgetOpenCopies();
    }
    ~EventHandler() override {
        gSession_ = nullptr;
        CtxPreload_ = nullptr;
        for (NOTEHANDLE n : notes_) NSFNoteClose(n);
        if (store_) NSFDbClose(store_);
        NSFDbClose(box_);
    }
    void Settings(const std::string &lines) {
        env_.writeIni(lines);
        settings_ = PreloadContext{};
        InitializePreloadContext(&settings_, 1);
    }
    static void Process(const char *kind, int kit) {
        strdncpy(stored_zuvoclient, kind, sizeof stored_zuvoclient);
        kittype = kit;
    }
    // A memo in the mail box, opened (closed with the fixture).
    NOTEHANDLE Mail(DBHANDLE db, const zvtest::MemoSpec &spec = {}) {
        OpenNote saved(db, zvtest::SaveMemo(db, spec));
        NOTEHANDLE n = NULLHANDLE;
        EXPECT_EQ(NSFNoteCopy(saved.h, &n), NOERROR);
        notes_.push_back(n);
        return n;
    }
    STATUS Deposit(NOTEHANDLE note, DWORD flags = 0, WORD timing = EM_BEFORE) {
        const uint64_t args[] = {note, flags};
        EMRECORD record{EM_NSFNOTEUPDATEMAILBOX, timing, NOERROR, VARARG{args, 2, 0}};
        return EMHandlerProc(&record);
    }
    STATUS Send(NOTEHANDLE note, BOOL *processed, DWORD flags = 0) {
        const uint64_t args[] = {note, 0, flags, reinterpret_cast<uintptr_t>(processed)};
        EMRECORD record{EM_MAILSENDNOTE, EM_BEFORE, NOERROR, VARARG{args, 4, 0}};
        return EMHandlerProc(&record);
    }
    STATUS Open(DBHANDLE db, NOTEHANDLE *note, DWORD flags = 0) {
        const uint64_t args[] = {db, 0x100, flags, reinterpret_cast<uintptr_t>(note)};
        EMRECORD record{EM_NSFNOTEOPEN, EM_AFTER, NOERROR, VARARG{args, 4, 0}};
        return EMHandlerProc(&record);
    }

    // A memo as the demo data writes it, saved in the database: greeting and lines, a table
    // of figures, an attached file and a link, written with the toolkit.
    NOTEID SaveDemoMemo(DBHANDLE db) {
        NOTEHANDLE n = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
        zvtest::SetItem(n, "Form", "Memo");
        zvtest::SetItem(n, "Subject", "Quarterly report #1");
        zvtest::SetItem(n, "From", "CN=Alice Smith/O=Acme");
        zvtest::SetItem(n, "SendTo", "jdoe@example.com");
        zvtest::WriteFile(env_.path("figures.txt"), "Region;Units\nNorth;410\n");
        TavixRTItem item(session_.get());
        EXPECT_EQ(item.CreateBackend(n, "Body", 1), NOERROR);
        TavixRTChunk *chunk = item.default_chunk;
        for (const std::string line : {"Hello John,", "Here is Quarterly report #1, as promised."}) {
            chunk->AppendText(line.data(), static_cast<WORD>(line.size()), "Plain");
            chunk->AppendNewLines(0, 1);
        }
        const char *headings[20] = {"Width=1.5in Text='Region'", "Width=1in Text='Units'"};
        EXPECT_EQ(chunk->AppendTable(1, 2, 0, "", headings), NOERROR);
        if (TavixRTChunk *table = item.DefineChunk("Table 1")) {
            const char *cells[20] = {"Text='North'", "Text='410'"};
            EXPECT_EQ(table->AppendRow(0, 1, cells), NOERROR);
            delete table;
        }
        chunk = item.default_chunk;
        chunk->AppendNewLines(0, 1);
        EXPECT_EQ(chunk->AppendFileAttachment(env_.path("figures.txt").c_str(), nullptr, 0, nullptr), NOERROR);
        chunk->AppendNewLines(0, 1);
        chunk->AppendLink("Our web site", 0, "https://www.example.com/reports", nullptr, nullptr, nullptr, 0, nullptr,
                          0, nullptr, 0);
        EXPECT_EQ(item.Save(), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        NSFNoteClose(n);
        return id;
    }
    // Every item of the note as "name|flags|value in hex" lines, in order.
    static std::string Items(NOTEHANDLE n) {
        std::string out;
        BLOCKID item{}, value{};
        DWORD length = 0;
        for (STATUS st = NSFItemInfo(n, nullptr, 0, &item, nullptr, &value, &length); st == NOERROR;
             st = NSFItemInfoNext(n, item, nullptr, 0, &item, nullptr, &value, &length)) {
            char name[256] = "";
            WORD flags = 0;
            NSFItemQuery(n, item, name, sizeof name, nullptr, &flags, nullptr, nullptr, nullptr);
            out += std::string(name) + "|" + std::to_string(flags) + "|";
            const auto *bytes = static_cast<const unsigned char *>(OSLockObject(value.pool)) + value.block;
            static const char hex[] = "0123456789abcdef";
            for (DWORD i = 0; i < length; ++i) {
                out.push_back(hex[bytes[i] >> 4]);
                out.push_back(hex[bytes[i] & 15]);
            }
            OSUnlockObject(value.pool);
            out += "\n";
        }
        return out;
    }
    // The stored MIME parts of the note's Body as one text.
    std::string Mime(NOTEHANDLE note) {
        const std::string path = env_.path("parts.eml");
        FILE *f = fopen(path.c_str(), "w");
        ExportMimePartsToFile(session_.get(), note, "Body", f, 0);
        fclose(f);
        return zvtest::ReadFile(path);
    }

    zvtest::ScratchEnv env_;
    DBHANDLE box_ = NULLHANDLE;
    DBHANDLE store_ = NULLHANDLE;
    PreloadContext settings_{};
    std::unique_ptr<ZADLsiSession> session_ = std::make_unique<ZADLsiSession>();
    std::vector<NOTEHANDLE> notes_;
};

// Every mail event before the platform acts, whichever check ends it, first drops the items
// of a hold a sender put into the mail, so that no mail reaches the box with them.
TEST_F(EventHandler, MailEventsPassOrEndAtTheirFirstChecks) {
    const std::vector<std::pair<std::string, std::string>> forged = {
        {"ZUVORoutingState", "TRANSFER"},
        {"ZUVOFailureReason", "forged"},
        {"ZUVOFailedCycles", "2"},
        {"ZUVOMessageStoreCopy", "0123456789ABCDEF|00112233445566778899AABBCCDDEEFF|1|Stored Form"},
        {"$ZUVOJournalOnly", "1"}};
    struct Case {
        const char *name;
        const char *ini;
        std::vector<std::pair<std::string, std::string>> items;
        WORD event;
        DWORD flags;
        STATUS result;
        bool renderingOff = false;  // outbound rendering off while inbound rendering is on
        bool passes = false;        // let pass at the common end, not rendered
    } cases[] = {
        {"plain render", "", {}, EM_NSFNOTEUPDATEMAILBOX, 0, kForce},
        {"held elsewhere", "ZUVOConflictMethod=1\n", {{"RoutingState", "HOLD"}}, EM_NSFNOTEUPDATEMAILBOX, 0, 725},
        {"empty routing state", "ZUVOConflictMethod=1\n", {{"RoutingState", ""}}, EM_NSFNOTEUPDATEMAILBOX, 0, kForce},
        {"override item", "", {{"$ZUVOOverride", "Yes"}}, EM_MAILSENDNOTE, 0, 725},
        {"journal status", "", {{"$ZUVOJournalStatus", "done"}}, EM_NSFNOTEUPDATEMAILBOX, 0, 725},
        {"deleted", "", {}, EM_NSFNOTEUPDATEMAILBOX, 0x8000, kForce},
        {"skip send", "", {}, EM_MAILSENDNOTE, 0x400, kForce},
        {"bit bucket", "ZUVOSendToBitBucket=1\n", {}, EM_NSFNOTEUPDATEMAILBOX, 0, 0},
        {"processing off", "ZUVOEnabled=0\n", {}, EM_NSFNOTEUPDATEMAILBOX, 0, kForce, false, true},
        {"rendering off", "", {}, EM_NSFNOTEUPDATEMAILBOX, 0, kForce, true, true},
    };
    for (const Case &c : cases) {
        Settings(c.ini);
        std::vector<std::pair<std::string, std::string>> items = c.items;
        items.insert(items.end(), forged.begin(), forged.end());
        NOTEHANDLE note = Mail(box_, {.subject = c.name, .items = items});
        mime_rendering = c.renderingOff ? 0 : 1;
        inotes_rendering = c.renderingOff ? 1 : 0;
        BOOL processed = FALSE;
        const STATUS result = c.event == EM_MAILSENDNOTE ? Send(note, &processed, c.flags) : Deposit(note, c.flags);
        EXPECT_EQ(result, c.result) << c.name;
        // Only mail that went all the way is rendered.
        const bool rendered = c.result != 725 && c.flags == 0 && !c.passes;
        EXPECT_EQ(ItemType(note, "Body"), rendered ? TYPE_MIME_PART : TYPE_COMPOSITE) << c.name;
        for (const auto &[name, value] : forged) EXPECT_FALSE(HasItem(note, name.c_str())) << c.name << ": " << name;
    }
    mime_rendering = 1;
    inotes_rendering = 0;
}

TEST_F(EventHandler, AnEventAfterThePlatformActedOrWithoutSettingsIsNotLookedAt) {
    NOTEHANDLE note = Mail(box_);
    EXPECT_EQ(Deposit(note, 0, EM_AFTER), kForce);
    CtxPreload_ = nullptr;
    EXPECT_EQ(Deposit(note), 725);
    EXPECT_EQ(ItemType(note, "Body"), TYPE_COMPOSITE);
}

TEST_F(EventHandler, ASendRenderedInPlaceSetsTheProcessedFlag) {
    NOTEHANDLE note = Mail(box_);
    BOOL processed = FALSE;
    EXPECT_EQ(Send(note, &processed), kForce);
    EXPECT_EQ(ItemType(note, "Body"), TYPE_MIME_PART);
    EXPECT_EQ(ItemText(note, "$ZUVOVersion"), "");  // stamped by deposits and the add-in task only
    EXPECT_TRUE(processed);
}

// The sender's address as a mail's header block looks it up.
std::string SenderAddress(ZADLsiSession *session) {
    char out[256] = "";
    LookupItemForUser(session, nullptr, "$Users", "CN=Jane Doe/O=Acme", "InternetAddress", out, sizeof out, 0, 0, 0,
                      0, "From", nullptr, nullptr, nullptr, nullptr);
    return out;
}

TEST_F(EventHandler, DirectoryAnswersLastUntilTheNextEvent) {
    zvtest::DirectoryFixture directory;
    const NOTEID jane = directory.AddPerson({"CN=Jane Doe/O=Acme", "Jane Doe"}, "jane@acme.example");
    BOOL processed = FALSE;
    Send(Mail(box_), &processed);
    const DWORD before = ZVPTestNameLookupCount();
    EXPECT_EQ(SenderAddress(session_.get()), "From: jane@acme.example");
    EXPECT_EQ(SenderAddress(session_.get()), "From: jane@acme.example");
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 1);

    OpenNote person(directory.db(), jane);
    zvtest::SetItem(person.h, "InternetAddress", "jane.doe@acme.example");
    ASSERT_EQ(NSFNoteUpdate(person.h, 0), NOERROR);
    EXPECT_EQ(SenderAddress(session_.get()), "From: jane@acme.example");  // within the same event
    Send(Mail(box_), &processed);
    EXPECT_EQ(SenderAddress(session_.get()), "From: jane.doe@acme.example");
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 2);
}

TEST_F(EventHandler, ClientMailLosesTheItemsThatWouldSwitchOffItsJournaling) {
    Process("Client", 1);
    NOTEHANDLE note = Mail(box_, {.items = {{"$ZUVOOverride", "Yes"}, {"$ZUVOJournalStatus", "done"}}});
    EXPECT_EQ(Deposit(note), kForce);
    EXPECT_FALSE(HasItem(note, "$ZUVOOverride"));
    EXPECT_FALSE(HasItem(note, "$ZUVOJournalStatus"));
    EXPECT_EQ(ItemType(note, "Body"), TYPE_COMPOSITE);  // a client never renders its own mail
}

TEST_F(EventHandler, JournalingOverrideHoldsOrJournalsInPlace) {
    zuvojournal_override = 1;
    // Level 1 holds every admitted mail.
    Settings("ZUVOJournaling=1\nZUVOJournalingOverride=1\n");
    NOTEHANDLE held = Mail(box_);
    EXPECT_EQ(Deposit(held), kForce);
    EXPECT_EQ(ItemText(held, "RoutingState"), "HOLD");
    EXPECT_EQ(ItemType(held, "Body"), TYPE_COMPOSITE);

    // Level 3 renders in place and writes the journal record beside the mail, whose rendering
    // leaves the mail as its conversion left it (the priority its tag gave it included).
    Settings("ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n"
             "ZUVOOverridePriority=1\nZUVOHighPriorityTag=URGENT\n");
    NOTEHANDLE note = Mail(box_, {.subject = "[URGENT]Journaled"});
    const size_t before = zvtest::DocumentIds(box_).size();
    EXPECT_EQ(Deposit(note), kForce);
    EXPECT_EQ(ItemType(note, "Body"), TYPE_MIME_PART);
    EXPECT_EQ(ItemText(note, "$ZUVOJournalStatus"), "done");
    EXPECT_EQ(ItemText(note, "Subject"), "Journaled");
    EXPECT_EQ(ItemText(note, "Importance"), "1");
    const std::vector<NOTEID> after = zvtest::DocumentIds(box_);
    ASSERT_EQ(after.size(), before + 1);
    OpenNote record(box_, after.back());
    EXPECT_TRUE(HasItem(record.h, "MS-Journal-Report"));
    EXPECT_EQ(ItemText(record.h, "Subject"), "Journaled");
}

// The host stopped between the journal record's save and the mail's: the deposit is tried
// again, as a new copy of the mail with a universal id of its own. The mail's $MessageID
// finds the record the lost copy left, so the mail keeps its one record.
TEST_F(EventHandler, ADepositTriedAgainAfterItsRecordWasSavedIsJournaledOnce) {
    zuvojournal_override = 1;
    Settings("ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n");
    ASSERT_EQ(NSFDbCreate("x.nsf"), NOERROR);
    DBHANDLE source = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("x.nsf", &source), NOERROR);
    const NOTEID memo = zvtest::SaveMemo(source, {.subject = "Sent once", .items = {{"$MessageID", "<once@example.com>"}}});
    // A copy for the mail box as the host makes it for a deposit.
    auto deposited = [&] {
        OpenNote saved(source, memo);
        NOTEHANDLE copy = NULLHANDLE;
        EXPECT_EQ(NSFNoteCopy(saved.h, &copy), NOERROR);
        ORIGINATORID oid{};
        NOTEID none = 0;
        EXPECT_EQ(NSFDbGenerateOID(box_, &oid), NOERROR);
        NSFNoteSetInfo(copy, _NOTE_DB, &box_);
        NSFNoteSetInfo(copy, _NOTE_ID, &none);
        NSFNoteSetInfo(copy, _NOTE_OID, &oid);
        notes_.push_back(copy);
        return copy;
    };
    auto records = [&] {
        std::vector<std::string> mails;
        for (NOTEID id : zvtest::DocumentIds(box_)) {
            OpenNote n(box_, id);
            if (HasItem(n.h, "MS-Journal-Report")) mails.push_back(ItemText(n.h, ZV_JOURNAL_MAIL_ITEM));
        }
        return mails;
    };
    EXPECT_EQ(Deposit(deposited()), kForce);  // the record is saved, the mail never is
    EXPECT_EQ(records(), std::vector<std::string>{"<once@example.com>"});

    NOTEHANDLE again = deposited();
    EXPECT_EQ(Deposit(again), kForce);
    EXPECT_EQ(ItemText(again, "$ZUVOJournalStatus"), "done");
    ASSERT_EQ(NSFNoteUpdate(again, 0), NOERROR);
    EXPECT_EQ(records(), std::vector<std::string>{"<once@example.com>"});
    NSFDbClose(source);
}

// A deposit whose conversion fails at any item write (the n-th, for every n the conversion
// reaches): the note the server then saves holds the mail as it came, item for item, with a
// line naming the failure, or the whole converted message. The handler's result stays the
// force status.
TEST_F(EventHandler, ADepositWhoseConversionFailsIsSavedAsItCame) {
    int failed = 0;
    for (DWORD n = 1;; ++n) {
        SCOPED_TRACE("item write " + std::to_string(n));
        const NOTEID id = SaveDemoMemo(box_);
        OpenNote mail(box_, id);
        const std::string before = Items(mail.h);
        LogCapture log;
        ZVPTestFailItemAppend(n, ERR_MEMORY);
        EXPECT_EQ(Deposit(mail.h), kForce);
        const bool reached = ZVPTestPendingItemAppendFailure() == 0;
        ZVPTestFailItemAppend(0, 0);
        ASSERT_EQ(NSFNoteUpdate(mail.h, 0), NOERROR);  // the server saves the note as the handler left it
        OpenNote stored(box_, id);
        if (HasItem(stored.h, "MIME_Version")) {
            const std::string mime = Mime(stored.h);
            const char *file = "UmVnaW9uO1VuaXRzCk5vcnRoOzQxMAo=";  // figures.txt in base64
            for (const char *part : {"Hello John,", "Quarterly report #1, as promised.", "North", "410",
                                     "figures.txt", file, "https://www.example.com/reports"})
                EXPECT_NE(mime.find(part), std::string::npos) << part << "\n" << mime;
            EXPECT_TRUE(log.with("Unable to convert").empty());
        } else {
            ++failed;
            EXPECT_EQ(Items(stored.h), before);
            EXPECT_EQ(log.with("Unable to convert the mail").size(), 1u) << ::testing::PrintToString(log.lines);
        }
        if (!reached) break;
        ASSERT_LT(n, 500u);
    }
    EXPECT_GT(failed, 0);
}

// A deposit whose conversion fails goes on as it came, by the mail-fate decision: under
// the journaling override only once the record of the mail as it came is saved, and with
// the bit bucket to nowhere (result 0), never without that record.
TEST_F(EventHandler, ADepositWhoseConversionFailsGoesOnAsItCameOnceItsRecordIsSaved) {
    struct Case {
        const char *ini;
        bool journaling;
        STATUS result;
    } cases[] = {
        {"", false, kForce},
        {"ZUVOSendToBitBucket=1\n", false, 0},
        {"ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n", true, kForce},
        {"ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n"
         "ZUVOSendToBitBucket=1\n",
         true, 0},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        zuvojournal_override = c.journaling ? 1 : 0;
        Settings(c.ini);
        const std::string subject = "Cannot convert " + std::to_string(++number);
        const NOTEID id = zvtest::SaveMemo(box_, {.subject = subject});
        OpenNote mail(box_, id);
        const std::vector<std::string> came = zvtest::ItemValues(mail.h, "Body");
        LogCapture log;
        ZVPTestFailItemAppend(1, ERR_MEMORY);  // the conversion's first write
        EXPECT_EQ(Deposit(mail.h), c.result);
        ZVPTestFailItemAppend(0, 0);
        EXPECT_EQ(log.with("Unable to convert the mail").size(), 1u) << ::testing::PrintToString(log.lines);
        EXPECT_EQ(zvtest::ItemValues(mail.h, "Body"), came);
        EXPECT_FALSE(HasItem(mail.h, "ZUVORoutingState"));
        EXPECT_EQ(ItemText(mail.h, "$ZUVOJournalStatus"), c.journaling ? "done" : "");
        int records = 0;
        for (NOTEID note : zvtest::DocumentIds(box_)) {
            OpenNote n(box_, note);
            if (!HasItem(n.h, "MS-Journal-Report") || ItemText(n.h, "Subject") != subject) continue;
            ++records;
            EXPECT_EQ(ItemText(n.h, "Recipients"), "journal@example.com");
        }
        EXPECT_EQ(records, c.journaling ? 1 : 0);
    }
    zuvojournal_override = 0;
}

// A conversion the driver's catch-all abandons (its body converted in memory and then cut,
// status 0 with the job stopped) is a failed conversion: the mail goes on as it came, item
// for item, with a line; under the journaling override once the record of the mail as it
// came, its rich text unchanged, is saved.
TEST_F(EventHandler, AConversionTheCatchAllAbandonedGoesOnAsItCame) {
    zvtest::AbandonedRendering fault;
    for (const bool journaling : {false, true}) {
        SCOPED_TRACE(journaling ? "journaled" : "plain");
        zuvojournal_override = journaling ? 1 : 0;
        Settings(journaling ? "ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n"
                            : "");
        const std::string subject = journaling ? "Abandoned, journaled" : "Abandoned";
        const NOTEID id = zvtest::SaveMemo(box_, {.subject = subject});
        OpenNote mail(box_, id);
        const std::string before = Items(mail.h);
        const std::vector<std::string> came = zvtest::ItemValues(mail.h, "Body");
        LogCapture log;
        EXPECT_EQ(Deposit(mail.h), kForce);
        // (and again for the record's rendering, which meets the same error)
        EXPECT_EQ(log.with("Catastrophic error while rendering email").size(), journaling ? 2u : 1u)
            << ::testing::PrintToString(log.lines);
        EXPECT_EQ(log.with("Unable to convert the mail").size(), 1u) << ::testing::PrintToString(log.lines);
        if (!journaling) {
            EXPECT_EQ(Items(mail.h), before);
            continue;
        }
        EXPECT_EQ(zvtest::ItemValues(mail.h, "Body"), came);
        EXPECT_EQ(ItemText(mail.h, "$ZUVOJournalStatus"), "done");
        int records = 0;
        for (NOTEID note : zvtest::DocumentIds(box_)) {
            OpenNote n(box_, note);
            if (!HasItem(n.h, "MS-Journal-Report") || ItemText(n.h, "Subject") != subject) continue;
            ++records;
            EXPECT_EQ(zvtest::ItemValues(n.h, "Body"), came);
        }
        EXPECT_EQ(records, 1);
    }
    zuvojournal_override = 0;
}

// A deposited memo whose body shows an empty attachment by a file hotspot, beside an empty
// one it does not show, is converted in place: each attachment is a part of no bytes, as
// Python's email reads the stored message.
TEST_F(EventHandler, ADepositWithEmptyAttachmentsStoresThemAsEmptyParts) {
    const NOTEID id = zvtest::SaveMemo(box_);
    {
        OpenNote memo(box_, id);
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("File: ").FileHotspot("empty.bin").Paragraph();
        for (const zvtest::Bytes &value : b.Items())
            ASSERT_EQ(NSFItemAppend(memo.h, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(box_, memo.h, "empty.bin", "", 0), NOERROR);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(box_, memo.h, "hidden.bin", "", 0), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(memo.h, 0), NOERROR);
    }
    OpenNote mail(box_, id);
    LogCapture log;
    EXPECT_EQ(Deposit(mail.h), kForce);
    ASSERT_EQ(NSFNoteUpdate(mail.h, 0), NOERROR);
    EXPECT_TRUE(log.with("Insufficient memory").empty()) << ::testing::PrintToString(log.lines);
    OpenNote stored(box_, id);
    ASSERT_EQ(ItemType(stored.h, "Body"), TYPE_MIME_PART);
    const std::string path = env_.path("deposit.eml");
    zvtest::WriteFile(path, Mime(stored.h));
    static const char kParts[] = R"PY(import sys, email, email.policy
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for part in m.walk():
    for d in part.defects:
        print('DEFECT', type(d).__name__)
    if part.get_filename():
        print(part.get_filename(), len(part.get_payload(decode=True) or b''))
)PY";
    EXPECT_EQ(RunPythonScript("python3", kParts, path), "empty.bin 0\nhidden.bin 0\n") << Mime(stored.h);
}

// A journal record that cannot be saved does not mark the mail journaled: the mail is held
// for the add-in task with a line at every debug level, and the monitor's next pass writes
// the record without converting the mail again, then releases it marked done.
TEST_F(EventHandler, AJournalRecordNotSavedLeavesTheMailHeldForTheTasksRecord) {
    zuvojournal_override = 1;
    Settings("ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n");
    const NOTEID id = zvtest::SaveMemo(box_, {.subject = "Journal me", .items = {{"RoutingState", "TRANSFER"}}});
    {
        OpenNote mail(box_, id);
        LogCapture log;
        ZVPTestFailNoteUpdate(1, ERR_DISK_FULL);
        EXPECT_EQ(Deposit(mail.h), kForce);
        ZVPTestFailNoteUpdate(0, 0);
        EXPECT_EQ(log.with("Unable to journal email").size(), 1u) << ::testing::PrintToString(log.lines);
        ASSERT_EQ(NSFNoteUpdate(mail.h, 0), NOERROR);
    }
    ASSERT_EQ(zvtest::DocumentIds(box_), std::vector<NOTEID>{id});  // no record
    std::vector<std::string> body;
    {
        OpenNote stored(box_, id);
        EXPECT_FALSE(HasItem(stored.h, "$ZUVOJournalStatus"));
        EXPECT_EQ(ItemText(stored.h, "FailureReason"), ZV_HELD_TEXT);
        EXPECT_EQ(ItemType(stored.h, "Body"), TYPE_MIME_PART);
        body = zvtest::ItemValues(stored.h, "Body");
    }

    char properties[ZV_PROPERTY_BUFFER_SIZE] = "";
    JobContext job{};
    job.session = session_.get();
    job.preload = &settings_;
    job.property_buffer = properties;
    job.job_mode = ZV_JOB_MONITOR;
    struct Driver {  // the monitor's per-mail step, put back at the end
        STATUS (*kept)(JobContext *) = zv_render_mail;
        ~Driver() { zv_render_mail = kept; }
    } driver;
    zv_render_mail = [](JobContext *) -> STATUS {
        ADD_FAILURE() << "the mail was converted again";
        return NOERROR;
    };
    DHANDLE ids = NULLHANDLE;
    EXPECT_EQ(zv_monitor_mailbox(&job, box_, &ids), NOERROR);
    if (ids) IDDestroyTable(ids);
    TavixZVDeallocateAndFreeAll(&job);
    const std::vector<NOTEID> after = zvtest::DocumentIds(box_);
    ASSERT_EQ(after.size(), 2u);
    OpenNote stored(box_, id);
    EXPECT_EQ(ItemText(stored.h, "$ZUVOJournalStatus"), "done");
    EXPECT_EQ(ItemText(stored.h, "RoutingState"), "TRANSFER");
    EXPECT_FALSE(HasItem(stored.h, "ZUVORoutingState"));
    EXPECT_FALSE(HasItem(stored.h, ZV_JOURNAL_ONLY_ITEM));
    EXPECT_EQ(zvtest::ItemValues(stored.h, "Body"), body);
    OpenNote record(box_, after.back() == id ? after.front() : after.back());
    EXPECT_TRUE(HasItem(record.h, "MS-Journal-Report"));
    EXPECT_EQ(ItemText(record.h, "Subject"), "Journal me");
}

TEST_F(EventHandler, WhichOpenedNotesQualify) {
    DBHANDLE mailDb = NULLHANDLE, tilde = NULLHANDLE;
    ASSERT_EQ(NSFDbCreate("mail/x.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail/x.nsf", &mailDb), NOERROR);
    ASSERT_EQ(NSFDbCreate("~temp.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("~temp.nsf", &tilde), NOERROR);
    struct Case {
        const char *name;
        DBHANDLE db;
        zvtest::MemoSpec spec;
        int needed;
    } cases[] = {
        {"memo", mailDb, {}, 1},
        {"reply in any case", mailDb, {.form = "rEPLY"}, 1},
        {"appointment", mailDb, {.form = "Appointment"}, 0},
        {"no form but a sender", mailDb, {.form = ""}, 1},
        {"mail box", box_, {}, 0},
        {"temporary database", tilde, {}, 0},
        {"override", mailDb, {.items = {{"$ZUVOOverride", "Yes"}}}, 0},
    };
    for (const Case &c : cases) {
        NOTEHANDLE note = Mail(c.db, c.spec);
        EXPECT_EQ(NoteIsZuvoLinksNeeded(c.db, note, "HTTP"), c.needed) << c.name;
    }
    NOTEHANDLE noSender = Mail(mailDb, {.form = ""});
    NSFItemDelete(noSender, "From", 4);
    EXPECT_EQ(NoteIsZuvoLinksNeeded(mailDb, noSender, "HTTP"), 0);
    EXPECT_EQ(NoteIsZuvoLinksNeeded(NULLHANDLE, noSender, "HTTP"), 0);
    NSFDbClose(tilde);
    NSFDbClose(mailDb);
}

TEST_F(EventHandler, WebOpensConvertInMemoryAndCopyToTheStoreOncePerMail) {
    Process("HTTP", 2);
    Settings("ZUVOiNotesRendering=1\n");
    std::strcpy(settings_.msgstore_flags, "+");  // the add-in task's settings; none open here
    inotes_rendering = 1;
    DBHANDLE mailDb = NULLHANDLE;
    ASSERT_EQ(NSFDbCreate("mail/x.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail/x.nsf", &mailDb), NOERROR);
    ASSERT_EQ(NSFDbCreate("store.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("store.nsf", &store_), NOERROR);
    const NOTEID id = zvtest::SaveMemo(mailDb, {.items = {{"$TITLE", "Order form"}}});

    for (int open = 0; open < 2; ++open) {
        OpenNote note(mailDb, id);
        JobContext job{};
        job.session = gSession_;
        job.preload = &settings_;
        job.msgstore_db = store_;
        char label[ZV_EVENT_LABEL_SIZE] = "HTTP:Open [100]";
        EXPECT_EQ(ProcessOpenEvent(&job, mailDb, note.h, label, 1, 0), NOERROR);
        EXPECT_STREQ(label, "HTTP");
        EXPECT_EQ(ItemType(note.h, "Body"), TYPE_MIME_PART) << open;
        std::string mime;
        for (const std::string &part : zvtest::ItemValues(note.h, "Body")) mime += part;
        EXPECT_NE(mime.find("Original message copied to ZuvoLinks Message Store:"), std::string::npos)
            << mime;
        EXPECT_EQ(zvtest::DocumentIds(store_).size(), 1u) << "open " << open;
        TavixZVDeallocateAndFreeAll(&job);  // the handler's part after every open
    }
    OpenNote stored(mailDb, id);
    EXPECT_EQ(ItemType(stored.h, "Body"), TYPE_COMPOSITE);  // nothing was saved

    // Through the handler, the same open in a mail box is let through untouched.
    NOTEHANDLE boxed = Mail(box_);
    EXPECT_EQ(Open(box_, &boxed), 725);
    EXPECT_EQ(ItemType(boxed, "Body"), TYPE_COMPOSITE);
    NSFDbClose(mailDb);
}

// The marker text of a web open is a text of NOTES.INI, which is written in ISO-8859-1: it
// stands in the converted body as written, and a body that holds it already gets no second.
TEST_F(EventHandler, AWebOpenMarksTheBodyWithTheMarkerTextAsWrittenAndOnce) {
    Process("HTTP", 2);
    Settings("ZUVOiNotesRendering=1\nZUVORenderToMIME=Gepr\xFC" "ft f\xFCr das Web\n");
    inotes_rendering = 1;
    DBHANDLE mailDb = NULLHANDLE;
    ASSERT_EQ(NSFDbCreate("mail/x.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mail/x.nsf", &mailDb), NOERROR);
    for (const std::string &text : {std::string("Plain text."), zvtest::Lmbcs("Geprüft für das Web")}) {
        SCOPED_TRACE(text);
        OpenNote note(mailDb, zvtest::SaveMemo(mailDb, {.text = text}));
        JobContext job{};
        job.session = gSession_;
        job.preload = &settings_;
        char label[ZV_EVENT_LABEL_SIZE] = "HTTP:Open [100]";
        EXPECT_EQ(ProcessOpenEvent(&job, mailDb, note.h, label, 1, 0), NOERROR);
        std::string mime;
        for (const std::string &part : zvtest::ItemValues(note.h, "Body")) mime += part;
        size_t marks = 0;
        for (size_t at = mime.find("Gepr&uuml;ft f&uuml;r das Web"); at != std::string::npos;
             at = mime.find("Gepr&uuml;ft f&uuml;r das Web", at + 1))
            ++marks;
        EXPECT_EQ(marks, 1u) << mime;
        TavixZVDeallocateAndFreeAll(&job);
    }
    NSFDbClose(mailDb);
}

TEST_F(EventHandler, TheEntryReadsTheForceStatusOnce) {
    // A value that is not a whole decimal status acts as absent, and is said once: read as
    // 0 it would drop every mail.
    struct Case {
        const char *ini;
        LONG force;
        bool said;
    } cases[] = {{"", 725, false},
                 {"ZUVOForceRC=\n", 725, false},
                 {"ZUVOForceRC=12345\n", 12345, false},
                 {"ZUVOForceRC=00725\n", 725, false},
                 {"ZUVOForceRC=65535\n", 65535, false},
                 {"ZUVOForceRC=abc\n", 725, true},
                 {"ZUVOForceRC=0x2D5\n", 725, true},
                 {"ZUVOForceRC=12a\n", 725, true},
                 {"ZUVOForceRC=-1\n", 725, true},
                 {"ZUVOForceRC= 7 \n", 7, false},
                 {"ZUVOForceRC=7 7\n", 725, true},
                 {"ZUVOForceRC=65536\n", 725, true},
                 {"ZUVOForceRC=4294967296725\n", 725, true},
                 {"ZUVOForceRC=0\n", 0, false}};
    for (const Case &c : cases) {
        env_.writeIni(c.ini);
        gHooksRegistered = 0;
        LogCapture log;
        EXPECT_EQ(MainEntryPoint(), NOERROR);  // the test program is no server process: excluded
        EXPECT_EQ(force_rc, c.force) << c.ini;
        EXPECT_EQ(stored_zuvoclient, std::string("NONE"));
        EXPECT_EQ(log.with("ZUVOForceRC").size(), c.said ? 1u : 0u) << c.ini;
    }
    env_.writeIni("ZUVOForceRC=1\n");
    EXPECT_EQ(MainEntryPoint(), NOERROR);
    EXPECT_EQ(force_rc, 0);  // a second call reads nothing
    CleanUp();               // an excluded process has nothing to remove
    EXPECT_EQ(gSession_, session_.get());
}

TEST_F(EventHandler, TheEditModeFormulaIsFalseOutsideAnEditor) {
    EXPECT_EQ(check_is_doc_being_edited(Mail(box_)), 0);
}

}  // namespace
