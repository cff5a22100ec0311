// The server's host name, which mail without a domain of its own is given, is looked up
// in the directory once per batch run and once per monitor cycle, however many mails
// they convert, found or not. The senders' look-ups are remembered likewise: once per
// name in a run or a cycle, and the next run or cycle sees a person's changed address.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "app/addin_task.h"
#include "app/run_job.h"
#include "app_fixture.h"
#include "render/mime/directory_lookup.h"
#include "render/mime/native_mime_items.h"
#include "support/directory_fixture.h"
#include "support/record_builder.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

class HostNameLookUp : public zvtest::AppFixture {
protected:
    HostNameLookUp() {
        ForgetServerHostName();  // what earlier tests of the process looked up
        Configure("ServerName=CN=Mail01/O=Acme\n");
        directory.AddServer("CN=Other/O=Acme", "other.acme.example");
    }

    // A saved memo with a rich-text body, from a sender without a domain.
    void Memo(DBHANDLE into, const std::string &subject, bool held = false,
              const std::string &from = "CN=Alice Smith/O=Acme") {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(into, &n), 0);
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", subject);
        SetText(n, "From", from);
        SetText(n, "SendTo", "bob@acme.example");
        TIMEDATE posted{};
        OSCurrentTIMEDATE(&posted);
        ASSERT_EQ(NSFItemSetTime(n, "PostedDate", &posted), 0);  // sent mail, no draft
        zvtest::RecordBuilder body;
        body.Text("Words of " + subject).Paragraph();
        for (const zvtest::Bytes &value : body.Items())
            ASSERT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      0);
        if (held) {
            SetText(n, "RoutingState", "TRANSFER");
            HoldForTask(n);
        }
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NSFNoteClose(n);
    }

    // Monitor cycles with standIn as the conversion: two of two held memos each, the
    // directory opened once in each, then the directory changed and a last cycle, after
    // which check looks at what it left.
    void MonitorCycles(STATUS (*standIn)(JobContext *), const std::function<void()> &change,
                       const std::function<void(ZADLsiSession &)> &check) {
        STATUS (*const driver)(JobContext *) = zv_render_mail;
        zv_render_mail = standIn;
        ZADLsiSession session;
        session.InitializeProduct();
        job.session = &session;
        DBHANDLE box = NewDatabase("mail.box");
        const DWORD before = ZVPTestNameLookupCount();
        for (int cycle = 1; cycle <= 2; ++cycle) {
            Memo(box, "First of cycle " + std::to_string(cycle), true);
            Memo(box, "Second of cycle " + std::to_string(cycle), true);
            EXPECT_EQ(run_job(&job, ""), 0);
            EXPECT_EQ(ZVPTestNameLookupCount(), before + cycle);
        }
        change();
        Memo(box, "After the change", true);
        run_job(&job, "");
        check(session);
        zv_render_mail = driver;
        job.session = nullptr;
    }

    zvtest::DirectoryFixture directory;
};

size_t FilesIn(const std::string &path) {
    size_t n = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST_F(HostNameLookUp, OncePerBatchRun) {
    for (const char *subject : {"One", "Two", "Three"}) Memo(db, subject);
    const std::string out = env.path("eml") + "/";
    ASSERT_EQ(system(("mkdir -p '" + out + "'").c_str()), 0);
    const DWORD before = ZVPTestNameLookupCount();
    std::vector<std::string> args = {"zuvolinks", "-fmt:eml", "-dir:" + out, "-scope:all", "-export", "mail/user.nsf"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    LogCapture log;
    ASSERT_EQ(AddInMain(0, static_cast<int>(argv.size()), argv.data()), NOERROR) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(FilesIn(out), 3u) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 1);
}

// Stands in for the conversion: the name space reset for the mail, then its domain
// prepared, as the header block does.
STATUS PrepareDomain(JobContext *job) {
    job->session->SetZVNameSpace(nullptr);
    PrepareInternetDomain(job->session);
    return NOERROR;
}

TEST_F(HostNameLookUp, OncePerMonitorCycle) {
    // A directory changed since is seen at the next cycle.
    MonitorCycles(
        PrepareDomain, [&] { directory.AddServer("CN=Mail01/O=Acme", "mail01.acme.example"); },
        [](ZADLsiSession &session) { EXPECT_STREQ(session.priv->internet_domain, "mail01.acme.example"); });
}

class SenderLookUp : public HostNameLookUp {
protected:
    SenderLookUp() {
        Configure("ServerName=CN=Mail01/O=Acme\nZUVOResolveINET=1\nZUVOInternetDomain=acme.example\n");
        alice = directory.AddPerson({"CN=Alice Smith/O=Acme", "Alice Smith"}, "alice@acme.example");
        directory.AddPerson({"CN=Bob Jones/O=Acme", "Bob Jones"}, "bob@acme.example");
        directory.AddPerson({"CN=Carol King/O=Acme", "Carol King"}, "carol@acme.example");
    }

    void ChangeAliceTo(const std::string &address) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteOpen(directory.db(), alice, 0, &n), 0);
        SetText(n, "InternetAddress", address);
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NSFNoteClose(n);
    }

    // A batch export of the user's mail as .eml files; the "From" lines they hold, sorted.
    std::vector<std::string> ExportFromLines(const std::string &folder) {
        const std::string out = env.path(folder) + "/";
        EXPECT_EQ(system(("mkdir -p '" + out + "'").c_str()), 0);
        std::vector<std::string> args = {"zuvolinks", "-fmt:eml", "-dir:" + out, "-scope:all", "-export",
                                         "mail/user.nsf"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        LogCapture log;
        EXPECT_EQ(AddInMain(0, static_cast<int>(argv.size()), argv.data()), NOERROR)
            << ::testing::PrintToString(log.lines);
        std::vector<std::string> lines;
        if (DIR *d = opendir(out.c_str())) {
            while (const dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::ifstream file(out + e->d_name);
                for (std::string line; std::getline(file, line);)
                    if (line.rfind("From: ", 0) == 0) lines.push_back(line.substr(0, line.find('\r')));
            }
            closedir(d);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    NOTEID alice = 0;
};

TEST_F(SenderLookUp, ABatchRunAsksOncePerSenderAndTheNextRunSeesAChange) {
    for (const char *subject : {"One", "Two", "Three"}) Memo(db, subject, false, "CN=Alice Smith/O=Acme");
    Memo(db, "Four", false, "CN=Bob Jones/O=Acme");
    Memo(db, "Five", false, "CN=Carol King/O=Acme");
    DWORD before = ZVPTestNameLookupCount();
    const std::vector<std::string> first = ExportFromLines("first");
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 3);  // three senders
    const std::vector<std::string> want = {"From: alice@acme.example", "From: alice@acme.example",
                                           "From: alice@acme.example", "From: bob@acme.example",
                                           "From: carol@acme.example"};
    EXPECT_EQ(first, want);

    ChangeAliceTo("alice.smith@acme.example");
    before = ZVPTestNameLookupCount();
    const std::vector<std::string> second = ExportFromLines("second");
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 3);
    const std::vector<std::string> changed = {"From: alice.smith@acme.example", "From: alice.smith@acme.example",
                                              "From: alice.smith@acme.example", "From: bob@acme.example",
                                              "From: carol@acme.example"};
    EXPECT_EQ(second, changed);
}

// Stands in for the conversion: the sender looked up three times, as the header block
// does for the From, Sender and mbox lines; the last answer kept.
std::string gAnswer;
STATUS LookUpSender(JobContext *job) {
    for (int i = 0; i < 3; ++i) {
        char out[256] = "";
        LookupItemForUser(job->session, nullptr, "$Users", "CN=Alice Smith/O=Acme", "InternetAddress", out,
                          sizeof out, 0, 0, 0, 0, "From", nullptr, nullptr, nullptr, nullptr);
        gAnswer = out;
    }
    return NOERROR;
}

TEST_F(SenderLookUp, AMonitorCycleAsksOncePerSenderAndTheNextCycleSeesAChange) {
    MonitorCycles(
        LookUpSender,
        [&] {
            EXPECT_EQ(gAnswer, "From: alice@acme.example");
            ChangeAliceTo("alice.smith@acme.example");
        },
        [](ZADLsiSession &) { EXPECT_EQ(gAnswer, "From: alice.smith@acme.example"); });
}

}  // namespace
