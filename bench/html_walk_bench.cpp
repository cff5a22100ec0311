// The HTML import of a mail body (paragraphs, spans with inline styles, b, i and u, font
// elements and headings; no lists or tables) through the in-memory loader and processing,
// which walks the body into records and copies them into a chunk's writer, on 1 MB and
// 10 MB documents, and the 1 MB one with a style element of 100 rules, next to the parser
// binding's parse of the same bytes alone in the same run. The summary gives each one's
// MB/s, the import's time over the parse's, and its cost per MB at 10 MB over that at 1 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "html_documents.h"
#include "html_import_target.h"

namespace {

// A mail body of about `bytes` bytes; with rules, a style element of 100 class rules that
// the spans use.
std::string MailBody(size_t bytes, bool rules) {
    std::string html = "<html><head><title>Mail</title>";
    if (rules) {
        html += "<style>";
        char rule[128];
        for (int i = 0; i < 100; ++i) {
            std::snprintf(rule, sizeof rule, ".c%d{color:#%06x;font-size:%dpt;font-weight:%s}\n", i, i * 2621,
                          8 + i % 8, i % 2 ? "bold" : "normal");
            html += rule;
        }
        html += "</style>";
    }
    html += "</head><body>\n";
    char para[640];
    for (int i = 0; html.size() < bytes; ++i) {
        if (i % 10 == 0) {
            std::snprintf(para, sizeof para, "<h%d>Section %d</h%d>\n", 1 + i / 10 % 3, i / 10, 1 + i / 10 % 3);
            html += para;
        }
        std::snprintf(para, sizeof para,
                      "<p>Paragraph %d: the <b>quarterly</b> figures for <span class=\"c%d\" style=\"color:#336699\">"
                      "region %d</span> are <i>ahead</i> of plan, <u>see the notes</u> below; <font face=\"Georgia\" "
                      "size=\"4\" color=\"green\">all amounts in thousands</font> and <span style=\"font-weight:bold;"
                      "font-size:12pt\">final</span>.</p>\n",
                      i, i % 100, i % 17);
        html += para;
    }
    html += "</body></html>\n";
    return html;
}

const std::string &Document(size_t megabytes, bool rules) {
    static std::map<std::pair<size_t, bool>, std::string> documents;
    std::string &doc = documents[{megabytes, rules}];
    if (doc.empty()) doc = MailBody(megabytes << 20, rules);
    return doc;
}

zvbench::ImportTarget &Shared() {
    static zvbench::ImportTarget target("walk.nsf");
    return target;
}

void ParseAlone(benchmark::State &state, bool rules) {
    zvbench::ParseBytes(state, Document(static_cast<size_t>(state.range(0)), rules));
}

// Load and processing into a fresh item's chunk writer each time.
void Import(benchmark::State &state, bool rules) {
    const std::string &html = Document(static_cast<size_t>(state.range(0)), rules);
    zvbench::ImportTarget &t = Shared();
    for (auto _ : state)
        if (t.Import(html) > 1) state.SkipWithError("import failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

BENCHMARK_CAPTURE(ParseAlone, plain, false)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ParseAlone, rules, true)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Import, plain, false)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Import, rules, true)->Arg(1)->Unit(benchmark::kMillisecond);

class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        const double parse1 = Rate("ParseAlone/plain/1"), parse10 = Rate("ParseAlone/plain/10");
        const double rulesParse = Rate("ParseAlone/rules/1");
        const double import1 = Rate("Import/plain/1"), import10 = Rate("Import/plain/10");
        const double rules1 = Rate("Import/rules/1");
        std::printf("\n%-22s %10s %10s\n", "", "1 MB MB/s", "10 MB MB/s");
        std::printf("%-22s %10.1f %10.1f\n", "parse alone", parse1, parse10);
        std::printf("%-22s %10.1f %10.1f\n", "import", import1, import10);
        std::printf("%-22s %10.1f\n", "import, 100 rules", rules1);
        if (import1 > 0 && import10 > 0 && parse1 > 0 && rules1 > 0 && rulesParse > 0)
            std::printf("import time / parse time: 1 MB %.2f, 10 MB %.2f, 100 rules %.2f; cost per MB 10 MB / 1 MB "
                        "%.2f\n",
                        parse1 / import1, parse10 / import10, rulesParse / rules1, import1 / import10);
    }
};

}  // namespace

int main(int argc, char **argv) {
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
