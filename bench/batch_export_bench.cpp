// Batch export of generated mails to .eml through the add-in task's batch run (every
// document of a database handed to the per-mail driver): mails per second, and the peak
// resident memory after runs over 1,000 and 10,000 mails, which must not grow with the
// number of mails. Each size runs without and with the demo's directory settings
// (ZUVOResolveINET=1 and ZUVOInternetDomain, the sender a person of names.nsf): the run with
// them should stay within 1.3 times the run without.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/context.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/environment.h"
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
        NSFItemSetText(note, "From", "CN=Alice Smith/O=Acme", 21);
        NSFItemSetTime(note, "PostedDate", &now);
        const char body[] = "Hello John, here are the figures of the quarter, as promised.";
        NSFItemSetText(note, "Body", body, sizeof body - 1);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return path;
}

// The directory the demo has: the sender, a person with an Internet address.
void Directory() {
    DBHANDLE db = 0;
    if (NSFDbOpen("names.nsf", &db) == 0) {
        NSFDbClose(db);
        return;
    }
    NSFDbCreate("names.nsf");
    NSFDbOpen("names.nsf", &db);
    NOTEHANDLE note = 0;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Form", "Person", 6);
    for (const char *name : {"CN=Alice Smith/O=Acme", "Alice Smith"})
        NSFItemAppendTextList(note, "FullName", name, static_cast<WORD>(std::strlen(name)), TRUE);
    NSFItemSetText(note, "InternetAddress", "alice.smith@acme.example", 24);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    NSFDbClose(db);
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
    const bool lookUp = state.range(1) != 0;
    Directory();
    OSSetEnvironmentVariable("ZUVOResolveINET", lookUp ? "1" : "");
    OSSetEnvironmentVariable("ZUVOInternetDomain", lookUp ? "acme.example" : "");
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
        run_job(&job, path.c_str());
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
BENCHMARK(BM_BatchExportEml)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
