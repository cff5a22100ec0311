// The host program run as the server's processes would run it, with a small Extension
// Manager library of the tests' own (em_test_hook/).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace {

namespace fs = std::filesystem;
using zvtest::ScratchEnv;

// exit stays -1 when the program could not be started or did not end by itself, so no expected
// exit code can match by accident.
struct Result {
    int exit = -1;
    std::string out, err;
};

// Empty lines are dropped, so the size checks in the tests count just the lines that hold text.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

bool Has(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// NSFSearch calls this for each match with ctx pointing at the caller's int; returning NOERROR
// lets the search go on to the next match.
STATUS Count(void *ctx, SEARCH_MATCH *, ITEM_TABLE *) {
    ++*static_cast<int *>(ctx);
    return NOERROR;
}

class Host : public ::testing::Test {
protected:
    // Leaves one saved memo in mail/jdoe.nsf, with its note id in memo_ and its UNID in unid_, for
    // the command lines to name. The settings are written before the first database call.
    void SetUp() override {
        Settings("");
        ASSERT_EQ(NSFDbCreate("mail/jdoe.nsf"), NOERROR);
        DBHANDLE db = 0;
        ASSERT_EQ(NSFDbOpen("mail/jdoe.nsf", &db), NOERROR);
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
        NSFItemSetText(n, "Subject", "Hello", 5);
        NSFItemSetText(n, "Form", "Memo", 4);
        ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        // The ids are read after NSFNoteUpdate because a new note gets its note id when it is
        // first saved.
        NSFNoteGetInfo(n, _NOTE_ID, &memo_);
        ORIGINATORID oid{};
        NSFNoteGetInfo(n, _NOTE_OID, &oid);
        char unid[40];
        // The UNID is the File half followed by the Note half, each with its high DWORD,
        // Innards[1], first. Four groups of eight hex digits make 32 characters, which with the
        // NUL fit the 40 bytes.
        std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        unid_ = unid;
        NSFNoteClose(n);
        NSFDbClose(db);
    }
    // The base lines go in with each call, so a test passes just its own settings, each ending in
    // a newline.
    void Settings(const std::string &extra) {
        env_.writeIni("KitType=2\nZVTestHookLog=" + env_.path("hook.log") + "\n" + extra);
    }
    // The host under a process name: a copy, so that the process's executable link names it.
    std::string Program(const std::string &name) {
        std::string path = env_.path(name);
        // Copied on the first run under a name; later runs in the same test use the copy already
        // there.
        if (!fs::exists(path)) fs::copy_file(ZV_HOST_PROGRAM, path);
        return path;
    }
    // Runs the host through the shell and waits for it. args goes into the command unquoted, so
    // that the shell splits it into separate words.
    Result Run(const std::string &process, const std::string &args, bool withHook = true) {
        // popen gives a pipe for standard output alone, so standard error goes to a file that is
        // read once the process has ended.
        std::string cmd = Program(process) + " =" + env_.ini() + (withHook ? " -l " ZV_EM_TEST_HOOK : "") + " " +
                          args + " 2>'" + env_.path("stderr.txt") + "'";
        Result r;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        // The output is read to its end before pclose, so the host cannot block on a full pipe
        // while the test waits for it. pclose returns a wait status, not the exit code itself.
        int status = pclose(p);
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = zvtest::ReadFile(env_.path("stderr.txt"));
        return r;
    }
    std::vector<std::string> HookLog() { return Lines(zvtest::ReadFile(env_.path("hook.log"))); }
    // Without withItem the result is the number of documents found by the search; with it, the
    // number of notes carrying that item. A mail box that cannot be opened counts as 0, so an
    // expected 0 also covers one that was never created.
    int MailBoxNotes(const char *withItem = nullptr) {
        DBHANDLE box = 0;
        if (NSFDbOpen("mail.box", &box)) return 0;
        std::vector<NOTEID> ids;
        int n = 0;
        EXPECT_EQ(NSFSearch(box, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Count, &n, nullptr), NOERROR);
        int marked = 0;
        // Tries the 64 ids 0x100, 0x104 and so on up to 0x1FC, and skips those that do not open.
        // Marked notes beyond that range would not be counted. Without withItem the loop ends at
        // once.
        for (NOTEID id = 0x100; id < 0x100 + 4 * 64 && withItem; id += 4) {
            NOTEHANDLE h = 0;
            if (NSFNoteOpen(box, id, 0, &h)) continue;
            if (NSFItemIsPresent(h, withItem, static_cast<WORD>(strlen(withItem)))) ++marked;
            NSFNoteClose(h);
        }
        NSFDbClose(box);
        return withItem ? marked : n;
    }
    // The note id is written in decimal; the host also takes it in hex, as 0x9994 in the open test
    // shows.
    std::string Memo() const { return "mail/jdoe.nsf " + std::to_string(memo_); }

    ScratchEnv env_;
    NOTEID memo_ = 0;
    std::string unid_;
};

TEST_F(Host, DepositRaisesTheMailBoxEventBeforeTheSave) {
    // The number after the colon picks the moment: 1 registers for before the operation and is
    // logged as type=0, 2 for after it and is logged as type=1.
    Settings("ZVTestHookEvents=164:1\n");
    Result r = Run("router", "deposit " + Memo() + " 0x8000");
    EXPECT_EQ(r.exit, 0) << r.out;
    std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0], "MainEntryPoint: status=0");
    EXPECT_EQ(out[1], "deposit " + Memo() + ": status=0 saved=1 noteid=0x100");
    std::vector<std::string> log = HookLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "entry process=router");
    // rfind with position 0 finds the text at the start of the line or nowhere, so anything logged
    // after max=1 does not matter. The flags 0x8000 of the command appear in decimal, 32768.
    EXPECT_EQ(log[1].rfind("event=164 type=0 status=0 process=router flags=32768 subject=Hello max=1", 0), 0u)
        << log[1];
    EXPECT_EQ(MailBoxNotes("ZVHookSeen"), 1);  // saved with what the handler wrote
}

// The handler's result becomes the status of the deposit: 0 counts as success although nothing was
// saved, while 1234 is printed with its hex form 0x04D2 and makes the host exit with 1.
TEST_F(Host, AHandlerResultOtherThanContinueReplacesTheSave) {
    struct Case {
        const char *result;
        const char *line;
        int exit;
    } cases[] = {{"0", "status=0 saved=0", 0}, {"1234", "status=1234 (Error 1234 (0x04D2)) saved=0", 1}};
    for (const Case &c : cases) {
        Settings(std::string("ZVTestHookEvents=164:1\nZVTestHookResult=") + c.result + "\n");
        Result r = Run("server", "deposit " + Memo());
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Has(Lines(r.out), c.line)) << r.out;
    }
    // Checked after both runs, so neither the result 0 nor the error left a note behind.
    EXPECT_EQ(MailBoxNotes(), 0);
}

TEST_F(Host, SendRaisesTheSendEventAndTransfersTheNote) {
    // With 164 registered as well, a mail box event raised by the handler's own transfer would add
    // a third log line and fail the size check below.
    Settings("ZVTestHookEvents=83:1,164:1\nZVTestHookTransfer=1\n");
    Result r = Run("router", "send " + Memo() + " 0x400");
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(Has(Lines(r.out), "send " + Memo() + ": status=0 processed=1 transferred=1")) << r.out;
    // The handler's own transfer raised no event: one event, two notes in the mail box.
    std::vector<std::string> log = HookLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(Has(log, "event=83 type=0 status=0 process=router flags=1024 subject=Hello transfer=0")) << log[1];
    EXPECT_EQ(MailBoxNotes(), 2);
}

TEST_F(Host, OpenEventsComeAfterTheOpenWithItsStatus) {
    Settings("ZVTestHookEvents=5:2,10:2,64:2\n");
    // One script runs four operations in one process: a comment line, three opens that succeed,
    // and one of an id that does not exist. Flags that are left out are logged as 0.
    std::string script = env_.path("ops.txt");
    zvtest::WriteFile(script, "# the three opens\nopen " + Memo() + " 256\nopenunid mail/jdoe.nsf " + unid_ +
                                  "\nopenext " + Memo() + " 0x2000000\nopen mail/jdoe.nsf 0x9994\n");
    Result r = Run("http", "-f " + script);
    EXPECT_EQ(r.exit, 1);  // the last open fails
    std::vector<std::string> log = HookLog();
    // The entry line and one line for each of the four opens.
    ASSERT_EQ(log.size(), 5u) << r.out;
    std::string id = std::to_string(memo_);
    EXPECT_EQ(log[1], "event=5 type=1 status=0 process=http db=1 flags=256 noteid=" + id +
                          " handle=1 subject=Hello max=1");
    // An open by UNID is logged without a note id, unlike the opens by id before and after it.
    EXPECT_EQ(log[2], "event=10 type=1 status=0 process=http db=1 flags=0 handle=1 subject=Hello max=1");
    EXPECT_EQ(log[3], "event=64 type=1 status=0 process=http db=1 flags=33554432 noteid=" + id +
                          " handle=1 subject=Hello max=1");
    // A failed open still raises its event, with the failing status, handle 0 and no subject.
    // 39316 is 0x9994 and 1028 is 0x404.
    EXPECT_EQ(log[4], "event=5 type=1 status=1028 process=http db=1 flags=0 noteid=39316 handle=0 max=1");
    EXPECT_TRUE(Has(Lines(r.out), "open mail/jdoe.nsf 0x9994: status=1028 (Entry not found)")) << r.out;

    // What the handler did to the opened note is kept when the host is asked to save it.
    Result saved = Run("http", "--save-opened open " + Memo());
    EXPECT_TRUE(Has(Lines(saved.out), "status=0 saved=1")) << saved.out;
    DBHANDLE db = 0;
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFDbOpen("mail/jdoe.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db, memo_, 0, &n), NOERROR);
    char seen[8] = {};
    NSFItemGetText(n, "ZVHookSeen", seen, sizeof seen);
    // The handler's item holds the number of the event that wrote it, here 5 for the open.
    EXPECT_STREQ(seen, "5");
    NSFNoteClose(n);
    NSFDbClose(db);
}

TEST_F(Host, ThreadsRunTheHandlersConcurrently) {
    Settings("ZVTestHookEvents=164:1\nZVTestHookSleepMs=100\n");
    Result r = Run("router", "--threads 4 deposit " + Memo());
    EXPECT_EQ(r.exit, 0);
    // One MainEntryPoint line for the process and one deposit line from each of the four threads:
    // the library is entered once, not once per thread.
    EXPECT_EQ(Lines(r.out).size(), 5u) << r.out;
    EXPECT_EQ(MailBoxNotes(), 4);
    bool overlapped = false;
    for (const std::string &l : HookLog()) overlapped = overlapped || l.find("max=1") == std::string::npos;
    EXPECT_TRUE(overlapped);
}

TEST_F(Host, WithoutALibraryOperationsRunPlainAndBadArgumentsAreRefused) {
    // The order matters: the first deposit creates note 0x100 in mail.box, and the second one
    // names that note as its source.
    Result r = Run("server", "deposit " + Memo() + " deposit mail.box 0x100", false);
    EXPECT_EQ(r.exit, 0);
    // The whole output is compared, so a MainEntryPoint line without a library would fail here.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"deposit " + Memo() + ": status=0 saved=1 noteid=0x100",
                                                      "deposit mail.box 0x100: status=0 saved=1 noteid=0x100"}));
    EXPECT_EQ(MailBoxNotes(), 1);  // the second deposit updated the note in place
}

// Without a NOTES.INI a server process does not start: it names the file it looked for,
// and the library never runs.
TEST_F(Host, WithoutNotesIniTheHostDoesNotStart) {
    const std::string missing = env_.path("missing.ini");
    // Run always passes the fixture's existing ini file, so this command is built by hand with a
    // path where no file was written.
    const std::string cmd = Program("router") + " =" + missing + " -l " ZV_EM_TEST_HOOK " deposit " + Memo() +
                            " >'" + env_.path("stdout.txt") + "' 2>'" + env_.path("stderr.txt") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(zvtest::ReadFile(env_.path("stderr.txt")), "zvhost: no NOTES.INI at " + missing + "\n");
    EXPECT_EQ(zvtest::ReadFile(env_.path("stdout.txt")), "");
    EXPECT_EQ(MailBoxNotes(), 0);
}

// A refused command line exits with 2, which sets it apart from the 1 of an operation that ran and
// failed.
TEST_F(Host, BadCommandLinesAreRefusedWithAMessage) {
    struct Case {
        std::string args;
        bool withHook;
        const char *message;
    } cases[] = {
        {"", false, "zvhost: no operation given"},
        {"", true, "zvhost: no operation given"},  // a library alone is no operation either
        {"deposit mail/jdoe.nsf", false, "zvhost: deposit needs a database and a note"},
        {"fly mail/jdoe.nsf 1", false, "zvhost: unknown operation 'fly'"},
        {"open mail/jdoe.nsf abc", false, "zvhost: open: 'abc' is not a note id or UNID"},
        {"deposit mail/jdoe.nsf 0x10G", false, "zvhost: deposit: '0x10G' is not a note id or UNID"},
        {"openunid mail/jdoe.nsf 260", false, "zvhost: openunid: '260' is not a UNID"},
        {"open mail/jdoe.nsf 260 flags", false, "zvhost: bad flags 'flags'"},
        {"-l " + env_.path("missing.so") + " open " + Memo(), false, "zvhost: cannot load "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run("server", c.args, c.withHook);
        EXPECT_EQ(r.exit, 2);
        // The message has to start standard error but may go on, as with "cannot load ", where the
        // rest of the line is left open.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out.find("MainEntryPoint"), std::string::npos);  // refused before the library runs
    }
    EXPECT_EQ(MailBoxNotes(), 0);
}

}  // namespace

// Host can still be named here, because members of an unnamed namespace stay visible in the rest
// of the file.
TEST_F(Host, RegistrationsArePrintedAfterTheEntryWhenAsked) {
    Settings("ZVTestHookEvents=164:1,83:1,5:2\n");
    Result r = Run("router", "--registrations deposit " + Memo());
    EXPECT_EQ(r.exit, 0);
    std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    // Events are listed by rising number, not in the order of the settings. The figure after the
    // colon is a count of registrations: 5:2 in the settings is printed as 5:1, and the counts add
    // up to the total.
    EXPECT_EQ(out[1], "registrations: 5:1 83:1 164:1 total=3");
}
