// The EPUB book of a collection: documents per second of ExportToEPub over documents that
// each hold a paragraph, a 3 x 3 table and a 10 KB PNG, beside two measures on the same
// documents: the floor, the same bodies rendered by GenerateHTMLToEPub into one archive
// on disk, their pictures written by AddImageToZip, without the collection, the package
// files or the tables of contents; and the peer, `zip -r` of the files of the book the
// export wrote (wall-clock time, a process of its own). The export should reach 70% of the
// floor's rate; its time per document at 4,000 documents should stay within 1.2 times that
// at 1,000, and the book within 1.5 times zip's time at both. Filling the collection one
// AddDoc per document is measured apart: its time per document stays flat as well.
//
// Memory: the growth of the resident set's peak during an export of 100 and of 1,000
// documents, and the package's size. The growth for 1,000 may exceed that for 100 only by
// what the further documents keep (entries, image-list nodes, the set of pages written)
// and 1 MiB; the package is larger than that growth.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "support/record_builder.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/image_list.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

extern char **environ;

namespace {

using zvbench::ResetPeakResident;
using zvbench::StatusKiB;

using zvtest::Bytes;
using zvtest::RecordBuilder;

// A PNG of about 10 KB: 64 x 52 pixels of noise, which deflate cannot shrink much.
Bytes TenKilobytePng() {
    const unsigned width = 64, height = 52;
    std::vector<unsigned char> raw;
    unsigned seed = 12345;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < width * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            raw.push_back(static_cast<unsigned char>(seed >> 16));
        }
    }
    uLongf size = compressBound(raw.size());
    std::vector<unsigned char> packed(size);
    compress(packed.data(), &size, raw.data(), raw.size());
    packed.resize(size);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    auto chunk = [&png](const char *type, const std::vector<unsigned char> &data) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<BYTE>(data.size() >> s));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<BYTE>(crc >> s));
    };
    chunk("IHDR", {0, 0, 0, width, 0, 0, 0, height, 8, 2, 0, 0, 0});
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// A database of `count` documents with the body; their UNIDs.
std::vector<UNIVERSALNOTEID> Documents(const char *path, int count) {
    NSFDbCreate(path);
    DBHANDLE db = 0;
    NSFDbOpen(path, &db);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("A paragraph of the document, with a table and a picture.").Paragraph();
    b.TableBegin();
    for (BYTE r = 0; r < 3; ++r)
        for (BYTE col = 0; col < 3; ++col)
            b.TableCell(r, col, static_cast<WORD>(col * 2880), static_cast<WORD>(col * 2880 + 2880))
                .PabReference(1)
                .Text("cell " + std::to_string(r) + "," + std::to_string(col));
    b.TableEnd();
    b.PabReference(1).Image(TenKilobytePng(), 64, 52, CDIMAGETYPE_PNG);
    const auto items = b.Items();
    std::vector<UNIVERSALNOTEID> unids;
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        const std::string subject = "Document " + std::to_string(i);
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        for (const Bytes &v : items)
            NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2));
        NSFNoteUpdate(note, 0);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        unids.push_back(UNIVERSALNOTEID{oid.File, oid.Note});
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return unids;
}

std::string UnidText(const UNIVERSALNOTEID &u) {
    char text[33];
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                  u.Note.Innards[0]);
    return text;
}

// The documents of the runs: one database per count, made once, in a data directory that
// lives as long as the program.
struct Books {
    zvbench::ScratchDataDir dir;
    std::map<int, std::vector<UNIVERSALNOTEID>> unids;
};
Books &Shared() {
    static Books books;
    return books;
}
std::string DatabaseName(int count) { return "book" + std::to_string(count) + ".nsf"; }
const std::vector<UNIVERSALNOTEID> &Unids(int count) {
    std::vector<UNIVERSALNOTEID> &unids = Shared().unids[count];
    if (unids.empty()) unids = Documents(DatabaseName(count).c_str(), count);
    return unids;
}

// Every document of the database for count, one AddDoc each.
void Fill(TavixCollection &collection, int count) {
    const std::string database = DatabaseName(count);
    for (const UNIVERSALNOTEID &u : Unids(count)) collection.AddDoc("", database.c_str(), UnidText(u).c_str());
}

// The package's path for a run.
std::string BookPath(const std::string &name) { return "/tmp/zvbench-" + std::to_string(getpid()) + "-" + name; }

void Report(benchmark::State &state, int count, const std::string &book, bool peakReset, long residentBefore) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["documents_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
    std::error_code error;
    state.counters["package_KiB"] = static_cast<double>(std::filesystem::file_size(book, error) / 1024);
    if (peakReset && residentBefore >= 0)
        state.counters["peak_growth_KiB"] = static_cast<double>(StatusKiB("VmHWM") - residentBefore);
    std::filesystem::remove(book, error);
}

void BM_ExportToEPub(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    Unids(count);
    ZADLsiSession session;
    session.InitializeProduct();
    const std::string book = BookPath("book.epub");
    const bool peakReset = ResetPeakResident();
    const long residentBefore = StatusKiB("VmRSS");
    for (auto _ : state) {
        // Filling the collection is not the export's work.
        state.PauseTiming();
        TavixCollection collection(&session);
        Fill(collection, count);
        state.ResumeTiming();
        collection.ExportToEPub(book.c_str(), "", "RenderWithForm=No", 0, nullptr, nullptr, nullptr);
        if (collection.LastStatus) state.SkipWithError("the export failed");
    }
    Report(state, count, book, peakReset, residentBefore);
}
BENCHMARK(BM_ExportToEPub)->Arg(100)->Arg(1000)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Runs the program with its arguments in the folder; its exit status (-1 when it does not run).
int RunIn(const std::string &folder, std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peer: `zip -r` of the files of the book (unzipped once, untimed), in a process of its
// own, the archive removed before each round.
void BM_ZipCommand(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    Unids(count);
    const std::string book = BookPath("peer.epub"), folder = BookPath("peer"), out = BookPath("peer.zip");
    {
        ZADLsiSession session;
        session.InitializeProduct();
        TavixCollection collection(&session);
        Fill(collection, count);
        collection.ExportToEPub(book.c_str(), "", "RenderWithForm=No", 0, nullptr, nullptr, nullptr);
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directory(folder, error);
    if (RunIn(folder, {"unzip", "-q", book}) != 0) state.SkipWithError("the book does not unzip");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(out, error);
        state.ResumeTiming();
        if (RunIn(folder, {"zip", "-r", "-q", out, "."}) != 0) state.SkipWithError("zip failed");
    }
    Report(state, count, out, false, -1);
    std::filesystem::remove(book, error);
    std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_ZipCommand)->Arg(1000)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Filling a collection one document at a time.
void BM_FillByAddDoc(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    Unids(count);
    ZADLsiSession session;
    session.InitializeProduct();
    for (auto _ : state) {
        auto collection = std::make_unique<TavixCollection>(&session);
        Fill(*collection, count);
        if (collection->DocCount != static_cast<DWORD>(count)) state.SkipWithError("documents were not added");
        // The collection's end is not the fill's work.
        state.PauseTiming();
        collection.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FillByAddDoc)->Arg(1000)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: each body's pictures and page into one archive on disk.
void BM_PagesIntoOneArchive(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<UNIVERSALNOTEID> &unids = Unids(count);
    const std::string database = DatabaseName(count);
    ZADLsiSession session;
    session.InitializeProduct();
    const std::string book = BookPath("floor.zip");
    const bool peakReset = ResetPeakResident();
    const long residentBefore = StatusKiB("VmRSS");
    for (auto _ : state) {
        DBHANDLE db = 0;
        NSFDbOpen(database.c_str(), &db);
        zipstorage zip(&session);
        TavixStartZip(&zip, 0, book.c_str());
        _Image_Offset_Info *images = nullptr;
        LONG links[4] = {0, 0, 0, 0}, section = 0;
        for (const UNIVERSALNOTEID &u : unids) {
            NOTEHANDLE note = 0;
            if (NSFNoteOpenByUNID(db, &u, 0, &note)) continue;
            {
                TavixRTItem item(&session);
                item.ConnectBackend(note, "Body", 1);
                PrepareItemRecords(&item);
                ORIGINATORID origin{};
                EPubAddItemImages(&item, &zip, "EPUB/", 0, &images, &origin);
                const std::string entry = "EPUB/xhtml/" + UnidText(u) + ".xhtml";
                item.default_chunk->GenerateHTMLToEPub(&zip, entry.c_str(), "", 0, nullptr, nullptr, nullptr, nullptr,
                                                       links, &section, nullptr, &origin, 1);
            }
            NSFNoteClose(note);
        }
        TavixStopZip(&zip);
        FreeImageList(images);
        NSFDbClose(db);
    }
    Report(state, count, book, peakReset, residentBefore);
}
BENCHMARK(BM_PagesIntoOneArchive)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The console table, then the comparisons the goals name.
class BookReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            std::string name = run.benchmark_name();
            if (const size_t cut = name.find("/iterations"); cut != std::string::npos) name.resize(cut);
            if (!run.error_occurred && run.iterations > 0)
                seconds_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto at = [&](const std::string &name) { return seconds_.count(name) ? seconds_[name] : 0.0; };
        auto perDocument = [&](const char *bench, int count) {
            return at(std::string(bench) + "/" + std::to_string(count)) * 1e3 / count;
        };
        std::printf("\n%-10s %14s %14s %14s %12s\n", "documents", "ms (export)", "ms (zip -r)", "export/zip",
                    "us/doc fill");
        for (int n : {1000, 4000}) {
            const double ours = at("BM_ExportToEPub/" + std::to_string(n)),
                         zip = at("BM_ZipCommand/" + std::to_string(n));
            std::printf("%-10d %14.1f %14.1f %14.2f %12.1f\n", n, ours * 1e3, zip * 1e3, zip > 0 ? ours / zip : 0.0,
                        perDocument("BM_FillByAddDoc", n) * 1e3);
        }
        auto ratio = [&](const char *bench) {
            const double small = perDocument(bench, 1000);
            return small > 0 ? perDocument(bench, 4000) / small : 0.0;
        };
        std::printf("export per document at 4,000 / at 1,000: %.2f (at most 1.20)\n", ratio("BM_ExportToEPub"));
        std::printf("fill per document at 4,000 / at 1,000: %.2f\n", ratio("BM_FillByAddDoc"));
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BookReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
