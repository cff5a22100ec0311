// The first 100 pages of an -fmt:htm export (and, to compare, of -fmt:mht) from databases of
// 1,000 and of 20,000 rich-text memos, through the add-in task's batch run: processor time
// per page. Each htm page's header looks up its two pictures among the design notes (the
// database has neither, so every page looks again); those look-ups must not read the
// documents, so a page from 20,000 memos should cost at most 1.2 times one from 1,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/context.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "scratch_data_dir.h"
#include "support/record_builder.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

constexpr DWORD kPages = 1000;

// A database of `count` rich-text memos; its path relative to the data directory.
std::string MemoDatabase(int count) {
    const std::string path = "memos" + std::to_string(count) + ".nsf";
    DBHANDLE db = 0;
    if (NSFDbOpen(path.c_str(), &db) == NOERROR) {
        NSFDbClose(db);
        return path;
    }
    NSFDbCreate(path.c_str());
    NSFDbOpen(path.c_str(), &db);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        const std::string subject = "Memo " + std::to_string(i);
        NSFItemSetText(note, "Form", "Memo", 4);
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        NSFItemSetText(note, "From", "CN=Ann Lee/O=Acme", 17);
        NSFItemSetText(note, "SendTo", "bob@example.com", 15);
        NSFItemSetTime(note, "PostedDate", &now);
        zvtest::RecordBuilder body;
        body.PabDefinition(1).PabReference(1).Text("The figures of the quarter, as promised: " + subject).Paragraph();
        for (const zvtest::Bytes &value : body.Items())
            NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2, static_cast<DWORD>(value.size() - 2));
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return path;
}

void BM_ExportPages(benchmark::State &state) {
    static zvbench::ScratchDataDir dir;  // both sizes' databases, made once
    const int count = static_cast<int>(state.range(0));
    const WORD format = state.range(1) ? ZV_EXPORT_HTM : ZV_EXPORT_MHT;
    const std::string path = MemoDatabase(count);
    PreloadContext settings{};
    InitializePreloadContext(&settings, 0);
    ZADLsiSession session;
    session.InitializeProduct();
    gSession_ = &session;
    char output[] = "/tmp/zvbench-htm.XXXXXX";
    if (!mkdtemp(output)) state.SkipWithError("no output directory");
    for (auto _ : state) {
        JobContext job{};
        job.session = &session;
        job.preload = &settings;
        job.job_mode = ZV_JOB_EXPORT;
        job.export_format = format;
        job.scope = 1;
        job.max_documents = kPages;
        std::snprintf(job.output_directory, sizeof job.output_directory, "%s/", output);
        run_job(&job, path.c_str());
        TavixZVDeallocateAndFreeAll(&job);
    }
    gSession_ = nullptr;
    std::error_code error;
    std::filesystem::remove_all(output, error);
    state.SetLabel(format == ZV_EXPORT_HTM ? "htm" : "mht");
    // Seconds of processor time per page ("1.5m" reads 1.5 ms).
    state.counters["s_per_page"] = benchmark::Counter(static_cast<double>(state.iterations() * kPages),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportPages)->ArgsProduct({{1000, 20000}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
