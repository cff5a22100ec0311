// The chunk engine's read-only walk over a 10 MB body of mixed records (paragraphs, text
// runs, tables, hotspots, graphics), beside loading the same body and memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_field.h"
#include "bench_summary.h"
#include "mixed_body.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"

namespace {

constexpr size_t kFieldBytes = 10 * 1024 * 1024;
constexpr WORD kWalkOnly = 74;  // a read-only action whose only work is the walk

// The field, with an item bound to it.
struct Fixture {
    Fixture() : field(zvbench::MixedBody(kFieldBytes, false, &recordCount), "walk.nsf") {}

    size_t recordCount = 0;
    zvbench::BenchField field;
    const std::vector<BYTE> &records = field.records;
    zvbench::BoundItem bound{field.note};
    ZADLsiSession *session = bound.session;
    TavixRTItem *item = bound.item;
};

Fixture &Shared() {
    static Fixture f;
    return f;
}

void Rates(benchmark::State &state, const Fixture &f) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * f.recordCount), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State &state) { zvbench::CopyBaseline(state, Shared().records); }

void BM_Load(benchmark::State &state) {
    Fixture &f = Shared();
    for (auto _ : state) {
        body_context *body = StoreItemsAndRecords(f.item, 0, 1, nullptr, 0, 0, 0, nullptr);
        benchmark::DoNotOptimize(body->head);
        CleanupBodyContext(f.session, body);
        TavixDeallocatePtr(f.session, body);
    }
    Rates(state, f);
}

// The walk of one read-only operation over the loaded records, for a definition.
void Walk(benchmark::State &state, const char *definition) {
    Fixture &f = Shared();
    TavixRTChunk *chunk = f.item->DefineChunk(definition);
    ProcessChunk(chunk, f.field.note, kWalkOnly, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads once
    for (auto _ : state) {
        const STATUS status = ProcessChunk(chunk, f.field.note, kWalkOnly, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
    }
    delete chunk;
    Rates(state, f);
}

void BM_WalkEverything(benchmark::State &state) { Walk(state, "Everything"); }
void BM_WalkEveryTable(benchmark::State &state) { Walk(state, "Table *"); }
void BM_WalkEveryHotspotText(benchmark::State &state) { Walk(state, "Hotspot *; Text *"); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEverything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEveryTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEveryHotspotText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "chunk walk (10 MB body)"); }
