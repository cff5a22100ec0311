// Importing an img whose src is a data: URL of a 1 MB PNG, on a tree parsed once, beside
// decoding the same Base64 text alone and a memcpy of the image. The import decodes once
// into one buffer and cuts it into records, so it should take at most twice the decode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "import_records.h"
#include "bench_summary.h"
#include "import/html/html_loaders.h"
#include "import/html/image_import.h"
#include "import/html/import_context.h"
#include "import/html/parser.h"
#include "import/html/record_list.h"
#include "import/html/tree_queries.h"
#include "scratch_data_dir.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"

namespace {

constexpr size_t kSize = 1 << 20;

// A PNG signature and header chunk (64 x 64) followed by random bytes: 1 MB in all.
const std::vector<BYTE> &Png() {
    // Built once, on the first call, and shared by the import, the decode and the memcpy. The
    // fixed seed gives the same bytes on every run, so rates can be compared between runs.
    static const std::vector<BYTE> data = [] {
        std::mt19937 gen(7);
        std::vector<BYTE> d(kSize);
        for (auto &b : d) b = BYTE(gen());
        // 29 bytes: the 8-byte signature, the IHDR length 13 and type, width and height 64 as
        // big-endian words, then depth 8, colour type 6 and three zeros. What follows, the chunk's
        // CRC included, stays random.
        const BYTE head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                             0,    0,   0,   64,  0,    0,    0,    64,   8, 6, 0, 0, 0};
        std::memcpy(d.data(), head, sizeof head);
        return d;
    }();
    return data;
}

const std::string &Base64Text() {
    static const std::string text = [] {
        const std::vector<BYTE> &png = Png();
        // The first call only computes a size for the buffer; the second returns the count
        // written, to which the string is cut. Both must get the same trailing arguments (1, 0),
        // or the size would not match the text.
        std::string b64(Base64StreamLengthFromBuffer(png.data(), DWORD(png.size()), 1, 0) + 1, '\0');
        b64.resize(GenerateBase64StreamFromBuffer(nullptr, b64.data(), png.data(), DWORD(png.size()), nullptr, 1, 0));
        return b64;
    }();
    return text;
}

void BM_ImportHTMLGraphic(benchmark::State &state) {
    const std::string html = "<html><body><img src=\"data:image/png;base64," + Base64Text() + "\"></body></html>";
    auto *context = static_cast<html_import_context *>(std::calloc(1, sizeof(html_import_context)));
    context->session = zvbench::ProductSession();
    // calloc left every field zero, so the multiplier has to be set before the import.
    context->pixel_multiplier = 15.0f;
    auto chunk = std::make_unique<chunk_context>();
    chunk->session = zvbench::ProductSession();
    if (LoadAndParseHTMLInline(html.data(), static_cast<DWORD>(html.size()), "indent", context, nullptr))
        state.SkipWithError("load failed");
    // Load and lookup stay outside the timed loop; each iteration imports the same node again.
    Node *img = FindTagRecursively(context->document, "img", nullptr, nullptr, nullptr);
    RouteWriterToImport(&chunk->writer, context);
    for (auto _ : state) {
        if (ImportHTMLGraphic(chunk.get(), context, img, 1)) state.SkipWithError("import failed");
        // Freed in each iteration, so that records do not pile up over the run; the measured time
        // therefore includes this freeing.
        zvbench::FreeImportRecords(context);
    }
    // Detaches the writer while the context still exists. The session is read from the context
    // below, so the context itself is freed after its document and text.
    RouteWriterToImport(&chunk->writer, nullptr);
    FreeImportDocument(context);
    TavixDeallocatePtr(context->session, context->doclink_text);
    std::free(context);
    DeInitLumbrix();
    // Counts image bytes, not the Base64 text, which is about a third longer, so the three rates
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_B64ToBinaryL(benchmark::State &state) {
    const std::string &text = Base64Text();
    // Four characters decode to at most three bytes, so a buffer as long as the text is ample.
    std::vector<BYTE> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(B64ToBinaryL(text.data(), out.data(), DWORD(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Memcpy(benchmark::State &state) {
    std::vector<BYTE> to(kSize);
    for (auto _ : state) {
        std::memcpy(to.data(), Png().data(), kSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(BM_ImportHTMLGraphic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B64ToBinaryL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    zvbench::SummaryReporter reporter("image import (1 MB PNG)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
