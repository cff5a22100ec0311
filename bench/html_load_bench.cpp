// The in-memory loader (parse, checks and clean-up passes) with the option texts "indent"
// and "indent clean", on the generated 1 MB and 10 MB mail-like documents, next to the
// parser binding's parse of the same bytes alone in the same run. The summary gives each
// one's MB/s, each load's time over the parse's, and each load's cost per MB at 10 MB over
// that at 1 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "import_records.h"
#include "html_documents.h"
#include "import/html/html_loaders.h"
#include "scratch_data_dir.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"

namespace {

using zvbench::HtmlCorpus;

// The load, and freeing the tree and the lexer it left.
void Load(benchmark::State &state, const char *options) {
    const std::string &html = HtmlCorpus(static_cast<size_t>(state.range(0)));
    auto *context = static_cast<html_import_context *>(std::calloc(1, sizeof(html_import_context)));
    context->session = zvbench::ProductSession();
    for (auto _ : state) {
        if (LoadAndParseHTMLInline(html.data(), static_cast<DWORD>(html.size()), options, context, nullptr))
            state.SkipWithError("load failed");
        FreeImportDocument(context);
    }
    TavixDeallocatePtr(context->session, context->doclink_text);
    std::free(context);
    DeInitLumbrix();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

BENCHMARK(zvbench::BindingParse)->Name("ParseAlone")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, indent, "indent")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, indent_clean, "indent clean")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        const double parse1 = Rate("ParseAlone/1"), parse10 = Rate("ParseAlone/10");
        std::printf("\n%-26s %10s %10s %14s %14s %16s\n", "", "1 MB MB/s", "10 MB MB/s", "time/parse 1MB",
                    "time/parse 10MB", "cost/MB 10 vs 1");
        std::printf("%-26s %10.1f %10.1f\n", "parse alone", parse1, parse10);
        for (const char *load : {"Load/indent", "Load/indent_clean"}) {
            const double r1 = Rate(std::string(load) + "/1"), r10 = Rate(std::string(load) + "/10");
            if (r1 <= 0 || r10 <= 0 || parse1 <= 0 || parse10 <= 0) continue;
            std::printf("%-26s %10.1f %10.1f %14.2f %14.2f %16.2f\n", load, r1, r10, parse1 / r1, parse10 / r10,
                        r1 / r10);
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
