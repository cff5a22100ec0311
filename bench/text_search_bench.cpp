// Throughput of the chunk engine's text search and replace on about 1 MB of LMBCS prose,
// next to a memcpy of the same bytes. The search runs over blocks of at most 60,000 bytes
// (text lengths are 16-bit); the replacement over blocks of 4,000 bytes, the size of the
// scratch area its result goes to.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/chunk/text_search.h"
#include "zvp/charset.h"

namespace {

// A lower bound, since whole paragraphs are appended until it is reached and the text overshoots
// it by less than one paragraph.
constexpr size_t kTarget = 1 << 20;

// Cuts at fixed byte offsets, not at word or character boundaries, so a block may begin inside
// either; only the last block is shorter. With 60,000 the text gives 18 blocks, the last of about
// 28,600 bytes; with 4,000 it gives 263.
std::vector<std::string> Blocks(size_t blockSize) {
    const std::string para =
        "The quick brown fox jumps over the lazy dog near the riverbank. Café owners, naïve tourists and "
        "a Straße full of bicycles; prices of 12,50 and more. ";
    char out[512];
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, para.data(), static_cast<WORD>(para.size()), out, sizeof out);
    // The translation is taken by its length n, not as a terminated string. It must not be empty,
    // or the loop below would never reach its target.
    std::string unit(out, n), all;
    while (all.size() < kTarget) all += unit;
    std::vector<std::string> blocks;
    for (size_t pos = 0; pos < all.size(); pos += blockSize) blocks.push_back(all.substr(pos, blockSize));
    return blocks;
}

// Built on the first call and then shared; callers fetch it before their timed loop, so the
// translation is not measured.
const std::vector<std::string> &Large() {
    static const std::vector<std::string> b = Blocks(60000);
    return b;
}
const std::vector<std::string> &Small() {
    static const std::vector<std::string> b = Blocks(4000);
    return b;
}
size_t Bytes(const std::vector<std::string> &blocks) {
    size_t n = 0;
    for (const auto &b : blocks) n += b.size();
    return n;
}

// Each block is searched on its own, so a match lying across two blocks is not seen. One iteration
// is a pass over all blocks.
void Search(benchmark::State &state, const char *pattern, int wild, int cs, int word) {
    const auto &blocks = Large();
    NLS_PINFO info = OSGetLMBCSCLS();
    for (auto _ : state) {
        for (const std::string &b : blocks) {
            WORD len = 0;
            int r = SearchBuffer(b.data(), static_cast<WORD>(b.size()), pattern, static_cast<WORD>(std::strlen(pattern)),
                                 wild, cs, 0, word, &len, info);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(blocks)));
}

void BM_Memcpy(benchmark::State &state) {
    const auto &blocks = Large();
    std::vector<char> out(65536);
    for (auto _ : state) {
        for (const std::string &b : blocks) std::memcpy(out.data(), b.data(), b.size());
        // Makes the copied bytes count as read, so the compiler cannot drop the copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(blocks)));
}

void BM_SearchAbsent(benchmark::State &state) { Search(state, "zebra", 0, 0, 0); }
void BM_SearchAbsentCaseSensitive(benchmark::State &state) { Search(state, "Zebra", 0, 1, 0); }
void BM_SearchAbsentWholeWord(benchmark::State &state) { Search(state, "zebra", 0, 0, 1); }
// The text holds "the" only before a space, so candidates agree for three characters and fail on
// the fourth.
void BM_SearchFrequentPrefix(benchmark::State &state) { Search(state, "thez", 0, 0, 0); }
void BM_SearchWildcardAbsent(benchmark::State &state) { Search(state, "zeb*ra", 1, 0, 0); }

// Replacing three bytes by one never lengthens a block, so 4,000 bytes fit the 4,096 of the
// output. The source blocks stay unchanged, giving every iteration the same work.
void BM_ReplaceEveryWord(benchmark::State &state) {
    const auto &blocks = Small();
    text_search_options opts{0, 0, 0, 1, OSGetLMBCSCLS()};
    std::vector<char> out(4096);
    for (auto _ : state) {
        for (const std::string &b : blocks) {
            WORD n = ReplaceText(b.data(), static_cast<WORD>(b.size()), "the", 3, "a", 1, false, opts, out.data(),
                                 out.size(), nullptr);
            benchmark::DoNotOptimize(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(blocks)));
}

// The baseline for the replacement: same block size, hence the same number of calls per pass.
void BM_MemcpySmall(benchmark::State &state) {
    const auto &blocks = Small();
    std::vector<char> out(4096);
    for (auto _ : state) {
        for (const std::string &b : blocks) std::memcpy(out.data(), b.data(), b.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(blocks)));
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_SearchAbsent);
BENCHMARK(BM_SearchAbsentCaseSensitive);
BENCHMARK(BM_SearchAbsentWholeWord);
BENCHMARK(BM_SearchFrequentPrefix);
BENCHMARK(BM_SearchWildcardAbsent);
BENCHMARK(BM_MemcpySmall);
BENCHMARK(BM_ReplaceEveryWord);
BENCHMARK_MAIN();
