// Reading "$ViewFormat": the header (2 bytes), the table format (8), one column format
// (32) per column, then each column's texts: item name, title, compiled formula,
// constant value. Every length is checked against the value.
#include <cstring>

#include "formula_engine.h"
#include "view_model.h"
#include "zvp/status.h"

namespace zvp::view {

namespace {

// Turns a view's packed format value into a ViewFormat in two passes with one running offset. The
// first takes the flags and four text lengths from each fixed-size column record; the second
// consumes the texts, which start after the last record, in the same column order. The output is
// reset first and may be partly filled when an error is returned, so callers go by the status.
constexpr size_t kHeaderSize = 2;
constexpr size_t kTableSize = 8;
constexpr size_t kColumnSize = 32;

// Built byte by byte, so alignment does not matter: bytes 0x34 0x12 give 0x1234.
WORD Word(const unsigned char *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

}  // namespace

STATUS ParseViewFormat(const unsigned char *value, size_t len, ViewFormat *out) {
    *out = ViewFormat{};
    if (!value || len < kHeaderSize + kTableSize) return ERR_BAD_VALUE;
    const BYTE version = value[0], style = value[1];
    if (version != 1 || style >= 16) return ERR_BAD_VALUE;
    const unsigned char *table = value + kHeaderSize;
    const WORD count = Word(table);
    out->showResponses = Word(table + 4) & kTableShowResponses;
    size_t pos = kHeaderSize + kTableSize;
    // Tested before the resize, so a count too large for the value allocates nothing: 3 columns
    // need 96 bytes.
    if (static_cast<size_t>(count) * kColumnSize > len - pos) return ERR_BAD_VALUE;
    struct Sizes {
        WORD name, title, formula, constant;
    };
    std::vector<Sizes> sizes(count);
    out->columns.resize(count);
    for (WORD i = 0; i < count; ++i, pos += kColumnSize) {
        const unsigned char *c = value + pos;
        out->columns[i].flags = Word(c + 2);
        sizes[i] = {Word(c + 4), Word(c + 6), Word(c + 8), Word(c + 10)};
    }
    for (WORD i = 0; i < count; ++i) {
        const Sizes &s = sizes[i];
        // Summed as size_t, since four WORDs can exceed 65535; the one check on it covers the
        // reads below.
        const size_t need = static_cast<size_t>(s.name) + s.title + s.formula + s.constant;
        if (need > len - pos) return ERR_BAD_VALUE;
        Column &col = out->columns[i];
        col.itemName.assign(reinterpret_cast<const char *>(value + pos), s.name);
        pos += s.name;
        col.title.assign(reinterpret_cast<const char *>(value + pos), s.title);
        pos += s.title;
        if (s.formula) {
            STATUS st = formula::ParseCompiled(value + pos, s.formula, &col.formula);
            if (st) return st == ERR_MEMORY ? st : ERR_BAD_VALUE;
        }
        // The constant is stepped over, not stored; otherwise the next column's name would start
        // inside it.
        pos += s.formula + s.constant;
    }
    return NOERROR;
}

}  // namespace zvp::view
