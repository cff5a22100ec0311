// Keyword matching: 400 keywords of a view's documents sought in the text runs of a 2 MB
// body (keyword collection, which reads the body and changes nothing), beside the read-only
// walk of the same body and memcpy of its bytes. The keyword lists are built once, outside
// the timing; each iteration clears the keywords' matched flags and the collected text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_field.h"
#include "bench_summary.h"
#include "tests/platform/view_fixture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/link_matching.h"

namespace {

// A lower bound: Records() adds whole paragraphs until it is reached, so the body ends slightly
// above it and the rates use the real size.
constexpr size_t kFieldBytes = 2 * 1024 * 1024;
constexpr int kVocabulary = 4000;
constexpr int kKeywords = 400;
constexpr WORD kWalkOnly = 74;

using zvbench::Put16;

// Word n of the vocabulary: 4 to 9 letters.
std::string Word(unsigned n) {
    std::string w;
    // Unsigned arithmetic wraps, so the same n gives the same word in every run. Records() and
    // KeywordDatabase() both depend on that to agree on the words. For n = 0, x is 12345, and
    // 12345 % 6 = 3 gives 7 letters.
    unsigned x = n * 2654435761u + 12345;
    const unsigned length = 4 + x % 6;
    for (unsigned i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345;
        // The letter comes from the high bits, as the low bits of such a generator repeat after
        // short periods.
        w.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    return w;
}

// Builds the body as repeated paragraphs, each with one text run of 400 to 410 bytes: words are
// added while the text is below 400, and a word with its separator adds at most 11.
std::vector<BYTE> Records() {
    std::vector<BYTE> r;
    unsigned x = 7;
    while (r.size() < kFieldBytes) {
        r.insert(r.end(), {0x83, 0x04, 1, 0});
        std::string text;
        while (text.size() < 400) {
            x = x * 1103515245u + 12345;
            text += Word((x >> 8) % kVocabulary) + (x % 11 == 0 ? ". " : " ");
        }
        Put16(r, 0xFF85);
        // The length counts the 8 bytes ahead of the text as well as the text, but not the pad
        // byte: 403 bytes of text give 411, and one zero follows.
        Put16(r, static_cast<WORD>(8 + text.size()));
        r.insert(r.end(), {1, 0, 0, 10});
        r.insert(r.end(), text.begin(), text.end());
        // Keeps the next record at an even offset.
        if (text.size() & 1) r.push_back(0);
        r.insert(r.end(), {0x81, 0x02});
    }
    return r;
}

// The keyword database: one document per keyword and the view that selects them.
void KeywordDatabase() {
    DBHANDLE db = 0;
    NSFDbCreate("keys.nsf");
    NSFDbOpen("keys.nsf", &db);
    for (int i = 0; i < kKeywords; ++i) {
        NOTEHANDLE n = 0;
        NSFNoteCreate(db, &n);
        // Takes every tenth word of the vocabulary: keyword 1 is word 10 and keyword 399 is word
        // 3990. Each is thus a word that Records() can draw.
        const std::string key = Word(static_cast<unsigned>(i * (kVocabulary / kKeywords)));
        NSFItemSetText(n, "Form", "Key", 3);
        NSFItemSetText(n, "Key", key.data(), static_cast<WORD>(key.size()));
        NSFNoteUpdate(n, UPDATE_FORCE);
        NSFNoteClose(n);
    }
    NOTEHANDLE v = 0;
    NSFNoteCreate(db, &v);
    const WORD cls = NOTE_CLASS_VIEW;
    NSFNoteSetInfo(v, _NOTE_CLASS, &cls);
    NSFItemSetText(v, "$TITLE", "Keywords", 8);
    NSFItemSetText(v, "$Flags", "", 0);
    // Selects by the Form value the keyword documents were given above; the two must stay the
    // same.
    const std::string f = zvtest::Compiled("SELECT Form = \"Key\"");
    NSFItemAppend(v, ITEM_SUMMARY, "$FORMULA", 8, TYPE_FORMULA, f.data(), static_cast<DWORD>(f.size()));
    const std::string vf = zvtest::ViewFormatBytes({{"Key", "", 0x1, "Key"}});
    NSFItemAppend(v, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, vf.data(), static_cast<DWORD>(vf.size()));
    NSFNoteUpdate(v, UPDATE_FORCE);
    NSFNoteClose(v);
    NSFDbClose(db);
}

// The constructor body needs field.note, which exists by then because members are built before it.
// The note also outlives the item connected to it, as members are destroyed after the destructor
// body.
struct Fixture {
    Fixture() : field(Records(), "body.nsf"), keywords(LM_KEYWORD_TEXT_SIZE, '\0') {
        KeywordDatabase();
        session = new ZADLsiSession;
        session->InitializeProduct();
        item = new TavixRTItem(session);
        item->ConnectBackend(field.note, "Body", 0);
        item->CacheRecords = 1;
        // Builds the keyword lists and keeps them in the session.
        item->default_chunk->KeywordMatching("", "keys.nsf", "Keywords", "Key", nullptr, nullptr);
    }
    ~Fixture() {
        // The item goes first because it was constructed on the session.
        delete item;
        delete session;
    }
    zvbench::BenchField field;
    std::string keywords;
    ZADLsiSession *session = nullptr;
    TavixRTItem *item = nullptr;
};

// Built on the first call and then shared, so state left in the session or the item by one
// benchmark is seen by the next.
Fixture &Shared() {
    static Fixture f;
    return f;
}

void BM_Memcpy(benchmark::State &state) { zvbench::CopyBaseline(state, Shared().field.records); }

void BM_ReadOnlyWalk(benchmark::State &state) {
    Fixture &f = Shared();
    for (auto _ : state) {
        const STATUS status = ProcessChunk(f.item->default_chunk, f.field.note, kWalkOnly, 0, 0, 0, 0, nullptr,
                                           nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.field.records.size()));
}

void BM_KeywordCollection(benchmark::State &state) {
    Fixture &f = Shared();
    link_matching_info *info = f.session->priv->link_matching;
    // The loop below writes through matched, and without keywords it would time a search for
    // nothing.
    if (!info || !info->matched || !info->keyword_count) {
        state.SkipWithError("no keyword lists");
        return;
    }
    info->single_match = 1;
    for (auto _ : state) {
        // Without these two resets an iteration would start from the flags and text of the one
        // before. They are timed too, but are small beside the body: one DWORD per keyword, 1,600
        // bytes for 400, and a single terminator.
        std::memset(info->matched, 0, info->keyword_count * sizeof(DWORD));
        f.keywords[0] = '\0';
        const STATUS status = ProcessChunk(f.item->default_chunk, f.field.note, LM_KIND_LINK, LM_KIND_KEYWORDS, 0, 0,
                                           0, nullptr, f.keywords.data(), nullptr, nullptr);
        if (status) state.SkipWithError("the operation failed");
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.field.records.size()));
    // The length in bytes of the text the last iteration collected, not a number of keywords.
    state.counters["found"] = static_cast<double>(std::strlen(f.keywords.c_str()));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ReadOnlyWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordCollection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "keyword matching (2 MB body)"); }
