// Font filters and overrides on FONTIDs and run colour values.
#include "toolkit/chunk/font_filter.h"

#include <cstring>

#include "toolkit/records/colors.h"
#include "zvp/cdrecords.h"

namespace {

// Tests or rewrites the font of a text run, with the spec supplying values and the mask deciding
// which of them count. The two filters chain the small Passes functions and stop at the first
// failure, so a mask that names nothing lets each run through. The two overrides copy the font id
// into a Font, change its bytes and store it back at the end. The extended variants also work on
// the run's colour value, and there the effect bits must be settled before the colour, which reads
// them. No state is kept between calls.
constexpr WORD kEffectBits = COLOR_VALUE_FLAGS_APPLICATION_MASK;  // the highlighter bits

// A font id held bytewise: face, attributes, colour index, point size.
struct Font {
    // Changes stay in this copy until Store is called. Copying by memcpy is what allows the font
    // id to lie unaligned in a record.
    BYTE b[4];
    explicit Font(const FONTID *p) { std::memcpy(b, p, 4); }
    BYTE &face() { return b[0]; }
    BYTE &attrib() { return b[1]; }
    BYTE &color() { return b[2]; }
    BYTE &size() { return b[3]; }
    void Store(FONTID *p) const { std::memcpy(p, b, 4); }
};

// Packs the components in the layout of the spec's rgb, first component lowest: 255, 128, 0 gives
// 0x000080FF. The fourth component is left out so that it can't upset a comparison.
DWORD RgbOf(const COLOR_VALUE &c) {
    return static_cast<DWORD>(c.Component1) | static_cast<DWORD>(c.Component2) << 8 |
           static_cast<DWORD>(c.Component3) << 16;
}

// Tests 1 to 3 (face, size, colour index) of both filters.
bool PassesBasic(Font &f, const font_spec *spec, const font_spec_mask *mask) {
    if (mask->face && f.face() != spec->face) return false;
    if (mask->size && f.size() != spec->size) return false;
    if (mask->color && f.color() != spec->color) return false;
    return true;
}

// Tests 4 to 6: exact attribute byte, bits to set (one of them present), bits to clear (none).
bool PassesAttributes(Font &f, const font_spec *spec, const font_spec_mask *mask) {
    if (mask->attributes && f.attrib() != spec->attributes) return false;
    // One shared bit is enough: with 0x03 asked, a run holding 0x01 passes. The clear test is the
    // opposite, as a single shared bit rejects the run.
    if (mask->attributes_set && !(f.attrib() & spec->attributes_set)) return false;
    if (mask->attributes_clear && (f.attrib() & spec->attributes_clear)) return false;
    return true;
}

bool PassesExtendedColor(const COLOR_VALUE *run, const font_spec *spec) {
    // A run without a colour value has just its palette index, which PassesBasic has already
    // compared, so it can match only a spec without an RGB colour.
    if (!run) return spec->rgb == 0;
    bool runRgb = run->Flags & COLOR_VALUE_FLAGS_ISRGB;
    bool specRgb = spec->color_value.Flags & COLOR_VALUE_FLAGS_ISRGB;
    if (runRgb == specRgb) return true;
    DWORD rgb = RgbOf(*run);
    if (runRgb && rgb == (spec->rgb & 0xFFFFFF)) return true;
    // Looks the run's colour up among the standard ones. The first equal entry decides, and its
    // index must be the spec's colour index; a colour found nowhere fails.
    for (BYTE i = 0; i < 16; ++i)  // the 16 standard colours open the palette
        if (RGB_TABLE[i] == rgb) return i == spec->color;
    return false;
}

bool PassesEffects(const COLOR_VALUE *run, const font_spec *spec, const font_spec_mask *mask) {
    if (mask->effects) {
        // The comparison is exact but covers the highlighter bits alone, so other flags of the run
        // don't matter. A run without a colour value counts as having none of them.
        WORD want = spec->color_value.Flags & kEffectBits;
        if (run ? (run->Flags & kEffectBits) != want : want != 0) return false;
    }
    if (mask->effects_set && (run ? !(run->Flags & spec->effects_set) : spec->effects_set != 0)) return false;
    if (mask->effects_clear && (run ? (run->Flags & spec->effects_clear) != 0 : spec->effects_clear != 0)) return false;
    return true;
}

// The bits to clear, adjusted so that clearing one of superscript, subscript, shadow, emboss
// and extrude never strips the bits of a different one that the run holds. The first row
// whose two tests hold applies.
BYTE AdjustClear(BYTE a, BYTE c) {
    // The effects share bits, so a plain clear could turn one into another. Run 0xA0 with 0x21 to
    // clear matches the row for extrude text with subscript asked: 0x20 is dropped, 0x01 remains,
    // and the run keeps its extrude. Clearing 0xA0 from the same run matches no row and removes
    // the effect in full.
    static const struct {
        BYTE runMask, runValue, clearMask, clearValue, drop;
    } kRows[] = {
        {0xA0, 0x20, 0xA0, 0xA0, 0xA0},  // subscript text, extrude asked
        {0x90, 0x10, 0x90, 0x90, 0x90},  // superscript text, emboss asked
        {0xB0, 0x80, 0x90, 0x90, 0x90},  // shadow text, emboss asked
        {0xB0, 0x80, 0xA0, 0xA0, 0xA0},  // shadow text, extrude asked
        {0x90, 0x90, 0x90, 0x10, 0x10},  // emboss text, superscript asked
        {0x90, 0x90, 0xB0, 0x80, 0x80},  // emboss text, shadow asked
        {0x90, 0x90, 0xA0, 0xA0, 0xA0},  // emboss text, extrude asked
        {0xA0, 0xA0, 0xA0, 0x20, 0x20},  // extrude text, subscript asked
        {0xA0, 0xA0, 0xB0, 0x80, 0x80},  // extrude text, shadow asked
        {0xA0, 0xA0, 0x90, 0x90, 0x90},  // extrude text, emboss asked
    };
    for (const auto &r : kRows)
        if ((a & r.runMask) == r.runValue && (c & r.clearMask) == r.clearValue) return static_cast<BYTE>(c & ~r.drop);
    return c;
}

}  // namespace

int FontNotFiltered(const FONTID *font, const font_spec *spec, const font_spec_mask *mask) {
    // A missing argument gives 0, the same answer as a font that fails a test.
    if (!font || !spec || !mask) return 0;
    Font f(font);
    return PassesBasic(f, spec, mask) && PassesAttributes(f, spec, mask);
}

int FontNotFilteredExt(const FONTID *font, const COLOR_VALUE *runColor, const font_spec *spec,
                       const font_spec_mask *mask) {
    if (!font || !spec || !mask) return 0;
    Font f(font);
    if (!PassesBasic(f, spec, mask)) return 0;
    // Runs only after the palette index has matched, so a named colour must pass both tests.
    if (mask->color && !PassesExtendedColor(runColor, spec)) return 0;
    return PassesAttributes(f, spec, mask) && PassesEffects(runColor, spec, mask);
}

WORD ApplyFontOverride(FONTID *font, DWORD *rgb, WORD *effects, const font_spec *spec, const font_spec_mask *mask) {
    if (!font || !spec || !mask) return 0;
    Font f(font);
    if (mask->face) f.face() = spec->face;
    if (mask->size) f.size() = spec->size;
    // The caller's rgb is written only when a colour is named, so it should hold a sensible value
    // beforehand.
    if (mask->color) {
        f.color() = spec->color;
        if (rgb) *rgb = spec->rgb;
    }
    if (mask->effects && effects) *effects = spec->color_value.Flags & kEffectBits;
    if (mask->attributes) f.attrib() = spec->attributes;
    if (mask->attributes_set) f.attrib() |= spec->attributes_set;
    // Exact byte, bits to set and bits to clear apply in that order, so a bit in both lists ends
    // up cleared. Exact 0x01, set 0x02 and clear 0x01 give 0x02.
    if (mask->attributes_clear) f.attrib() &= static_cast<BYTE>(~spec->attributes_clear);
    f.Store(font);
    return 0;
}

WORD ApplyFontOverrideExt(FONTID *font, COLOR_VALUE *runColor, int *hasExtended, int *effect, font_spec *spec,
                          const font_spec_mask *mask) {
    // Both results are reset before the argument check, so the caller reads 0 even after the early
    // return.
    if (hasExtended) *hasExtended = 0;
    if (effect) *effect = 0;
    if (!font || !spec || !mask) return 0;
    Font f(font);
    if (mask->face) f.face() = spec->face;
    if (mask->size) f.size() = spec->size;

    const WORD specFlags = spec->color_value.Flags;
    // The system colour may be named exactly or through the bits to set, and either one steers the
    // colour step below.
    const bool specSystem = (specFlags | spec->effects_set) & COLOR_VALUE_FLAGS_SYSTEMCOLOR;
    if (runColor) {
        if (mask->effects) {
            runColor->Flags |= specFlags & kEffectBits;
            if (specFlags & COLOR_VALUE_FLAGS_SYSTEMCOLOR) runColor->Flags |= 0x0009;
        }
        if (mask->effects_set) {
            runColor->Flags |= spec->effects_set & kEffectBits;
            if (spec->effects_set & COLOR_VALUE_FLAGS_SYSTEMCOLOR) runColor->Flags |= 0x0009;
        }
        if (mask->effects_clear) {
            // This mask limits the clearing to the highlighter bits, so a request to clear the
            // system colour needs its own test.
            runColor->Flags &= static_cast<WORD>(~(spec->effects_clear & kEffectBits));
            if (spec->effects_clear & COLOR_VALUE_FLAGS_SYSTEMCOLOR)
                runColor->Flags &= static_cast<WORD>(~COLOR_VALUE_FLAGS_SYSTEMCOLOR);
        }
    }
    // Must follow the effect changes, because the branches below test the run's system-colour flag
    // as those changes left it.
    if (mask->color) {
        f.color() = spec->color;
        if (runColor) {
            if (spec->color != 0 && spec->rgb == 0) {
                // A palette colour alone leaves the run's colour value as it is.
            } else if (spec->color == 0 && spec->rgb == 0 && !(runColor->Flags & COLOR_VALUE_FLAGS_SYSTEMCOLOR)) {
                // Index 0 without an RGB colour only drops the RGB flag here; the old component
                // bytes stay.
                runColor->Flags &= static_cast<WORD>(~COLOR_VALUE_FLAGS_ISRGB);
            } else {
                if (spec->rgb || specSystem) {
                    runColor->Flags |= COLOR_VALUE_FLAGS_ISRGB;
                    runColor->Flags &= static_cast<WORD>(~COLOR_VALUE_FLAGS_NOCOLOR);
                }
                // Without this, a run that had a system colour would keep that flag beside its new
                // colour.
                if (!specSystem) runColor->Flags &= static_cast<WORD>(~COLOR_VALUE_FLAGS_SYSTEMCOLOR);
                // The lowest byte goes first, the reverse of RgbOf: 0x000080FF gives 0xFF, 0x80
                // and 0x00.
                runColor->Component1 = static_cast<BYTE>(spec->rgb);
                runColor->Component2 = static_cast<BYTE>(spec->rgb >> 8);
                runColor->Component3 = static_cast<BYTE>(spec->rgb >> 16);
                runColor->Component4 = 0;
            }
        }
    }
    int extended = 0;
    if (runColor) {
        // Any flag left on the run's colour value means that its colour record is still needed.
        extended = runColor->Flags != 0;
    } else {
        if ((specFlags | spec->effects_set) & ~spec->effects_clear) extended = 1;
        // The caller's own spec is filled here, which is why it isn't const: a run without a
        // colour value has nowhere else to put the colour.
        if (spec->rgb) {
            extended = 1;
            spec->color_value.Flags = COLOR_VALUE_FLAGS_ISRGB;
            spec->color_value.Component1 = static_cast<BYTE>(spec->rgb);
            spec->color_value.Component2 = static_cast<BYTE>(spec->rgb >> 8);
            spec->color_value.Component3 = static_cast<BYTE>(spec->rgb >> 16);
            spec->color_value.Component4 = 0;
        }
    }
    if (hasExtended) *hasExtended = extended;
    if (mask->attributes) f.attrib() = spec->attributes;
    if (mask->attributes_set) f.attrib() |= spec->attributes_set;
    // The adjustment sees the attributes after the exact and set steps, so it protects an effect
    // added by this same override as well as one the run already had.
    if (mask->attributes_clear) f.attrib() &= static_cast<BYTE>(~AdjustClear(f.attrib(), spec->attributes_clear));
    // Read after the clear, so it describes the final byte: 0xA0 reports an effect, 0x20 doesn't.
    if (effect) *effect = (f.attrib() & FONT_ATTRIB_EFFECT) != 0;
    f.Store(font);
    return 0;
}
