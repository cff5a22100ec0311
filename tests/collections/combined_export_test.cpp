// The combined export: file names refused by extension, the outputs and their names, the
// tables of contents, the combined document with its navigation bars, form colours,
// progress, the caller's options and the platform's failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/other_user.h"
#include "combined_fixture.h"
#include "fixtures/render/corpus.h"
#include "render/mime/mime_conversion.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/object.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace {

using zvtest::CombinedTest;
using zvtest::Fields;
using zvtest::Count;
using zvtest::Paragraph;
using zvtest::UnidText;
namespace fs = std::filesystem;

TEST_F(CombinedTest, FileNamesAreCheckedByTheirExtension) {
    Memo("one");
    enum Member { Web, Mail, Html };
    const struct {
        Member member;
        const char *name;
        const char *message;  // nullptr: the export runs
    } cases[] = {
        {Web, "report.html", "ORVIN: Invalid extension '.html' for Web Archive file. Should be '.mht'"},
        {Web, "report", nullptr},
        {Web, "x.EML", "ORVIN: Invalid extension '.EML' for Web Archive file. Should be '.mht'"},
        {Html, "x.MHT", "ORVIN: Invalid extension '.MHT' for HTML file."},
        {Html, "x.Csv", "ORVIN: Invalid extension '.Csv' for HTML file."},
        {Html, "x.txt", nullptr},
        {Mail, "x.EML", nullptr},
        {Mail, "x.txt", nullptr},
        {Mail, "x.mht", "ORVIN: Invalid extension '.mht' for Mail Archive file. Should be '.eml'"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ClearOutput();
        c.LastStatus = c.LastToolkitStatus = 0;
        const std::string file = Path(k.name);
        LogCapture log;
        if (k.member == Web) c.ExportToWebArchive(file.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=0", 0, nullptr, nullptr, nullptr);
        if (k.member == Mail) c.ExportToMailArchive(file.c_str(), nullptr, "HTML", nullptr, 0, "Capsule=0", 0, nullptr, nullptr, nullptr);
        if (k.member == Html) c.ExportToHTML(file.c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
        if (k.message) {
            EXPECT_TRUE(zvtest::Logged(log, k.message)) << (log.lines.empty() ? "" : log.lines[0]);
            EXPECT_EQ(c.LastStatus, 1028);
            EXPECT_EQ(c.LastToolkitStatus, 20017);
            EXPECT_TRUE(Files().empty());
        } else {
            EXPECT_EQ(c.LastStatus, 0);
            EXPECT_EQ(Files().size(), 1u);
        }
    }
}


// The hrefs of a page, in order.
std::vector<std::string> Hrefs(const std::string &page) {
    std::vector<std::string> out;
    for (size_t at = page.find("href=\""); at != std::string::npos; at = page.find("href=\"", at + 1))
        out.push_back(page.substr(at + 6, page.find('"', at + 6) - at - 6));
    return out;
}

class CombinedOutputs : public CombinedTest {
protected:
    void ThreeMemos() {
        for (const char *s : {"alpha", "beta", "gamma"}) unids.push_back(Memo(s));
    }
    // The names the documents' outputs are expected under: before, the UNID, after.
    std::vector<std::string> Names(const std::string &before, const std::string &after) const {
        std::vector<std::string> names;
        for (const UNID &u : unids) names.push_back(before + UnidText(u) + after);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<UNID> unids;
};

TEST_F(CombinedOutputs, CapsuleAndIncludeTOCDecideTheTables) {
    ThreeMemos();
    const struct {
        const char *options;
        bool table;
    } cases[] = {
        {"", true},        {"Capsule=2", true},    {"Capsule=7", true},     {"Capsule=0 IncludeTOC=Yes", false},
        {"IncludeTOC=5", false}, {"IncludeTOC=3", true}, {"IncludeTOC=No", false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        ClearOutput();
        c.ExportToHTML(Path("report.html").c_str(), "HTML", k.options, 0, nullptr, nullptr, nullptr);
        std::vector<std::string> want = Names("report_", ".html");
        if (k.table) want.insert(want.begin(), "report.html");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Files(), want);
        if (k.table) {
            EXPECT_EQ(Count(Output("report.html"), "<a href="), 3u);
        }
    }
}

// The outputs' names, and the table's links to them.
TEST_F(CombinedOutputs, OutputNamesFollowTheFileNameAndTheOptions) {
    ThreeMemos();
    const struct {
        const char *file, *options;
        const char *before;  // a document's output: before, the UNID, ".html"
        const char *link;    // the table's link to it: link, the UNID, ".html"
    } cases[] = {
        {"report.html", "", "report_", "report_"},
        {"report.html", "UseSubdirectory=Yes", "report/", "report/"},
        {"report.html", "CollectionPrefix=doc", "doc_", "doc_"},
        {"report.htm", "CollectionPrefix= UseSubdirectory=Yes", "", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        ClearOutput();
        c.ExportToHTML(Path(k.file).c_str(), "HTML", k.options, 0, nullptr, nullptr, nullptr);
        const std::string extension = std::strstr(k.file, ".htm") && !std::strstr(k.file, ".html") ? ".htm" : ".html";
        std::vector<std::string> want = Names(k.before, extension);
        want.push_back(k.file);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Files(), want);
        std::vector<std::string> links = Hrefs(Output(k.file));
        std::sort(links.begin(), links.end());
        EXPECT_EQ(links, Names(k.link, extension));
    }
    // A file name without a folder takes no prefix.
    ClearOutput();
    const fs::path here = fs::current_path();
    fs::current_path(out);
    c.ExportToHTML("report.html", "HTML", "CollectionPrefix=doc", 0, nullptr, nullptr, nullptr);
    fs::current_path(here);
    std::vector<std::string> want = Names("report_", ".html");
    want.insert(want.begin(), "report.html");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Files(), want);
}

// A link in one document to another leads to the file written for it, relative to the
// linking file; so does every link of a table.
TEST_F(CombinedOutputs, LinksLeadToTheFilesWritten) {
    const UNID target = Memo("target");
    const UNID source = Memo(Fields{{"Subject", "source"}}, {Paragraph("see"), LinkTo(target, "the target")});
    for (const char *options : {"", "UseSubdirectory=Yes", "CollectionPrefix=doc", "CollectionPrefix=doc UseSubdirectory=Yes",
                                "Capsule=0", "Capsule=0 CollectionPrefix=doc UseSubdirectory=Yes",
                                "CollectionPrefix= "}) {
        SCOPED_TRACE(options);
        ClearOutput();
        c.ExportToHTML(Path("report.html").c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
        std::string sourceFile, targetFile;
        for (const std::string &f : Files()) {
            if (f.find(UnidText(source)) != std::string::npos) sourceFile = f;
            if (f.find(UnidText(target)) != std::string::npos) targetFile = f;
        }
        ASSERT_FALSE(sourceFile.empty());
        const std::vector<std::string> links = Hrefs(Output(sourceFile));
        ASSERT_EQ(links.size(), 1u) << Output(sourceFile);
        const fs::path folder = fs::path(Path(sourceFile)).parent_path();
        EXPECT_EQ(fs::weakly_canonical(folder / links[0]), fs::weakly_canonical(Path(targetFile))) << links[0];
        for (const std::string &table : Files()) {
            if (table.find(UnidText(source)) != std::string::npos || table.find(UnidText(target)) != std::string::npos)
                continue;
            for (const std::string &link : Hrefs(Output(table)))
                EXPECT_TRUE(fs::exists(fs::path(Path(table)).parent_path() / link)) << table << ": " << link;
        }
    }
}

class CombinedCategories : public CombinedTest {};

TEST_F(CombinedCategories, EachCategoryHasItsTableAndTheMainTableListsThem) {
    const UNID a1 = Memo(Fields{{"Subject", "first"}, {"Category", "A"}});
    const UNID b1 = Memo(Fields{{"Subject", "second"}, {"Category", "B"}});
    // A document named by the first one's "$Links", added as a linked document of A.
    const UNID linked = Memo(Fields{{"Subject", "third"}, {"Category", "A"}}, {}, false);
    NOTEID firstId = 0;
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db.h(), &a1, &firstId, nullptr, nullptr, nullptr), NOERROR);
    NOTELINK link{};
    DBREPLICAINFO info{};
    NSFDbReplicaInfoGet(db.h(), &info);
    link.File = info.ID;
    link.Note = linked;
    zvtest::SetLinks(db.h(), firstId, {link});
    ASSERT_EQ(c.AddLinked(""), 1u);

    c.ExportToHTML(Path("report.html").c_str(), "HTML", "Category1=Category", 0, nullptr, nullptr, nullptr);
    const std::string a = Output("report_toc1.html"), b = Output("report_toc2.html"), main = Output("report.html");
    EXPECT_NE(a.find("Contents - A"), std::string::npos) << a;
    EXPECT_NE(b.find("Contents - B"), std::string::npos) << b;
    EXPECT_EQ(Hrefs(main), (std::vector<std::string>{"report_toc1.html", "report_toc2.html"}));
    EXPECT_EQ(Hrefs(a), (std::vector<std::string>{"report_" + UnidText(a1) + ".html", "report_" + UnidText(linked) + ".html"}));
    EXPECT_NE(a.find("Link: third"), std::string::npos) << a;
    EXPECT_LT(a.find(">first<"), a.find("Link: third"));
    EXPECT_EQ(Hrefs(b), std::vector<std::string>{"report_" + UnidText(b1) + ".html"});

    // Two levels: the first level as text, the second as an indented link.
    ClearOutput();
    TavixCollection c(&session);
    for (const UNID &u : {a1, b1, linked}) c.AddDoc("", "export.nsf", UnidText(u).c_str());
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "Category1=Category Category2=Subject", 0, nullptr, nullptr,
                   nullptr);
    const std::string main2 = Output("report.html");
    EXPECT_NE(Output("report_toc1.html").find("Contents - A / first"), std::string::npos) << Output("report_toc1.html");
    EXPECT_EQ(Count(main2, ">A<"), 1u) << main2;
    EXPECT_LT(main2.find(">A<"), main2.find("<a href=\"report_toc1.html\">"));
    EXPECT_NE(main2.find("first</span></a>"), std::string::npos) << main2;
    EXPECT_EQ(Hrefs(main2), (std::vector<std::string>{"report_toc1.html", "report_toc2.html", "report_toc3.html"}));
}

// Titles are kept in markup form; a table shows them escaped once.
TEST_F(CombinedCategories, TitlesAreEscapedOnce) {
    Memo(Fields{{"Subject", "R&D <notes>"}, {"Category", "Q&A"}});
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "Category1=Category", 0, nullptr, nullptr, nullptr);
    EXPECT_NE(Output("report_toc1.html").find("R&amp;D &lt;notes&gt;"), std::string::npos) << Output("report_toc1.html");
    EXPECT_NE(Output("report_toc1.html").find("Contents - Q&amp;A"), std::string::npos);
    EXPECT_NE(Output("report.html").find(">Q&amp;A<"), std::string::npos) << Output("report.html");
    for (const std::string &f : Files()) EXPECT_EQ(Output(f).find("&amp;amp;"), std::string::npos) << f;
}

TEST_F(CombinedTest, AViewRowWithoutTitleOrSubjectIsListedByItsNumber) {
    db.View("Notes", "", "SELECT Form = \"Note\"", {{"Body", "", 0x1, "Body"}});
    Memo(Fields{{"Form", "Note"}}, {Paragraph("no title")}, false);
    ASSERT_EQ(c.AddByView("", "export.nsf", "Notes", "", "LateBinding=Yes"), 1u);
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "", 0, nullptr, nullptr, nullptr);
    const std::string table = Output("report.html");
    const size_t first = table.find("<a href=");
    ASSERT_NE(first, std::string::npos) << table;
    EXPECT_NE(table.find(">Document 2<", first), std::string::npos) << table;
}

// ---- The combined document ----

class CombinedDocument : public CombinedTest {
protected:
    void SetUp() override {
        CombinedTest::SetUp();
        third = Memo("gamma");
        Memo(Fields{{"Subject", "alpha"}}, {Paragraph("see"), LinkTo(third, "the third")});
        Memo("beta");
    }
    // The text of document r's part of the combined page: from its division to the next.
    static std::string Part(const std::string &page, int r) {
        const size_t from = page.find("<div id='capsuleDoc" + std::to_string(r) + "'>");
        const size_t to = page.find("</div><!--capsuleDoc" + std::to_string(r) + "-->");
        return from == std::string::npos || to == std::string::npos ? "" : page.substr(from, to - from);
    }
    // The markup in front of document r's division: its rule, bar and map.
    static std::string Bar(const std::string &page, int r) {
        const size_t to = page.find("<div id='capsuleDoc" + std::to_string(r) + "'>");
        const size_t from = r == 1 ? 0 : page.find("<!--capsuleDoc" + std::to_string(r - 1) + "-->");
        return from == std::string::npos || to == std::string::npos ? "" : page.substr(from, to - from);
    }
    UNID third{};
};

TEST_F(CombinedDocument, EachDocumentSitsBehindItsBarAndAnchor) {
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 DataImages=Yes", 0, nullptr, nullptr, nullptr);
    const std::string page = Output("all.html");
    for (int r = 1; r <= 3; ++r) EXPECT_FALSE(Part(page, r).empty()) << r << page;
    EXPECT_NE(Part(page, 1).find("alpha"), std::string::npos);
    EXPECT_NE(Part(page, 3).find("gamma"), std::string::npos);
    // The bar of the second: "2 / 3", first, previous, next, last.
    const std::string second = Bar(page, 2);
    EXPECT_NE(second.find(">2 / 3</span>"), std::string::npos) << second;
    EXPECT_EQ(Hrefs(second), (std::vector<std::string>{"#capsuleDoc1", "#capsuleDoc1", "#capsuleDoc3", "#capsuleDoc3"}));
    EXPECT_NE(second.find("<hr"), std::string::npos);
    EXPECT_EQ(Bar(page, 1).find("<hr"), std::string::npos);
    EXPECT_EQ(Hrefs(Bar(page, 3))[2], "#capsuleDoc3");
    // Anchors are the divisions: no empty "a" element.
    EXPECT_EQ(page.find("<a name="), std::string::npos);
    // A link to the third document leads to its anchor.
    EXPECT_NE(Part(page, 1).find("<a href=\"#capsuleDoc3\""), std::string::npos) << Part(page, 1);
    // The bar is inline: no picture file.
    EXPECT_NE(page.find("src=\"data:image/jpeg;base64,/9j/"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("capsulenavbar.jpg")));
}

// The records the export's walks pass, per document, do not grow with the collection: the
// table of contents, whose lines are appended one at a time to one item, is walked once
// for its render, not once per line.
TEST_F(CombinedTest, EachDocumentWalksAsManyRecordsAtAnySize) {
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("A short memo.");
    double perDocumentSmall = 0;
    int made = 0;
    for (int documents : {100, 1000}) {
        SCOPED_TRACE(std::to_string(documents) + " documents");
        TavixCollection to(&session);
        for (int i = 0; i < documents; ++i) RecordNote(to, "Memo", "Memo " + std::to_string(++made), body);
        const std::string file = Path("all" + std::to_string(documents) + ".mht");
        const size_t before = ChunkRecordsWalked();
        ExportArchive(to, file, "Capsule=1");
        const double perDocument = static_cast<double>(ChunkRecordsWalked() - before) / documents;
        EXPECT_EQ(to.LastStatus, NOERROR);
        // Every document is in the archive, behind its bar.
        const std::string archive = zvtest::ReadFile(file);
        EXPECT_NE(archive.find(std::to_string(documents) + " / " + std::to_string(documents)), std::string::npos);
        if (documents == 100) {
            perDocumentSmall = perDocument;
            EXPECT_GT(perDocument, 0.0);
        } else {
            EXPECT_LE(perDocument, 1.2 * perDocumentSmall) << perDocument << " against " << perDocumentSmall;
        }
    }
}

// One decision for the bar: inline up to the DataImages= limit (10 counts as 256), else
// the picture beside the page or the message's part.
TEST_F(CombinedDocument, TheBarIsInlineOrAFileOrAPart) {
    const struct {
        const char *options;
        bool inlined;
    } cases[] = {{"DataImages=Yes", true}, {"DataImages=1000", false}, {"DataImages=10", false}, {"", false},
                 {"DataImages=Max", true}};
    std::vector<std::string> messages;
    std::vector<bool> inlined;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].options);
        const std::string folder = Path(std::to_string(i));
        fs::create_directories(folder);
        const std::string options = std::string("Capsule=1 ") + cases[i].options;
        const std::string html = folder + "/all.html";
        c.ExportToHTML(html.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
        const std::string page = zvtest::ReadFile(html);
        EXPECT_EQ(Count(page, "data:image/jpeg;base64,"), cases[i].inlined ? 3u : 0u);
        EXPECT_EQ(Count(page, "src=\"capsulenavbar.jpg\""), cases[i].inlined ? 0u : 3u);
        EXPECT_EQ(fs::exists(folder + "/capsulenavbar.jpg"), !cases[i].inlined);
        if (!cases[i].inlined) {
            EXPECT_EQ(fs::file_size(folder + "/capsulenavbar.jpg"), 1631u);
        }
        messages.push_back(folder + "/all.mht");
        c.ExportToWebArchive(messages.back().c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                             nullptr);
        messages.push_back(folder + "/all.eml");
        c.ExportToMailArchive(messages.back().c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr,
                              nullptr, nullptr);
        inlined.insert(inlined.end(), 2, cases[i].inlined);
    }
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    const std::vector<std::string> pages = zvtest::HtmlOfMessages(messages);
    for (size_t i = 0; i < messages.size(); ++i) {
        // Long lines of a message are folded; a URL loses the line breaks when it is read.
        std::string page = pages[i];
        page.erase(std::remove(page.begin(), page.end(), '\n'), page.end());
        EXPECT_EQ(Count(page, "data:image/jpeg;base64,"), inlined[i] ? 3u : 0u) << messages[i];
        EXPECT_EQ(Count(page, "src=\"cid:_a_capsulenavbar\""), inlined[i] ? 0u : 3u) << messages[i];
    }
}

// ---- Forms, progress, options, failures ----

TEST_F(CombinedTest, AFormsColourIsTheDocumentsPageColour) {
    // A form with a light blue page, and documents with a tab table, whose header cells
    // are white unless the page has a colour.
    zvtest::ColourForm(db.h(), MemoForm("Colored"), 224, 241, 255);
    auto tabs = [](TavixRTItem &item, TavixRTChunk *) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PreTableBegin(2, 1, 4).TableBegin(0);
        for (int r = 0; r < 2; ++r) b.TableCell(BYTE(r), 0, 0, 4320).TableLabel("Tab").PabReference(1).Text("row");
        b.TableEnd();
        NSFItemDelete(item.Handle, "Body", 4);
        Put(item.Handle, "Body", b);
        item.ReconnectBackendInternal();
    };
    const UNID blue = Memo(Fields{{"Subject", "a blue one"}, {"Form", "Colored"}}, {tabs});
    const UNID white = Memo(Fields{{"Subject", "b white one"}}, {tabs});
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
    const std::string first = Output("report_" + UnidText(blue) + ".html");
    const std::string second = Output("report_" + UnidText(white) + ".html");
    EXPECT_NE(first.find("bgcolor='#e0f1ff'"), std::string::npos) << first;
    EXPECT_EQ(first.find("#ffffff"), std::string::npos) << first;
    EXPECT_NE(second.find("bgcolor='#ffffff'"), std::string::npos) << second;
    EXPECT_EQ(second.find("e0f1ff"), std::string::npos) << second;
}

// A document is shown through its form, with its body also when that is kept as MIME; one
// whose form the database lacks, or that names none, shows its own body: never an empty
// page or division, by the toolkit's rendering, by the platform's (NativeRender=), and in a
// combined document. One that has neither a form nor a Body renders nothing: that is
// logged and fails the export, and the others are written all the same.
TEST_F(CombinedTest, ADocumentWithoutItsFormShowsItsBody) {
    const UNID shown = Memo(Fields{{"Subject", "through the form"}});
    const UNID bare = Memo(Fields{{"Subject", "no form"}, {"Form", "Missing"}}, {Paragraph("the bare body")});
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("no form named").Paragraph();
    const UNID unnamed = RecordNote(c, "", "unnamed", b);
    const UNID mime = Memo(Fields{{"Subject", "converted"}}, {Paragraph("the body kept as MIME")});
    {
        const NOTEHANDLE note = OpenStored(mime);
        ASSERT_NE(note, 0u);
        TavixRTItem body(&session);
        ASSERT_EQ(body.ConnectBackend(note, "Body", 0), NOERROR);
        body.ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
        ASSERT_EQ(body.last_error, 0);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    const struct {
        const char *options;
        bool combined;
    } cases[] = {{"Capsule=0", false}, {"Capsule=0 NativeRender=Yes", false}, {"Capsule=1 IncludeTOC=No", true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        ClearOutput();
        c.LastStatus = 0;
        c.ExportToHTML(Path("report.html").c_str(), "HTML", k.options, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, 0);
        auto page = [&](const UNID &u) { return Output(k.combined ? "report.html" : "report_" + UnidText(u) + ".html"); };
        EXPECT_NE(page(shown).find("Subject:&nbsp;through the form"), std::string::npos) << page(shown);
        EXPECT_NE(page(bare).find("the bare body"), std::string::npos) << page(bare);
        EXPECT_NE(page(unnamed).find("no form named"), std::string::npos) << page(unnamed);
        EXPECT_NE(page(mime).find("the body kept as MIME"), std::string::npos) << page(mime);
        if (!k.combined) {
            EXPECT_EQ(page(bare).find("Subject:"), std::string::npos) << page(bare);
            EXPECT_EQ(page(unnamed).find("Subject:"), std::string::npos) << page(unnamed);
        }
    }

    // A document with neither: no page of its own, an empty division, a failed export.
    const UNID empty = RecordNote(c, "Missing", "nothing to show", zvtest::RecordBuilder{});  // no Body
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.options) + " and a document with nothing to show");
        ClearOutput();
        c.LastStatus = 0;
        LogCapture log;
        c.ExportToHTML(Path("report.html").c_str(), "HTML", k.options, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, ERR_ITEM_NOT_FOUND);
        EXPECT_EQ(log.with("Document " + UnidText(empty) +
                           " could not be rendered (it has no form and no Body): Note item not found")
                      .size(),
                  1u)
            << ::testing::PrintToString(log.lines);
        if (k.combined) {
            const std::string all = Output("report.html");
            EXPECT_NE(all.find("the bare body"), std::string::npos) << all;
            EXPECT_EQ(Count(all, "<div id='capsuleDoc"), 5u) << all;
        } else {
            EXPECT_FALSE(fs::exists(Path("report_" + UnidText(empty) + ".html")));
            EXPECT_NE(Output("report_" + UnidText(bare) + ".html").find("the bare body"), std::string::npos);
        }
    }
}

TEST_F(CombinedTest, ProgressIsReportedEveryIntervalAndAtTheEnd) {
    for (int i = 0; i < 5; ++i) Memo("memo " + std::to_string(i));
    LogCapture log;
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "ReportInterval=2 Capsule=0", 0, nullptr, nullptr, nullptr);
    std::vector<std::string> progress;
    for (const std::string &line : log.lines)
        if (line.find("documents rendered to HTML") != std::string::npos) progress.push_back(line);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_NE(progress[0].find("2 of 5 documents rendered to HTML after "), std::string::npos) << progress[0];
    EXPECT_NE(progress[1].find("4 of 5 documents rendered to HTML after "), std::string::npos) << progress[1];
    EXPECT_NE(progress[1].find("[form: Memo]"), std::string::npos) << progress[1];
    EXPECT_EQ(progress[2].substr(progress[2].find("5 of 5")), "5 of 5 documents rendered to HTML");
}

// Output sent "to the event" with no event to take it still reaches the files.
TEST_F(CombinedTest, OutputForAMissingEventStaysInTheFile) {
    const UNID only = Memo("only");
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "OutputToEvent=Yes OutputAllToEvent=Yes", 0, nullptr, nullptr, nullptr);
    EXPECT_NE(Output("report_" + UnidText(only) + ".html").find("only"), std::string::npos);
    c.ExportToMailArchive(Path("report.eml").c_str(), nullptr, "HTML", "OutputToEvent=Yes", 0,
                          "OutputToEvent=Yes", 0, nullptr, nullptr, nullptr);
    EXPECT_NE(Output("report_" + UnidText(only) + ".eml").find("About only"), std::string::npos);
}

// A document whose compound text cannot be closed is left out, and only that one, with a
// log line and the export's status; the export leaves GlobalSuppressMessages and the
// caller's options as it found them.
TEST_F(CombinedTest, AFailedCompoundTextLosesOneDocument) {
    const UNID a = Memo("a"), b = Memo("b"), d = Memo("d");
    char options[64] = "NativeRender=Yes Capsule=0";
    std::memset(options + std::strlen(options) + 1, 'x', sizeof options - std::strlen(options) - 2);
    options[sizeof options - 1] = '\0';
    const std::string before(options, sizeof options);
    GlobalSuppressMessages = 0;
    ZVPTestFailCompoundText("CompoundTextClose", 2, 0x1234);
    LogCapture log;
    c.ExportToHTML(Path("report.html").c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
    ZVPTestFailCompoundText(nullptr, 0, 0);
    // The loss is logged and fails the export.
    EXPECT_EQ(c.LastStatus, 0x1234);
    EXPECT_EQ(log.with("Document " + UnidText(b) + " could not be rendered").size(), 1u)
        << ::testing::PrintToString(log.lines);
    std::vector<std::string> want{"report_" + UnidText(a) + ".html", "report_" + UnidText(d) + ".html"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Files(), want);
    EXPECT_NE(Output("report_" + UnidText(d) + ".html").find("About d"), std::string::npos);
    EXPECT_EQ(GlobalSuppressMessages, 0);
    EXPECT_EQ(std::string(options, sizeof options), before);
}

// In a combined document, a document the platform cannot render is left out, logged, and
// fails the export; the others stay.
TEST_F(CombinedTest, ACombinedDocumentKeepsTheDocumentsThatRender) {
    Memo("a");
    const UNID lost = Memo("b");
    Memo("d");
    ZVPTestFailCompoundText("CompoundTextAddRenderedNote", 2, 0x1234);
    LogCapture log;
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 IncludeTOC=No DataImages=Yes", 0, nullptr, nullptr,
                   nullptr);
    ZVPTestFailCompoundText(nullptr, 0, 0);
    EXPECT_EQ(c.LastStatus, 0x1234);
    EXPECT_EQ(log.with("Document " + UnidText(lost) + " could not be rendered").size(), 1u)
        << ::testing::PrintToString(log.lines);
    const std::string page = Output("all.html");
    EXPECT_NE(page.find("About a"), std::string::npos) << page;
    EXPECT_EQ(page.find("About b"), std::string::npos) << page;
    EXPECT_NE(page.find("About d"), std::string::npos) << page;
    EXPECT_EQ(Count(page, "<div id='capsuleDoc"), 3u);
}

// An export whose combined document cannot be started ends with 546 and its databases
// closed.
TEST_F(CombinedTest, AnExportThatCannotStartItsDocumentEnds) {
    Memo("one");
    ZVPTestFailCompoundText("CompoundTextCreate", 1, 0x1234);
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 IncludeTOC=No", 0, nullptr, nullptr, nullptr);
    ZVPTestFailCompoundText(nullptr, 0, 0);
    EXPECT_EQ(c.LastStatus, 546);
    EXPECT_EQ(c.LastToolkitStatus, 20017);
    EXPECT_EQ(c.DatabaseHandles[0], 0u);
    EXPECT_TRUE(Files().empty());
}

// Each per-document archive holds its own document's attached files, each once, however
// many documents before it had files of the same name.
TEST_F(CombinedTest, EachArchiveHoldsItsOwnAttachmentsOnce) {
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    std::vector<UNID> unids;
    for (const char *content : {"first", "second", "third"}) {
        const std::string file = env.path(content);
        zvtest::WriteFile(file, content);
        unids.push_back(Memo(Fields{{"Subject", content}}, {[file](TavixRTItem &, TavixRTChunk *chunk) {
                                 chunk->AppendFileAttachment(file.c_str(), "same.txt", 0, nullptr);
                             }}));
    }
    std::vector<std::string> archives;
    for (const char *kind : {"mht", "eml"}) {
        ExportArchive(c, Path(std::string("all.") + kind), "Capsule=0");
        for (const UNID &u : unids) archives.push_back(Path("all_" + UnidText(u) + "." + kind));
    }
    // Per archive: the content of each attached file.
    const std::string text = zvtest::Python(
        "import sys, email, email.policy\n"
        "for name in sys.argv[1:]:\n"
        "    m = email.message_from_binary_file(open(name, 'rb'), policy=email.policy.strict)\n"
        "    print(' '.join(p.get_content().strip() for p in m.walk() if p.get_filename()))\n",
        archives);
    const std::string want = "first\nsecond\nthird\n";
    EXPECT_EQ(text, want + want);
}

// Per archive, as Python's email (policy strict) reads it: a line of each attachment's
// name and its bytes ("name=bytes", blank-separated).
std::string AttachmentsOf(const std::vector<std::string> &archives) {
    return zvtest::Python(
        "import sys, email, email.policy\n"
        "for name in sys.argv[1:]:\n"
        "    m = email.message_from_binary_file(open(name, 'rb'), policy=email.policy.strict)\n"
        "    print(' '.join(p.get_filename() + '=' + p.get_payload(decode=True).decode() for p in m.walk()\n"
        "                   if p.get_content_disposition() == 'attachment'))\n",
        archives);
}

// A document holding two attachments stored under one name, each shown by a file hotspot:
// the document's archive, with tables of contents or without, holds both with their own
// bytes, the second as "same-2.txt".
TEST_F(CombinedTest, SameNamedAttachmentsEachGoOutWithTheirOwnBytes) {
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string first(41, 'a'), second(46, 'b');
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Files").Paragraph();
    for (int i = 0; i < 2; ++i) b.FileHotspot("same.txt").Paragraph();
    const UNID memo = RecordMemo("Same names", b, {{"same.txt", first}, {"same.txt", second}});

    std::vector<std::string> archives;
    for (const char *capsule : {"Capsule=0", "Capsule=2"}) {
        const std::string web = Path(std::string("web") + capsule[8] + ".mht");
        const std::string mail = Path(std::string("mail") + capsule[8] + ".eml");
        c.ExportToWebArchive(web.c_str(), nullptr, "HTML", nullptr, 0, capsule, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, 0) << capsule;
        c.ExportToMailArchive(mail.c_str(), nullptr, "HTML", nullptr, 0, capsule, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, 0) << capsule;
    }
    const std::string unid = UnidText(memo);
    archives = {Path("web0_" + unid + ".mht"), Path("mail0_" + unid + ".eml"), Path("web2_" + unid + ".mht"),
                Path("mail2_" + unid + ".eml")};
    const std::string text = AttachmentsOf(archives);
    const std::string line = "same.txt=" + first + " same-2.txt=" + second + "\n";
    EXPECT_EQ(text, line + line + line + line);
}

// The combined document carries each document's attachments: a file hotspot goes out with
// the file of the document it stands in, each file once with its own bytes, and no two
// under one name, however many documents hold files of that name (the second and later
// numbered). A file no hotspot shows goes out too, also when no document shows any.
TEST_F(CombinedTest, TheCombinedDocumentCarriesEachDocumentsOwnAttachments) {
    // A memo showing each of its files (stored name, bytes) by a file hotspot, or none.
    auto memo = [&](TavixCollection &to, const std::string &subject,
                    const std::vector<std::pair<std::string, std::string>> &files, bool shown) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(subject).Paragraph();
        for (const auto &file : files) {
            if (!shown) break;
            b.FileHotspot(file.first).Paragraph();
        }
        const UNID unid = RecordMemo(subject, b, files);  // added to c
        if (&to != &c) {
            EXPECT_EQ(to.AddDoc("", "export.nsf", UnidText(unid).c_str()), 1u);
        }
    };
    const std::string a(41, 'a'), b(46, 'b'), d(30, 'd'), e(20, 'e'), f(7, 'f');
    memo(c, "A: two files", {{"same.txt", a}, {"same.txt", b}}, true);
    memo(c, "B: one file", {{"same.txt", d}, {"other.txt", f}}, true);
    TavixCollection unshown(&session);
    memo(unshown, "C: unshown file", {{"same.txt", e}}, false);  // in both collections

    std::vector<std::string> archives;
    for (TavixCollection *collection : {&c, &unshown}) {
        for (const char *kind : {"mht", "eml"}) {
            archives.push_back(Path(std::string(collection == &c ? "all." : "unshown.") + kind));
            ExportArchive(*collection, archives.back(), "Capsule=1");
            EXPECT_EQ(collection->LastStatus, 0) << archives.back();
        }
    }
    // The HTML kind writes the files beside the page and links them.
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 AttachmentHandling=DISK", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.LastStatus, 0);
    const std::string page = Output("all.html");
    const std::vector<std::pair<std::string, std::string>> written = {
        {"same.txt", a}, {"same-2.txt", b}, {"same-3.txt", d}, {"other.txt", f}};
    for (const auto &[name, bytes] : written) {
        EXPECT_EQ(zvtest::ReadFile(Path(name)), bytes) << name;
        EXPECT_EQ(Count(page, "href=\"./" + name + "\""), 1u) << name << page;
    }

    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string text = AttachmentsOf(archives);
    const std::string all =
        "same.txt=" + a + " same-2.txt=" + b + " same-3.txt=" + d + " other.txt=" + f + " same-4.txt=" + e + "\n";
    const std::string alone = "same.txt=" + e + "\n";
    EXPECT_EQ(text, all + all + alone + alone);
}

// Every other document of a combined archive shows an attachment "report.csv", and one
// holds its own "report-2.csv": each goes out under the name it has today (the k-th
// "report.csv" as "report-k.csv", the one stored as "report-2.csv" past the names the
// others took), and finding that name tries as many names per attachment at 1,000
// documents as at 100 (trying every number taken before grew with the square of them).
TEST_F(CombinedTest, EachAttachmentTriesAsManyNamesAtAnySize) {
    zvtest::RecordBuilder plain, shown;
    plain.PabDefinition(1).PabReference(1).Text("A short memo.").Paragraph();
    shown.PabDefinition(1).PabReference(1).Text("The figures.").Paragraph().FileHotspot("report.csv").Paragraph();
    double perAttachmentSmall = 0;
    int made = 0;
    for (int documents : {100, 1000}) {
        SCOPED_TRACE(std::to_string(documents) + " documents");
        TavixCollection to(&session);
        std::vector<std::string> want;  // the attachments' names and bytes in the archive's order
        for (int i = 0; i < documents; ++i) {
            char subject[32];  // in the order the collection sorts them
            std::snprintf(subject, sizeof subject, "Memo %05d", ++made);
            if (i % 2) {
                RecordNote(to, "Memo", subject, plain);
                continue;
            }
            RecordNote(to, "Memo", subject, shown, {{"report.csv", subject}});
            want.push_back(NumberedFileName("report.csv", static_cast<unsigned>(want.size() + 1)) + "=" + subject);
        }
        zvtest::RecordBuilder own;
        own.PabDefinition(1).PabReference(1).FileHotspot("report-2.csv").Paragraph();
        RecordNote(to, "Memo", "Own name", own, {{"report-2.csv", "own"}});
        want.push_back("report-2-2.csv=own");
        const std::string file = Path("all" + std::to_string(documents) + ".mht");
        const size_t before = MimeAttachmentNamesTried();
        ExportArchive(to, file, "Capsule=1");
        const double perAttachment = static_cast<double>(MimeAttachmentNamesTried() - before) / (documents / 2 + 1);
        EXPECT_EQ(to.LastStatus, NOERROR);
        EXPECT_GT(perAttachment, 0.0);
        EXPECT_LE(perAttachment, 4.0);
        if (documents == 100)
            perAttachmentSmall = perAttachment;
        else
            EXPECT_LE(perAttachment, perAttachmentSmall * 1.05);
        if (!zvtest::HavePython()) continue;
        std::string line;
        for (const std::string &name : want) line += (line.empty() ? "" : " ") + name;
        EXPECT_TRUE(AttachmentsOf({file}) == line + "\n") << "the names or bytes differ";
    }
}

// A file a document of the combined page shows that the system does not let be written
// beside the page (past the file size limit: EFBIG) fails the export by its cause: nothing
// of it is put in place and the user's earlier page stays.
TEST_F(CombinedTest, AnAttachedFileThatCannotBeWrittenFailsTheCombinedPage) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("with a file").Paragraph().FileHotspot("big.bin").Paragraph();
    RecordMemo("big", b, {{"big.bin", std::string(256 * 1024, 'b')}});
    Memo("small");
    zvtest::WriteFile(Path("all.html"), "the user's");
    const pid_t child = zvtest::ForkWithFileSizeLimit(64 * 1024, false);  // the page fits, the file does not
    ASSERT_GE(child, 0);
    if (child == 0) {
        c.LastStatus = 0;
        c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=1 AttachmentHandling=DISK", 0, nullptr, nullptr,
                       nullptr);
        _exit(c.LastStatus == ERR_SYSTEM + EFBIG ? 0 : c.LastStatus == 0 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Files(), std::vector<std::string>{"all.html"});
    EXPECT_EQ(Output("all.html"), "the user's");
}

// A memo showing an attached file of its own by a file hotspot.
zvtest::BodyWriter AttachedFile(const std::string &path, const std::string &name) {
    return [path, name](TavixRTItem &, TavixRTChunk *chunk) {
        chunk->AppendFileAttachment(path.c_str(), name.c_str(), 0, nullptr);
        chunk->AppendNewLines(0, 1);
    };
}

// What the database holds on disk: its file and its write-ahead log.
std::string Stored(const zvtest::ScratchEnv &env) {
    return zvtest::ReadFile(env.path("export.nsf")) + "|" + zvtest::ReadFile(env.path("export.nsf-wal"));
}

// The documents' bodies, and the header's and footer's, are copied into notes that are never
// saved (each document's output, the tables of contents, the combined document): the files
// they show go out with them, and nothing is written into the database the export reads.
TEST_F(CombinedTest, TheDatabaseReadIsLeftAsItWas) {
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    std::vector<UNID> memos;
    for (const char *name : {"first", "second"}) {
        const std::string file = env.path(name);
        zvtest::WriteFile(file, std::string(name) + " bytes");
        memos.push_back(Memo(Fields{{"Subject", name}}, {Paragraph(std::string("About ") + name),
                                                          AttachedFile(file, std::string(name) + ".txt")}));
    }
    zvtest::WriteFile(env.path("framed"), "frame bytes");
    const UNID frameUnid = Memo(Fields{{"Subject", "frame"}}, {Paragraph("The frame"),
                                                               AttachedFile(env.path("framed"), "frame.txt")},
                                false);
    const NOTEHANDLE frameNote = OpenStored(frameUnid);
    ASSERT_NE(frameNote, 0u);
    TavixRTItem frame(&session);
    ASSERT_EQ(frame.ConnectBackend(frameNote, "Body", 0), NOERROR);
    const std::string before = Stored(env);

    const struct {
        const char *kind;
        const char *options;
        bool framed;
    } cases[] = {{"html", "Capsule=0", false}, {"mht", "Capsule=0", false}, {"eml", "Capsule=0", false},
                 {"eml", "Capsule=2", true},   {"html", "Capsule=2", true},  {"eml", "Capsule=1", true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.kind) + " " + k.options + (k.framed ? " framed" : ""));
        ClearOutput();
        c.LastStatus = 0;
        const std::string file = Path(std::string("all.") + k.kind);
        TavixRTItem *header = k.framed ? &frame : nullptr;
        if (k.kind[0] == 'h')
            c.ExportToHTML(file.c_str(), "HTML", k.options, 0, nullptr, header, header);
        else if (k.kind[0] == 'm')
            c.ExportToWebArchive(file.c_str(), nullptr, "HTML", nullptr, 0, k.options, 0, nullptr, header, header);
        else
            c.ExportToMailArchive(file.c_str(), nullptr, "HTML", nullptr, 0, k.options, 0, nullptr, header, header);
        EXPECT_EQ(c.LastStatus, 0);
        EXPECT_TRUE(Stored(env) == before) << "the database changed";
        if (k.kind[0] == 'h') {
            for (const UNID &u : memos)
                EXPECT_NE(Output(k.options[8] == '1' ? "all.html" : "all_" + UnidText(u) + ".html").find("About "),
                          std::string::npos);
            if (k.framed) {
                EXPECT_NE(Output("all.html").find("The frame"), std::string::npos);
            }
            continue;
        }
        if (k.options[8] == '1') {
            EXPECT_EQ(AttachmentsOf({file}),
                      "frame.txt=frame bytes first.txt=first bytes second.txt=second bytes\n");
        } else {
            std::vector<std::string> archives;
            for (const UNID &u : memos) archives.push_back(Path("all_" + UnidText(u) + "." + k.kind));
            EXPECT_EQ(AttachmentsOf(archives), "first.txt=first bytes\nsecond.txt=second bytes\n");
        }
    }
    frame.CleanupTraces();
    NSFNoteClose(frameNote);
}

// A collection of two databases' documents: each document is rendered in a note of its own
// database, so that the files it shows are shared there, and neither database changes.
TEST_F(CombinedTest, DocumentsOfTwoDatabasesLeaveBothAsTheyWere) {
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    zvtest::WriteFile(env.path("here"), "here bytes");
    const UNID here = Memo(Fields{{"Subject", "here"}}, {Paragraph("About here"), AttachedFile(env.path("here"), "here.txt")});
    zvtest::FixtureDb other{env, "other.nsf"};
    MemoForm("Memo", "", &other);
    zvtest::WriteFile(env.path("there"), "there bytes");
    const UNID there = Memo(Fields{{"Subject", "there"}},
                            {Paragraph("About there"), AttachedFile(env.path("there"), "there.txt")}, true, &other,
                            "other.nsf");
    auto stored = [&] {
        std::string bytes;
        for (const char *name : {"export.nsf", "export.nsf-wal", "other.nsf", "other.nsf-wal"})
            bytes += zvtest::ReadFile(env.path(name)) + "|";
        return bytes;
    };
    const std::string before = stored();
    ExportArchive(c, Path("all.eml"), "Capsule=0");
    EXPECT_EQ(c.LastStatus, 0);
    EXPECT_TRUE(stored() == before) << "a database changed";
    EXPECT_EQ(AttachmentsOf({Path("all_" + UnidText(here) + ".eml"), Path("all_" + UnidText(there) + ".eml")}),
              "here.txt=here bytes\nthere.txt=there bytes\n");
    EXPECT_NE(Output("all_" + UnidText(there) + ".eml").find("Subject:&nbsp;there"), std::string::npos);

    // A header of the other database that shows a file cannot share it with a table of
    // contents or a combined document of the export's database, and nothing may be written
    // there: that output is not made, which is logged and fails the export.
    const NOTEHANDLE note = OpenStored(there, &other);
    ASSERT_NE(note, 0u);
    TavixRTItem header(&session);
    ASSERT_EQ(header.ConnectBackend(note, "Body", 0), NOERROR);
    for (const auto &[options, what] : {std::pair<const char *, const char *>{"Capsule=2", "table of contents"},
                                       {"Capsule=1", "combined document"}}) {
        SCOPED_TRACE(options);
        ClearOutput();
        c.LastStatus = 0;
        LogCapture log;
        c.ExportToMailArchive(Path("all.eml").c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, &header,
                              nullptr);
        EXPECT_EQ(c.LastStatus, ERR_INVALID_OBJECT);
        EXPECT_EQ(log.with(std::string("The ") + what + " could not be made: Invalid object").size(), 1u)
            << ::testing::PrintToString(log.lines);
        EXPECT_FALSE(fs::exists(Path("all.eml")));
        EXPECT_TRUE(stored() == before) << "a database changed";
    }
    header.CleanupTraces();
    NSFNoteClose(note);
}

// A document whose body cannot be copied whole into the note it is rendered in (an item
// append or copy failing at each call in turn) gets no output: the failure is logged with
// the document and fails the export. The other document is written whole, and an export
// that reports no failure wrote both whole.
TEST_F(CombinedTest, ADocumentThatCannotBeCopiedWholeGetsNoOutput) {
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    zvtest::WriteFile(env.path("shown"), "shown bytes");
    const UNID shown = Memo(Fields{{"Subject", "shown"}}, {Paragraph("About shown"),
                                                           AttachedFile(env.path("shown"), "shown.txt")});
    const UNID plain = Memo("plain");
    const std::string shownArchive = Path("all_" + UnidText(shown) + ".eml"),
                      plainArchive = Path("all_" + UnidText(plain) + ".eml");
    NOTEHANDLE probe = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &probe), NOERROR);
    bool reached = true;
    DWORD failed = 0;
    for (DWORD n = 1; reached && n < 500; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        ClearOutput();
        c.LastStatus = 0;
        LogCapture log;
        ZVPTestFailItemAppend(n, ERR_TEST_HOOK);
        ExportArchive(c, Path("all.eml"), "Capsule=0");
        // The failure was reached unless the n-th call from now still fails.
        reached = false;
        for (DWORD left = 0; left < n && !reached; ++left) reached = NSFItemAppend(probe, 0, "x", 1, TYPE_TEXT, "x", 1) != 0;
        reached = !reached;
        ZVPTestFailItemAppend(0, 0);
        if (c.LastStatus == 0) {
            EXPECT_EQ(AttachmentsOf({shownArchive}), "shown.txt=shown bytes\n");
            EXPECT_NE(Output("all_" + UnidText(plain) + ".eml").find("About plain"), std::string::npos);
            continue;
        }
        ++failed;
        EXPECT_EQ(c.LastStatus, ERR_TEST_HOOK);
        const std::vector<std::string> lines = log.with(" could not be rendered: Failure injected by a test");
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines);
        const bool shownLost = lines[0].find(UnidText(shown)) != std::string::npos;
        EXPECT_NE(shownLost, lines[0].find(UnidText(plain)) != std::string::npos) << lines[0];
        EXPECT_EQ(fs::exists(shownArchive), !shownLost);
        EXPECT_EQ(fs::exists(plainArchive), shownLost);
        if (!shownLost) {
            EXPECT_EQ(AttachmentsOf({shownArchive}), "shown.txt=shown bytes\n");
        }
    }
    EXPECT_FALSE(reached) << "the export makes more item appends than the loop tries";
    EXPECT_GT(failed, 0u);
    NSFNoteClose(probe);
}

// An output that does not take its text (a full disk) fails the export: the status and
// the log say so, no later output is written, and every file the export wrote before is
// removed (the table of contents too), while what stood at a name before it stays.
TEST_F(CombinedTest, AnOutputThatCannotBeWrittenFailsTheExport) {
    const UNID first = Memo("first");
    const UNID second = Memo("second");
    struct Case {
        const char *name;  // '*': the UNID of the first memo, '#': of the second
        const char *options;
        int kind;  // 0 HTML, 1 web archive, 2 mail archive
    } cases[] = {
        {"all.html", "Capsule=1", 0}, {"all.mht", "Capsule=1", 1}, {"all.eml", "Capsule=1", 2},
        {"all.html", "Capsule=2", 0},  // the table of contents
        {"all_*.html", "Capsule=0", 0}, {"all_*.mht", "Capsule=0", 1}, {"all_*.eml", "Capsule=0", 2},
        {"all_#.html", "Capsule=2", 0},  // after the table and the first document
        {"all_#.eml", "Capsule=0", 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.options);
        ClearOutput();
        c.LastStatus = 0;
        std::string full = k.name;
        if (const size_t star = full.find('*'); star != std::string::npos) full.replace(star, 1, UnidText(first));
        if (const size_t hash = full.find('#'); hash != std::string::npos) full.replace(hash, 1, UnidText(second));
        ASSERT_EQ(symlink("/dev/full", Path(full).c_str()), 0);  // every write fails as on a full disk
        const std::string file = Path(std::string("all.") + (k.kind == 0 ? "html" : k.kind == 1 ? "mht" : "eml"));
        LogCapture log;
        if (k.kind == 0) c.ExportToHTML(file.c_str(), "HTML", k.options, 0, nullptr, nullptr, nullptr);
        if (k.kind == 1) c.ExportToWebArchive(file.c_str(), nullptr, "HTML", nullptr, 0, k.options, 0, nullptr, nullptr, nullptr);
        if (k.kind == 2) c.ExportToMailArchive(file.c_str(), nullptr, "HTML", nullptr, 0, k.options, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, ERR_DISK_FULL);
        EXPECT_TRUE(zvtest::Logged(log, "Unable to write the ")) << ::testing::PrintToString(log.lines);
        EXPECT_TRUE(zvtest::Logged(log, Path(full) + " (the disk is full)")) << ::testing::PrintToString(log.lines);
        EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
        EXPECT_TRUE(fs::is_symlink(Path(full)));
    }
    // A file that was there before the export is not the export's to remove nor to
    // replace: the table of contents never takes its place when a document fails.
    for (const char *ext : {"html", "mht", "eml"}) {
        SCOPED_TRACE(ext);
        ClearOutput();
        const std::string file = Path(std::string("all.") + ext);
        zvtest::WriteFile(file, "the user's");
        ASSERT_EQ(symlink("/dev/full", Path("all_" + UnidText(second) + "." + ext).c_str()), 0);
        if (ext[0] == 'h')
            c.ExportToHTML(file.c_str(), "HTML", "Capsule=2", 0, nullptr, nullptr, nullptr);
        else
            ExportArchive(c, file, "Capsule=2");
        EXPECT_EQ(c.LastStatus, ERR_DISK_FULL);
        EXPECT_EQ(Files(), std::vector<std::string>{std::string("all.") + ext});
        EXPECT_EQ(Output(std::string("all.") + ext), "the user's");
    }
}

// A folder the user may not write, holding output files the user may: no temporary can be
// made beside an output, and every kind fails with the cause instead of writing the file
// in place; the folder stays as it was.
TEST_F(CombinedTest, NoTemporaryBesideTheOutputFailsTheExport) {
    Memo("first");
    Memo("second");
    // The database and its folder are the other account's too; the output folder is not.
    ASSERT_EQ(chmod(env.dir().c_str(), 0777), 0);
    for (const auto &e : fs::directory_iterator(env.dir()))
        if (e.is_regular_file()) {
            ASSERT_EQ(chmod(e.path().c_str(), 0666), 0);
        }
    for (const char *name : {"all.html", "all.mht", "all.eml"}) {
        zvtest::WriteFile(Path(name), "the user's");
        ASSERT_EQ(chmod(Path(name).c_str(), 0666), 0);
    }
    // Not even the owner may write it: a test that runs as root exports as another user.
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    const auto before = zvtest::FolderContents(out);
    const std::string failed = zvtest::AsUnprivilegedUser([&] {
        std::string problems;
        for (const char *name : {"all.html", "all.mht", "all.eml"})
            for (const char *capsule : {"Capsule=0", "Capsule=1", "Capsule=2"}) {
                c.LastStatus = 0;
                if (name[4] == 'h')
                    c.ExportToHTML(Path(name).c_str(), "HTML", capsule, 0, nullptr, nullptr, nullptr);
                else
                    ExportArchive(c, Path(name), capsule);
                if (c.LastStatus != ERR_ACCESS_DENIED)
                    problems += std::string(name) + " " + capsule + ": status " + std::to_string(c.LastStatus) + "\n";
                if (zvtest::FolderContents(out) != before) problems += std::string(name) + " " + capsule + ": changed\n";
            }
        return problems;
    });
    chmod(out.c_str(), 0755);  // for the clean-up
    EXPECT_EQ(failed, "");
    EXPECT_EQ(zvtest::FolderContents(out), before);
}

// An export killed (the file size limit's signal) or failing (the same limit with the
// signal ignored: every write past it fails) at any point leaves the user's earlier file at
// the output name byte-equal, each document's output whole or absent, and at most
// temporaries, which the next export removes. The documents are larger than the table of
// contents, so some limits let the table through and stop at a document or at the combined
// document.
TEST_F(CombinedTest, AStoppedExportLeavesTheEarlierFileAtTheOutputName) {
    const std::string words(12000, 'w');
    std::vector<UNID> unids;
    for (const char *s : {"one", "two", "three"}) unids.push_back(Memo(s, {Paragraph(std::string(s) + words)}));
    const std::string reference = env.path("reference");
    fs::create_directories(reference);
    struct Kind {
        const char *ext;
        const char *capsule;
    } kinds[] = {{"html", "Capsule=2"}, {"html", "Capsule=1"}, {"eml", "Capsule=2"},
                 {"mht", "Capsule=1"},  {"eml", "Capsule=1"}};
    for (const Kind &k : kinds) {
        const std::string name = std::string("all.") + k.ext;
        auto run = [&](const std::string &file) {
            if (k.ext[0] == 'h')
                c.ExportToHTML(file.c_str(), "HTML", k.capsule, 0, nullptr, nullptr, nullptr);
            else
                ExportArchive(c, file, k.capsule);
        };
        // What a whole export writes, in a folder of its own.
        fs::remove_all(reference);
        fs::create_directories(reference);
        c.LastStatus = 0;
        run(reference + "/" + name);
        ASSERT_EQ(c.LastStatus, 0);
        const size_t whole = fs::file_size(reference + "/" + name);
        for (bool kill : {true, false})
            for (rlim_t limit : {rlim_t{1}, rlim_t{3000}, rlim_t{9000}, rlim_t{14000}, rlim_t{30000}}) {
                SCOPED_TRACE(name + " " + k.capsule + (kill ? " killed" : " failing") + " at " +
                             std::to_string(limit));
                ClearOutput();
                zvtest::WriteFile(Path(name), "the user's");
                const pid_t child = zvtest::ForkWithFileSizeLimit(limit, kill);
                ASSERT_GE(child, 0);
                if (child == 0) {
                    c.LastStatus = 0;
                    run(Path(name));
                    _exit(c.LastStatus == 0 ? 0 : c.LastStatus == ERR_SYSTEM + EFBIG ? 3 : 4);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                if (kill)
                    EXPECT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)) << status;
                else
                    EXPECT_TRUE(finished || (WIFEXITED(status) && WEXITSTATUS(status) == 3)) << status;
                if (finished) {
                    EXPECT_GE(limit, whole);
                    continue;
                }
                EXPECT_EQ(Output(name), "the user's");
                for (const std::string &f : Files()) {
                    if (f == name) continue;
                    if (kill && zvfiles::IsTemporaryName(f)) continue;
                    // Anything else is a document's output, as the whole export wrote it.
                    EXPECT_EQ(Output(f), zvtest::ReadFile(reference + "/" + f)) << f;
                }
                if (kill) continue;
                for (const std::string &f : Files()) EXPECT_FALSE(zvfiles::IsTemporaryName(f)) << f;
            }
        // The next export removes the temporaries the kills left.
        c.LastStatus = 0;
        run(Path(name));
        EXPECT_EQ(c.LastStatus, 0);
        for (const std::string &f : Files()) EXPECT_FALSE(zvfiles::IsTemporaryName(f)) << f;
    }
}

// A picture whose image resource is missing is the render's matter: the page is written
// whole, names no file for it, and the export does not fail.
TEST_F(CombinedTest, AMissingPictureLeavesAWholeOutput) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before ").SharedImage("missing.gif").Text(" after").Paragraph();
    const UNID unid = RecordMemo("picture", b);
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.LastStatus, 0);
    const std::string page = Output("all_" + UnidText(unid) + ".html");
    // The text after the picture is there and the open elements are closed; the picture is
    // shown by its name, never by an element naming a file no one wrote.
    EXPECT_NE(page.find(" after"), std::string::npos) << page;
    EXPECT_TRUE(page.ends_with("</div>") || page.ends_with("</div>\n")) << page;
    EXPECT_NE(page.find("missing.gif"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
}

// A document whose page cannot be written (a full disk) leaves nothing of its own: not
// its picture, nor the folder made for its pictures, nor anything hidden; the user's
// earlier picture of the same name stays.
TEST_F(CombinedTest, ADocumentThatFailsLeavesNoPictureNorItsFolder) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before ").Image(zvtest::TinyGif(), 1, 1).Text(" after").Paragraph();
    const UNID unid = RecordMemo("picture", b);
    const std::string page = "all_" + UnidText(unid) + ".html";
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(c.LastStatus, 0);
    const std::vector<std::string> written = Files();
    ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);  // the page and its picture
    const std::string picture = written[0] == page ? written[1] : written[0];
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier picture" : "no earlier picture");
        ClearOutput();
        if (earlier) {
            fs::create_directories(fs::path(Path(picture)).parent_path());
            zvtest::WriteFile(Path(picture), "the user's");
        }
        ASSERT_EQ(symlink("/dev/full", Path(page).c_str()), 0);
        c.LastStatus = 0;
        c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(c.LastStatus, ERR_DISK_FULL);  // the cause named
        std::vector<std::string> left;
        for (const auto &e : fs::recursive_directory_iterator(out)) left.push_back(e.path().lexically_relative(out).string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected{page};
        if (earlier) expected = {fs::path(picture).parent_path().string(), picture, page};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        if (earlier) {
            EXPECT_EQ(Output(picture), "the user's");
        }
    }
}

// A document that fails ends a separate-outputs export, and each document is then whole or
// absent with its picture: one the export put where nothing stood is taken back with its
// picture and the picture's folder, one that replaced an earlier file (the user's picture)
// stays with all its files new. Both documents fail in turn, with and without the earlier
// picture of the other.
TEST_F(CombinedTest, AFailedExportLeavesEachDocumentWithItsPictureOrWithout) {
    std::vector<std::string> pages;
    for (const char *subject : {"first", "second"}) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(subject).Image(zvtest::TinyGif(), 1, 1).Paragraph();
        pages.push_back("all_" + UnidText(RecordMemo(subject, b)) + ".html");
    }
    c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(c.LastStatus, 0);
    std::map<std::string, std::string> pictureOf;  // by page
    for (const std::string &f : Files())
        for (const std::string &page : pages)
            if (f.starts_with(page.substr(0, page.size() - 5) + "/")) pictureOf[page] = f;
    ASSERT_EQ(pictureOf.size(), 2u) << ::testing::PrintToString(Files());
    for (const std::string &failing : pages)
        for (const bool earlier : {false, true}) {
            const std::string &page = failing == pages[0] ? pages[1] : pages[0];
            const std::string &picture = pictureOf[page];
            SCOPED_TRACE("failing: " + failing + (earlier ? ", an earlier picture of the other" : ""));
            ClearOutput();
            ASSERT_EQ(symlink("/dev/full", Path(failing).c_str()), 0);
            if (earlier) {
                fs::create_directories(fs::path(Path(picture)).parent_path());
                zvtest::WriteFile(Path(picture), "the user's");
            }
            c.LastStatus = 0;
            c.ExportToHTML(Path("all.html").c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
            EXPECT_EQ(c.LastStatus, ERR_DISK_FULL);
            const bool newPicture = fs::exists(Path(picture)) && Output(picture) != "the user's";
            EXPECT_EQ(fs::exists(Path(page)), newPicture) << ::testing::PrintToString(Files());
            if (earlier) {
                EXPECT_TRUE(fs::exists(Path(picture)));
            } else if (!newPicture) {
                EXPECT_FALSE(fs::exists(fs::path(Path(picture)).parent_path()));
            }
            EXPECT_FALSE(fs::exists(Path(failing.substr(0, failing.size() - 5))));
        }
}

// Each document's part of the combined page is well formed on its own: what a document
// leaves open (a table without its end, a cell, a hotspot) is closed before the next
// document's bar, and a picture shown by its text beside a table changes nothing.
TEST_F(CombinedTest, EachDocumentsPartOfTheCombinedPageIsWellFormed) {
    zvtest::RecordBuilder picture;
    picture.PabDefinition(1).PabReference(1).Text("picture text ").SharedImage("missing.gif").Text(" by its name");
    picture.Paragraph().TableBegin().TableCell(0, 0, 0, 1440).PabReference(1).Text("first cell");
    picture.TableCell(0, 1, 1440, 2880).PabReference(1).Text("second cell").TableEnd();
    picture.PabReference(1).Text("under the table").Paragraph();
    RecordMemo("picture", picture);
    Memo("ordinary one");
    zvtest::RecordBuilder alt;
    alt.PabDefinition(1).PabReference(1).Text("alt start ").ImageWithoutData().AltText("chart by its text").Paragraph();
    alt.TableBegin().TableCell(0, 0, 0, 1440).PabReference(1).Text("alt cell").TableEnd();
    RecordMemo("alt", alt);
    zvtest::RecordBuilder open;
    open.PabDefinition(1).PabReference(1).Text("open start").Paragraph();
    open.TableBegin().TableCell(0, 0, 0, 1440).PabReference(1).Text("open cell");
    RecordMemo("open", open);
    const zvtest::RenderFixture *damaged = zvtest::FindCorpusBody("damaged-records");
    ASSERT_NE(damaged, nullptr);
    RecordMemo("damaged", damaged->Records());
    Memo("ordinary two");
    // Pictures inline, and pictures left out, when every one shows its text.
    std::vector<std::string> pages;
    for (const char *options : {"Capsule=1 DataImages=Yes", "Capsule=1 ImageHandling=Ignore"}) {
        SCOPED_TRACE(options);
        pages.push_back(Path(std::to_string(pages.size()) + ".html"));
        c.ExportToHTML(pages.back().c_str(), "HTML", options, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(c.LastStatus, 0);
        const std::string page = zvtest::ReadFile(pages.back());
        for (const char *text : {"picture text", "first cell", "second cell", "under the table", "ordinary one",
                                 "alt start", "alt cell", "open start", "open cell", "Damaged records follow",
                                 "ordinary two"})
            EXPECT_NE(page.find(text), std::string::npos) << text;
        // Every closing marker stands outside any table the documents opened.
        for (int r = 1; r <= 6; ++r) {
            const size_t marker = page.find("</div><!--capsuleDoc" + std::to_string(r) + "-->");
            ASSERT_NE(marker, std::string::npos) << r;
            const std::string before = page.substr(0, marker);
            EXPECT_EQ(Count(before, "<table"), Count(before, "</table>")) << r;
        }
    }
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string errors = zvtest::Python(
        "import html5lib, sys\n"
        "for name in sys.argv[1:]:\n"
        "    parser = html5lib.HTMLParser()\n"
        "    parser.parse(open(name, 'rb').read())\n"
        "    for position, code, data in parser.errors:\n"
        "        if code != 'expected-doctype-but-got-start-tag': print(name, position, code, data)\n"
        "print('PARSED')\n",
        pages);
    EXPECT_EQ(errors, "PARSED\n");
}

// The header and footer items frame the table of contents and the combined document.
TEST_F(CombinedTest, HeaderAndFooterFrameTheOutputs) {
    Memo("alpha");
    Memo("beta");
    auto frame = [&](const std::string &text) {
        UNID unid = Memo(Fields{{"Subject", "frame"}}, {Paragraph(text)}, false);
        NOTEID id = 0;
        NSFDbGetNoteInfoByUNID(db.h(), &unid, &id, nullptr, nullptr, nullptr);
        NOTEHANDLE note = 0;
        EXPECT_EQ(NSFNoteOpen(db.h(), id, 0, &note), NOERROR);
        auto *item = new TavixRTItem(&session);
        EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
        return std::make_pair(note, item);
    };
    const auto header = frame("The header"), footer = frame("The footer");
    for (const char *options : {"Capsule=2", "Capsule=1 IncludeTOC=No"}) {
        SCOPED_TRACE(options);
        ClearOutput();
        c.ExportToHTML(Path("all.html").c_str(), "HTML", options, 0, nullptr, header.second, footer.second);
        const std::string page = Output("all.html");
        const size_t top = page.find("The header"), bottom = page.find("The footer");
        ASSERT_NE(top, std::string::npos) << page;
        ASSERT_NE(bottom, std::string::npos) << page;
        for (const char *inside : {"alpha", "beta"}) {
            EXPECT_LT(top, page.find(inside));
            EXPECT_GT(bottom, page.find(inside));
        }
        // The footer's note marker is the export's own: it is no text of the page.
        EXPECT_EQ(page.find("&lt;!--$hNote"), std::string::npos) << page;
        EXPECT_EQ(page.find("<!--$hNote=") != std::string::npos, options[8] == '1') << page;
    }
    for (const auto &f : {header, footer}) {
        delete f.second;
        NSFNoteClose(f.first);
    }
}

// The footer's note marker names the note whose file hotspots follow: a combined message
// carries the footer's files that its hotspots show, as it carries the header's, and no
// other file of that note. The footer's note stays the caller's: the render closes only
// the documents' notes it opened.
TEST_F(CombinedTest, TheFooterBringsTheFilesItShows) {
    Memo("alpha");
    const std::string file = env.path("shown");
    zvtest::WriteFile(file, "shown bytes");
    UNID unid = Memo(Fields{{"Subject", "frame"}}, {[file](TavixRTItem &, TavixRTChunk *chunk) {
                         chunk->AppendFileAttachment(file.c_str(), "shown.txt", 0, nullptr);
                     }},
                     false);
    NOTEID id = 0;
    NSFDbGetNoteInfoByUNID(db.h(), &unid, &id, nullptr, nullptr, nullptr);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(db.h(), id, 0, &note), NOERROR);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db.h(), note, "unshown.txt", "unshown bytes", 13), NOERROR);
    TavixRTItem footer(&session);
    ASSERT_EQ(footer.ConnectBackend(note, "Body", 0), NOERROR);
    c.ExportToMailArchive(Path("all.eml").c_str(), nullptr, "HTML", nullptr, 0, "Capsule=1", 0, nullptr, nullptr,
                          &footer);  // with the footer
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
    ASSERT_EQ(c.LastStatus, 0);
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(AttachmentsOf({Path("all.eml")}), "shown.txt=shown bytes\n");
}

TEST_F(CombinedTest, NothingIsWrittenWithoutEntriesOrASession) {
    c.ExportToHTML(Path("report.html").c_str(), "HTML", "", 0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(c.LastStatus, 0);
    Memo("one");
    ZADLsiSession unready;
    TavixCollection early(&unready);
    early.ExportToHTML(Path("report.html").c_str(), "HTML", "", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(early.LastStatus, 6411);
    EXPECT_EQ(early.LastToolkitStatus, 20013);
    EXPECT_TRUE(Files().empty());
}

// ---- Attachments ----

TEST_F(CombinedTest, TheHtmlOfAnAttachmentExportIsAttachedToTheNote) {
    Memo("one");
    NOTEHANDLE target = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &target), NOERROR);
    const std::string options = "Capsule=0 AttachDBHandle=" + std::to_string(db.h()) +
                                " AttachNoteHandle=" + std::to_string(target);
    const struct {
        std::string options;
        bool attached;
    } cases[] = {{options, true},
                 {"Capsule=0", false},
                 {"Capsule=0 AttachDBHandle=999999 AttachNoteHandle=888888", false},
                 {"Capsule=0 AttachDBHandle=" + std::to_string(db.h()) + " AttachNoteHandle=77", false}};
    std::string attachedLine;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.options);
        LogCapture log;
        c.ExportToHTMLAttachment("page.html", "HTML", k.options.c_str(), 0, nullptr, nullptr, nullptr);
        const std::string product = session.product_name;
        EXPECT_EQ(zvtest::Logged(log, product + ": attached file 'page.html' with length "), k.attached);
        EXPECT_EQ(zvtest::Logged(log, product + ": failed to attach file 'page.html' with length "), !k.attached);
        EXPECT_TRUE(zvtest::Logged(log, " in colli"));
        if (k.attached) attachedLine = log.lines.back();
    }
    // The attachment, under the output file's name, holds the page, as long as logged.
    BLOCKID item{};
    FILEOBJECT object{};
    ASSERT_EQ(FindAttachmentItem(target, "page.html", 9, &item, &object), NOERROR);
    const std::string file = env.path("attached.html");
    ASSERT_EQ(NSFNoteExtractFile(target, item, file.c_str(), nullptr), NOERROR);
    const std::string page = zvtest::ReadFile(file);
    EXPECT_EQ(page.rfind("<html>", 0), 0u) << page;
    EXPECT_NE(page.find("About one"), std::string::npos);
    EXPECT_NE(attachedLine.find("with length " + std::to_string(page.size()) + " at "), std::string::npos)
        << attachedLine << " / " << page.size();

    // A web archive the same way, without a log line.
    LogCapture log;
    c.ExportToWebArchiveAttachment("page.mht", nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                                   nullptr);
    EXPECT_TRUE(log.lines.empty());
    ASSERT_EQ(FindAttachmentItem(target, "page.mht", 8, &item, &object), NOERROR);
    ASSERT_EQ(NSFNoteExtractFile(target, item, file.c_str(), nullptr), NOERROR);
    const std::string message = zvtest::ReadFile(file);
    EXPECT_NE(message.find("MIME-Version: 1.0"), std::string::npos) << message;
    EXPECT_NE(message.find("About one"), std::string::npos) << message;
    EXPECT_TRUE(Files().empty());  // nothing on disk
    NSFNoteClose(target);
}

// A document whose attachment the store no longer gives while it is rendered (saved again,
// deleted or replaced with its file since it was read) is not written without it: under
// Capsule 0 and 2 its own output is not written and the others are, under Capsule 1 the
// combined document is not written, also when a later document (a damaged one, showing an
// attachment it does not hold) fails the conversion for a lesser cause; the export fails
// with the read's status and the log names the document.
TEST_F(CombinedTest, ADocumentWhoseAttachmentTheStoreNoLongerGivesIsNotWritten) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("with a file").Paragraph().FileHotspot("kept.bin").Paragraph();
    const UNID shown = RecordMemo("shown", b, {{"kept.bin", std::string(4000, 'k')}});
    zvtest::RecordBuilder damaged;
    damaged.PabDefinition(1).PabReference(1).Text("damaged").Paragraph().FileHotspot("gone.bin").Paragraph();
    RecordMemo("z damaged", damaged);  // sorted after "shown"
    const UNID plain = Memo("plain");
    for (const char *kind : {"mht", "eml"})
        for (const char *capsule : {"Capsule=0", "Capsule=2", "Capsule=1"}) {
            SCOPED_TRACE(std::string(kind) + " " + capsule);
            ClearOutput();
            c.LastStatus = 0;
            LogCapture log;
            ZVPTestFailReadObject(1, ERR_NOTE_CHANGED);
            ExportArchive(c, Path(std::string("all.") + kind), capsule);
            ZVPTestFailReadObject(0, 0);
            EXPECT_EQ(c.LastStatus, ERR_NOTE_CHANGED);
            EXPECT_TRUE(zvtest::Logged(log, UnidText(shown))) << ::testing::PrintToString(log.lines);
            const std::string own = std::string("all_") + UnidText(shown) + "." + kind,
                              other = std::string("all_") + UnidText(plain) + "." + kind;
            if (std::string(capsule) == "Capsule=1") {
                EXPECT_TRUE(Files().empty()) << ::testing::PrintToString(Files());
                continue;
            }
            const std::vector<std::string> files = Files();
            EXPECT_EQ(std::count(files.begin(), files.end(), own), 0) << ::testing::PrintToString(files);
            EXPECT_NE(Output(other).find("About plain"), std::string::npos) << ::testing::PrintToString(files);
        }
}

// A document of the collection that no longer opens is logged: passed over when deleted
// (the export ends with 0 and writes the others), but failing the export when a table of
// contents lists it (the table would link to no output) or when the system failed to read
// it.
TEST_F(CombinedTest, ADocumentThatNoLongerOpensIsLoggedAndFailsWhatListsIt) {
    const UNID gone = Memo("gone");
    const UNID kept = Memo("kept");
    NOTEID goneId = 0;
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db.h(), &gone, &goneId, nullptr, nullptr, nullptr), NOERROR);
    const struct {
        const char *options;
        STATUS open;
        STATUS status;  // the export's
    } cases[] = {
        {"Capsule=0", ERR_NOT_FOUND, NOERROR},
        {"Capsule=2", ERR_NOT_FOUND, ERR_NOT_FOUND},
        {"Capsule=2 IncludeTOC=No", ERR_NOT_FOUND, NOERROR},
        {"Capsule=0", ERR_IO, ERR_IO},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.options) + " " + std::to_string(k.open));
        ClearOutput();
        c.LastStatus = 0;
        LogCapture log;
        ZVPTestFailNoteOpen(goneId, k.open);
        c.ExportToHTML(Path("all.html").c_str(), "HTML", k.options, 0, nullptr, nullptr, nullptr);
        ZVPTestFailNoteOpen(0, 0);
        EXPECT_EQ(c.LastStatus, k.status);
        EXPECT_TRUE(zvtest::Logged(log, "Document " + UnidText(gone) + " could not be read"))
            << ::testing::PrintToString(log.lines);
        const std::vector<std::string> files = Files();
        EXPECT_EQ(std::count(files.begin(), files.end(), "all_" + UnidText(gone) + ".html"), 0);
        EXPECT_NE(Output("all_" + UnidText(kept) + ".html").find("About kept"), std::string::npos)
            << ::testing::PrintToString(files);
    }
}


// Every export of a collection: the combined ones under each Capsule (without a table of
// contents, which would fail for any document it lists that is not written), and the
// tables. Each writes the file of its kind's extension at the path given.
struct EveryExport {
    std::string name;
    std::function<void(TavixCollection &, const std::string &)> run;
};
std::vector<EveryExport> EveryExportKind() {
    std::vector<EveryExport> all;
    for (const char *capsule : {"Capsule=0", "Capsule=1", "Capsule=2"}) {
        const std::string options = std::string(capsule) + " IncludeTOC=No";
        all.push_back({std::string("mht ") + capsule, [options](TavixCollection &c, const std::string &file) {
                           c.ExportToWebArchive((file + ".mht").c_str(), nullptr, "HTML", nullptr, 0, options.c_str(),
                                                0, nullptr, nullptr, nullptr);
                       }});
        all.push_back({std::string("eml ") + capsule, [options](TavixCollection &c, const std::string &file) {
                           c.ExportToMailArchive((file + ".eml").c_str(), nullptr, "HTML", nullptr, 0,
                                                 options.c_str(), 0, nullptr, nullptr, nullptr);
                       }});
        all.push_back({std::string("html ") + capsule, [options](TavixCollection &c, const std::string &file) {
                           c.ExportToHTML((file + ".html").c_str(), "HTML", options.c_str(), 0, nullptr, nullptr,
                                          nullptr);
                       }});
    }
    all.push_back({"csv", [](TavixCollection &c, const std::string &file) {
                       c.ExportToCSV((file + ".csv").c_str(), "XHTML", "Subject", nullptr, "", 0, nullptr);
                   }});
    all.push_back({"json", [](TavixCollection &c, const std::string &file) {
                       c.ExportToJSON((file + ".json").c_str(), "XHTML", "Subject", nullptr, "", 0, nullptr);
                   }});
    return all;
}

// A document of the collection missing from its database: deleted from the file the
// collection was made from, it is passed over with its line and the export ends with 0;
// missing because another version of the database was renamed over its path since (the
// collection's handle staying open), it fails the export with the status of a document
// changed under its read, which its line names. Either way the other documents are written
// (but for the one combined document of Capsule 1, which a failed export does not keep).
TEST_F(CombinedTest, ADocumentMissingBecauseAnotherFileIsAtThePathFailsTheExport) {
    Memo("first-memo");
    const UNID deleted = Memo("deleted-memo"), replaced = Memo("replaced-memo");
    Memo("last-memo");
    const auto exportEach = [&](STATUS want, const UNID &missing, const std::string &subject,
                                const std::string &cause) {
        for (const EveryExport &k : EveryExportKind()) {
            SCOPED_TRACE(k.name);
            ClearOutput();
            c.LastStatus = c.LastToolkitStatus = 0;
            LogCapture log;
            k.run(c, Path("all"));
            EXPECT_EQ(c.LastStatus, want);
            const std::vector<std::string> lines =
                log.with("Document " + UnidText(missing) + " could not be read and is left out of ");
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines);
            EXPECT_NE(lines[0].find(": " + cause), std::string::npos) << lines[0];
            std::string written;
            for (const std::string &f : Files()) written += Output(f);
            EXPECT_EQ(written.find(subject), std::string::npos) << k.name;
            if (want != NOERROR && k.name.find("Capsule=1") != std::string::npos) continue;
            for (const char *other : {"first-memo", "last-memo"})
                EXPECT_NE(written.find(other), std::string::npos) << other << ": " << ::testing::PrintToString(Files());
        }
    };

    // Deleted from the file the collection was made from.
    NOTEID id = 0;
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db.h(), &deleted, &id, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFNoteDelete(db.h(), id, 0), NOERROR);
    exportEach(NOERROR, deleted, "deleted-memo", "Entry not found");

    // Another version of the database, without "replaced-memo", renamed over the path: the
    // other notes copied with their UNIDs into a file of its own, closed, then renamed.
    ASSERT_EQ(NSFDbCreate(env.path("version.nsf").c_str()), NOERROR);
    DBHANDLE version = 0;
    ASSERT_EQ(NSFDbOpen("version.nsf", &version), NOERROR);
    std::vector<NOTEID> ids;
    ASSERT_EQ(NSFSearch(
                  db.h(), NULLHANDLE, nullptr, 0, NOTE_CLASS_ALL, nullptr,
                  [](void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
                      static_cast<std::vector<NOTEID> *>(ctx)->push_back(match->ID.NoteID);
                      return NOERROR;
                  },
                  &ids, nullptr),
              NOERROR);
    for (const NOTEID note : ids) {
        ORIGINATORID oid{};
        ASSERT_EQ(NSFDbGetNoteInfo(db.h(), note, &oid, nullptr, nullptr), NOERROR);
        if (std::memcmp(&oid.File, &replaced.File, sizeof oid.File) == 0 &&
            std::memcmp(&oid.Note, &replaced.Note, sizeof oid.Note) == 0)
            continue;
        ASSERT_EQ(NSFDbCopyNote(db.h(), nullptr, nullptr, note, version, nullptr, nullptr, 0, nullptr, nullptr),
                  NOERROR);
    }
    NSFDbClose(version);
    ASSERT_EQ(std::rename(env.path("version.nsf").c_str(), env.path("export.nsf").c_str()), 0);
    char changed[128] = "";
    OSLoadString(NULLHANDLE, ERR_NOTE_CHANGED, changed, sizeof changed);
    exportEach(ERR_NOTE_CHANGED, replaced, "replaced-memo", changed);
}

}  // namespace
