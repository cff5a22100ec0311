// The per-mail driver end to end on the emulation: notices for missing bodies and failed
// stored forms, the version stamp and save, per-mail exports and the termination check.
#include "app/mail_driver.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/driver_fault.h"
#include "app/journal.h"
#include "app/run_job.h"
#include "app/zv_helpers.h"
#include "app_fixture.h"
#include "render/mime/conversion_fixture.h"
#include "rich_text_fixture.h"
#include "render/html/markup_check.h"
#include "render/mime/mime_part_export.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/field_loads.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/session.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/charset.h"
#include "zvp/testhooks.h"

namespace {

class MailDriver : public zvtest::RichTextFixture {
protected:
    MailDriver() {
        session->InitializeProduct();
        job.session = session.get();
        job.property_buffer = properties;
        job.from_addin = 1;
        job.job_mode = ZV_JOB_MONITOR;
        job.document_counter = 1;
    }
    ~MailDriver() override { ZVPTestRequestTermination(FALSE); }

    // The stored MIME parts of the note's Body as one text.
    std::string Mime(NOTEHANDLE note) {
        const std::string path = env.path("parts.eml");
        FILE *f = fopen(path.c_str(), "w");
        ExportMimePartsToFile(session.get(), note, "Body", f, 0);
        fclose(f);
        return zvtest::ReadFile(path);
    }

    // A memo with this body, saved in the database; its note id into *id.
    NOTEHANDLE SavedMemo(const zvtest::RecordBuilder &body, NOTEID *id) {
        NOTEHANDLE note = Mail(body);
        SetText(note, "Form", "Memo");
        EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
        NSFNoteGetInfo(note, _NOTE_ID, id);
        return note;
    }

    std::unique_ptr<ZADLsiSession> session = std::make_unique<ZADLsiSession>();
    char properties[ZV_PROPERTY_BUFFER_SIZE] = "";
};

// The monitor's mail is stamped and left for the monitor to save (once the mail-fate decision
// delivers it); a convert run's mail is saved by the driver.
TEST_F(MailDriver, MissingBodyGetsTheTruncationNoticeAndIsStampedAndSavedInAConvertRun) {
    Configure("ZUVOIncludePlainText=1\n");
    for (const WORD mode : {ZV_JOB_MONITOR, ZV_JOB_CONVERT}) {
        SCOPED_TRACE(mode);
        NOTEHANDLE note = NewNote();
        SetText(note, "Subject", "Cut short");
        SetText(note, "$AttBytesTruncated", "1");
        job.note = note;
        job.job_mode = mode;
        job.converted = 0;
        EXPECT_EQ(process_one_document(&job), 0);
        EXPECT_EQ(Text(note, "$ZUVOVersion"), mode == ZV_JOB_MONITOR ? "4.3" : "");
        EXPECT_EQ(job.converted, 1u);
        const std::string mime = Mime(note);
        EXPECT_NE(mime.find("[Email truncated by replication setting]"), std::string::npos) << mime;
        EXPECT_EQ(Documents(db).size(), mode == ZV_JOB_MONITOR ? 0u : 1u);
    }
}

TEST_F(MailDriver, MissingBodyWithoutANoticeStaysEmpty) {
    Configure("");
    NOTEHANDLE note = NewNote();
    SetText(note, "Subject", "Nothing to say");
    job.note = note;
    EXPECT_EQ(process_one_document(&job), 0);
    EXPECT_EQ(job.converted, 1u);
    // It renders as a mail whose Body is an empty rich-text item.
    NOTEHANDLE blank = NewNote();
    SetText(blank, "Subject", "Nothing to say");
    {
        TavixRTItem item(session.get());
        item.CreateBackend(blank, "Body", 1);
        ASSERT_TRUE(item.IsConnected);
    }
    job.note = blank;
    EXPECT_EQ(process_one_document(&job), 0);
    auto html = [](const std::string &mime) {
        const size_t start = mime.find("<html>");
        return start == std::string::npos ? mime : mime.substr(start, mime.find("\n--", start) - start);
    };
    EXPECT_EQ(html(Mime(note)), html(Mime(blank)));
}

TEST_F(MailDriver, StoredFormThatCannotBeRenderedGivesTheFailureNotice) {
    Configure("ZUVORenderStoredForm=1\nZUVOIncludePlainText=1\n");
    NOTEHANDLE note = NewNote();
    SetText(note, "Form", "Special Order");
    SetText(note, "$Body", "form body");
    SetText(note, "Body", "hello");
    job.note = note;
    ZVPTestFailCompoundText("CompoundTextAddRenderedNote", 1, ERR_TEST_HOOK);
    process_one_document(&job);
    ZVPTestFailCompoundText("CompoundTextAddRenderedNote", 0, 0);
    EXPECT_EQ(Text(note, "Form"), "Memo");
    EXPECT_FALSE(Present(note, "$ZVBody"));
    EXPECT_FALSE(Present(note, "$Body"));
    const std::string mime = Mime(note);
    EXPECT_NE(mime.find("Stored form in email could not be rendered. Contact sender for advice."), std::string::npos)
        << mime;
}

// A mail of a form of its database is rendered through the form by the toolkit, with the
// base properties: "NativeRender=Yes" hands it to the platform's rendering instead.
TEST_F(MailDriver, MailOfADatabaseFormIsRenderedThroughTheForm) {
    NOTEHANDLE form = NewNote();
    const WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    SetText(form, "$TITLE", "Order");
    zvtest::RecordBuilder layout;
    layout.PabDefinition(1).PabReference(1).Text("Order form for ").Field("Customer").Paragraph();
    for (const zvtest::Bytes &value : layout.Items())
        ASSERT_EQ(NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  0);
    ASSERT_EQ(NSFNoteUpdate(form, 0), 0);
    struct Case {
        const char *base;
        bool platformFails;
        bool rendered;
    };
    const Case cases[] = {
        {"", true, true},                    // the toolkit's rendering needs no platform rendering
        {"NativeRender=Yes", false, true},   // the platform's rendering
        {"NativeRender=Yes", true, false},   // which fails: an empty rendering
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.base) + (c.platformFails ? " failing" : ""));
        NOTEHANDLE note = NewNote();
        SetText(note, "Form", "Order");
        SetText(note, "Subject", "New order");
        SetText(note, "Customer", "Acme Corp");
        SetText(note, "Body", "mail body");
        job.note = note;
        job.extra_properties = c.base;
        ZVPTestFailCompoundText("CompoundTextAddRenderedNote", c.platformFails ? 1 : 0, ERR_TEST_HOOK);
        EXPECT_EQ(process_one_document(&job), 0);
        ZVPTestFailCompoundText("CompoundTextAddRenderedNote", 0, 0);
        job.extra_properties = nullptr;
        const std::string mime = Mime(note);
        EXPECT_EQ(mime.find("Order form for") != std::string::npos, c.rendered) << mime;
        EXPECT_EQ(mime.find("Acme") != std::string::npos, c.rendered) << mime;  // the field's value
        EXPECT_FALSE(Present(note, "$ZVBody"));
    }
}

TEST_F(MailDriver, EmlExportLandsInTheDirectoryUnderTheUniversalId) {
    Configure("ZUVOIncludePlainText=1\n");
    NOTEHANDLE note = NewNote();
    SetText(note, "Subject", "Export me");
    SetText(note, "Body", "exported text");
    job.note = note;
    job.from_addin = 0;
    job.job_mode = ZV_JOB_EXPORT;
    job.export_format = ZV_EXPORT_EML;
    job.unid.File.Innards[1] = 0xABCDEF01;
    const std::string dir = env.path("out") + "/";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    snprintf(job.output_directory, sizeof job.output_directory, "%s", dir.c_str());
    EXPECT_EQ(process_one_document(&job), 0);
    EXPECT_EQ(job.output_file, nullptr);
    const std::string text = zvtest::ReadFile(dir + "ABCDEF01000000000000000000000000.eml");
    // The header block, then the message's own structure.
    EXPECT_EQ(text.rfind("From ", 0), 0u) << text;
    EXPECT_NE(text.find("\nSubject: Export me\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nContent-type: multipart/alternative"), std::string::npos) << text;
    EXPECT_NE(text.find("<html>"), std::string::npos) << text;
    EXPECT_EQ(Documents(db).size(), 0u);  // an export leaves the mail unsaved

    // A file that cannot be opened is a failed export, not a finished one.
    snprintf(job.output_directory, sizeof job.output_directory, "%s", (dir + "missing/").c_str());
    EXPECT_EQ(process_one_document(&job), ZV_ERR_FILE_IO);
}

TEST_F(MailDriver, RichTextMemoWithADoclinkBecomesAWholeMessageInPlace) {
    Configure("ZUVOIncludePlainText=1\n");
    settings.doclink_type = 4;  // doclinks become their URL as text
    zvtest::RecordBuilder body;
    body.Text("Figures");
    zvtest::GroupedDocLink(body, zvtest::MakeNoteLink(1, 2, 3), "c", "CN=Mail1/O=Acme");
    NOTEHANDLE note = Mail(body);
    SetText(note, "Form", "Memo");
    job.note = note;
    ASSERT_EQ(process_one_document(&job), 0);
    EXPECT_EQ(Text(note, "$ZUVOVersion"), "4.3");
    const std::string path = env.path("memo.eml");
    zvtest::WriteFile(path, Mime(note));
    const std::vector<std::string> tree = MessageTree(path);
    if (tree.empty()) GTEST_SKIP() << "python3 missing";
    for (const std::string &line : tree) EXPECT_EQ(line.find("DEFECT"), std::string::npos) << line;
    ASSERT_GE(tree.size(), 3u) << ::testing::PrintToString(tree);
    EXPECT_EQ(tree[0], "MULTI multipart/alternative");
    EXPECT_NE(tree[1].find("Figures"), std::string::npos) << tree[1];
    EXPECT_NE(tree[1].find("notes://Mail1/"), std::string::npos) << tree[1];
}

// A conversion in place that fails at any write of its items (the n-th, for every n the
// conversion reaches) saves nothing of itself: the stored mail keeps its rich-text body as
// it was, or holds the whole converted message. The monitor gets the failure (the mail
// stays held), and the driver saves no mail of the monitor's, whole or not; a convert run
// counts the mail as not saved; an archive run puts no copy of it into the target.
TEST_F(MailDriver, AConversionThatFailsAtAnyItemLeavesTheStoredMailAsItWas) {
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("Figures for the quarter").Paragraph();
    body.Text("Second paragraph").Paragraph();
    const DBHANDLE archive = NewDatabase("archive.nsf");
    job.target_db = archive;
    for (const WORD mode : {ZV_JOB_MONITOR, ZV_JOB_CONVERT, ZV_JOB_ARCHIVE}) {
        int failed = 0;
        for (DWORD n = 1;; ++n) {
            SCOPED_TRACE(std::to_string(mode) + ", item write " + std::to_string(n));
            const size_t copies = Documents(archive).size();
            NOTEID id = 0;
            NOTEHANDLE note = SavedMemo(body, &id);
            const std::vector<zvtest::Bytes> before = BodyValues(note);
            job.note = note;
            job.job_mode = mode;
            job.failed_saves = 0;
            ZVPTestFailItemAppend(n, ERR_MEMORY);
            const STATUS status = process_one_document(&job);
            const bool reached = ZVPTestPendingItemAppendFailure() == 0;
            ZVPTestFailItemAppend(0, 0);
            NOTEHANDLE stored = 0;
            ASSERT_EQ(NSFNoteOpen(db, id, 0, &stored), 0);
            notes.push_back(stored);
            if (mode == ZV_JOB_ARCHIVE) {
                // The mail itself stays as it was; a copy is whole or not made.
                EXPECT_TRUE(BodyValues(stored) == before) << "the stored body changed";
                const std::vector<NOTEHANDLE> after = Documents(archive);
                if (status == NOERROR) {
                    ASSERT_EQ(after.size(), copies + 1);
                    const std::string mime = Mime(after.back());
                    EXPECT_NE(mime.find("quarter"), std::string::npos) << mime;
                    EXPECT_NE(mime.find("paragraph"), std::string::npos) << mime;
                } else {
                    ++failed;
                    EXPECT_EQ(after.size(), copies);
                }
            } else if (mode == ZV_JOB_MONITOR) {
                EXPECT_TRUE(BodyValues(stored) == before) << "the stored body changed";
                if (status == NOERROR) {
                    const std::string mime = Mime(note);  // whole in memory, for the monitor to save
                    EXPECT_NE(mime.find("quarter"), std::string::npos) << mime;
                    EXPECT_NE(mime.find("paragraph"), std::string::npos) << mime;
                } else {
                    ++failed;
                }
            } else if (Present(stored, "MIME_Version")) {
                const std::string mime = Mime(stored);
                EXPECT_NE(mime.find("quarter"), std::string::npos) << mime;
                EXPECT_NE(mime.find("paragraph"), std::string::npos) << mime;
                EXPECT_EQ(status, NOERROR);
                EXPECT_EQ(job.failed_saves, 0);
            } else {
                ++failed;
                EXPECT_TRUE(BodyValues(stored) == before) << "the stored body changed";
                EXPECT_EQ(job.failed_saves, 1);
            }
            if (!reached) break;
        }
        EXPECT_GT(failed, 0);
    }
}

// A conversion the driver's catch-all abandons (an internal error once the body was converted
// in memory, and cut) ends with status 0 and the job stopped, as the catch-all leaves it.
// Every action reads that as a failed conversion before it saves, publishes or sends anything:
// the monitor's mail is not saved by the driver and reads as failed, a convert run counts it
// as not saved and leaves the stored mail as it was, an export writes no file, an archive run
// puts no copy into its target, a forward sends nothing, and no journal record is saved with
// the cut rendering.
TEST_F(MailDriver, AConversionTheCatchAllAbandonedIsAFailureInEveryAction) {
    Configure("ZUVOJournalingRecipient=journal@example.com\n");
    zvtest::AbandonedRendering fault;
    const DBHANDLE archive = NewDatabase("archive.nsf");
    const DBHANDLE journal = NewDatabase("journal.nsf");
    job.target_db = archive;
    snprintf(job.send_to, sizeof job.send_to, "%s", "keeper@acme.com");
    const std::string dir = env.path("abandoned") + "/";
    std::filesystem::create_directories(dir);
    snprintf(job.output_directory, sizeof job.output_directory, "%s", dir.c_str());
    job.export_format = ZV_EXPORT_EML;
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("Figures for the quarter").Paragraph();
    for (const WORD mode : {ZV_JOB_MONITOR, ZV_JOB_CONVERT, ZV_JOB_EXPORT, ZV_JOB_ARCHIVE, ZV_JOB_FORWARD, ZV_JOB_JOURNAL}) {
        SCOPED_TRACE(mode);
        NOTEID id = 0;
        NOTEHANDLE note = SavedMemo(body, &id);
        const std::vector<zvtest::Bytes> before = BodyValues(note);
        job.note = note;
        job.job_mode = mode;
        job.job_state = 0;
        job.failed_saves = 0;
        LogCapture log;
        STATUS status = NOERROR;
        if (mode == ZV_JOB_JOURNAL) {
            status = CreateJournalRecord(&job, journal, note);
            EXPECT_TRUE(Documents(journal).empty()) << "a record was saved with the cut rendering";
        } else {
            status = process_one_document(&job);
        }
        EXPECT_EQ(job.job_state, ZV_JOB_STATE_STOP);
        EXPECT_EQ(log.with("Catastrophic error while rendering email").size(), 1u);
        EXPECT_EQ(ZVDriverConversion(&job, status, note), ZVConversion::Failed);
        NOTEHANDLE stored = 0;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &stored), 0);
        notes.push_back(stored);
        EXPECT_TRUE(BodyValues(stored) == before) << "the stored body changed";
        if (mode == ZV_JOB_CONVERT) {
            EXPECT_EQ(job.failed_saves, 1);
        }
        if (mode == ZV_JOB_EXPORT || mode == ZV_JOB_ARCHIVE || mode == ZV_JOB_FORWARD) {
            EXPECT_EQ(status, ZV_ERR_NOT_EXPORTED);  // the run counts a failed output
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "an export file was written";
    EXPECT_TRUE(Documents(archive).empty()) << "an archive copy was made";
    DBHANDLE box = 0;
    if (NSFDbOpen(MAIL_BOX_NAME, &box) == NOERROR) {
        databases.push_back(box);
        EXPECT_TRUE(Documents(box).empty()) << "a copy was forwarded";
    }
}

// The whole road of a rich-text memo: a table, a picture, an attached file and a doclink
// become one message stored in place; Python's email reads it without defects, the HTML
// part is well formed and names its picture by Content-ID, the picture and the file decode
// to their own bytes and the doclink is the configured URL.
TEST_F(MailDriver, MemoWithTablePictureFileAndDoclinkBecomesOneCleanMessage) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    Configure("ZUVOIncludePlainText=1\n");
    settings.doclink_type = 4;  // doclinks become their URL
    const zvtest::Bytes &picture = zvtest::TinyGif();
    zvtest::Bytes file(3000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<BYTE>(i * 31 + 7);
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("Figures").Paragraph();
    body.TableBegin();
    for (BYTE row = 0; row < 2; ++row)
        for (BYTE column = 0; column < 2; ++column)
            body.TableCell(row, column, static_cast<WORD>(column * 2000), static_cast<WORD>(column * 2000 + 2000))
                .Text("Cell " + std::to_string(row) + std::to_string(column))
                .Paragraph();
    body.TableEnd();
    body.Text("Chart").Image(picture, 1, 1).Paragraph();
    const std::string hotspot = std::string("report.pdf") + '\0' + "report.pdf";
    body.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0,
                      std::string_view(hotspot.data(), hotspot.size() + 1))
        .Text("report.pdf")
        .HotspotEnd(SIG_CD_HOTSPOTEND)
        .Paragraph();
    zvtest::GroupedDocLink(body, zvtest::MakeNoteLink(1, 2, 3), "c", "CN=Mail1/O=Acme");
    NOTEHANDLE note = Mail(body);
    SetText(note, "Form", "Memo");
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "report.pdf", file.data(), static_cast<DWORD>(file.size())),
              0);
    job.note = note;
    ASSERT_EQ(process_one_document(&job), 0);

    // Python writes each leaf's decoded bytes to a file and lists the leaves.
    const std::string message = env.path("whole.eml");
    zvtest::WriteFile(message, Mime(note));
    const std::string script = env.path("leaves.py");
    zvtest::WriteFile(script,
                      "import sys, email, email.policy\n"
                      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                      "for n, p in enumerate(m.walk()):\n"
                      "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
                      "    if p.is_multipart(): continue\n"
                      "    open(sys.argv[1] + '.%d' % n, 'wb').write(p.get_payload(decode=True) or b'')\n"
                      "    print('LEAF', n, p.get_content_type(), p.get_filename() or '-',\n"
                      "          str(p.get('Content-ID') or '-').strip('<>'))\n");
    FILE *pipe = popen(("python3 '" + script + "' '" + message + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string html, imageId;
    bool sawPicture = false, sawFile = false;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        EXPECT_EQ(text.rfind("DEFECT", 0), std::string::npos) << text;
        int index = 0;
        char type[128] = "", name[256] = "", id[256] = "";
        if (std::sscanf(line, "LEAF %d %127s %255s %255s", &index, type, name, id) != 4) continue;
        const std::string leaf = zvtest::ReadFile(message + "." + std::to_string(index));
        const std::string kind(type);
        if (kind == "text/html") {
            html = leaf;
        } else if (kind.rfind("image/", 0) == 0 && std::string(id).rfind("_a_", 0) != 0) {
            EXPECT_EQ(leaf, std::string(picture.begin(), picture.end()));
            imageId = id;
            sawPicture = true;
        } else if (std::string(name) == "report.pdf") {
            EXPECT_EQ(leaf, std::string(file.begin(), file.end()));
            sawFile = true;
        }
    }
    pclose(pipe);
    EXPECT_TRUE(sawPicture);
    EXPECT_TRUE(sawFile);
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(zvtest::MarkupFault(html), "");
    EXPECT_NE(html.find("<table"), std::string::npos) << html;
    EXPECT_NE(html.find("Cell 11"), std::string::npos);
    EXPECT_NE(html.find("cid:" + imageId), std::string::npos) << imageId;
    EXPECT_NE(html.find("notes://Mail1/"), std::string::npos);
}

// A plain-text mail takes its charset as a rich one does: UTF-8 with quoted-printable under
// ZUVOQuotedPrintable or for multibyte text, else iso-8859-1; either decodes to the text.
TEST_F(MailDriver, PlainTextMailIsLabelledWithTheCharsetOfItsText) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    struct Case {
        const char *ini;
        std::string text;
        const char *charset;
        const char *encoding;
    };
    const Case cases[] = {
        {"ZUVOQuotedPrintable=1\n", "Grüße", "utf-8", "quoted-printable"},
        {"", "日本語のメール", "utf-8", "quoted-printable"},
        {"", "Grüße", "iso-8859-1", "7bit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Configure(std::string("ZUVODetectPlainText=1\n") + c.ini);
        char lmbcs[64];
        const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, c.text.data(), static_cast<WORD>(c.text.size()), lmbcs,
                                   sizeof lmbcs);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text(std::string(lmbcs, n)).Paragraph();
        NOTEHANDLE note = Mail(body);
        job.note = note;
        ASSERT_EQ(process_one_document(&job), 0);
        const std::string message = env.path("plain.eml");
        zvtest::WriteFile(message, Mime(note));
        const std::string out =
            RunPythonScript("python3", kPlainPartJudge, message);
        EXPECT_EQ(out, std::string(c.charset) + "|" + c.encoding + "|" + c.text);
    }
}

// A rich-text memo in a script of a multibyte LMBCS group (Cyrillic, Arabic, Thai,
// Japanese, Korean, Chinese) is converted in UTF-8, quoted-printable: its text/plain
// alternative reads as written, in place (monitor, convert), in the archive's copy and
// in the copy forwarded to the router.
TEST_F(MailDriver, AMultibyteMemoIsConvertedInUtf8) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    Configure("ZUVOIncludePlainText=1\nZVPUserName=CN=Archiver/O=Acme\n");
    const DBHANDLE archive = NewDatabase("archive.nsf");
    job.target_db = archive;
    snprintf(job.send_to, sizeof job.send_to, "%s", "keeper@acme.com");
    const std::string texts[] = {"Привет, мир", "مرحبا بالعالم", "สวัสดีชาวโลก", "日本語のメール", "안녕하세요 세계",
                                 "你好世界，大家好"};
    for (const WORD mode : {ZV_JOB_MONITOR, ZV_JOB_CONVERT, ZV_JOB_ARCHIVE, ZV_JOB_FORWARD}) {
        for (const std::string &text : texts) {
            SCOPED_TRACE(std::to_string(mode) + " " + text);
            char lmbcs[128];
            const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.data(), static_cast<WORD>(text.size()),
                                       lmbcs, sizeof lmbcs);
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text(std::string(lmbcs, n)).Paragraph();
            NOTEHANDLE note = Mail(body);
            SetText(note, "Form", "Memo");
            job.note = note;
            job.job_mode = mode;
            ASSERT_EQ(process_one_document(&job), 0);
            NOTEHANDLE converted = note;
            if (mode == ZV_JOB_ARCHIVE) converted = Documents(archive).back();
            if (mode == ZV_JOB_FORWARD) {
                DBHANDLE box = 0;
                ASSERT_EQ(NSFDbOpen(MAIL_BOX_NAME, &box), 0);
                databases.push_back(box);
                converted = Documents(box).back();
            }
            const std::string message = env.path("multibyte.eml");
            zvtest::WriteFile(message, Mime(converted));
            const std::string out = RunPythonScript("python3", kPlainPartJudge, message);
            EXPECT_EQ(out, "utf-8|quoted-printable|" + text);
        }
    }
}

// A conversion reads the mail's body once: the charset's multibyte test loads it as the
// item's body and the render goes on with it, in place and in every export format.
TEST_F(MailDriver, AConversionReadsTheBodyOnce) {
    Configure("ZUVOIncludePlainText=1\n");
    const std::string dir = env.path("once") + "/";
    std::filesystem::create_directories(dir);
    snprintf(job.output_directory, sizeof job.output_directory, "%s", dir.c_str());
    char japanese[32];
    const std::string native = "日本語の数字";
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native.data(), static_cast<WORD>(native.size()), japanese,
                               sizeof japanese);
    struct Case {
        WORD mode, format;
        std::string text;
    };
    const Case cases[] = {{ZV_JOB_MONITOR, 0, "Figures"},
                          {ZV_JOB_CONVERT, 0, "Figures"},
                          {ZV_JOB_EXPORT, ZV_EXPORT_EML, "Figures"},
                          {ZV_JOB_EXPORT, ZV_EXPORT_MBOX, "Figures"},
                          {ZV_JOB_EXPORT, ZV_EXPORT_HTM, "Figures"},
                          {ZV_JOB_MONITOR, 0, std::string(japanese, n)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.format));
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text(c.text).Paragraph().Text("for the quarter").Paragraph();
        NOTEHANDLE note = Mail(body);
        SetText(note, "Form", "Memo");
        job.note = note;
        job.job_mode = c.mode;
        job.export_format = c.format;
        job.from_addin = c.mode != ZV_JOB_EXPORT;
        FILE *mbox = c.format == ZV_EXPORT_MBOX ? std::fopen((dir + "all.mbox").c_str(), "w") : nullptr;
        job.output_file = mbox;
        const DWORD before = FieldLoadsCounted();
        ASSERT_EQ(process_one_document(&job), 0);
        EXPECT_EQ(FieldLoadsCounted() - before, 1u);
        if (mbox) std::fclose(mbox);
        job.output_file = nullptr;
    }
}

// An htm export of a memo with a picture and an attached file, into a folder that holds
// the user's earlier export of it. An export whose render the system fails (the file's
// extraction finds no storage or memory, or no descriptor is left for a file of the page)
// fails and leaves the earlier page and its files as they were, nothing of its own and no
// hidden file; one whose attachment is damaged is written without the file. Under every
// descriptor limit from none spare upwards (each in a child process), the export either
// writes the page with every file it links to or fails that way.
class HtmExport : public MailDriver {
protected:
    HtmExport() {
        Configure("");
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("Chart").Image(zvtest::TinyGif(), 1, 1).Paragraph();
        const std::string names = std::string("report.csv") + '\0' + "report.csv";
        body.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(names.data(), names.size() + 1))
            .Text("report.csv")
            .HotspotEnd(SIG_CD_HOTSPOTEND)
            .Text("Tail")
            .Paragraph();
        note = Mail(body);
        SetText(note, "Form", "Memo");
        const std::string csv = "region,units\nNorth,410\n";
        EXPECT_EQ(CreateAttachmentBackendFromBuffer(db, note, "report.csv", csv.data(), static_cast<DWORD>(csv.size())), 0);
        job.note = note;
        job.from_addin = 0;
        job.job_mode = ZV_JOB_EXPORT;
        job.export_format = ZV_EXPORT_HTM;
        job.extra_properties = ZV_HTML_EXPORT_PROPERTIES;  // as the task's htm runs
        job.unid.File.Innards[1] = 0xABCDEF01;
        dir = env.path("out");
        std::filesystem::create_directories(dir);
        snprintf(job.output_directory, sizeof job.output_directory, "%s/", dir.c_str());
    }

    // Every file under the folder with its bytes, by its path below it.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            files[std::filesystem::relative(e.path(), dir).string()] = e.is_directory() ? "/" : zvtest::ReadFile(e.path());
        return files;
    }

    static std::vector<std::string> Names(const std::map<std::string, std::string> &files) {
        std::vector<std::string> names;
        for (const auto &[name, bytes] : files) names.push_back(name);
        return names;
    }

    NOTEHANDLE note = 0;
    std::string dir;
};

TEST_F(HtmExport, AnExportTheSystemFailsLeavesTheEarlierPageAndItsFilesAsTheyWere) {
    ASSERT_EQ(process_one_document(&job), 0);
    const auto earlier = Files();
    const std::string page = "ABCDEF01000000000000000000000000.htm";
    ASSERT_TRUE(earlier.count(page));
    EXPECT_NE(earlier.at(page).find("ABCDEF01000000000000000000000000/report.csv"), std::string::npos) << earlier.at(page);
    EXPECT_EQ(earlier.at("ABCDEF01000000000000000000000000/report.csv"), "region,units\nNorth,410\n");
    size_t pictures = 0;
    for (const auto &[name, bytes] : earlier) pictures += name.size() > 4 && name.substr(name.size() - 4) == ".gif";
    EXPECT_EQ(pictures, 1u);

    struct Case {
        const char *what;
        STATUS extraction;
        bool exported;
    };
    for (const Case c : {Case{"no storage for the file", ERR_IO, false}, Case{"no memory for it", ERR_MEMORY, false},
                         Case{"its stored object is damaged", ERR_INVALID_OBJECT, true}}) {
        SCOPED_TRACE(c.what);
        ZVPTestFailExtract(1, c.extraction);
        const STATUS status = process_one_document(&job);
        ZVPTestFailExtract(0, 0);
        if (!c.exported) {
            EXPECT_EQ(status, ZV_ERR_NOT_EXPORTED);
            EXPECT_EQ(Files(), earlier);
            continue;
        }
        // The page is written anew without the file (the rest of the walk the hotspot stood
        // in is left out, as for any damaged record); the earlier file stays.
        EXPECT_EQ(status, 0);
        const auto now = Files();
        EXPECT_NE(now.at(page), earlier.at(page));
        EXPECT_NE(now.at(page).find("Chart"), std::string::npos);
        EXPECT_EQ(now.at("ABCDEF01000000000000000000000000/report.csv"), "region,units\nNorth,410\n");
    }

    // Descriptor limits: from none spare to enough, each in a child of its own.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    int failed = 0, written = 0;
    for (int spare = 0; spare <= 12; ++spare) {
        SCOPED_TRACE(std::to_string(spare) + " descriptors spare");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{rlim_t(lowest + spare), rlim_t(lowest + spare)};
            setrlimit(RLIMIT_NOFILE, &limit);
            _exit(process_one_document(&job) == 0 ? 0 : 1);
        }
        int result = 0;
        ASSERT_EQ(waitpid(child, &result, 0), child);
        ASSERT_TRUE(WIFEXITED(result)) << result;
        const auto now = Files();
        if (WEXITSTATUS(result) == 0) {
            ++written;
            EXPECT_EQ(Names(now), Names(earlier));
            EXPECT_EQ(now.at("ABCDEF01000000000000000000000000/report.csv"), "region,units\nNorth,410\n");
            EXPECT_NE(now.at(page).find("Tail"), std::string::npos);
        } else {
            ++failed;
            EXPECT_TRUE(now.empty()) << now.begin()->first;
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(written, 0);
}

// Killed after each step of its files' making and commit, over the user's earlier export,
// then swept as the next run into the folder begins: the page and its files are all earlier
// or all new, no earlier file is lost, and nothing hidden is left in the folder or in the
// page's own.
int g_killAt = -1;
void KillAtStep(const char *) {
    if (g_killAt-- == 0) raise(SIGKILL);
}

TEST_F(HtmExport, AKillAtAnyStepLeavesThePageWithItsOwnFilesAfterTheNextSweep) {
    ASSERT_EQ(process_one_document(&job), 0);
    auto fresh = Files();
    std::map<std::string, std::string> earlier;
    for (const auto &[name, bytes] : fresh) earlier[name] = bytes == "/" ? bytes : "earlier " + name;
    auto hidden = [&] {
        std::vector<std::string> names;
        for (const auto &[name, bytes] : Files())
            if (zvfiles::IsTemporaryName(std::filesystem::path(name).filename().string())) names.push_back(name);
        return names;
    };
    for (int step = 0;; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        for (const auto &[name, bytes] : earlier)
            if (bytes != "/") zvtest::WriteFile(dir + "/" + name, bytes);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killAt = step;
            zvfiles::testing::SetStepHook(KillAtStep);
            _exit(process_one_document(&job) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        zvfiles::RemoveLeftovers(dir);
        EXPECT_TRUE(hidden().empty()) << hidden()[0];
        const auto now = Files();
        EXPECT_TRUE(now == earlier || now == fresh) << (now.size() == earlier.size() ? "" : "other files");
        if (!WIFSIGNALED(status)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(now, fresh);
            break;
        }
    }
}

// Attachments named as the writers name their own hidden files (a commit's list holding
// entries that name a file outside the folder, a temporary, an earlier file set aside) are
// written under a changed name that no sweep takes, and the page links that name: the next
// export into the folder neither removes them nor acts on the list.
TEST_F(HtmExport, AttachmentsUnderTheWritersNamesAreWrittenUnderNamesOfTheirOwn) {
    const std::string victim = env.path("victim.txt");
    zvtest::WriteFile(victim, "the user's file outside the folder");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    const std::string list = "zvcommit 1\nE " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                             std::to_string(victim.size()) + ":" + victim + " 0:\nE 1 1 7:missing 0:\nend\n";
    const struct {
        std::string stored, written, content;
    } files[] = {{".c.zvcommit", "_c.zvcommit", list},
                 {".t.zvtmp", "_t.zvtmp", "in the making"},
                 {".v.abcdefghijklmnop.zvold", "_v.abcdefghijklmnop.zvold", "set aside"}};
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1);
    for (const auto &f : files) {
        const std::string names = f.stored + '\0' + f.stored;
        body.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(names.data(), names.size() + 1))
            .Text(f.stored)
            .HotspotEnd(SIG_CD_HOTSPOTEND)
            .Paragraph();
    }
    NOTEHANDLE named = Mail(body);
    SetText(named, "Form", "Memo");
    for (const auto &f : files)
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, named, f.stored.c_str(), f.content.data(),
                                                    static_cast<DWORD>(f.content.size())),
                  0);
    job.note = named;
    const std::string unid = "ABCDEF01000000000000000000000000";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("export " + std::to_string(run));
        ASSERT_EQ(process_one_document(&job), 0);
        const auto now = Files();
        const std::string page = now.at(unid + ".htm");
        for (const auto &f : files) {
            EXPECT_EQ(now.count(unid + "/" + f.stored), 0u) << f.stored;
            ASSERT_EQ(now.count(unid + "/" + f.written), 1u) << f.written;
            EXPECT_EQ(now.at(unid + "/" + f.written), f.content);
            EXPECT_NE(page.find("href=\"" + unid + "/" + f.written + "\""), std::string::npos) << page;
        }
        EXPECT_EQ(zvtest::ReadFile(victim), "the user's file outside the folder");
    }
}

TEST_F(MailDriver, TerminationIsCheckedEveryHundredDocuments) {
    Configure("ZUVOOutboundRendering=0\n");
    NOTEHANDLE note = NewNote();
    job.note = note;
    ZVPTestRequestTermination(TRUE);
    job.document_counter = 201;
    EXPECT_EQ(process_one_document(&job), 0);
    job.document_counter = 200;
    EXPECT_EQ(process_one_document(&job), ZV_ERR_DRIVER_TERMINATE);
    EXPECT_FALSE(Present(note, "$ZUVOVersion"));  // rendering is off: nothing converted

    // A mail that failed is reported as failed, not as stopped: the run counts it.
    Configure("");
    SetText(note, "Body", "exported text");
    job.job_mode = ZV_JOB_EXPORT;
    job.export_format = ZV_EXPORT_EML;
    snprintf(job.output_directory, sizeof job.output_directory, "%s", env.path("missing/").c_str());
    EXPECT_EQ(process_one_document(&job), ZV_ERR_FILE_IO);
}

}  // namespace
