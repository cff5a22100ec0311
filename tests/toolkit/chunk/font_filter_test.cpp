/*
 * Tests the font filter and the font override, which share one pair of inputs: a font_spec with
 * the wanted values and a font_spec_mask that says which of them count. The filter functions
 * answer 1 when a run's font, and in the extended form its colour record, meets every masked test.
 * The override functions write the masked values into the font in place. The plain override hands
 * colour and effects back through pointers, while the extended one edits the run's COLOR_VALUE and
 * reports whether a colour record and the effect bit are in use.
 */
#include <gtest/gtest.h>

#include "toolkit/chunk/font_filter.h"
#include "zvp/cdrecords.h"

namespace {

// The three colour bytes land in Component1 to Component3 and Component4 is zero, so a test that
// needs a fourth component sets it itself.
COLOR_VALUE Color(WORD flags, BYTE r, BYTE g, BYTE b) { return COLOR_VALUE{flags, r, g, b, 0}; }

TEST(FontFilter, EmptyMaskPassesAndChangesNothing) {
    font_spec spec{};
    // These values all disagree with the font below (face 9 against 4, size 30 against 12, and a
    // clear test on every bit), so a filter that read the spec without asking the mask would
    // answer 0.
    spec.face = 9;
    spec.size = 30;
    spec.attributes_clear = 0xFF;
    font_spec_mask mask{};
    FONTID font = FONT_MAKE(4, FONT_ATTRIB_BOLD, 2, 12);
    COLOR_VALUE run = Color(COLOR_VALUE_FLAGS_ISRGB, 1, 2, 3);
    EXPECT_EQ(FontNotFiltered(&font, &spec, &mask), 1);
    EXPECT_EQ(FontNotFilteredExt(&font, &run, &spec, &mask), 1);
    EXPECT_EQ(FontNotFilteredExt(&font, nullptr, &spec, &mask), 1);

    // Arbitrary starting values: with no mask bit set the override must not write through either
    // pointer, not even a zero.
    DWORD rgb = 0x55;
    WORD effects = 0x66;
    EXPECT_EQ(ApplyFontOverride(&font, &rgb, &effects, &spec, &mask), 0);
    EXPECT_EQ(font, FONT_MAKE(4, FONT_ATTRIB_BOLD, 2, 12));
    EXPECT_EQ(rgb, 0x55u);
    EXPECT_EQ(effects, 0x66);

    int extended = 0, effect = 1;
    FONTID shadowed = FONT_MAKE(4, FONT_ATTRIB_SHADOW, 2, 12);
    EXPECT_EQ(ApplyFontOverrideExt(&shadowed, &run, &extended, &effect, &spec, &mask), 0);
    EXPECT_EQ(shadowed, FONT_MAKE(4, FONT_ATTRIB_SHADOW, 2, 12));
    EXPECT_EQ(extended, 1);  // the run's colour value has flags
    EXPECT_EQ(effect, 1);    // and the font its effect bit
}

TEST(FontFilter, AttributeTests) {
    struct Case {
        BYTE attrib;
        int exact, set, clear;  // which test the filter uses, with the bold bit
        int passes;
    };
    // The exact test compares the whole attribute byte, so bold with italic fails against bold.
    // The set test only wants the bold bit present and lets italic through, and the clear test
    // wants it absent.
    const Case cases[] = {
        {FONT_ATTRIB_BOLD, 1, 0, 0, 1},
        {FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 1, 0, 0, 0},
        {FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 0, 1, 0, 1},
        {FONT_ATTRIB_ITALIC, 0, 1, 0, 0},
        {FONT_ATTRIB_ITALIC, 0, 0, 1, 1},
        {FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        font_spec spec{};
        font_spec_mask mask{};
        // All three spec fields hold bold, which leaves the mask alone to decide which comparison
        // runs.
        spec.attributes = spec.attributes_set = spec.attributes_clear = FONT_ATTRIB_BOLD;
        mask.attributes = c.exact;
        mask.attributes_set = c.set;
        mask.attributes_clear = c.clear;
        FONTID font = FONT_MAKE(1, c.attrib, 0, 10);
        EXPECT_EQ(FontNotFiltered(&font, &spec, &mask), c.passes) << int(c.attrib);
        EXPECT_EQ(FontNotFilteredExt(&font, nullptr, &spec, &mask), c.passes) << int(c.attrib);
    }
}

TEST(FontFilter, FaceSizeAndColourIndex) {
    font_spec spec{};
    font_spec_mask mask{};
    spec.face = 4;
    spec.size = 12;
    spec.color = 2;
    mask.face = mask.size = mask.color = 1;
    FONTID font = FONT_MAKE(4, 0, 2, 12);
    EXPECT_EQ(FontNotFiltered(&font, &spec, &mask), 1);
    // Each font differs from the spec in a single field (face 5, colour 3, size 11), so one failed
    // test is enough to reject although the other two hold.
    for (FONTID other : {FONT_MAKE(5, 0, 2, 12), FONT_MAKE(4, 0, 3, 12), FONT_MAKE(4, 0, 2, 11)})
        EXPECT_EQ(FontNotFiltered(&other, &spec, &mask), 0);
}

TEST(FontFilter, ExtendedColourTest) {
    font_spec spec{};
    font_spec_mask mask{};
    mask.color = 1;
    spec.color = 2;  // red, given as a palette colour: the spec's colour value lacks the RGB flag
    FONTID font = FONT_MAKE(1, 0, 2, 10);
    COLOR_VALUE red = Color(COLOR_VALUE_FLAGS_ISRGB, 255, 0, 0);
    COLOR_VALUE odd = Color(COLOR_VALUE_FLAGS_ISRGB, 1, 2, 3);
    EXPECT_EQ(FontNotFilteredExt(&font, &red, &spec, &mask), 1);   // standard colour 2
    EXPECT_EQ(FontNotFilteredExt(&font, &odd, &spec, &mask), 0);   // no standard colour, no spec RGB
    EXPECT_EQ(FontNotFilteredExt(&font, nullptr, &spec, &mask), 1);  // no colour record, no spec RGB
    // The low byte is red: 0x030201 reads as red 1, green 2, blue 3, the components of odd.
    spec.rgb = 0x030201;
    EXPECT_EQ(FontNotFilteredExt(&font, &odd, &spec, &mask), 1);   // equal to the spec's RGB colour
    // The same call passed above while spec.rgb was zero. Once the spec names an RGB colour, a run
    // without a colour record no longer matches.
    EXPECT_EQ(FontNotFilteredExt(&font, nullptr, &spec, &mask), 0);
    spec.color_value.Flags = COLOR_VALUE_FLAGS_ISRGB;
    COLOR_VALUE blue = Color(COLOR_VALUE_FLAGS_ISRGB, 0, 0, 255);
    EXPECT_EQ(FontNotFilteredExt(&font, &blue, &spec, &mask), 1);  // both RGB: no further comparison
    // RGB flags that differ: the run's colour is looked up among the standard colours.
    COLOR_VALUE green = Color(0, 0, 255, 0);
    // The spec keeps its RGB flag from above while green has none, and that difference is what
    // leads to the lookup.
    spec.rgb = 0;
    spec.color = 4;
    // The font's own palette index equals the spec's 4, so the rejection can only come from the
    // run's colour value.
    FONTID blueFont = FONT_MAKE(1, 0, 4, 10);
    EXPECT_EQ(FontNotFilteredExt(&blueFont, &green, &spec, &mask), 0);  // green is colour 3, not 4
    spec.color = 3;
    FONTID greenFont = FONT_MAKE(1, 0, 3, 10);
    EXPECT_EQ(FontNotFilteredExt(&greenFont, &green, &spec, &mask), 1);
}

TEST(FontFilter, EffectTests) {
    font_spec spec{};
    font_spec_mask mask{};
    FONTID font = FONT_MAKE(1, 0, 0, 10);
    COLOR_VALUE yellow = Color(COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW, 0, 0, 0);
    mask.effects = 1;
    spec.color_value.Flags = COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW;
    EXPECT_EQ(FontNotFilteredExt(&font, &yellow, &spec, &mask), 1);
    // A missing colour record fails the effect tests instead of skipping them. The same holds for
    // the clear test at the end, although such a run has no highlight to object to.
    EXPECT_EQ(FontNotFilteredExt(&font, nullptr, &spec, &mask), 0);
    EXPECT_EQ(FontNotFiltered(&font, &spec, &mask), 1);  // the plain filter has no effect tests
    mask = {};
    mask.effects_set = 1;
    // The run carries yellow alone and still passes, so the set test does not ask for both
    // highlights named here.
    spec.effects_set = COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW | COLOR_VALUE_FLAGS_HIGHLIGHT_PINK;
    EXPECT_EQ(FontNotFilteredExt(&font, &yellow, &spec, &mask), 1);
    mask = {};
    mask.effects_clear = 1;
    spec.effects_clear = COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW;
    EXPECT_EQ(FontNotFilteredExt(&font, &yellow, &spec, &mask), 0);
    EXPECT_EQ(FontNotFilteredExt(&font, nullptr, &spec, &mask), 0);
}

TEST(FontOverride, PlainOverride) {
    font_spec spec{};
    font_spec_mask mask{};
    spec.size = 18;
    mask.size = 1;
    FONTID font = FONT_MAKE(4, FONT_ATTRIB_ITALIC, 5, 10);
    ApplyFontOverride(&font, nullptr, nullptr, &spec, &mask);
    EXPECT_EQ(font, FONT_MAKE(4, FONT_ATTRIB_ITALIC, 5, 18));  // byte 4 alone

    // The font is not reset, so size 18 from the first override must survive the second one, whose
    // mask leaves size out.
    spec = {};
    mask = {};
    spec.face = 3;
    spec.color = 4;
    spec.rgb = 0xFF0000;
    spec.color_value.Flags = COLOR_VALUE_FLAGS_HIGHLIGHT_PINK | COLOR_VALUE_FLAGS_ISRGB;
    // The exact value has to be applied first: italic is replaced by bold, underline is added and
    // bold is cleared, which leaves underline. Applied last, the exact value would wipe the
    // underline and bring bold back.
    spec.attributes = FONT_ATTRIB_BOLD;
    spec.attributes_set = FONT_ATTRIB_UNDERLINE;
    spec.attributes_clear = FONT_ATTRIB_BOLD;
    mask.face = mask.color = mask.effects = mask.attributes = mask.attributes_set = mask.attributes_clear = 1;
    DWORD rgb = 0;
    WORD effects = 0;
    ApplyFontOverride(&font, &rgb, &effects, &spec, &mask);
    EXPECT_EQ(font, FONT_MAKE(3, FONT_ATTRIB_UNDERLINE, 4, 18));
    EXPECT_EQ(rgb, 0xFF0000u);
    // Only the highlight is handed back as an effect; the RGB flag in the same field is held back.
    EXPECT_EQ(effects, COLOR_VALUE_FLAGS_HIGHLIGHT_PINK);

    // A font id inside a record need not be aligned.
    alignas(4) BYTE record[8] = {};
    // The font id covers record[1] to record[4], and its size is the last of those bytes, hence
    // the check on record[4].
    FONTID *odd = reinterpret_cast<FONTID *>(record + 1);
    mask = {};
    mask.size = 1;
    spec.size = 18;
    ApplyFontOverride(odd, nullptr, nullptr, &spec, &mask);
    EXPECT_EQ(record[4], 18);
}

TEST(FontOverride, ClearingOneEffectKeepsAnother) {
    struct Case {
        BYTE attrib, clear, result;
    };
    const Case cases[] = {
        {FONT_ATTRIB_EMBOSS, FONT_ATTRIB_SUPER, FONT_ATTRIB_EMBOSS},    // embossed stays embossed
        {FONT_ATTRIB_EMBOSS, FONT_ATTRIB_EMBOSS, 0x00},
        {FONT_ATTRIB_SUB, FONT_ATTRIB_EXTRUDE, FONT_ATTRIB_SUB},        // subscript stays subscript
        {FONT_ATTRIB_SUPER, FONT_ATTRIB_EMBOSS, FONT_ATTRIB_SUPER},
        {FONT_ATTRIB_SHADOW, FONT_ATTRIB_EMBOSS, FONT_ATTRIB_SHADOW},
        {FONT_ATTRIB_EXTRUDE, FONT_ATTRIB_SHADOW, FONT_ATTRIB_EXTRUDE},
        {FONT_ATTRIB_EXTRUDE, FONT_ATTRIB_SUB, FONT_ATTRIB_EXTRUDE},
        {FONT_ATTRIB_SUPER | FONT_ATTRIB_BOLD, FONT_ATTRIB_SUPER, FONT_ATTRIB_BOLD},
    };
    // Clearing has to treat an effect as a whole value. Where two effects share bits, masking out
    // the bits of one would turn the other into something else.
    for (const Case &c : cases) {
        font_spec spec{};
        font_spec_mask mask{};
        spec.attributes_clear = c.clear;
        mask.attributes_clear = 1;
        FONTID font = FONT_MAKE(1, c.attrib, 0, 10);
        int extended = 0, effect = 0;
        ApplyFontOverrideExt(&font, nullptr, &extended, &effect, &spec, &mask);
        EXPECT_EQ(FONT_ATTRIB(font), c.result) << int(c.attrib) << " clear " << int(c.clear);
        // The effect result describes the font after the override: it is 1 for an emboss that was
        // kept and 0 once the emboss is cleared.
        EXPECT_EQ(effect, (c.result & 0x80) != 0);
    }
}

TEST(FontOverride, ExtendedColour) {
    // A run without a colour record and a spec with an RGB colour: a colour record is needed,
    // and the spec's colour value is filled to make it from.
    font_spec spec{};
    font_spec_mask mask{};
    spec.rgb = 0x336699;
    mask.color = 1;
    FONTID font = FONT_MAKE(1, 0, 0, 10);
    int extended = 0, effect = 0;
    // With no run colour to write to, the call changes the spec itself: 0x336699 is split from the
    // low byte up into 0x99, 0x66 and 0x33.
    ApplyFontOverrideExt(&font, nullptr, &extended, &effect, &spec, &mask);
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(spec.color_value.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(spec.color_value.Component1, 0x99);
    EXPECT_EQ(spec.color_value.Component2, 0x66);
    EXPECT_EQ(spec.color_value.Component3, 0x33);

    // With a run colour: the RGB colour is copied in and the flags follow.
    spec = {};
    // The spec had to be reset because the call above filled its colour value. The mask still
    // selects colour only.
    spec.rgb = 0x0000FF;
    COLOR_VALUE run = Color(COLOR_VALUE_FLAGS_NOCOLOR | COLOR_VALUE_FLAGS_SYSTEMCOLOR, 1, 1, 1);
    // A nonzero fourth component shows that the override clears it along with the no-colour and
    // system-colour flags.
    run.Component4 = 7;
    ApplyFontOverrideExt(&font, &run, &extended, &effect, &spec, &mask);
    EXPECT_EQ(run.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(run.Component1, 0xFF);
    EXPECT_EQ(run.Component2, 0);
    EXPECT_EQ(run.Component4, 0);
    EXPECT_EQ(extended, 1);

    // A palette colour alone leaves the run's colour value; colour 0 without RGB clears the flag.
    spec = {};
    spec.color = 5;
    run = Color(COLOR_VALUE_FLAGS_ISRGB, 9, 9, 9);
    ApplyFontOverrideExt(&font, &run, &extended, &effect, &spec, &mask);
    EXPECT_EQ(FONT_COLOR(font), 5);
    EXPECT_EQ(run.Flags, COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(run.Component1, 9);
    spec.color = 0;
    ApplyFontOverrideExt(&font, &run, &extended, &effect, &spec, &mask);
    EXPECT_EQ(run.Flags, 0);
    EXPECT_EQ(extended, 0);

    // Highlights and the system colour go into the run's flags.
    spec = {};
    // Dropping the colour mask means that whatever reaches the run's flags here comes through the
    // effect masks.
    mask = {};
    mask.effects = mask.effects_clear = 1;
    spec.color_value.Flags = COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE | COLOR_VALUE_FLAGS_SYSTEMCOLOR;
    spec.effects_clear = COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW;
    run = Color(COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW, 0, 0, 0);
    ApplyFontOverrideExt(&font, &run, &extended, &effect, &spec, &mask);
    EXPECT_EQ(run.Flags, COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE | 0x0009);
}

}  // namespace
