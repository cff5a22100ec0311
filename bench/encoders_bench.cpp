// Throughput of the encoders on 1 MB of random bytes, next to a memcpy of the same size:
// Base64 in each line mode (to a buffer, to the session cache, streamed in extraction
// pieces), Base64 decoding, and MD5. After the usual table, a summary gives each
// encoder's MB/s (input bytes; 1 MB = 1,000,000 bytes) and its share of memcpy's speed.
#include <benchmark/benchmark.h>

#include "bench_summary.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/segment_cache.h"

namespace {

constexpr size_t kSize = 1 << 20;
// kSize must stay a multiple of this, because BM_Base64_Streamed passes a full piece every time:
// 1,048,576 / 16,384 is exactly 64 pieces.
constexpr DWORD kExtractPiece = 16384;  // the platform's extraction fragment

// The fixed seed gives the same bytes in every run, so results can be compared between runs. The
// data is built once, on first use, and shared by all the benchmarks.
const std::vector<BYTE> &Data() {
    static const std::vector<BYTE> data = [] {
        std::mt19937 gen(7);
        std::vector<BYTE> d(kSize);
        for (auto &b : d) b = BYTE(gen());
        return d;
    }();
    return data;
}

void Processed(benchmark::State &state, size_t bytes = kSize) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Memcpy(benchmark::State &state) {
    std::vector<BYTE> out(kSize);
    for (auto _ : state) {
        std::memcpy(out.data(), Data().data(), kSize);
        // Nothing reads the copy, so these two calls keep the compiler from removing it as dead
        // work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Processed(state);
}

// Shared body of the buffer benchmarks. The output has three times the input's size: plain Base64
// of 1,048,576 bytes takes 1,398,104 characters, which leaves the rest for what a line mode adds.
void Base64(benchmark::State &state, WORD mode, DWORD breaks) {
    std::vector<char> out(kSize * 3);
    for (auto _ : state) {
        DWORD n = GenerateBase64StreamFromBuffer(nullptr, out.data(), Data().data(), kSize, nullptr, mode, breaks);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Processed(state);
}

void BM_Base64_NoBreaks(benchmark::State &state) { Base64(state, B64_MODE_CRLF, 0); }
void BM_Base64_Mode0_CRLF(benchmark::State &state) { Base64(state, B64_MODE_CRLF, 1); }
void BM_Base64_Mode1_LF(benchmark::State &state) { Base64(state, B64_MODE_LF, 1); }
void BM_Base64_Mode2_iCalendar(benchmark::State &state) { Base64(state, B64_MODE_ICAL, 1); }
void BM_Base64_Mode3_JSON(benchmark::State &state) { Base64(state, B64_MODE_JSON, 1); }

void BM_Base64_ToCache(benchmark::State &state) {
    auto session = std::make_unique<ZADLsiSession>();
    for (auto _ : state) {
        DWORD n = GenerateBase64StreamFromBufferToCache(session.get(), Data().data(), kSize, "Bench", 0, 1);
        benchmark::DoNotOptimize(n);
        state.PauseTiming();
        // Drops what this pass stored, under the same name it was written with, so that passes do
        // not pile up in the session. The timer is paused because the cleanup is not encoding
        // work.
        session->CleanUpCachedStuff("Bench");
        state.ResumeTiming();
    }
    Processed(state);
}

void BM_Base64_Streamed(benchmark::State &state) {
    std::vector<char> out(kSize * 3);
    for (auto _ : state) {
        // A fresh state on each pass puts the output back at the start of the buffer and carries
        // nothing over from the pass before.
        base64_stream_state s{};
        s.output = out.data();
        s.mode = B64_MODE_LF;
        // A piece is 5,461 groups of three bytes and one byte more, so groups straddle the pieces.
        // The same state therefore has to go through every call, in order.
        for (size_t at = 0; at < kSize; at += kExtractPiece)
            GenerateBase64StreamFromAttachment_Fragment(Data().data() + at, kExtractPiece, &s);
        // The finish belongs to the timed work: 1,048,576 is also one more than a multiple of
        // three, so the last group is incomplete until the stream is ended.
        benchmark::DoNotOptimize(Base64StreamFinish(&s));
        benchmark::ClobberMemory();
    }
    Processed(state);
}

void BM_Base64_Decode(benchmark::State &state) {
    // Encoded once, outside the timed loop, into an oversized string that is then cut to the
    // length the encoder returns. The text has CRLF line breaks, so the decoder's time includes
    // passing over them.
    static const std::string text = [] {
        std::string t(kSize * 3, '\0');
        t.resize(GenerateBase64StreamFromBuffer(nullptr, t.data(), Data().data(), kSize, nullptr, B64_MODE_CRLF, 1));
        return t;
    }();
    std::vector<BYTE> out(kSize + 3);
    for (auto _ : state) {
        DWORD n = B64ToBinaryL(text.data(), out.data(), DWORD(text.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Processed(state);  // decoded bytes
}

void BM_Md5(benchmark::State &state) {
    char digest[MD5_TEXT_SIZE];
    for (auto _ : state) {
        MD5HashFromBuffer(Data().data(), kSize, digest);
        benchmark::DoNotOptimize(digest);
    }
    Processed(state);
}

}  // namespace

// Benchmarks run in the order they are registered, so the memcpy baseline is measured first.
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Base64_NoBreaks);
BENCHMARK(BM_Base64_Mode0_CRLF);
BENCHMARK(BM_Base64_Mode1_LF);
BENCHMARK(BM_Base64_Mode2_iCalendar);
BENCHMARK(BM_Base64_Mode3_JSON);
BENCHMARK(BM_Base64_ToCache);
BENCHMARK(BM_Base64_Streamed);
BENCHMARK(BM_Base64_Decode);
BENCHMARK(BM_Md5);

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "encoder (1 MB input)"); }
