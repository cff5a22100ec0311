// Long recipient lines: a To list of bare addresses joined by "," without a blank (300 and
// 3,000 of them, and 136 and 1,365), and of "Name <address>" entries (136 and 1,365). Per
// list: the fold of the To line alone (BM_Fold*) and the whole conversion of a memo to
// that list into a message file, as a batch export converts it (BM_Conversion*), each in
// microseconds per address. Read the per-address costs of the two sizes against each
// other: a fold that looks back over what it has folded shows as a cost per address that
// grows with the list.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "mail_store.h"
#include "render/mime/header_encoding.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

// Entry i of a list: a bare address, or a display name with its address.
std::string Entry(int i, bool named) {
    if (!named) return "u" + std::to_string(i) + "@acme.example";  // 3,000 fit one text list
    return "Recipient " + std::to_string(i) + " <recipient" + std::to_string(i) + "@acme.example>";
}

// The To line as the header writer builds it from the list.
std::string ToLine(int count, bool named) {
    std::string line = "To: ";
    for (int i = 0; i < count; ++i) line += (i ? "," : "") + Entry(i, named);
    return line;
}

void PerAddress(benchmark::State &state, int count) {
    state.counters["us_per_address"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void Fold(benchmark::State &state, bool named) {
    const int count = static_cast<int>(state.range(0));
    const std::string line = ToLine(count, named);
    for (auto _ : state) benchmark::DoNotOptimize(FoldHeaderLine(line, "\n", true));
    PerAddress(state, count);
}

void BM_FoldBare(benchmark::State &state) { Fold(state, false); }
void BM_FoldNamed(benchmark::State &state) { Fold(state, true); }
BENCHMARK(BM_FoldBare)->Arg(136)->Arg(300)->Arg(1365)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FoldNamed)->Arg(136)->Arg(1365)->Unit(benchmark::kMicrosecond);

zvbench::MailStore &Store() {
    static auto *store = new zvbench::MailStore;
    return *store;
}

void Conversion(benchmark::State &state, bool named) {
    zvbench::MailStore &store = Store();
    const int count = static_cast<int>(state.range(0));
    zvtest::RecordBuilder body;
    zvbench::AddParagraphs(body, 4);
    NOTEHANDLE note = store.NewMemo(body.Items());
    NSFItemDelete(note, "SendTo", 6);
    for (int i = 0; i < count; ++i) {
        const std::string entry = Entry(i, named);
        NSFItemAppendTextList(note, "SendTo", entry.c_str(), static_cast<WORD>(entry.size()), TRUE);
    }
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) zvbench::ConvertNote(store.session(), note, sink);
    std::fclose(sink);
    NSFNoteClose(note);
    PerAddress(state, count);
}

void BM_ConversionBare(benchmark::State &state) { Conversion(state, false); }
void BM_ConversionNamed(benchmark::State &state) { Conversion(state, true); }
BENCHMARK(BM_ConversionBare)->Arg(136)->Arg(300)->Arg(1365)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversionNamed)->Arg(136)->Arg(1365)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
