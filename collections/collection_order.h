// The orders of a collection's titles and categories: the words of the keys TitleSort=,
// Cat1Sort= and Cat2Sort= and the comparison they give. The collection's sort and the
// benchmark that measures it compare through these.
#pragma once

#include "zvp/types.h"

namespace zvcollections {

// The words of one key's value, matched anywhere in it without regard to case.
struct SortWords {
    bool none = false;       // "no" (also in "none", "nocase"): the key orders nothing
    bool descending = false; // "desc"
    bool sensitive = false;  // "case" or "sens": with regard to case
    bool numeric = false;    // "num": by the leading numbers (text without one counts as 0)
};

// The words of a value; NULL gives the default: ascending, without case, as text.
SortWords ReadSortWords(const char *value);
// The words of key's value in the properties (the default when the key is absent).
SortWords SortWordsOf(const char *properties, const char *key);

// Ascending comparison of two texts under the words: negative, 0 or positive; always 0
// with "no". Text is compared byte by byte, ASCII letters folded unless case counts.
int CompareSortTexts(const char *a, const char *b, const SortWords &words);

// True when a comparison result puts the first text before the second: negative, or
// positive with "desc". Equal texts keep their order.
inline bool ComesFirst(int comparison, const SortWords &words) {
    return words.descending ? comparison > 0 : comparison < 0;
}

}  // namespace zvcollections
