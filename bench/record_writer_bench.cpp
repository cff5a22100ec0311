// Writing a typical body record by record through the record writer (CopyCDUpdated), and
// as text records through GenerateCDText, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"

namespace {

// Builds a body of at least 2 MB in memory, then times passing it to the record writer, either as
// ready records or as plain text cut into runs. The input is made once, outside the timed loops.
// Each pass begins with Writer::Start, which drops the previous output and sets up a new context,
// so that output does not grow from pass to pass; this clearing is part of the measured time.
// Output collects in the item's output_body.
constexpr size_t kBodyBytes = 2 * 1024 * 1024;

// The signature is kept beside the bytes because CopyCDUpdated takes it as a separate argument.
struct NativeRecord {
    WORD signature;
    std::vector<BYTE> data;
};

void Put16(BYTE *p, WORD w) {
    p[0] = static_cast<BYTE>(w);
    p[1] = static_cast<BYTE>(w >> 8);
}

// References, text runs of varying length and paragraphs, with a small table now and then.
std::vector<NativeRecord> Records(size_t *bytes) {
    std::vector<NativeRecord> r;
    *bytes = 0;
    // The size is added before the move, which leaves data empty.
    auto add = [&](WORD signature, std::vector<BYTE> data) {
        *bytes += data.size();
        r.push_back({signature, std::move(data)});
    };
    // The total is checked once per round, so the last round may run past kBodyBytes; callers use
    // *bytes, not the constant.
    for (unsigned i = 0; *bytes < kBodyBytes; ++i) {
        add(0x83, {0x83, 4, static_cast<BYTE>(1 + i % 5), 0});
        // Lengths range from 40 to 439: i = 1 gives 77, and i = 11 gives 47, as 407 wraps to 7.
        const WORD text = static_cast<WORD>(40 + (i * 37) % 400);
        // Eight bytes of header, then the text. The length word counts both, so 77 characters make
        // a record of 85 bytes; no pad byte is added for odd lengths.
        std::vector<BYTE> t(8 + text);
        Put16(t.data(), 0xFF85);
        Put16(t.data() + 2, static_cast<WORD>(8 + text));
        t[4] = 1;
        t[7] = 10;
        for (WORD k = 0; k < text; ++k) t[8 + k] = static_cast<BYTE>('a' + (k + i) % 26);
        add(0xFF85, std::move(t));
        add(0x81, {0x81, 2});
        if (i % 40 == 0) {
            std::vector<BYTE> begin(14, 0), cell(18, 0), end(8, 0);
            // In these records the second byte is the record's length and must equal the size of
            // its vector.
            begin[0] = 0xA3, begin[1] = 14, begin[8] = 100;
            cell[0] = 0xA4, cell[1] = 18, cell[6] = 0x40, cell[7] = 0x1F;
            end[0] = 0xA5, end[1] = 8;
            add(0xA3, begin);
            add(0xA4, cell);
            add(0x83, {0x83, 4, 1, 0});
            add(0xA5, end);
            add(0x81, {0x81, 2});
        }
    }
    return r;
}

// Owns the session, the item and the current context. The destructor deletes the item first; the
// members then go in reverse order, so the session outlives both the item and the context.
struct Writer {
    Writer() : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        item = new TavixRTItem(session.get());
    }
    ~Writer() { delete item; }
    // A fresh operation: a new writer and no output body.
    chunk_context *Start() {
        // The contents are cleaned up before the block that leads to them is released, and the
        // pointer is cleared so that the next pass does not pick up the freed body. The returned
        // context is valid until the next Start, which replaces it.
        if (item->priv->output_body) {
            CleanupBodyContext(session.get(), item->priv->output_body);
            TavixDeallocatePtr(session.get(), item->priv->output_body);
            item->priv->output_body = nullptr;
        }
        context = std::make_unique<chunk_context>();
        context->session = session.get();
        context->writer.session = session.get();
        context->writer.item = item;
        return context.get();
    }
    std::unique_ptr<ZADLsiSession> session;
    TavixRTItem *item;
    std::unique_ptr<chunk_context> context;
};

void BM_CopyCDUpdated(benchmark::State &state) {
    size_t bytes = 0;
    const auto records = Records(&bytes);
    Writer w;
    for (auto _ : state) {
        chunk_context *c = w.Start();
        for (const auto &r : records)
            CopyCDUpdated(r.data.data(), r.signature, static_cast<DWORD>(r.data.size()), &c->writer);
        benchmark::DoNotOptimize(w.item->priv->output_body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CopyCDUpdated)->Unit(benchmark::kMillisecond);

void BM_GenerateCDText(benchmark::State &state) {
    std::vector<char> text(kBodyBytes);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const size_t run = static_cast<size_t>(state.range(0));
    Writer w;
    for (auto _ : state) {
        chunk_context *c = w.Start();
        // The last run is cut to what is left: with runs of 200, call 10,486 passes the remaining
        // 152 bytes.
        for (size_t at = 0; at < text.size(); at += run)
            GenerateCDText(text.data() + at, static_cast<DWORD>(std::min(run, text.size() - at)), nullptr, &c->writer);
        benchmark::DoNotOptimize(w.item->priv->output_body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GenerateCDText)->Arg(200)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state) {
    size_t bytes = 0;
    const auto records = Records(&bytes);
    std::vector<BYTE> target(bytes);
    for (auto _ : state) {
        BYTE *at = target.data();
        // Copies record by record rather than in one block, so the baseline walks the same
        // scattered buffers as BM_CopyCDUpdated. The target is exactly the sum of the record
        // sizes.
        for (const auto &r : records) {
            std::memcpy(at, r.data.data(), r.data.size());
            at += r.data.size();
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
