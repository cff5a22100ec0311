// The first 1,000 pages of an -fmt:htm export (and, to compare, of -fmt:mht) from databases
// of 1,000 and of 20,000 memos, through the add-in task's batch run: processor time per page
// (the run's one listing of the documents spread over its pages). Each htm page's header
// looks up its two pictures among the design notes (the database has neither, so every page
// looks again); those look-ups must not read the documents, so a page from 20,000 memos
// should cost at most 1.2 times one from 1,000.
#include <benchmark/benchmark.h>

#include <string>

#include "batch_export.h"
#include "scratch_data_dir.h"
#include "zvp/testhooks.h"

namespace {

constexpr DWORD kPages = 1000;

void BM_ExportPages(benchmark::State &state) {
    static zvbench::ScratchDataDir dir;  // both sizes' databases, made once
    const int count = static_cast<int>(state.range(0));
    const WORD format = state.range(1) ? ZV_EXPORT_HTM : ZV_EXPORT_MHT;
    const std::string path = zvbench::MemoDatabase("memos" + std::to_string(count) + ".nsf", count);
    zvbench::BatchExport run;
    if (!run.ready()) state.SkipWithError("no output directory");
    const DWORD listingsBefore = ZVPTestStoreListings();
    for (auto _ : state) run.Run(path, format, kPages);
    state.SetLabel(format == ZV_EXPORT_HTM ? "htm" : "mht");
    // The listings of every note per run (one: the run's own), and seconds of processor time
    // per page ("1.5m" reads 1.5 ms).
    state.counters["listings_per_run"] =
        static_cast<double>(ZVPTestStoreListings() - listingsBefore) / static_cast<double>(state.iterations());
    state.counters["s_per_page"] = benchmark::Counter(static_cast<double>(state.iterations() * kPages),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportPages)->ArgsProduct({{1000, 20000}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
