// The grammar of a table cell's "CellBorder=" value: one character per side.
#include "toolkit/records/generator_support.h"

namespace zvgen {

namespace {

constexpr int kSides = 4;
// Top, bottom, left, right: their bits in the border byte and shifts in the border word.
constexpr int kByteShift[kSides] = {4, 6, 0, 2};
constexpr int kWordShift[kSides] = {8, 12, 0, 4};
constexpr int kNone = 0;

int SideValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == 'S' || c == 's') return 1;
    if (c == 'D' || c == 'd') return 2;
    return kNone;
}

}  // namespace

void ApplyCellBorder(const char *value, CellBorders *borders) {
    if (!value || !borders) return;
    int side = kNone;
    bool ended = false;
    for (int i = 0; i < kSides; ++i) {
        if (!ended && value[i]) side = SideValue(value[i]);
        else ended = true;  // a missing character repeats the side before
        if (side <= 2) {
            const BYTE mask = static_cast<BYTE>(0x03 << kByteShift[i]);
            borders->byte = static_cast<BYTE>((borders->byte & ~mask) | (side << kByteShift[i]));
        }
        const WORD nibble = static_cast<WORD>(0x0F << kWordShift[i]);
        borders->word = static_cast<WORD>((borders->word & ~nibble) | (side << kWordShift[i]));
    }
}

}  // namespace zvgen
