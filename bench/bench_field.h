// A scratch data directory with a note whose "Body" holds canonical records in items of
// bounded size, split at record boundaries: the field the load and walk benchmarks read.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvbench {

inline void Put16(std::vector<BYTE> &v, WORD w) {
    v.push_back(static_cast<BYTE>(w));
    v.push_back(static_cast<BYTE>(w >> 8));
}

// A canonical text run of `length` letters (from the seed on) in the default font,
// padded to even.
inline void PutTextRun(std::vector<BYTE> &r, unsigned seed, WORD length) {
    Put16(r, 0xFF85);
    Put16(r, static_cast<WORD>(8 + length));
    r.insert(r.end(), {1, 0, 0, 10});
    for (WORD k = 0; k < length; ++k) r.push_back(static_cast<BYTE>('a' + (k + seed) % 26));
    if (length & 1) r.push_back(0);
}

class BenchField {
public:
    BenchField(std::vector<BYTE> canonical, const char *database, size_t itemBytes = 49022)
        : records(std::move(canonical)) {
        char pattern[] = "/tmp/zvbench.XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/notes.ini") << "Directory=" << dir << "\n";
        ZVPSetIniPath((dir + "/notes.ini").c_str());
        NSFDbCreate(database);
        NSFDbOpen(database, &db);
        NSFNoteCreate(db, &note);
        size_t start = 0, at = 0;
        while (at < records.size()) {
            const size_t length = RecordLength(at);
            if (at - start + length > itemBytes) {
                NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data() + start, static_cast<DWORD>(at - start));
                start = at;
            }
            at += length;
        }
        NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data() + start, static_cast<DWORD>(at - start));
    }
    ~BenchField() {
        NSFNoteClose(note);
        NSFDbClose(db);
        ZVPSetIniPath(nullptr);
        std::filesystem::remove_all(dir);
    }
    BenchField(const BenchField &) = delete;
    BenchField &operator=(const BenchField &) = delete;

    std::vector<BYTE> records;
    std::string dir;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;

private:
    // Stored length of the record at `at`, with its pad byte.
    size_t RecordLength(size_t at) const {
        const BYTE *p = records.data() + at;
        const size_t length = p[1] == 0xFF ? (p[2] | p[3] << 8) : p[1] == 0 ? (p[2] | p[3] << 8) : p[1];
        return length + (length & 1);
    }
};

// A session and an item bound to the "Body" of a note.
struct BoundItem {
    explicit BoundItem(NOTEHANDLE note) : session(new ZADLsiSession) {
        session->InitializeProduct();
        item = new TavixRTItem(session);
        item->ConnectBackend(note, "Body", 0);
    }
    ~BoundItem() {
        delete item;
        delete session;
    }
    BoundItem(const BoundItem &) = delete;
    BoundItem &operator=(const BoundItem &) = delete;

    ZADLsiSession *session;
    TavixRTItem *item = nullptr;
};

// The baseline the field's benchmarks read against: its bytes copied with memcpy.
inline void CopyBaseline(benchmark::State &state, const std::vector<BYTE> &bytes) {
    std::vector<BYTE> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace zvbench
