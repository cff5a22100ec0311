// nsftool render: an item as an HTML page and a note as an Internet message, read by
// html5lib and by Python's email; links whose URLs hold any character, read back from
// every output the same; pictures whose files cannot be written.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/output_counts.h"
#include "support/record_builder.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit_commands_fixture.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::ToolResult;
using zvtest::WriteFile;

class RenderCommand : public zvtest::ToolkitCommandTest {};

// Python's email: the defects it finds, then the words of the HTML body.
const char kMessage[] = R"(import sys, email, html5lib
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
defects = [d for part in msg.walk() for d in part.defects]
html = msg.get_body(('html',))
doc = html5lib.parse(html.get_content(), namespaceHTMLElements=False)
body = doc.find('body')
print(len(defects), msg['Subject'], '|', ' '.join(' '.join(body.itertext()).split()), end='')
)";

TEST_F(RenderCommand, AnItemAsAPageAndAsAMessage) {
    ASSERT_EQ(Nsftool({"create", "mail.nsf"}).code, 0);
    WriteFile(env.path("body.html"), "<p>Dear team,</p><p>the <b>figures</b> are in.</p>");
    const std::string id = Ok({"import-html", "mail.nsf", "new", "Body", env.path("body.html")});
    Ok({"put", "mail.nsf", id, "Form=Memo", "Subject=Figures", "From=Alice <alice@example.com>"});

    const std::string page = env.path("memo.html"), message = env.path("memo.eml");
    Ok({"render", "mail.nsf", id, "Body", "--html", page});
    EXPECT_EQ(PageWords(page), "Dear team, the figures are in.");
    Ok({"render", "mail.nsf", id, "Body", "--mime", message});
    EXPECT_EQ(RunPythonScript("python3", kMessage, message), "0 Figures | Dear team, the figures are in.");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"render", "mail.nsf", id, "Missing", "--html", env.path("x.html")}, 1, "item Missing: Note item not found"},
        {{"render", "mail.nsf", id, "Body", "--html", env.path("x.html"), "--mime", env.path("x.eml")}, 2,
         "one of --html and --mime expected"},
        {{"render", "mail.nsf", id, "Body"}, 2, "--html OUT or --mime OUT expected"},
        {{"render", "mail.nsf", id, "--html", env.path("x.html")}, 2, "a database, a note and an item expected"},
        {{"render", "mail.nsf", id, "Body", "--html", env.path("")}, 1, ": is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolResult r = Nsftool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
}

// The URLs of the links an output holds (a page, a message, CSV or JSON by the file's
// extension), percent-decoded and with the host in Unicode, on one line; "FAIL ..." lines
// when its reader refuses it. Pages must be UTF-8 that html5lib parses without errors.
const char kLinks[] = R"(import csv, email, email.policy, html5lib, json, sys, urllib.parse
def refuse(name): raise ValueError('not JSON: ' + name)
def decoded(url):
    p = urllib.parse.urlsplit(url)
    host = (p.hostname or '').encode('ascii').decode('idna')
    netloc = host + (':%d' % p.port if p.port else '')
    return urllib.parse.unquote(urllib.parse.urlunsplit((p.scheme, netloc, p.path, p.query, p.fragment)))
def links(markup, where):
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    doc = parser.parse(markup)
    errors = sorted(set(e[1] for e in parser.errors) - {'expected-doctype-but-got-start-tag', 'expected-closing-tag-but-got-eof'})
    if errors: print('FAIL', where, errors)
    return [decoded(a.get('href')) for a in doc.iter('a') if a.get('href')]
for name in sys.argv[1:]:
    kind = name.rsplit('.', 1)[1]
    try:
        if kind == 'htm':
            found = links(open(name, 'rb').read().decode('utf-8'), name)
        elif kind == 'eml':
            msg = email.message_from_binary_file(open(name, 'rb'), policy=email.policy.strict)
            found = links(msg.get_body(('html',)).get_content(), name)
        elif kind == 'csv':
            rows = list(csv.reader(open(name, newline='', encoding='utf-8')))
            found = [u for row in rows for cell in row if '<' in cell for u in links(cell, name)]
        else:
            value = json.load(open(name, encoding='utf-8'), parse_constant=refuse)
            docs = value[next(iter(value))]['documents']
            found = [u for d in docs for v in d.values() if isinstance(v, str) and '<' in v for u in links(v, name)]
        print(' '.join(found), end='')
    except Exception as e:
        print('FAIL', name, repr(e))
)";

TEST_F(RenderCommand, LinksWithAnyCharacterReadBackAsTheirUrlsFromEveryOutput) {
    const std::string urls[] = {"https://example.org/caf\u00e9",
                                "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/\u043f\u0443\u0442\u044c?q=\u0436#\u044f",
                                "https://example.com/gr\u00fc\u00dfe/\u65e5\u672c?x=\u00fc#\u00e4"};
    std::string page = "<p>";
    for (const std::string &url : urls) page += "<a href=\"" + url + "\">link</a> ";
    ASSERT_EQ(Nsftool({"create", "links.nsf"}).code, 0);
    WriteFile(env.path("links.html"), page + "</p>");
    const std::string id = Ok({"import-html", "links.nsf", "new", "Body", env.path("links.html")});
    Ok({"put", "links.nsf", id, "Form=Memo", "Subject=Links"});

    std::vector<std::string> outputs;
    auto render = [&](const std::string &kind, const std::string &name, std::vector<std::string> options) {
        outputs.push_back(env.path(name));
        std::vector<std::string> args = {"render", "links.nsf", id, "Body", "--" + kind, outputs.back()};
        args.insert(args.end(), options.begin(), options.end());
        Ok(args);
    };
    render("html", "default.htm", {});
    render("html", "utf8.htm", {"Charset=UTF-8"});
    render("html", "translated.htm", {"Translation=Yes", "Charset=UTF-8"});
    render("mime", "default.eml", {});
    render("mime", "latin1.eml", {"Charset=ISO-8859-1"});
    outputs.push_back(env.path("links.csv"));
    Ok({"export", "links.nsf", "--csv", outputs.back(), "--items", "Body", "--all", "Charset=UTF-8"});
    outputs.push_back(env.path("links.json"));
    Ok({"export", "links.nsf", "--json", outputs.back(), "--items", "Body", "--all"});
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvRows, env.path("links.csv"), 1);
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Json, env.path("links.json"), 1);

    const std::string want = urls[0] + " " + urls[1] + " " + urls[2];
    for (const std::string &out : outputs) EXPECT_EQ(RunPythonScript("python3", kLinks, out), want) << out;
}

// A memo whose picture names an image resource the database lacks: the page is written
// whole, with the picture's text in its place, and the render succeeds.
TEST_F(RenderCommand, APictureThatCannotBeWrittenCostsThePageNothingElse) {
    ASSERT_EQ(Nsftool({"create", "mail.nsf"}).code, 0);
    const std::string id = Ok({"put", "mail.nsf", "new", "Form=Memo", "Subject=Picture"});
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before ").SharedImage("missing.gif").Text(" after").Paragraph();
    b.PabReference(1).Text("last paragraph").Paragraph();
    AppendBody("mail.nsf", id, b);

    const std::string page = env.path("picture.html");
    const ToolResult r = Nsftool({"render", "mail.nsf", id, "Body", "--html", page});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(PageWords(page), "before missing.gif after last paragraph");
}

// A page imported by its name alone and rendered to a name alone, each in its own working
// folder: the picture beside the page is stored, and written beside the rendered page.
TEST_F(RenderCommand, NamesWithoutAFolderLieInTheWorkingFolder) {
    static const char kPicture[] =
        "import sys, struct, zlib\n"
        "def chunk(kind, data):\n"
        "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
        "rows = b''.join(b'\\0' + b'\\xff\\x00\\x00' * 4 for _ in range(4))\n"
        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, 0, 0))"
        " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n";
    // The pictures of the page whose files lie beside it, by their sources.
    static const char kBeside[] =
        "import sys, os, urllib.parse, html5lib\n"
        "doc = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)\n"
        "folder = os.path.dirname(sys.argv[1])\n"
        "srcs = [urllib.parse.unquote(i.get('src') or '') for i in doc.iter('img')]\n"
        "print(len(srcs), sum(os.path.isfile(os.path.join(folder, s)) for s in srcs), end='')\n";
    ASSERT_EQ(Nsftool({"create", "mail.nsf"}).code, 0);
    const std::string site = env.path("site"), out = env.path("out");
    ASSERT_EQ(mkdir(site.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    RunPythonScript("python3", kPicture, site + "/logo.png");
    WriteFile(site + "/page.html", "<p>Logo <img src=\"logo.png\" width=\"4\" height=\"4\"> here</p>");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(site.c_str()), 0);
    const ToolResult imported = Nsftool({"import-html", "mail.nsf", "new", "Body", "page.html"});
    ASSERT_EQ(chdir(out.c_str()), 0);
    const std::string id = imported.out.substr(0, imported.out.find('\n'));
    const ToolResult rendered = Nsftool({"render", "mail.nsf", id, "Body", "--html", "memo.html"});
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(rendered.code, 0) << rendered.err;
    EXPECT_FALSE(Has(rendered.out + rendered.err, "inaccessible")) << rendered.out << rendered.err;
    EXPECT_EQ(PageWords(out + "/memo.html"), "Logo here");
    EXPECT_EQ(RunPythonScript("python3", kBeside, out + "/memo.html"), "1 1");
}

// The files a page has beside it: its pictures and the icons it shows get the page's mode
// (a new page's: 0666 less the umask; a replaced page keeps its own), and each is a file
// the page names: a link inside a hotspot shows the hotspot's text and writes no icon. A
// body that is MIME makes no page: the command says so and how it becomes rich text.
TEST_F(RenderCommand, FilesBesideAPageAreThePagesOwn) {
    ASSERT_EQ(Nsftool({"create", "mail.nsf"}).code, 0);
    const std::string id = Ok({"put", "mail.nsf", "new", "Form=Memo", "Subject=Beside"});
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("A picture ").Image(zvtest::TinyGif(), 1, 1).Text(" and a link ");
    b.DocLink(zvtest::MakeNoteLink(1, 2, 3), "Memo").Paragraph();
    b.PabReference(1).Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1);
    b.DocLink(zvtest::MakeNoteLink(1, 2, 0), "View").Text("the view").HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN).Paragraph();
    AppendBody("mail.nsf", id, b);
    const auto modeOf = [](const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
    };
    // Renders into a folder of its own with the umask; the files beside the page, each with
    // its path from the page's folder.
    const std::string out = env.path("out");
    auto render = [&](mode_t mask) {
        const mode_t previous = umask(mask);
        const ToolResult r = Nsftool({"render", "mail.nsf", id, "Body", "--html", out + "/memo.html"});
        umask(previous);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> beside;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(out))
            if (entry.is_regular_file() && entry.path().filename() != "memo.html")
                beside.push_back(std::filesystem::relative(entry.path(), out).string());
        return beside;
    };
    for (const mode_t mask : {mode_t{022}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove_all(out);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        const std::vector<std::string> beside = render(mask);
        const std::string page = zvtest::ReadFile(out + "/memo.html");
        EXPECT_EQ(modeOf(out + "/memo.html"), 0666 & ~mask);
        EXPECT_EQ(beside.size(), 2u);  // the picture and the document link's icon
        for (const std::string &file : beside) {
            EXPECT_EQ(modeOf(out + "/" + file), 0666 & ~mask) << file;
            EXPECT_TRUE(Has(page, "src=\"" + file + "\"")) << file << "\n" << page;
        }
        EXPECT_TRUE(Has(page, "the view")) << page;
    }
    // A page that is replaced keeps its mode, and gives it to its files.
    ASSERT_EQ(chmod((out + "/memo.html").c_str(), 0604), 0);
    for (const std::string &file : render(022)) EXPECT_EQ(modeOf(out + "/" + file), 0604u) << file;
    EXPECT_EQ(modeOf(out + "/memo.html"), 0604u);

    // The note as a MIME mail: no page, and the way to rich text said.
    const std::string message = env.path("mail.eml");
    Ok({"render", "mail.nsf", id, "Body", "--mime", message});
    const std::string mail = ImportedMail("mail.nsf", message);
    ASSERT_NE(mail, "");
    const ToolResult r = Nsftool({"render", "mail.nsf", mail, "Body", "--html", env.path("mime.html")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "the item is MIME, not rich text: 'nsftool import-mime mail.nsf " + mail +
                               "' makes rich text of the note's MIME body"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(env.path("mime.html")));
}

// The files under a folder with their contents (the folders left out).
std::map<std::string, std::string> Files(const std::string &folder) {
    std::map<std::string, std::string> files = zvtest::FolderContents(folder);
    std::erase_if(files, [](const auto &entry) { return entry.first.ends_with('/'); });
    return files;
}

// A page that cannot be written whole (the file size limit stops its write as a full disk
// would, or kills the command): the user's page and the folder are as they were, with no
// picture of the page beside them (a killed command may leave a temporary, which the next
// render into the folder removes).
TEST_F(RenderCommand, APageNotWrittenWholeLeavesTheUsersPage) {
    ASSERT_EQ(Nsftool({"create", "mail.nsf"}).code, 0);
    const std::string id = Ok({"put", "mail.nsf", "new", "Form=Memo", "Subject=Long"});
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("A picture ").Image(zvtest::TinyGif(), 1, 1).Paragraph();
    for (int i = 0; i < 400; ++i) b.PabReference(1).Text("Paragraph " + std::to_string(i) + std::string(200, 'x')).Paragraph();
    AppendBody("mail.nsf", id, b);
    const std::string out = env.path("out"), page = out + "/memo.html";
    const std::vector<std::string> args = {"render", "mail.nsf", id, "Body", "--html", page};
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    Ok(args);
    const rlim_t size = zvtest::ReadFile(page).size();
    ASSERT_GT(size, rlim_t{60000});
    for (const bool killed : {false, true}) {
        for (const rlim_t limit : {rlim_t{1}, size / 2, size - 1}) {
            SCOPED_TRACE(std::string(killed ? "killed" : "full") + " at " + std::to_string(limit));
            std::filesystem::remove_all(out);
            ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
            WriteFile(page, "the user's");
            const auto before = Files(out);
            const int status = zvtest::NsftoolWithFileSizeLimit(env.ini(), args, limit, killed, env.path("errors.txt"));
            if (killed) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
                EXPECT_EQ(zvtest::ReadFile(page), "the user's");
                for (const auto &e : std::filesystem::recursive_directory_iterator(out)) {
                    if (e.is_regular_file() && e.path() != page) {
                        EXPECT_TRUE(zvfiles::IsTemporaryName(e.path().filename().string())) << e.path();
                    }
                }
                Ok(args);
                for (const auto &e : std::filesystem::recursive_directory_iterator(out))
                    EXPECT_FALSE(zvfiles::IsTemporaryName(e.path().filename().string())) << e.path();
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            // The file of its errors has the same limit.
            if (limit > 200) {
                EXPECT_TRUE(Has(zvtest::ReadFile(env.path("errors.txt")), "cannot write " + page + ": File too large"))
                    << zvtest::ReadFile(env.path("errors.txt"));
            }
            EXPECT_EQ(Files(out), before);
        }
    }
}

}  // namespace
