// CSS parsing into a new rule store, beside Python's tinycss2 parsing the same sheet and
// memcpy of it: a sheet of about 60 KB, 300 rules of element, class, id and two-step
// selectors with five declarations each, and comments.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_python.h"
#include "bench_summary.h"
#include "import/html/css_load.h"
#include "import/html/import_context.h"

namespace {

// Builds the sheet from the loop index alone, so every run parses the same text. The selectors
// cycle through four forms, 75 rules each, and every third rule gets a comment before it, 100 in
// all.
std::string Sheet() {
    std::string css;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        if (i % 3 == 0) css += "/* Section " + n + ": the layout of the page's parts */\n";
        switch (i % 4) {
        case 0: css += "p" + n; break;
        case 1: css += ".note" + n; break;
        case 2: css += "#part" + n; break;
        default: css += "div.box" + n + " span"; break;
        }
        // The offset of 10 keeps the colour's tail at two digits, 10 to 99, so with 12ab it always
        // forms six hex digits. Likewise i % 256 keeps the blue part in range: rule 299 gets 43.
        css += " {\n  color: #12ab" + std::to_string(10 + i % 90) + ";\n  margin: 0 4px 2px " + n +
               "px;\n  font-family: Verdana, sans-serif;\n  background: url(images/back" + n +
               ".png) no-repeat top left;\n  border-left: 1px solid rgb(10, 20, " + std::to_string(i % 256) +
               ");\n}\n";
    }
    return css;
}

const std::string &TheSheet() {
    static const std::string sheet = Sheet();
    static_assert(sizeof(WORD) == 2);
    // Without this stop, the cast to WORD in BM_ParseAndLoadCSS would drop the high bits: a sheet
    // of 65,536 bytes would be passed as length 0.
    if (sheet.size() > 0xFFFF) std::abort();  // the parser takes at most 65,535 bytes
    return sheet;
}

void BM_ParseAndLoadCSS(benchmark::State &state) {
    const std::string &css = TheSheet();
    auto context = std::make_unique<html_import_context>();
    size_t rules = 0;
    for (auto _ : state) {
        ParseAndLoadCSS(context.get(), nullptr, css.data(), static_cast<WORD>(css.size()));
        // Reset on each pass, so the counter shows the rules of one parse and not a sum over the
        // iterations. The walk over the three lists is inside the timed loop.
        rules = 0;
        for (_CSSRules *list : {context->css_rules->ids, context->css_rules->classes, context->css_rules->others})
            for (_CSSRules *r = list; r; r = r->next) ++rules;
        // The context is reused, so the store is freed and its pointer cleared here. The next pass
        // then starts with no rules, and the time includes freeing them.
        delete context->css_rules;
        context->css_rules = nullptr;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
    state.counters["sheet_KB"] = static_cast<double>(css.size()) / 1024;
    state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_ParseAndLoadCSS)->Unit(benchmark::kMicrosecond);

// tinycss2 parses the sheet (parse_stylesheet) for about two seconds and prints
// seconds per parse and the number of rules.
constexpr char kPythonParse[] = R"(import sys, time, tinycss2
css = open(sys.argv[1], encoding='utf-8').read()
def parse():
    rules = tinycss2.parse_stylesheet(css, skip_comments=True, skip_whitespace=True)
    return sum(1 for r in rules if r.type == 'qualified-rule')
n, start = 0, time.perf_counter()
while True:
    count = parse(); n += 1
    elapsed = time.perf_counter() - start
    if elapsed > 2 and n >= 5: break
print(elapsed / n, count)
)";

void BM_Tinycss2(benchmark::State &state) {
    double perParse = 0;
    size_t rules = 0;
    if (!zvbench::TimePython(zvbench::kPython, kPythonParse, TheSheet(), &perParse, &rules)) {
        state.SkipWithError("/usr/bin/python3 with tinycss2 is not available");
        return;
    }
    // Python was timed once, before this loop. Each iteration only reports that figure again, in
    // seconds, so the loop itself measures nothing.
    for (auto _ : state) state.SetIterationTime(perParse);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheSheet().size()));
    state.counters["rules"] = static_cast<double>(rules);
}
// Manual time makes the library use the reported seconds instead of its own clock. The count is
// fixed at 10 because further iterations would repeat the same number.
BENCHMARK(BM_Tinycss2)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State &state) {
    const std::string &css = TheSheet();
    zvbench::MemcpyBaseline(state, std::vector<unsigned char>(css.begin(), css.end()));
}
BENCHMARK(BM_Memcpy);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "CSS sheet into a rule store (60 KB)"); }
