// nsftool export and epub: collections of a small database written as CSV and JSON that
// Python's csv and json read back as the documents' item values, and books that epubcheck
// takes; failed exports leave no output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/output_counts.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit_commands_fixture.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::NsftoolWithFileSizeLimit;
using zvtest::ReadFile;
using zvtest::ToolResult;
using zvtest::WriteFile;

bool Exists(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Three memos and a task: texts with a separator, quotes, markup and letters beyond ASCII,
// numbers and a text list; the first memo has a rich-text body.
class ExportCommands : public zvtest::ToolkitCommandTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Nsftool({"create", "docs.nsf"}).code, 0);
        WriteFile(env.path("body.html"), "<h2>Minutes</h2><p>We met on <b>Monday</b>.</p>");
        first = Ok({"import-html", "docs.nsf", "new", "Body", env.path("body.html")});
        Ok({"put", "docs.nsf", first, "Form=Memo", "Subject=Plain subject", "Count=1:number", "Tags=red;green:textlist"});
        Ok({"put", "docs.nsf", "new", "Form=Memo", "Subject=Hello, \"world\" <b>", "Count=2.5:number", "Tags=blue:textlist"});
        const std::string third = Ok({"put", "docs.nsf", "new", "Form=Memo", "Count=-3:number", "Tags=a b;c:textlist"});
        SetText(third, "Subject", "Grüße aus Köln");
        Ok({"put", "docs.nsf", "new", "Form=Task", "Subject=Not a memo", "Count=4:number"});
    }
    // A text item holding text beyond ASCII, in the platform's character set.
    void SetText(const std::string &note, const char *name, const std::string &utf8) {
        char lmbcs[256];
        const WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()),
                                        lmbcs, sizeof lmbcs);
        DBHANDLE db = 0;
        NOTEHANDLE h = 0;
        ASSERT_EQ(NSFDbOpen("docs.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteOpen(db, static_cast<NOTEID>(std::stoul(note)), 0, &h), NOERROR);
        EXPECT_EQ(NSFItemSetText(h, name, lmbcs, length), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(h, 0), NOERROR);
        NSFNoteClose(h);
        NSFDbClose(db);
    }

    std::string first;
};

TEST_F(ExportCommands, CsvAndJsonHoldTheItemValues) {
    const std::string csv = env.path("memos.csv"), json = env.path("memos.json");
    Ok({"export", "docs.nsf", "--csv", csv, "--items", "Subject,Count", "--formula", "Form = \"Memo\"",
        "FieldTitles=Yes", "Charset=UTF-8"});
    EXPECT_EQ(RunPythonScript("python3", R"(import csv, sys
print(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'))), end=''))", csv),
              "[['Subject', 'Count'], ['Plain subject', '1'], ['Hello, \"world\" <b>', '2.5'], "
              "['Grüße aus Köln', '-3']]");
    // The side folder the export makes for pictures of rich-text fields is not left empty.
    EXPECT_FALSE(Exists(env.path("memos_files")));

    Ok({"export", "docs.nsf", "--json", json, "--items", "Subject,Count,Tags"});
    EXPECT_EQ(RunPythonScript("python3", R"(import json, sys
docs = json.loads(open(sys.argv[1], encoding='utf-8').read())['orvin-results']['documents']
print([(d['Subject'], d['Count'], d.get('Tags')) for d in docs], end=''))", json),
              "[('Plain subject', 1, ['red', 'green']), ('Hello, \"world\" <b>', 2.5, 'blue'), "
              "('Grüße aus Köln', -3, ['a b', 'c']), ('Not a memo', 4, None)]");
}

// A key that no call reads is said on stderr, once each, and passed over: the export runs
// as without it. Keys the calls read are not named, whatever their case or numbered form,
// nor a key's look-alike inside another key's quoted value.
TEST_F(ExportCommands, KeysNoCallReadsAreSaidAndPassedOver) {
    const std::string csv = env.path("memos.csv");
    const ToolResult r = Nsftool({"export", "docs.nsf", "--csv", csv, "--items", "Subject", "--formula", "Form = \"Task\"",
                                  "FieldTitle=Yes", "fieldtitles=No", "Separator=caret", "Font3=Arial", "Size2=9",
                                  "dc:title='A FieldTitle=x'", "ObjectName=|two words|", "Sort=No", "Bogus=1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "nsftool: warning: no call reads the key FieldTitle=; it is passed over\n"
              "nsftool: warning: no call reads the key Bogus=; it is passed over\n");
    EXPECT_EQ(ReadFile(csv), "\"Not a memo\"\n");  // no title row: FieldTitle= is no FieldTitles=
}

// A table named without a folder lies in the working folder, and so do the attachments it
// extracts beside it: none goes into the temporary folder.
TEST_F(ExportCommands, ExtractsOfATableNamedWithoutAFolderGoBesideIt) {
    namespace fs = std::filesystem;
    WriteFile(env.path("notes.txt"), "attached words");
    Ok({"attach", "docs.nsf", first, env.path("notes.txt")});
    const std::string out = env.path("out"), temp = env.path("temp");
    fs::create_directories(out);
    fs::create_directories(temp);
    const char *oldTemp = std::getenv("TEMP");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    setenv("TEMP", temp.c_str(), 1);
    const fs::path here = fs::current_path();
    fs::current_path(out);
    const ToolResult r = Nsftool({"export", "docs.nsf", "--csv", "x.csv", "--items", "Subject", "--formula",
                                  "Form = \"Memo\"", "RepeatBy='Attachments'", "SkipExtracts='No'"});
    fs::current_path(here);
    if (oldTemp) setenv("TEMP", savedTemp.c_str(), 1);
    else unsetenv("TEMP");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Exists(out + "/x.csv"));
    std::vector<std::string> extracted;
    for (const auto &e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().filename() == "notes.txt") extracted.push_back(ReadFile(e.path().string()));
    EXPECT_EQ(extracted, std::vector<std::string>{"attached words"});
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(ExportCommands, BooksPassEpubcheck) {
    const std::string collectionBook = env.path("memos.epub"), itemBook = env.path("minutes.epub");
    Ok({"export", "docs.nsf", "--epub", collectionBook, "--all", "RenderWithForm=No", "dc:title='Memos & tasks'"});
    Ok({"epub", "docs.nsf", first, "Body", itemBook, "dc:title=Minutes"});
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Epub, collectionBook, 4);  // three memos and a task
    for (const std::string &book : {collectionBook, itemBook}) {
        const auto entries = zvtest::ListZip(book);
        ASSERT_FALSE(entries.empty()) << book;
        EXPECT_EQ(entries.front().name, "mimetype");
    }
    EXPECT_NE(zvtest::ReadZipEntry(collectionBook, "EPUB/content.opf").find("Memos &amp; tasks"), std::string::npos);
    zvtest::EpubCheck check({collectionBook, itemBook});
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    EXPECT_EQ(check.Problems(collectionBook), "");
    EXPECT_EQ(check.Problems(itemBook), "");
}

// Web archives, mail archives and pages: the table of contents at the name given, and the
// memos' outputs beside it. Without the form "Memo" a memo shows its body alone, and the
// two memos without one render nothing: the export names each in the log and fails. With
// the form every memo is shown through it, its Subject and the body of the one that has it.
TEST_F(ExportCommands, ArchivesAndPagesHoldEveryDocument) {
    const std::string bare = "could not be rendered (it has no form and no Body): Note item not found";
    for (const bool withForm : {false, true}) {
        if (withForm) {
            int formStatus = -1;
            zvtest::RunCommand("NOTES_INI=" + zvtest::ShellQuote(env.ini()) + " " +
                                   zvtest::ShellQuote(ZV_READERDATA_PROGRAM) + " --form docs.nsf >/dev/null 2>&1",
                               &formStatus);
            ASSERT_EQ(formStatus, 0);
        }
        for (const char *kind : {"mht", "eml", "html"}) {
            SCOPED_TRACE(std::string(kind) + (withForm ? " with the form" : " without the form"));
            const std::string folder = env.path(std::string(kind) + (withForm ? "-form" : ""));
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            const std::string out = folder + "/all." + kind;
            const ToolResult r =
                Nsftool({"export", "docs.nsf", std::string("--") + kind, out, "--formula", "Form = \"Memo\""});
            EXPECT_EQ(r.code, withForm ? 0 : 1) << r.err;
            size_t logged = 0;
            for (size_t at = r.err.find(bare); at != std::string::npos; at = r.err.find(bare, at + 1)) ++logged;
            EXPECT_EQ(logged, withForm ? 0u : 2u) << r.err;
            EXPECT_EQ(Exists(out), withForm);
            size_t documents = 0, minutes = 0, subjects = 0;
            for (const auto &e : std::filesystem::directory_iterator(folder)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("all_", 0) != 0 || e.is_directory()) continue;
                ++documents;
                const std::string text = ReadFile(e.path().string());
                minutes += Has(text, "Minutes");
                subjects += Has(text, "Subject:&nbsp;");
            }
            EXPECT_EQ(documents, withForm ? 3u : 1u);
            EXPECT_EQ(minutes, 1u);
            EXPECT_EQ(subjects, withForm ? 3u : 0u);
        }
    }
}

// What a reader takes from each output file of a folder, one block per file: the words
// html5lib shows of the page (of a message: of its HTML part, as Python's email reads it),
// then the bytes (as MD5) of every picture and attached file it carries or names beside it.
constexpr char kOutputsRead[] = R"(import sys, os, hashlib, email, email.policy, html5lib
folder = sys.argv[1]
def md5(data):
    return hashlib.md5(data).hexdigest()
def words(html):
    body = html5lib.parse(html, namespaceHTMLElements=False).find('body')
    return ' '.join(''.join(body.itertext()).split()) if body is not None else ''
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    if not os.path.isfile(path) or name.endswith('.py'):
        continue
    data = open(path, 'rb').read()
    files = []
    if name.endswith('.html'):
        page = data
        tree = html5lib.parse(data, namespaceHTMLElements=False)
        for element in tree.iter():
            target = element.get('src') or element.get('href') or ''
            local = os.path.join(folder, target)
            if target and '://' not in target and not target.startswith('#') and os.path.isfile(local):
                files.append(target.split('/')[-1] + '=' + md5(open(local, 'rb').read()))
    else:
        message = email.message_from_bytes(data, policy=email.policy.default)
        page = message.get_body(('html',)).get_content()
        for part in message.walk():
            if part.get_content_maintype() != 'multipart' and (part.get_filename() or part['Content-ID']):
                files.append((part.get_filename() or 'cid') + '=' + md5(part.get_content() if isinstance(part.get_content(), bytes) else part.get_content().encode()))
    print(name)
    print(words(page))
    print(' '.join(sorted(files)))
)";

// Separate outputs (Capsule=0 and 2) read their database and write nothing into it: a
// copy that may only be read (its folder and file read-only, the export run as another
// account when the test runs as root, whom modes do not stop) gives the same pages and
// messages as a writable copy, with the same words, pictures and attached files, and both
// copies stay byte-equal with nothing left beside them.
TEST_F(ExportCommands, SeparateOutputsLeaveTheDatabaseTheyReadAsItWas) {
    namespace fs = std::filesystem;
    const std::string picture = std::string(ZV_FIXTURES_DIR) + "/render/tiny.png";
    WriteFile(env.path("report.csv"), "region,units\nNorth,410\n");
    int status = -1;
    zvtest::RunCommand("NOTES_INI=" + zvtest::ShellQuote(env.ini()) + " " + zvtest::ShellQuote(ZV_DEMODATA_PROGRAM) +
                           " mail/w.nsf 3 " + zvtest::ShellQuote(picture) + " " +
                           zvtest::ShellQuote(env.path("report.csv")) + " >/dev/null 2>&1",
                       &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(fs::create_directories(env.path("ro")));
    fs::copy_file(env.path("mail/w.nsf"), env.path("ro/r.nsf"));
    const std::string writable = ReadFile(env.path("mail/w.nsf"));
    ASSERT_TRUE(ReadFile(env.path("ro/r.nsf")) == writable);
    zvtest::OpenToOthers(env.dir());
    ASSERT_EQ(chmod(env.path("ro/r.nsf").c_str(), 0444), 0);
    ASSERT_EQ(chmod(env.path("ro").c_str(), 0555), 0);
    WriteFile(env.path("stderr.txt"), "");
    ASSERT_EQ(chmod(env.path("stderr.txt").c_str(), 0666), 0);
    auto folderOf = [](const std::string &folder) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> besideWritable = folderOf(env.path("mail"));

    const struct {
        const char *kind;
        const char *capsule;
    } cases[] = {{"html", "Capsule=0"}, {"eml", "Capsule=0"}, {"mht", "Capsule=2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.capsule);
        const std::string fromWritable = env.path(std::string("w-") + c.kind),
                          fromReadOnly = env.path(std::string("r-") + c.kind);
        ASSERT_EQ(mkdir(fromWritable.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(fromReadOnly.c_str(), 0777), 0);
        ASSERT_EQ(chmod(fromReadOnly.c_str(), 0777), 0);
        auto args = [&](const char *db, const std::string &folder) {
            return std::vector<std::string>{"export", db, std::string("--") + c.kind,
                                            folder + "/all." + c.kind, "--formula", "Form = \"Memo\"", c.capsule};
        };
        Ok(args("mail/w.nsf", fromWritable));
        EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                      const ToolResult r = Nsftool(args("ro/r.nsf", fromReadOnly));
                      return r.code == 0 ? "" : "exit " + std::to_string(r.code) + ": " + r.err;
                  }),
                  "");
        const std::string read = RunPythonScript("python3", kOutputsRead, fromWritable);
        EXPECT_EQ(RunPythonScript("python3", kOutputsRead, fromReadOnly), read);
        // Every memo is there whole: its words, its picture, and every other one's file
        // (which a message carries; a page names it).
        auto count = [&read](const std::string &part) {
            size_t n = 0;
            for (size_t at = read.find(part); at != std::string::npos; at = read.find(part, at + 1)) ++n;
            return n;
        };
        for (const char *part : {"Subject: Quarterly report #1Hello John,Here is Quarterly report #1, as promised.",
                                 "Here is Team meeting notes #2", "Here is Travel plans #3"})
            EXPECT_EQ(count(part), 1u) << part << "\n" << read;
        EXPECT_EQ(count(".png="), c.kind == std::string("html") ? 3u : 0u) << read;
        EXPECT_GE(count("cid="), c.kind == std::string("html") ? 0u : 3u) << read;
        EXPECT_EQ(count("attached file: 'report.csv')") + count("Attached file: 'report.csv')"), 2u) << read;
        EXPECT_EQ(count("report.csv="), c.kind == std::string("html") ? 0u : 2u) << read;
        EXPECT_TRUE(ReadFile(env.path("mail/w.nsf")) == writable) << "the writable copy changed";
        EXPECT_TRUE(ReadFile(env.path("ro/r.nsf")) == writable) << "the read-only copy changed";
        EXPECT_EQ(folderOf(env.path("mail")), besideWritable);
        EXPECT_EQ(folderOf(env.path("ro")), std::vector<std::string>{"r.nsf"});
    }
    chmod(env.path("ro").c_str(), 0755);  // for the clean-up
}

TEST_F(ExportCommands, FailedExportsLeaveNoOutput) {
    // A body whose rendering is longer than a CSV field may be: the export is cut after the
    // document that has it, and the file it began is removed again.
    std::string big = "<p>";
    for (int i = 0; i < 4000; ++i) big += "word" + std::to_string(i) + " ";
    WriteFile(env.path("big.html"), big + "</p>");
    Ok({"import-html", "docs.nsf", first, "Body", env.path("big.html")});
    ASSERT_EQ(mkdir(env.path("out").c_str(), 0755), 0);
    const std::string out = env.path("out/x.csv");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"export", "docs.nsf", "--csv", out, "--items", "Subject,Body[Everything]{H}", "RaiseErrorOnFieldSizeLimit=Yes"},
         1, "cannot export to " + out + ": the operation failed (a CSV field was cut at its size limit)"},
        {{"export", "docs.nsf", "--csv", env.path("out/x.json")}, 2, "has the extension of another format than --csv"},
        {{"export", "docs.nsf", "--json", out, "--formula", "Form = \"None\""}, 1, "docs.nsf: no documents selected"},
        {{"export", "docs.nsf", "--json", out, "--formula", "Form = \""}, 1, "cannot select 'SELECT Form = \"': Formula error"},
        {{"export", "docs.nsf", "--json", out, "--formula", "Form"}, 2, "'SELECT Form' is no selection formula"},
        {{"export", "docs.nsf", "--epub", out, "--view", "No such view"}, 1, "cannot select 'No such view': Entry not found"},
        {{"export", "docs.nsf", "--csv", env.path("none/x.csv")}, 1, "cannot write " + env.path("none/x.csv") + ": no such folder"},
        {{"export", "missing.nsf", "--csv", out}, 1, "missing.nsf: File does not exist"},
        {{"export", "docs.nsf", "--csv", out, "--json", out}, 2, "one of --csv, --json, --epub, --mht, --eml and --html expected"},
        {{"export", "docs.nsf", "--mht", out}, 2, "has the extension of another format than --mht"},
        {{"export", "docs.nsf", "--html", out, "--items", "Subject"}, 2, "--items belongs to --csv and --json"},
        {{"export", "docs.nsf", "--epub", out, "--items", "Subject"}, 2, "--items belongs to --csv and --json"},
        {{"export", "docs.nsf", "--csv", out, "--all", "--view", "V"}, 2, "one of --formula, --view and --all"},
        {{"export", "docs.nsf", "--csv", out, "--sort"}, 2, "unknown option '--sort'"},
        {{"epub", "docs.nsf", first, "Nothing", out}, 1, "item Nothing: Note item not found"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ToolResult r = Nsftool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_FALSE(Exists(out));
    }
    EXPECT_FALSE(Exists(env.path("out/x_files")));

    // A book none of whose documents could be rendered, for the database lacks their form,
    // says so and how to export without the form.
    const std::string book = env.path("out/x.epub");
    const ToolResult noForm = Nsftool({"export", "docs.nsf", "--epub", book, "--all"});
    EXPECT_EQ(noForm.code, 1);
    EXPECT_TRUE(Has(noForm.err, "cannot export to " + book +
                                    ": no document could be rendered: the database lacks the documents' form (add "
                                    "RenderWithForm=No to export each document's Body without it)"))
        << noForm.err;
    EXPECT_FALSE(Exists(book));

    // A file that was there before the export began is not removed by an export that did
    // not get to write it.
    WriteFile(out, "kept");
    EXPECT_EQ(Nsftool({"export", "docs.nsf", "--csv", out, "--formula", "Form = \"None\""}).code, 1);
    EXPECT_EQ(ReadFile(out), "kept");
}

// The combined page and the combined mail archive (Capsule=1) killed by the file size
// limit's signal as they are written, up to the last byte before the rename that puts the
// output at its name: the earlier file at the name stays byte-equal, and what a kill left
// beside it is a temporary or a file the whole export writes too, whole. A limit the output
// fits lets the export finish with the whole output at its name, and the next export leaves
// no temporary. The memo's body makes the outputs larger than the files the database keeps
// beside it while it is open, so that the larger limits stop the output itself.
TEST_F(ExportCommands, AKilledCombinedExportLeavesTheEarlierFileAtItsName) {
    std::string big = "<h2>Minutes</h2><p>";
    for (int i = 0; i < 12000; ++i) big += "word" + std::to_string(i) + " ";
    WriteFile(env.path("big.html"), big + "</p>");
    Ok({"import-html", "docs.nsf", first, "Body", env.path("big.html")});
    int formStatus = -1;
    const std::string addForm = "NOTES_INI=" + zvtest::ShellQuote(env.ini()) + " " +
                                zvtest::ShellQuote(ZV_READERDATA_PROGRAM) + " --form docs.nsf >/dev/null 2>&1";
    zvtest::RunCommand(addForm, &formStatus);
    ASSERT_EQ(formStatus, 0);
    namespace fs = std::filesystem;
    for (const std::string kind : {"html", "eml"}) {
        const std::string name = "all." + kind;
        const std::string folder = env.path("kill-" + kind), reference = env.path("whole-" + kind);
        auto args = [&](const std::string &in) {
            return std::vector<std::string>{"export", "docs.nsf", "--" + kind, in + "/" + name, "--formula",
                                            "Form = \"Memo\"", "Capsule=1"};
        };
        ASSERT_TRUE(fs::create_directories(reference));
        Ok(args(reference));
        const std::string whole = ReadFile(reference + "/" + name);
        ASSERT_TRUE(Has(whole, "Minutes")) << whole;
        // The whole output, which a mail archive writes under its own output note's UNID.
        auto isWhole = [&](const std::string &text) {
            if (kind == "html") return text == whole;
            return text.size() == whole.size() && Has(text, "Minutes") && text.ends_with("_--\n\n");
        };
        const rlim_t size = whole.size();
        // Half the output is more than the database's write-ahead index (32 KiB) takes.
        ASSERT_GT(size / 2, rlim_t{32768});
        for (const rlim_t limit : {rlim_t{1}, size / 2, size - 1, size}) {
            SCOPED_TRACE(name + " at " + std::to_string(limit) + " of " + std::to_string(whole.size()));
            fs::remove_all(folder);
            ASSERT_TRUE(fs::create_directories(folder));
            WriteFile(folder + "/" + name, "the user's");
            const int status = NsftoolWithFileSizeLimit(env.ini(), args(folder), limit);
            if (limit >= whole.size()) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_TRUE(isWhole(ReadFile(folder + "/" + name)));
                continue;
            }
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            EXPECT_EQ(ReadFile(folder + "/" + name), "the user's");
            for (const auto &e : fs::directory_iterator(folder)) {
                const std::string file = e.path().filename().string();
                if (file == name || zvfiles::IsTemporaryName(file)) continue;
                EXPECT_EQ(ReadFile(e.path().string()), ReadFile(reference + "/" + file)) << file;
            }
        }
        Ok(args(folder));
        EXPECT_TRUE(isWhole(ReadFile(folder + "/" + name)));
        for (const auto &e : fs::directory_iterator(folder))
            EXPECT_FALSE(zvfiles::IsTemporaryName(e.path().filename().string())) << e.path();
    }
}

}  // namespace

namespace {

// The user's table at the output name and an earlier file under the name of one extracted
// attachment; an extraction that fails as on a full disk (the file size limit, its signal
// ignored) while the second attachment is written. The export fails with the cause, and the
// user's table and file are byte-equal, with nothing of the export beside them.
TEST_F(ExportCommands, AFailedExtractionLeavesTheUsersTable) {
    WriteFile(env.path("small.txt"), "small file");
    WriteFile(env.path("big1.bin"), std::string(200000, 'b'));
    Ok({"attach", "docs.nsf", first, env.path("small.txt")});
    const std::string second = Ok({"put", "docs.nsf", "new", "Form=Memo", "Subject=Big"});
    Ok({"attach", "docs.nsf", second, env.path("big1.bin")});
    // The big file's name among the extracted files: in the folder of its memo's UNID.
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &db), NOERROR);
    ORIGINATORID oid{};
    NSFDbGetNoteInfo(db, static_cast<NOTEID>(std::stoul(second)), &oid, nullptr, nullptr);
    NSFDbClose(db);
    char unid[33];
    std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    const std::string out = env.path("M");
    std::filesystem::create_directories(out + "/" + unid);
    WriteFile(out + "/x.csv", "the user's table");
    WriteFile(out + "/" + unid + "/big1.bin", "the user's file");
    const auto before = zvtest::FolderContents(out);
    const std::vector<std::string> args{"export", "docs.nsf", "--csv", out + "/x.csv", "--all", "--items", "Subject",
                                        "RepeatBy='attach'", "SkipExtracts='No'"};
    const int status = NsftoolWithFileSizeLimit(env.ini(), args, 100000, false, env.path("errors.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(Has(ReadFile(env.path("errors.txt")), "cannot export to " + out + "/x.csv: File too large"))
        << ReadFile(env.path("errors.txt"));
    EXPECT_EQ(zvtest::FolderContents(out), before);
}

// What the readers find of the files "empty.bin" and "full.txt" in an export's folder, one
// line each, sorted: a file of that name ("file"), a message's part ("part", Python's email,
// with every defect), a page's link to a file beside it ("link", html5lib; "MISSING" when
// it is not there), a book's entry ("entry"), each with the size of the bytes behind it; a
// page that names an attached file without a link ("named"), and every MD5 in a table.
constexpr char kAttachedFilesRead[] = R"(import sys, os, re, csv, json, zipfile, email, email.policy, html5lib
folder = sys.argv[1]
lines = []
def named(name):
    return re.match(r'(empty|full)(-[0-9]+)?[.](bin|txt)$', os.path.basename(name)) is not None
def links(html, base, where):
    tree = html5lib.parse(html, namespaceHTMLElements=False)
    for element in tree.iter():
        target = element.get('href') or element.get('src') or ''
        if named(target) and '://' not in target and not target.startswith('cid:'):
            local = os.path.normpath(os.path.join(base, target))
            size = os.path.getsize(local) if os.path.isfile(local) else 'MISSING'
            lines.append("link %s %s" % (os.path.basename(target), size))
for root, dirs, files in os.walk(folder):
    for name in files:
        path = os.path.join(root, name)
        data = open(path, 'rb').read()
        if name.endswith('.py'):
            continue
        if name.endswith('.eml') or name.endswith('.mht'):
            m = email.message_from_bytes(data, policy=email.policy.default)
            for part in m.walk():
                for d in part.defects:
                    lines.append('DEFECT %s %s' % (name, type(d).__name__))
                filename = part.get_filename() or ''
                if named(filename) and not part.is_multipart():
                    lines.append('part %s %d' % (filename, len(part.get_payload(decode=True) or b'')))
                if part.get_content_type() == 'text/html':
                    links(part.get_content(), root, name)
        elif name.endswith('.html') or name.endswith('.htm'):
            links(data, root, name)
            for shown in re.findall(r"Attached file: '([^']*)'", data.decode('utf-8', 'replace')):
                lines.append('named %s' % shown)
        elif name.endswith('.epub'):
            book = zipfile.ZipFile(path)
            lines.append('book %s %s' % (name, book.testzip()))
            for info in book.infolist():
                if named(info.filename):
                    lines.append('entry %s %d' % (os.path.basename(info.filename), info.file_size))
        elif name.endswith('.csv') or name.endswith('.json'):
            text = data.decode('utf-8')
            def strings(v):
                if isinstance(v, str):
                    yield v
                elif isinstance(v, list):
                    for x in v:
                        yield from strings(x)
                elif isinstance(v, dict):
                    for x in v.values():
                        yield from strings(x)
            if name.endswith('.json'):
                cells = list(strings(json.loads(text)))
            else:
                cells = [c for row in csv.reader(open(path, newline='', encoding='utf-8')) for c in row]
            for cell in cells:
                if re.fullmatch(r'[0-9a-f]{32}', cell):
                    lines.append('md5 %s' % cell)
                elif '<a ' in cell:
                    links(cell, root, name)
        elif named(name):
            lines.append('file %s %d' % (name, len(data)))
print('\n'.join(sorted(lines)))
)";

// An empty attached file is a file of 0 bytes wherever an export puts it, shown by a file
// hotspot or not: extracted, beside a table with its MD5, behind the link of a table's
// rendered body, in a book, and in the pages and messages of the separate and combined
// exports, as each output's reader takes it. Every export succeeds, with one output per
// document.
TEST_F(ExportCommands, AnEmptyAttachmentIsAFileOfNoBytesInEveryOutput) {
    ASSERT_EQ(Nsftool({"create", "c.nsf"}).code, 0);
    WriteFile(env.path("full.txt"), "full words");
    WriteFile(env.path("empty.bin"), "");
    const std::string full = Ok({"put", "c.nsf", "new", "Form=Memo", "Subject=Full"});
    const std::string shown = Ok({"put", "c.nsf", "new", "Form=Memo", "Subject=Shown"});
    const std::string hidden = Ok({"put", "c.nsf", "new", "Form=Memo", "Subject=Hidden"});
    Ok({"attach", "c.nsf", full, env.path("full.txt")});
    Ok({"attach", "c.nsf", shown, env.path("empty.bin")});
    Ok({"attach", "c.nsf", hidden, env.path("empty.bin")});
    for (const std::string &note : {full, shown, hidden}) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Memo " + note + " says \"hi\", then").Paragraph();
        if (note == shown) b.Text("File: ").FileHotspot("empty.bin").Paragraph();
        if (note == full) b.Text("File: ").FileHotspot("full.txt").Paragraph();
        AppendBody("c.nsf", note, b);
    }
    const std::string md5Empty = "d41d8cd98f00b204e9800998ecf8427e";
    ASSERT_EQ(Nsftool({"extract", "c.nsf", shown, "empty.bin", env.path("out.bin")}).code, 0);
    EXPECT_TRUE(Exists(env.path("out.bin")) && ReadFile(env.path("out.bin")).empty());

    struct Case {
        std::vector<std::string> args;  // after the database; the output's name is the folder's and the kind's
        const char *kind;
        zvtest::OutputKind counted;
        const char *extension;  // of the per-document outputs counted in the folder
        size_t outputs;         // rows, objects, chapters or files
        std::vector<std::string> lines;  // what the judge must find, beside no other size
    };
    const std::vector<Case> cases = {
        // By attachment: a row for each file and one for each memo's body written beside
        // (whose page names the files); CSV rows carry the MD5s.
        {{"--csv", "RepeatBy=attach", "SkipExtracts=No", "IncludeHash=Yes"}, "csv", zvtest::OutputKind::CsvRows, "", 6,
         {"file empty.bin 0", "file empty.bin 0", "file full.txt 10", "md5 " + md5Empty, "md5 " + md5Empty,
          "md5 3ce19aca75c008080b41fbc909325149", "named empty.bin", "named full.txt"}},
        {{"--json", "RepeatBy=attach", "SkipExtracts=No", "IncludeHash=Yes"}, "json", zvtest::OutputKind::Json, "", 6,
         {"file empty.bin 0", "file empty.bin 0", "file full.txt 10", "named empty.bin", "named full.txt"}},
        // A rendered body links the files written beside the table.
        {{"--csv", "--items", "Subject,Body=BodyHtml"}, "csv", zvtest::OutputKind::CsvRows, "", 3,
         {"file empty.bin 0", "file full.txt 10", "link empty.bin 0", "link full.txt 10"}},
        {{"--json", "--items", "Subject,Body=BodyHtml"}, "json", zvtest::OutputKind::Json, "", 3,
         {"file empty.bin 0", "file full.txt 10", "link empty.bin 0", "link full.txt 10"}},
        {{"--epub", "RenderWithForm=No"}, "epub", zvtest::OutputKind::Epub, "", 3,
         {"book all.epub None", "entry empty.bin 0", "entry full.txt 10"}},
        // Pages name their files; messages carry them.
        {{"--html", "Capsule=0"}, "html", zvtest::OutputKind::Files, ".html", 3, {"named empty.bin", "named full.txt"}},
        {{"--html", "Capsule=1"}, "html", zvtest::OutputKind::Files, ".html", 1, {"named empty.bin", "named full.txt"}},
        {{"--mht", "Capsule=0"}, "mht", zvtest::OutputKind::Files, ".mht", 3,
         {"part empty.bin 0", "part empty.bin 0", "part full.txt 10"}},
        // One message for them all names the second empty file apart.
        {{"--mht", "Capsule=1"}, "mht", zvtest::OutputKind::Files, ".mht", 1,
         {"part empty-2.bin 0", "part empty.bin 0", "part full.txt 10"}},
        {{"--eml", "Capsule=0"}, "eml", zvtest::OutputKind::Files, ".eml", 3,
         {"part empty.bin 0", "part empty.bin 0", "part full.txt 10"}},
        {{"--eml", "Capsule=1"}, "eml", zvtest::OutputKind::Files, ".eml", 1,
         {"part empty-2.bin 0", "part empty.bin 0", "part full.txt 10"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &k = cases[i];
        std::string trace;
        for (const std::string &a : k.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string folder = env.path("out" + std::to_string(i));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string out = folder + "/all." + k.kind;
        std::vector<std::string> args{"export", "c.nsf", k.args[0], out, "--all"};
        args.insert(args.end(), k.args.begin() + 1, k.args.end());
        const ToolResult r = Nsftool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        // The outputs: rows, objects or chapters of the one file, or files in the folder
        // (one per memo beside the table of contents, or the one combined file).
        EXPECT_EQ(zvtest::OutputCount(k.counted, k.extension[0] ? folder : out, k.extension),
                  std::to_string(k.outputs));
        const std::string read = RunPythonScript("python3", kAttachedFilesRead, folder);
        std::vector<std::string> found;
        for (size_t at = 0; at < read.size();) {
            size_t end = read.find('\n', at);
            if (end == std::string::npos) end = read.size();
            const std::string line = read.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line != "md5 " + std::string(32, '0')) found.push_back(line);
        }
        std::vector<std::string> wanted = k.lines;
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(found, wanted) << read;
    }
}

// An item's book whose save fails at any close of a file of the output folder (the close of
// the book after its rename among them), as the system's fault preload makes it fail: the
// command says why and leaves the user's earlier file, or the whole new book where it had
// replaced it; never no book. (Release build: a sanitizer's runtime must come first in
// LD_PRELOAD.)
TEST_F(ExportCommands, AnItemBookThatFailsAtAnyCloseLeavesTheEarlierFileOrTheNewOne) {
    const std::optional<std::string> preload = zvtest::OptionalBuildPath("ZV_FAULT_PRELOAD");
    if (!preload) GTEST_SKIP() << "this build has no fault preload";
    const std::string out = env.path("out"), book = out + "/item.epub", counts = env.path("counts");
    std::filesystem::create_directories(out);
    // Without a fault the calls are counted (into a file of their own, which a later run
    // would count on from).
    const auto run = [&](const std::string &fault) {
        std::string command = "NOTES_INI=" + zvtest::ShellQuote(env.ini()) + " LD_PRELOAD=" + zvtest::ShellQuote(*preload) +
                              " ZV_FAULT_ROOTS=" + zvtest::ShellQuote(out) +
                              (fault.empty() ? " ZV_FAULT_COUNTS=" + zvtest::ShellQuote(counts) : " ZV_FAULT=" + fault) +
                              " " + zvtest::ShellQuote(ZV_NSFTOOL_PROGRAM) +
                              " epub docs.nsf " + first + " Body " + zvtest::ShellQuote(book) + " 2>" +
                              zvtest::ShellQuote(env.path("stderr.txt"));
        int status = 0;
        zvtest::RunCommand(command, &status);
        return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadFile(env.path("stderr.txt"))};
    };
    const auto isBook = [&] {
        const auto entries = zvtest::ListZip(book);
        return !entries.empty() && entries.front().name == "mimetype";
    };
    WriteFile(book, "the user's");
    ASSERT_EQ(run("").code, 0);
    ASSERT_TRUE(isBook());
    // The preload's counts: one per kind of call (open, tmpfile, write, sync, truncate, rename,
    // link, unlink, mkdir, close), then its rules' marks.
    const std::string counted = ReadFile(counts);
    uint64_t closes = 0;
    ASSERT_GE(counted.size(), 10 * sizeof closes);
    std::memcpy(&closes, counted.data() + 9 * sizeof closes, sizeof closes);
    ASSERT_GT(closes, 0u);
    for (uint64_t n = 1; n <= closes; ++n) {
        SCOPED_TRACE("close " + std::to_string(n));
        WriteFile(book, "the user's");
        const ToolResult r = run("close:" + std::to_string(n) + ":EIO");
        if (r.code == 0) {
            EXPECT_TRUE(isBook());
            continue;
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "cannot write the book " + book + ": the export or conversion failed (Input/output error)"))
            << r.err;
        EXPECT_TRUE(Exists(book) && (ReadFile(book) == "the user's" || isBook()));
    }
}

// A folder the user may not write, holding a file the user may: no temporary can be made
// beside the output, and no export writes the file in place instead. Each kind, and an
// item's book, fails with the cause, and the user's file and folder are as they were.
TEST_F(ExportCommands, NoTemporaryBesideTheOutputFailsEveryKind) {
    zvtest::OpenToOthers(env.dir());
    // The database, its folder and the command's own files are the other account's too.
    ASSERT_EQ(chmod(env.dir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(env.path("docs.nsf").c_str(), 0666), 0);
    for (const char *name : {"stderr.txt", "log.txt"}) {
        WriteFile(env.path(name), "");
        ASSERT_EQ(chmod(env.path(name).c_str(), 0666), 0);
    }
    const std::string folder = env.path("ro");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const struct {
        const char *kind, *name, *option;
    } cases[] = {
        {"--html", "all.html", "Capsule=0"}, {"--html", "all.html", "Capsule=1"}, {"--html", "all.html", "Capsule=2"},
        {"--mht", "all.mht", "Capsule=0"},   {"--mht", "all.mht", "Capsule=1"},   {"--mht", "all.mht", "Capsule=2"},
        {"--eml", "all.eml", "Capsule=0"},   {"--eml", "all.eml", "Capsule=1"},   {"--eml", "all.eml", "Capsule=2"},
        {"--csv", "x.csv", "Charset=UTF-8"}, {"--json", "x.json", "PrettyPrint=Yes"},
        {"--epub", "x.epub", "RenderWithForm=No"},
    };
    for (const char *name : {"all.html", "all.mht", "all.eml", "x.csv", "x.json", "x.epub", "item.epub"}) {
        WriteFile(folder + "/" + name, "the user's");
        ASSERT_EQ(chmod((folder + "/" + name).c_str(), 0666), 0);
    }
    // Not even the owner may write it: a test that runs as root runs the tool as another
    // user, one that does not runs it as itself.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const auto before = zvtest::FolderContents(folder);
    const std::string failed = zvtest::AsUnprivilegedUser([&] {
        std::string problems;
        for (const auto &k : cases) {
            const std::string out = folder + "/" + k.name;
            const ToolResult r = Nsftool({"export", "docs.nsf", k.kind, out, "--formula", "Form = \"Memo\"", k.option});
            if (r.code != 1 || !Has(r.err, "cannot export to " + out + ": Permission denied"))
                problems += std::string(k.kind) + " " + k.option + ": exit " + std::to_string(r.code) + ": " + r.err;
            if (zvtest::FolderContents(folder) != before) problems += std::string(k.kind) + " " + k.option + ": changed\n";
        }
        // An item's book likewise.
        const std::string book = folder + "/item.epub";
        const ToolResult r = Nsftool({"epub", "docs.nsf", first, "Body", book});
        if (r.code != 1 || !Has(r.err, "cannot write the book " + book + ": the export or conversion failed (Permission denied)"))
            problems += "epub: exit " + std::to_string(r.code) + ": " + r.err;
        if (zvtest::FolderContents(folder) != before) problems += "epub: changed\n";
        return problems;
    });
    chmod(folder.c_str(), 0755);  // for the clean-up
    EXPECT_EQ(failed, "");
    EXPECT_EQ(zvtest::FolderContents(folder), before);
}

}  // namespace
