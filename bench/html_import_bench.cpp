// The whole in-memory HTML import, as a caller makes it through the chunk: AppendHTML with
// an inline text (load, parse, checks, clean-up, the body walk and the records written)
// into the empty item of a new note, next to the parser library's parse of the same bytes
// in the same run, on three kinds of input:
//   - the generated 1 MB and 10 MB mail-like documents;
//   - real pages: the bodies of the UTF-8 ".html" and ".htm" pages under /usr/share/doc (the
//     pages scripts/check-import reads), ordered by the MD5 of their path and concatenated to
//     1 MB and 10 MB (listings in pre, lists in table cells, pages of many styles);
//   - 1,250 and 10,000 nested pre, center and blockquote elements;
//   - pages made of many tables, 1 MB and 10 MB (about 1,800 and 18,000 tables): headings
//     and paragraphs between tables of three to eight rows, every fourth with a table
//     nested in a cell, some with a left margin of their own or inside an indented block,
//     preformatted listings between some.
// The summary gives each one's MB/s, the import's time over the library's parse, the
// import's cost per MB at 10 MB over that at 1 MB (real pages and pages of many tables
// too), and per nesting element the cost per
// level at 10,000 levels over that at 1,250 (the import's and the library parse's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "html_documents.h"
#include "import/html/input_encoding.h"
#include "scratch_data_dir.h"
#include "toolkit/encode/md5.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"

namespace {

using zvbench::HtmlCorpus;

struct Store {
    zvbench::ScratchDataDir dir;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    Store() : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        if (NSFDbCreate("import.nsf") || NSFDbOpen("import.nsf", &db)) std::abort();
    }
    ~Store() {
        session.reset();
        NSFDbClose(db);
    }
};

Store &TheStore() {
    static Store store;
    return store;
}

// A new note of the store with an empty item bound to it; the import goes into its
// default chunk. Made and dropped outside the timing.
struct EmptyItem {
    NOTEHANDLE note = 0;
    std::unique_ptr<TavixRTItem> item;
    explicit EmptyItem(Store &store) {
        if (NSFNoteCreate(store.db, &note)) return;
        item = std::make_unique<TavixRTItem>(store.session.get());
        if (item->ConnectBackend(note, "Body", 1) || !item->default_chunk) item.reset();
    }
    ~EmptyItem() {
        item.reset();
        if (note) NSFNoteClose(note);
    }
};

void ImportBytes(benchmark::State &state, const std::string &html) {
    Store &store = TheStore();
    if (!gHtmlImportEntries.from_inline) {
        state.SkipWithError("this build has no HTML importer");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<EmptyItem>(store);
        if (!target->item) {
            state.SkipWithError("no empty item");
            break;
        }
        state.ResumeTiming();
        const STATUS status = target->item->default_chunk->AppendHTML("IN", html.c_str(), nullptr);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
        if (status) {
            state.SkipWithError(("import status " + std::to_string(status)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void Import(benchmark::State &state) { ImportBytes(state, HtmlCorpus(static_cast<size_t>(state.range(0)))); }

// The text between a page's body start tag and its end tag (or the page's end); the whole
// page when it has no body start tag.
std::string BodyOf(const std::string &page) {
    auto find = [&](const char *tag, size_t from) {
        auto it = std::search(page.begin() + static_cast<std::ptrdiff_t>(from), page.end(), tag, tag + std::strlen(tag),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        return it == page.end() ? std::string::npos : static_cast<size_t>(it - page.begin());
    };
    const size_t open = find("<body", 0);
    if (open == std::string::npos) return page;
    const size_t start = page.find('>', open);
    if (start == std::string::npos) return std::string();
    const size_t end = find("</body", start);
    return page.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The bodies of the UTF-8 pages under /usr/share/doc, ordered by the MD5 of their path.
const std::vector<std::string> &RealBodies() {
    static std::vector<std::string> bodies;
    if (!bodies.empty()) return bodies;
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> pages;  // MD5 of the path, path
    std::error_code error;
    const auto options = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it("/usr/share/doc", options, error), end; !error && it != end;
         it.increment(error)) {
        const std::string path = it->path().string();
        const std::string ext = it->path().extension().string();
        if ((ext != ".html" && ext != ".htm") || !it->is_regular_file(error)) continue;
        char digest[MD5_TEXT_SIZE];
        if (MD5HashFromBuffer(path.data(), static_cast<DWORD>(path.size()), digest)) continue;
        pages.emplace_back(digest, path);
    }
    std::sort(pages.begin(), pages.end());
    for (const auto &page : pages) {
        std::ifstream in(page.second, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string whole = text.str();
        if (!IsUtf8Text(reinterpret_cast<const BYTE *>(whole.data()), whole.size())) continue;
        std::string body = BodyOf(whole);
        if (!body.empty()) bodies.push_back(std::move(body));
    }
    return bodies;
}

// Those bodies in one page of at least that many megabytes (the list repeated when it is
// shorter), made once.
const std::string &RealPages(size_t megabytes) {
    static std::map<size_t, std::string> documents;
    std::string &doc = documents[megabytes];
    if (!doc.empty()) return doc;
    const std::vector<std::string> &bodies = RealBodies();
    doc = "<html><head><title>Pages</title></head><body>\n";
    for (size_t i = 0; !bodies.empty() && doc.size() < (megabytes << 20); ++i) {
        doc += bodies[i % bodies.size()];
        doc += '\n';
    }
    doc += "</body></html>\n";
    return doc;
}

void ImportRealPages(benchmark::State &state) {
    if (RealBodies().empty()) {
        state.SkipWithError("no UTF-8 pages under /usr/share/doc");
        return;
    }
    ImportBytes(state, RealPages(static_cast<size_t>(state.range(0))));
}
void LibraryParseRealPages(benchmark::State &state) {
    if (RealBodies().empty()) {
        state.SkipWithError("no UTF-8 pages under /usr/share/doc");
        return;
    }
    zvbench::LibraryParseBytes(state, RealPages(static_cast<size_t>(state.range(0))));
}

// One unit of a page of many tables (about 0.7 KB; two tables when one is nested).
void AddTablesUnit(std::string &doc, size_t n) {
    char text[256];
    std::snprintf(text, sizeof text, "<h3>Section %zu</h3>\n<p>The figures of section %zu, as the office reported them.</p>\n", n, n);
    doc += text;
    // Some tables have a margin of their own, some stand in an indented block.
    const char *open = n % 3 == 1 ? "<table border=\"1\" style=\"margin-left: 30px\">"
                       : n % 3 == 2 ? "<table cellpadding=\"3\" width=\"80%\">"
                                    : "<table border=\"1\">";
    if (n % 5 == 2) doc += "<div style=\"margin-left: 2em\">";
    doc += open;
    doc += "\n<tr><th>Name</th><th>Count</th><th>Notes</th></tr>\n";
    const size_t rows = 3 + n % 6;
    for (size_t r = 0; r < rows; ++r) {
        std::snprintf(text, sizeof text, "<tr><td>item %zu.%zu</td><td align=\"right\">%zu</td><td>", n, r,
                      (n * 37 + r * 11) % 1000);
        doc += text;
        if (r == 1 && n % 4 == 0)
            doc += "<table border=\"1\"><tr><td>inner a</td><td>inner b</td></tr><tr><td>c</td><td>d</td></tr></table>";
        else
            doc += "<p>checked</p><p>filed</p>";
        doc += "</td></tr>\n";
    }
    doc += "</table>\n";
    if (n % 5 == 2) doc += "</div>\n";
    if (n % 3 == 0) {
        std::snprintf(text, sizeof text, "<pre>total  %zu\nshare  %zu%%\n</pre>\n", n * 7, n % 100);
        doc += text;
    }
}

// A page of at least that many megabytes of such units, made once.
const std::string &TablesPage(size_t megabytes) {
    static std::map<size_t, std::string> documents;
    std::string &doc = documents[megabytes];
    if (!doc.empty()) return doc;
    doc = "<html><head><title>Tables</title></head><body>\n";
    for (size_t n = 0; doc.size() < (megabytes << 20); ++n) AddTablesUnit(doc, n);
    doc += "</body></html>\n";
    return doc;
}

void ImportTables(benchmark::State &state) { ImportBytes(state, TablesPage(static_cast<size_t>(state.range(0)))); }
void LibraryParseTables(benchmark::State &state) {
    zvbench::LibraryParseBytes(state, TablesPage(static_cast<size_t>(state.range(0))));
}

const char *const kNestingElements[] = {"pre", "center", "blockquote"};

// range(1) elements named kNestingElements[range(0)], each inside the one before, each with a
// word of text; made once.
const std::string &NestedPage(size_t element, size_t levels) {
    static std::map<std::pair<size_t, size_t>, std::string> documents;
    std::string &doc = documents[{element, levels}];
    if (!doc.empty()) return doc;
    const std::string name = kNestingElements[element];
    doc = "<html><body>";
    for (size_t i = 0; i < levels; ++i) doc += "<" + name + ">x";
    for (size_t i = 0; i < levels; ++i) doc += "</" + name + ">";
    doc += "</body></html>";
    return doc;
}

void ImportNested(benchmark::State &state) {
    ImportBytes(state, NestedPage(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1))));
}
void LibraryParseNested(benchmark::State &state) {
    zvbench::LibraryParseBytes(state,
                               NestedPage(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1))));
}

BENCHMARK(zvbench::LibraryParse)->Name("LibraryParse")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(Import)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryParseRealPages)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportRealPages)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryParseTables)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportTables)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryParseNested)->ArgsProduct({{0, 1, 2}, {1250, 10000}})->Unit(benchmark::kMillisecond);
BENCHMARK(ImportNested)->ArgsProduct({{0, 1, 2}, {1250, 10000}})->Unit(benchmark::kMillisecond);

// The targets: at most 3 times the library's parse time, a cost per MB at 10 MB at most
// 1.3 times that at 1 MB, and a cost per nesting level at 10,000 levels at most 1.5 times
// that at 1,250.
class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        zvbench::PrintBesidePeer(*this, "LibraryParse", "library parse (same options)", "Import",
                                 "whole import into an item");
        std::printf("\nReal pages:");
        zvbench::PrintBesidePeer(*this, "LibraryParseRealPages", "library parse (same options)", "ImportRealPages",
                                 "whole import into an item");
        std::printf("\nPages of many tables:");
        zvbench::PrintBesidePeer(*this, "LibraryParseTables", "library parse (same options)", "ImportTables",
                                 "whole import into an item");
        std::printf("\n%-24s %14s %14s %16s\n", "nesting", "1,250 MB/s", "10,000 MB/s", "cost per level");
        for (const char *run : {"LibraryParseNested", "ImportNested"}) {
            for (size_t e = 0; e < 3; ++e) {
                const std::string name = std::string(run) + "/" + std::to_string(e) + "/";
                const double few = Rate(name + "1250"), many = Rate(name + "10000");
                const std::string label = std::string(kNestingElements[e]) + (run[0] == 'L' ? " (library parse)" : "");
                std::printf("%-24s %14.3f %14.3f %16.2f\n", label.c_str(), few, many, many > 0 ? few / many : 0.0);
            }
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    // The import and the library's parse take turns, five times each; the summary reads
    // the medians.
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
