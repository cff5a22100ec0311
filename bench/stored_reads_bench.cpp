// What a stored read costs, per note and per attachment, beside the read floor: the same
// rows read straight from the file through SQLite, each in a read of its own.
//
//   NoteReads         every small document (Form, Subject, Title, Number) opened by its id
//                     and closed: the read of one note.
//   ExportToCSV       the iteration export of those documents to a CSV file.
//   NoteFloor         the same notes' header and items, one SQLite statement each.
//   AttachmentReads   the attachment of every memo read whole (300 bytes, one piece), the
//                     memos opened beforehand: the read of one attachment.
//   MemoReads         each memo opened by its UNID (as an export's collection names its
//                     documents) and closed.
//   MemoAndAttachment each memo opened by its UNID, its attachment read, the memo closed:
//                     what an export that writes the attachments reads per memo.
//   AttachmentFloor   the same objects' bytes, one SQLite statement each.
//
// Each reports the processor time per note or attachment (us_per_read). The database sizes
// come from ZV_STORED_READS (default 20,000 of each); the timed loops are functions of
// their own (Loop...), so that a count of instructions can be confined to them:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*LoopAttachmentReads*'
//
// The file holds only the calls both this build and earlier ones offer, so that it builds
// against an earlier tree for a side-by-side run.
//
// Side by side with the build of 550a8d5 (whose note open kept its read for the note's
// attachments), 5,000 of each, ten rounds of the two programs in turn on one processor of
// a shared machine: the median processor time per read in microseconds (the lowest of the
// rounds in brackets), and the instructions per read (callgrind, 2,000 of each):
//
//                      this build     550a8d5        ratio        instructions (ratio)
//   NoteReads          18.5 (13.5)    15.8 (11.7)    1.17 (1.15)  40.7 k / 43.8 k (0.93)
//   ExportToCSV        23.9 (18.8)    34.3 (21.9)    0.70 (0.86)  59.3 k / 71.1 k (0.83)
//   NoteFloor          10.9  (9.1)    12.1  (8.4)                 26.6 k
//   AttachmentReads    10.9  (8.2)    15.7 (12.5)    0.69 (0.65)  10.5 k / 17.2 k (0.61)
//   MemoReads          18.0 (12.2)    24.4 (18.0)    0.74 (0.68)  42.2 k / 53.4 k (0.79)
//   MemoAndAttachment  29.7 (20.3)    27.2 (19.8)    1.09 (1.03)  51.0 k / 65.2 k (0.78)
//   AttachmentFloor     6.6  (5.1)     7.2  (5.8)                  6.0 k
//
// Each read of a note or of an attachment is one read transaction of its own in this build:
// two locks and one look at the file at the path, three system calls. 550a8d5 made the same
// three for a note, but looked at the open file (fstat) where this build looks at the path,
// the check that the file read is still the one there; on this machine that look costs about
// 1.2 us more (2.0 against 0.8), which is most of what a note read by its id costs more. A
// note opened by its UNID is one read here and was two there, and so is a memo read with its
// attachment: an export (ExportToCSV, MemoAndAttachment) costs about what it did. An
// attachment read on its own is a read of its own in both (AttachmentReads); after its
// note, 550a8d5 read it within the note's read, kept open until the next call, where this
// build holds no read once a call returns. The same CSV export of 20,000 small notes by
// nsftool, eight rounds: 0.385 s of processor time here, 0.50 s with 550a8d5 (median).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "report_documents.h"
#include "scratch_data_dir.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

constexpr const char *kItems = "Form,Subject,Title,Number";
constexpr size_t kAttachmentBytes = 300;

int Count() {
    const char *v = std::getenv("ZV_STORED_READS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 20000;
}

// The folder of the outputs and the file attached to every memo.
std::string gFolder;

struct Database {
    std::string name;            // relative to the data directory
    std::vector<NOTEID> notes;   // in the order made
    std::vector<UNID> unids;     // the same notes'
    std::vector<int64_t> objects;  // the memos' attachments' objects, as stored
};

// `count` small documents, as the iteration export reads them.
Database SmallDocuments(int count) {
    Database d{"small.nsf", {}, {}, {}};
    NSFDbCreate(d.name.c_str());
    DBHANDLE db = 0;
    NSFDbOpen(d.name.c_str(), &db);
    for (int i = 0; i < count; ++i) d.notes.push_back(zvbench::AddReport(db, i));
    NSFDbClose(db);
    return d;
}

// `count` memos, each with a subject and one attachment of 300 bytes.
Database Memos(int count) {
    Database d{"memos.nsf", {}, {}, {}};
    const std::string file = gFolder + "/attached.txt";
    std::ofstream(file) << std::string(kAttachmentBytes, 'a');
    NSFDbCreate(d.name.c_str());
    DBHANDLE db = 0;
    NSFDbOpen(d.name.c_str(), &db);
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        const std::string subject = "memo " + std::to_string(i);
        NSFItemSetText(note, "Form", "Memo", 4);
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        NSFNoteAttachFile(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, file.c_str(), "a.txt",
                          COMPRESS_NONE);
        NSFNoteUpdate(note, 0);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        d.notes.push_back(id);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        d.unids.push_back(UNID{oid.File, oid.Note});
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return d;
}

// A connection of the floor's own to a database of the data directory.
struct Floor {
    sqlite3 *db = nullptr;
    explicit Floor(const std::string &name) {
        if (sqlite3_open_v2((gFolder + "/" + name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_busy_timeout(db, 5000);
    }
    ~Floor() { sqlite3_close_v2(db); }
    sqlite3_stmt *Prepare(const char *sql) const {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) std::abort();
        return st;
    }
};

struct Data {
    zvbench::ScratchDataDir dir;
    ZADLsiSession session;
    Database small, memos;
    DBHANDLE smallDb = 0, memosDb = 0;
    Data() {
        gFolder = DataFolder();
        session.InitializeProduct();
        small = SmallDocuments(Count());
        memos = Memos(Count());
        Floor floor(memos.name);
        sqlite3_stmt *st = floor.Prepare("SELECT id FROM objects ORDER BY id");
        while (sqlite3_step(st) == SQLITE_ROW) memos.objects.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        NSFDbOpen(small.name.c_str(), &smallDb);
        NSFDbOpen(memos.name.c_str(), &memosDb);
    }
    ~Data() {
        NSFDbClose(smallDb);
        NSFDbClose(memosDb);
    }
    static std::string DataFolder() {
        char buf[1024] = {};
        OSGetDataDirectory(buf);
        return buf;
    }
};

Data &TheData() {
    static Data data;
    return data;
}

// The processor time of this thread so far, in microseconds: in user mode and in the system.
struct Times {
    double user = 0, system = 0;
};
Times ThreadTimes() {
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec, u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec};
}

// The processor time per read (us_per_read) and, from `since` on (the timed loop and the
// little around it), its parts in user mode and in the system.
void PerRead(benchmark::State &state, size_t reads, const Times &since) {
    const Times now = ThreadTimes();
    const double count = static_cast<double>(state.iterations() * reads);
    state.counters["us_per_read"] = benchmark::Counter(static_cast<double>(reads) / 1e6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["user_us"] = (now.user - since.user) / count;
    state.counters["system_us"] = (now.system - since.system) / count;
}

// ---- Notes ----

STATUS OpenNote(DBHANDLE db, NOTEID id, NOTEHANDLE *note) { return NSFNoteOpen(db, id, 0, note); }
STATUS OpenNote(DBHANDLE db, const UNID &unid, NOTEHANDLE *note) { return NSFNoteOpenByUNID(db, &unid, 0, note); }

// Every note of `keys` (ids or UNIDs) opened, given to `read` and closed; the sum of what
// `read` returned for the notes that opened.
template <typename Key, typename Read>
size_t ReadEach(DBHANDLE db, const std::vector<Key> &keys, Read read) {
    size_t sum = 0;
    for (const Key &key : keys) {
        NOTEHANDLE note = 0;
        if (OpenNote(db, key, &note) != NOERROR) continue;
        sum += read(note);
        NSFNoteClose(note);
    }
    return sum;
}

size_t Opened(NOTEHANDLE) { return 1; }

__attribute__((noipa)) size_t LoopNoteReads(DBHANDLE db, const std::vector<NOTEID> &ids) {
    return ReadEach(db, ids, Opened);
}

// Every memo opened by its UNID, as an export's collection names its documents, and closed.
__attribute__((noipa)) size_t LoopMemoReads(DBHANDLE db, const std::vector<UNID> &unids) {
    return ReadEach(db, unids, Opened);
}

void BM_NoteReads(benchmark::State &state) {
    Data &data = TheData();
    const Times since = ThreadTimes();
    for (auto _ : state)
        if (LoopNoteReads(data.smallDb, data.small.notes) != data.small.notes.size()) state.SkipWithError("a read failed");
    PerRead(state, data.small.notes.size(), since);
}

__attribute__((noipa)) void LoopExportToCSV(TavixCollection &collection, const std::string &path) {
    collection.ExportToCSV(path.c_str(), "XHTML", kItems, nullptr, "", 0, nullptr);
}

void BM_ExportToCSV(benchmark::State &state) {
    Data &data = TheData();
    TavixCollection collection(&data.session);
    collection.AddByFormula("", data.small.name.c_str(), "SELECT @All", "SkipChecks=Yes");
    const std::string path = gFolder + "/out.csv";
    const Times since = ThreadTimes();
    for (auto _ : state) LoopExportToCSV(collection, path);
    if (collection.LastStatus) state.SkipWithError("the export failed");
    PerRead(state, data.small.notes.size(), since);
}

__attribute__((noipa)) size_t LoopNoteFloor(sqlite3_stmt *st, const std::vector<NOTEID> &ids) {
    size_t bytes = 0;
    for (NOTEID id : ids) {
        sqlite3_bind_int64(st, 1, id);
        while (sqlite3_step(st) == SQLITE_ROW) {
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, 1)) + sqlite3_column_bytes(st, 3) +
                     sqlite3_column_bytes(st, 8) + sqlite3_column_bytes(st, 11);
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 11));
        }
        sqlite3_reset(st);
    }
    return bytes;
}

void BM_NoteFloor(benchmark::State &state) {
    Data &data = TheData();
    Floor floor(data.small.name);
    sqlite3_stmt *st =
        floor.Prepare("SELECT n.id, n.unid, n.sequence, n.sequence_time, n.class, n.modified, n.stub, n.flags, i.name, "
                      "i.flags, i.type, i.value FROM notes n LEFT JOIN items i ON i.note_id = n.id WHERE n.id = ? "
                      "ORDER BY i.seq");
    const Times since = ThreadTimes();
    for (auto _ : state) benchmark::DoNotOptimize(LoopNoteFloor(st, data.small.notes));
    sqlite3_finalize(st);
    PerRead(state, data.small.notes.size(), since);
}

// ---- Attachments ----

STATUS CountBytes(const BYTE *, DWORD length, void *ctx) {
    *static_cast<size_t *>(ctx) += length;
    return NOERROR;
}

// The attachment's bytes of an open memo, counted.
size_t ReadAttachment(NOTEHANDLE note) {
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    size_t bytes = 0;
    if (NSFItemInfo(note, ITEM_NAME_ATTACHMENT, sizeof ITEM_NAME_ATTACHMENT - 1, &item, &type, &value, &length) ==
        NOERROR)
        NSFNoteExtractWithCallback(note, item, nullptr, 0, CountBytes, &bytes);
    return bytes;
}

__attribute__((noipa)) size_t LoopAttachmentReads(const std::vector<NOTEHANDLE> &notes) {
    size_t bytes = 0;
    for (NOTEHANDLE note : notes) bytes += ReadAttachment(note);
    return bytes;
}

void BM_AttachmentReads(benchmark::State &state) {
    Data &data = TheData();
    std::vector<NOTEHANDLE> notes(data.memos.notes.size());
    for (size_t i = 0; i < notes.size(); ++i) NSFNoteOpen(data.memosDb, data.memos.notes[i], 0, &notes[i]);
    const Times since = ThreadTimes();
    for (auto _ : state)
        if (LoopAttachmentReads(notes) != notes.size() * kAttachmentBytes) state.SkipWithError("a read failed");
    PerRead(state, notes.size(), since);
    for (NOTEHANDLE note : notes) NSFNoteClose(note);
}

void BM_MemoReads(benchmark::State &state) {
    Data &data = TheData();
    const Times since = ThreadTimes();
    for (auto _ : state)
        if (LoopMemoReads(data.memosDb, data.memos.unids) != data.memos.notes.size()) state.SkipWithError("a read failed");
    PerRead(state, data.memos.notes.size(), since);
}

__attribute__((noipa)) size_t LoopMemoAndAttachment(DBHANDLE db, const std::vector<UNID> &unids) {
    return ReadEach(db, unids, ReadAttachment);
}

void BM_MemoAndAttachment(benchmark::State &state) {
    Data &data = TheData();
    const Times since = ThreadTimes();
    for (auto _ : state)
        if (LoopMemoAndAttachment(data.memosDb, data.memos.unids) != data.memos.notes.size() * kAttachmentBytes)
            state.SkipWithError("a read failed");
    PerRead(state, data.memos.notes.size(), since);
}

__attribute__((noipa)) size_t LoopAttachmentFloor(sqlite3_stmt *st, const std::vector<int64_t> &objects) {
    size_t bytes = 0;
    for (int64_t id : objects) {
        sqlite3_bind_int64(st, 1, id);
        if (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 0));
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, 0));
        }
        sqlite3_reset(st);
    }
    return bytes;
}

void BM_AttachmentFloor(benchmark::State &state) {
    Data &data = TheData();
    Floor floor(data.memos.name);
    sqlite3_stmt *st = floor.Prepare("SELECT data FROM objects WHERE id = ?");
    const Times since = ThreadTimes();
    for (auto _ : state)
        if (LoopAttachmentFloor(st, data.memos.objects) != data.memos.objects.size() * kAttachmentBytes)
            state.SkipWithError("a read failed");
    sqlite3_finalize(st);
    PerRead(state, data.memos.objects.size(), since);
}

BENCHMARK(BM_NoteReads)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExportToCSV)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NoteFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AttachmentReads)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoReads)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoAndAttachment)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AttachmentFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
