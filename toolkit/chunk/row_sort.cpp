// Row sort comparators.
#include "toolkit/chunk/row_sort.h"

#include <cmath>
#include <cstdlib>

#include "zvp/charset.h"

WORD global_IntlFlags = 0;

namespace {

// Fixed rows first, in table order; otherwise `byKey` decides, and equal keys fall back to
// table order.
template <typename Key>
int Compare(const void *pa, const void *pb, Key byKey) {
    auto a = static_cast<const row_sort_entry *>(pa);
    auto b = static_cast<const row_sort_entry *>(pb);
    if (a->fixed && !b->fixed) return -1;
    if (!a->fixed && b->fixed) return 1;
    if (!a->fixed) {
        int r = byKey(*a, *b);
        if (r) return r;
    }
    return a->first < b->first ? -1 : (a->first > b->first ? 1 : 0);
}

int ByText(const row_sort_entry &a, const row_sort_entry &b) {
    return IntlTextCompare(reinterpret_cast<const BYTE *>(a.text), a.text ? a.text_length : 0,
                           reinterpret_cast<const BYTE *>(b.text), b.text ? b.text_length : 0, global_IntlFlags);
}

// The text's leading number as strtod reads it; 0 without one. A "nan" counts as 0 too:
// a key that compares with nothing would give the sort no consistent order.
double Number(const char *text) {
    double v = text ? std::strtod(text, nullptr) : 0.0;
    return std::isnan(v) ? 0.0 : v;
}

int ByNumber(const row_sort_entry &a, const row_sort_entry &b) {
    double x = Number(a.text), y = Number(b.text);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

int cmpsort(const void *a, const void *b) { return Compare(a, b, ByText); }
int cmpsortr(const void *a, const void *b) {
    return Compare(a, b, [](const row_sort_entry &x, const row_sort_entry &y) { return ByText(y, x); });
}
int cmpsortn(const void *a, const void *b) { return Compare(a, b, ByNumber); }
int cmpsortnr(const void *a, const void *b) {
    return Compare(a, b, [](const row_sort_entry &x, const row_sort_entry &y) { return ByNumber(y, x); });
}
