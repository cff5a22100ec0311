// The chunk engine's read-only walk over a 10 MB body of mixed records (paragraphs, text
// runs, tables, hotspots, graphics), beside loading the same body and memcpy of its bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

constexpr size_t kFieldBytes = 10 * 1024 * 1024;
constexpr size_t kItemBytes = 49022;
constexpr WORD kWalkOnly = 74;  // a read-only action whose only work is the walk

void Put16(std::vector<BYTE> &v, WORD w) {
    v.push_back(static_cast<BYTE>(w));
    v.push_back(static_cast<BYTE>(w >> 8));
}
void Bytes(std::vector<BYTE> &v, size_t n, BYTE b = 0) { v.insert(v.end(), n, b); }

// A text run of `length` letters in the default font.
void Text(std::vector<BYTE> &r, unsigned seed, WORD length) {
    Put16(r, 0xFF85);
    Put16(r, static_cast<WORD>(8 + length));
    r.insert(r.end(), {1, 0, 0, 10});
    for (WORD k = 0; k < length; ++k) r.push_back(static_cast<BYTE>('a' + (k + seed) % 26));
    if (length & 1) r.push_back(0);
}

// Canonical records of a mixed body, record count in *count.
std::vector<BYTE> Records(size_t *count) {
    std::vector<BYTE> r;
    size_t n = 0;
    for (unsigned i = 0; r.size() < kFieldBytes; ++i) {
        r.insert(r.end(), {0x83, 0x04, static_cast<BYTE>(i % 5), 0});
        Text(r, i, static_cast<WORD>(40 + (i * 37) % 400));
        r.insert(r.end(), {0x81, 0x02});
        n += 3;
        if (i % 20 == 0) {  // a one-cell table
            r.insert(r.end(), {0xA3, 14});
            Bytes(r, 12);
            r.insert(r.end(), {0xA4, 18, 0, 0});
            Bytes(r, 14);
            Text(r, i, 12);
            r.insert(r.end(), {0xA5, 8});
            Bytes(r, 6);
            n += 4;
        }
        if (i % 30 == 0) {  // a hotspot around a text
            Put16(r, 0xFFAD);
            Put16(r, 16);
            Put16(r, 2);
            Bytes(r, 10);
            Text(r, i, 8);
            r.insert(r.end(), {0xAE, 2});
            n += 3;
        }
        if (i % 50 == 0) {  // a graphic with its image header
            r.insert(r.end(), {0x99, 0x00, 30, 0, 0, 0});
            Bytes(r, 24);
            r.insert(r.end(), {0x7D, 0x00, 30, 0, 0, 0, 1, 0, 16, 0, 16, 0});
            Bytes(r, 18);
            n += 2;
        }
    }
    *count = n;
    return r;
}

// A scratch data directory and a note whose "Body" holds the field in items of bounded
// size, with an item bound to it.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/zvbench.XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/notes.ini") << "Directory=" << dir << "\n";
        ZVPSetIniPath((dir + "/notes.ini").c_str());
        NSFDbCreate("walk.nsf");
        NSFDbOpen("walk.nsf", &db);
        NSFNoteCreate(db, &note);
        records = Records(&recordCount);
        AppendField();
        session = new ZADLsiSession;
        session->InitializeProduct();
        item = new TavixRTItem(session);
        item->ConnectBackend(note, "Body", 0);
    }
    ~Fixture() {
        delete item;
        delete session;
        NSFNoteClose(note);
        NSFDbClose(db);
        ZVPSetIniPath(nullptr);
        std::filesystem::remove_all(dir);
    }

    void AppendField() {
        size_t start = 0, at = 0;
        while (at < records.size()) {
            const size_t length = RecordLength(at);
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
        const size_t length = p[1] == 0xFF ? (p[2] | p[3] << 8) : p[1] == 0 ? (p[2] | p[3] << 8) : p[1];
        return length + (length & 1);
    }

    std::string dir;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    std::vector<BYTE> records;
    size_t recordCount = 0;
    ZADLsiSession *session = nullptr;
    TavixRTItem *item = nullptr;
};

Fixture &Shared() {
    static Fixture f;
    return f;
}

void Rates(benchmark::State &state, const Fixture &f) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.records.size()));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * f.recordCount), benchmark::Counter::kIsRate);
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
        body_context *body = StoreItemsAndRecords(f.item, 0, 1, nullptr, 0, 0, 0, nullptr);
        benchmark::DoNotOptimize(body->head);
        CleanupBodyContext(f.session, body);
        TavixDeallocatePtr(f.session, body);
    }
    Rates(state, f);
}

// The walk of one read-only operation over the loaded records, for a definition.
void Walk(benchmark::State &state, const char *definition) {
    Fixture &f = Shared();
    TavixRTChunk *chunk = f.item->DefineChunk(definition);
    ProcessChunk(chunk, f.note, kWalkOnly, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads once
    for (auto _ : state) {
        const STATUS status = ProcessChunk(chunk, f.note, kWalkOnly, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
    }
    delete chunk;
    Rates(state, f);
}

void BM_WalkEverything(benchmark::State &state) { Walk(state, "Everything"); }
void BM_WalkEveryTable(benchmark::State &state) { Walk(state, "Table *"); }
void BM_WalkEveryHotspotText(benchmark::State &state) { Walk(state, "Hotspot *; Text *"); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEverything)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEveryTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkEveryHotspotText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "chunk walk (10 MB body)"); }
