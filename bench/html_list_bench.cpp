// The HTML import of a list: a ul of 100 items and one of 10,000 items (short texts, no
// styles) through the in-memory loader and processing, which walks the body into records
// and copies them into a chunk's writer, next to the parser binding's parse of the same
// bytes alone. The summary gives each one's MB/s and time per item, and the time per item
// of the long list over the short one's (each item must find its list's definition without
// walking back over the items before it, so that stays near 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "html_documents.h"
#include "html_import_target.h"

namespace {

const std::string &ListPage(size_t items) {
    static std::map<size_t, std::string> pages;
    std::string &page = pages[items];
    if (page.empty()) {
        page = "<html><body><p>Items:</p>\n<ul>\n";
        char item[64];
        for (size_t i = 0; i < items; ++i) {
            std::snprintf(item, sizeof item, "<li>item %05zu</li>\n", i);
            page += item;
        }
        page += "</ul>\n<p>done</p></body></html>\n";
    }
    return page;
}

zvbench::ImportTarget &Shared() {
    static zvbench::ImportTarget target("lists.nsf");
    return target;
}

void ParseAlone(benchmark::State &state) {
    const size_t items = static_cast<size_t>(state.range(0));
    zvbench::ParseBytes(state, ListPage(items));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

// Load and processing into a fresh item's chunk writer each time.
void Import(benchmark::State &state) {
    const size_t items = static_cast<size_t>(state.range(0));
    const std::string &html = ListPage(items);
    zvbench::ImportTarget &t = Shared();
    for (auto _ : state)
        if (t.Import(html) > 1) state.SkipWithError("import failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

BENCHMARK(ParseAlone)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Import)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// MB/s as the other HTML benchmarks report it, and items per second beside it.
class Summary : public zvbench::MedianRates {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        MedianRates::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !items_.count(run.run_name.str())))
                items_[run.run_name.str()] = it->second.value;
        }
    }
    void Finalize() override {
        MedianRates::Finalize();
        auto perItem = [&](const std::string &name) {
            auto it = items_.find(name);
            return it == items_.end() || it->second <= 0 ? 0.0 : 1e9 / it->second;
        };
        std::printf("\n%-16s %12s %12s %14s %14s\n", "", "100 MB/s", "10,000 MB/s", "100 ns/item", "10,000 ns/item");
        for (const char *name : {"ParseAlone", "Import"}) {
            const std::string small = std::string(name) + "/100", large = std::string(name) + "/10000";
            std::printf("%-16s %12.1f %12.1f %14.0f %14.0f\n", name, Rate(small), Rate(large), perItem(small),
                        perItem(large));
        }
        const double small = perItem("Import/100"), large = perItem("Import/10000");
        if (small > 0 && large > 0)
            std::printf("import time per item, 10,000 items / 100 items: %.2f (within 2 expected)\n", large / small);
    }

private:
    std::map<std::string, double> items_;
};

}  // namespace

int main(int argc, char **argv) {
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
