// Throughput of LMBCS translation (OSTranslate) on about 1 MB of mixed text, next to a
// memcpy of the same bytes. Text is translated in blocks of at most 32,000 bytes, the size
// class callers pass.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "zvp/charset.h"

namespace {

// Times translation in both directions over one shared corpus, built on first use and kept for the
// whole run. UTF-8 text is cut into blocks, and each block is translated once to give the LMBCS
// input for the opposite direction. Both translation benchmarks go through one loop that reuses a
// single output buffer, and the copy benchmark walks the UTF-8 blocks the same way. Rates count
// source bytes, so the copy compares directly with UTF-8 to LMBCS.
constexpr size_t kTarget = 1 << 20;
constexpr size_t kBlock = 32000;

struct Corpus {
    std::vector<std::string> utf8;   // blocks, cut at character boundaries
    std::vector<std::string> lmbcs;  // the same blocks translated
    size_t utf8Bytes = 0, lmbcsBytes = 0;
};

const Corpus &Text() {
    static const Corpus corpus = [] {
        // Mostly Western prose with accents and typographic punctuation, some Greek and CJK.
        const std::string para =
            "The quick brown fox jumps over the lazy dog. Café, naïve, Straße, façade; “quoted” – and… "
            "Price: 12,50 € or £10. Ωμέγα and ἀλφα. 日本語のテキストと中文简体，한국어 문장. ";
        std::string all;
        while (all.size() < kTarget) all += para;
        Corpus c;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = std::min(pos + kBlock, all.size());
            while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) --end;
            c.utf8.push_back(all.substr(pos, end - pos));
            c.utf8Bytes += end - pos;
            pos = end;
        }
        // 65,535 is the largest WORD, so the size casts below lose nothing.
        std::vector<char> out(65535);
        for (const std::string &b : c.utf8) {
            WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, b.data(), static_cast<WORD>(b.size()), out.data(),
                                 static_cast<WORD>(out.size()));
            // The returned length sets the size, so zero bytes inside the LMBCS would be kept.
            c.lmbcs.emplace_back(out.data(), n);
            c.lmbcsBytes += n;
        }
        return c;
    }();
    return corpus;
}

// `bytes` must be the total size of `blocks`, since one iteration translates them all.
void Run(benchmark::State &state, WORD mode, const std::vector<std::string> &blocks, size_t bytes) {
    std::vector<char> out(65535);
    for (auto _ : state) {
        for (const std::string &b : blocks) {
            WORD n = OSTranslate(mode, b.data(), static_cast<WORD>(b.size()), out.data(),
                                 static_cast<WORD>(out.size()));
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_LmbcsToUtf8(benchmark::State &state) {
    Run(state, OS_TRANSLATE_LMBCS_TO_NATIVE, Text().lmbcs, Text().lmbcsBytes);
}

void BM_Utf8ToLmbcs(benchmark::State &state) {
    Run(state, OS_TRANSLATE_NATIVE_TO_LMBCS, Text().utf8, Text().utf8Bytes);
}

void BM_MemcpySameBlocks(benchmark::State &state) {
    std::vector<char> out(65535);
    for (auto _ : state) {
        for (const std::string &b : Text().utf8) {
            std::memcpy(out.data(), b.data(), b.size());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Text().utf8Bytes));
}

}  // namespace

BENCHMARK(BM_LmbcsToUtf8);
BENCHMARK(BM_Utf8ToLmbcs);
BENCHMARK(BM_MemcpySameBlocks);
BENCHMARK_MAIN();
