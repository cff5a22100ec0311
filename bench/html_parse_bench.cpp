// The parser binding's parse of a text into the importer's tree, on generated 1 MB and
// 10 MB mail-like documents, next to the parser library's own parse of the same bytes with
// the same options in the same run. The summary gives each parse's MB/s, the binding's time
// over the library's, and the cost per MB at 10 MB over that at 1 MB.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "html_documents.h"

namespace {

BENCHMARK(zvbench::LibraryParse)->Name("LibraryParse")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
// The binding: the parse into the importer's tree, and freeing it.
BENCHMARK(zvbench::BindingParse)->Name("BindingParse")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        const double lib1 = Rate("LibraryParse/1"), lib10 = Rate("LibraryParse/10");
        const double bind1 = Rate("BindingParse/1"), bind10 = Rate("BindingParse/10");
        std::printf("\n%-22s %10s %10s\n", "parse", "1 MB MB/s", "10 MB MB/s");
        std::printf("%-22s %10.1f %10.1f\n", "library (same options)", lib1, lib10);
        std::printf("%-22s %10.1f %10.1f\n", "binding into the tree", bind1, bind10);
        if (bind1 > 0 && bind10 > 0 && lib1 > 0 && lib10 > 0) {
            std::printf("binding time / library time: %.2f at 1 MB, %.2f at 10 MB\n", lib1 / bind1, lib10 / bind10);
            std::printf("binding cost per MB, 10 MB / 1 MB: %.2f\n", bind1 / bind10);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    // The library's parse and the binding's take turns, five times each; the summary reads
    // the medians.
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
