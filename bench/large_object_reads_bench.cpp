// What reading a large attachment costs: the processor time per MB of an attachment of
// 5 MB and of 50 MB, net of reading an empty one the same way, and the peak resident
// memory while it is read.
//
//   Extract/MB   the attachment read whole through NSFNoteExtractWithCallback (the
//                platform's pieces), as an extraction to a file, a page or a table reads it
//   Pieces/MB    its object read through NSFDbReadObject at running offsets, 16,000 bytes
//                each, as a copy of an attachment moves it
//
// Counters: ms_per_mb (processor time per MB, net of the empty read, measured in the same
// run), empty_ms (that read), peak_mib (the resident set's peak during the timed reads:
// VmHWM, reset before them).
//
// One run of each build on a shared machine (processor time per MB, net of the empty read):
//
//                 5 MB      50 MB     peak
//   Extract       0.71 ms   0.70 ms   10.3 MiB
//   Pieces        0.74 ms   0.78 ms   10.3 MiB
//
// and before the store kept one handle per object read, when each piece opened a handle of
// its own, which walks the object's pages from its first: Extract 5.1 ms at 5 MB and 59 ms
// at 50 MB, Pieces 83 ms and 1,004 ms, the peak the same.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "resident_memory.h"
#include "scratch_data_dir.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kCopyPiece = 16000;

// One memo with an attachment of 0, 5 and 50 MB, open.
struct Data {
    zvbench::ScratchDataDir dir;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    struct File {
        BLOCKID item{};
        FILEOBJECT object{};
    } files[3];

    Data() {
        NSFDbCreate("large.nsf");
        NSFDbOpen("large.nsf", &db);
        NSFNoteCreate(db, &note);
        const std::string path = dir.path() + "/file.bin";
        for (size_t megabytes : {0, 5, 50}) {
            std::string bytes(megabytes << 20, '\0');
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 7);
            std::ofstream(path, std::ios::binary) << bytes;
            const std::string name = std::to_string(megabytes) + ".bin";
            NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, path.c_str(), name.c_str(),
                              COMPRESS_NONE);
        }
        NSFNoteUpdate(note, 0);
        BLOCKID value{};
        DWORD length = 0;
        STATUS st = NSFItemInfo(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &files[0].item, nullptr,
                                &value, &length);
        for (int i = 0; i < 3 && st == NOERROR; ++i) {
            ZVPFileObjectRead(static_cast<const BYTE *>(OSLockObject(value.pool)) + value.block + 2, &files[i].object);
            OSUnlockObject(value.pool);
            if (i < 2)
                st = NSFItemInfoNext(note, files[i].item, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1,
                                     &files[i + 1].item, nullptr, &value, &length);
        }
    }
    ~Data() {
        NSFNoteClose(note);
        NSFDbClose(db);
    }
};

Data &TheData() {
    static Data data;
    return data;
}

double ThreadMilliseconds() {
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

STATUS CountBytes(const BYTE *, DWORD length, void *bytes) {
    *static_cast<size_t *>(bytes) += length;
    return NOERROR;
}

__attribute__((noipa)) size_t Extract(const Data::File &file) {
    size_t bytes = 0;
    NSFNoteExtractWithCallback(TheData().note, file.item, nullptr, 0, CountBytes, &bytes);
    return bytes;
}

__attribute__((noipa)) size_t Pieces(const Data::File &file) {
    size_t bytes = 0;
    for (DWORD offset = 0; offset < file.object.FileSize;) {
        const DWORD piece = std::min(kCopyPiece, file.object.FileSize - offset);
        DHANDLE block = NULLHANDLE;
        if (NSFDbReadObject(TheData().db, file.object.RRV, offset, piece, &block) != NOERROR) break;
        OSMemFree(block);
        bytes += piece;
        offset += piece;
    }
    return bytes;
}

// Reads the attachment of state.range(0) MB by `read`; the counters as above.
template <size_t (*Read)(const Data::File &)>
void ReadPerMegabyte(benchmark::State &state) {
    Data &data = TheData();
    const size_t megabytes = static_cast<size_t>(state.range(0));
    const Data::File &file = data.files[megabytes == 0 ? 0 : megabytes == 5 ? 1 : 2];
    constexpr int kEmptyReads = 200;
    double start = ThreadMilliseconds();
    for (int i = 0; i < kEmptyReads; ++i) benchmark::DoNotOptimize(Read(data.files[0]));
    const double empty = (ThreadMilliseconds() - start) / kEmptyReads;
    zvbench::ResetPeakResident();
    start = ThreadMilliseconds();
    for (auto _ : state)
        if (Read(file) != megabytes << 20) state.SkipWithError("a read failed");
    const double each = (ThreadMilliseconds() - start) / static_cast<double>(state.iterations());
    state.counters["empty_ms"] = empty;
    if (megabytes) state.counters["ms_per_mb"] = (each - empty) / static_cast<double>(megabytes);
    state.counters["peak_mib"] = zvbench::StatusKiB("VmHWM") / 1024.0;
}

BENCHMARK(ReadPerMegabyte<Extract>)->Name("Extract")->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPerMegabyte<Pieces>)->Name("Pieces")->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
