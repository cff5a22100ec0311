// The combined exports as real readers take them: Python's email package parses every web
// and mail archive without a defect and finds a part for each "cid:" reference of its
// pages, and the HTML checker of scripts/validate-html accepts every HTML output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combined_fixture.h"

namespace {

using zvtest::CombinedTest;
using zvtest::Fields;
using zvtest::Paragraph;
namespace fs = std::filesystem;

// Per message: "DEFECT <file> <part type> <defect>" for each defect, "MISSING <file>
// <cid>" for a reference without its part, then "CHECKED <file> <parts>".
constexpr char kJudge[] = R"(import re, sys, email, email.policy
for name in sys.argv[1:]:
    m = email.message_from_binary_file(open(name, 'rb'), policy=email.policy.default)
    ids, refs, parts = set(), set(), 0
    for p in m.walk():
        parts += 1
        for d in p.defects:
            print('DEFECT', name, p.get_content_type(), repr(d))
        cid = p.get('Content-ID')
        if cid:
            ids.add(str(cid).strip().strip('<>'))
        if p.get_content_type() == 'text/html':
            page = p.get_content().replace('\n', '')
            refs.update(re.findall(r'''cid:([^"'\s>)]+)''', page))
    for r in sorted(refs - ids):
        print('MISSING', name, r)
    print('CHECKED', name, parts)
)";

// Gives both tests the same two-document collection: a memo of plain text, and one that holds a
// picture, an attached file and a link to the first. The expected output counts in the tests rest
// on exactly these two documents, so another memo here changes those sums.
class CombinedJudges : public CombinedTest {
protected:
    void SetUp() override {
        // Must come first: it initializes the session, makes the output folder and stores the
        // "Memo" form that the memos below name.
        CombinedTest::SetUp();
        const std::string picture = std::string(ZV_FIXTURES_DIR) + "/render/tiny.png";
        const std::string attachment = env.path("notes.txt");
        // The file has to be on disk before the second memo is built, because its body writer
        // attaches it by path while Memo runs.
        zvtest::WriteFile(attachment, "the notes\n");
        // Created before the other memo because LinkTo needs its UNID.
        const UNID first = Memo("A plain memo");
        Memo(Fields{{"Subject", "Pictures & files"}},
             {Paragraph("With a picture, a file and a link."),
              [picture](TavixRTItem &, TavixRTChunk *chunk) {
                  chunk->AppendGraphic("FILE", picture.c_str(), nullptr);
                  chunk->AppendNewLines(0, 1);
              },
              [attachment](TavixRTItem &, TavixRTChunk *chunk) {
                  chunk->AppendFileAttachment(attachment.c_str(), nullptr, 0, nullptr);
                  chunk->AppendNewLines(0, 1);
              },
              LinkTo(first, "the plain memo")});
    }
};

TEST_F(CombinedJudges, MessagesParseWithoutDefectsAndFindTheirParts) {
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    std::vector<std::string> messages;
    for (const char *capsule : {"Capsule=2", "Capsule=1", "Capsule=1 DataImages=Yes"}) {
        // The count of messages so far names the folder, so the passes write to "0", "6" and "8"
        // and never mix their files.
        const std::string folder = Path(std::to_string(messages.size()));
        fs::create_directories(folder);
        const std::string web = folder + "/all.mht", mail = folder + "/all.eml";
        c.ExportToWebArchive(web.c_str(), nullptr, "HTML", nullptr, 0, capsule, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, 0) << web << " " << capsule;
        c.ExportToMailArchive(mail.c_str(), nullptr, "HTML", nullptr, 0, capsule, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, 0) << mail << " " << capsule;
        for (const std::string &f : Files(folder)) messages.push_back(folder + "/" + f);
    }
    // Capsule=2 gives a table and two documents, 3 files for each of the two archive kinds; the
    // other two option sets give one file per kind, so 6 + 2 + 2 = 10. Stopping here also keeps an
    // empty list from passing the checks below.
    ASSERT_EQ(messages.size(), 3u * 2 + 2 + 2) << "tables and documents of Capsule 2, then the combined ones";
    const std::string verdict = zvtest::Python(kJudge, messages);
    EXPECT_EQ(verdict.find("DEFECT"), std::string::npos) << verdict;
    EXPECT_EQ(verdict.find("MISSING"), std::string::npos) << verdict;
    // A script that dies midway prints a traceback with neither word looked for above; only the
    // missing CHECKED lines reveal it.
    EXPECT_EQ(zvtest::Count(verdict, "CHECKED"), messages.size()) << verdict;
}

TEST_F(CombinedJudges, HtmlOutputsPassTheChecker) {
    const std::string checker = std::string(ZV_FIXTURES_DIR) + "/../../scripts/validate-html";
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    // Lies beside "export", not in it, so the pages gathered survive the removal of that folder on
    // each pass.
    const std::string pages = Path("check");
    fs::create_directories(pages + "/html");
    int n = 0;
    for (const char *options : {"Capsule=2", "Capsule=1", "Capsule=1 DataImages=Yes", "Capsule=2 Category1=Subject"}) {
        const std::string folder = Path("export");
        // Pages left by the previous option set would otherwise be copied and counted again.
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.ExportToHTML((folder + "/all.html").c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, 0) << options;
        // Names such as all.html recur on every pass, so the copies get a running number;
        // copy_file throws if its target exists.
        for (const std::string &f : Files(folder))
            if (fs::path(f).extension() == ".html")
                fs::copy_file(folder + "/" + f, pages + "/html/page" + std::to_string(n++) + ".html");
    }
    // One term per option set, in loop order. Category1=Subject gives two pages more than plain
    // Capsule=2; the two memos have different Subjects.
    ASSERT_EQ(n, 3 + 1 + 1 + 5);
    const std::string command = "'" + checker + "' --files '" + pages + "' 2>&1";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char block[4096];
        // Reads to the end of the output before pclose waits, so the checker can't block on a full
        // pipe.
        for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
        const int status = pclose(pipe);
        // The status is nonzero too when the shell can't start the checker; its message is then in
        // the output, since stderr is merged.
        EXPECT_EQ(status, 0) << out;
    }
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

}  // namespace
