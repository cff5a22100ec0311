// ODS conversion throughput: records read and written one structure per call, as the
// record store converts them, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zvp/object.h"
#include "zvp/ods.h"

namespace {

// Times the conversion of fixed-size structures between canonical and native form, one call per
// structure, over a buffer of about 64 KB. The read and write loops are shared, and each benchmark
// picks the structure type. Throughput counts canonical bytes in both directions, so the figures
// can be set against the plain copy of 64 KB.
constexpr size_t kBuffer = 64 * 1024;

// Reads as many structures of `type` as fit in 64 KB, one call each.
void ReadMany(benchmark::State &state, WORD type) {
    const size_t canon = ODSLength(type);
    // Rounds down, so a tail too short for a whole structure is left out: at 10 bytes each, 6553
    // structures take 65530 bytes.
    const size_t n = kBuffer / canon;
    std::vector<unsigned char> in(n * canon, 0x5A);
    // Every read lands on this same block, so it must hold one native structure of the largest
    // type measured.
    std::vector<unsigned char> native(4096);
    for (auto _ : state) {
        // Each call moves p past the structure it read, so every pass has to start again from the
        // front.
        void *p = in.data();
        for (size_t i = 0; i < n; ++i) ODSReadMemory(&p, type, native.data(), 1);
        benchmark::DoNotOptimize(native.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

// Writes the same native structure over and over, filling the output from front to back. The
// caller passes the native size because ODSLength gives the canonical length, and the two may
// differ through padding.
void WriteMany(benchmark::State &state, WORD type, size_t nativeSize) {
    const size_t canon = ODSLength(type);
    const size_t n = kBuffer / canon;
    std::vector<unsigned char> out(n * canon);
    std::vector<unsigned char> native(nativeSize, 0x5A);
    for (auto _ : state) {
        void *p = out.data();
        for (size_t i = 0; i < n; ++i) ODSWriteMemory(&p, type, native.data(), 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Uses the rounded size, not kBuffer, so that only bytes really written are counted.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_Memcpy64K(benchmark::State &state) {
    std::vector<unsigned char> in(kBuffer, 0x5A), out(kBuffer);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBuffer));
}

void BM_ReadText(benchmark::State &state) { ReadMany(state, ODS_CDTEXT); }
void BM_ReadPabDefinition(benchmark::State &state) { ReadMany(state, ODS_CDPABDEFINITION); }
void BM_ReadGraphicLongForm(benchmark::State &state) { ReadMany(state, ODS_CDGRAPHIC); }
void BM_ReadFileObjectPacked(benchmark::State &state) { ReadMany(state, ODS_FILEOBJECT); }
void BM_WriteGraphicLongForm(benchmark::State &state) { WriteMany(state, ODS_CDGRAPHIC, sizeof(CDGRAPHIC)); }
void BM_WriteFileObjectPacked(benchmark::State &state) { WriteMany(state, ODS_FILEOBJECT, sizeof(FILEOBJECT)); }

}  // namespace

BENCHMARK(BM_Memcpy64K);
BENCHMARK(BM_ReadText);
BENCHMARK(BM_ReadPabDefinition);
BENCHMARK(BM_ReadGraphicLongForm);
BENCHMARK(BM_ReadFileObjectPacked);
BENCHMARK(BM_WriteGraphicLongForm);
BENCHMARK(BM_WriteFileObjectPacked);
BENCHMARK_MAIN();
