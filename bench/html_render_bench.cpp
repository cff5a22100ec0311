// Rendering a 1 MB and a 10 MB body of mixed records (paragraphs, text runs, tables,
// hotspots, graphics, raw HTML) through the chunk's render entry, beside the chunk engine's
// read-only walk of the same body and memcpy of its bytes. The render goes to the
// ActOnText event in blocks, as a large mail body does. MB/s are of the stored body.
//
// "HTML" runs the markup walk: the driver's own branches, raw HTML, text runs with their
// font markup, rules and anchors; records whose renderer this build does not hold are
// passed over. "Plain Text" copies every text run.
//
// "Paragraphs" renders bodies of 1,000 and 10,000 short paragraphs, each with a
// definition of its own (four shapes, as an item edited for a long time carries them),
// and reports the cost per paragraph; the summary gives 10,000 against 1,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "mixed_body.h"
#include "render_body.h"
#include "support/record_builder.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/session/pool.h"

namespace {

using zvbench::CountDelivered;
using zvbench::gDelivered;
using zvbench::kWalkOnly;
constexpr char kToEvents[] = "OutputToEvent=Yes OutputAllToEvent=Yes";

// A body of about `bytes` bytes in a note, with an item bound to it.
struct Fixture : zvbench::RenderBody {
    Fixture(std::vector<BYTE> records, size_t count) : RenderBody(std::move(records), count, "render.nsf") {}
};

// `count` paragraphs, each defining its own id (1, 2, ...) in one of four shapes.
// `count` paragraphs, each defining its own id (1, 2, ...) in one of four shapes.
Fixture Paragraphs(int count) {
    zvtest::RecordBuilder b;
    for (int i = 0; i < count; ++i) {
        const WORD id = static_cast<WORD>(i % 65000 + 1);
        b.PabDefinition(id, static_cast<WORD>(i % 4)).PabReference(id);
        b.Text("Paragraph " + std::to_string(i) + " of the page").Paragraph();
    }
    return Fixture(b.Canonical(), size_t(count) * 4);
}

Fixture Mixed(size_t bytes) {
    size_t count = 0;
    std::vector<BYTE> records = zvbench::MixedBody(bytes, true, &count);
    return Fixture(std::move(records), count);
}

Fixture &Body(int64_t megabytes) {
    static Fixture one = Mixed(1 << 20);
    static Fixture ten = Mixed(10 << 20);
    return megabytes == 1 ? one : ten;
}

void Rates(benchmark::State &state, const Fixture &f) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.field.records.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * f.recordCount), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State &state) { zvbench::CopyBaseline(state, Body(10).field.records); }

void BM_Walk(benchmark::State &state) {
    Fixture &f = Body(state.range(0));
    for (auto _ : state) {
        const STATUS status =
            ProcessChunk(f.chunk, f.field.note, kWalkOnly, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
    }
    Rates(state, f);
}

void Render(benchmark::State &state, const char *format) {
    Fixture &f = Body(state.range(0));
    for (auto _ : state) {
        gDelivered = 0;
        char *text = f.chunk->GenerateHTML("", format, kToEvents, 0, nullptr, &CountDelivered, nullptr);
        if (f.chunk->status) state.SkipWithError("the render failed");
        TavixDeallocatePtr(f.session.get(), text);
        benchmark::DoNotOptimize(gDelivered);
    }
    state.counters["output MB"] = static_cast<double>(gDelivered) / 1e6;
    Rates(state, f);
}

void BM_RenderHtml(benchmark::State &state) { Render(state, "HTML"); }

void BM_RenderParagraphs(benchmark::State &state) {
    static Fixture small = Paragraphs(1000);
    static Fixture large = Paragraphs(10000);
    Fixture &f = state.range(0) == 1000 ? small : large;
    for (auto _ : state) {
        gDelivered = 0;
        char *text = f.chunk->GenerateHTML("", "HTML", kToEvents, 0, nullptr, &CountDelivered, nullptr);
        if (f.chunk->status) state.SkipWithError("the render failed");
        TavixDeallocatePtr(f.session.get(), text);
        benchmark::DoNotOptimize(gDelivered);
    }
    state.counters["s/paragraph"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderPlainText(benchmark::State &state) { Render(state, "Plain Text"); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Walk)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHtml)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderParagraphs)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPlainText)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The summary, then the cost per paragraph at 10,000 paragraphs against 1,000.
class ParagraphReporter : public zvbench::SummaryReporter {
public:
    using SummaryReporter::SummaryReporter;
    void ReportRuns(const std::vector<Run> &runs) override {
        SummaryReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("s/paragraph");
            if (it == run.counters.end()) continue;
            (run.benchmark_name().ends_with("/1000") ? small_ : large_) = it->second.value;
        }
    }
    void Finalize() override {
        SummaryReporter::Finalize();
        if (small_ > 0 && large_ > 0)
            std::printf("per paragraph, 10,000 against 1,000 paragraphs: %.2f x\n", large_ / small_);
    }

private:
    double small_ = 0, large_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    ParagraphReporter reporter("HTML render (1 and 10 MB bodies)");
    return zvbench::RunWith(argc, argv, reporter);
}
