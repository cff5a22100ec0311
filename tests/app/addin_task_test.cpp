// The zuvolinks task as an administrator starts it: refused command lines, the switches
// that shape a job, and a batch run's statistics.
#include "app/addin_task.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "app/run_job.h"
#include "app/zv_helpers.h"
#include "app_fixture.h"
#include "run_task.h"
#include "platform/view_fixture.h"
#include "toolkit/session/log_capture.h"
#include "zvp/addin.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::RunTask;

// The whole line has to be equal, prefix and punctuation included; HasPart is the looser check.
bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &l : lines)
        if (l == line) return true;
    return false;
}

bool HasPart(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// regex_match must cover the whole line, not a part of it, so a pattern has to spell out the line
// to its end and escape its literal dots and brackets.
bool HasMatch(const std::vector<std::string> &lines, const std::string &pattern) {
    const std::regex expression(pattern);
    for (const std::string &l : lines)
        if (std::regex_match(l, expression)) return true;
    return false;
}

// Counts lines, not occurrences: each comparison adds 0 or 1, so a line that holds the part twice
// still counts once.
size_t CountPart(const std::vector<std::string> &lines, const std::string &part) {
    size_t n = 0;
    for (const std::string &l : lines) n += l.find(part) != std::string::npos;
    return n;
}

// Reports success without touching the job, so a test sees how the task walks and counts documents
// and not what rendering does.
STATUS RenderNothing(JobContext *) { return NOERROR; }

// Swaps the global driver pointer zv_render_mail for the length of one test. A test may point it
// at a driver of its own without cleaning up, because the destructor puts back the pointer saved
// at construction.
class AddInTask : public zvtest::AppFixture {
protected:
    // The initializer saves the real driver before the body overwrites the global; the other way
    // round the destructor would restore RenderNothing.
    AddInTask() : driver(zv_render_mail) { zv_render_mail = RenderNothing; }
    ~AddInTask() override { zv_render_mail = driver; }
    STATUS (*const driver)(JobContext *);
};

TEST_F(AddInTask, RefusedCommandLinesRunNoJob) {
    struct Case {
        std::vector<std::string> args;
        // Compared as a full log line, so a change to the wording of a message has to be made here
        // too.
        const char *line;
    } cases[] = {
        {{"-export", "-scope:all", "mail/user.nsf"},
         "ZVMsgProc: -scope parameter required and must appear before -export"},
        {{"-fmt:txt", "-scope:all", "-export", "mail/user.nsf"},
         "ZVMsgProc: -fmt:txt is no format of this version: -fmt:eml, -fmt:mbox, -fmt:htm, -fmt:mht or -fmt:ics"},
        // An unknown argument without an action switch: a mistyped batch run, not a monitor.
        {{"-fmt:eml", "-scope:all", "-exprot", "mail/user.nsf"},
         "ZVMsgProc: Unknown arguments \"-exprot\", \"mail/user.nsf\" and no action switch (-convert, -export, "
         "-forward, -archive or -load): the task does not start"},
        {{"-mbox", "mail1.box", "stray"},
         "ZVMsgProc: Unknown argument \"stray\" and no action switch (-convert, -export, -forward, -archive or "
         "-load): the task does not start"},
        {{"-scope:unid", "0123456789ABCDEF0123456789ABCDE", "-export", "mail/user.nsf"},
         "ZVMsgProc: -scope:unid requires a valid unique id as next parameter"},
        {{"-scope:unid", "0123456789ABCDEF0123456789ABCDEX", "-export", "mail/user.nsf"},
         "ZVMsgProc: -scope:unid requires a valid unique id as next parameter"},
        {{"-scope:everything", "-convert", "mail/user.nsf"},
         "ZVMsgProc -scope parameter required and must appear before -convert"},
        {{"-scope:all", "-export", "-convert", "mail/user.nsf"},
         "ZVMsgProc: -convert cannot be combined with other action mode parameters such as -export"},
        {{"-scope:all", "-forward", "mail/user.nsf"},
         "ZVMsgProc: -sendto parameter required and must appear before -forward"},
        {{"-scope:all", "-targetdb:nowhere.nsf", "-archive", "mail/user.nsf"},
         "ZVMsgProc: invalid -targetdb specified for -archive"},
        {{"-scope:all", "-archive", "mail/user.nsf"},
         "ZVMsgProc: -targetdb parameter required and must appear before -archive"},
        {{"-scope:all", "-export"}, "ZVMsgProc: -export must be followed by a database"},
        {{"-scope:all", "-convert", "-max:3"}, "ZVMsgProc: -convert must be followed by a database"},
        {{"-fmt:mbox", "-scope:all", "-export", "mail/user.nsf", "mail/user.nsf"},
         "ZVMsgProc: An mbox or calendar export takes one database, as the last argument"},
        {{"-fmt:ics", "-scope:all", "-export", "mail/user.nsf", "-max:3"},
         "ZVMsgProc: An mbox or calendar export takes one database, as the last argument"},
    };
    for (const Case &c : cases) {
        // The expected message names the failing row, as all rows share the checks below.
        SCOPED_TRACE(c.line);
        std::vector<std::string> lines = RunTask(c.args, ERR_BAD_ARGUMENT);
        EXPECT_TRUE(HasLine(lines, c.line));
        // A convert run logs its statistics as "processed" and an export run as "exported", so
        // both wordings have to be absent.
        EXPECT_FALSE(HasPart(lines, "documents processed")) << "a job ran";
        EXPECT_FALSE(HasPart(lines, "documents exported")) << "a job ran";
        // The bar outside the brackets splits the whole pattern in two. The second half matches
        // only the bare "ZVMsgProc: Shutdown", so a "Shutdown after ... completed" line, which a
        // finished job logs, does not pass.
        EXPECT_TRUE(HasMatch(lines, "ZVMsgProc: (Monitor manager|Monitor process .*) shutdown|ZVMsgProc: Shutdown"));
    }
}

// Calls the parser directly and compares the fields it fills in, so no job runs and the databases
// named in the rows need not exist.
TEST_F(AddInTask, SwitchesShapeTheJob) {
    struct Case {
        std::vector<std::string> args;
        WORD format, mode;
        // "-start:5" is expected as 4, the number of documents to pass over before the fifth. A
        // forward without "-max:" is expected to be limited to 10 documents, which "-max:25"
        // replaces; the other modes keep 0.
        DWORD start_after, max;
        int named;                // an mbox or calendar export names its one database
        // Rows that leave this value out expect an empty view name.
        const char *view = "";
    } cases[] = {
        {{"-fmt:html", "-scope:all", "-export", "a.nsf", "b.nsf"}, ZV_EXPORT_HTM, ZV_JOB_EXPORT, 0, 0, 0},
        {{"-fmt:.MBOX", "-scope:all", "-export", "a.nsf"}, ZV_EXPORT_MBOX, ZV_JOB_EXPORT, 0, 0, 1},
        {{"-fmt:ical", "-scope:all", "-export", "a.nsf"}, ZV_EXPORT_ICS, ZV_JOB_EXPORT, 0, 0, 1},
        {{"-start:1", "-scope:all", "-convert", "a.nsf", "b.nsf"}, 0, ZV_JOB_CONVERT, 1, 0, 0},
        {{"-start:5", "-scope:all", "-convert", "a.nsf", "b.nsf"}, 0, ZV_JOB_CONVERT, 4, 0, 0},
        {{"-sendto:a@b.example", "-scope:all", "-forward", "a.nsf", "b.nsf"}, 0, ZV_JOB_FORWARD, 0, 10, 0},
        {{"-max:25", "-sendto:a@b.example", "-scope:all", "-forward", "a.nsf", "b.nsf"}, 0, ZV_JOB_FORWARD, 0, 25, 0},
        // A view scope followed by a switch names no view: the walk takes ($All).
        {{"-scope:view", "-convert", "a.nsf", "b.nsf"}, 0, ZV_JOB_CONVERT, 0, 0, 0, "($All)"},
        {{"-scope:view", "Mine", "-convert", "a.nsf", "b.nsf"}, 0, ZV_JOB_CONVERT, 0, 0, 0, "Mine"},
    };
    // Taken by non-const reference because the loop adds to args and hands out writable pointers
    // into its strings.
    for (Case &c : cases) {
        JobContext parsed{};
        parsed.preload = &settings;
        zv_addin_state state{};
        // The program name takes the place of argv[0]. As it is put into c.args itself, an index
        // the parser returns fits c.args as well as argv.
        c.args.insert(c.args.begin(), "zuvolinks");
        std::vector<char *> argv;
        // The pointers are collected after the insertion, which moves the strings. From here on
        // c.args must stay unchanged for as long as argv is in use.
        for (std::string &a : c.args) argv.push_back(a.data());
        ASSERT_EQ(zv_parse_command_line(&parsed, &state, static_cast<int>(argv.size()), argv.data()), 0);
        EXPECT_EQ(parsed.export_format, c.format);
        EXPECT_EQ(parsed.job_mode, c.mode);
        EXPECT_EQ(parsed.start_after, c.start_after);
        EXPECT_EQ(parsed.max_documents, c.max);
        // In the first row the program name and three switches come first, so first_database has
        // to be 4.
        EXPECT_EQ(c.args[state.first_database], "a.nsf");
        EXPECT_EQ(state.named, c.named);
        EXPECT_STREQ(parsed.view_name, c.view);
    }
}

// The buffer holds 31 characters and the terminator. A path that fits is kept with its folder, and
// a longer one is reduced to its file name.
TEST_F(AddInTask, JobNameOfALongPathKeepsItsTail) {
    char name[32];
    zv_job_name_from_path("archive/2026/quarterly-mail-of-the-board.nsf", name);
    // The full path has 44 characters and the file name exactly 31, so the name just fits without
    // a cut.
    EXPECT_EQ(std::string(name), "quarterly-mail-of-the-board.nsf");
    zv_job_name_from_path("a-very-long-database-file-name-without-folders.nsf", name);
    // With 50 characters and no folder to drop, the name itself is cut. Only the resulting length
    // is checked, not which characters remain.
    EXPECT_EQ(std::strlen(name), 31u);
    zv_job_name_from_path("mail/user.nsf", name);
    EXPECT_EQ(std::string(name), "mail/user.nsf");
}

// Five notes cover the outcomes of a convert run: two with a Body to convert, one already in MIME,
// one without a Body and one deleted. The statistics have to add up: 2 converted and 3 skipped
// make 5.
TEST_F(AddInTask, ConvertRunLogsStatisticsAndBreakdown) {
    for (const char *subject : {"First", "Second"}) {
        NOTEHANDLE n = NewNote();
        SetText(n, "Subject", subject);
        SetText(n, "Body", "Plain words");
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
    }
    NOTEHANDLE mime = NewNote();
    const BYTE part[] = {0x19, 0x00, 'x', 'y'};
    // The value starts after the first two bytes of part, so just "xy" is stored; the type is
    // given by the argument.
    ASSERT_EQ(NSFItemAppend(mime, 0, "Body", 4, TYPE_MIME_PART, part + 2, 2), 0);
    ASSERT_EQ(NSFNoteUpdate(mime, 0), 0);
    // A memo without a Body has nothing to convert, but it is not already in MIME.
    NOTEHANDLE bodiless = NewNote();
    SetText(bodiless, "Subject", "No body");
    ASSERT_EQ(NSFNoteUpdate(bodiless, 0), 0);
    NOTEHANDLE gone = NewNote();
    // The note has to be saved before it has an ID to delete by. Once deleted it still counts
    // among the five documents, as the one marked for deletion.
    ASSERT_EQ(NSFNoteUpdate(gone, 0), 0);
    NOTEID goneId = 0;
    NSFNoteGetInfo(gone, _NOTE_ID, &goneId);
    ASSERT_EQ(NSFNoteDelete(db, goneId, 0), 0);

    std::vector<std::string> lines = RunTask({"-scope:all", "-convert", "mail/user.nsf"});
    // The rate depends on how long the run took.
    EXPECT_TRUE(HasMatch(lines, "ZVMsgProc: DB 'mail/user\\.nsf'\\. 5 documents processed in 0 seconds \\([0-9]+/minute\\)\\. 2 "
                                "converted from rich text\\. 3 were skipped\\."));
    // The note without a Body is the unexplained one: no counter claims it, so it shows up as 3 -
    // 1 - 1 = 1.
    EXPECT_TRUE(HasLine(lines, "ZVMsgProc: DB 'mail/user.nsf': Of 3 skipped, 1 was already in MIME, 1 was marked "
                               "for deletion, 1 was unexplained"));
    EXPECT_TRUE(HasLine(lines, "ZVMsgProc: Shutdown after mail/user.nsf completed"));
    // It is left as it was.
    NOTEID bodilessId = 0;
    NSFNoteGetInfo(bodiless, _NOTE_ID, &bodilessId);
    NOTEHANDLE after = 0;
    // The note is opened again because the handle bodiless holds the items as they were before the
    // run and would not show a change the run saved.
    ASSERT_EQ(NSFNoteOpen(db, bodilessId, 0, &after), 0);
    // Handing the handle to the fixture has it closed at the end, even when a check below fails.
    notes.push_back(after);
    EXPECT_FALSE(Present(after, "Body"));
    EXPECT_FALSE(Present(after, "MIME_Version"));
}

// A note the run cannot open is counted as failed in every scope, and the run fails.
TEST_F(AddInTask, ANoteThatCannotBeOpenedFailsTheRunInEveryScope) {
    NOTEID first = 0;
    for (const char *subject : {"First", "Second"}) {
        NOTEHANDLE n = NewNote();
        SetText(n, "Subject", subject);
        SetText(n, "Body", "Plain words");
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        // Keeps the ID of the first note alone; the second pass finds it set.
        if (!first) NSFNoteGetInfo(n, _NOTE_ID, &first);
    }
    // The second scope walks this view, so it has to be saved before the runs.
    SubjectView();
    for (const std::vector<std::string> &scope :
         {std::vector<std::string>{"-scope:all"}, {"-scope:view", "BySubject"}}) {
        SCOPED_TRACE(scope[0]);
        // Only the opening of this one note is made to fail, so the other note shows whether the
        // walk goes on.
        ZVPTestFailNoteOpen(first, ERR_IO);
        std::vector<std::string> args = scope;
        args.insert(args.end(), {"-convert", "mail/user.nsf"});
        const std::vector<std::string> lines = RunTask(args, 257);
        // The failure is switched off before the checks, so that it does not reach the next scope
        // or a later test.
        ZVPTestFailNoteOpen(0, 0);
        // The failing note is number 1 in both scopes: it was created first, and "First" sorts
        // before "Second" in the view. A count of one also shows that the failure is logged once.
        EXPECT_EQ(CountPart(lines, "Unable to open #1th note"), 1u) << ::testing::PrintToString(lines);
        // One note converted after the other failed shows that a failed open does not end the
        // walk, unlike the folder failure tested below.
        EXPECT_TRUE(HasPart(lines, "1 converted from rich text. 1 were skipped.")) << ::testing::PrintToString(lines);
    }
}

// Stands in for the driver of an export whose folder takes no new file: each mail it is
// handed fails as the export file's open fails there.
int gHanded = 0;
STATUS FolderRefuses(JobContext *job) {
    ++gHanded;
    // The flag tells the task that the folder is at fault and not this one mail, so going on to
    // further mails is pointless.
    job->output_folder_failed = 1;
    return ZV_ERR_FILE_IO;
}

// Such a failure ends the walk of every scope at its first mail, and the databases after
// it are not run: the run fails at once.
TEST_F(AddInTask, AnExportFolderThatTakesNoFileEndsTheRunAtOnce) {
    for (const char *subject : {"First", "Second", "Third"}) {
        NOTEHANDLE n = NewNote();
        SetText(n, "Subject", subject);
        SetText(n, "Body", "Plain words");
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
    }
    SubjectView();
    Configure("ZUVOIncludeDraftMsgs=1\n");  // the memos were never sent
    zv_render_mail = FolderRefuses;
    for (const std::vector<std::string> &scope :
         {std::vector<std::string>{"-scope:all"}, {"-scope:view", "BySubject"}}) {
        SCOPED_TRACE(scope[0]);
        // The counter is global, so each scope starts it afresh.
        gHanded = 0;
        std::vector<std::string> args = {"-fmt:eml", "-dir:" + env.path("out")};
        args.insert(args.end(), scope.begin(), scope.end());
        // The database is named twice to give the run a second one to leave alone.
        args.insert(args.end(), {"-export", "mail/user.nsf", "mail/user.nsf"});
        const std::vector<std::string> lines = RunTask(args, 257);
        // Three mails in each of two readings would make 6 calls; a single one shows that both the
        // walk and the list of databases ended at the first failure.
        EXPECT_EQ(gHanded, 1);
        // Had the second database been run, its statistics would make this count 2.
        EXPECT_EQ(CountPart(lines, "ZVMsgProc: DB 'mail/user.nsf'. 1 documents exported"), 1u)
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(HasPart(lines, "Failed to process load logic")) << ::testing::PrintToString(lines);
    }
}

TEST_F(AddInTask, ManagerWithoutMailBoxesAndDisabledProcessingEndAtOnce) {
    Configure("ZUVOMultiProcess=1\n");
    std::vector<std::string> lines = RunTask({});
    EXPECT_TRUE(HasLine(lines, "ZVMsgProc: Program started"));
    EXPECT_TRUE(HasLine(lines, "ZVMsgProc: Monitor manager shutdown"));
    EXPECT_FALSE(HasPart(lines, "Failed to spawn"));

    Configure("ZUVOEnabled=0\nZUVODebug=1\n");
    // The global is set to 1 before the run, so the disabled state that is logged comes from
    // ZUVOEnabled=0 and not from a value left over from before.
    zuvo_enabled = 1;
    lines = RunTask({});
    EXPECT_TRUE(HasLine(lines, "ZVMsgProc: Processing disabled"));
    EXPECT_FALSE(HasPart(lines, "Disabling this mailbox")) << "no cycle ran";
}

// The start-ups that monitor hold no unknown argument, and -v and -d are prefix switches:
// each starts the task (here with processing off, so that it ends at its first cycle).
TEST_F(AddInTask, MonitorStartUpsAreNotRefused) {
    Configure("ZUVOEnabled=0\nZUVODebug=1\n");
    // The list includes an empty command line and a "-mbox" with no name after it; neither may be
    // taken for a mistyped batch run.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"-mbox", "mail1.box"}, {"-dout/mail"}, {"-vInbox"}, {"-mbox"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Set again for each start-up, as a run may leave the global at 0 and the next would not
        // begin enabled.
        zuvo_enabled = 1;
        const std::vector<std::string> lines = RunTask(args);
        EXPECT_TRUE(HasLine(lines, "ZVMsgProc: Processing disabled")) << ::testing::PrintToString(lines);
        EXPECT_FALSE(HasPart(lines, "Unknown argument"));
    }
}

// Stands in for the driver: notes the subject of every mail it is handed for output.
std::vector<std::string> gExported;
STATUS NoteExported(JobContext *job) {
    char subject[64] = "";
    NSFItemGetText(job->note, "Subject", subject, sizeof subject);
    // A call without an open output file is not noted. The calendar export reads the database
    // twice, and without this test a mail handed over in both readings could be listed twice.
    if (job->output_file) gExported.push_back(subject);
    return NOERROR;
}

// An iCalendar export reads the database twice and is one run: its statistics are logged
// once, and "-start:" passes over the first documents of the run, not of each reading.
TEST_F(AddInTask, CalendarExportIsOneRun) {
    zv_render_mail = NoteExported;
    // The list is global and outlives a run, so it is emptied before each of the two exports.
    gExported.clear();
    for (const char *subject : {"Meeting 1", "Meeting 2", "Meeting 3", "Meeting 4"}) {
        NOTEHANDLE n = NewNote();
        // The form marks the notes as calendar entries, and ZUVOIncludeCalendarMsgs=1 below lets
        // the export take them.
        SetText(n, "Form", "Appointment");
        SetText(n, "Subject", subject);
        ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
    }
    SubjectView();
    const std::string dir = env.path("ics");
    // The output folder is made beforehand. The quotes keep a path with blanks in one piece for
    // the shell.
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    Configure("ZUVOIncludeCalendarMsgs=1\n");

    std::vector<std::string> lines = RunTask({"-fmt:ics", "-dir:" + dir, "-scope:all", "-export", "mail/user.nsf"});
    // Statistics logged after each reading would make this count 2.
    EXPECT_EQ(CountPart(lines, "ZVMsgProc: DB 'mail/user.nsf'. 4 documents exported in "), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(gExported.size(), 4u);

    gExported.clear();
    // "-start:3" passes over Meeting 1 and Meeting 2. The view scope is used because sorting by
    // subject fixes which documents come first.
    lines = RunTask({"-fmt:ics", "-dir:" + dir, "-start:3", "-scope:view", "BySubject", "-export", "mail/user.nsf"});
    EXPECT_EQ(CountPart(lines, "ZVMsgProc: DB 'mail/user.nsf'. 2 documents exported in "), 1u)
        << ::testing::PrintToString(lines);
    // Both the choice and the order are checked. Two documents passed over in the reading that
    // writes, on top of two in the other, would give a different list.
    EXPECT_EQ(gExported, (std::vector<std::string>{"Meeting 3", "Meeting 4"}));
}

// Up to 119 seconds the text is in plain seconds, from 120 in minutes and seconds, and past 3599
// with hours. For 3725 that is 3600 + 2 * 60 + 5, or 1:02:05; the leading unit has no zero in
// front.
TEST(RunStatistics, ElapsedTimeTexts) {
    struct {
        LONG seconds;
        const char *text;
    } cases[] = {{0, "0 seconds"}, {119, "119 seconds"}, {120, "2:00 MM:SS"}, {150, "2:30 MM:SS"},
                 {3599, "59:59 MM:SS"}, {3725, "1:02:05 HH:MM:SS"}};
    for (const auto &c : cases) {
        char text[48];
        zv_elapsed_text(c.seconds, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

// The first call has 3 errors and 2 drafts for 5 skipped, so nothing is left unexplained and that
// part is missing from the line.
TEST(RunStatistics, BreakdownNamesEveryReasonAndTheUnexplainedRest) {
    JobContext job{};
    job.job_mode = ZV_JOB_EXPORT;
    job.document_counter = 12;
    job.skipped = 5;
    job.drafts = 2;
    job.errors = 3;
    LogCapture log;
    zv_log_statistics(&job, "mail/user.nsf", 150000);
    ASSERT_EQ(log.lines.size(), 2u);
    // 12 documents in 2.5 minutes are 4.8 a minute, logged as 4: the rate is cut, not rounded.
    EXPECT_EQ(log.lines[0], "ZVMsgProc: DB 'mail/user.nsf'. 12 documents exported in 2:30 MM:SS (4/minute). 0 "
                            "converted from rich text. 5 were skipped.");
    EXPECT_EQ(log.lines[1], "ZVMsgProc: DB 'mail/user.nsf': Of 5 skipped, 3 were errors, 2 were drafts");
    // Each further reason joins the breakdown; what no reason claims is unexplained.
    const struct {
        // The 3 errors and 2 drafts set above stay in the job for both rows. The rest is 7 - 3 - 2
        // - 1 = 1 in the first and 9 - 3 - 2 - 1 - 2 = 1 in the second. The rows also cover "was"
        // for one and "were" for more.
        DWORD skipped, sametime, notCalendar;
        const char *breakdown;
    } more[] = {
        {7, 1, 0, "ZVMsgProc: DB 'mail/user.nsf': Of 7 skipped, 3 were errors, 2 were drafts, 1 was a Sametime item, "
                  "1 was unexplained"},
        {9, 1, 2, "ZVMsgProc: DB 'mail/user.nsf': Of 9 skipped, 3 were errors, 2 were drafts, 1 was a Sametime item, "
                  "2 were no calendar entries, 1 was unexplained"},
    };
    for (const auto &c : more) {
        job.skipped = c.skipped;
        job.sametime_items = c.sametime;
        job.not_calendar_entries = c.notCalendar;
        // The capture keeps adding lines, so without this the indexes below would read the output
        // of the call before.
        log.lines.clear();
        zv_log_statistics(&job, "mail/user.nsf", 150000);
        // Stops the test before the index below could reach past the end.
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1], c.breakdown);
    }
}

// The rate per minute comes from the elapsed milliseconds: a run shorter than a second
// has one too.
TEST(RunStatistics, RateIsPerMinuteOfTheElapsedMilliseconds) {
    // 6 documents in 500 ms give 6 * 60000 / 500 = 720. The 1999 ms row tells the two ways of
    // counting apart: milliseconds give 30, while the whole second shown in the text would give
    // 60. A run of 0 ms has to yield 0 and not divide by zero.
    struct {
        DWORD documents;
        LONG milliseconds;
        const char *line;
    } cases[] = {
        {6, 500, "ZVMsgProc: DB 'd.nsf'. 6 documents processed in 0 seconds (720/minute). 0 converted from rich text."},
        {1, 1999, "ZVMsgProc: DB 'd.nsf'. 1 documents processed in 1 seconds (30/minute). 0 converted from rich text."},
        {12, 150000, "ZVMsgProc: DB 'd.nsf'. 12 documents processed in 2:30 MM:SS (4/minute). 0 converted from rich "
                     "text."},
        {3, 0, "ZVMsgProc: DB 'd.nsf'. 3 documents processed in 0 seconds (0/minute). 0 converted from rich text."},
    };
    for (const auto &c : cases) {
        // A new job for each row keeps the counters at 0 apart from the one set here.
        JobContext job{};
        job.job_mode = ZV_JOB_CONVERT;
        job.document_counter = c.documents;
        LogCapture log;
        zv_log_statistics(&job, "d.nsf", c.milliseconds);
        // With nothing skipped there is no breakdown line, and the statistics line ends without
        // its "were skipped" part.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.line);
    }
}

}  // namespace
