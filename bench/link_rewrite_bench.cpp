// The doclink rewrite over a large rich-text field, beside memcpy of the same bytes: a body
// without links (every record copied into new items) and one with a doclink group every
// twenty records (each replaced by a URL hotspot).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "app/context.h"
#include "app/doclinks.h"
#include "app/link_rewrite.h"
#include "app/zv_allocation.h"
#include "bench_summary.h"
#include "scratch_data_dir.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

constexpr size_t kFieldBytes = 2 * 1024 * 1024;
constexpr size_t kItemBytes = 60000;

// Appends one stored record: its header in the form of the signature, then the body.
void Add(std::vector<BYTE> &records, WORD signature, std::initializer_list<BYTE> fixed, size_t textLength = 0,
         BYTE seed = 0) {
    const size_t header = (signature & 0xFF00) == 0xFF00 ? 4 : 2;
    const size_t length = header + fixed.size() + textLength;
    records.push_back(static_cast<BYTE>(signature));
    if (header == 4) {
        records.push_back(0xFF);
        records.push_back(static_cast<BYTE>(length));
        records.push_back(static_cast<BYTE>(length >> 8));
    } else {
        records.push_back(static_cast<BYTE>(length));
    }
    records.insert(records.end(), fixed);
    for (size_t k = 0; k < textLength; ++k) records.push_back(static_cast<BYTE>('a' + (k + seed) % 26));
    if (length & 1) records.push_back(0);
}

// A field of paragraph references, text runs and paragraphs; with links, a doclink group
// (BEGIN, the doclink with its NOTELINK and comment, END) after every twenty runs.
std::vector<BYTE> Records(bool links) {
    std::vector<BYTE> records;
    for (unsigned i = 0; records.size() < kFieldBytes; ++i) {
        const BYTE seed = static_cast<BYTE>(i);
        Add(records, 0x83, {static_cast<BYTE>(i % 5), 0});
        Add(records, 0xFF85, {1, 0, 0, 10}, 40 + (i * 37) % 400, seed);
        Add(records, 0x81, {});
        if (!links || i % 20) continue;
        Add(records, 0xDD, {0, 0, 0x92, 0xFF});
        std::vector<BYTE> link(40, seed);
        link.insert(link.end(), {'R', 'e', 'p', 'o', 'r', 't', 0, 0});
        const size_t at = records.size();
        Add(records, 0xFF92, {}, link.size());
        std::copy(link.begin(), link.end(), records.begin() + static_cast<std::ptrdiff_t>(at + 4));
        Add(records, 0xDE, {0, 0, 0x92, 0xFF});
    }
    return records;
}

// Stored length of the record at `at`, with its pad byte.
size_t RecordLength(const std::vector<BYTE> &records, size_t at) {
    const BYTE *p = records.data() + at;
    const size_t length = p[1] == 0xFF ? (p[2] | p[3] << 8) : p[1];
    return length + (length & 1);
}

struct Fixture {
    Fixture() {
        NSFDbCreate("links.nsf");
        NSFDbOpen("links.nsf", &db);
        plain = Records(false);
        linked = Records(true);
        settings.doclink_type = 8;
        job.preload = &settings;
    }
    ~Fixture() {
        TavixZVDeallocateAndFreeAll(&job);
        NSFDbClose(db);
    }

    // A note whose Body holds the records in items of bounded size.
    NOTEHANDLE Note(const std::vector<BYTE> &records) {
        NOTEHANDLE note = 0;
        NSFNoteCreate(db, &note);
        size_t start = 0, at = 0;
        while (at < records.size()) {
            const size_t length = RecordLength(records, at);
            if (at - start + length > kItemBytes) {
                NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data() + start,
                              static_cast<DWORD>(at - start));
                start = at;
            }
            at += length;
        }
        NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, records.data() + start, static_cast<DWORD>(at - start));
        return note;
    }

    zvbench::ScratchDataDir data;  // first, so that it outlives the database
    DBHANDLE db = 0;
    std::vector<BYTE> plain, linked;
    PreloadContext settings{};
    JobContext job{};
};

Fixture &Shared() {
    static Fixture f;
    return f;
}

void BM_Memcpy(benchmark::State &state) { zvbench::MemcpyBaseline(state, Shared().plain); }

// Each round rewrites a fresh note holding the field.
void Rewrite(benchmark::State &state, const std::vector<BYTE> &records) {
    Fixture &f = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        NOTEHANDLE note = f.Note(records);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ProcessRichTextFieldZV(&f.job, note, "Body"));
        state.PauseTiming();
        NSFNoteClose(note);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}

void BM_RewriteWithoutLinks(benchmark::State &state) { Rewrite(state, Shared().plain); }
void BM_RewriteWithLinks(benchmark::State &state) { Rewrite(state, Shared().linked); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_RewriteWithoutLinks);
BENCHMARK(BM_RewriteWithLinks);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "Doclink rewrite (2 MB field)"); }
