// importpage: imports HTML pages into rich text through the chunk, for scripts/check-import
// to compare what was imported with what the page shows.
//
//   importpage words OUTDIR FILE...     imports each file with AppendHTML("FILE", path) into a
//                                       new item of a new note, and writes the item's text to
//                                       OUTDIR/N.txt (N: the file's place in the arguments,
//                                       from 1): the text records in order, made UTF-8, each
//                                       followed by a blank, a line break at each paragraph
//                                       and for each line break inside a text; renders the
//                                       item again into OUTDIR/N.html
//   importpage roundtrip OUTDIR NAME... renders each named body of the HTML check corpus
//                                       to HTML, imports that page in memory
//                                       (AppendHTML("IN", page)) into a new item of the same
//                                       note and renders the new item again, into
//                                       OUTDIR/NAME.first.html and OUTDIR/NAME.second.html
//   importpage pages OUTDIR FILE...     imports each file into a new item of a new note, once
//                                       with AppendHTML("FILE", path) and once in memory
//                                       with AppendHTML("IN", its text), and renders each
//                                       item again, into OUTDIR/N.file.html and
//                                       OUTDIR/N.memory.html (a file holding a NUL byte,
//                                       which a text in memory cannot, is imported from the
//                                       file only)
//   importpage --list                   the corpus's body names, one a line
//
// An imported item that is not valid rich text (tools/cddecode/validity.h) has what is wrong
// with it written beside its other files, in N.problems (words), N.file.problems and
// N.memory.problems (pages) or NAME.problems (roundtrip); no such file is written for a
// valid item. words and pages also write the book of each item imported from a file (its
// EPUB export, as `nsftool epub` writes it), to N.epub (words) or N.file.epub (pages); with
// ZV_IMPORT_BOOK_LIMIT=N in the environment not for files above N bytes.
// Each file or body prints one line as soon as it is done, so that a caller whose run of
// the program ends early knows which input it ended on:
//   words:      "N<TAB>STATUS<TAB>FILE<TAB>MISSING[<TAB>BOOK]", MISSING naming what the import
//               found not available in this build ("Link import; Image import"), or empty
//   pages:      "N<TAB>FILE-STATUS<TAB>MEMORY-STATUS<TAB>FILE[<TAB>BOOK]", a status "-" for an
//               import not made, "failed" for a page that could not be rendered or written
//   BOOK, when the file's import has a book, is the book's file name in OUTDIR.
//   roundtrip:  "NAME<TAB>FIRST<TAB>STATE<TAB>DETAIL", FIRST "rendered" or "partial" (the
//               first render passed over records it has no renderer for; such a page is
//               still imported), STATE "imported" (DETAIL: the import's status 0),
//               "refused" (DETAIL: the import's status), "skipped" (no first page: no
//               render entry, or a failed render; FIRST "-") or "failed" (DETAIL says what).
// With ZV_IMPORT_KEEP_FONTS=1 in the environment the importer's scan keeps every font element
// as written (ParseTestKeepEveryFont), the parser's memory bound lifted, so that
// scripts/check-import compares an import with one the scan left as it was; pages then imports
// each file from the file only.
// Exit status: 0 when every input was handled, 1 when a file could not be written or a
// render failed, 2 for bad arguments, 3 when the build has no HTML importer.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/render/corpus.h"
#include "import/html/parse_input.h"
#include "import/html/parser_memory.h"
#include "render/html/render_kit.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/pool.h"
#include "tools/cddecode/validity.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/testhooks.h"

namespace {

// The property string render_corpus renders HTML pages with.
constexpr char kRenderProperties[] = "Translation=Yes Charset=UTF-8";
// The parser's memory bound while the scan keeps every font.
constexpr size_t kKeptFontsParseLimit = size_t{4} << 30;
// Name of the item the import writes: a page's in a note of its own, a corpus body's beside
// the body.
constexpr char kPageItem[] = "Body";
constexpr char kRoundTripItem[] = "Imported";
// Bytes of a text record's header before its characters (signature word, length, font).
constexpr DWORD kTextHeader = 8;

// The stream driver counts the records it passed over for want of a renderer and, at debug
// level 3, logs the count at the end of the render: such a first page is not whole.
constexpr char kDebugIni[] = "ZuvoDebug=3\nServerName=CN=Render/O=Test\n";

void Line(const std::string &first, const std::string &second, const std::string &third, const std::string &fourth,
          const std::string &fifth = "") {
    std::printf("%s\t%s\t%s\t%s", first.c_str(), second.c_str(), third.c_str(), fourth.c_str());
    if (!fifth.empty()) std::printf("\t%s", fifth.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// Table records: a span's content lies in its last row and column (the corner cell stands
// for the whole span), while a reader sees it at the span's first row and column.
constexpr WORD kTableBegin = 0xA3, kTableCell = 0xA4, kTableEnd = 0xA5, kNestedTableBegin = 0xCF,
               kNestedTableCell = 0xD0, kNestedTableEnd = 0xD1;
bool IsTableBegin(WORD s) { return s == kTableBegin || s == kNestedTableBegin; }
bool IsTableCell(WORD s) { return s == kTableCell || s == kNestedTableCell; }
bool IsTableEnd(WORD s) { return s == kTableEnd || s == kNestedTableEnd; }

std::string RecordText(const record_storage *n) {
    const auto *view = static_cast<const text_view *>(n->side);
    std::string text;
    if (view && view->text) text = zvtest::FromLmbcs(std::string_view(view->text, view->length));
    else if (n->data && n->length > kTextHeader)
        text = zvtest::FromLmbcs(
            std::string_view(reinterpret_cast<const char *>(n->data) + kTextHeader, n->length - kTextHeader));
    return text + ' ';
}

// The text from n on: up to the end of the table n lies in (its end record passed) when
// inTable, else to the end of the body. A table's cells are read in the order a reader
// sees them: by the first row, then the first column, of what each cell covers.
std::string TextFrom(body_context *body, record_storage *&n, bool inTable) {
    struct Cell {
        int top = 0, left = 0;
        std::string text;
    };
    std::vector<Cell> cells;
    std::string loose;  // text outside any cell
    auto out = [&]() -> std::string & { return inTable && !cells.empty() ? cells.back().text : loose; };
    while (n) {
        const WORD s = n->signature;
        if (IsTableBegin(s)) {
            n = GetNextCDRecord(body, n);
            out() += TextFrom(body, n, true);
            continue;
        }
        if (inTable && IsTableEnd(s)) {
            n = GetNextCDRecord(body, n);
            break;
        }
        if (inTable && IsTableCell(s)) {
            Cell cell;
            if (n->data && n->length >= 16) {
                const int rowSpan = std::max<int>(n->data[14], 1), columnSpan = std::max<int>(n->data[15], 1);
                cell.top = n->data[2] - rowSpan + 1;
                cell.left = n->data[3] - columnSpan + 1;
            }
            cells.push_back(std::move(cell));
        } else if (s == SIG_CD_PARAGRAPH) {
            out() += '\n';
        } else if (s == SIG_CD_TEXT) {
            out() += RecordText(n);
        }
        n = GetNextCDRecord(body, n);
    }
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell &a, const Cell &b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    for (const Cell &cell : cells) loose += cell.text;
    return loose;
}

// The stored item's text: each text record made UTF-8 and followed by a blank, a line
// break at each paragraph, table cells in the order a reader sees them. Empty when the
// item cannot be loaded.
std::string ItemText(TavixRTItem *item) {
    body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    if (!body) return std::string();
    record_storage *n = GetNextCDRecord(body, nullptr);
    std::string out = TextFrom(body, n, false);
    CleanupBodyContext(item->session, body);
    TavixDeallocatePtr(item->session, body);
    // A NUL inside a text record is a line break.
    std::replace(out.begin(), out.end(), '\0', '\n');
    return out;
}

// What this build lacks for an import: the services an import logged as "<what> is not
// available in this build", each once, joined by "; ".
constexpr char kUnavailable[] = " is not available in this build";

void NoteUnavailable(const char *line, void *missing) {
    const char *at = std::strstr(line, kUnavailable);
    if (!at) return;
    // The service's name follows the program's "Name Task: " prefix.
    const char *start = line;
    for (const char *p = line; p < at; ++p)
        if (p[0] == ':' && p[1] == ' ') start = p + 2;
    const std::string what(start, at);
    auto *text = static_cast<std::string *>(missing);
    if (text->find(what) != std::string::npos) return;
    if (!text->empty()) *text += "; ";
    *text += what;
}

// Binds a new item of that name to the note, imports into it and writes the records back
// to the note. The import's status; 1028 when the item cannot be made.
STATUS ImportInto(ZADLsiSession *session, NOTEHANDLE note, const char *name, const char *source, const char *text,
                  std::unique_ptr<TavixRTItem> *bound) {
    auto item = std::make_unique<TavixRTItem>(session);
    if (item->ConnectBackend(note, name, 1) || !item->IsConnected || !item->default_chunk) return 1028;
    const STATUS status = item->default_chunk->AppendHTML(source, text, nullptr);
    item->Commit();
    *bound = std::move(item);
    return status;
}

// The book of the item imported from the file (its EPUB export) into `stem`.epub, unless
// the file is above ZV_IMPORT_BOOK_LIMIT bytes: the book's file name, "" for none; "failed"
// (said on stderr) when it cannot be written.
std::string ExportBook(TavixRTItem *item, const char *file, const std::string &stem) {
    const char *limit = std::getenv("ZV_IMPORT_BOOK_LIMIT");
    struct stat page {};
    const bool above = limit && *limit &&
                       (::stat(file, &page) != 0 ||
                        static_cast<unsigned long long>(page.st_size) > std::strtoull(limit, nullptr, 10));
    if (above) return "";
    const std::string path = stem + ".epub";
    item->last_error = item->last_status = 0;
    item->ExportToEPub(path.c_str(), "", "", 0, nullptr);
    struct stat written {};
    if (!item->last_error && !item->last_status && ::stat(path.c_str(), &written) == 0 && written.st_size > 0)
        return path.substr(path.rfind('/') + 1);
    std::fprintf(stderr, "importpage: the book %s was not written: %u, %u\n", path.c_str(), item->last_error,
                 item->last_status);
    return "failed";
}

// What makes the imported item of the note invalid rich text, into the file of that path
// (written only when something does); false when it cannot be written.
bool WriteProblems(NOTEHANDLE note, const std::string &path, const char *item = kPageItem) {
    const std::string problems = cddecode::NoteItemProblems(note, item);
    if (problems.empty() || zvtest::WriteWholeFile(path, problems)) return true;
    std::fprintf(stderr, "importpage: cannot write %s\n", path.c_str());
    return false;
}

// A new database in the scratch data directory, open; 0 (said on stderr) when it cannot be
// made.
DBHANDLE NewDatabase(const char *name, const zvtest::ScratchEnv &env) {
    DBHANDLE db = 0;
    if (NSFDbCreate(name) || NSFDbOpen(name, &db)) {
        std::fprintf(stderr, "importpage: no database in %s\n", env.dir().c_str());
        return 0;
    }
    return db;
}

// The item rendered as one HTML page, as render_corpus renders a body.
bool RenderItem(ZADLsiSession *session, TavixRTItem *item, std::string *page, std::string *problem) {
    auto chunk = std::make_unique<TavixRTChunk>(session, item);
    char *text = chunk->GenerateHTML("", "HTML", kRenderProperties, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (text) page->assign(text, session->text_length);
    TavixDeallocatePtr(session, text);
    if (chunk->status) *problem = "render status " + std::to_string(chunk->status);
    else if (page->empty()) *problem = "nothing was rendered";
    return problem->empty();
}

// The item rendered as one HTML page into a file: pages of any length (the text a render
// returns holds 64 KB at most).
bool RenderItemToFile(ZADLsiSession *session, TavixRTItem *item, const std::string &path) {
    zvfiles::WholeFile page;
    FILE *file = page.Begin(path) == 0 ? page.Stream() : nullptr;
    if (!file) return false;
    auto chunk = std::make_unique<TavixRTChunk>(session, item);
    char *text = chunk->GenerateHTML("", "HTML", kRenderProperties, 0, nullptr, file, nullptr, nullptr);
    TavixDeallocatePtr(session, text);
    const bool written = std::ftell(file) > 0;
    return page.Commit() == 0 && written && !chunk->status;
}

// The file imported into a new note as `source` says ("FILE" the path, "IN" its text), the
// item rendered into `stem`.html, what makes it invalid rich text into `stem`.problems, with
// book (for an import from a file) the item's book (ExportBook, its file name into *bookName),
// and with itemText the item's text (ItemText) into it: the import's status, or "failed".
std::string ImportAndRender(ZADLsiSession *session, DBHANDLE db, const char *source, const char *text,
                            const std::string &stem, bool book, std::string *bookName,
                            std::string *itemText = nullptr) {
    NOTEHANDLE note = 0;
    if (NSFNoteCreate(db, &note)) {
        std::fprintf(stderr, "importpage: no note for %s\n", stem.c_str());
        return "failed";
    }
    std::unique_ptr<TavixRTItem> item;
    const STATUS status = ImportInto(session, note, kPageItem, source, text, &item);
    if (itemText && item) *itemText = ItemText(item.get());
    const std::string out = stem + ".html";
    bool rendered = false;
    if (!status && !WriteProblems(note, stem + ".problems")) {
        item.reset();
        NSFNoteClose(note);
        return "failed";
    }
    if (!status) {
        // Bound anew, as a reader of the saved item would find it.
        item = std::make_unique<TavixRTItem>(session);
        rendered = !item->ConnectBackend(note, kPageItem, 0) && item->IsConnected &&
                   RenderItemToFile(session, item.get(), out);
        if (rendered && book) {
            *bookName = ExportBook(item.get(), text, stem);
            rendered = *bookName != "failed";
        }
    }
    item.reset();
    NSFNoteClose(note);
    return status || rendered ? std::to_string(status) : "failed";
}

int Words(const std::string &outDir, int count, char **files) {
    zvtest::ScratchEnv env;
    auto session = std::make_unique<ZADLsiSession>();
    session->InitializeProduct();
    const DBHANDLE db = NewDatabase("import.nsf", env);
    if (!db) return 1;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i + 1);
        std::string missing, book, text;
        ZVPTestCaptureLog(&NoteUnavailable, &missing);
        const std::string status =
            ImportAndRender(session.get(), db, "FILE", files[i], outDir + "/" + number, true, &book, &text);
        ZVPTestCaptureLog(nullptr, nullptr);
        if (status == "failed") result = 1;
        if (!zvtest::WriteWholeFile(outDir + "/" + number + ".txt", text)) {
            std::fprintf(stderr, "importpage: cannot write %s/%s.txt\n", outDir.c_str(), number.c_str());
            result = 1;
        }
        Line(number, status, files[i], missing, book);
    }
    NSFDbClose(db);
    return result;
}

int Pages(const std::string &outDir, int count, char **files, bool fileOnly) {
    zvtest::ScratchEnv env;
    auto session = std::make_unique<ZADLsiSession>();
    session->InitializeProduct();
    const DBHANDLE db = NewDatabase("pages.nsf", env);
    if (!db) return 1;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const std::string stem = outDir + "/" + std::to_string(i + 1);
        // The import with every font kept is compared with the other; the other's book
        // stands for both.
        std::string book;
        const std::string fromFile =
            ImportAndRender(session.get(), db, "FILE", files[i], stem + ".file", !fileOnly, &book);
        const std::string text = zvtest::ReadFile(files[i]);
        const bool holdsNul = text.find('\0') != std::string::npos;
        std::string unused;
        const std::string inMemory =
            holdsNul || fileOnly
                ? "-"
                : ImportAndRender(session.get(), db, "IN", text.c_str(), stem + ".memory", false, &unused);
        if (fromFile == "failed" || inMemory == "failed") result = 1;
        Line(std::to_string(i + 1), fromFile, inMemory, files[i], book);
    }
    NSFDbClose(db);
    return result;
}

// One corpus body there and back; false when something failed.
bool RoundTrip(const zvtest::RenderFixture &fixture, const std::string &outDir) {
    const std::string name = zvtest::CorpusFileName(fixture.name);
    try {
        zvtest::RenderKit kit(fixture, kDebugIni);
        unsigned long skipped = 0;
        ZVPTestCaptureLog(&zvtest::CountSkippedRecords, &skipped);
        const zvtest::RenderResult first = kit.Render("HTML", kRenderProperties, {});
        ZVPTestCaptureLog(nullptr, nullptr);
        if (!first.rendered || first.status || first.text.empty()) {
            Line(name, "-", "skipped", first.rendered ? "the first render failed" : "this build has no render entry");
            return true;
        }
        const std::string kind = skipped ? "partial" : "rendered";
        if (!zvtest::WriteWholeFile(outDir + "/" + name + ".first.html", first.text)) {
            Line(name, kind, "failed", "cannot write the first page");
            return false;
        }
        std::unique_ptr<TavixRTItem> imported;
        const STATUS status =
            ImportInto(kit.session(), kit.note(), kRoundTripItem, "IN", first.text.c_str(), &imported);
        if (status) {
            Line(name, kind, "refused", std::to_string(status));
            return true;
        }
        if (!WriteProblems(kit.note(), outDir + "/" + name + ".problems", kRoundTripItem)) {
            Line(name, kind, "failed", "cannot write the imported item's problems");
            return false;
        }
        // Bound anew, as a reader of the saved item would find it.
        imported = std::make_unique<TavixRTItem>(kit.session());
        if (imported->ConnectBackend(kit.note(), kRoundTripItem, 0) || !imported->IsConnected) {
            Line(name, kind, "failed", "the imported item cannot be bound");
            return false;
        }
        std::string second, problem;
        if (!RenderItem(kit.session(), imported.get(), &second, &problem)) {
            Line(name, kind, "failed", "the imported item: " + problem);
            return false;
        }
        if (!zvtest::WriteWholeFile(outDir + "/" + name + ".second.html", second)) {
            Line(name, kind, "failed", "cannot write the second page");
            return false;
        }
        Line(name, kind, "imported", "0");
        return true;
    } catch (const std::exception &e) {
        ZVPTestCaptureLog(nullptr, nullptr);
        Line(name, "-", "failed", std::string("the body was not stored: ") + e.what());
        return false;
    }
}

int RoundTrips(const std::string &outDir, int count, char **names) {
    bool allDone = true;
    for (int i = 0; i < count; ++i) {
        const zvtest::RenderFixture *fixture = zvtest::FindCorpusBody(names[i]);
        if (!fixture) {
            std::fprintf(stderr, "importpage: no corpus body named %s\n", names[i]);
            return 2;
        }
        allDone = RoundTrip(*fixture, outDir) && allDone;
    }
    return allDone ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: importpage words OUTDIR FILE... | importpage pages OUTDIR FILE... | "
                 "importpage roundtrip OUTDIR NAME... | importpage --list\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const zvtest::RenderFixture &f : zvtest::RenderCorpus())
            std::printf("%s\n", zvtest::CorpusFileName(f.name).c_str());
        return 0;
    }
    if (argc < 4) return Usage();
    // Without the importer every import would answer 257, which the checks must not take
    // for a page the importer refused.
    if (!gHtmlImportEntries.from_file || !gHtmlImportEntries.from_inline) {
        std::fprintf(stderr, "importpage: this build has no HTML importer\n");
        return 3;
    }
    const std::string outDir = argv[2];
    zvfiles::MakeFolder(outDir, 0755);
    const char *keep = std::getenv("ZV_IMPORT_KEEP_FONTS");
    const bool keepFonts = keep && std::strcmp(keep, "1") == 0;
    if (keepFonts) {
        ParseTestKeepEveryFont(1);
        // Every font kept costs the parser far more than the page's size allows it.
        LumbrixTestSetParseLimit(kKeptFontsParseLimit);
    }
    if (std::strcmp(argv[1], "words") == 0) return Words(outDir, argc - 3, argv + 3);
    if (std::strcmp(argv[1], "roundtrip") == 0) return RoundTrips(outDir, argc - 3, argv + 3);
    if (std::strcmp(argv[1], "pages") == 0) return Pages(outDir, argc - 3, argv + 3, keepFonts);
    return Usage();
}
