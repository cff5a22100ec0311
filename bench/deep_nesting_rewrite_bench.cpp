// The rewrite of a MIME mail's HTML part as the HTML export makes it (ConvertCIDToDisk:
// the part parsed, its cid references pointed at files, the tree printed back into the
// part), on parts of nested <dl> elements of 8 KB and of 256 KB. Three shapes: runs of
// "<dl>" opened and then closed, 910 levels deep (one in the 8 KB part, 32 in the 256 KB
// part); such runs as deep as 64 KB allow (910 levels in the 8 KB part, four runs of 7,281
// levels in the 256 KB part); and "<dl>" never closed, the part's last word inside them all
// (2,047 levels in the 8 KB part, 65,535 in the 256 KB part). Per KB of the part it reports
// the processor time, the bytes the printer writes (into memory, or the temporary folder
// once they pass one item) and the bytes handed to write calls (the printer's spill file,
// the part's attachment); the summary gives each at 256 KB over that at 8 KB (1 when the
// rewrite grows linearly with the part).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "render/mime/mime_extract.h"
#include "render/mime/mime_parts.h"
#include "import_store.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/ods.h"

namespace {

struct Store : zvbench::ImportStore {
    Store() : ImportStore("nesting.nsf") {}
};

Store &TheStore() {
    static Store store;
    return store;
}

// Bytes the process has handed to write calls so far.
long long Written() {
    long long wchar = -1;
    if (std::FILE *io = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io))
            if (std::sscanf(line, "wchar: %lld", &wchar) == 1) break;
        std::fclose(io);
    }
    return wchar;
}

enum Shape { kRunsOf910, kDeepestRuns, kUnclosed };
const char *const kShapeNames[] = {"runs of 910", "deepest runs", "unclosed"};

// Processor time of the process so far, in seconds.
double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string Nested(size_t bytes, Shape shape) {
    if (shape == kUnclosed) {
        std::string html;
        while (html.size() + 8 <= bytes) html += "<dl>";
        return html + "word";
    }
    const size_t depth = std::min<size_t>(shape == kDeepestRuns ? bytes : 8 * 1024, 64 * 1024) / 9;
    std::string run;
    for (size_t i = 0; i < depth; ++i) run += "<dl>";
    run += "x";
    for (size_t i = 0; i < depth; ++i) run += "</dl>";
    std::string html;
    while (html.size() + run.size() <= bytes) html += run;
    return html;
}

// The length of the rewritten HTML part.
size_t PartLength(NOTEHANDLE note) {
    char *text = nullptr;
    DWORD length = 0;
    ExtractMimePart(note, "Body", "text/html", &text, &length, nullptr);
    delete[] text;
    return length;
}

// Per shape and size: nanoseconds, bytes printed and bytes written per KB of the part.
struct Cost {
    double nanoseconds, printed, written;
};
std::map<std::pair<Shape, size_t>, Cost> &Costs() {
    static std::map<std::pair<Shape, size_t>, Cost> costs;
    return costs;
}

void Rewrite(benchmark::State &state, Shape shape) {
    Store &store = TheStore();
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    const std::string html = Nested(bytes, shape);
    long long written = 0, printed = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NOTEHANDLE note = store.NoteWithHtmlPart(html);
        auto item = std::make_unique<TavixRTItem>(store.session.get());
        item->ConnectMimeBackend(note, "Body", 0, nullptr);
        const long long before = Written();
        const double start = ProcessorSeconds();
        state.ResumeTiming();
        int changed = 0;
        const STATUS status = item->ConvertCIDToDisk(store.images.c_str(), &changed);
        state.PauseTiming();
        seconds += ProcessorSeconds() - start;
        written += Written() - before;
        item.reset();
        printed += static_cast<long long>(PartLength(note));
        NSFNoteClose(note);
        state.ResumeTiming();
        if (status || !changed) {
            state.SkipWithError(("rewrite status " + std::to_string(status)).c_str());
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    const double kb = static_cast<double>(bytes) / 1024;
    state.counters["printed_per_KB"] = static_cast<double>(printed) / runs / kb;
    state.counters["written_per_KB"] = static_cast<double>(written) / runs / kb;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    Costs()[{shape, bytes}] = {seconds * 1e9 / runs / kb, static_cast<double>(printed) / runs / kb,
                      static_cast<double>(written) / runs / kb};
}

void BM_RewriteRunsOf910(benchmark::State &state) { Rewrite(state, kRunsOf910); }
void BM_RewriteDeepestRuns(benchmark::State &state) { Rewrite(state, kDeepestRuns); }
void BM_RewriteUnclosed(benchmark::State &state) { Rewrite(state, kUnclosed); }

BENCHMARK(BM_RewriteRunsOf910)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteDeepestRuns)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteUnclosed)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nNested <dl> part rewrite   %14s %14s %14s\n", "cpu ns / KB", "printed / KB", "written / KB");
    for (Shape s : {kRunsOf910, kDeepestRuns, kUnclosed}) {
        const auto &costs = Costs();
        auto small = costs.find({s, 8 * 1024}), large = costs.find({s, 256 * 1024});
        if (small == costs.end() || large == costs.end()) continue;
        const Cost &a = small->second, &b = large->second;
        const char *shape = kShapeNames[s];
        std::printf("%-12s 8 KB         %14.0f %14.0f %14.0f\n", shape, a.nanoseconds, a.printed, a.written);
        std::printf("%-12s 256 KB       %14.0f %14.0f %14.0f\n", shape, b.nanoseconds, b.printed, b.written);
        std::printf("%-12s 256 over 8   %14.2f %14.2f %14s\n", shape, b.nanoseconds / a.nanoseconds,
                    b.printed / a.printed, a.written > 0 ? std::to_string(b.written / a.written).c_str() : "-");
    }
    return 0;
}
