/*
 * Checks the lookups between target names, property names and their numbers, and the parameter
 * table that describes each target type. Names go to ids by exact or by leading match, and
 * property names go to positions in a list chosen by the target type. The tests share no state and
 * need no session or document, since they read constant tables. Several checks fix what a failed
 * lookup returns, which differs between the functions and, for properties, between types.
 */
#include <gtest/gtest.h>

#include <string>

#include "toolkit/chunk/target_types.h"

namespace {

TEST(TargetTypes, Names) {
    EXPECT_STREQ(LookupTargetTypeName(TARGET_EVERYTHING, "?"), "Everything");
    EXPECT_STREQ(LookupTargetTypeName(TARGET_HR, "?"), "HR");
    EXPECT_STREQ(LookupTargetTypeName(TARGET_RTFIELD, "?"), "RTField");
    // An id without a name returns the caller's own default string.
    EXPECT_STREQ(LookupTargetTypeName(47, "fallback"), "fallback");

    // The exact lookup ignores case but needs the whole name, so "Hot" fails although "Hotspot"
    // begins with it. A failure, null included, is 0.
    EXPECT_EQ(LookupTargetTypeExact("hotspot"), TARGET_HOTSPOT);
    EXPECT_EQ(LookupTargetTypeExact("Hot"), 0);
    EXPECT_EQ(LookupTargetTypeExact("TEXTPARAGRAPH"), TARGET_TEXTPARAGRAPH);
    EXPECT_EQ(LookupTargetTypeExact(nullptr), 0);

    EXPECT_EQ(LookupTargetType("TextParagraph"), TARGET_TEXT);  // names are tried in id order
    // A type name only has to begin the input. "Graphic" is reached before "GraphicHotspot", and
    // "rows" passes because it starts with "Row".
    EXPECT_EQ(LookupTargetType("GraphicHotspot 1"), TARGET_GRAPHIC);
    EXPECT_EQ(LookupTargetType("rows"), TARGET_ROW);
    EXPECT_EQ(LookupTargetType("Nothing"), 0);
}

TEST(TargetTypes, PropertyNames) {
    EXPECT_EQ(LookupPropertyID(TARGET_TABLE, "tablename"), 18);
    // A miss is not 0 here but a number belonging to the type: 29 for tables, 17 for graphics.
    // Position 0 may be a real property, so callers must compare with the type's own miss value.
    EXPECT_EQ(LookupPropertyID(TARGET_TABLE, "NoSuchProperty"), 29);
    EXPECT_EQ(LookupPropertyID(TARGET_TABLE, ""), 29);
    EXPECT_EQ(LookupPropertyID(TARGET_TABLE, nullptr), 29);
    EXPECT_EQ(LookupPropertyID(TARGET_LAYER, "zindex"), 9);
    EXPECT_EQ(LookupPropertyID(TARGET_GRAPHIC, "Caption"), 1);
    EXPECT_EQ(LookupPropertyID(TARGET_GRAPHIC, "Other"), 17);
    EXPECT_EQ(LookupPropertyID(TARGET_IMAGEMAP, "x"), 1);
    EXPECT_EQ(LookupPropertyID(TARGET_GRAPHICHOTSPOT, "x"), 8);
    EXPECT_EQ(LookupPropertyID(TARGET_FIELD, "Fieldname"), 0);
    EXPECT_EQ(LookupPropertyID(TARGET_PRERTFIELDPARAGRAPH, "Top"), 0);
    EXPECT_EQ(LookupPropertyID(TARGET_RTFIELD, "Top"), 0);

    EXPECT_STREQ(LookupPropertyString(TARGET_GRAPHIC, 1), "Caption");
    // Position 8 lies below the graphic miss value of 17 and still has no name: a list may hold
    // gaps, which the loop below steps over.
    EXPECT_EQ(LookupPropertyString(TARGET_GRAPHIC, 8), nullptr);
    EXPECT_EQ(LookupPropertyString(TARGET_GRAPHIC, 17), nullptr);
    EXPECT_STREQ(LookupPropertyString(TARGET_HR, 11), "Height");
    EXPECT_EQ(LookupPropertyString(TARGET_HR, 12), nullptr);
    EXPECT_EQ(LookupPropertyString(TARGET_FIELD, 0), nullptr);
    EXPECT_EQ(LookupPropertyString(TARGET_TEXT, 0), nullptr);

    // Every listed name is found at its own position.
    for (const property_parameter &row : property_parameter_table)
        for (WORD i = 0; row.names && i < row.count; ++i)
            if (row.names[i]) {
                // This also demands that names be unique within a type, since a repeated name
                // could not return both of its positions.
                EXPECT_EQ(LookupPropertyID(row.type, row.names[i]), i) << row.names[i];
            }
}

TEST(TargetTypes, ParameterRows) {
    // Rows are ordered by id with none for id 0, so a type's row is at id - 1. The lookups below
    // depend on that.
    for (WORD t = 1; t < TARGET_TYPE_COUNT; ++t) EXPECT_EQ(target_parameter_table[t - 1].type, t);
    const target_parameter &popup = target_parameter_table[TARGET_POPUP - 1];
    EXPECT_EQ(popup.discriminator_offset, 4);
    EXPECT_EQ(popup.discriminator_count, 2);
    EXPECT_EQ(popup.discriminator_values[1], 22);
    EXPECT_EQ(popup.exclusion_count, 1);
    EXPECT_EQ(popup.exclusion_masks[0], 0x40000u);
    const target_parameter &url = target_parameter_table[TARGET_URLLINK - 1];
    // The bit 0x1000 at byte 8 separates a URL link from other links: the scanner tests get
    // TARGET_URLLINK for type 11 with it and TARGET_HYPERLINK without it.
    EXPECT_EQ(url.requirement_offset, 8u);
    EXPECT_EQ(url.requirement_masks[0], 0x1000u);
    const target_parameter &row = target_parameter_table[TARGET_ROW - 1];
    EXPECT_EQ(row.index_offset, 2);
    EXPECT_EQ(row.terminator_outside, 1u);
    const target_parameter &xml = target_parameter_table[TARGET_XML - 1];
    EXPECT_STREQ(xml.start_text, "<?xml");
    EXPECT_STREQ(xml.end_text2, "</xml>");
    const target_parameter &text = target_parameter_table[TARGET_TEXT - 1];
    // Initiators and terminators are checked by position, so reordering an array fails here even
    // if its values stay the same.
    EXPECT_EQ(text.initiators[2], 0xFFE4);
    EXPECT_EQ(text.single_record, 1u);
    const target_parameter &graphic = target_parameter_table[TARGET_GRAPHIC - 1];
    EXPECT_EQ(graphic.terminators[6], 0xFF68);
}

}  // namespace
