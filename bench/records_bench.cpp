// Loading a large rich-text field into records and saving it back, beside memcpy of the
// same bytes; and loading fields of 1, 10 and 100 MB, whose time per MB must stay flat
// (the report compares 100 MB with 1 MB) and whose memory is reported per stored byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_field.h"
#include "bench_scratch.h"
#include "bench_summary.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

constexpr size_t kFieldBytes = 2 * 1024 * 1024;
constexpr size_t kMegabyte = 1024 * 1024;
constexpr size_t kItemBytes = 49022;

// Canonical records of a typical body: paragraph references, text runs, paragraphs, and
// now and then a graphic with an image header.
std::vector<BYTE> Records(size_t bytes) {
    std::vector<BYTE> r;
    for (unsigned i = 0; r.size() < bytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, static_cast<BYTE>(i % 5), 0});
        zvbench::PutTextRun(r, i, static_cast<WORD>(40 + (i * 37) % 400));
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

// A scratch data directory and a note whose "Body" holds the field in items of bounded size.
struct Fixture {
    explicit Fixture(size_t bytes) {
        NSFDbCreate("records.nsf");
        NSFDbOpen("records.nsf", &db);
        NSFNoteCreate(db, &note);
        records = Records(bytes);
        AppendField();
        session = new ZADLsiSession;
        session->InitializeProduct();
        item = new TavixRTItem(session);
        item->Handle = note;
        item->priv->borrowed_handles = 1;  // the fixture closes its note
        item->item_name = new char[5];
        std::memcpy(item->item_name, "Body", 5);
    }
    ~Fixture() {
        delete item;
        delete session;
        NSFNoteClose(note);
        NSFDbClose(db);
    }

    // Splits the records between items at record boundaries.
    void AppendField() {
        size_t start = 0, at = 0;
        while (at < records.size()) {
            size_t length = RecordLength(at);
            if (at - start + length > kItemBytes) {
                NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data() + start, static_cast<DWORD>(at - start));
                start = at;
            }
            at += length;
        }
        NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data() + start, static_cast<DWORD>(at - start));
    }
    size_t RecordLength(size_t at) const {
        const BYTE *p = records.data() + at;
        size_t length = p[1] == 0xFF ? (p[2] | p[3] << 8) : p[1] == 0 ? (p[2] | p[3] << 8) : p[1];
        return length + (length & 1);
    }

    zvbench::ScratchDirectory scratch;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    std::vector<BYTE> records;
    ZADLsiSession *session = nullptr;
    TavixRTItem *item = nullptr;
};

Fixture &Shared() {
    static Fixture f(kFieldBytes);
    return f;
}

// The field of the given number of megabytes, made on first use and kept.
Fixture &OfSize(size_t megabytes) {
    static std::map<size_t, std::unique_ptr<Fixture>> fields;
    std::unique_ptr<Fixture> &f = fields[megabytes];
    if (!f) f = std::make_unique<Fixture>(megabytes * kMegabyte);
    return *f;
}

// Pool bytes in use.
DWORD PoolInUse(ZADLsiSession *session) {
    DWORD bytes = 0;
    TavixCheckAllocated(session, nullptr, nullptr, nullptr, &bytes);
    return bytes;
}

body_context *Load(Fixture &f) { return StoreItemsAndRecords(f.item, 0, 1, nullptr, 0, 0, 0, nullptr); }

void Release(Fixture &f, body_context *body) {
    CleanupBodyContext(f.session, body);
    TavixDeallocatePtr(f.session, body);
}

void BM_Memcpy(benchmark::State &state) {
    Fixture &f = Shared();
    std::vector<BYTE> out(f.records.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.records.data(), f.records.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
}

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

// Loading fields of growing size: MB/s, time per MB and the memory a loaded body takes per
// byte of its stored items (the item copies, the nodes and the native records). The load
// alone is timed (not the release); the first load, which fills the session's pool, is
// timed apart as first_ms_per_MB.
void BM_LoadField(benchmark::State &state) {
    Fixture &f = OfSize(size_t(state.range(0)));
    const double megabytes = double(f.records.size()) / kMegabyte;
    const DWORD before = PoolInUse(f.session);
    auto start = std::chrono::steady_clock::now();
    body_context *body = Load(f);
    const double first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double memory = double(PoolInUse(f.session) - before) / double(f.records.size());
    Release(f, body);
    for (auto _ : state) {
        start = std::chrono::steady_clock::now();
        body = Load(f);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(body->head);
        Release(f, body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
    state.counters["ms_per_MB"] =
        benchmark::Counter(double(state.iterations()) * megabytes / 1e3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["first_ms_per_MB"] = first / megabytes;
    state.counters["memory_per_byte"] = memory;
}

// The same bytes copied, for the same sizes.
void BM_MemcpyField(benchmark::State &state) {
    const size_t bytes = size_t(state.range(0)) * kMegabyte;
    std::vector<BYTE> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndSave)->Unit(benchmark::kMillisecond);
// Repeated in random order, so that the medians of the sizes are taken side by side.
BENCHMARK(BM_MemcpyField)->Arg(1)->Arg(10)->Arg(100)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadField)->Arg(1)->Arg(10)->Arg(100)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The console table, then the scaling of the field loads (medians of the repetitions):
// time per MB of each size, and that of the largest against the smallest (the load's cost
// must grow with the field, not faster: at most 1.5 times).
class ScalingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_LoadField/", 0) != 0 || run.run_type != Run::RT_Aggregate ||
                run.aggregate_name != "median")
                continue;
            per_mb_.emplace_back(std::stoul(name.substr(13)), run.counters.at("ms_per_MB").value);
            first_.push_back(run.counters.at("first_ms_per_MB").value);
            memory_.push_back(run.counters.at("memory_per_byte").value);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (per_mb_.empty()) return;
        std::vector<size_t> order(per_mb_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return per_mb_[a].first < per_mb_[b].first; });
        std::printf("\n%-12s %14s %20s %16s\n", "field", "ms per MB", "first load ms/MB", "memory / stored");
        for (size_t i : order)
            std::printf("%9zu MB %14.3f %20.3f %16.2f\n", per_mb_[i].first, per_mb_[i].second, first_[i], memory_[i]);
        const auto &small = per_mb_[order.front()], &large = per_mb_[order.back()];
        const double ratio = large.second / small.second;
        std::printf("time per MB at %zu MB / at %zu MB: %.2f (at most 1.50: %s)\n", large.first, small.first, ratio,
                    ratio <= 1.5 ? "yes" : "NO");
    }

private:
    std::vector<std::pair<size_t, double>> per_mb_;
    std::vector<double> first_, memory_;
};

}  // namespace

int main(int argc, char **argv) {
    // The sizes' repetitions interleaved, unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    ScalingReporter reporter;
    return zvbench::RunWith(int(args.size()), args.data(), reporter);
}
