// The combined web archive of a whole collection (Capsule=1, as `nsftool export DB --mht
// memos.mht --all Capsule=1` makes it) from databases of 1,000 and of 10,000 memos:
// processor time per document. Its table of contents appends each document's line to one
// rich-text item (a link and a break per line); were each append to walk and copy the table
// built so far, the export would grow with the square of the documents. A document from
// 10,000 should cost at most 1.2 times one from 1,000.
//
// Measured so (6.5 s of processor time for 1,000 memos, 26.6 s for 2,000: 4.1 times for
// twice the documents) when each append walked the whole table. On one machine shared with
// other builds, this benchmark: 1.12 ms per document at 1,000 and 12.07 ms at 10,000 (10.8
// times) with those walks; 0.20 ms and 0.19 ms (0.95 times) with each append going on from
// where the last one's walk stopped. The `nsftool` run above on memos of the sample data
// (`demodata`): 1.43 s at 1,000, 5.22 s at 2,000 and 130 s at 10,000 before; about 0.4 s at
// 1,000 (0.3 to 0.5, from run to run) and 3.7 s at 10,000 after, 0.37 ms per document (the
// rest of the growth was the platform's handle table, probed past the handles held long).
// With every other memo carrying an attached file "report.csv" (BM_CombinedWebArchiveAttachments,
// at 1,000, 5,000 and 10,000 memos), the archive gives each file a name no other took
// ("report-2.csv", ...): were each to try every number taken before it, the export would
// grow with the square of the files. A document from 10,000 should cost at most 1.1 times
// one from 1,000. On one machine shared with other builds, with each name's first free
// number kept: 0.39 ms per document at 1,000, 0.34 ms at 5,000 and 0.32 ms at 10,000 (0.83
// times); the names tried per attachment are counted in tests/collections/combined_export_test.cpp.
// The growth is also counted, without a clock: records walked per line of a table
// (tests/toolkit/chunk/table_lines_test.cpp) and per document of an export
// (tests/collections/combined_export_test.cpp), slots probed per handle
// (tests/platform/memory_test.cpp).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "batch_export.h"
#include "collections/collection.h"
#include "scratch_data_dir.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// A database of `count` memos, each with a subject and a rich-text body of one paragraph,
// with `attachment` (a file's path) attached as "report.csv" to every other one when given;
// made once, then found again.
std::string MemoDatabase(ZADLsiSession *session, int count, const char *attachment = nullptr) {
    const std::string path = std::string(attachment ? "combinedfiles" : "combined") + std::to_string(count) + ".nsf";
    if (zvbench::DatabaseExists(path)) return path;
    NSFDbCreate(path.c_str());
    DBHANDLE db = 0;
    NSFDbOpen(path.c_str(), &db);
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = zvbench::NewMemo(db, i);
        TavixRTItem body(session);
        if (body.CreateBackend(note, "Body", 1) == NOERROR) {
            const char text[] = "Hello John, here are the figures of the quarter, as promised.";
            TavixRTChunk *chunk = EnsureDefaultChunk(&body);
            chunk->AppendText(text, sizeof text - 1, "Plain 10pt");
            if (attachment && i % 2 == 0) chunk->AppendFileAttachment(attachment, "report.csv", 0, nullptr);
            body.Commit();
        }
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return path;
}

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The combined archive of the database's memos, timed in processor seconds per document.
void ExportArchive(benchmark::State &state, ZADLsiSession *session, const std::string &path, int count) {
    char folder[] = "/tmp/zvcombined.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no output directory");
        return;
    }
    const std::string out = std::string(folder) + "/memos.mht";
    double seconds = 0;
    for (auto _ : state) {
        const double start = ProcessSeconds();
        TavixCollection collection(session);
        collection.AddByFormula("", path.c_str(), "SELECT @All", "");
        char options[512] = "Capsule=1";
        collection.ExportToWebArchive(out.c_str(), nullptr, "HTML", nullptr, 0, options, 0, nullptr, nullptr, nullptr);
        if (collection.DocCount != static_cast<DWORD>(count) || collection.LastStatus)
            state.SkipWithError("the archive was not written");
        seconds += ProcessSeconds() - start;
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    // Seconds of processor time per document ("0.4m" reads 0.4 ms).
    state.counters["s_per_document"] = seconds / (static_cast<double>(state.iterations()) * count);
}

void BM_CombinedWebArchive(benchmark::State &state) {
    static zvbench::ScratchDataDir dir;  // both sizes' databases, made once
    const int count = static_cast<int>(state.range(0));
    ZADLsiSession session;
    session.InitializeProduct();
    ExportArchive(state, &session, MemoDatabase(&session, count), count);
}
BENCHMARK(BM_CombinedWebArchive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CombinedWebArchiveAttachments(benchmark::State &state) {
    static zvbench::ScratchDataDir dir;  // the three sizes' databases, made once
    const int count = static_cast<int>(state.range(0));
    ZADLsiSession session;
    session.InitializeProduct();
    const std::string file = dir.path() + "/report.csv";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fputs("region,units\nNorth,12\nSouth,7\n", f);
        std::fclose(f);
    }
    ExportArchive(state, &session, MemoDatabase(&session, count, file.c_str()), count);
}
BENCHMARK(BM_CombinedWebArchiveAttachments)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
