// The iteration export of a collection of 10,000 small documents (Form, Subject, Title and a
// number) to a CSV and a JSON file, with the four items as definitions: documents per second
// and MB/s, beside the same bytes written with fwrite in 8,192-byte pieces and beside the
// walk floor (GetNext, open by UNID, read the four items, close) over the same collection.
// Each export should reach at least half the walk floor's documents per second.
//
// Memory, as the batch export benchmark measures it (the peak reset, then the peak against
// the resident set before): the growth of an export over 10,000 documents should exceed
// that over 1,000 documents by no more than the 9,000 further collection entries and 1 MiB.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "report_documents.h"
#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

constexpr int kDocuments = 10000;
constexpr const char *kItems = "Form,Subject,Title,Number";
constexpr size_t kPiece = 8192;

// A database of `count` small documents; its path relative to the data directory.
std::string Documents(int count) {
    const std::string path = "export" + std::to_string(count) + ".nsf";
    NSFDbCreate(path.c_str());
    DBHANDLE db = 0;
    NSFDbOpen(path.c_str(), &db);
    for (int i = 0; i < count; ++i) zvbench::AddReport(db, i);
    NSFDbClose(db);
    return path;
}

// The databases, made once, the session and the output folder.
struct Data {
    zvbench::ScratchDataDir dir;
    ZADLsiSession session;
    std::string small = Documents(1000);
    std::string large = Documents(kDocuments);
    std::string output;
    Data() {
        session.InitializeProduct();
        char pattern[] = "/tmp/zvbench-export.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        output = pattern;
    }
    ~Data() {
        std::error_code error;
        std::filesystem::remove_all(output, error);
    }
    // A collection of every document of the database.
    std::unique_ptr<TavixCollection> Collection(const std::string &path) {
        auto collection = std::make_unique<TavixCollection>(&session);
        collection->AddByFormula("", path.c_str(), "SELECT @All", "SkipChecks=Yes");
        return collection;
    }
};

Data &TheData() {
    static Data data;
    return data;
}

size_t FileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void Rates(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["documents_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kDocuments), benchmark::Counter::kIsRate);
}

void Export(benchmark::State &state, bool json) {
    Data &data = TheData();
    const std::unique_ptr<TavixCollection> collection = data.Collection(data.large);
    const std::string path = data.output + (json ? "/out.json" : "/out.csv");
    for (auto _ : state) {
        if (json)
            collection->ExportToJSON(path.c_str(), "XHTML", kItems, nullptr, "", 0, nullptr);
        else
            collection->ExportToCSV(path.c_str(), "XHTML", kItems, nullptr, "", 0, nullptr);
    }
    if (collection->LastStatus) state.SkipWithError("the export failed");
    Rates(state, FileSize(path));
}

void BM_ExportToCSV(benchmark::State &state) { Export(state, false); }
void BM_ExportToJSON(benchmark::State &state) { Export(state, true); }

// The bytes of the CSV export written again with fwrite, 8,192 bytes at a time.
void BM_Fwrite(benchmark::State &state) {
    Data &data = TheData();
    const std::string source = data.output + "/fwrite-source.csv";
    data.Collection(data.large)->ExportToCSV(source.c_str(), "XHTML", kItems, nullptr, "", 0, nullptr);
    std::vector<char> bytes(FileSize(source));
    if (FILE *in = std::fopen(source.c_str(), "rb")) {
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
    }
    const std::string path = data.output + "/fwrite.csv";
    for (auto _ : state) {
        FILE *out = std::fopen(path.c_str(), "wb");
        for (size_t at = 0; at < bytes.size(); at += kPiece)
            std::fwrite(bytes.data() + at, 1, std::min(kPiece, bytes.size() - at), out);
        std::fclose(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The walk floor: every document of the collection opened by its UNID, its four items read.
void BM_WalkFloor(benchmark::State &state) {
    Data &data = TheData();
    const std::unique_ptr<TavixCollection> collection = data.Collection(data.large);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (tavix_collection *entry = collection->EntryHead ? collection->EntryHead->GetNext(1, 1) : nullptr; entry;
             entry = entry->GetNext(0, 1)) {
            if (!collection->GetAvailableDatabase(&entry->link.File, 1)) continue;
            NOTEHANDLE note = 0;
            if (NSFNoteOpenByUNID(collection->DatabaseHandles[collection->CurrentSlot], &entry->link.Note, 0, &note))
                continue;
            char text[256];
            for (const char *name : {"Form", "Subject", "Title"})
                bytes += NSFItemGetText(note, name, text, sizeof text);
            double number = 0;
            NSFItemGetNumber(note, "Number", &number);
            benchmark::DoNotOptimize(number);
            NSFNoteClose(note);
        }
    }
    Rates(state, bytes);
}

// ---- Memory ----

std::map<int, double> gGrowthKiB;

// What one CSV export adds to the resident set at its peak (the collection is filled before).
void BM_ExportMemory(benchmark::State &state) {
    Data &data = TheData();
    const int count = static_cast<int>(state.range(0));
    const std::unique_ptr<TavixCollection> collection = data.Collection(count == kDocuments ? data.large : data.small);
    const std::string path = data.output + "/memory.csv";
    const bool reset = zvbench::ResetPeakResident();
    const long before = zvbench::StatusKiB("VmRSS");
    for (auto _ : state) collection->ExportToCSV(path.c_str(), "XHTML", kItems, nullptr, "", 0, nullptr);
    if (!reset || before < 0) {
        state.SkipWithError("the resident peak cannot be reset here");
        return;
    }
    gGrowthKiB[count] = static_cast<double>(zvbench::StatusKiB("VmHWM") - before);
    state.counters["export_rss_growth_KiB"] = gGrowthKiB[count];
}

BENCHMARK(BM_ExportToCSV)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExportToJSON)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExportMemory)->Arg(1000)->Arg(kDocuments)->Unit(benchmark::kMillisecond)->Iterations(1);

// The console table, then each export's documents per second against the walk floor's and
// its MB/s against fwrite's, and the memory growth against its allowance.
class ExportReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto documents = run.counters.find("documents_per_second");
            auto bytes = run.counters.find("bytes_per_second");
            const std::string name = run.run_name.function_name;
            if (documents != run.counters.end()) documents_[name] = documents->second.value;
            if (bytes != run.counters.end()) megabytes_[name] = bytes->second.value / 1e6;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double floor = documents_["BM_WalkFloor"], fwrite = megabytes_["BM_Fwrite"];
        std::printf("\n%-16s %14s %12s %10s %12s\n", "10,000 documents", "documents/s", "of floor", "MB/s",
                    "of fwrite");
        for (const char *name : {"BM_ExportToCSV", "BM_ExportToJSON", "BM_WalkFloor"}) {
            const double d = documents_[name], m = megabytes_[name];
            std::printf("%-16s %14.0f %11.1f%% %10.1f %11.1f%%\n", name + 3, d, floor > 0 ? 100 * d / floor : 0.0, m,
                        fwrite > 0 ? 100 * m / fwrite : 0.0);
        }
        std::printf("%-16s %14s %12s %10.1f %11.1f%%\n", "Fwrite", "", "", fwrite, 100.0);
        if (gGrowthKiB.count(1000) && gGrowthKiB.count(kDocuments)) {
            const double allowance = 9000.0 * sizeof(tavix_collection) / 1024 + 1024;
            std::printf("\nexport growth: %.0f KiB over 1,000 documents, %.0f KiB over 10,000; difference %.0f KiB, "
                        "allowed %.0f KiB\n",
                        gGrowthKiB[1000], gGrowthKiB[kDocuments], gGrowthKiB[kDocuments] - gGrowthKiB[1000], allowance);
        }
    }

private:
    std::map<std::string, double> documents_, megabytes_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ExportReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
