// The render corpus's bodies as documents of a collection, exported as separate pages,
// web archives and mail archives: each document the page export renders whole comes out
// of every combined kind with the same words and the same pictures, and the database read
// is left as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "combined_fixture.h"
#include "fixtures/render/corpus.h"

namespace zvcombinedcorpus {

using zvtest::CombinedTest;
using zvtest::UnidText;
namespace fs = std::filesystem;

// Per output file: "FILE <name>", "WORDS <words>" and "PICTURE <sha1 or what is missing>"
// for each picture in page order (link icons apart), then "END". Pages are read from their files and their
// pictures from beside them; messages through Python's email, their pictures from the
// parts that their "cid:" or location names.
constexpr char kReader[] = R"(import sys, os, re, email, email.policy, hashlib, base64, html.parser
from urllib.parse import unquote
class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.words, self.images, self.skip = [], [], 0
    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style', 'title'): self.skip += 1
        if tag == 'img': self.images.append((dict(attrs).get('src') or '', dict(attrs).get('alt') or ''))
    def handle_endtag(self, tag):
        if tag in ('script', 'style', 'title') and self.skip: self.skip -= 1
    def handle_data(self, data):
        if not self.skip: self.words.extend(data.split())
def digest(data): return hashlib.sha1(data).hexdigest()
def report(name, text, resolve):
    p = Page()
    p.feed(text)
    print('FILE', name)
    print('WORDS', ' '.join(p.words))
    for src, alt in p.images:
        if alt.endswith(' icon'): continue  # the server's link icons, not the document's pictures
        if src.startswith('data:'):
            print('PICTURE', digest(base64.b64decode(src.split(',', 1)[1])))
        elif re.match(r'^[a-z]+://', src):
            print('PICTURE', src)
        else:
            print('PICTURE', resolve(src))
    print('END')
for name in sys.argv[1:]:
    raw = open(name, 'rb').read()
    if name.endswith('.html'):
        m = re.search(rb'charset="?([A-Za-z0-9_-]+)', raw)
        text = raw.decode(m.group(1).decode() if m else 'utf-8', 'replace')
        def resolve(src, base=os.path.dirname(name)):
            path = os.path.join(base, unquote(src))
            return digest(open(path, 'rb').read()) if os.path.isfile(path) else 'missing ' + src
        report(name, text, resolve)
        continue
    m = email.message_from_bytes(raw, policy=email.policy.default)
    parts, html = {}, ''
    for p in m.walk():
        if p.is_multipart(): continue
        if p.get_content_type() == 'text/html' and not html:
            html = p.get_content()
            continue
        data = p.get_payload(decode=True) or b''
        if p.get('Content-ID'): parts['cid:' + str(p['Content-ID']).strip().strip('<>')] = data
        if p.get('Content-Location'): parts[str(p['Content-Location']).strip()] = data
    report(name, html, lambda src: digest(parts[src]) if src in parts else 'missing ' + src)
)";

// One output file reduced to what can be compared across the kinds. The script splits the text at
// white space and joins it with single blanks, so line folding and indentation make no difference.
// A picture is the SHA-1 of its bytes whether it came from a data: URL, a file or a message part;
// one with a web address is that address, and one not found is "missing" and its source.
struct Reading {
    std::string words;
    std::vector<std::string> pictures;
};

// What each output file shows, by the document's UNID (found in its file name).
std::map<std::string, Reading> ReadOutputs(const std::vector<std::string> &files, const std::vector<UNID> &unids) {
    std::map<std::string, Reading> out;
    const std::string text = zvtest::Python(kReader, files);
    std::string current;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // The last line may end without a newline; taking the end of the text then also ends the
        // loop, as from moves past it.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line.starts_with("FILE ")) {
            // A file whose name holds none of the UNIDs leaves this empty, and its words and
            // pictures are dropped instead of being added to the document before it.
            current.clear();
            for (const UNID &u : unids)
                if (fs::path(line.substr(5)).filename().string().find(UnidText(u)) != std::string::npos)
                    current = UnidText(u);
        } else if (line.starts_with("WORDS ") && !current.empty()) {
            out[current].words = line.substr(6);
        } else if (line.starts_with("PICTURE ") && !current.empty()) {
            out[current].pictures.push_back(line.substr(8));
        } else if (line.starts_with("Traceback") || line.find("Error") != std::string::npos) {
            // The position is already past the offending line, so the excerpt begins up to 2000
            // characters before it and runs on after it, to show both the start and the end of a
            // traceback. Words of a known document that contain "Error" do not get here, because
            // the WORDS branch takes them first.
            ADD_FAILURE() << text.substr(from > 2000 ? from - 2000 : 0, 4000);
            break;
        }
    }
    return out;
}

TEST_F(CombinedTest, CorpusDocumentsComeOutWholeInEveryCombinedKind) {
    // The outputs can only be read back through the Python script, so without it there is nothing
    // to compare.
    if (!zvtest::HavePython()) GTEST_SKIP() << "python3 missing";
    std::vector<UNID> unids;
    std::map<std::string, std::string> names;  // the corpus body of each UNID
    // Each body twice: through the memo form, and as it is (a form the database lacks).
    for (const char *form : {"Memo", "Corpus"})
        for (const zvtest::RenderFixture &f : zvtest::RenderCorpus()) {
            NOTEHANDLE note = 0;
            ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
            NSFItemSetText(note, "Form", form, static_cast<WORD>(std::strlen(form)));
            NSFItemSetText(note, "Subject", f.name.data(), static_cast<WORD>(f.name.size()));
            Put(note, "Body", f.Records());
            // Appends a prepared item value without its first two bytes, as the type is passed on
            // its own. The value must be at least two bytes long, or the length would wrap around.
            auto append = [note](const char *name, WORD type, const zvtest::Bytes &value) {
                EXPECT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(std::strlen(name)), type, value.data() + 2,
                                        static_cast<DWORD>(value.size() - 2)),
                          NOERROR);
            };
            if (!f.faces.empty()) append("$Fonts", TYPE_COMPOSITE, zvtest::FontTableValue(f.faces));
            if (!f.links.empty()) append("$Links", TYPE_NOTELINK_LIST, zvtest::NoteLinkListValue(f.links));
            ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
            // Read after the note is saved: the File and Note parts of the originator ID make up
            // the UNID by which the collection finds the document and by which its output is
            // recognised later.
            ORIGINATORID oid{};
            NSFNoteGetInfo(note, _NOTE_OID, &oid);
            NSFNoteClose(note);
            unids.push_back(UNID{oid.File, oid.Note});
            names[UnidText(unids.back())] = f.name + " (form " + form + ")";
            ASSERT_EQ(c.AddDoc("", "export.nsf", UnidText(unids.back()).c_str()), 1u);
        }
    const std::string source = env.path("export.nsf");
    // Taken once the last note is saved, so any difference found after the exports comes from the
    // exports and not from this set-up.
    const std::string before = zvtest::ReadFile(source);

    struct Kind {
        const char *name;
        const char *file;
    };
    std::map<std::string, std::map<std::string, Reading>> readings;  // by kind
    for (const Kind &k : {Kind{"pages", "all.html"}, Kind{"web archives", "all.mht"}, Kind{"mail archives", "all.eml"}}) {
        SCOPED_TRACE(k.name);
        // Each kind gets a folder of its own, so the listing below holds no output of another
        // kind.
        const std::string folder = Path(k.name);
        fs::create_directories(folder);
        const std::string file = folder + "/" + k.file;
        // Cleared for each kind, so that a failure of one export is not reported again for the
        // next.
        c.LastStatus = 0;
        LogCapture log;
        // Pages have their own export call; both archive kinds go through ExportArchive, which is
        // given the file name with its extension.
        if (std::string(k.file) == "all.html")
            c.ExportToHTML(file.c_str(), "HTML", "Capsule=0", 0, nullptr, nullptr, nullptr);
        else
            ExportArchive(c, file, "Capsule=0");
        EXPECT_EQ(c.LastStatus, 0) << ::testing::PrintToString(log.lines);
        std::vector<std::string> outputs;
        // Pages have their picture files written beside them; the extension keeps those out of the
        // count and away from the reader. With Capsule=0 there is no table of contents either, so
        // one output per document remains.
        for (const std::string &f : Files(folder))
            if (fs::path(f).extension() == fs::path(k.file).extension()) outputs.push_back(folder + "/" + f);
        EXPECT_EQ(outputs.size(), unids.size());
        readings[k.name] = ReadOutputs(outputs, unids);
    }
    // Compared as a plain truth value, so that a failure prints the short message and not two
    // whole databases.
    EXPECT_TRUE(zvtest::ReadFile(source) == before) << "the database read changed";

    const std::map<std::string, Reading> &pages = readings["pages"];
    // The pages are the reference for both archive kinds. A document without a page would simply
    // be skipped by the loops below, so the test stops here if one is lacking.
    ASSERT_EQ(pages.size(), unids.size());
    size_t pictures = 0;
    for (const auto &[unid, page] : pages) {
        pictures += page.pictures.size();
        // A picture missing from the page could be missing from the archives in the same way and
        // compare equal, so the pages are checked on their own first.
        for (const std::string &p : page.pictures) EXPECT_FALSE(p.starts_with("missing")) << names[unid] << ": " << p;
    }
    // Guards against an empty success: if the pages showed no pictures, the comparisons of picture
    // lists below would all pass.
    EXPECT_GT(pictures, 10u) << "the corpus's pictures are in its pages";
    for (const char *kind : {"web archives", "mail archives"}) {
        for (const auto &[unid, page] : pages) {
            SCOPED_TRACE(std::string(kind) + ": " + names[unid]);
            const auto found = readings[kind].find(unid);
            // Has to end the test, since the iterator is dereferenced in the next two checks.
            ASSERT_NE(found, readings[kind].end());
            EXPECT_EQ(found->second.words, page.words);
            // The lists are compared in order and with repeats, so a picture that is swapped with
            // another, doubled or dropped fails as well as one whose bytes changed.
            EXPECT_EQ(found->second.pictures, page.pictures);
        }
    }
}

}  // namespace zvcombinedcorpus
