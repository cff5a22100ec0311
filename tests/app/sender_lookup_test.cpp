// The senders' directory look-ups are remembered: a batch run asks the directory once per
// name, however many mails of that sender it converts; a monitor cycle likewise, and the
// next run or cycle sees a person's changed Internet address.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/addin_task.h"
#include "app/run_job.h"
#include "app_fixture.h"
#include "render/mime/directory_lookup.h"
#include "support/directory_fixture.h"
#include "support/record_builder.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

// Each test takes the count of names.nsf openings before a run and compares it afterwards, so the
// difference tells how often the directory was really asked, whatever the number of mails.
class SenderLookUp : public zvtest::AppFixture {
protected:
    SenderLookUp() {
        Configure("ServerName=CN=Mail01/O=Acme\nZUVOResolveINET=1\nZUVOInternetDomain=acme.example\n");
        // The record's id is kept because ChangeAliceTo opens this record again later; the other
        // two people stay as they are.
        alice = directory.AddPerson({"CN=Alice Smith/O=Acme", "Alice Smith"}, "alice@acme.example");
        directory.AddPerson({"CN=Bob Jones/O=Acme", "Bob Jones"}, "bob@acme.example");
        directory.AddPerson({"CN=Carol King/O=Acme", "Carol King"}, "carol@acme.example");
    }

    // A saved memo with a rich-text body from the sender.
    void Memo(DBHANDLE into, const std::string &from, const std::string &subject, bool held = false) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(into, &n), 0);
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", subject);
        SetText(n, "From", from);
        SetText(n, "SendTo", "dave@example.com");
        TIMEDATE posted{};
        OSCurrentTIMEDATE(&posted);
        ASSERT_EQ(NSFItemSetTime(n, "PostedDate", &posted), 0);
        zvtest::RecordBuilder body;
        // The builder may give the rich text as several values, and each becomes one more item
        // under the same name, Body.
        body.Text("Words of " + subject).Paragraph();
        // The first two bytes of each value are skipped because the type goes in as an argument of
        // its own: a value of 100 bytes is appended as 98.
        for (const zvtest::Bytes &value : body.Items())
            ASSERT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      0);
        // Both steps work on the open note before it is saved, so the mail is already held when it
        // first appears in the box.
        if (held) {
            SetText(n, "RoutingState", "TRANSFER");
            HoldForTask(n);
        }
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NSFNoteClose(n);
    }

    void ChangeAliceTo(const std::string &address) {
        // The same record is updated in place, so the names that lead to it stay and only the
        // address differs. The fixture's own database handle is used here.
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteOpen(directory.db(), alice, 0, &n), 0);
        SetText(n, "InternetAddress", address);
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        NSFNoteClose(n);
    }

    // A batch export of the user's mail as .eml files; the "From" lines they hold, sorted.
    std::vector<std::string> ExportFromLines(const std::string &folder) {
        // The closing slash is needed because file names are appended to this path as plain text
        // below.
        const std::string out = env.path(folder) + "/";
        EXPECT_EQ(system(("mkdir -p '" + out + "'").c_str()), 0);
        std::vector<std::string> args = {"zuvolinks", "-fmt:eml", "-dir:" + out, "-scope:all", "-export",
                                         "mail/user.nsf"};
        // These pointers lead into the strings of args, so args must not grow or change until
        // AddInMain has returned.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        LogCapture log;
        EXPECT_EQ(AddInMain(0, static_cast<int>(argv.size()), argv.data()), NOERROR)
            << ::testing::PrintToString(log.lines);
        std::vector<std::string> lines;
        // A folder that cannot be opened gives an empty list, which then fails the caller's
        // comparison.
        if (DIR *d = opendir(out.c_str())) {
            while (const dirent *e = readdir(d)) {
                // Leaves out the entries "." and ".." along with hidden files.
                if (e->d_name[0] == '.') continue;
                std::ifstream file(out + e->d_name);
                for (std::string line; std::getline(file, line);)
                    if (line.rfind("From: ", 0) == 0) lines.push_back(line.substr(0, line.find('\r')));
            }
            closedir(d);
        }
        // readdir promises no order, so the lines are sorted to compare with a fixed list.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Built after the base fixture and before the constructor's body, which can therefore add
    // people to it; it is destroyed before the base.
    zvtest::DirectoryFixture directory;
    NOTEID alice = 0;
};

// Five mails come from three names, so a run that remembers answers opens the directory three
// times and one that does not would do so more often. The second run must open it three times
// again: answers kept beyond the first run would show as a smaller count and the old address.
TEST_F(SenderLookUp, ABatchRunAsksOncePerSenderAndTheNextRunSeesAChange) {
    for (const char *subject : {"One", "Two", "Three"}) Memo(db, "CN=Alice Smith/O=Acme", subject);
    Memo(db, "CN=Bob Jones/O=Acme", "Four");
    Memo(db, "CN=Carol King/O=Acme", "Five");
    DWORD before = ZVPTestDbOpenCount("names.nsf");
    const std::vector<std::string> first = ExportFromLines("first");
    EXPECT_EQ(ZVPTestDbOpenCount("names.nsf"), before + 3);  // three senders
    const std::vector<std::string> want = {"From: alice@acme.example", "From: alice@acme.example",
                                           "From: alice@acme.example", "From: bob@acme.example",
                                           "From: carol@acme.example"};
    EXPECT_EQ(first, want);

    ChangeAliceTo("alice.smith@acme.example");
    // The count is taken afresh, so the first run and the change above stay out of the second
    // difference.
    before = ZVPTestDbOpenCount("names.nsf");
    const std::vector<std::string> second = ExportFromLines("second");
    EXPECT_EQ(ZVPTestDbOpenCount("names.nsf"), before + 3);
    const std::vector<std::string> changed = {"From: alice.smith@acme.example", "From: alice.smith@acme.example",
                                              "From: alice.smith@acme.example", "From: bob@acme.example",
                                              "From: carol@acme.example"};
    EXPECT_EQ(second, changed);
}

// Stands in for the conversion: the sender looked up three times, as the header block
// does for the From, Sender and mbox lines; the last answer kept.
std::string gAnswer;
// The buffer is emptied before each look-up, so one that writes nothing leaves gAnswer empty
// instead of repeating an earlier address.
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
    STATUS (*const driver)(JobContext *) = zv_render_mail;
    zv_render_mail = LookUpSender;
    ZADLsiSession session;
    session.InitializeProduct();
    job.session = &session;
    DBHANDLE box = NewDatabase("mail.box");
    const DWORD before = ZVPTestDbOpenCount("names.nsf");
    // Two mails with three look-ups each make six look-ups a cycle but one opening, so the count
    // stands at before + 1 after the first cycle and before + 2 after the second.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        Memo(box, "CN=Alice Smith/O=Acme", "First of cycle " + std::to_string(cycle), true);
        Memo(box, "CN=Alice Smith/O=Acme", "Second of cycle " + std::to_string(cycle), true);
        EXPECT_EQ(run_job(&job, ""), 0);
        EXPECT_EQ(ZVPTestDbOpenCount("names.nsf"), before + cycle);
        EXPECT_EQ(gAnswer, "From: alice@acme.example");
    }
    // The change falls between two cycles, so only an answer carried over from the cycle before
    // could still give the old address.
    ChangeAliceTo("alice.smith@acme.example");
    Memo(box, "CN=Alice Smith/O=Acme", "After the change", true);
    run_job(&job, "");
    EXPECT_EQ(gAnswer, "From: alice.smith@acme.example");
    zv_render_mail = driver;
    // The session is local to this test while job belongs to the fixture, so the pointer is
    // cleared before the session goes away.
    job.session = nullptr;
}

}  // namespace
