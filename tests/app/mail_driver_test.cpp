// The per-mail driver end to end on the emulation: notices for missing bodies and failed
// stored forms, the version stamp and save, per-mail exports and the termination check.
#include "app/mail_driver.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "render/mime/conversion_fixture.h"
#include "rich_text_fixture.h"
#include "render/mime/mime_part_export.h"
#include "toolkit/session/session.h"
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

    std::unique_ptr<ZADLsiSession> session = std::make_unique<ZADLsiSession>();
    char properties[ZV_PROPERTY_BUFFER_SIZE] = "";
};

TEST_F(MailDriver, MissingBodyGetsTheTruncationNoticeAndIsStampedAndSaved) {
    Configure("ZUVOIncludePlainText=1\n");
    NOTEHANDLE note = NewNote();
    SetText(note, "Subject", "Cut short");
    SetText(note, "$AttBytesTruncated", "1");
    job.note = note;
    EXPECT_EQ(process_one_document(&job), 0);
    EXPECT_EQ(Text(note, "$ZUVOVersion"), "4.3");
    EXPECT_EQ(job.converted, 1u);
    const std::string mime = Mime(note);
    EXPECT_NE(mime.find("[Email truncated by replication setting]"), std::string::npos) << mime;
    EXPECT_EQ(Documents(db).size(), 1u);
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
    EXPECT_EQ(process_one_document(&job), ERR_IO);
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
}

}  // namespace
