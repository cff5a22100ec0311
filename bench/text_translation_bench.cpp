// Throughput of the escaping copy on 10 MB of mixed Latin and CJK LMBCS text, escaped to
// HTML text and then translated to UTF-8 as the output flush does, next to the platform's
// plain LMBCS to UTF-8 translation of the same text and a memcpy of it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "render/html/text_translation.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/render_options.h"
#include "toolkit/session/session.h"
#include "zvp/charset.h"

namespace {

constexpr size_t kTarget = 10 << 20;
constexpr size_t kUtf8Block = 6000;  // source blocks, cut at character boundaries
constexpr size_t kOut = 65535;

struct Corpus {
    std::vector<std::string> lmbcs;
    size_t bytes = 0;
};

const Corpus &Text() {
    static const Corpus corpus = [] {
        const std::string para =
            "Dear Ms. Müller, the meeting on Tuesday moves to room 4 <east wing> & starts at 10:30. "
            "Café, naïve, Straße, façade; à bientôt. 会議は火曜日の午前十時半に東館の四号室で始まります。"
            "请在星期二上午十点半到东楼四号会议室参加会议。 회의는 화요일 오전 10시 30분에 시작합니다. ";
        std::string all;
        while (all.size() < kTarget) all += para;
        Corpus c;
        std::vector<char> out(kOut);
        for (size_t pos = 0; pos < all.size();) {
            size_t end = std::min(pos + kUtf8Block, all.size());
            while (end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80) --end;
            WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, all.data() + pos, static_cast<WORD>(end - pos),
                                 out.data(), static_cast<WORD>(out.size()));
            c.lmbcs.emplace_back(out.data(), n);
            c.bytes += n;
            pos = end;
        }
        return c;
    }();
    return corpus;
}

// A session and a render-options block parsed for an HTML render.
struct Render {
    std::unique_ptr<ZADLsiSession> session = std::make_unique<ZADLsiSession>();
    xml_properties *block = nullptr;
    Render() {
        session->InitializeProduct();
        block = reinterpret_cast<xml_properties *>(
            TavixAllocatePtr(session.get(), __LINE__, "textbench", sizeof(xml_properties), 1));
        session->PreprocessXMLProperties(block, 0, 0, "HTML", "", 0, 0, nullptr);
        block->session = session.get();
    }
    ~Render() {
        session->CleanupXMLProperties(block);
        TavixDeallocatePtr(session.get(), block);
    }
};

void SetRate(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Text().bytes));
}

// Escapes every block, and with `translate` turns the escaped text into UTF-8.
void Escape(benchmark::State &state, bool translate) {
    Render render;
    std::vector<char> escaped(kOut), out(kOut);
    const Corpus &text = Text();  // built before the timing starts
    for (auto _ : state) {
        for (const std::string &b : text.lmbcs) {
            escaped[0] = '\0';
            CopyTranslatedTextToBuffer(render.block, b.data(), static_cast<WORD>(b.size()), escaped.data(),
                                       escaped.size(), 0, 0, 0, 0, 0);
            if (translate)
                OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, escaped.data(),
                            static_cast<WORD>(std::strlen(escaped.data())), out.data(), kOut);
            benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(escaped.data());
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_EscapeToUtf8Html(benchmark::State &state) { Escape(state, true); }
void BM_EscapeOnly(benchmark::State &state) { Escape(state, false); }

void BM_LmbcsToUtf8(benchmark::State &state) {
    std::vector<char> out(kOut);
    const Corpus &text = Text();  // built before the timing starts
    for (auto _ : state) {
        for (const std::string &b : text.lmbcs) {
            WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, b.data(), static_cast<WORD>(b.size()), out.data(),
                                 kOut);
            benchmark::DoNotOptimize(n);
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_Memcpy(benchmark::State &state) {
    std::vector<char> out(kOut);
    const Corpus &text = Text();  // built before the timing starts
    for (auto _ : state) {
        for (const std::string &b : text.lmbcs) {
            std::memcpy(out.data(), b.data(), b.size());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

BENCHMARK(BM_EscapeToUtf8Html)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LmbcsToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return zvbench::RunWithSummary(argc, argv, "10 MB mixed Latin and CJK LMBCS");
}
