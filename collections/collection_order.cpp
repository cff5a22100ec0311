// Putting a collection in order: its categories by their two texts, each category's entries
// by title, and the entry list rebuilt category by category (or sorted by title when there
// are no categories). Every sort is stable, so entries with equal texts keep the order they
// had; the lists are sorted as arrays of keys and linked again, which costs n log n
// comparisons however long the collection is.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "collections/collection.h"
#include "collections/collection_order.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/session/properties.h"

using zvrecords::ReadDecimal;
using zvrecords::SameText;

namespace {

using zvcollections::SortWords;
using zvcollections::ComesFirst;

inline unsigned char Folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

int CompareText(const char *a, const char *b, bool sensitive) {
    const auto *x = reinterpret_cast<const unsigned char *>(a ? a : "");
    const auto *y = reinterpret_cast<const unsigned char *>(b ? b : "");
    if (sensitive) {
        for (; *x && *x == *y; ++x, ++y) {
        }
        return static_cast<int>(*x) - static_cast<int>(*y);
    }
    for (; *x && Folded(*x) == Folded(*y); ++x, ++y) {
    }
    return static_cast<int>(Folded(*x)) - static_cast<int>(Folded(*y));
}

inline int CompareNumbers(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// One text to sort by, with its leading number read once when the order is numeric.
struct SortKey {
    const char *text;
    double number;
};

SortKey KeyOf(const char *text, const SortWords &words) {
    return SortKey{text ? text : "", words.numeric ? ReadDecimal(text) : 0.0};
}

int CompareKeys(const SortKey &a, const SortKey &b, const SortWords &words) {
    if (words.none) return 0;
    if (words.numeric) return CompareNumbers(a.number, b.number);
    return CompareText(a.text, b.text, words.sensitive);
}

template <typename Node>
struct Keyed {
    Node *node;
    SortKey first;
    SortKey second;
};

const char *TitleOf(const tavix_collection *entry) {
    if (!(entry->flags & COLL_ANNOTATED) || !entry->data) return "";
    return static_cast<const collection_annotation *>(entry->data)->title;
}

collection_annotation *AnnotationOf(tavix_collection *entry) {
    return (entry->flags & COLL_ANNOTATED) ? static_cast<collection_annotation *>(entry->data) : nullptr;
}

// Entries in the order of a stable sort by title.
void SortByTitle(std::vector<Keyed<tavix_collection>> &entries, const SortWords &words) {
    if (words.none || entries.size() < 2) return;
    std::stable_sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        return ComesFirst(CompareKeys(a.first, b.first, words), words);
    });
}

}  // namespace

namespace zvcollections {

SortWords ReadSortWords(const char *value) {
    SortWords words;
    if (!value) return words;
    if (stristr(value, "no")) {
        words.none = true;
        return words;
    }
    words.descending = stristr(value, "desc") != nullptr;
    words.sensitive = stristr(value, "case") != nullptr || stristr(value, "sens") != nullptr;
    words.numeric = stristr(value, "num") != nullptr;
    return words;
}

SortWords SortWordsOf(const char *properties, const char *key) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!ExtractProperty(properties, key, value)) return SortWords{};
    return ReadSortWords(value);
}

int CompareSortTexts(const char *a, const char *b, const SortWords &words) {
    return CompareKeys(KeyOf(a, words), KeyOf(b, words), words);
}

}  // namespace zvcollections

using zvcollections::SortWordsOf;

WORD TavixCollection::SortCollection(const char *title, const char *category1, const char *category2,
                                     const char *properties) {
    const WORD status = SetTitleAndCats(title, category1, category2, properties);
    if (status) return status;
    char value[16];
    if (ExtractProperty_s(properties, "Sort=", value, sizeof value - 1) && !SameText(value, "Yes")) return 0;
    OrderEntries(properties);
    return 0;
}

void TavixCollection::OrderEntries(const char *properties) {
    const SortWords titleWords = SortWordsOf(properties, "TitleSort=");
    std::vector<Keyed<tavix_collection>> entries;
    std::vector<tavix_collection *> listed;
    for (tavix_collection *entry = EntryHead; entry; entry = entry->next) listed.push_back(entry);

    auto relinkEntries = [&](const std::vector<tavix_collection *> &order) {
        tavix_collection *previous = nullptr;
        for (tavix_collection *entry : order) {
            if (previous) previous->next = entry;
            else EntryHead = entry;
            previous = entry;
        }
        if (previous) previous->next = nullptr;
        else EntryHead = nullptr;
        EntryTail = previous;
    };

    if (!CategoryHead) {
        entries.reserve(listed.size());
        for (tavix_collection *entry : listed) entries.push_back({entry, KeyOf(TitleOf(entry), titleWords), {}});
        SortByTitle(entries, titleWords);
        for (size_t i = 0; i < entries.size(); ++i) listed[i] = entries[i].node;
        relinkEntries(listed);
        return;
    }

    // The categories, by category 1 and, where those are equal, by category 2.
    const SortWords cat1Words = SortWordsOf(properties, "Cat1Sort=");
    const SortWords cat2Words = SortWordsOf(properties, "Cat2Sort=");
    std::vector<Keyed<collection_category>> categories;
    for (collection_category *c = CategoryHead; c; c = c->next)
        categories.push_back({c, KeyOf(c->category1, cat1Words), KeyOf(c->category2, cat2Words)});
    std::stable_sort(categories.begin(), categories.end(), [&](const auto &a, const auto &b) {
        const int first = CompareKeys(a.first, b.first, cat1Words);
        if (first) return ComesFirst(first, cat1Words);
        return ComesFirst(CompareKeys(a.second, b.second, cat2Words), cat2Words);
    });
    CategoryHead = categories.front().node;
    for (size_t i = 0; i < categories.size(); ++i)
        categories[i].node->next = i + 1 < categories.size() ? categories[i + 1].node : nullptr;
    CategoryTail = categories.back().node;

    // Each category's entries by title, then the entry list in that order. The entries of
    // no category follow, in the order they had, so that every entry stays in the list.
    std::vector<tavix_collection *> order;
    order.reserve(listed.size());
    for (const auto &keyed : categories) {
        collection_category *category = keyed.node;
        entries.clear();
        // A chain holds each entry of its category once (SetTitleAndCats links it anew on
        // every call); the walk never goes further than the collection is long.
        size_t steps = 0;
        for (tavix_collection *entry = category->first; entry && steps++ < listed.size();) {
            collection_annotation *annotation = AnnotationOf(entry);
            if (!annotation) break;
            if (annotation->category == category)
                entries.push_back({entry, KeyOf(annotation->title, titleWords), {}});
            entry = annotation->next_in_category;
        }
        SortByTitle(entries, titleWords);
        category->first = category->last = nullptr;
        for (const auto &e : entries) {
            collection_annotation *annotation = AnnotationOf(e.node);
            annotation->next_in_category = nullptr;
            if (category->last) AnnotationOf(category->last)->next_in_category = e.node;
            else category->first = e.node;
            category->last = e.node;
            order.push_back(e.node);
        }
    }
    for (tavix_collection *entry : listed) {
        const collection_annotation *annotation = AnnotationOf(entry);
        if (!annotation || !annotation->category) order.push_back(entry);
    }
    if (order.size() != listed.size()) {
        // Chains that do not match the entries' categories (linked by hand): each entry is
        // listed once, and one its chain missed follows the others instead of dropping out.
        std::unordered_set<tavix_collection *> placed;
        std::vector<tavix_collection *> once;
        for (tavix_collection *entry : order)
            if (placed.insert(entry).second) once.push_back(entry);
        for (tavix_collection *entry : listed)
            if (placed.insert(entry).second) once.push_back(entry);
        order.swap(once);
    }
    relinkEntries(order);
}
