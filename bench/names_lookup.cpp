// Directory look-ups by name in a directory of a few thousand persons and groups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_scratch.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/note.h"

namespace {

// Fills a scratch names.nsf with persons and groups, then times looking up one person by name and
// finding the match in the returned buffer. The directory is built in the first call of the
// benchmark, ahead of its timed loop, and kept for later calls. Stored names and look-up keys both
// derive the unit from the person's number, so the two formats must change together.
constexpr int kPersons = 2000;
constexpr int kGroups = 200;

// A scratch data directory holding names.nsf, made once for the program.
struct Directory {
    Directory() {
        NSFDbCreate("names.nsf");
        DBHANDLE db = 0;
        NSFDbOpen("names.nsf", &db);
        for (int i = 0; i < kPersons + kGroups; ++i) {
            NOTEHANDLE note = 0;
            NSFNoteCreate(db, &note);
            char name[64], mail[64];
            if (i < kPersons) {
                std::snprintf(name, sizeof name, "CN=Person %d/OU=Unit %d/O=Acme", i, i % 17);
                std::snprintf(mail, sizeof mail, "person%d@acme.example", i);
                NSFItemSetText(note, "Form", "Person", 6);
                NSFItemAppendTextList(note, "FullName", name, static_cast<WORD>(std::strlen(name)), TRUE);
                NSFItemAppendTextList(note, "FullName", name + 3, 10, TRUE);
                NSFItemSetText(note, "InternetAddress", mail, static_cast<WORD>(std::strlen(mail)));
            } else {
                // Groups carry on the persons' numbering, from Group 2000 to Group 2199.
                std::snprintf(name, sizeof name, "Group %d", i);
                NSFItemSetText(note, "Form", "Group", 5);
                NSFItemSetText(note, "ListName", name, static_cast<WORD>(std::strlen(name)));
                NSFItemAppendTextList(note, "Members", "CN=Person 1/OU=Unit 1/O=Acme", 28, TRUE);
            }
            NSFNoteUpdate(note, 0);
            NSFNoteClose(note);
        }
        NSFDbClose(db);
    }
    // As a member it is constructed before the constructor body runs, so the directory is in place
    // when names.nsf is created.
    zvbench::ScratchDirectory scratch;
};

void BM_LookupPerson(benchmark::State &state) {
    static Directory directory;
    int i = 0;
    for (auto _ : state) {
        char key[64];
        // Lower case and without the CN=, OU= and O= labels, unlike the stored name. Round 2020
        // wraps to person 20 of unit 3 (20 % 17).
        std::snprintf(key, sizeof key, "person %d/unit %d/acme", i % kPersons, (i % kPersons) % 17);
        ++i;
        DHANDLE h = 0;
        // Two item names packed in one literal with a null between them; the count 2 must agree.
        NAMELookup2(nullptr, 0, 1, "$Users", 1, key, 2, "Form\0InternetAddress", &h);
        void *lookup = OSLockObject(h);
        WORD matches = 0;
        NAMELocateNextName2(lookup, nullptr, &matches);
        benchmark::DoNotOptimize(matches);
        // The buffer is unlocked before it is freed, and freed every round so that results do not
        // pile up.
        OSUnlockObject(h);
        OSMemFree(h);
    }
    state.counters["documents"] = kPersons + kGroups;
}

}  // namespace

BENCHMARK(BM_LookupPerson)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
