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
        zvbench::PrintBesidePeer(*this, "LibraryParse", "library (same options)", "BindingParse",
                                 "binding into the tree");
    }
};

}  // namespace

int main(int argc, char **argv) {
    // The library's parse and the binding's take turns, five times each; the summary reads
    // the medians.
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
