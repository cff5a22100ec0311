// The document choice of batch runs: a NOTES.INI rule as the scope (its formula, a
// missing or broken rule), and "-start:" passing over the first documents of a view walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_job.h"
#include "app/unid_text.h"
#include "app_fixture.h"
#include "platform/view_fixture.h"
#include "toolkit/session/log_capture.h"

namespace {

std::vector<std::string> gRendered;

// Stands in for the per-mail driver: notes the subject of every mail handed to it.
STATUS NoteSubject(JobContext *job) {
    char subject[128] = "";
    NSFItemGetText(job->note, "Subject", subject, sizeof subject);
    gRendered.push_back(subject);
    return NOERROR;
}

bool HasPart(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

class BatchScope : public zvtest::AppFixture {
protected:
    BatchScope() : driver_(zv_render_mail) {
        zv_render_mail = NoteSubject;
        gRendered.clear();
        job.job_mode = ZV_JOB_CONVERT;
    }
    ~BatchScope() override { zv_render_mail = driver_; }
    void Mails(const std::vector<std::string> &subjects) {
        for (const std::string &subject : subjects) {
            NOTEHANDLE n = NewNote();
            SetText(n, "Form", "Memo");
            SetText(n, "Subject", subject);
            SetText(n, "Body", "Plain words");
            ASSERT_EQ(NSFNoteUpdate(n, 0), 0);
        }
    }
    // Runs the job over the fixture's database; the status and the log lines.
    STATUS Run(std::vector<std::string> *lines) {
        LogCapture log;
        const STATUS status = process_documents(&job, "mail/user.nsf", nullptr);
        *lines = log.lines;
        return status;
    }

private:
    STATUS (*const driver_)(JobContext *);
};

// A rule selects the documents of its formula: "SELECT " is put before a rule without
// it, a rule holding it in any case is used as it stands; a missing rule and one that
// does not compile are logged and run nothing.
TEST_F(BatchScope, RuleScopeRunsTheDocumentsOfItsFormula) {
    Configure("ZUVOScopeOld=Subject = \"Old\"\nZUVOScopeLower=select Subject = \"New\"\n"
              "ZUVOScopeBroken=Subject = (\n");
    Mails({"Old", "New", "Old", "Other"});
    struct Case {
        const char *rule;
        std::vector<std::string> rendered;
        bool ok;
        const char *log;
    };
    const Case cases[] = {
        {"Old", {"Old", "Old"}, true, "DB 'mail/user.nsf'. 2 documents processed"},
        {"Lower", {"New"}, true, "DB 'mail/user.nsf'. 1 documents processed"},
        {"None", {}, false, "Unable to find 'ZUVOScopeNone' rule in NOTES.INI"},
        {"Broken", {}, false, "Unable to use 'ZUVOScopeBroken' rule. 'SELECT Subject = (; \"\"' does not compile"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        gRendered.clear();
        job.scope = 2;
        std::snprintf(job.scope_name, sizeof job.scope_name, "%s", c.rule);
        job.document_counter = 0;
        std::vector<std::string> lines;
        const STATUS status = Run(&lines);
        EXPECT_EQ(status == NOERROR, c.ok) << status;
        if (std::string(c.rule) == "None") {
            EXPECT_EQ(status, ZV_ERR_NO_RULE);
        }
        EXPECT_EQ(gRendered, c.rendered);
        EXPECT_TRUE(HasPart(lines, c.log)) << c.log;
    }
}

// "-start:3" (two passed over) over a view of ten documents hands documents 3 to 10 to
// the driver in the view's order; the document counter ends at 8 and the passed-over
// count at 2.
TEST_F(BatchScope, StartPassesOverTheFirstDocumentsOfAViewWalk) {
    std::vector<std::string> subjects;
    for (int i = 1; i <= 10; ++i) subjects.push_back("Mail " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    Mails(subjects);
    SubjectView();

    job.scope = 3;
    std::snprintf(job.view_name, sizeof job.view_name, "BySubject");
    job.start_after = 2;
    std::vector<std::string> lines;
    ASSERT_EQ(Run(&lines), NOERROR);
    EXPECT_EQ(gRendered, std::vector<std::string>(subjects.begin() + 2, subjects.end()));
    EXPECT_EQ(job.document_counter, 8u);
    EXPECT_EQ(job.passed_over, 2u);
    EXPECT_EQ(job.converted_from_rich_text, 8u);
    EXPECT_TRUE(HasPart(lines, "DB 'mail/user.nsf'. 8 documents processed")) << lines.size();
}

// The all and rule scopes pass over the documents -start: names, pass over those whose
// export file exists with -skip:existing, and end at the -max: count of documents handed on
// (the skipped ones not among them), as a view walk does.
TEST_F(BatchScope, StartMaxAndSkipExistingActInTheAllAndRuleScopes) {
    Configure("ZUVOScopeMail=@Begins(Subject; \"Mail\")\n");
    Mails({"Other"});
    std::vector<std::string> subjects;
    for (int i = 1; i <= 10; ++i) subjects.push_back("Mail " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    Mails(subjects);
    // Mail 05's export file is there already.
    NOTEHANDLE fifth = notes[5];
    ORIGINATORID oid{};
    NSFNoteGetInfo(fifth, _NOTE_OID, &oid);
    char unid[ZV_UNID_TEXT_SIZE];
    get_unid_text(&oid.File, &oid.Note, unid, 0, 0);
    ASSERT_EQ(Text(fifth, "Subject"), "Mail 05");
    std::snprintf(job.output_directory, sizeof job.output_directory, "%s/", env.dir().c_str());
    zvtest::WriteFile(env.path(std::string(unid) + ".eml"), "");
    settings.skip_existing_files = 1;

    struct Case {
        WORD scope;
        const char *rule;
        std::vector<std::string> rendered;
    } cases[] = {
        {1, "", {"Mail 02", "Mail 03", "Mail 04", "Mail 06"}},  // "Other" comes first and is passed over
        {2, "Mail", {"Mail 03", "Mail 04", "Mail 06", "Mail 07"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scope);
        gRendered.clear();
        job.scope = c.scope;
        std::snprintf(job.scope_name, sizeof job.scope_name, "%s", c.rule);
        job.start_after = 2;
        job.passed_over = 0;
        job.max_documents = 4;
        std::vector<std::string> lines;
        ASSERT_EQ(Run(&lines), NOERROR);
        EXPECT_EQ(gRendered, c.rendered);
        EXPECT_EQ(job.passed_over, 2u);
        EXPECT_EQ(job.document_counter, 4u);
        EXPECT_TRUE(HasPart(lines, "DB 'mail/user.nsf'. 4 documents processed")) << ::testing::PrintToString(lines);
        EXPECT_FALSE(HasPart(lines, "Unable to process documents")) << "the maximum is no failure";
    }
}

}  // namespace
