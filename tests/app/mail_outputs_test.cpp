// The plain outputs of the per-mail driver: the bounded property text, file names made
// from a mail's Subject, per-mail export files, the HTML-export properties, forwarding
// and archive copies.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/mail_driver.h"
#include "app/mail_outputs.h"
#include "app/zv_helpers.h"
#include "toolkit/output_files/whole_file.h"
#include "app_fixture.h"
#include "support/other_user.h"
#include "toolkit/encode/images.h"
#include "toolkit/session/log_capture.h"
#include "zvp/mail.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::AppFixture;

TEST(MailPropertyText, PartsThatDoNotFitAreRefusedWhole) {
    char buffer[24] = "Base";
    zv_property_text text;
    ZVPropertyTextAttach(&text, buffer, sizeof buffer);
    EXPECT_EQ(ZVPropertyAppend(&text, " A='%s' ", "1"), 0);
    EXPECT_EQ(ZVPropertyAppend(&text, " Long='%s' ", "0123456789"), ZV_ERR_PROPERTY_ROOM);
    EXPECT_STREQ(buffer, "Base A='1' ");
    EXPECT_EQ(text.refused, 1);
    // A later part that fits still goes in; the buffer is never overrun.
    EXPECT_EQ(ZVPropertyAppend(&text, "B='2' "), 0);
    EXPECT_STREQ(buffer, "Base A='1' B='2' ");
    EXPECT_EQ(ZVPropertyAppend(&text, "1234567"), ZV_ERR_PROPERTY_ROOM);
    EXPECT_EQ(ZVPropertyAppend(&text, "123456"), 0);
    EXPECT_EQ(std::string(buffer).size(), sizeof buffer - 1);
}

class MailOutputs : public AppFixture {
protected:
    // Sets the job to export in `format` into a new folder `name` of the test's; its path,
    // ending with '/'.
    std::string ExportInto(const char *name, WORD format) {
        job.job_mode = ZV_JOB_EXPORT;
        job.export_format = format;
        const std::string dir = env.path(name) + "/";
        std::filesystem::create_directories(dir);
        snprintf(job.output_directory, sizeof job.output_directory, "%s", dir.c_str());
        return dir;
    }
};

TEST_F(MailOutputs, FileNamesFromTheSubjectArePlainNames) {
    struct Case {
        const char *subject;  // nullptr: no Subject item
        WORD format;
        const char *name;
    };
    const Case cases[] = {
        {"Re: Quote 50%  ", ZV_EXPORT_EML, "Re_ Quote 50_.eml"},
        {"Re: Quote 50%  ", ZV_EXPORT_MBOX, "Re_ Quote 50_.eml"},
        {"Re: Quote 50%  ", ZV_EXPORT_ICS, "Re_ Quote 50_.eml"},
        {"Report", ZV_EXPORT_HTM, "Report.htm"},
        {"Report", ZV_EXPORT_MHT, "Report.mht"},
        {"../../etc/passwd", ZV_EXPORT_EML, "______etc_passwd.eml"},
        {"a\\b/c..d", ZV_EXPORT_EML, "a_b_c__d.eml"},
        {"Line\tbreak", ZV_EXPORT_EML, "Email.eml"},
        {"Caf\xc3\xa9", ZV_EXPORT_HTM, "Email.htm"},
        {"", ZV_EXPORT_EML, "Email.eml"},
        {nullptr, ZV_EXPORT_HTM, "Email.eml"},
        {"123456789012345678901234567890123456789012345678901234567890", ZV_EXPORT_EML,
         "1234567890123456789012345678901234567890.eml"},
    };
    for (const Case &c : cases) {
        NOTEHANDLE note = NewNote();
        if (c.subject) SetText(note, "Subject", c.subject);
        char name[ZV_MAIL_FILE_NAME_SIZE];
        ZVMailFileName(note, c.format, name);
        EXPECT_STREQ(name, c.name) << (c.subject ? c.subject : "(none)");
    }
}

TEST_F(MailOutputs, ExportFilesAreNamedByTheUniversalId) {
    job.job_mode = ZV_JOB_EXPORT;
    job.unid.File.Innards[0] = 0x1;
    job.unid.File.Innards[1] = 0xA2;
    job.unid.Note.Innards[0] = 0x3;
    job.unid.Note.Innards[1] = 0xB4;
    const std::string dir = env.path("exp") + "/";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    snprintf(job.output_directory, sizeof job.output_directory, "%s", dir.c_str());
    const std::string id = "000000A200000001000000B400000003";
    for (WORD format : {ZV_EXPORT_EML, ZV_EXPORT_MHT, ZV_EXPORT_HTM}) {
        job.export_format = format;
        ASSERT_EQ(ZVOpenExportFile(&job), 0);
        ASSERT_NE(job.output_file, nullptr);
        fputs("x", job.output_file);
        EXPECT_EQ(ZVFinishExportFile(&job, NOERROR), NOERROR);
        EXPECT_EQ(job.output_file, nullptr);
        EXPECT_EQ(std::string(job.base_path), dir + id);
        EXPECT_EQ(zvtest::ReadFile(dir + id + (format == ZV_EXPORT_EML ? ".eml" : ".htm")), "x");
    }
    // The HTML export names the base path and the directory its links use.
    zv_property_text text;
    char buffer[512] = "";
    ZVPropertyTextAttach(&text, buffer, sizeof buffer);
    ASSERT_EQ(ZVHtmlExportProperties(&job, &text), 0);
    EXPECT_EQ(std::string(buffer), " WrapMailFields=yes  BasePathname='" + dir + id + "'  DefaultURLDirectory='" + id +
                                       "' ");
}

// A mail whose export failed, or whose output could not be written whole (a full disk, said
// as such), leaves nothing behind that could pass for an exported mail: no file under its
// name and no temporary, its part of the run's mbox taken back out, and the failure
// returned. What stood at the name before (here a link to the full device) stays.
TEST_F(MailOutputs, AFailedExportLeavesNoPartialOutput) {
    job.job_mode = ZV_JOB_EXPORT;
    const std::string dir = env.path("failed") + "/";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    snprintf(job.output_directory, sizeof job.output_directory, "%s", dir.c_str());
    job.export_format = ZV_EXPORT_EML;
    const std::string file = dir + "00000000000000000000000000000000.eml";
    ASSERT_EQ(ZVOpenExportFile(&job), 0);
    fputs("half a mail", job.output_file);
    EXPECT_EQ(ZVFinishExportFile(&job, ERR_TEST_HOOK), ERR_TEST_HOOK);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "the partial file is left";
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a temporary is left";

    ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);  // every write fails as on a full disk
    ASSERT_EQ(ZVOpenExportFile(&job), 0);
    fputs("a whole mail", job.output_file);
    LogCapture log;
    EXPECT_EQ(ZVFinishExportFile(&job, NOERROR), ZV_ERR_FILE_IO);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(log.with("Unable to write export file " + file + " (the disk is full)").size(), 1u);
    unlink(file.c_str());

    // The run's mbox keeps the mails before and after a failed one whole.
    const std::string mbox = dir + "run.mbox";
    job.export_format = ZV_EXPORT_MBOX;
    job.output_file = fopen(mbox.c_str(), "w");
    ASSERT_NE(job.output_file, nullptr);
    for (const char *mail : {"From first\n", "From failed\n", "From third\n"}) {
        ASSERT_EQ(ZVOpenExportFile(&job), 0);
        fputs(mail, job.output_file);
        const bool fails = std::strstr(mail, "failed") != nullptr;
        EXPECT_EQ(ZVFinishExportFile(&job, fails ? ERR_TEST_HOOK : NOERROR), fails ? ERR_TEST_HOOK : NOERROR);
    }
    fclose(job.output_file);
    job.output_file = nullptr;
    EXPECT_EQ(zvtest::ReadFile(mbox), "From first\n\nFrom third\n\n");

    job.output_file = fopen("/dev/full", "w");
    ASSERT_NE(job.output_file, nullptr);
    ASSERT_EQ(ZVOpenExportFile(&job), 0);
    fputs("From full\n", job.output_file);
    EXPECT_EQ(ZVFinishExportFile(&job, NOERROR), ZV_ERR_FILE_IO);
    fclose(job.output_file);
    job.output_file = nullptr;
}

// The pictures an HTML export writes beside a mail's page go into place with the page: a
// mail that fails leaves none of them and the earlier files of their names as they were;
// one that is written has them, with the page's mode.
TEST_F(MailOutputs, PicturesBesideAFailedPageAreNotLeft) {
    const std::string dir = ExportInto("pages", ZV_EXPORT_HTM);
    const std::string page = dir + "00000000000000000000000000000000.htm";
    const std::string kept = dir + "00000000000000000000000000000000_1.gif", fresh = dir + "other/2.gif";
    ASSERT_EQ(system(("mkdir -p '" + dir + "other'").c_str()), 0);
    zvtest::WriteFile(kept, "earlier");
    const mode_t mask = umask(027);
    for (const STATUS status : {STATUS(ERR_TEST_HOOK), STATUS(NOERROR)}) {
        ASSERT_EQ(ZVOpenExportFile(&job), 0);
        fputs("<html>", job.output_file);
        for (const std::string &picture : {kept, fresh})
            ASSERT_EQ(GenerateGraphicFileFromData(picture.c_str(), reinterpret_cast<const BYTE *>("GIF89a"), 6), 0);
        EXPECT_EQ(ZVFinishExportFile(&job, status), status);
        if (status != NOERROR) {
            EXPECT_NE(access(page.c_str(), F_OK), 0);
            EXPECT_EQ(zvtest::ReadFile(kept), "earlier");
            EXPECT_NE(access(fresh.c_str(), F_OK), 0);
        }
    }
    umask(mask);
    for (const std::string &file : {page, kept, fresh}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0640u) << file;
    }
    EXPECT_EQ(zvtest::ReadFile(fresh), "GIF89a");
    // A picture written after the mail is done is no longer the mail's: made on its own.
    ASSERT_EQ(GenerateGraphicFileFromData(fresh.c_str(), reinterpret_cast<const BYTE *>("GIF87a"), 6), 0);
    EXPECT_EQ(zvtest::ReadFile(fresh), "GIF87a");
}

// A pipe at a mail's file name with no reader: the open gives way to a stop request, the
// pipe stays, and the mail is neither written nor logged as failed, only as not written.
TEST_F(MailOutputs, APipeAtTheMailsNameEndsTheRunWhenItIsStopped) {
    const std::string dir = ExportInto("piped", ZV_EXPORT_EML);
    const std::string file = dir + "00000000000000000000000000000000.eml";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    LogCapture log;
    ZVPTestRequestTermination(TRUE);
    EXPECT_EQ(ZVOpenExportFile(&job), ZV_ERR_DRIVER_TERMINATE);
    ZVPTestRequestTermination(FALSE);
    EXPECT_EQ(job.output_file, nullptr);
    EXPECT_TRUE(std::filesystem::is_fifo(file));
    EXPECT_TRUE(log.with("Unable to open export file").empty());
    EXPECT_EQ(log.with("The mail 00000000000000000000000000000000 was not written: the run was stopped").size(), 1u);
}

// A folder that takes no new file fails every later mail alike: the open says so once, names
// the folder and its cause, and marks the job so that the run ends. (A read-only file system
// is the batch program's test; a full disk fails one mail only.)
TEST_F(MailOutputs, AnExportFolderThatMayNotBeWrittenEndsTheRun) {
    const std::string dir = ExportInto("locked", ZV_EXPORT_EML);
    zvtest::OpenToOthers(env.dir());
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  LogCapture log;
                  const STATUS status = ZVOpenExportFile(&job);
                  if (status != ZV_ERR_FILE_IO) return "the open gave " + std::to_string(status);
                  if (job.output_file != nullptr) return "a stream";
                  if (!job.output_folder_failed) return "the run is not ended";
                  const std::string said = "ZVMsgProc: The export folder " + dir +
                                           " cannot be written (Permission denied): the run ends";
                  if (log.with(said).size() != 1) return "said: " + ::testing::PrintToString(log.lines);
                  return "";
              }),
              "");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    chmod(dir.c_str(), 0755);
}

TEST_F(MailOutputs, ExportStreamsOfTheRunAreLeftOpen) {
    job.job_mode = ZV_JOB_EXPORT;
    job.export_format = ZV_EXPORT_EML;
    ASSERT_EQ(ZVOpenExportFile(&job), 0);  // no directory: standard output
    EXPECT_EQ(job.output_file, zvfiles::StandardOutput());  // standard output, whose writes a stop ends
    EXPECT_EQ(ZVFinishExportFile(&job, NOERROR), NOERROR);
    EXPECT_EQ(job.output_file, nullptr);

    FILE *run = tmpfile();
    job.export_format = ZV_EXPORT_MBOX;
    job.output_file = run;
    ASSERT_EQ(ZVOpenExportFile(&job), 0);
    EXPECT_EQ(ZVFinishExportFile(&job, NOERROR), NOERROR);  // an mbox message ends with a line feed; the stream stays
    EXPECT_EQ(job.output_file, run);
    EXPECT_EQ(ftell(run), 1);
    fclose(run);

    // A directory too long for the base path gives no stream and an error.
    job.export_format = ZV_EXPORT_EML;
    job.output_file = nullptr;
    std::string longDir(sizeof job.output_directory - 1, 'd');
    snprintf(job.output_directory, sizeof job.output_directory, "%s", longDir.c_str());
    EXPECT_NE(ZVOpenExportFile(&job), 0);
    EXPECT_EQ(job.output_file, nullptr);
}

TEST_F(MailOutputs, ForwardHandsTheMailToTheRouter) {
    Configure("ZVPUserName=CN=Archiver/O=Acme\n");
    NOTEHANDLE note = NewNote();
    SetText(note, "Subject", "Forward me");
    SetList(note, "Recipients", {"old@acme.com"});
    job.note = note;
    snprintf(job.send_to, sizeof job.send_to, "%s", "keeper@acme.com");
    ASSERT_EQ(ZVForwardMail(&job), 0);
    EXPECT_EQ(ItemTexts(note, "Recipients"), std::vector<std::string>{"keeper@acme.com"});
    EXPECT_EQ(Text(note, "SendTo"), "keeper@acme.com");
    EXPECT_EQ(Text(note, "From"), "CN=Archiver/O=Acme");
    EXPECT_EQ(Text(note, "ForwardedFrom"), "CN=Archiver/O=Acme");
    DBHANDLE box = 0;
    ASSERT_EQ(NSFDbOpen(MAIL_BOX_NAME, &box), 0);
    databases.push_back(box);
    const std::vector<NOTEHANDLE> routed = Documents(box);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(Text(routed[0], "Subject"), "Forward me");
}

TEST_F(MailOutputs, ForwardWithoutAUserFailsAndRoutesNothing) {
    Configure("");
    NOTEHANDLE note = NewNote();
    job.note = note;
    snprintf(job.send_to, sizeof job.send_to, "%s", "keeper@acme.com");
    EXPECT_NE(ZVForwardMail(&job), 0);
    DBHANDLE box = 0;
    EXPECT_NE(NSFDbOpen(MAIL_BOX_NAME, &box), 0);
    if (box) NSFDbClose(box);
}

TEST_F(MailOutputs, ArchiveCopyIsANewDocumentOfTheTarget) {
    NOTEHANDLE note = NewNote();
    SetText(note, "Subject", "Keep me");
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    job.note = note;
    job.target_db = NewDatabase("archive.nsf");
    ASSERT_EQ(ZVArchiveMail(&job), 0);
    const std::vector<NOTEHANDLE> copies = Documents(job.target_db);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Text(copies[0], "Subject"), "Keep me");
    ORIGINATORID mine{}, theirs{};
    NSFNoteGetInfo(note, _NOTE_OID, &mine);
    NSFNoteGetInfo(copies[0], _NOTE_OID, &theirs);
    EXPECT_NE(std::memcmp(&mine.File, &theirs.File, sizeof mine.File) == 0 &&
                  std::memcmp(&mine.Note, &theirs.Note, sizeof mine.Note) == 0,
              true);
    EXPECT_EQ(Documents(db).size(), 1u);
}

}  // namespace

namespace {

class MailProperties : public AppFixture {
protected:
    std::string Build() {
        job.property_buffer = buffer;
        zv_property_text text;
        ZVPropertyTextAttach(&text, buffer, ZV_PROPERTY_BUFFER_SIZE);
        status = ZVMailProperties(&job, &text);
        return buffer;
    }
    char buffer[ZV_PROPERTY_BUFFER_SIZE] = "";
    STATUS status = 0;
};

TEST_F(MailProperties, JournalModeJoinsEveryPartInOrder) {
    Configure("ZUVOMIMEProperties=Custom='1'\nZUVOSupportExtendedCSS=1\nZUVOCacheContext=1\n"
              "ZUVOJournalingWithEnvelope=2\n");
    job.job_mode = ZV_JOB_JOURNAL;
    job.extra_properties = "Base='x'";
    job.bitmaps = 1;
    std::strcpy(job.process_text, "Router");
    std::strcpy(job.default_bcc, "audit@acme.com");
    const int library = gProgramIsLibrary;
    gProgramIsLibrary = 0;
    EXPECT_EQ(Build(), "Base='x' Custom='1'  SupportOutlook=No CVTB='B ' ProcName='Router' "
                       "BlankTabLabel='Description' LogImprovements='yes' CacheContext='yes'  OutputToEvent='16384' "
                       "OutputAllToEvent='Yes' RenderBegin='Yes'  OverrideSave='Yes'  CacheJournalHeader='2' "
                       "DefaultBCC='audit@acme.com' ");
    // The library does not override the save.
    gProgramIsLibrary = 1;
    EXPECT_EQ(Build().find("OverrideSave"), std::string::npos);
    gProgramIsLibrary = library;
    EXPECT_EQ(status, 0);
}

TEST_F(MailProperties, MonitorModeAndDraftExports) {
    Configure("ZUVOSkipNotesBitmaps=1\n");
    job.bitmaps = 1;
    job.stored_images = 1;
    EXPECT_EQ(Build(), " SupportOutlook=Yes CVTB='No' ProcName='' BlankTabLabel='Description' ");
    Configure("");
    job.job_mode = ZV_JOB_EXPORT;
    job.draft_flag = 1;
    job.bitmaps = 0;
    EXPECT_EQ(Build(), " SupportOutlook=Yes CVTB=' S' ProcName='' BlankTabLabel='Description' LogImprovements='yes' "
                       "CacheContext='no'  CacheJournalHeader='0'  PrependSubject='[DRAFT]' ");
}

TEST_F(MailProperties, OversizedBasePropertiesAreRefusedNotOverrun) {
    Configure("");
    const std::string huge(ZV_PROPERTY_BUFFER_SIZE + 100, 'x');
    job.extra_properties = huge.c_str();
    const std::string built = Build();
    EXPECT_EQ(status, ZV_ERR_PROPERTY_ROOM);
    EXPECT_EQ(built.find('x'), std::string::npos);
    EXPECT_NE(built.find("ProcName=''"), std::string::npos);
}

}  // namespace
