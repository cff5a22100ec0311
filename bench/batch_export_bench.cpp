// Batch export of generated mails to .eml through the add-in task's batch run (every
// document of a database handed to the per-mail driver): mails per second, and the peak
// resident memory after runs over 1,000 and 10,000 mails, which must not grow with the
// number of mails. Each size runs without and with the demo's directory settings
// (ZUVOResolveINET=1 and ZUVOInternetDomain, the sender a person of names.nsf): the run with
// them should stay within 1.3 times the run without.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "batch_export.h"
#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/time.h"

namespace {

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
    const std::string path = zvbench::MemoDatabase("bench/mails" + std::to_string(count) + ".nsf", count);
    const bool lookUp = state.range(1) != 0;
    Directory();
    OSSetEnvironmentVariable("ZUVOResolveINET", lookUp ? "1" : "");
    OSSetEnvironmentVariable("ZUVOInternetDomain", lookUp ? "acme.example" : "");
    zvbench::BatchExport run;
    if (!run.ready()) state.SkipWithError("no output directory");
    const bool peakReset = zvbench::ResetPeakResident();
    const long residentBefore = zvbench::StatusKiB("VmRSS");
    for (auto _ : state) run.Run(path, ZV_EXPORT_EML);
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
