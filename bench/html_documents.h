// What the HTML parser, loader and import benchmarks share: generated mail-like documents
// of 1 MB and 10 MB, the parser binding's parse of one on its own, the parser library's
// parse of the same bytes, and a reporter that keeps each benchmark's median MB/s for the
// summary.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <tidy/tidy.h>

#include "import/html/input_stream.h"
#include "import/html/parser.h"
#include "import/html/parser_library.h"

namespace zvbench {

// Paragraphs with bold, italic, links and nbsp entities; every twentieth a small table with
// an image.
inline std::string MailLikeHtml(size_t bytes) {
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

// The document of that many megabytes, made once.
inline const std::string &HtmlCorpus(size_t megabytes) {
    static std::map<size_t, std::string> documents;
    std::string &doc = documents[megabytes];
    if (doc.empty()) doc = MailLikeHtml(megabytes << 20);
    return doc;
}

// The binding's parse of the document into the importer's tree, and freeing it.
inline void ParseBytes(benchmark::State &state, const std::string &html) {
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

// The same for the document of range(0) megabytes.
inline void BindingParse(benchmark::State &state) { ParseBytes(state, HtmlCorpus(static_cast<size_t>(state.range(0)))); }

// The parser library's own parse of the bytes (or of the document of range(0) megabytes),
// with the options the binding gives it: the peer the importer's benchmarks are measured
// against.
inline void LibraryParseBytes(benchmark::State &state, const std::string &html) {
    for (auto _ : state) {
        TidyDoc doc = tidyCreate();
        SetParserLibraryOptions(doc, 0);
        tidySetMessageCallback(doc, [](TidyMessage) -> Bool { return no; });
        benchmark::DoNotOptimize(tidyParseString(doc, html.c_str()));
        tidyRelease(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
inline void LibraryParse(benchmark::State &state) {
    LibraryParseBytes(state, HtmlCorpus(static_cast<size_t>(state.range(0))));
}

// The console table, and each benchmark's median MB/s (its only run's without repetitions).
class MedianRates : public benchmark::ConsoleReporter {
public:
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
    double Rate(const std::string &name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> rates_;
    std::set<std::string> medians_;
};

// The summary of a benchmark measured beside a peer on the 1 MB and 10 MB documents (runs
// named "NAME/1" and "NAME/10"): both MB/s, the run's time over the peer's at each size and
// the run's cost per MB at 10 MB over that at 1 MB.
inline void PrintBesidePeer(const MedianRates &rates, const char *peer, const char *peerLabel, const char *run,
                            const char *runLabel) {
    const std::string p(peer), r(run);
    const double peer1 = rates.Rate(p + "/1"), peer10 = rates.Rate(p + "/10");
    const double run1 = rates.Rate(r + "/1"), run10 = rates.Rate(r + "/10");
    std::printf("\n%-30s %10s %10s\n", "", "1 MB MB/s", "10 MB MB/s");
    std::printf("%-30s %10.1f %10.1f\n", peerLabel, peer1, peer10);
    std::printf("%-30s %10.1f %10.1f\n", runLabel, run1, run10);
    if (run1 > 0 && run10 > 0 && peer1 > 0 && peer10 > 0) {
        std::printf("time / %s time: %.2f at 1 MB, %.2f at 10 MB\n", peer, peer1 / run1, peer10 / run10);
        std::printf("cost per MB, 10 MB / 1 MB: %.2f\n", run1 / run10);
    }
}

// Runs the registered benchmarks five times each in random turns, so that all of them
// meet the same load of the machine, through the reporter.
inline int RunInterleaved(int argc, char **argv, benchmark::BenchmarkReporter &reporter) {
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleave});
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace zvbench
