// Batch export of generated mails to .eml through the add-in task's batch run (every
// document of a database handed to the per-mail driver): mails per second, and the peak
// resident memory after runs over 1,000 and 10,000 mails, which must not grow with the
// number of mails.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/context.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/time.h"

namespace {

// A database of `count` plain mails; its path relative to the data directory.
std::string MailDatabase(int count) {
    std::string path = "bench/mails" + std::to_string(count) + ".nsf";
    DBHANDLE db = 0;
    if (NSFDbOpen(path.c_str(), &db) == 0) {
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
        std::string subject = "Mail " + std::to_string(i);
        NSFItemSetText(note, "Form", "Memo", 4);
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        NSFItemSetText(note, "SendTo", "jdoe@example.com", 16);
        NSFItemSetTime(note, "PostedDate", &now);
        const char body[] = "Hello John, here are the figures of the quarter, as promised.";
        NSFItemSetText(note, "Body", body, sizeof body - 1);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return path;
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_BatchExportEml(benchmark::State &state) {
    zvbench::ScratchDataDir dir;
    const int count = static_cast<int>(state.range(0));
    const std::string path = MailDatabase(count);
    PreloadContext settings{};
    InitializePreloadContext(&settings, 0);
    ZADLsiSession session;
    session.InitializeProduct();
    gSession_ = &session;
    char output[] = "/tmp/zvbench-eml.XXXXXX";
    if (!mkdtemp(output)) state.SkipWithError("no output directory");
    const bool peakReset = zvbench::ResetPeakResident();
    const long residentBefore = zvbench::StatusKiB("VmRSS");
    for (auto _ : state) {
        JobContext job{};
        job.session = &session;
        job.preload = &settings;
        job.job_mode = ZV_JOB_EXPORT;
        job.export_format = ZV_EXPORT_EML;
        job.scope = 1;
        std::snprintf(job.output_directory, sizeof job.output_directory, "%s/", output);
        process_documents(&job, path.c_str(), NULL);
        TavixZVDeallocateAndFreeAll(&job);
    }
    gSession_ = nullptr;
    std::error_code error;
    std::filesystem::remove_all(output, error);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["mails_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakResidentKiB());
    // What the export adds to the resident set at its peak, which must not grow with the
    // number of mails (the database build before it is not counted).
    if (peakReset && residentBefore >= 0)
        state.counters["export_rss_growth_KiB"] = static_cast<double>(zvbench::StatusKiB("VmHWM") - residentBefore);
}
BENCHMARK(BM_BatchExportEml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
