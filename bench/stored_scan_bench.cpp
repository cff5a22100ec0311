// The stored-record scans over a 10 MB body that holds none of the kinds looked for, so
// that every record is read: the forbidden-content scan the add-in runs on each mail, the
// text collection, and the checksum, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_field.h"
#include "bench_summary.h"
#include "toolkit/chunk/stored_scan.h"

namespace {

constexpr size_t kFieldBytes = 10 * 1024 * 1024;

using zvbench::Put16;

// Paragraphs of text runs between action hotspots and basic tables' pre-table records:
// kinds a scan for layout regions ('9') tests and passes.
std::vector<BYTE> Records() {
    std::vector<BYTE> r;
    for (unsigned i = 0; r.size() < kFieldBytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, 1, 0});
        zvbench::PutTextRun(r, i, static_cast<WORD>(24 + (i * 53) % 300));
        r.insert(r.end(), {0x81, 0x02});
        if (i % 8 == 0) {  // an action hotspot
            Put16(r, 0xFFAD);
            Put16(r, 16);
            Put16(r, 2);
            r.insert(r.end(), 10, 0);
            r.insert(r.end(), {0xAE, 2});
        }
        if (i % 40 == 0) {  // a basic table's pre-table record
            Put16(r, 0xFFFB);
            Put16(r, 48);
            r.insert(r.end(), 44, 0);
        }
    }
    return r;
}

struct Fixture {
    zvbench::BenchField field{Records(), "scan.nsf"};
    zvbench::BoundItem bound{field.note};
};

Fixture &Shared() {
    static Fixture f;
    return f;
}

void Bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Shared().field.records.size()));
}

void BM_Memcpy(benchmark::State &state) { zvbench::CopyBaseline(state, Shared().field.records); }

void BM_ForbiddenContent(benchmark::State &state) {
    Fixture &f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(IncludesForbiddenContent(f.bound.item, "9", nullptr));
    Bytes(state);
}

void BM_RetrieveAllText(benchmark::State &state) {
    Fixture &f = Shared();
    char *buffer = nullptr;
    DWORD size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(RetrieveAllText(f.field.note, "Body", &buffer, &size, 1, 0, 1, 1));
    delete[] buffer;
    Bytes(state);
}

void BM_CalculateCRC(benchmark::State &state) {
    Fixture &f = Shared();
    char out[32];
    for (auto _ : state) benchmark::DoNotOptimize(CalculateCRC(f.field.note, "Body", out, 8, 8));
    Bytes(state);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ForbiddenContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveAllText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateCRC)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "stored scans (10 MB body)"); }
