// The conversion of one mail to a whole MIME message as its body grows from 50 KB to
// 50 MB of rich text: paragraphs of text, tables and pictures in the same proportion at
// every size, in two shapes: each table after a paragraph of its own, and every table
// after the body's one paragraph reference (the tables' cells hold none either). Per size
// and shape: milliseconds per MB of rich text and the peak memory of one conversion (the
// growth of the resident set above what it was before, the body already in the note),
// against the body's size. The message goes to a FILE that only counts its bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "mail_store.h"

namespace {

using zvbench::Pseudorandom;

// One unit of body, about 50 KB: 40 paragraphs of about 480 characters, four tables of
// 4 x 3 cells and a 20 KB picture.
void AddUnit(zvtest::RecordBuilder &b, unsigned seed, bool ownParagraphs) {
    for (int table = 0; table < 4; ++table) {
        zvbench::AddParagraphs(b, 10);
        if (ownParagraphs) b.PabReference(1).Text("Figures by region").Paragraph();
        zvbench::AddTable(b);
    }
    b.Text("Chart").Image(Pseudorandom(20 * 1024, seed), 320, 200).Paragraph();
}

// The body's item values, at least `bytes` long; its size in *size.
std::vector<zvtest::Bytes> Body(size_t bytes, bool ownParagraphs, size_t *size) {
    zvtest::RecordBuilder probe;
    AddUnit(probe, 1, ownParagraphs);
    const size_t units = (bytes + probe.Canonical().size() - 1) / probe.Canonical().size();
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (unsigned unit = 0; unit < units; ++unit) AddUnit(b, unit + 1, ownParagraphs);
    std::vector<zvtest::Bytes> items = b.Items();
    *size = 0;
    for (const zvtest::Bytes &v : items) *size += v.size();
    return items;
}

// A FILE that counts what is written to it and keeps nothing.
FILE *CountingFile(size_t *count) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *, size_t n) -> ssize_t {
        *static_cast<size_t *>(cookie) += n;
        return static_cast<ssize_t>(n);
    };
    return fopencookie(count, "w", io);
}

// The resident set ("VmRSS") or its peak since the last reset ("VmHWM"), in bytes.
size_t Resident(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(line.find(':') + 1)) * 1024;
    return 0;
}

// Frees what the allocator holds and starts a new peak; false when the system has no
// resettable peak.
bool ResetPeak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.good() && Resident("VmHWM:") > 0;
}

void BM_Scaling(benchmark::State &state) {
    // A session of its own: its memory pool holds nothing of earlier runs.
    zvbench::MailStore store;
    const bool own = state.range(1) != 0;
    size_t bodyBytes = 0;
    NOTEHANDLE note = store.NewMemo(Body(static_cast<size_t>(state.range(0)) * 1024, own, &bodyBytes));
    size_t written = 0;
    FILE *sink = CountingFile(&written);

    double peak = -1;
    if (ResetPeak()) {
        const size_t before = Resident("VmRSS:");
        zvbench::ConvertNote(store.session(), note, sink);
        peak = static_cast<double>(Resident("VmHWM:") - before);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        written = 0;
        zvbench::ConvertNote(store.session(), note, sink);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(sink);
    NSFNoteClose(note);

    const double megabytes = static_cast<double>(bodyBytes) / (1024 * 1024);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
    state.counters["body_MB"] = megabytes;
    state.counters["message_MB"] = static_cast<double>(written) / (1024 * 1024);
    state.counters["ms_per_MB"] = seconds * 1000 / static_cast<double>(state.iterations()) / megabytes;
    if (peak >= 0) {
        state.counters["peak_MB"] = peak / (1024 * 1024);
        state.counters["peak_per_body"] = peak / static_cast<double>(bodyBytes);
    }
}
BENCHMARK(BM_Scaling)
    ->ArgNames({"KB", "own_paragraphs"})
    ->ArgsProduct({{50, 500, 5000, 50000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The summary table, then per shape the time per MB at each size against 500 KB and the
// peak memory against the body.
class Reporter : public zvbench::SummaryReporter {
public:
    Reporter() : SummaryReporter("Mail to MIME by body size") {}
    void ReportRuns(const std::vector<Run> &runs) override {
        SummaryReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.counters.count("ms_per_MB") == 0) continue;
            const std::string name = run.benchmark_name();
            const bool own = name.find("own_paragraphs:1") != std::string::npos;
            const long kb = std::stol(name.substr(name.find("KB:") + 3));
            rows_[own][kb] = run.counters;
        }
    }
    void Finalize() override {
        SummaryReporter::Finalize();
        for (bool own : {true, false}) {
            auto &rows = rows_[own];
            if (rows.empty()) continue;
            const double base = rows.count(500) ? rows[500]["ms_per_MB"].value : 0;
            std::printf("\n%s\n  %10s %10s %12s %10s %10s\n",
                        own ? "Each table after a paragraph of its own" : "Every table after one paragraph",
                        "body MB", "ms per MB", "of 500 KB's", "peak MB", "of body");
            for (auto &[kb, c] : rows) {
                const double perMB = c["ms_per_MB"].value;
                std::printf("  %10.2f %10.2f %12.2f", c["body_MB"].value, perMB, base > 0 ? perMB / base : 0.0);
                if (c.count("peak_MB")) std::printf(" %10.1f %10.2f", c["peak_MB"].value, c["peak_per_body"].value);
                std::printf("\n");
            }
        }
    }

private:
    std::map<bool, std::map<long, benchmark::UserCounters>> rows_;
};

}  // namespace

int main(int argc, char **argv) {
    Reporter reporter;
    return zvbench::RunWith(argc, argv, reporter);
}
