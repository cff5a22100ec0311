// Loading a large rich-text field into records and saving it back, beside memcpy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_field.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"

namespace {

constexpr size_t kFieldBytes = 2 * 1024 * 1024;
constexpr size_t kItemBytes = 49022;

using zvbench::Put16;

// Canonical records of a typical body: paragraph references, text runs, paragraphs, and
// now and then a graphic with an image header.
std::vector<BYTE> Records() {
    std::vector<BYTE> r;
    for (unsigned i = 0; r.size() < kFieldBytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, static_cast<BYTE>(i % 5), 0});
        const WORD text = static_cast<WORD>(40 + (i * 37) % 400);
        Put16(r, 0xFF85);
        Put16(r, static_cast<WORD>(8 + text));
        r.insert(r.end(), {1, 0, 0, 10});
        for (WORD k = 0; k < text; ++k) r.push_back(static_cast<BYTE>('a' + (k + i) % 26));
        if (text & 1) r.push_back(0);
        r.insert(r.end(), {0x81, 0x02});
        if (i % 50 == 0) {
            r.insert(r.end(), {0x99, 0x00, 30, 0, 0, 0});
            r.insert(r.end(), 24, 0);
            r.insert(r.end(), {0x7D, 0x00, 30, 0, 0, 0, 1, 0, 16, 0, 16, 0});
            r.insert(r.end(), 18, 0);
        }
    }
    return r;
}

// The field, with an item that names it.
struct Fixture {
    Fixture() : field(Records(), "records.nsf", kItemBytes) {
        session = new ZADLsiSession;
        session->InitializeProduct();
        item = new TavixRTItem(session);
        item->Handle = field.note;
        item->item_name = new char[5];
        std::memcpy(item->item_name, "Body", 5);
    }
    ~Fixture() {
        delete item;
        delete session;
    }

    zvbench::BenchField field;
    const std::vector<BYTE> &records = field.records;
    NOTEHANDLE note = field.note;
    ZADLsiSession *session = nullptr;
    TavixRTItem *item = nullptr;
};

Fixture &Shared() {
    static Fixture f;
    return f;
}

body_context *Load(Fixture &f) { return StoreItemsAndRecords(f.item, 0, 1, nullptr, 0, 0, 0, nullptr); }

void Release(Fixture &f, body_context *body) {
    CleanupBodyContext(f.session, body);
    TavixDeallocatePtr(f.session, body);
}

void BM_Memcpy(benchmark::State &state) { zvbench::CopyBaseline(state, Shared().records); }

void BM_Load(benchmark::State &state) {
    Fixture &f = Shared();
    for (auto _ : state) {
        body_context *body = Load(f);
        benchmark::DoNotOptimize(body->head);
        Release(f, body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
}

void BM_Save(benchmark::State &state) {
    Fixture &f = Shared();
    body_context *body = Load(f);
    for (auto _ : state) {
        NSFItemDelete(f.note, "Body", 4);
        SaveBodyItems(body, f.item);
    }
    Release(f, body);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
}

void BM_LoadAndSave(benchmark::State &state) {
    Fixture &f = Shared();
    for (auto _ : state) {
        body_context *body = Load(f);
        NSFItemDelete(f.note, "Body", 4);
        SaveBodyItems(body, f.item);
        Release(f, body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
