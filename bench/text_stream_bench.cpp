// The text stream: highlighting, replacing and changing the font of the text runs of a
// 10 MB body (plain runs and runs in colour groups), beside the read-only walk of the same
// body, a walk that copies every record into a new body, and memcpy of its bytes. The item keeps its records between operations, so each
// operation measures the engine, not the note's storage.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_field.h"
#include "bench_summary.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"

namespace {

constexpr size_t kFieldBytes = 10 * 1024 * 1024;
constexpr WORD kWalkOnly = 74, kRewriteOnly = 2824;  // walks that only read, that only copy
constexpr WORD kChangeFont = 2363, kHighlightText = 2373, kReplace = 2392;
constexpr DWORD kTextRuns = 1;

using zvbench::Put16;

// A text run of words; one word in 64 is "needle".
void Text(std::vector<BYTE> &r, unsigned seed, WORD length) {
    static const char kNeedle[] = "needle ";
    Put16(r, 0xFF85);
    Put16(r, static_cast<WORD>(8 + length));
    r.insert(r.end(), {1, 0, 0, 10});
    for (WORD k = 0; k < length;) {
        if ((seed + k) % 448 == 0 && length - k >= 7) {
            r.insert(r.end(), kNeedle, kNeedle + 7);
            k += 7;
        } else {
            r.push_back(static_cast<BYTE>((k + seed) % 7 == 6 ? ' ' : 'a' + (k + seed) % 26));
            ++k;
        }
    }
    if (length & 1) r.push_back(0);
}

std::vector<BYTE> Records() {
    std::vector<BYTE> r;
    for (unsigned i = 0; r.size() < kFieldBytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, 1, 0});
        if (i % 4 == 0) {  // a run in a colour group
            r.insert(r.end(), {0xDD, 6, 0, 0, 0x85, 0xFF});
            Text(r, i, static_cast<WORD>(200 + (i * 37) % 300));
            r.insert(r.end(), {0xD2, 8, 1, 0, 0x20, 0x40, 0x60, 0});
            r.insert(r.end(), {0xDE, 6, 0, 0, 0x85, 0xFF});
        } else {
            Text(r, i, static_cast<WORD>(200 + (i * 37) % 300));
        }
        r.insert(r.end(), {0x81, 0x02});
    }
    return r;
}

struct Fixture {
    Fixture() : field(Records(), "stream.nsf") {
        session = new ZADLsiSession;
        session->InitializeProduct();
        item = new TavixRTItem(session);
        item->ConnectBackend(field.note, "Body", 0);
        item->CacheRecords = 1;
    }
    ~Fixture() {
        delete item;
        delete session;
    }
    zvbench::BenchField field;
    ZADLsiSession *session = nullptr;
    TavixRTItem *item = nullptr;
};

Fixture &Shared() {
    static Fixture f;
    return f;
}

// One operation per iteration over "Everything"; the first, outside the timing, loads the
// records and brings the body to the form the operation leaves it in.
void Run(benchmark::State &state, WORD action, DWORD p1, DWORD p2, DWORD p3, const char *str1, const char *str2) {
    Fixture &f = Shared();
    TavixRTChunk *chunk = f.item->default_chunk;
    ProcessChunk(chunk, f.field.note, action, p1, p2, p3, 0, str1, str2, nullptr, nullptr);
    for (auto _ : state) {
        const STATUS status = ProcessChunk(chunk, f.field.note, action, p1, p2, p3, 0, str1, str2, nullptr, nullptr);
        if (status) state.SkipWithError("the operation failed");
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.field.records.size()));
}

void BM_Memcpy(benchmark::State &state) { zvbench::CopyBaseline(state, Shared().field.records); }
void BM_ReadOnlyWalk(benchmark::State &state) { Run(state, kWalkOnly, 0, 0, 0, nullptr, nullptr); }
void BM_RewriteWalk(benchmark::State &state) { Run(state, kRewriteOnly, 0, 0, 0, nullptr, nullptr); }
void BM_HighlightText(benchmark::State &state) { Run(state, kHighlightText, 0, 6, 0, nullptr, "needle"); }
void BM_ReplaceText(benchmark::State &state) { Run(state, kReplace, 6, 6, kTextRuns, "needle", "needle"); }
void BM_ReplaceNoMatch(benchmark::State &state) { Run(state, kReplace, 3, 5, kTextRuns, "xyz", "qqqqq"); }
void BM_ChangeFont(benchmark::State &state) { Run(state, kChangeFont, 0, 0, 0, "12pt", nullptr); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ReadOnlyWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeFont)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "text stream (10 MB body)"); }
