// A corpus of memos whose attachments are named to meet: names alike but for case, a name
// equal to another's numbered name in the same memo and across memos ("report-2.csv"
// beside two "report.csv", and "report-2-2.csv"), empty attachments in the middle, at the
// end and two of one name, a file named like another's icon, one document (one UNID) in
// two databases with a picture of its own in each, and an attachment of 20 MB. Every
// output kind writes it into one folder: tables with their extracted files (UNIDAsFolder
// Yes and No, IncludeHash, the fields' files), tables with the fields' pages (with and
// without MD5AsName), combined pages, web archives and mail archives (Capsule 0, 1 and 2,
// the attachments linked to the server or written to disk), the book, and the batch run's
// pages and mails over both databases into one folder. In each: every export ends well;
// every link, row, part and chapter opens the bytes of the attachment or document it
// stands for; every document has its one output; no two files share a name where a
// case-insensitive disk or an archive's reader would take them for one; every MD5 column
// is the digest of the file it names; every book passes epubcheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "collections/collection.h"
#include "support/epub_check.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/session.h"
#include "zuvolinks_program.h"
#include "zvp/note.h"

namespace zvnamescorpus {

namespace fs = std::filesystem;
using zvtest::RecordBuilder;

struct File {
    std::string name;
    std::string bytes;
};

// One memo of the corpus: its subject and its attachments in item order, each shown by a
// file hotspot of its stored name in that order (the n-th hotspot of a name shows the
// memo's n-th attachment of it), and a picture of its own bytes where asked.
struct Pattern {
    std::string subject;
    std::vector<File> files;
    bool picture = false;
};

std::string Large() {
    std::string bytes(20u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// The name patterns of c.nsf, one memo a row; the twin stands in b.nsf too.
std::vector<Pattern> Patterns() {
    return {
        {"Case spellings", {{"Notes.txt", "upper\n"}, {"notes.txt", "lower\n"}, {"NOTES.TXT", "capitals\n"}}},
        {"Numbered after", {{"report.csv", "first report\n"}, {"report.csv", "second report\n"},
                            {"report-2.csv", "own report-2\n"}}},
        {"Numbered before", {{"report-2.csv", "own report-2 first\n"}, {"report.csv", "plain\n"},
                             {"report.csv", "plain again\n"}}},
        {"Twice numbered", {{"report-2-2.csv", "own report-2-2\n"}, {"report-2.csv", "one\n"},
                            {"report-2.csv", "two\n"}, {"report.csv", "three\n"}, {"report.csv", "four\n"}}},
        {"Across memos", {{"report-2.csv", "across\n"}, {"REPORT.csv", "across capitals\n"}}},
        {"Empty in the middle", {{"a.txt", "a\n"}, {"empty.bin", ""}, {"b.txt", "b\n"}}},
        {"Empty at the end", {{"empty.bin", "not empty\n"}, {"e.txt", ""}, {"e.txt", ""}}},
        {"Icon alike", {{"notes.txt", "text beside its icon\n"}, {"Notes.gif", "GIF89a not an icon\n"}}},
        {"Twin", {{"report.csv", "the twin in c.nsf\n"}}, true},
        {"Large", {{"big.bin", Large()}}},
    };
}
const Pattern kTwinInB{"Twin of b.nsf", {{"report.csv", "the twin in b.nsf\n"}}, true};

std::string Md5(const std::string &bytes) {
    char digest[33] = "";
    md5_context context;
    MD5HashPrepare(&context);
    if (!bytes.empty()) MD5HashProcessPartial(&context, bytes.data(), static_cast<DWORD>(bytes.size()));
    MD5HashFinalize(&context, digest);
    return digest;
}

// What the readers find in the outputs, one token a line (tab-separated fields):
//   FILE path | END                   an output read, and its end
//   DOC marker                        a document's marker word in a page's text
//   LINK FILE md5 href | LINK MISSING href | LINK PAGE path | LINK URL href | LINK PART md5 href
//                                     a link of a page, resolved: a local file, a page of the
//                                     export, a URL with a scheme, a part of the message
//   IMG OK|MISSING src                a picture of a page (local or a part)
//   PART name md5                     an attached part of a message (in order)
//   ROW json                          a row of a CSV table, or an object of a JSON list
//   ENTRY name md5                    an entry of a book (in order)
//   CLASH a b                         two names of a folder or a book that readers take for one
// Pages are read by Python's html.parser, messages by its email package, tables by csv and
// json, books by zipfile; names are compared after Unicode case folding (NFC).
constexpr char kJudge[] = R"PY(import sys, os, re, csv, json, hashlib, zipfile, unicodedata, email, email.policy
from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit
MARK = re.compile(r'ZVDOC[BC][0-9]+')
PAGES = ('.html', '.htm', '.xhtml', '.mht', '.eml')
out = []
def emit(*fields): out.append('\t'.join(str(f) for f in fields))
def md5(b): return hashlib.md5(b).hexdigest()
def folded(name): return unicodedata.normalize('NFC', name).casefold()
def clashes(names):
    seen = {}
    for n in names:
        k = folded(n.rstrip('/'))
        if k in seen and seen[k] != n.rstrip('/'): emit('CLASH', seen[k], n)
        seen.setdefault(k, n.rstrip('/'))
class Page(HTMLParser):
    def __init__(self, resolve):
        super().__init__(convert_charrefs=True)
        self.resolve = resolve
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'a' and a.get('href'): self.resolve('LINK', a['href'])
        if tag == 'img' and a.get('src'): self.resolve('IMG', a['src'])
    def handle_data(self, data):
        for m in MARK.findall(data): emit('DOC', m)
def local(folder, kind, url, parts=None):
    if url.startswith('#'): return
    if parts is not None and url.startswith('cid:'):
        data = parts.get(('cid', unquote(url[4:])))
    else:
        data = parts.get(('name', url)) if parts is not None else None
    if data is not None:
        if kind == 'IMG': emit('IMG', 'OK', url)
        else: emit('LINK', 'PART', md5(data), url)
        return
    if urlsplit(url).scheme:
        if kind == 'LINK': emit('LINK', 'URL', url)
        return
    path = os.path.normpath(os.path.join(folder, unquote(url.split('#')[0])))
    if not os.path.isfile(path):
        emit(kind, 'MISSING', url)
    elif kind == 'IMG':
        emit('IMG', 'OK', url)
    elif path.lower().endswith(PAGES):
        emit('LINK', 'PAGE', path)
    else:
        emit('LINK', 'FILE', md5(open(path, 'rb').read()), url)
def page(path, text, parts=None):
    p = Page(lambda kind, url: local(os.path.dirname(path), kind, url, parts))
    p.feed(text)
    p.close()
def message(path):
    # compat32: the same parser, without the header objects a 20 MB part needs none of
    m = email.message_from_binary_file(open(path, 'rb'), policy=email.policy.compat32)
    parts, html = {}, None
    for p in m.walk():
        if p.is_multipart(): continue
        if p.get_content_type() == 'text/html' and html is None and p.get_filename() is None:
            html = (p.get_payload(decode=True) or b'').decode(p.get_content_charset() or 'utf-8', 'replace')
            continue
        data = p.get_payload(decode=True) or b''
        if p['Content-ID']: parts[('cid', str(p['Content-ID']).strip().strip('<>'))] = data
        if p['Content-Location']: parts[('name', str(p['Content-Location']).strip())] = data
        name = p.get_filename()
        if name:
            parts.setdefault(('name', name), data)
            if p.get_content_disposition() == 'attachment': emit('PART', name, md5(data))
    page(path, html or '', parts)
for line in open(sys.argv[1], encoding='utf-8').read().split('\n'):
    if not line: continue
    kind, path = line.split('\t', 1)
    emit('FILE', path)
    if kind == 'page':
        page(path, open(path, 'rb').read().decode('utf-8', 'replace'))
    elif kind == 'mime':
        message(path)
    elif kind == 'csv':
        with open(path, newline='', encoding='utf-8') as f:
            for row in csv.reader(f): emit('ROW', json.dumps(row))
    elif kind == 'json':
        for o in json.loads(open(path, encoding='utf-8').read())['orvin-results']['documents']: emit('ROW', json.dumps(o))
    elif kind == 'folder':
        names = []
        for top, dirs, files in os.walk(path):
            names += [os.path.relpath(os.path.join(top, n), path) + '/' for n in dirs]
            names += [os.path.relpath(os.path.join(top, n), path) for n in files]
        clashes(names)
    elif kind == 'epub':
        book = zipfile.ZipFile(path)
        clashes(book.namelist())
        entries = {i.filename: book.read(i) for i in book.infolist()}
        for name, data in entries.items(): emit('ENTRY', name, md5(data))
        for name, data in entries.items():
            if not name.startswith('EPUB/xhtml/') or not name.endswith('.xhtml'): continue
            emit('FILE', name)
            folder = os.path.dirname(name)
            def resolve(kind, url, folder=folder):
                if url.startswith('#') or urlsplit(url).scheme: return
                target = os.path.normpath(os.path.join(folder, unquote(url.split('#')[0])))
                if kind == 'IMG': emit('IMG', 'OK' if target in entries else 'MISSING', target)
            p = Page(resolve)
            p.feed(data.decode('utf-8'))
            emit('END')
    emit('END')
sys.stdout.write('\n'.join(out) + '\n')
)PY";

// The tokens of one output read by the judge.
struct Read {
    std::string path;
    std::vector<std::vector<std::string>> tokens;
};

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
    return f;
}

// The documents of the corpus: each one's marker with its subject, UNID, database and the
// digests of its attachments in hotspot order.
struct Document {
    std::string subject, unid, database;
    std::vector<std::string> names, files;  // the attachments' stored names and digests
};

class OutputNamesCorpus : public zvtest::AppFixture {
protected:
    OutputNamesCorpus() {
        session_ = new ZADLsiSession();
        session_->InitializeProduct();
        const std::vector<Pattern> patterns = Patterns();
        DBHANDLE c = 0, b = 0;
        EXPECT_EQ(NSFDbCreate(env.path("c.nsf").c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen("c.nsf", &c), NOERROR);
        EXPECT_EQ(NSFDbCreate(env.path("b.nsf").c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen("b.nsf", &b), NOERROR);
        for (size_t i = 0; i < patterns.size(); ++i) {
            const ORIGINATORID oid = Write(c, "c.nsf", "ZVDOCC" + std::to_string(i), patterns[i], nullptr);
            if (patterns[i].subject == "Twin") Write(b, "b.nsf", "ZVDOCB" + std::to_string(i), kTwinInB, &oid);
        }
        NSFDbClose(b);
        NSFDbClose(c);
    }
    ~OutputNamesCorpus() override { delete session_; }

    // Writes the memo into the database (with the originator id given, as the same
    // document as another); its originator id.
    ORIGINATORID Write(DBHANDLE database, const std::string &file, const std::string &marker, const Pattern &p,
                       const ORIGINATORID *same) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(database, &n), NOERROR);
        if (same) NSFNoteSetInfo(n, _NOTE_OID, same);
        RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("Marker " + marker).Paragraph();
        Document &d = documents_[marker];
        for (const File &f : p.files) {
            const std::string path = env.path("file.bin");
            zvtest::WriteFile(path, f.bytes);
            EXPECT_EQ(NSFNoteAttachFile(n, "$FILE", 5, path.c_str(), f.name.c_str(), 0), NOERROR) << f.name;
            body.FileHotspot(f.name).Paragraph();
            d.names.push_back(f.name);
            d.files.push_back(Md5(f.bytes));
        }
        if (p.picture) {
            zvtest::Bytes gif = zvtest::TinyGif();
            gif.insert(gif.end(), marker.begin(), marker.end());  // bytes of its own, past the picture's end
            body.Text("Picture ").Image(gif, 16, 16).Paragraph();
        }
        body.Text("End of memo").Paragraph();
        SentMemo(n, p.subject, body);
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(n, _NOTE_OID, &oid);
        NSFNoteClose(n);
        char unid[33];
        std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0],
                      oid.Note.Innards[1], oid.Note.Innards[0]);
        d.subject = p.subject;
        d.unid = unid;
        d.database = file;
        return oid;
    }

    // The collection of every memo of c.nsf, then the twin of b.nsf.
    void Fill(TavixCollection &collection) {
        collection.AddByFormula("", "c.nsf", "SELECT @All", "");
        collection.AddByFormula("", "b.nsf", "SELECT @All", "SkipChecks=Yes");
        ASSERT_EQ(collection.DocCount, documents_.size());
    }

    std::string Out(const std::string &name) {
        const std::string folder = env.path("out/" + name);
        fs::create_directories(folder);
        return folder;
    }

    // The judge's reading of the outputs (kind and path, a line each).
    std::vector<Read> Judge(const std::vector<std::pair<std::string, std::string>> &outputs) {
        std::string manifest;
        for (const auto &[kind, path] : outputs) manifest += kind + "\t" + path + "\n";
        zvtest::WriteFile(env.path("manifest.txt"), manifest);
        const std::string text = RunPythonScript("python3", kJudge, env.path("manifest.txt"));
        EXPECT_EQ(text.find("Traceback"), std::string::npos) << text;
        std::vector<Read> reads;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f = Fields(line);
            if (f.empty()) continue;
            if (f[0] == "FILE") reads.push_back({f.size() > 1 ? f[1] : "", {}});
            else if (!reads.empty()) reads.back().tokens.push_back(f);
        }
        return reads;
    }

    const std::string &MarkerOfSubject(const std::string &subject) const {
        static const std::string none;
        for (const auto &[marker, d] : documents_)
            if (d.subject == subject) return marker;
        return none;
    }

    ZADLsiSession *session_ = nullptr;
    std::map<std::string, Document> documents_;  // by marker
};

// No two names of a folder or book that a reader would take for one.
void ExpectNoClash(const Read &read) {
    for (const std::vector<std::string> &t : read.tokens)
        if (t[0] == "CLASH") ADD_FAILURE() << read.path << ": " << t[1] << " and " << t[2] << " are one name";
}

// What the outputs show of each document (by marker): the outputs that show it, the files
// and parts its links open (digests, in order), and the attached parts of the messages it
// stands in (a message's parts go to its documents in order).
struct Shown {
    std::set<std::string> outputs;
    std::vector<std::string> links, parts;
};

class Showing {
public:
    Showing(const std::map<std::string, Document> &documents, const std::vector<Read> &reads) {
        for (const Read &r : reads) Add(documents, r);
    }
    const Shown &Of(const std::string &marker) { return shown_[marker]; }

private:
    void Add(const std::map<std::string, Document> &documents, const Read &r) {
        std::string doc;
        std::vector<std::string> docs, parts;
        std::set<std::string> partNames;
        for (const std::vector<std::string> &t : r.tokens) {
            if (t[0] == "DOC") {
                doc = t[1];
                docs.push_back(doc);
                shown_[doc].outputs.insert(r.path);
            } else if (t[0] == "LINK" && (t[1] == "FILE" || t[1] == "PART")) {
                shown_[doc].links.push_back(t[2]);
            } else if ((t[0] == "LINK" || t[0] == "IMG") && t[1] == "MISSING") {
                ADD_FAILURE() << r.path << " names a file that is not there: " << t[2];
            } else if (t[0] == "PART") {
                parts.push_back(t[2]);
                std::string folded = t[1];
                for (char &c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_TRUE(partNames.insert(folded).second) << r.path << ": two parts named " << t[1];
            }
        }
        for (const std::string &d : docs) {
            const auto known = documents.find(d);
            if (known == documents.end()) continue;
            const size_t n = std::min(parts.size(), known->second.files.size());
            shown_[d].parts.insert(shown_[d].parts.end(), parts.begin(), parts.begin() + n);
            parts.erase(parts.begin(), parts.begin() + n);
        }
        EXPECT_TRUE(parts.empty()) << r.path << ": parts that stand for no document's file";
    }
    std::map<std::string, Shown> shown_;
};

// Each document shown by exactly one output; with `links` its links open its files, with
// `parts` its messages carry them.
enum Shows { kLinks = 1, kParts = 2 };
void ExpectEachDocumentsOwn(const std::map<std::string, Document> &documents, const std::vector<Read> &reads,
                            int shows, const std::string &what) {
    SCOPED_TRACE(what);
    Showing showing(documents, reads);
    for (const auto &[marker, d] : documents) {
        SCOPED_TRACE(d.subject + " of " + d.database);
        const Shown &s = showing.Of(marker);
        EXPECT_EQ(s.outputs.size(), 1u);
        if (shows & kLinks) {
            EXPECT_EQ(s.links, d.files);
        }
        if (shows & kParts) {
            EXPECT_EQ(s.parts, d.files);
        }
    }
}

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The rows of an attachment table (CSV: name, position, count, MD5 with `hash`, UNID,
// Subject; JSON: attname, attpos, Subject): every attachment row names a file of its own
// holding the attachment's bytes (and its digest), every document's field row a file of
// its own that shows the document; the fields' files are returned for the judge.
std::vector<std::string> ExpectRowsName(const std::map<std::string, Document> &documents, const Read &table,
                                        const std::string &folder, bool json, bool hash,
                                        const std::function<const std::string &(const std::string &)> &marker) {
    SCOPED_TRACE(table.path);
    std::set<std::string> named;
    std::vector<std::string> fields;
    std::map<std::string, size_t> rows;
    for (const std::vector<std::string> &t : table.tokens) {
        if (t[0] != "ROW") continue;
        std::vector<std::string> cells;
        std::string row = t[1], name, subject, md5;
        size_t position = 0;
        // The judge writes each row as JSON: a list of cells, or an object.
        auto value = [&row](const std::string &key) {
            const size_t at = row.find("\"" + key + "\": ");
            if (at == std::string::npos) return std::string();
            size_t from = at + key.size() + 4;
            if (row[from] != '"') return row.substr(from, row.find_first_of(",}", from) - from);
            std::string text;
            for (size_t i = from + 1; i < row.size() && row[i] != '"'; ++i) text += row[i] == '\\' ? row[++i] : row[i];
            return text;
        };
        if (json) {
            name = value("attname");
            position = std::stoul(value("attpos"));
            subject = value("Subject");
        } else {
            for (size_t i = 1; i < row.size();) {
                std::string cell;
                for (++i; i < row.size() && row[i] != '"'; ++i) cell += row[i] == '\\' ? row[++i] : row[i];
                cells.push_back(cell);
                i = row.find('"', i + 1);
                if (i == std::string::npos) break;
            }
            if (cells.size() < 6) continue;
            name = cells[0];
            position = std::stoul(cells[1]);
            md5 = cells[3];
            subject = cells[5];
        }
        const auto d = documents.find(marker(subject));
        if (d == documents.end()) {
            ADD_FAILURE() << "a row of no document: " << row;
            continue;
        }
        ++rows[d->first];
        EXPECT_TRUE(named.insert(Lower(name)).second) << "two rows name " << name;
        const std::string path = folder + "/" + name;
        if (position <= d->second.files.size()) {
            EXPECT_EQ(Md5(zvtest::ReadFile(path)), d->second.files[position - 1]) << name;
            if (hash) {
                EXPECT_EQ(md5, d->second.files[position - 1]) << name;
            }
        } else {
            fields.push_back(path);
        }
    }
    for (const auto &[m, d] : documents) EXPECT_EQ(rows[m], d.files.size() + 1) << d.subject;
    return fields;
}

TEST_F(OutputNamesCorpus, TablesNameEveryFileOfTheirOwn) {
    TavixCollection collection(session_);
    Fill(collection);
    struct Table {
        std::string name;
        bool json;
        std::string options;
    };
    const std::vector<Table> tables = {
        {"csv-folder", false, "RepeatBy=attach SkipExtracts=No IncludeHash=Yes UNIDAsFolder=Yes"},
        {"csv-prefix", false, "RepeatBy=attach SkipExtracts=No IncludeHash=Yes UNIDAsFolder=No"},
        {"json-folder", true, "RepeatBy=attach SkipExtracts=No UNIDAsFolder=Yes"},
        {"json-prefix", true, "RepeatBy=attach SkipExtracts=No UNIDAsFolder=No"},
    };
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const Table &t : tables) {
        const std::string file = Out(t.name) + (t.json ? "/t.json" : "/t.csv");
        if (t.json)
            collection.ExportToJSON(file.c_str(), "XHTML", "Subject,Body", nullptr, t.options.c_str(), 0, nullptr);
        else
            collection.ExportToCSV(file.c_str(), "XHTML", "Subject,Body", nullptr, t.options.c_str(), 0, nullptr);
        EXPECT_EQ(collection.LastStatus, 0) << t.name;
        outputs.push_back({t.json ? "json" : "csv", file});
        outputs.push_back({"folder", Out(t.name)});
    }
    // The fields' own pages, beside the table: their links to the files.
    for (const char *name : {"pages", "digests"}) {
        const std::string options = std::string("RTFieldsToFiles=Yes") + (name[0] == 'd' ? " MD5AsName=Yes" : "");
        const std::string file = Out(name) + "/t.csv";
        collection.ExportToCSV(file.c_str(), "XHTML", "Subject,Body", nullptr, options.c_str(), 0, nullptr);
        EXPECT_EQ(collection.LastStatus, 0) << name;
        outputs.push_back({"csv", file});
        outputs.push_back({"folder", Out(name)});
    }
    const std::vector<Read> reads = Judge(outputs);
    ASSERT_EQ(reads.size(), outputs.size());
    auto marker = [this](const std::string &subject) -> const std::string & { return MarkerOfSubject(subject); };
    for (size_t i = 0; i < tables.size(); ++i) {
        ExpectNoClash(reads[2 * i + 1]);
        // Each field's file shows its own document.
        std::vector<std::pair<std::string, std::string>> pages;
        for (const std::string &field : ExpectRowsName(documents_, reads[2 * i], Out(tables[i].name), tables[i].json,
                                                       !tables[i].json, marker))
            pages.push_back({"page", field});
        ExpectEachDocumentsOwn(documents_, Judge(pages), 0, reads[2 * i].path + ": the fields' files");
    }
    for (size_t i = tables.size(); i < tables.size() + 2; ++i) {
        ExpectNoClash(reads[2 * i + 1]);
        std::vector<std::pair<std::string, std::string>> fieldPages;
        for (const std::vector<std::string> &t : reads[2 * i].tokens)
            if (t[0] == "ROW") {
                const std::string row = t[1];
                const size_t at = row.rfind("\", \"");
                fieldPages.push_back({"page", row.substr(at + 4, row.size() - at - 6)});
            }
        ExpectEachDocumentsOwn(documents_, Judge(fieldPages), kLinks, reads[2 * i].path);
    }
}

// The combined exports of every kind, each into a folder of its own: each document shown
// once; with the attachments on disk its links open its files, in a message its parts
// carry them, on the server its links name them.
TEST_F(OutputNamesCorpus, CombinedExportsGiveEveryDocumentItsOwnFiles) {
    TavixCollection collection(session_);
    Fill(collection);
    struct Kind {
        const char *name, *extension;
    };
    for (const Kind kind : {Kind{"html", ".html"}, Kind{"mht", ".mht"}, Kind{"eml", ".eml"}})
        for (const int capsule : {0, 1, 2})
            for (const bool disk : {false, true}) {
                const std::string name = std::string(kind.name) + "-" + std::to_string(capsule) + (disk ? "-disk" : "");
                SCOPED_TRACE(name);
                const std::string folder = Out(name), file = folder + "/all" + kind.extension;
                const std::string options =
                    "Capsule=" + std::to_string(capsule) + (disk ? " AttachmentHandling=DISK" : "");
                if (kind.name[0] == 'h')
                    collection.ExportToHTML(file.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
                else if (kind.name[0] == 'm')
                    collection.ExportToWebArchive(file.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0,
                                                  nullptr, nullptr, nullptr);
                else
                    collection.ExportToMailArchive(file.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0,
                                                   nullptr, nullptr, nullptr);
                EXPECT_EQ(collection.LastStatus, 0);
                std::vector<std::pair<std::string, std::string>> outputs{{"folder", folder}};
                for (const auto &e : fs::directory_iterator(folder))
                    if (e.path().extension() == kind.extension)
                        outputs.push_back({kind.name[0] == 'h' ? "page" : "mime", e.path().string()});
                const std::vector<Read> reads = Judge(outputs);
                ASSERT_FALSE(reads.empty());
                ExpectNoClash(reads[0]);
                // Pages without the files on disk name them only.
                const int shows = disk ? kLinks : kind.name[0] == 'h' ? 0 : kParts;
                ExpectEachDocumentsOwn(documents_, std::vector<Read>(reads.begin() + 1, reads.end()), shows, name);
            }
}

// The books, one with the attached files named in the pages and one showing their icons:
// a chapter for each document, its attached files in a folder of its own beside it, in
// order, every icon a page shows in the book, an icon for each name and picture, no two
// entries one name; epubcheck finds nothing wrong.
TEST_F(OutputNamesCorpus, TheBooksGiveEveryEntryItsOwnName) {
    TavixCollection collection(session_);
    Fill(collection);
    const std::string named = Out("book") + "/named.epub", icons = Out("book") + "/icons.epub";
    collection.ExportToEPub(named.c_str(), "", "RenderWithForm=No", 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(collection.LastStatus, 0);
    collection.ExportToEPub(icons.c_str(), "", "RenderWithForm=No AttachmentHandling=Link", 0, nullptr, nullptr,
                            nullptr);
    EXPECT_EQ(collection.LastStatus, 0);
    for (const std::string &book : {named, icons}) {
        SCOPED_TRACE(book);
        const std::vector<Read> reads = Judge({{"epub", book}});
        ASSERT_FALSE(reads.empty());
        ExpectNoClash(reads[0]);
        std::vector<std::pair<std::string, std::string>> entries;  // name and digest, in the book's order
        for (const std::vector<std::string> &t : reads[0].tokens)
            if (t[0] == "ENTRY") entries.push_back({t[1], t[2]});
        const std::vector<Read> chapters(reads.begin() + 1, reads.end());
        ExpectEachDocumentsOwn(documents_, chapters, 0, book);
        // The entries of a chapter's folder: its attached files, then the icons of their
        // names, each name (and picture) once.
        for (const Read &chapter : chapters) {
            std::string marker;
            std::set<std::string> shown;
            for (const std::vector<std::string> &t : chapter.tokens) {
                if (t[0] == "DOC") marker = t[1];
                if (t[0] == "IMG" && t[2].find("/images/") == std::string::npos) shown.insert(t[2]);
            }
            const auto d = documents_.find(marker);
            if (d == documents_.end()) continue;
            SCOPED_TRACE(d->second.subject);
            const std::string folder = chapter.path.substr(0, chapter.path.size() - 6) + "/";
            std::vector<std::string> files, all;
            for (const auto &[name, digest] : entries)
                if (name.rfind(folder, 0) == 0) all.push_back(name), files.push_back(digest);
            const size_t count = d->second.files.size();
            const size_t names = std::set<std::string>(d->second.names.begin(), d->second.names.end()).size();
            EXPECT_EQ(files.size(), count + names);
            files.resize(std::min(files.size(), count));
            EXPECT_EQ(files, d->second.files);
            if (book == icons && all.size() >= count) {
                EXPECT_EQ(shown, std::set<std::string>(all.begin() + count, all.end()));
            }
        }
    }
    zvtest::EpubCheck check({named, icons});
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    EXPECT_EQ(check.Problems(named), "");
    EXPECT_EQ(check.Problems(icons), "");
}

// The batch run over both databases into one folder, as pages, mails and web archives:
// each database's document its own file and folder ("<UNID>-2" for the second, logged with
// both databases), its links opening its files, its message carrying them; a run that
// passes over the documents already exported writes them all into an empty folder.
TEST_F(OutputNamesCorpus, TheBatchRunGivesEachDatabasesDocumentItsOwnFiles) {
    for (const char *format : {"htm", "eml", "mht"}) {
        SCOPED_TRACE(format);
        const std::string folder = Out(std::string("run-") + format), log = env.path(std::string("run-") + format + ".txt");
        // -skip:existing passes over a document whose own file is there: b's twin is not
        // taken for exported by c's file.
        EXPECT_EQ(zvtest::RunZuvolinks(env.ini(), {std::string("-fmt:") + format, "-dir:" + folder + "/", "-scope:all",
                                                   "-skip:existing", "-export", "c.nsf", "b.nsf"},
                                       log, 300),
                  0)
            << zvtest::ReadFile(log);
        const std::string text = zvtest::ReadFile(log);
        const Document &twin = documents_.at(MarkerOfSubject("Twin of b.nsf"));
        const std::string extension = format[0] == 'e' ? ".eml" : ".htm";
        EXPECT_NE(text.find(twin.unid + " of " + env.path("b.nsf") + " is exported as " + twin.unid + "-2" + extension +
                            ": " + twin.unid + extension + " is the document of " + env.path("c.nsf")),
                  std::string::npos)
            << text;
        std::vector<std::pair<std::string, std::string>> outputs{{"folder", folder}};
        for (const auto &e : fs::directory_iterator(folder))
            if (e.path().extension() == extension)
                outputs.push_back({format[0] == 'h' ? "page" : "mime", e.path().string()});
        EXPECT_EQ(outputs.size(), documents_.size() + 1);
        const std::vector<Read> reads = Judge(outputs);
        ASSERT_FALSE(reads.empty());
        ExpectNoClash(reads[0]);
        ExpectEachDocumentsOwn(documents_, std::vector<Read>(reads.begin() + 1, reads.end()),
                               format[0] == 'h' ? kLinks : kParts, format);
    }
}

}  // namespace zvnamescorpus
