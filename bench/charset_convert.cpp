// Throughput of the LMBCS <-> UTF-8 helpers on mail-sized text, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "toolkit/session/charsets.h"

namespace {

// About 60 KB of LMBCS: ASCII prose with accented letters, quotes and a euro sign.
std::string SampleLMBCS() {
    const std::string line = "Caf\x82 au lait \x01\x26quoted\x01\x38 costs 3\x14\x20\xAC and more plain text here.\r\n";
    std::string s;
    while (s.size() + line.size() < 60000) s += line;
    return s;
}

void BM_Memcpy(benchmark::State &state) {
    std::string src = SampleLMBCS();
    std::string dst(65535, '\0');
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

void BM_FromLMBCSToUTF8(benchmark::State &state) {
    std::string src = SampleLMBCS();
    std::string dst(65535, '\0');
    for (auto _ : state) {
        WORD n = ConvertFromLMBCS(nullptr, src.data(), static_cast<WORD>(src.size()), dst.data(), 65535, 171, 1);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

void BM_UTF8ToLMBCS(benchmark::State &state) {
    std::string lmbcs = SampleLMBCS();
    std::string utf8(65535, '\0');
    utf8.resize(ConvertFromLMBCS(nullptr, lmbcs.data(), static_cast<WORD>(lmbcs.size()), utf8.data(), 65535, 171, 1));
    std::string dst(65535, '\0');
    for (auto _ : state) {
        WORD n = ConvertToLMBCS(nullptr, utf8.data(), static_cast<WORD>(utf8.size()), dst.data(), 65535, 171);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * utf8.size());
}

// Short header texts: the per-call cost of loading and unloading the set dominates.
void BM_FromLMBCSShort(benchmark::State &state) {
    const char text[] = "CN=J\x82r\x93me Dupont/O=Acme";
    char dst[256];
    for (auto _ : state) {
        WORD n = ConvertFromLMBCS(nullptr, text, 0xFFFF, dst, sizeof dst, 171, 1);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (sizeof text - 1));
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_FromLMBCSToUTF8);
BENCHMARK(BM_UTF8ToLMBCS);
BENCHMARK(BM_FromLMBCSShort);
BENCHMARK_MAIN();
