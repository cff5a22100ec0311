// A page of one long table imported in memory (AppendHTML "IN" into the empty item of a new
// note, as a caller makes it): 10,000 and 100,000 rows of eight short cells (about 2 MB and
// 20 MB). Beside it, on the same bytes, the parse library's own parse. Per run: the time per
// row, the growth of the resident set's peak per byte of the page, the bytes the parse
// library holds at its peak (its allocations counted), and the size of the body stored. The 100,000-row page should cost at most 1.3
// times the 10,000-row page per row, its peak per page byte stay within 1.2 times that at
// 10,000 rows, and its peak within 2 times the library's peak and the stored body together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "html_documents.h"
#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr int kColumns = 8;

// The page of that many rows, made once.
const std::string &TablePage(int rows) {
    static std::map<int, std::string> pages;
    std::string &page = pages[rows];
    if (!page.empty()) return page;
    page = "<html><body><p>Figures</p><table border=\"1\">\n";
    for (int r = 0; r < rows; ++r) {
        page += "<tr>";
        for (int c = 0; c < kColumns; ++c) page += "<td>row " + std::to_string(r) + " cell " + std::to_string(c) + "</td>";
        page += "</tr>\n";
    }
    page += "</table><p>End</p></body></html>\n";
    return page;
}

// Bytes of the note's "Body" items.
DWORD BodyBytes(NOTEHANDLE note) {
    DWORD total = 0;
    NSFItemScan(
        note,
        [](WORD, WORD, char *name, WORD nameLen, void *, DWORD valueLen, void *ctx) -> STATUS {
            if (nameLen == 4 && std::memcmp(name, "Body", 4) == 0) *static_cast<DWORD *>(ctx) += valueLen;
            return NOERROR;
        },
        &total);
    return total;
}

void BM_LongTableImport(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string &page = TablePage(rows);
    zvbench::ScratchDataDir dir;
    ZADLsiSession session;
    session.InitializeProduct();
    DBHANDLE db = 0;
    if (NSFDbCreate("import.nsf") || NSFDbOpen("import.nsf", &db)) {
        state.SkipWithError("no database");
        return;
    }
    if (!gHtmlImportEntries.from_inline) {
        state.SkipWithError("this build has no HTML importer");
        NSFDbClose(db);
        return;
    }
    long growth = 0;
    DWORD stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        auto item = std::make_unique<TavixRTItem>(&session);
        if (item->ConnectBackend(note, "Body", 1) || !item->default_chunk) {
            state.SkipWithError("no empty item");
            break;
        }
        const bool reset = zvbench::ResetPeakResident();
        const long before = zvbench::StatusKiB("VmRSS");
        state.ResumeTiming();
        const STATUS status = item->default_chunk->AppendHTML("IN", page.c_str(), nullptr);
        state.PauseTiming();
        if (reset && before >= 0) growth = zvbench::StatusKiB("VmHWM") - before;
        item.reset();
        stored = BodyBytes(note);
        NSFNoteClose(note);
        state.ResumeTiming();
        if (status) {
            state.SkipWithError(("import status " + std::to_string(status)).c_str());
            break;
        }
    }
    NSFDbClose(db);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["page_KiB"] = static_cast<double>(page.size() / 1024);
    state.counters["peak_growth_KiB"] = static_cast<double>(growth);
    state.counters["peak_per_page_byte"] = static_cast<double>(growth) * 1024 / static_cast<double>(page.size());
    state.counters["stored_body_KiB"] = static_cast<double>(stored / 1024);
    state.counters["seconds_per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * rows),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LongTableImport)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The parse library's allocations, counted: the bytes it holds at its peak.
struct CountedBlock {
    size_t size;
    size_t pad;  // keeps the block behind it 16-byte aligned
};
size_t gLibraryHeld = 0, gLibraryPeak = 0;
void *CountedAlloc(TidyAllocator *, size_t size) {
    auto *block = static_cast<CountedBlock *>(std::malloc(sizeof(CountedBlock) + size));
    if (!block) return nullptr;
    block->size = size;
    gLibraryHeld += size;
    gLibraryPeak = std::max(gLibraryPeak, gLibraryHeld);
    return block + 1;
}
void CountedFree(TidyAllocator *, void *p) {
    if (!p) return;
    CountedBlock *block = static_cast<CountedBlock *>(p) - 1;
    gLibraryHeld -= block->size;
    std::free(block);
}
void *CountedRealloc(TidyAllocator *self, void *p, size_t size) {
    if (!p) return CountedAlloc(self, size);
    CountedBlock *block = static_cast<CountedBlock *>(p) - 1;
    const size_t old = block->size;
    auto *moved = static_cast<CountedBlock *>(std::realloc(block, sizeof(CountedBlock) + size));
    if (!moved) return nullptr;
    moved->size = size;
    gLibraryHeld = gLibraryHeld - old + size;
    gLibraryPeak = std::max(gLibraryPeak, gLibraryHeld);
    return moved + 1;
}
void CountedPanic(TidyAllocator *, ctmbstr) { std::abort(); }
const TidyAllocatorVtbl kCounted = {CountedAlloc, CountedRealloc, CountedFree, CountedPanic};

// The parse library alone on the same page, with the bytes it holds at its peak.
void BM_LibraryParse(benchmark::State &state) {
    const std::string &page = TablePage(static_cast<int>(state.range(0)));
    TidyAllocator allocator{&kCounted};
    gLibraryHeld = gLibraryPeak = 0;
    for (auto _ : state) {
        TidyDoc doc = tidyCreateWithAllocator(&allocator);
        SetParserLibraryOptions(doc, 0);
        tidySetMessageCallback(doc, [](TidyMessage) -> Bool { return no; });
        benchmark::DoNotOptimize(tidyParseString(doc, page.c_str()));
        tidyRelease(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["peak_KiB"] = static_cast<double>(gLibraryPeak / 1024);
}
BENCHMARK(BM_LibraryParse)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
