// The console table of Google Benchmark, then one line per benchmark with its MB/s and
// its share of BM_Memcpy (the same bytes copied), so a throughput reads against memcpy.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zvbench {

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(const char *title) : title_(title) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates_.emplace_back(run.benchmark_name(), it->second.value / 1e6);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double copy = 0;
        for (const auto &[name, rate] : rates_)
            if (name == "BM_Memcpy") copy = rate;
        std::printf("\n%-30s %12s %12s\n", title_, "MB/s", "of memcpy");
        for (const auto &[name, rate] : rates_)
            std::printf("%-30s %12.1f %11.1f%%\n", name.c_str(), rate, copy > 0 ? 100 * rate / copy : 0.0);
    }

private:
    const char *title_;
    std::vector<std::pair<std::string, double>> rates_;
};

// The baseline a benchmark reads against: the same bytes copied with memcpy.
inline void MemcpyBaseline(benchmark::State &state, const std::vector<unsigned char> &bytes) {
    std::vector<unsigned char> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A benchmark program's main: runs the registered benchmarks through the reporter.
inline int RunWith(int argc, char **argv, benchmark::BenchmarkReporter &reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The same, printing the summary at the end.
inline int RunWithSummary(int argc, char **argv, const char *title) {
    SummaryReporter reporter(title);
    return RunWith(argc, argv, reporter);
}

}  // namespace zvbench
