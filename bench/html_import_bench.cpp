// The whole in-memory HTML import, as a caller makes it through the chunk: AppendHTML with
// an inline text (load, parse, checks, clean-up, the body walk and the records written)
// into the empty item of a new note, on the generated 1 MB and 10 MB mail-like documents,
// next to the parser library's parse of the same bytes in the same run. The summary gives
// each one's MB/s, the import's time over the library's parse and the import's cost per MB
// at 10 MB over that at 1 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "html_documents.h"
#include "scratch_data_dir.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"

namespace {

using zvbench::HtmlCorpus;

struct Store {
    zvbench::ScratchDataDir dir;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    Store() : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        if (NSFDbCreate("import.nsf") || NSFDbOpen("import.nsf", &db)) std::abort();
    }
    ~Store() {
        session.reset();
        NSFDbClose(db);
    }
};

Store &TheStore() {
    static Store store;
    return store;
}

// A new note of the store with an empty item bound to it; the import goes into its
// default chunk. Made and dropped outside the timing.
struct EmptyItem {
    NOTEHANDLE note = 0;
    std::unique_ptr<TavixRTItem> item;
    explicit EmptyItem(Store &store) {
        if (NSFNoteCreate(store.db, &note)) return;
        item = std::make_unique<TavixRTItem>(store.session.get());
        if (item->ConnectBackend(note, "Body", 1) || !item->default_chunk) item.reset();
    }
    ~EmptyItem() {
        item.reset();
        if (note) NSFNoteClose(note);
    }
};

void Import(benchmark::State &state) {
    const std::string &html = HtmlCorpus(static_cast<size_t>(state.range(0)));
    Store &store = TheStore();
    if (!gHtmlImportEntries.from_inline) {
        state.SkipWithError("this build has no HTML importer");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<EmptyItem>(store);
        if (!target->item) {
            state.SkipWithError("no empty item");
            break;
        }
        state.ResumeTiming();
        const STATUS status = target->item->default_chunk->AppendHTML("IN", html.c_str(), nullptr);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
        if (status) {
            state.SkipWithError(("import status " + std::to_string(status)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

BENCHMARK(zvbench::LibraryParse)->Name("LibraryParse")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(Import)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The targets: at most 3 times the library's parse time, and a cost per MB at 10 MB at
// most 1.3 times that at 1 MB.
class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        zvbench::PrintBesidePeer(*this, "LibraryParse", "library parse (same options)", "Import",
                                 "whole import into an item");
    }
};

}  // namespace

int main(int argc, char **argv) {
    // The import and the library's parse take turns, five times each; the summary reads
    // the medians.
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
