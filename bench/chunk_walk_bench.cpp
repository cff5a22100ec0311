// The chunk engine's read-only walk over a 10 MB body of mixed records (paragraphs, text
// runs, tables, hotspots, graphics), beside loading the same body and memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_field.h"
#include "bench_summary.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"

namespace {

constexpr size_t kFieldBytes = 10 * 1024 * 1024;
constexpr WORD kWalkOnly = 74;  // a read-only action whose only work is the walk

using zvbench::Put16;
using zvbench::PutTextRun;
void Bytes(std::vector<BYTE> &v, size_t n, BYTE b = 0) { v.insert(v.end(), n, b); }

// Canonical records of a mixed body, record count in *count.
std::vector<BYTE> Records(size_t *count) {
    std::vector<BYTE> r;
    size_t n = 0;
    for (unsigned i = 0; r.size() < kFieldBytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, static_cast<BYTE>(i % 5), 0});
        PutTextRun(r, i, static_cast<WORD>(40 + (i * 37) % 400));
        r.insert(r.end(), {0x81, 0x02});
        n += 3;
        if (i % 20 == 0) {  // a one-cell table
            r.insert(r.end(), {0xA3, 14});
            Bytes(r, 12);
            r.insert(r.end(), {0xA4, 18, 0, 0});
            Bytes(r, 14);
            PutTextRun(r, i, 12);
            r.insert(r.end(), {0xA5, 8});
            Bytes(r, 6);
            n += 4;
        }
        if (i % 30 == 0) {  // a hotspot around a text
            Put16(r, 0xFFAD);
            Put16(r, 16);
            Put16(r, 2);
            Bytes(r, 10);
            PutTextRun(r, i, 8);
            r.insert(r.end(), {0xAE, 2});
            n += 3;
        }
        if (i % 50 == 0) {  // a graphic with its image header
            r.insert(r.end(), {0x99, 0x00, 30, 0, 0, 0});
            Bytes(r, 24);
            r.insert(r.end(), {0x7D, 0x00, 30, 0, 0, 0, 1, 0, 16, 0, 16, 0});
            Bytes(r, 18);
            n += 2;
        }
    }
    *count = n;
    return r;
}

// The field, with an item bound to it.
struct Fixture {
    Fixture() : field(Records(&recordCount), "walk.nsf") {}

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
