// The sort step of a collection (SortCollection after the titles and categories are made)
// over 10,000 annotated entries with random titles in 20 categories, beside std::stable_sort
// of the same 10,000 (category, title) pairs with the same comparisons. Each run starts
// from the same unsorted order, restored outside the timing. The summary gives each sort's
// time against the standard sort's: the collection's sort should take at most 3 times as
// long.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "collections/collection_order.h"
#include "scratch_data_dir.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kCategories = 20;

// A collection of annotated entries as SetTitleAndCats leaves it, and its first order.
struct Collection {
    zvbench::ScratchDataDir dir;
    ZADLsiSession session;
    TavixCollection collection{&session};
    std::vector<tavix_collection *> entries;         // the order made
    std::vector<collection_category *> categories;   // the order made
    std::vector<std::pair<const char *, const char *>> pairs;  // (category, title) per entry

    Collection() {
        std::mt19937 random(77);
        std::uniform_int_distribution<int> category(0, kCategories - 1), number(0, 99999), letter(0, 51);
        const char *letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::vector<collection_category *> byNumber(kCategories, nullptr);
        NOTELINK link{};
        for (int i = 0; i < kEntries; ++i) {
            auto *entry = new tavix_collection(&collection, &link, 1);
            auto *annotation = static_cast<collection_annotation *>(entry->data);
            char word[8];
            for (int w = 0; w < 7; ++w) word[w] = letters[letter(random)];
            word[7] = '\0';
            std::snprintf(annotation->title, COLL_TITLE_SIZE, "%d %s report", number(random), word);
            collection_category *&node = byNumber[category(random)];
            if (!node) {
                node = new collection_category{};
                std::snprintf(node->category1, COLL_CATEGORY_SIZE, "Category %c%02d", letters[letter(random)],
                              static_cast<int>(categories.size()));
                categories.push_back(node);
            }
            annotation->category = node;
            entries.push_back(entry);
            pairs.emplace_back(node->category1, annotation->title);
        }
        Restore();
    }

    // Entry list, category list and chains back in the order made.
    void Restore() {
        TavixCollection &c = collection;
        c.EntryHead = c.EntryTail = nullptr;
        for (tavix_collection *entry : entries) {
            entry->next = nullptr;
            if (c.EntryTail) c.EntryTail->next = entry;
            else c.EntryHead = entry;
            c.EntryTail = entry;
        }
        c.CategoryHead = c.CategoryTail = nullptr;
        for (collection_category *node : categories) {
            node->next = nullptr;
            node->first = node->last = nullptr;
            if (c.CategoryTail) c.CategoryTail->next = node;
            else c.CategoryHead = node;
            c.CategoryTail = node;
        }
        for (tavix_collection *entry : entries) {
            auto *annotation = static_cast<collection_annotation *>(entry->data);
            collection_category *node = annotation->category;
            annotation->next_in_category = nullptr;
            if (node->last) static_cast<collection_annotation *>(node->last->data)->next_in_category = entry;
            else node->first = entry;
            node->last = entry;
        }
    }
};

Collection &Data() {
    static Collection data;
    return data;
}

void SortStep(benchmark::State &state, const char *properties) {
    Collection &data = Data();
    for (auto _ : state) {
        state.PauseTiming();
        data.Restore();
        state.ResumeTiming();
        data.collection.OrderEntries(properties);
        benchmark::DoNotOptimize(data.collection.EntryHead);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The standard library's stable sort of the (category, title) pairs: by category under the
// default words, then by title under the title words.
void StandardSort(benchmark::State &state, const char *titleSort) {
    Collection &data = Data();
    const zvcollections::SortWords categoryWords;
    const zvcollections::SortWords titleWords = zvcollections::ReadSortWords(titleSort);
    std::vector<std::pair<const char *, const char *>> pairs;
    for (auto _ : state) {
        state.PauseTiming();
        pairs = data.pairs;
        state.ResumeTiming();
        std::stable_sort(pairs.begin(), pairs.end(), [&](const auto &a, const auto &b) {
            const int byCategory = zvcollections::CompareSortTexts(a.first, b.first, categoryWords);
            if (byCategory) return zvcollections::ComesFirst(byCategory, categoryWords);
            return zvcollections::ComesFirst(zvcollections::CompareSortTexts(a.second, b.second, titleWords),
                                             titleWords);
        });
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_SortStepNumeric(benchmark::State &state) { SortStep(state, "TitleSort=num"); }
void BM_StableSortNumeric(benchmark::State &state) { StandardSort(state, "num"); }
void BM_SortStepText(benchmark::State &state) { SortStep(state, ""); }
void BM_StableSortText(benchmark::State &state) { StandardSort(state, ""); }

BENCHMARK(BM_SortStepNumeric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StableSortNumeric)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortStepText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StableSortText)->Unit(benchmark::kMicrosecond);

// The console table, then each collection sort's time against the standard sort's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %14s %14s %8s\n", "10,000 entries", "sort step us", "stable_sort us", "ratio");
        for (const char *kind : {"Numeric", "Text"}) {
            const double step = times_[std::string("BM_SortStep") + kind];
            const double standard = times_[std::string("BM_StableSort") + kind];
            std::printf("%-20s %14.1f %14.1f %8.2f\n", kind, step, standard, standard > 0 ? step / standard : 0.0);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
