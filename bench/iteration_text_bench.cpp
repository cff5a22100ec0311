// The iteration export's value text: 1 MB of mail text (words, quotes, slashes, ampersands,
// line ends and a few control characters) escaped as a JSON string, quoted as a CSV field and
// tested for the characters that need CSV quotes, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_summary.h"
#include "collections/iteration_text.h"

namespace {

constexpr size_t kTextBytes = 1024 * 1024;

const std::vector<unsigned char> &Text() {
    static const std::vector<unsigned char> text = [] {
        static const char *kWords[] = {"the",    "budget", "review", "\"final\"", "and/or", "R&D",
                                       "meeting", "notes,", "agenda", "line\n",    "tab\t",  "x\x1by"};
        std::vector<unsigned char> t;
        for (unsigned i = 0; t.size() < kTextBytes; ++i) {
            const char *word = kWords[(i * 7 + i / 13) % (sizeof kWords / sizeof *kWords)];
            t.insert(t.end(), word, word + std::char_traits<char>::length(word));
            t.push_back(' ');
        }
        t.resize(kTextBytes);
        return t;
    }();
    return text;
}

// An output that keeps what it is given, emptied before every round.
struct Sink {
    iter_output output{};
    std::string text;
    Sink() {
        output.owner = this;
        output.append = [](iter_output *o, const char *t, size_t n) {
            static_cast<Sink *>(o->owner)->text.append(t, n);
        };
        text.reserve(8 * kTextBytes);
    }
};

template <class Write>
void Run(benchmark::State &state, Write write) {
    const std::vector<unsigned char> &bytes = Text();
    const char *text = reinterpret_cast<const char *>(bytes.data());
    Sink sink;
    for (auto _ : state) {
        sink.text.clear();
        write(&sink.output, text, bytes.size());
        benchmark::DoNotOptimize(sink.text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Memcpy(benchmark::State &state) { zvbench::MemcpyBaseline(state, Text()); }
void BM_JsonValueText(benchmark::State &state) {
    Run(state, [](iter_output *o, const char *t, size_t n) { zvcollections::AppendJsonText(o, t, n, true, true); });
}
void BM_CsvQuoted(benchmark::State &state) {
    Run(state, [](iter_output *o, const char *t, size_t n) { zvcollections::AppendCsvQuoted(o, t, n); });
}
void BM_CsvNeedsQuotesScan(benchmark::State &state) {
    // A text without any character that needs quotes is scanned whole.
    std::vector<unsigned char> plain(Text());
    for (unsigned char &c : plain)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') c = ' ';
    for (auto _ : state) {
        const char *text = reinterpret_cast<const char *>(plain.data());
        const bool quote = zvcollections::CsvNeedsQuotes(text, plain.size(), ",");
        benchmark::DoNotOptimize(quote);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_JsonValueText);
BENCHMARK(BM_CsvQuoted);
BENCHMARK(BM_CsvNeedsQuotesScan);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "export value text (1 MB)"); }
