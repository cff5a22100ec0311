// Filling a collection one AddDoc at a time with 50,000 documents of one database: the
// processor time of the first tenth of the adds and of the last tenth. Every add asks whether an entry
// holds the document already, so the last tenth should cost no more than 1.5 times the
// first. The peer on the same data: the database opened and each document's note id found
// by its UNID, which every add does too.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "scratch_data_dir.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

constexpr int kDocuments = 50000;
constexpr char kDatabase[] = "fill.nsf";

std::string UnidText(const UNIVERSALNOTEID &u) {
    char text[33];
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                  u.Note.Innards[0]);
    return text;
}

// The documents' UNID texts, the database made once in a data directory that lives as long
// as the program.
const std::vector<std::string> &Documents() {
    static zvbench::ScratchDataDir dir;
    static std::vector<std::string> unids;
    if (!unids.empty()) return unids;
    NSFDbCreate(kDatabase);
    DBHANDLE db = 0;
    NSFDbOpen(kDatabase, &db);
    for (int i = 0; i < kDocuments; ++i) {
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        const std::string subject = "Document " + std::to_string(i);
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        NSFNoteUpdate(note, 0);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        unids.push_back(UnidText(UNIVERSALNOTEID{oid.File, oid.Note}));
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return unids;
}

// The thread's processor time in seconds: the tenths are compared on it, as other work on a
// shared machine stretches wall-clock time unevenly.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_AddDocTenths(benchmark::State &state) {
    const std::vector<std::string> &unids = Documents();
    ZADLsiSession session;
    session.InitializeProduct();
    const size_t tenth = unids.size() / 10;
    double first = 0, last = 0;
    for (auto _ : state) {
        TavixCollection collection(&session);
        for (size_t i = 0; i < unids.size(); ++i) {
            const bool timed = i < tenth || i >= unids.size() - tenth;
            const double start = ThreadSeconds();
            collection.AddDoc("", kDatabase, unids[i].c_str());
            if (timed) (i < tenth ? first : last) += ThreadSeconds() - start;
        }
        if (collection.DocCount != unids.size()) state.SkipWithError("documents were not added");
    }
    state.counters["first_tenth_us_per_add"] = first / state.iterations() / tenth * 1e6;
    state.counters["last_tenth_us_per_add"] = last / state.iterations() / tenth * 1e6;
    state.counters["last_over_first"] = first > 0 ? last / first : 0;
}
BENCHMARK(BM_AddDocTenths)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer: each document found by its UNID in the open database.
void BM_FindByUnid(benchmark::State &state) {
    const std::vector<std::string> &unids = Documents();
    DBHANDLE db = 0;
    NSFDbOpen(kDatabase, &db);
    for (auto _ : state) {
        for (const std::string &text : unids) {
            UNIVERSALNOTEID unid{};
            std::sscanf(text.c_str(), "%8X%8X%8X%8X", &unid.File.Innards[1], &unid.File.Innards[0],
                        &unid.Note.Innards[1], &unid.Note.Innards[0]);
            NOTEID id = 0;
            NSFDbGetNoteInfoByUNID(db, &unid, &id, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(id);
        }
    }
    NSFDbClose(db);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(unids.size()));
}
BENCHMARK(BM_FindByUnid)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
