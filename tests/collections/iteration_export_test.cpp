// The iteration export as a caller runs it: the entry points and their extension check,
// the output to a file, a caller's buffer or the ActOnText hook, the options that shape the
// text, the definitions found in the first documents, progress, the log file, interruption
// and the ends without a walk. Python's csv and json read what was written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "collection_fixture.h"
#include "collections/iteration_engine.h"
#include "iteration_export_fixture.h"
#include "support/file_size_limit.h"
#include "support/other_user.h"
#include "support/output_counts.h"
#include "toolkit/session/pool.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/writer_steps.h"
#include "zvp/time.h"

namespace {

using zvtest::AttachedMemo;
using zvtest::CountApart;
using zvtest::CsvRowList;
using zvtest::ExportTest;
using zvtest::Exists;
using zvtest::Fields;
using zvtest::UnidOf;
using zvtest::UnidText;

constexpr const char *kNoPython = "python3 is not available";
constexpr size_t npos = std::string::npos;

class IterationExport : public ExportTest {
protected:
    // Three documents "Report 1" to "Report 3" of the form Memo, in the collection.
    void ThreeReports() {
        for (int i = 1; i <= 3; ++i) ids.push_back(Doc({{"Subject", "Report " + std::to_string(i)}, {"Form", "Memo"}}));
        FillAll();
    }
    std::string Unid(size_t i) const { return UnidText(UnidOf(db.h(), ids.at(i))); }
    std::vector<NOTEID> ids;
};

// ---- Entry points ----

TEST_F(IterationExport, FileExtensionsEachFormatRefuses) {
    ThreeReports();
    const struct {
        bool csv;
        const char *name;
        const char *refusal;  // nullptr: the export runs
    } cases[] = {
        {true, "out.JSON", "ORVIN: Invalid extension '.JSON' for CSV file. Should be '.csv' or '.txt'"},
        {true, "out.Html", "ORVIN: Invalid extension '.Html' for CSV file. Should be '.csv' or '.txt'"},
        {true, "out.txt", nullptr},
        {true, "out", nullptr},
        {false, "out.CSV", "ORVIN: Invalid extension '.CSV' for JSON file. Should be '.json'"},
        {false, "out.epub", "ORVIN: Invalid extension '.epub' for JSON file. Should be '.json'"},
        {false, "out.Json", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        collection.LastStatus = collection.LastToolkitStatus = 0;
        log.clear();
        if (c.csv)
            Csv(c.name, "Subject", "");
        else
            Json(c.name, "Subject", "");
        if (c.refusal) {
            EXPECT_EQ(collection.LastStatus, 1028);
            EXPECT_EQ(collection.LastToolkitStatus, 20017);
            EXPECT_TRUE(Logged(c.refusal));
            EXPECT_FALSE(Exists(Path(c.name)));
        } else {
            EXPECT_EQ(collection.LastStatus, 0);
            EXPECT_EQ(CountApart(Read(c.name), "Report "), 3u);
            EXPECT_ONE_OUTPUT_PER_DOCUMENT(c.csv ? zvtest::OutputKind::CsvRows : zvtest::OutputKind::Json,
                                           Path(c.name), collection.DocCount);
        }
    }
}

TEST_F(IterationExport, ANameWhoseOnlyDotIsInItsDirectory) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Picture"}}));
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 32, 32).Paragraph();
    zvtest::AppendRecords(n, "Body", b);
    Save(n);
    FillAll();
    ASSERT_EQ(::mkdir(Path("data.d").c_str(), 0700), 0);
    Csv("data.d/out", "Subject,Body", "Logging=All");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(Read("data.d/out").rfind("Picture,", 0), 0u);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path("data.d/out"), collection.DocCount);
    size_t images = 0;
    for (const auto &file : std::filesystem::directory_iterator(Path("data_files")))
        images += file.path().extension() == ".gif";
    EXPECT_EQ(images, 1u);
    EXPECT_NE(Read("data.log").find("Opened log file '" + Path("data.log") + "' for export to CSV"), npos);
}

// A file of the user's under the name of the "_files" folder stays, and an export that puts
// nothing into that folder does not fail for it.
TEST_F(IterationExport, AFileNamedAsTheFilesFolderStays) {
    ThreeReports();
    zvtest::WriteFile(Path("out_files"), "the user's");
    Csv("out.csv", "Subject", "");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(Read("out.csv"), "Report 1\nReport 2\nReport 3\n");
    EXPECT_EQ(Read("out_files"), "the user's");
}

// An export that puts nothing beside its table leaves no empty "_files" folder: the folder is
// put in place only with the files it holds.
TEST_F(IterationExport, NoEmptyFilesFolderIsLeft) {
    ThreeReports();
    Csv("out.csv", "Subject", "");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(Read("out.csv"), "Report 1\nReport 2\nReport 3\n");
    EXPECT_FALSE(Exists(Path("out_files")));
}

TEST_F(IterationExport, ImagesOfRichTextGoToTheFilesFolderWhateverItsName) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Picture"}}));
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("See ").Image(zvtest::TinyGif(), 32, 32).Paragraph();
    zvtest::AppendRecords(n, "Body", b);
    Save(n);
    FillAll();
    ASSERT_EQ(::mkdir(Path("o'brien").c_str(), 0700), 0);
    Csv("o'brien/out.csv", "Subject,Body", "");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path("o'brien/out.csv"), collection.DocCount);
    const std::string csv = Read("o'brien/out.csv");
    EXPECT_NE(csv.find("<img"), npos) << csv;
    size_t images = 0;
    for (const auto &file : std::filesystem::directory_iterator(Path("o'brien/out_files"))) {
        images += file.path().extension() == ".gif";
        // Named from the page's own folder, so the export can be moved with its files.
        EXPECT_NE(csv.find("=\"\"out_files/" + file.path().filename().string()), npos) << csv;
    }
    EXPECT_EQ(csv.find(Path("o'brien")), npos) << csv;
    EXPECT_EQ(images, 1u);
    EXPECT_FALSE(Exists(Path("o")));
}

// The attached files of the documents' rich text go into the "_files" folder each under a
// name of its own: a name that another document's file took first in the export (its case
// aside) is numbered, a name of the writers' hidden kinds is changed, and each row, or the
// page of its field, links to the file that holds its own document's bytes.
TEST_F(IterationExport, SameNamedAttachmentsOfDocumentsEachKeepAFile) {
    const std::vector<AttachedMemo> memos = SameNamedReports();
    Csv("table.csv", "Subject,Body", "");
    EXPECT_EQ(collection.LastStatus, 0);
    Json("list.json", "Subject,Body", "");
    EXPECT_EQ(collection.LastStatus, 0);
    Csv("pages.csv", "Subject,Body", "RTFieldsToFiles=Yes");  // each Body a page of its own
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path("table.csv"), memos.size());
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Json, Path("list.json"), memos.size());
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path("pages.csv"), memos.size());
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, Path("pages_files"), memos.size(), ".htm");
    const size_t c = judge.Csv(Read("table.csv"), ","), j = judge.Json(Read("list.json"));
    const size_t p = judge.Csv(Read("pages.csv"), ",");
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    // Each export's links, per subject in the order of its document's files.
    std::map<std::string, std::vector<std::string>> csvLinks, jsonLinks, pageLinks;
    const std::regex csvLink("href=\"([^\"]+)\""), jsonLink("href=\\\\\"([^\"\\\\]+)\\\\\"");
    auto links = [&](const std::string &html, std::vector<std::string> &out, const std::string &from = "") {
        for (std::sregex_iterator it(html.begin(), html.end(), csvLink), end; it != end; ++it) {
            const std::string url = (*it)[1];
            out.push_back(from + url.substr(url.rfind("./", 0) == 0 ? 2 : 0));
        }
    };
    for (const std::vector<std::string> &row : judge.Rows(c)) {
        ASSERT_EQ(row.size(), 2u);
        links(row[1], csvLinks[row[0]]);
    }
    for (const std::vector<std::string> &row : judge.Rows(p)) {
        ASSERT_EQ(row.size(), 2u);
        links(zvtest::ReadFile(row[1]), pageLinks[row[0]], "pages_files/");  // from the page's own folder
    }
    const std::string json = judge.JsonText(j);
    for (const AttachedMemo &m : memos) {
        const size_t at = json.find("\"Subject\":\"" + m.subject + "\"");
        ASSERT_NE(at, npos) << json;
        const std::string object = json.substr(at, json.find('}', at) - at);
        for (std::sregex_iterator it(object.begin(), object.end(), jsonLink), end; it != end; ++it)
            jsonLinks[m.subject].push_back((*it)[1]);
    }
    const struct {
        const char *folder;
        std::map<std::string, std::vector<std::string>> &links;
    } exports[] = {{"table_files", csvLinks}, {"list_files", jsonLinks}, {"pages_files", pageLinks}};
    for (const auto &e : exports) {
        SCOPED_TRACE(e.folder);
        std::set<std::string> linked, folded;  // the names, and as a file system blind to case sees them
        for (const AttachedMemo &m : memos) {
            const std::vector<std::string> &links = e.links[m.subject];
            ASSERT_EQ(links.size(), m.files.size()) << m.subject;
            for (size_t i = 0; i < links.size(); ++i) {
                EXPECT_EQ(links[i].rfind(std::string(e.folder) + "/", 0), 0u) << links[i];
                EXPECT_EQ(Read(links[i]), m.files[i].second) << m.subject << " " << links[i];
                linked.insert(links[i]);
                std::string lower = links[i];
                for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                folded.insert(lower);
            }
        }
        size_t files = 0;
        for (const auto &file : std::filesystem::directory_iterator(Path(e.folder))) {
            if (file.path().extension() == ".htm") continue;  // a field's page
            ++files;
            EXPECT_TRUE(linked.count(std::string(e.folder) + "/" + file.path().filename().string())) << file.path();
            EXPECT_FALSE(zvfiles::IsWriterName(file.path().filename().string())) << file.path();
        }
        EXPECT_EQ(files, FileCount(memos));
        EXPECT_EQ(linked.size(), FileCount(memos));
        EXPECT_EQ(folded.size(), FileCount(memos));
    }
}

// Every local file a page names, as html5lib reads the pages listed in the manifest (one
// path a line): a line "page<TAB>url<TAB>path" for each link (a, img) whose URL has no
// scheme, the path resolved from the page's own folder; "MISSING ..." where nothing is there.
constexpr char kPageLinks[] = R"(import sys, os, html5lib, urllib.parse
for page in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    if not page: continue
    tree = html5lib.parse(open(page, 'rb').read(), namespaceHTMLElements=False)
    for element in tree.iter():
        url = element.get('href') if element.tag == 'a' else element.get('src') if element.tag == 'img' else None
        if not url or url.startswith('#') or urllib.parse.urlsplit(url).scheme: continue
        path = os.path.normpath(os.path.join(os.path.dirname(page), urllib.parse.unquote(url)))
        print(('' if os.path.isfile(path) else 'MISSING ') + page + '\t' + url + '\t' + path)
)";

// Each link to an attachment opens that attachment's own bytes, in every row of a table
// (CSV, JSON, chunk rows) and every page of a field: the same document (one UNID) in two
// databases with a file of one name in each; a document holding "Report.TXT", which no
// hotspot shows, before the "report.txt" its hotspot shows; and two files of one name shown
// in two rows of a table, rendered one row at a time. The fields' pages, in the "_files"
// folder, link their files from there: html5lib reads each, and every local file a page
// names is there.
TEST_F(IterationExport, EveryLinkOpensItsOwnAttachmentsBytes) {
    std::map<std::string, std::vector<std::string>> want;  // per subject, the linked files' bytes in order
    auto memo = [&](zvtest::FixtureDb &in, const std::string &subject,
                    const std::vector<std::pair<std::string, std::string>> &files, const std::vector<bool> &shown,
                    const ORIGINATORID *oid, std::function<void(zvtest::RecordBuilder &)> body = nullptr) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(in.h(), &n), NOERROR);
        if (oid) NSFNoteSetInfo(n, _NOTE_OID, oid);
        NSFItemSetText(n, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(subject).Paragraph();
        for (size_t i = 0; i < files.size(); ++i) {
            Attach(n, files[i].first, files[i].second);
            if (!shown[i]) continue;
            if (!body) b.FileHotspot(files[i].first).Paragraph();
            want[subject].push_back(files[i].second);
        }
        if (body) body(b);
        AppendRecords(n, "Body", b);
        ORIGINATORID made{};
        NSFNoteGetInfo(n, _NOTE_OID, &made);
        Save(n);
        return made;
    };
    zvtest::FixtureDb other{env, "other.nsf"};
    const ORIGINATORID copy = memo(db, "Copy", {{"report.csv", "here\n"}}, {true}, nullptr);
    memo(other, "Copy elsewhere", {{"report.csv", "there\n"}}, {true}, &copy);
    memo(db, "Cases", {{"Report.TXT", "not shown\n"}, {"report.txt", "shown\n"}}, {false, true}, nullptr);
    memo(db, "Pictured", {{"chart.csv", "a,b\n"}}, {true}, nullptr, [](zvtest::RecordBuilder &b) {
        b.Text("See ").Image(zvtest::TinyGif(), 32, 32).Paragraph().FileHotspot("chart.csv").Paragraph();
    });
    memo(db, "Rows", {{"same.txt", "first row\n"}, {"same.txt", "second row\n"}}, {true, true}, nullptr,
         [](zvtest::RecordBuilder &b) {
             b.TableBegin();
             for (BYTE row = 0; row < 2; ++row) b.TableCell(row, 0, 0, 2880).FileHotspot("same.txt").Paragraph();
             b.TableEnd().Text("after").Paragraph();
         });
    FillAll();
    collection.AddByFormula("", "other.nsf", "SELECT @All", "SkipChecks=Yes");  // the UNID a second time
    ASSERT_EQ(collection.DocCount, 5u);

    Csv("table.csv", "Subject,Body", "");
    EXPECT_EQ(collection.LastStatus, 0);
    Json("list.json", "Subject,Body", "");
    EXPECT_EQ(collection.LastStatus, 0);
    Csv("rows.csv", "Body,Subject", "RepeatBy=Chunk RepeatChunk='Table 1.Row *'");
    EXPECT_EQ(collection.LastStatus, 0);
    Csv("pages.csv", "Subject,Body", "RTFieldsToFiles=Yes");
    EXPECT_EQ(collection.LastStatus, 0);
    Csv("digests.csv", "Subject,Body", "RTFieldsToFiles=Yes MD5AsName=Yes");
    EXPECT_EQ(collection.LastStatus, 0);
    // A row for each document; the chunk rows are a row for each row of a table.
    for (const char *table : {"table.csv", "pages.csv", "digests.csv"})
        EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path(table), collection.DocCount);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Json, Path("list.json"), collection.DocCount);
    const size_t c = judge.Csv(Read("table.csv"), ","), j = judge.Json(Read("list.json"));
    const size_t r = judge.Csv(Read("rows.csv"), ","), p = judge.Csv(Read("pages.csv"), ",");
    const size_t d = judge.Csv(Read("digests.csv"), ",");
    if (!judge.Run()) GTEST_SKIP() << kNoPython;

    // The links of each export per subject (rows of a table per subject and row), each the
    // path of a file from the test's folder.
    const std::regex link("href=\"([^\"]+)\""), jsonLink("href=\\\\\"([^\"\\\\]+)\\\\\"");
    std::map<std::string, std::map<std::string, std::vector<std::string>>> links;
    auto collect = [&](const std::string &kind, const std::string &key, const std::string &html, const std::regex &re,
                       const std::string &from) {
        std::vector<std::string> &out = links[kind][key];
        for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it) {
            const std::string url = (*it)[1];
            if (url.find(':') == npos) out.push_back(from + url.substr(url.rfind("./", 0) == 0 ? 2 : 0));
        }
    };
    for (const std::vector<std::string> &row : judge.Rows(c)) collect("table", row.at(0), row.at(1), link, "");
    for (const std::vector<std::string> &row : judge.Rows(r)) collect("rows", row.at(1), row.at(0), link, "");
    const std::string json = judge.JsonText(j);
    for (const auto &[subject, files] : want) {
        const size_t at = json.find("\"Subject\":\"" + subject + "\"");
        ASSERT_NE(at, npos) << json;
        collect("list", subject, json.substr(at, json.find('}', at) - at), jsonLink, "");
    }
    std::string manifest;
    for (const auto &[kind, table] : {std::pair<std::string, size_t>{"pages", p}, {"digests", d}})
        for (const std::vector<std::string> &row : judge.Rows(table)) {
            const std::string page = row.at(1);
            ASSERT_EQ(page.rfind(Path(kind + "_files/"), 0), 0u) << page;
            manifest += page + "\n";
            const std::string folder = page.substr(Path("").size(), page.rfind('/') + 1 - Path("").size());
            collect(kind, row.at(0), zvtest::ReadFile(page), link, folder);
        }
    zvtest::WriteFile(Path("pages.txt"), manifest);
    const std::string read = RunPythonScript("python3", kPageLinks, Path("pages.txt"));
    EXPECT_EQ(read.find("MISSING"), npos) << read;
    EXPECT_EQ(read.find("Traceback"), npos) << read;
    EXPECT_NE(read.find(".gif"), npos) << read;  // the picture, from each page

    for (const std::string kind : {"table", "list", "pages", "digests"}) {
        SCOPED_TRACE(kind);
        for (const auto &[subject, files] : want) {
            // A field's page is named by the UNID and the item: the copy's page is the
            // original's name (left as the pages are named).
            if (kind != "table" && kind != "list" && subject.rfind("Copy", 0) == 0) continue;
            std::vector<std::string> bytes;
            for (const std::string &file : links[kind][subject])
                if (file.find(".gif") == npos) bytes.push_back(Read(file));
            EXPECT_EQ(bytes, files) << subject;
        }
    }
    // The table's rows, each rendered on its own: the first row's link, then the second's.
    std::vector<std::string> rows;
    for (const std::string &file : links["rows"]["Rows"]) rows.push_back(Read(file));
    EXPECT_EQ(rows, want["Rows"]);
    EXPECT_EQ(links["rows"].size(), 1u);
}

// A picture of a field's own page that the system does not let be written (past the file
// size limit: EFBIG) fails the export by its cause: neither the page nor the table goes into
// place, and the user's earlier table stays.
TEST_F(IterationExport, AFieldPagesPictureThatCannotBeWrittenFailsTheExport) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Picture"}}));
    zvtest::Bytes picture = zvtest::TinyGif();
    picture.resize(picture.size() + 256 * 1024);  // more than the limit, past the picture's end
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("See ").Image(picture, 32, 32).Paragraph();
    zvtest::AppendRecords(n, "Body", b);
    Save(n);
    FillAll();
    ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
    zvtest::WriteFile(Path("out/table.csv"), "the user's");
    const pid_t child = zvtest::ForkWithFileSizeLimit(64 * 1024, false);  // the page fits, the picture not
    ASSERT_GE(child, 0);
    if (child == 0) {
        Csv("out/table.csv", "Subject,Body", "RTFieldsToFiles=Yes");
        _exit(collection.LastStatus == ERR_SYSTEM + EFBIG ? 0 : collection.LastStatus == 0 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(Path("out")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"table.csv"});
    EXPECT_EQ(Read("out/table.csv"), "the user's");
}

// The folder the stage swap below works in, where it leads, and what it came to.
std::string g_swapFolder, g_swapTarget, g_swapResult = "not swapped";

// Once the export's stage is made, another account renames it aside and puts at its name a
// link to a stage-shaped folder of its own whose parts lead to g_swapTarget.
void SwapStageOnceMade(const char *step) {
    if (std::string(step) != "made" || g_swapResult != "not swapped") return;
    std::string stage;
    for (const auto &entry : std::filesystem::directory_iterator(g_swapFolder))
        if (entry.path().extension() == ".zvstage") stage = entry.path().filename();
    g_swapResult = zvtest::SwapForLinks(g_swapFolder, stage, {"tree", "kept", "alive"}, g_swapTarget);
}

// A table's field pages, their pictures and the attachments extracted beside it are written
// into the export's stage as it was made, whatever another account puts at the stage's name
// meanwhile: nothing is written through its link, and the table and its files go into place.
TEST_F(IterationExport, AStageSwappedForALinkHasNothingWrittenThroughIt) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Pictured"}}));
    Attach(n, "chart.csv", "a,b\n");
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("See ").Image(zvtest::TinyGif(), 32, 32).Paragraph();
    b.FileHotspot("chart.csv").Paragraph();
    zvtest::AppendRecords(n, "Body", b);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    FillAll();
    const std::string unid = UnidText(UnidOf(db.h(), id));
    const struct {
        const char *folder, *table, *options;
        std::vector<std::string> files;  // what the export puts beside its table
    } cases[] = {
        {"pages", "x.csv", "RTFieldsToFiles=Yes", {"x_files/" + unid + "_Body.htm"}},
        {"json", "x.json", "RTFieldsToFiles=Yes", {"x_files/" + unid + "_Body.htm"}},
        {"extracted", "x.csv", "RepeatBy=attach SkipExtracts=No", {unid + "/chart.csv"}},
    };
    const std::string target = Path("target");
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);  // a folder only this account may write
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string out = Path(c.folder) + "/";
        ASSERT_EQ(zvtest::MakeOthersFolder(out), "");
        g_swapFolder = out;
        g_swapTarget = target;
        g_swapResult = "not swapped";
        zvfiles::testing::SetStepHook(&SwapStageOnceMade);
        collection.LastStatus = 0;
        if (std::string(c.table).find(".json") != npos) Json(std::string(c.folder) + "/" + c.table, "Subject,Body", c.options);
        else Csv(std::string(c.folder) + "/" + c.table, "Subject,Body", c.options);
        zvfiles::testing::SetStepHook(nullptr);
        EXPECT_EQ(g_swapResult, "");
        EXPECT_EQ(collection.LastStatus, 0);
        EXPECT_TRUE(zvtest::FolderContents(target).empty()) << ::testing::PrintToString(zvtest::FolderContents(target));
        EXPECT_NE(Read(std::string(c.folder) + "/" + c.table).find("Pictured"), npos);
        for (const std::string &file : c.files) EXPECT_TRUE(Exists(out + file)) << file;
        EXPECT_TRUE(std::filesystem::is_symlink(out + "fake/tree"));
    }
}

TEST_F(IterationExport, WithoutAFileTheFilesWrittenBesideGoToTemp) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Field"}}));
    zvtest::AppendBody(n, "Body", {"A paragraph"});
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    FillAll();
    std::vector<char> buffer(65406);
    collection.GenerateCSV("XHTML", "Body", nullptr, "RTFieldsToFiles=Yes", 0, buffer.data(), nullptr, nullptr);
    const std::string path = Path("temp/" + UnidText(UnidOf(db.h(), id)) + "_Body.htm");  // TEMP has no final '/'
    EXPECT_EQ(std::string(buffer.data()), path + "\n");
    EXPECT_NE(zvtest::ReadFile(path).find("A paragraph"), npos);
}

TEST_F(IterationExport, AnEmptyCollectionWritesAnEmptyFile) {
    collection.LastStatus = 5;
    collection.LastToolkitStatus = 6;
    Csv("out.csv", "Subject", "Logging=All");
    EXPECT_TRUE(Exists(Path("out.csv")));
    EXPECT_EQ(Read("out.csv"), "");
    EXPECT_EQ(collection.LastStatus, 5);
    EXPECT_EQ(collection.LastToolkitStatus, 6);
    const std::string logFile = Read("out.log");
    EXPECT_NE(logFile.find(std::string(50, '-') + "\nDatabase handle is NULL\n"), npos) << logFile;
    EXPECT_EQ(collection.LogFile, nullptr);
}

// An output file that cannot be made fails the export with the cause (not as a lack of
// memory).
TEST_F(IterationExport, AnOutputFileThatCannotBeCreated) {
    ThreeReports();
    zvtest::WriteFile(Path("plain"), "a file, not a folder");
    Csv("plain/out.csv", "Subject", "");
    EXPECT_EQ(collection.LastStatus, ERR_SYSTEM + ENOTDIR);
    EXPECT_TRUE(Logged("Unable to write the CSV file " + Path("plain/out.csv") + " (Not a directory)"));
    EXPECT_TRUE(Logged("Failed to open CSV file '" + Path("plain/out.csv") + "'"));
}

// An output file that does not take its text (a full disk) fails the export, is said to
// have met a full disk and leaves nothing written; the link that stood at its name stays.
TEST_F(IterationExport, AFileThatCannotBeWrittenFailsTheExportAndIsRemoved) {
    ThreeReports();
    for (const char *name : {"full.csv", "full.json"}) {
        SCOPED_TRACE(name);
        collection.LastStatus = 0;
        ASSERT_EQ(symlink("/dev/full", Path(name).c_str()), 0);  // every write fails as on a full disk
        if (name[5] == 'c')
            Csv(name, "Subject", "");
        else
            Json(name, "Subject", "");
        EXPECT_EQ(collection.LastStatus, ERR_DISK_FULL);
        EXPECT_TRUE(std::filesystem::is_symlink(Path(name)));
        EXPECT_TRUE(Logged(std::string("Unable to write the ") + (name[5] == 'c' ? "CSV" : "JSON") + " file " +
                           Path(name) + " (the disk is full)"));
    }
}

// ---- What a row holds ----

TEST_F(IterationExport, DefinitionsWithTitlesAsCsvAndJson) {
    ThreeReports();
    char items[] = "Subject, Form";
    const std::string before(items, sizeof items);
    Csv("out.csv", items, "FieldTitles=Yes");
    EXPECT_EQ(collection.LastStatus, 0);
    Json("out.json", items, "");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(std::string(items, sizeof items), before);  // the caller's text is as it was

    const std::string csv = Read("out.csv");
    EXPECT_EQ(csv, "Subject,Form\nReport 1,Memo\nReport 2,Memo\nReport 3,Memo\n");
    const std::string json = Read("out.json");
    EXPECT_EQ(json.rfind("{\"orvin-results\": {", 0), 0u) << json;
    EXPECT_NE(json.find(" \"Count\":3"), npos) << json;
    EXPECT_EQ(json.substr(json.size() - 2), "}}");
    const size_t c = judge.Csv(csv, ","), j = judge.Json(json);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.Rows(c), (CsvRowList{{"Subject", "Form"}, {"Report 1", "Memo"}, {"Report 2", "Memo"},
                                         {"Report 3", "Memo"}}));
    std::string expected = "{\"orvin-results\":{\"documents\":[";
    for (size_t i = 0; i < 3; ++i)
        expected += std::string(i ? "," : "") + "{\"UNID\":\"" + Unid(i) + "\",\"Subject\":\"Report " +
                    std::to_string(i + 1) + "\",\"Form\":\"Memo\"}";
    EXPECT_EQ(judge.JsonText(j), expected + "],\"Count\":3}}");
}

TEST_F(IterationExport, SingleExportsTheFirstDocumentExceptForCloudant) {
    ThreeReports();
    Json("single.json", "Subject", "Single=Yes");
    EXPECT_EQ(collection.LastStatus, 0);
    Json("cloudant.json", "Subject", "Single=Yes JSONFormat=Cloudant");
    EXPECT_EQ(collection.LastStatus, 0);
    const size_t single = judge.Json(Read("single.json")), cloudant = judge.Json(Read("cloudant.json"));
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(single), "{\"orvin-results\":{\"Subject\":\"Report 1\"}}");
    std::string documents;
    for (size_t i = 0; i < 3; ++i)
        documents += std::string(i ? "," : "") + "{\"_id\":\"" + Unid(i) + "\",\"Subject\":\"Report " +
                     std::to_string(i + 1) + "\"}";
    EXPECT_EQ(judge.JsonText(cloudant), "{\"docs\":[" + documents + "]}");
}

TEST_F(IterationExport, OptionsThatShapeTheText) {
    ThreeReports();
    NOTEHANDLE n = Open(ids[0]);
    TIMEDATE when{};
    ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, "2024-03-05 10:20:30", 19, &when), NOERROR);
    NSFItemSetTime(n, "Due", &when);
    Save(n);
    const struct {
        const char *options;
        const char *first;      // the file's first line
        const char *separator;  // for Python's reader, which takes one character
    } cases[] = {
        {"Separator=abcdefghijklmno", "\"Report 1\"abcdefghijk\"Memo\"", nullptr},
        {"Separator=tab", "\"Report 1\"\t\"Memo\"", "\t"},
        {"Separator=caret", "\"Report 1\"^\"Memo\"", "^"},
        {"Separator=comma", "Report 1,Memo", ","},
    };
    std::vector<size_t> judged;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        Csv("out.csv", "Subject,Form", c.options);
        const std::string text = Read("out.csv");
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
        if (c.separator) judged.push_back(judge.Csv(text, c.separator));
    }
    // ISODate= outside 0 to 7 writes the form of 0.
    std::string forms[3];
    const char *iso[] = {"ISODate=9", "ISODate=0", "ISODate=2"};
    for (int i = 0; i < 3; ++i) {
        Csv("out.csv", "Due", iso[i]);
        const std::string text = Read("out.csv");
        forms[i] = text.substr(0, text.find('\n'));
    }
    EXPECT_TRUE(std::regex_match(forms[0], std::regex(R"(2024-03-05T\d\d:20:30\.00[+-]\d\d:\d\d)"))) << forms[0];
    EXPECT_EQ(forms[0], forms[1]);
    EXPECT_EQ(forms[2], "2024-03-05");
    // RepeatItems= counts the repeated definitions from 1 to 10.
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? ",Item" : "Item") + std::to_string(i);
    Csv("out.csv", twelve.c_str(), "RepeatBy=Item RepeatItems=15 FieldTitles=Yes");
    std::string titles = Read("out.csv");
    titles = titles.substr(0, titles.find('\n'));
    EXPECT_NE(titles.find("Item10,Pos10,Item11,Item12"), npos) << titles;
    Csv("out.csv", twelve.c_str(), "RepeatBy=Item RepeatItems=0 FieldTitles=Yes");
    titles = Read("out.csv");
    EXPECT_EQ(titles.substr(0, titles.find('\n')).rfind("Item1,Pos1,Item2,Item3", 0), 0u) << titles;
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    ASSERT_EQ(judged.size(), 3u);
    for (size_t j : judged)
        EXPECT_EQ(judge.Rows(j), (CsvRowList{{"Report 1", "Memo"}, {"Report 2", "Memo"}, {"Report 3", "Memo"}}));
}

TEST_F(IterationExport, WithoutDefinitionsTheFirstHundredDocumentsNameTheColumns) {
    for (int i = 1; i <= 100; ++i) Doc({{"Subject", "Document " + std::to_string(i)}});
    Doc({{"Subject", "Late one"}, {"Late", "late"}});
    FillAll();
    Csv("out.csv", nullptr, "FieldTitles=Yes");
    const std::string text = Read("out.csv");
    EXPECT_EQ(text.substr(0, text.find('\n')), "Subject");
    EXPECT_EQ(text.find("late"), npos);
    const size_t c = judge.Csv(text, ",");
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    const CsvRowList rows = judge.Rows(c);
    ASSERT_EQ(rows.size(), 102u);
    EXPECT_EQ(rows[0], std::vector<std::string>{"Subject"});
    EXPECT_EQ(rows[101], std::vector<std::string>{"Late one"});
}

TEST_F(IterationExport, ADefinitionNoteByItsHandle) {
    ThreeReports();
    NOTEHANDLE note = Open(Doc({{"Fmt", "CSV"}, {"Main1Name", "Form"}}));
    Csv("out.csv", "Subject", "DirectHandle=" + std::to_string(note));
    EXPECT_EQ(Read("out.csv"), "Memo\nMemo\nMemo\n");
    NSFNoteClose(note);
    // A number that is no open note leaves the definitions to the arguments.
    log.clear();
    Csv("out.csv", "Subject", "DirectHandle=" + std::to_string(note));
    EXPECT_EQ(Read("out.csv"), "Report 1\nReport 2\nReport 3\n");
    EXPECT_TRUE(Logged("DirectHandle='" + std::to_string(note) + "' is no open note"));
}

// ---- What readers make of it ----

TEST_F(IterationExport, CsvAfterItsHeaderBlockAndByteOrderMark) {
    ThreeReports();
    Csv("out.csv", "Subject,Form", "DirectPrint=report.csv AddBOM=Yes FieldTitles=Yes Separator=tab");
    const std::string text = Read("out.csv");
    const std::string head = "Content-Type: text/csv; name=\"report.csv\"\r\nContent-Disposition: attachment; "
                             "filename=\"report.csv\"\r\n\r\n";
    ASSERT_EQ(text.rfind(head + "\xEF\xBB\xBF", 0), 0u) << text;
    const size_t c = judge.Csv(text.substr(head.size()), "\t", "utf-8-sig");
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.Rows(c), (CsvRowList{{"Subject", "Form"}, {"Report 1", "Memo"}, {"Report 2", "Memo"},
                                         {"Report 3", "Memo"}}));
}

TEST_F(IterationExport, EveryJsonFlavourAndModeParses) {
    UNID parent{};
    NOTEHANDLE n = Open(Doc({{"Subject", "Quarter \"Q1\" </b>"}, {"Form", "Memo"}, {"Items", "a;b"}}, &parent));
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Intro & more").Paragraph().TableBegin();
    for (BYTE row = 0; row < 2; ++row) b.TableCell(row, 0, 0, 2880).Text("cell").Paragraph();
    b.TableEnd();
    zvtest::AppendRecords(n, "Body", b);
    NSFItemAppendTextList(n, "Tags", "red", 3, TRUE);
    NSFItemAppendTextList(n, "Tags", "blue", 4, TRUE);
    Attach(n, "notes.txt", "some notes");
    Save(n);
    Doc({{"Subject", "Answer"}, {"Form", "Reply"}}, nullptr, &parent);
    Doc({{"Subject", "Plain"}, {"Form", "Memo"}});
    FillAll();
    NOTEHANDLE definitions[3] = {};
    const char *fmts[] = {"JSON", "JSON HTML", "JSON plain"};
    for (int i = 0; i < 3; ++i)
        definitions[i] = Open(Doc({{"Fmt", fmts[i]}, {"Main1Name", "Subject"}, {"Main2Name", "Form"},
                                   {"FormatBody", "Body of $$Subject"}, {"FormatIteration", "Iteration"},
                                   {"DocTitle", "Subject"}}));
    std::vector<std::string> cases = {
        "",
        "Single=Yes",
        "JSONFormat=Dudivi HREFBase=http://host/db/",
        "Dudivi=Yes IncludeParentUNID=Yes",
        "JSONFormat=Cloudant IncludeLink=htm LinkURLDirectory=docs/",
        "JSONFormat=MongoDB IncludeParentUNID=Yes",
        "JSONFormat=Watson",
        "PrettyPrint=Yes",
        "PrettyPrint=Yes JSONFormat=Dudivi",
        "ObjectName=9lives-export AllItems=Yes DirectPrint=out.json",
        "RepeatBy=Chunk RepeatChunk='Table 1.Row *' IncludeRepeatInfo=Yes",
        "JSONFormat=MongoDB RepeatBy=Chunk RepeatChunk='Table 1.Row *' IncludeRepeatInfo=Yes",
        "RepeatBy=Item RepeatItems=2",
        "JSONFormat=Cloudant RepeatBy=Item RepeatItems=3 RepeatAtLeastOnce=Yes",
        "RepeatBy=Response",
        "IncludeRelated=Response JSONFormat=Dudivi PrettyPrint=Yes",
        "RepeatBy=Attachments IncludeNoAttachments=Yes",
        "RepeatBy=Attachments SkipExtracts=No PrettyPrint=Yes JSONFormat=MongoDB",
    };
    for (NOTEHANDLE d : definitions) cases.push_back("JSONFormat=Watson DirectHandle=" + std::to_string(d));
    std::vector<size_t> judged;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string file = "flavour" + std::to_string(i) + ".json";
        collection.LastStatus = 0;
        collection.ExportToJSON(Path(file).c_str(), "XHTML", "Subject,Items,Tags,Body", "Subject", cases[i].c_str(), 0,
                                nullptr);
        EXPECT_EQ(collection.LastStatus, 0) << cases[i];
        std::string text = Read(file);
        const std::string head = "Content-Type: application/json\r\n\r\n";
        if (cases[i].find("DirectPrint=") != npos) {
            EXPECT_EQ(text.rfind(head, 0), 0u);
            text = text.substr(head.size());
        }
        judged.push_back(judge.Json(text));
    }
    for (NOTEHANDLE d : definitions) NSFNoteClose(d);
    // An object for each document in the flavours of one object a document.
    for (const size_t i : {0, 4, 7})
        EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Json, Path("flavour" + std::to_string(i) + ".json"),
                                       collection.DocCount)
            << cases[i];
    const std::string unid = UnidText(parent);
    EXPECT_EQ(zvtest::ReadFile(Path(unid + ".txt")).rfind("Quarter", 0), 0u);
    EXPECT_NE(zvtest::ReadFile(Path(unid + ".htm")).find("<html>"), npos);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string json = judge.JsonText(judged[i]);
        EXPECT_NE(json.rfind("ERROR", 0), 0u)
            << cases[i] << ": " << json << "\n" << Read("flavour" + std::to_string(i) + ".json");
    }
    EXPECT_EQ(judge.JsonText(judged[9]).rfind("{\"lives-export\":{", 0), 0u) << judge.JsonText(judged[9]);
}

// ---- Where the text goes ----

TEST_F(IterationExport, ACallersBufferEndsBeforeTheDocumentThatFindsItFull) {
    for (int i = 0; i < 20; ++i) Doc({{"Subject", std::string(4000, static_cast<char>('a' + i))}});
    FillAll();
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise);
        collection.LastToolkitStatus = 0;
        std::vector<char> buffer(65406 + 64, '\x5A');
        collection.GenerateCSV("XHTML", "Subject", nullptr, raise ? "RaiseErrorOnBufferLimit=Yes" : "", 0,
                               buffer.data(), nullptr, nullptr);
        EXPECT_EQ(collection.LastToolkitStatus, raise ? 20035 : 0);
        for (size_t i = 65406; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x5A') << i;
        const std::string text(buffer.data());
        // 15 rows (60,015 bytes) wait when the 16th document starts; the 17th finds 64,016.
        EXPECT_EQ(text.size(), 16u * 4001);
        const size_t c = judge.Csv(text, ",");
        if (!judge.Run()) GTEST_SKIP() << kNoPython;
        const CsvRowList rows = judge.Rows(c);
        ASSERT_EQ(rows.size(), 16u);
        EXPECT_EQ(rows[15][0], std::string(4000, 'p'));
    }
}

TEST_F(IterationExport, ADocumentThatDoesNotFitTheBufferIsTakenBack) {
    ids.push_back(Doc({{"Subject", "first"}}));
    ids.push_back(Doc({{"Subject", std::string(40000, '"')}}));  // 80,000 bytes once escaped
    ids.push_back(Doc({{"Subject", "third"}}));
    FillAll();
    std::vector<char> buffer(65406 + 64, '\x5A');
    collection.GenerateJSON("XHTML", "Subject", nullptr, "RaiseErrorOnBufferLimit=Yes", 0, buffer.data(), nullptr,
                            nullptr);
    EXPECT_EQ(collection.LastToolkitStatus, 20035);
    for (size_t i = 65406; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x5A') << i;
    const std::string text(buffer.data());
    // An export into a file takes the whole value.
    Json("out.json", "Subject", "");
    const std::string file = Read("out.json");
    EXPECT_EQ(CountApart(file, "\\\""), 40000u);
    const size_t b = judge.Json(text), f = judge.Json(file);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(b), "{\"orvin-results\":{\"documents\":[{\"UNID\":\"" + Unid(0) +
                                     "\",\"Subject\":\"first\"}],\"Count\":1}}");
    EXPECT_EQ(CountApart(judge.JsonText(f), "\"Subject\""), 3u);
}

TEST_F(IterationExport, TheJsonTrailerStillFitsACallersBuffer) {
    std::vector<char> buffer(65406 + 64, '\x5A');
    auto generate = [&](const NOTEID id) {
        TavixCollection one(&session);
        char text[16];
        std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(id));
        EXPECT_EQ(one.AddDoc("", "export.nsf", text), 1u);
        one.GenerateJSON("XHTML", "Subject", nullptr, "RaiseErrorOnBufferLimit=Yes", 0, buffer.data(), nullptr,
                         nullptr);
        for (size_t i = 65406; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x5A') << i;
        return std::make_pair(std::string(buffer.data()), one.LastToolkitStatus);
    };
    // A document whose text ends 10 bytes before the buffer's end leaves no room for the
    // trailer: it is taken back, and what the buffer holds is still a whole JSON document.
    const size_t trailer = generate(Doc({{"Subject", "x"}})).first.rfind("],");
    ASSERT_NE(trailer, npos);
    const auto [text, status] = generate(Doc({{"Subject", std::string(65396 - trailer, 'y')}}));
    EXPECT_EQ(status, 20035);
    const size_t j = judge.Json(text);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.JsonText(j), "{\"orvin-results\":{\"documents\":[],\"Count\":0}}");
}

// Blocks handed to the ActOnText hook.
std::vector<std::string> gBlocks;
WORD RecordBlock(TavixCollection *, const char *text, WORD length) {
    gBlocks.emplace_back(text, length);
    return 0;
}

TEST_F(IterationExport, TheHookTakesBlocksOfTheEventSize) {
    for (int i = 0; i < 30; ++i) Doc({{"Subject", std::string(300, static_cast<char>('a' + i % 26))}});
    FillAll();
    gBlocks.clear();
    collection.GenerateCSV("XHTML", "Subject", nullptr, "OutputToEvent=100", 0, nullptr, nullptr, &RecordBlock);
    ASSERT_GT(gBlocks.size(), 2u);
    std::string all;
    for (size_t i = 0; i < gBlocks.size(); ++i) {
        if (i + 1 < gBlocks.size()) {
            EXPECT_GE(gBlocks[i].size(), 2048u) << i;
        }
        all += gBlocks[i];
    }
    EXPECT_EQ(all.size(), 30u * 301);
    EXPECT_EQ(CountApart(all, "\n"), 30u);
    const size_t c = judge.Csv(all, ",");

    const struct {
        const char *value;
        long block;
    } sizes[] = {{"100", 2048}, {"2047", 2048}, {"3000", 3000},  {"64382", 64382}, {"65000", 64382},
                 {"99999999999", 64382}, {"Yes", 0}, {"0", -1}, {"off", -1}};
    for (const auto &s : sizes) EXPECT_EQ(zvcollections::IterEventBlockSize(s.value, true), s.block) << s.value;
    EXPECT_EQ(zvcollections::IterEventBlockSize("100", false), -1);
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    const CsvRowList rows = judge.Rows(c);
    ASSERT_EQ(rows.size(), 30u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], std::vector<std::string>{std::string(300, static_cast<char>('a' + i % 26))}) << i;
}

// ---- Reports ----

TEST_F(IterationExport, ProgressAfterEveryDocumentAndAtTheEnd) {
    ThreeReports();
    Csv("out.csv", "Subject", "ReportInterval=1");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path("out.csv"), collection.DocCount);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(Logged(std::to_string(i) + " of 3 written to CSV after ")) << i;
    EXPECT_TRUE(Logged("3 of 3 processed. 0 rows written to CSV"));
}

TEST_F(IterationExport, TheLogFileOfAllDocuments) {
    ThreeReports();
    Csv("out.csv", "Subject", "Logging=All");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, Path("out.csv"), collection.DocCount);
    const std::string text = Read("out.log");
    const std::string dashes(50, '-');
    const std::regex head("^Opened log file '" + Path("out.log") + "' for export to CSV at [A-Z][a-z]{2}, [ 0-9]\\d "
                          "[A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\n" + dashes + "\n");
    EXPECT_TRUE(std::regex_search(text, head)) << text;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(std::regex_search(text, std::regex("\n" + Unid(i) +
                                                           R"( \(\d{4} \d\d:\d\d:\d\d\.\d\d\): processed\n)")))
            << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(dashes + "\nCompleted processing: [A-Z][a-z]{2}, .*\n$"))) << text;
    EXPECT_EQ(CountApart(text, ": processed"), 3u);
}

// An ActOnResult hook that throws for the second document's rich text.
WORD ThrowForSecond(TavixCollection *, TavixRTItem *) {
    static int calls = 0;
    if (++calls == 2) throw std::runtime_error("hook failed");
    return 0;
}

TEST_F(IterationExport, LoggingErrorsNamesOnlyDocumentsWithErrors) {
    for (int i = 1; i <= 3; ++i) {
        NOTEHANDLE n = Open(Doc({{"Subject", "Report " + std::to_string(i)}}));
        zvtest::AppendBody(n, "Body", {"Body " + std::to_string(i)});
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        Save(n);
        ids.push_back(id);
    }
    FillAll();
    collection.ActOnResult = &ThrowForSecond;
    Csv("out.csv", "Subject,Body", "Logging=Errors RichTextEvent=Yes");
    const std::string text = Read("out.log");
    EXPECT_EQ(CountApart(text, ": processed"), 1u) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n" + Unid(1) + R"( \(\d{4} [0-9:.]+\): processed with errors\n)")))
        << text;
    const std::string csv = Read("out.csv");
    EXPECT_EQ(CountApart(csv, "\n"), 3u);
    EXPECT_NE(csv.find("Report 2,\n"), npos) << csv;  // the value that failed is left empty
}

// ---- Interruption ----

WORD BreakAtSecondCall() {
    static int calls = 0;
    return ++calls == 2 ? 1 : 0;
}

TEST_F(IterationExport, ABreakEndsTheExportAfterTheDocument) {
    for (int i = 1; i <= 5; ++i) Doc({{"Subject", "Report " + std::to_string(i)}});
    FillAll();
    ControlBreak = &BreakAtSecondCall;
    Json("out.json", "Subject", "Logging=All");
    EXPECT_EQ(collection.LastStatus, 257);
    const std::string text = Read("out.json");
    EXPECT_EQ(CountApart(text, "\"UNID\""), 2u) << text;
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find("Count"), npos);
    const std::string logFile = Read("out.log");
    const std::string end = "Interrupted by Ctrl-Break.\n";
    ASSERT_GE(logFile.size(), end.size());
    EXPECT_EQ(logFile.substr(logFile.size() - end.size()), end);
}

TEST_F(IterationExport, AToolkitStatusLeftFromBeforeDoesNotInterrupt) {
    ThreeReports();
    collection.LastToolkitStatus = 20035;
    Csv("out.csv", "Subject", "");
    EXPECT_EQ(Read("out.csv"), "Report 1\nReport 2\nReport 3\n");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(collection.LastToolkitStatus, 20035);
}

// ---- Memory ----

TEST_F(IterationExport, AFailedAllocationEndsTheExportAndReleasesWhatWasTaken) {
    ThreeReports();
    int ended = 0;
    for (DWORD n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        TavixFreeUpExcess(&session, 1, 0);
        collection.LastStatus = 0;
        gBlocks.clear();
        ZVPTestFailAllocation(n);
        collection.GenerateCSV("XHTML", "Subject", nullptr, "OutputToEvent=Yes", 0, nullptr, nullptr, &RecordBlock);
        const bool failed = ZVPTestPendingAllocationFailure() == 0;
        ZVPTestFailAllocation(0);
        DWORD inUse = 1;
        TavixCheckAllocated(&session, nullptr, nullptr, &inUse, nullptr);
        EXPECT_EQ(inUse, 0u);
        if (collection.LastStatus == 263) {
            EXPECT_TRUE(failed);
            EXPECT_TRUE(gBlocks.empty());
            ++ended;
        }
        if (!failed) break;  // every allocation of the export was tried
    }
    EXPECT_GE(ended, 2);  // the render property string and the output buffer
}

}  // namespace
