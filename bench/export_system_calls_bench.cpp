// The system calls of the programs' exports, per htm page and per document of a CSV table
// with extraction (strace -f -c, at two sizes: see tests/support/export_system_calls.h), of
// this build's programs or of another build's: ZV_BENCH_PROGRAMS=BUILD_FOLDER names a build
// folder (build/release of another clone), whose zuvolinks, nsftool and demodata are run.
// Each reports the calls per page (per document) between 40 and 80 of them.
//
// Side by side with the build of 5249765 (before the rules of the output files: a page's
// commit with its list, locks and checked identities, a table's stage reached by descriptor),
// on one machine, the figures are exact counts, the same in every run:
//
//                      this build     5249765       ratio
//   htm page           114.90         115.10        1.00
//   CSV document        44.85          23.77        1.89
//
// A page's commit takes the folder's lock once for the run (5249765 took none) and reaches
// the output folder through the run's descriptor of it; what it adds to 5249765's calls
// (the list, the hidden names kept while the list may be read, the checked identities) is
// saved elsewhere on the way (a folder opened once, the writer's identity read once). The
// table's stage costs what tests/app/export_system_calls_test.cpp names for each document.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "support/export_system_calls.h"

namespace {

// The build folder whose programs run: ZV_BENCH_PROGRAMS, else this program's own build.
std::string Programs() {
    if (const char *named = ::getenv("ZV_BENCH_PROGRAMS"); named && *named) return named;
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    for (int up = 0; up < 2 && !path.empty(); ++up) path = path.substr(0, path.rfind('/'));
    return path;  // build/release/bench/bench_x: build/release
}

void BM_SystemCalls(benchmark::State &state) {
    const bool htm = state.range(0) == 1;
    const std::string build = Programs();
    zvtest::ExportSystemCalls calls(build + "/zuvolinks", build + "/tools/nsftool/nsftool",
                                    build + "/tools/demodata/demodata");
    if (!zvtest::StraceRuns()) state.SkipWithError("no strace");
    const std::string why = calls.Prepare({40, 80});
    if (!why.empty()) state.SkipWithError(why.c_str());
    double per = 0;
    for (auto _ : state) {
        const long at40 = htm ? calls.Htm(80, 40) : calls.Csv(40), at80 = htm ? calls.Htm(80, 80) : calls.Csv(80);
        per = (at80 - at40) / 40.0;
    }
    state.SetLabel(htm ? "htm page" : "CSV document");
    state.counters["calls"] = per;
}
BENCHMARK(BM_SystemCalls)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
