// The library loaded by the host program as the server's processes load it: registrations
// by process kind, the force status, holds, the bit bucket, note-open rendering, and a load
// of concurrent deposits and sends.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/journal.h"
#include "app/mail_driver.h"
#include "app/run_job.h"
#include "app/unid_text.h"
#include "app/zv_allocation.h"
#include "hook/hook.h"
#include "hook_fixture.h"
#include "support/run_paths.h"
#include "support/work_bound.h"
#include "toolkit/session/session.h"
#include "zvp/testhooks.h"

namespace {

namespace fs = std::filesystem;
using zvtest::HasItem;
using zvtest::ItemText;
using zvtest::ItemType;
using zvtest::OpenNote;

struct Result {
    int exit = -1;
    std::vector<std::string> lines;
    std::string out;
};

class HookHost : public ::testing::Test {
protected:
    void SetUp() override {
        Settings("KitType=2\n");
        ASSERT_EQ(NSFDbCreate("mail/x.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail/x.nsf", &db_), NOERROR);
        memo_ = zvtest::SaveMemo(db_);
    }
    void TearDown() override {
        if (db_) NSFDbClose(db_);
    }
    void Settings(const std::string &lines) { env_.writeIni(lines); }
    // The host under a process name: a copy, so that the executable link names it.
    std::string Program(const std::string &name) {
        const std::string path = env_.path(name);
        if (!fs::exists(path)) fs::copy_file(ZV_HOST_PROGRAM, path);
        return path;
    }
    // prefix: environment settings put before the program (the fault preload's).
    Result Run(const std::string &process, const std::string &args, const std::string &prefix = "") {
        const std::string cmd = prefix + Program(process) + " =" + env_.ini() + " -l " ZV_HOOK_LIBRARY " " + args +
                                " 2>'" + env_.path("stderr.txt") + "'";
        Result r;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        const int status = pclose(p);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) r.lines.push_back(l);
        return r;
    }
    std::string Memo() const { return "mail/x.nsf " + std::to_string(memo_); }
    std::string Log() const { return zvtest::ReadFile(env_.path("log.txt")); }
    // The mail box's documents, one open note each, by note id.
    std::vector<NOTEID> MailBox(DBHANDLE *box) {
        if (NSFDbOpen("mail.box", box)) return {};
        return zvtest::DocumentIds(*box);
    }

    // One cycle of the add-in task's monitor over mail.box, in this process, with the message
    // stores of the settings open as the task opens them.
    void RunMonitor() {
        ZADLsiSession session;
        session.InitializeProduct();
        PreloadContext settings{};
        InitializePreloadContext(&settings, 1);
        JobContext job{};
        job.session = &session;
        job.preload = &settings;
        job.debug_level = 1;
        for (WORD i = 0; i < settings.msgstore_count; ++i) {
            ASSERT_EQ(NSFDbOpen(settings.msgstore_path[i], &job.msgstore_handles[i]), NOERROR);
            if (job.msgstore_db) continue;
            job.msgstore_db = job.msgstore_handles[i];
            std::strcpy(job.msgstore_replica, settings.msgstore_replica[i]);
        }
        ZVPTestIdleDelaysPass(TRUE);  // a cycle that leaves the mail held idles
        EXPECT_EQ(run_job(&job, ""), NOERROR);
        ZVPTestIdleDelaysPass(FALSE);
        TavixZVDeallocateAndFreeAll(&job);
        for (DBHANDLE store : job.msgstore_handles)
            if (store) NSFDbClose(store);
        gSession_ = nullptr;
    }

    // The deposited mail of that subject in mail.box and its journal records.
    struct Seen {
        std::string mail;
        int records = 0;
        bool operator==(const Seen &) const = default;
        friend std::ostream &operator<<(std::ostream &out, const Seen &s) {
            return out << "{" << s.mail << ", " << s.records << " records}";
        }
    };
    // skipped: the settings exclude the mail from conversion, so its record, which cannot be
    // rendered either, carries the mail as it came.
    Seen Fate(const std::string &subject, const std::vector<std::string> &came, bool skipped) {
        Seen seen{"none"};
        DBHANDLE box = NULLHANDLE;
        for (NOTEID id : MailBox(&box)) {
            OpenNote n(box, id);
            if (ItemText(n.h, "Subject") != subject) continue;
            const bool mime = ItemType(n.h, "Body") == TYPE_MIME_PART;
            if (HasItem(n.h, "MS-Journal-Report")) {
                ++seen.records;
                EXPECT_EQ(ItemText(n.h, "Recipients"), "journal@example.com");
                EXPECT_EQ(ItemText(n.h, "SendTo"), "someone@example.com");
                // The mail rendered into the record, or its rich text as it came where it
                // cannot be rendered.
                if (!mime) {
                    EXPECT_EQ(zvtest::ItemValues(n.h, "Body"), came);
                }
                // Rendered, unless the settings skip the mail's conversion: then as it came.
                EXPECT_EQ(mime, !skipped) << "the record's body";
                continue;
            }
            const bool held = ItemText(n.h, "FailureReason") == "ZuvoLinks Kalvex - Held for processing";
            if (!mime) {
                EXPECT_EQ(zvtest::ItemValues(n.h, "Body"), came);
            }
            // A mail that leaves the box is no longer marked held, and journaled where a
            // record is asked; a held one is not marked journaled.
            if (held) {
                EXPECT_FALSE(HasItem(n.h, "$ZUVOJournalStatus"));
            } else {
                EXPECT_FALSE(HasItem(n.h, "ZUVORoutingState"));
                EXPECT_EQ(ItemText(n.h, "$ZUVOJournalStatus"), zuvojournal_override ? "done" : "");
            }
            seen.mail = std::string(held ? "held " : "") + (mime ? "converted" : "as it came");
        }
        if (box) NSFDbClose(box);
        return seen;
    }

    zvtest::ScratchEnv env_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEID memo_ = 0;
};

TEST_F(HookHost, ProcessKindsRegisterTheirEvents) {
    struct Case {
        const char *process;
        int kitType;
        const char *registrations;
    } cases[] = {
        {"http", 2, "registrations: 5:1 10:1 64:1 83:1 164:1 total=5"},
        {"router", 2, "registrations: 83:1 164:1 total=2"},
        {"lnotes", 1, "registrations: 83:1 164:1 total=2"},
        {"http", 1, "registrations: 5:1 10:1 64:1 83:1 164:1 total=5"},  // a web process on a client too
        {"traveler", 1, "registrations: total=0"},                      // only on a server installation
        {"lnotes", 2, "registrations: total=0"},                        // only on a client installation
        {"statserver", 2, "registrations: total=0"},                    // "server" with "st" is no server
    };
    for (const Case &c : cases) {
        Settings("KitType=" + std::to_string(c.kitType) + "\n");
        const Result r = Run(c.process, "--registrations deposit " + Memo());
        ASSERT_GE(r.lines.size(), 2u) << r.out;
        EXPECT_EQ(r.lines[0], "MainEntryPoint: status=0") << c.process;
        EXPECT_EQ(r.lines[1], c.registrations) << c.process << " KitType=" << c.kitType;
    }
}

TEST_F(HookHost, TheForceStatusIsWhatTheHandlerReturnsWhenThePlatformGoesOn) {
    // ZUVOEnabled=0 lets every mail pass to the common end, which returns the force status.
    struct Case {
        const char *setting;
        const char *line;
    } cases[] = {
        {"", "status=0 saved=1"},                          // 725: the deposit is carried out
        {"ZUVOForceRC=\n", "status=0 saved=1"},            // empty acts as absent
        {"ZUVOForceRC=0x2D5\n", "status=0 saved=1"},       // so does a value that is no status
        {"ZUVOForceRC=12345\n", "status=12345 (Error 12345 (0x3039)) saved=0"},
    };
    for (const Case &c : cases) {
        Settings(std::string("KitType=2\nZUVOEnabled=0\n") + c.setting);
        const Result r = Run("router", "deposit " + Memo());
        ASSERT_EQ(r.lines.size(), 2u) << r.out;
        EXPECT_EQ(r.lines[1].rfind("deposit " + Memo() + ": " + c.line, 0), 0u) << r.lines[1];
    }
}

TEST_F(HookHost, OverrideItemHoldAndBitBucket) {
    {
        OpenNote n(db_, memo_);
        zvtest::SetItem(n.h, "$ZUVOOverride", "Yes");
        ASSERT_EQ(NSFNoteUpdate(n.h, 0), NOERROR);
    }
    // A server process trusts the override item: 725, the send goes on untouched.
    Settings("KitType=2\nZUVOForceRC=12345\n");
    Result r = Run("server", "send " + Memo());
    EXPECT_EQ(r.lines.back(), "send " + Memo() + ": status=0 processed=0 transferred=1") << r.out;

    const NOTEID plain = zvtest::SaveMemo(db_, {.subject = "To hold"});
    Settings("KitType=2\nZUVODebug=1\nZUVOJournaling=1\nZUVOJournalingOverride=1\n");
    r = Run("router", "deposit mail/x.nsf " + std::to_string(plain));
    EXPECT_EQ(r.lines.back(), "deposit mail/x.nsf " + std::to_string(plain) + ": status=0 saved=1 noteid=0x104")
        << r.out;
    EXPECT_NE(Log().find("'To hold' for processing [1589]"), std::string::npos) << Log();

    Settings("KitType=2\nZUVOSendToBitBucket=1\n");
    r = Run("router", "deposit mail/x.nsf " + std::to_string(plain));
    EXPECT_EQ(r.lines.back(), "deposit mail/x.nsf " + std::to_string(plain) + ": status=0 saved=0") << r.out;

    DBHANDLE box = NULLHANDLE;
    const std::vector<NOTEID> ids = MailBox(&box);
    ASSERT_EQ(ids.size(), 2u);
    {
        OpenNote sent(box, ids[0]);  // untouched: still rich text, not stamped
        EXPECT_EQ(ItemType(sent.h, "Body"), TYPE_COMPOSITE);
        EXPECT_FALSE(HasItem(sent.h, "$ZUVOVersion"));
        OpenNote held(box, ids[1]);
        EXPECT_EQ(ItemText(held.h, "RoutingState"), "HOLD");
        EXPECT_EQ(ItemText(held.h, "FailureReason"), "ZuvoLinks Kalvex - Held for processing");
        EXPECT_EQ(ItemType(held.h, "Body"), TYPE_COMPOSITE);
    }
    NSFDbClose(box);
}

TEST_F(HookHost, ClientMailCannotSwitchOffItsJournaling) {
    {
        OpenNote n(db_, memo_);
        zvtest::SetItem(n.h, "$ZUVOOverride", "Yes");
        zvtest::SetItem(n.h, "$ZUVOJournalStatus", "done");
        ASSERT_EQ(NSFNoteUpdate(n.h, 0), NOERROR);
    }
    Settings("KitType=1\n");
    const Result r = Run("lnotes", "send " + Memo());
    EXPECT_NE(r.lines.back().find(": status=0 processed="), std::string::npos) << r.out;
    EXPECT_NE(r.lines.back().find(" transferred=1"), std::string::npos) << r.out;
    DBHANDLE box = NULLHANDLE;
    const std::vector<NOTEID> ids = MailBox(&box);
    ASSERT_EQ(ids.size(), 1u);
    {
        OpenNote routed(box, ids[0]);
        EXPECT_FALSE(HasItem(routed.h, "$ZUVOOverride"));
        EXPECT_FALSE(HasItem(routed.h, "$ZUVOJournalStatus"));
        EXPECT_EQ(ItemType(routed.h, "Body"), TYPE_COMPOSITE);  // a client never renders
    }
    NSFDbClose(box);
}

TEST_F(HookHost, AWebOpenConvertsTheNoteInMemoryButNotInAMailBox) {
    Settings("KitType=2\nZUVOiNotesRendering=1\n");
    ASSERT_EQ(NSFDbCreate("archive.box"), NOERROR);
    DBHANDLE box = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("archive.box", &box), NOERROR);
    const NOTEID boxed = zvtest::SaveMemo(box);

    // Without saving, the stored note keeps its rich text.
    Result r = Run("http", "open " + Memo());
    EXPECT_EQ(r.lines.back(), "open " + Memo() + ": status=0") << r.out;
    {
        OpenNote n(db_, memo_);
        EXPECT_EQ(ItemType(n.h, "Body"), TYPE_COMPOSITE);
    }
    // What the open made of the note, saved by the host: MIME.
    r = Run("http", "--save-opened open " + Memo() + " --save-opened open archive.box " + std::to_string(boxed));
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    {
        OpenNote n(db_, memo_);
        EXPECT_EQ(ItemType(n.h, "Body"), TYPE_MIME_PART);
        EXPECT_TRUE(HasItem(n.h, "MIME_Version"));
        OpenNote b(box, boxed);
        EXPECT_EQ(ItemType(b.h, "Body"), TYPE_COMPOSITE);
        EXPECT_FALSE(HasItem(b.h, "MIME_Version"));
    }
    NSFDbClose(box);
}

// 8 threads deposit and send rich-text mails at once: each operation reports, each mail in
// the mail box is converted exactly once, and the source mails stay as they were.
TEST_F(HookHost, ConcurrentDepositsAndSendsEachConvertTheirMailOnce) {
    constexpr int kThreads = 8;
    const long operations = zvtest::Work(2000);
    const long lines = operations / kThreads;
    const int mails = static_cast<int>(std::min(200L, lines));
    std::vector<NOTEID> ids;
    for (int i = 0; i < mails; ++i)
        ids.push_back(zvtest::SaveMemo(db_, {.subject = "Load " + std::to_string(i),
                                             .text = "Mail number " + std::to_string(i) + " of the load."}));
    std::map<NOTEID, std::vector<std::string>> before;
    for (NOTEID id : ids) {
        OpenNote n(db_, id);
        before[id] = zvtest::ItemValues(n.h, "Body");
    }
    std::string script;
    for (long i = 0; i < lines; ++i)
        script += (i < mails ? "deposit " : "send ") + std::string("mail/x.nsf ") +
                  std::to_string(ids[static_cast<size_t>(i % mails)]) + "\n";
    zvtest::WriteFile(env_.path("load.txt"), script);
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);  // kept open by the host for the whole run

    const Result r = Run("router", "--threads " + std::to_string(kThreads) + " -f " + env_.path("load.txt"));
    EXPECT_EQ(r.exit, 0);
    ASSERT_EQ(r.lines.size(), static_cast<size_t>(1 + lines * kThreads));
    for (size_t i = 1; i < r.lines.size(); ++i) {
        const std::string &l = r.lines[i];
        const bool done = l.find(": status=0 saved=1") != std::string::npos ||
                          (l.find(": status=0 processed=") != std::string::npos &&
                           l.find(" transferred=1") != std::string::npos);
        ASSERT_TRUE(done) << l;
    }

    DBHANDLE box = NULLHANDLE;
    const std::vector<NOTEID> boxed = MailBox(&box);
    EXPECT_EQ(boxed.size(), static_cast<size_t>(lines * kThreads));
    std::map<std::string, int> perSubject;
    for (NOTEID id : boxed) {
        OpenNote n(box, id);
        const std::string subject = ItemText(n.h, "Subject");
        ++perSubject[subject];
        EXPECT_EQ(ItemType(n.h, "Body"), TYPE_MIME_PART) << subject;
        EXPECT_EQ(zvtest::ItemValues(n.h, "MIME_Version").size(), 1u) << subject;
        const std::vector<std::string> parts = zvtest::ItemValues(n.h, "Body");
        std::string all;
        for (const std::string &p : parts) all += p;
        const std::string number = "Mail number " + subject.substr(5) + " of the load.";
        const size_t at = all.find(number);
        EXPECT_NE(at, std::string::npos) << subject;
        if (at != std::string::npos) {
            EXPECT_EQ(all.find(number, at + 1), std::string::npos) << subject;
        }
    }
    NSFDbClose(box);
    long total = 0;
    for (const auto &[subject, count] : perSubject) total += count;
    EXPECT_EQ(total, lines * kThreads);
    for (NOTEID id : ids) {
        OpenNote n(db_, id);
        EXPECT_EQ(zvtest::ItemValues(n.h, "Body"), before[id]) << id;
        EXPECT_FALSE(HasItem(n.h, "$ZUVOVersion"));
    }
}

// Where a mail goes, row by row of the mail-fate decision, end to end: the router host
// deposits a memo into mail.box (with the fault preload failing the journal record's commit
// where the row says so), then the add-in task's monitor runs a cycle over the box. Judged
// by reading mail.box: the mail's place and body, its journal records (notes of mail.box
// addressed to the journal recipient), and the host's line.
TEST_F(HookHost, EachMailFateRowThroughTheHostAndTheMonitor) {
    const std::optional<std::string> preload = zvtest::OptionalBuildPath("ZV_FAULT_PRELOAD");
    if (!preload) GTEST_SKIP() << "this build has no fault preload";
    constexpr const char *kJournaling =
        "ZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n";
    constexpr const char *kBitBucket = "ZUVOSendToBitBucket=1\n";
    constexpr const char *kSkip = "ZUVOSkipNotesBitmaps=1\nZUVODocLinkLimit=10\n";
    struct Case {
        const char *what;
        std::string settings;
        bool bitmap;         // a memo with an old bitmap, which the gate skips under kSkip
        bool recordFails;    // the journal record's commit fails (the first sync under the data folder)
        const char *host;    // the end of the host's line
        const char *mail;    // after the hook: "converted", "as it came", "held converted", "held as it came", "none"
        int records;
        const char *after;   // after the monitor's cycle
        int recordsAfter;
    } cases[] = {
        {"converted", "", false, false, "saved=1", "converted", 0, "converted", 0},
        {"converted, bit bucket", kBitBucket, false, false, "saved=0", "none", 0, "none", 0},
        {"converted, journaled", kJournaling, false, false, "saved=1", "converted", 1, "converted", 1},
        {"converted, journaled, bit bucket", std::string(kJournaling) + kBitBucket, false, false, "saved=0", "none",
         1, "none", 1},
        {"record fails", kJournaling, false, true, "saved=1", "held converted", 0, "converted", 1},
        {"record fails, bit bucket", std::string(kJournaling) + kBitBucket, false, true, "saved=1", "held converted",
         0, "none", 1},
        // ZUVOForceRC=0 tells the platform to skip its deposit for every held mail too.
        {"record fails, bit bucket, force status 0", std::string(kJournaling) + kBitBucket + "ZUVOForceRC=0\n", false,
         true, "saved=0", "none", 0, "none", 0},
        {"skipped", kSkip, true, false, "saved=1", "as it came", 0, "as it came", 0},
        {"skipped, bit bucket", std::string(kSkip) + kBitBucket, true, false, "saved=0", "none", 0, "none", 0},
        {"skipped, journaled", std::string(kSkip) + kJournaling, true, false, "saved=1", "as it came", 1, "as it came",
         1},
        {"skipped, journaled, bit bucket", std::string(kSkip) + kJournaling + kBitBucket, true, false, "saved=0",
         "none", 1, "none", 1},
        {"skipped, record fails", std::string(kSkip) + kJournaling, true, true, "saved=1", "held as it came", 0,
         "as it came", 1},
        {"skipped, record fails, bit bucket", std::string(kSkip) + kJournaling + kBitBucket, true, true, "saved=1",
         "held as it came", 0, "none", 1},
    };
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string subject = "Fate " + std::to_string(++number);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("Hello John,").Paragraph();
        if (c.bitmap) body.Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
        const NOTEID memo = zvtest::SaveMemo(db_, {.subject = subject, .body = &body});
        std::vector<std::string> came;
        {
            OpenNote n(db_, memo);
            came = zvtest::ItemValues(n.h, "Body");
        }
        Settings("KitType=2\n" + c.settings);
        const std::string counts = env_.path("counts");
        std::remove(counts.c_str());
        const std::string prefix = "LD_PRELOAD='" + *preload + "' ZV_FAULT_ROOTS='" + env_.dir() +
                                   "' ZV_FAULT_COUNTS='" + counts + "'" +
                                   (c.recordFails ? " ZV_FAULT=sync:1:EIO " : " ");
        const Result r = Run("router", "deposit mail/x.nsf " + std::to_string(memo), prefix);
        ASSERT_FALSE(r.lines.empty()) << r.out;
        zuvojournal_override = c.settings.find("ZUVOJournaling=1") != std::string::npos ? 1 : 0;
        EXPECT_NE(r.lines.back().find(": status=0 " + std::string(c.host)), std::string::npos) << r.lines.back();
        EXPECT_EQ(Fate(subject, came, c.bitmap), (Seen{c.mail, c.records}));
        // The monitor takes only held mail (a cycle over a box without any idles a second).
        if (std::string(c.mail).rfind("held", 0) == 0) RunMonitor();
        EXPECT_EQ(Fate(subject, came, c.bitmap), (Seen{c.after, c.recordsAfter})) << "after the monitor";
    }
    zuvojournal_override = 0;
}

// With journaling in place (override 3), a mail the platform did not deposit after its record
// was saved (ZUVOForceRC=1 makes the host skip every deposit the handler ends) is sent again
// with its identity: by its $MessageID (the user's memo deposited again, a new copy each
// time), and without one by its universal id (the same note of mail.box deposited again).
// Each try finds the record the first saved: one record per mail, also once the deposit is
// carried out.
TEST_F(HookHost, AMailSentAgainFindsItsRecordAndIsJournaledOnce) {
    constexpr const char *kJournaling =
        "KitType=2\nZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n";
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    const NOTEID byMessageId =
        zvtest::SaveMemo(db_, {.subject = "Sent again", .items = {{"$MessageID", "<again-1@example.com>"}}});
    DBHANDLE box = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &box), NOERROR);
    const NOTEID byUnid = zvtest::SaveMemo(box, {.subject = "Boxed again"});
    NSFDbClose(box);
    const std::string deposits = "deposit mail/x.nsf " + std::to_string(byMessageId) + " deposit mail.box " +
                                 std::to_string(byUnid);
    // The records of mail.box with the subject; the mails without one.
    const auto seen = [&](const std::string &subject) {
        std::pair<int, int> found{0, 0};
        DBHANDLE b = NULLHANDLE;
        for (NOTEID id : MailBox(&b)) {
            OpenNote n(b, id);
            if (ItemText(n.h, "Subject") != subject) continue;
            ++(HasItem(n.h, "MS-Journal-Report") ? found.first : found.second);
        }
        if (b) NSFDbClose(b);
        return found;
    };
    Settings(std::string(kJournaling) + "ZUVOForceRC=1\n");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Result r = Run("router", deposits);
        ASSERT_EQ(r.lines.size(), 3u) << r.out;
        for (size_t i = 1; i < r.lines.size(); ++i)
            EXPECT_NE(r.lines[i].find(": status=1 "), std::string::npos) << r.lines[i];
        EXPECT_EQ(seen("Sent again"), (std::pair<int, int>{1, 0}));   // not deposited
        EXPECT_EQ(seen("Boxed again"), (std::pair<int, int>{1, 1}));  // the note as it was
    }
    Settings(kJournaling);
    const Result r = Run("router", deposits);
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    for (size_t i = 1; i < r.lines.size(); ++i) EXPECT_NE(r.lines[i].find(": status=0 saved=1"), std::string::npos);
    EXPECT_EQ(seen("Sent again"), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(seen("Boxed again"), (std::pair<int, int>{1, 1}));
    DBHANDLE b = NULLHANDLE;
    for (NOTEID id : MailBox(&b)) {
        OpenNote n(b, id);
        if (HasItem(n.h, "MS-Journal-Report")) continue;
        EXPECT_EQ(ItemType(n.h, "Body"), TYPE_MIME_PART) << ItemText(n.h, "Subject");
        EXPECT_EQ(ItemText(n.h, "$ZUVOJournalStatus"), "done") << ItemText(n.h, "Subject");
    }
    if (b) NSFDbClose(b);
}

// With the bit bucket and the journaling override, each write and each sync under the data
// folder that a deposit makes failing alone: whatever fails, a deposit the host reports as
// done has left the mail's journal record in mail.box, or the mail itself there, held.
TEST_F(HookHost, TheBitBucketTakesNoMailWithoutItsRecordWhateverWriteFails) {
    const std::optional<std::string> preload = zvtest::OptionalBuildPath("ZV_FAULT_PRELOAD");
    if (!preload) GTEST_SKIP() << "this build has no fault preload";
    Settings("KitType=2\nZUVOJournaling=1\nZUVOJournalingOverride=3\nZUVOJournalingRecipient=journal@example.com\n"
             "ZUVOSendToBitBucket=1\n");
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    const std::string counts = env_.path("counts");
    const auto deposit = [&](const std::string &subject, const std::string &fault) {
        const NOTEID memo = zvtest::SaveMemo(db_, {.subject = subject});
        std::remove(counts.c_str());
        const std::string prefix = "LD_PRELOAD='" + *preload + "' ZV_FAULT_ROOTS='" + env_.dir() +
                                   "' ZV_FAULT_COUNTS='" + counts + "'" +
                                   (fault.empty() ? std::string(" ") : " ZV_FAULT=" + fault + " ");
        return Run("router", "deposit mail/x.nsf " + std::to_string(memo), prefix);
    };
    // What a deposit left: the mail held in the box, its records.
    const auto left = [&](const std::string &subject) {
        std::pair<std::string, int> found{"none", 0};
        DBHANDLE box = NULLHANDLE;
        for (NOTEID id : MailBox(&box)) {
            OpenNote n(box, id);
            if (ItemText(n.h, "Subject") != subject) continue;
            if (HasItem(n.h, "MS-Journal-Report"))
                ++found.second;
            else
                found.first = ItemText(n.h, "FailureReason") == "ZuvoLinks Kalvex - Held for processing" ? "held"
                                                                                                        : "delivered";
        }
        if (box) NSFDbClose(box);
        return found;
    };
    const Result clean = deposit("Clean", "");
    ASSERT_FALSE(clean.lines.empty());
    EXPECT_NE(clean.lines.back().find(": status=0 saved=0"), std::string::npos) << clean.lines.back();
    EXPECT_EQ(left("Clean"), (std::pair<std::string, int>{"none", 1}));
    // The preload's counts: one per kind of call (open, tmpfile, write, sync, ...).
    const std::string counted = zvtest::ReadFile(counts);
    uint64_t writes = 0, syncs = 0;
    ASSERT_GE(counted.size(), 4 * sizeof writes);
    std::memcpy(&writes, counted.data() + 2 * sizeof writes, sizeof writes);
    std::memcpy(&syncs, counted.data() + 3 * sizeof syncs, sizeof syncs);
    ASSERT_GT(writes, 0u);
    ASSERT_GT(syncs, 0u);
    int held = 0;
    for (const auto &[kind, count, error] : {std::tuple{"write", writes, "ENOSPC"}, std::tuple{"sync", syncs, "EIO"}}) {
        // The sanitizer build fails every kSanitizerShare-th call (the first among them).
        for (uint64_t n = 1; n <= count; n += zvtest::kSanitizerBuild ? zvtest::kSanitizerShare : 1) {
            const std::string fault = std::string(kind) + ":" + std::to_string(n) + ":" + error;
            SCOPED_TRACE(fault);
            const std::string subject = "Fault " + fault;
            const Result r = deposit(subject, fault);
            ASSERT_FALSE(r.lines.empty()) << r.out;
            const auto [mail, records] = left(subject);
            EXPECT_LE(records, 1);
            EXPECT_NE(mail, "delivered");  // the bit bucket delivers nothing
            if (r.lines.back().find(": status=0 ") == std::string::npos) continue;  // reported as failed
            EXPECT_TRUE(records == 1 || mail == "held") << r.lines.back();
            held += mail == "held";
        }
    }
    EXPECT_GT(held, 0);  // some fault reached the record
}

// A sender's mail carries the items of a hold, forged: a message-store copy record naming a
// note of the store the sender chose (the store's replica id, which every notice's link
// shows), a failed-cycle count one short of the release, the mark of a mail converted already,
// saved routing values. The router deposits it; the hook holds it for the message store
// without any of them; the monitor's first cycle fails to convert it and keeps it held,
// counting one cycle, not releasing it; the next converts it. The store then holds the mail's
// one copy, and the notice links that copy, not the sender's choice.
TEST_F(HookHost, ASendersForgedHoldItemsAreNotObeyed) {
    ASSERT_EQ(NSFDbCreate("store.nsf"), NOERROR);
    ASSERT_EQ(NSFDbCreate("mail.box"), NOERROR);
    DBHANDLE store = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("store.nsf", &store), NOERROR);
    DBREPLICAINFO replica{};
    NSFDbReplicaInfoGet(store, &replica);
    char replicaText[ZV_REPLICA_TEXT_SIZE];
    std::snprintf(replicaText, sizeof replicaText, "%.8X%.8X", static_cast<unsigned>(replica.ID.Innards[1]),
                  static_cast<unsigned>(replica.ID.Innards[0]));
    const NOTEID decoyId = zvtest::SaveMemo(store, {.subject = "Someone else's copy"});
    char decoy[ZV_UNID_TEXT_SIZE];
    {
        OpenNote n(store, decoyId);
        ZVNoteUnidText(n.h, decoy);
    }
    const NOTEID memo = zvtest::SaveMemo(
        db_, {.subject = "Order",
              .form = "",  // a stored form without a form name: copied to the store
              .items = {{"$TITLE", "Order form"},
                        {"ZUVOMessageStoreCopy", std::string(replicaText) + "|" + decoy + "|1|Stored Form"},
                        {"ZUVOFailedCycles", "2"},
                        {"$ZUVOJournalOnly", "1"},
                        {"ZUVORoutingState", "DEAD"},
                        {"ZUVOFailureReason", "forged"}}});
    Settings("KitType=2\nZUVOMessageStoreDB=store.nsf\nZUVOMessageStoreFlags=+\n");
    const Result r = Run("router", "deposit mail/x.nsf " + std::to_string(memo));
    ASSERT_FALSE(r.lines.empty()) << r.out;
    EXPECT_NE(r.lines.back().find(": status=0 saved=1"), std::string::npos) << r.lines.back();

    // The held mail, and the copies of it in the store.
    const auto look = [&](std::string *mime) {
        DBHANDLE box = NULLHANDLE;
        std::vector<NOTEID> ids = MailBox(&box);
        EXPECT_EQ(ids.size(), 1u);
        std::string held;
        if (!ids.empty()) {
            OpenNote n(box, ids[0]);
            held = ItemText(n.h, "FailureReason") == "ZuvoLinks Kalvex - Held for processing"
                       ? "held, cycles '" + ItemText(n.h, "ZUVOFailedCycles") + "', saved state '" +
                             ItemText(n.h, "ZUVORoutingState") + "'"
                       : "released";
            EXPECT_FALSE(HasItem(n.h, "ZUVOMessageStoreCopy"));
            EXPECT_FALSE(HasItem(n.h, "$ZUVOJournalOnly"));
            for (const std::string &part : zvtest::ItemValues(n.h, "Body")) *mime += part;
        }
        if (box) NSFDbClose(box);
        return held;
    };
    std::vector<std::string> copies;
    const auto copiesOfOrder = [&] {
        copies.clear();
        for (NOTEID id : zvtest::DocumentIds(store)) {
            OpenNote n(store, id);
            char unid[ZV_UNID_TEXT_SIZE];
            if (ItemText(n.h, "Subject") == "Order") copies.push_back(ZVNoteUnidText(n.h, unid));
        }
        return copies.size();
    };
    std::string mime;
    EXPECT_EQ(look(&mime), "held, cycles '', saved state ''");
    EXPECT_EQ(copiesOfOrder(), 0u);

    struct Driver {  // the monitor's per-mail step, put back at the end
        STATUS (*kept)(JobContext *) = zv_render_mail;
        ~Driver() { zv_render_mail = kept; }
    } driver;
    zv_render_mail = [](JobContext *j) -> STATUS {  // the driver runs, then the cycle fails
        process_one_document(j);
        return STATUS(ERR_MEMORY);
    };
    RunMonitor();
    mime.clear();
    EXPECT_EQ(look(&mime), "held, cycles '1', saved state ''");
    EXPECT_EQ(copiesOfOrder(), 1u);

    zv_render_mail = driver.kept;
    RunMonitor();
    mime.clear();
    EXPECT_EQ(look(&mime), "released");
    ASSERT_EQ(copiesOfOrder(), 1u);
    EXPECT_NE(mime.find("Original message copied to ZuvoLinks Message Store"), std::string::npos) << mime;
    EXPECT_NE(mime.find(copies[0]), std::string::npos) << copies[0] << "\n" << mime;
    EXPECT_EQ(mime.find(decoy), std::string::npos) << mime;
    NSFDbClose(store);
}

}  // namespace
