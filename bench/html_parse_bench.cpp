// The parser binding's parse of a text into the importer's tree, on generated 1 MB and
// 10 MB mail-like documents, next to the parser library's own parse of the same bytes with
// the same options in the same run. The summary gives each parse's MB/s, the binding's time
// over the library's, and the cost per MB at 10 MB over that at 1 MB.
#include <benchmark/benchmark.h>
#include <tidy/tidy.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "import/html/input_stream.h"
#include "import/html/parser.h"
#include "import/html/parser_library.h"

namespace {

// Paragraphs with bold, italic, links and nbsp entities; every twentieth a small table with
// an image.
std::string Document(size_t bytes) {
    std::string html = "<html><head><title>Report</title></head><body>\n";
    for (int i = 0; html.size() < bytes; ++i) {
        char para[512];
        std::snprintf(para, sizeof para,
                      "<p>Paragraph %d of the report:&nbsp;the <b>quarterly</b> figures for region %d are "
                      "<i>ahead</i> of plan,&nbsp;see <a href=\"http://example.com/r?id=%d&amp;v=2\">the "
                      "details</a> and the notes&nbsp;below.</p>\n",
                      i, i % 17, i);
        html += para;
        if (i % 20 == 19) {
            std::snprintf(para, sizeof para,
                          "<table border=\"1\" cellpadding=\"2\"><tr><td>Item %d</td><td align=\"right\">%d.00</td>"
                          "</tr><tr><td colspan=\"2\"><img src=\"cid:chart%d@example.com\" width=\"120\" height=\"40\" "
                          "alt=\"chart\"></td></tr></table>\n",
                          i, i * 7, i);
            html += para;
        }
    }
    html += "</body></html>\n";
    return html;
}

const std::string &Corpus(size_t megabytes) {
    static std::map<size_t, std::string> documents;
    std::string &doc = documents[megabytes];
    if (doc.empty()) doc = Document(megabytes << 20);
    return doc;
}

// The library with the options the binding gives it.
void LibraryParse(benchmark::State &state) {
    const std::string &html = Corpus(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TidyDoc doc = tidyCreate();
        SetParserLibraryOptions(doc, 0);
        tidySetMessageCallback(doc, [](TidyMessage) -> Bool { return no; });
        benchmark::DoNotOptimize(tidyParseString(doc, html.c_str()));
        tidyRelease(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// The binding: the parse into the importer's tree, and freeing it.
void BindingParse(benchmark::State &state) {
    const std::string &html = Corpus(static_cast<size_t>(state.range(0)));
    InitLumbrix(1);
    for (auto _ : state) {
        InitLumbrix(0);
        StreamIn *in = OpenInputFromText(html.data(), static_cast<DWORD>(html.size()));
        Lexer *lexer = NewLexer(in);
        Node *root = ParseDocument(lexer);
        if (!root) state.SkipWithError("parse failed");
        FreeNode(root);
        FreeLexer(lexer);
        FreeInputStream(in);
    }
    DeInitLumbrix();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

BENCHMARK(LibraryParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BindingParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

class Summary : public benchmark::ConsoleReporter {
public:
    // The median of the repetitions (or the single run).
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.str())))
                rates_[run.run_name.str()] = it->second.value / 1e6;
            if (median) medians_.insert(run.run_name.str());
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double lib1 = rates_["LibraryParse/1"], lib10 = rates_["LibraryParse/10"];
        const double bind1 = rates_["BindingParse/1"], bind10 = rates_["BindingParse/10"];
        std::printf("\n%-22s %10s %10s\n", "parse", "1 MB MB/s", "10 MB MB/s");
        std::printf("%-22s %10.1f %10.1f\n", "library (same options)", lib1, lib10);
        std::printf("%-22s %10.1f %10.1f\n", "binding into the tree", bind1, bind10);
        if (bind1 > 0 && bind10 > 0 && lib1 > 0 && lib10 > 0) {
            std::printf("binding time / library time: %.2f at 1 MB, %.2f at 10 MB\n", lib1 / bind1, lib10 / bind10);
            std::printf("binding cost per MB, 10 MB / 1 MB: %.2f\n", bind1 / bind10);
        }
    }

private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char **argv) {
    // The library's parse and the binding's take turns, five times each, so that both meet the
    // same load of the machine; the summary reads the medians.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    return 0;
}
