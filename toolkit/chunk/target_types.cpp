// Target types: names, recognition rows and property names, and the lookups over them.
#include "toolkit/chunk/target_types.h"

#include <strings.h>

#include <cstring>

// Describes the target types in three constant tables and offers lookups over two of them. The
// name table is indexed directly by type id, so its order must follow the ids 0 to 46. A
// recognition row sits at its id minus one, while a property row is found by its type field. The
// property lookups work in both directions, from name to position and from position to name, so a
// list's order fixes the numbers callers see. No lookup changes any state, and returned texts are
// the tables' own strings or the caller's fallback.
const char *const targettype_name_table[TARGET_TYPE_COUNT] = {
    "Everything",   "Table",         "Hotspot",        "Button",      "Section",
    "Row",          "Column",        "File",           "Doclink",     "Text",
    "StylizedText", "RawText",       "Record",         "OleObject",   "Anchor",
    "Graphic",      "Hyperlink",     "ActionHotspot",  "Popup",       "Field",
    "Event",        "Paragraph",     "XML",            "Subform",     "ComputedText",
    "HTML",         "XHTML",         "HR",             "PassthruHTML", "Layer",
    "LayoutRegion", "URLLink",       "ImageMap",       "GraphicHotspot", "Ignored",
    "NonBlankText", "ParagraphList", "DelimitedHTML",  "PageBreak",   "TaggedText",
    "TextParagraph", "BulletList",   "NumberList",     "PreSectionParagraph", "PreTableParagraph",
    "PreRTFieldParagraph", "RTField",
};

namespace {

// Signature groups shared by several rows.
#define HOTSPOT_SIGS {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74}
#define HOTSPOT_ENDS {0xAE, 0xAA}
// Holds two of the four begin signatures and both end signatures. Section spells its row out
// instead of using HOTSPOT_ROW because its inside list also takes 0xFFAC.
#define HOTSPOT_INSIDE {0xFFAD, 0xFFA9, 0xAE, 0xAA}
#define TEXT_SIGS {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}
// A subset of TEXT_SIGS. RawText starts from this pair alone, while Text, StylizedText and
// NonBlankText start from all four. The pair also serves as their terminators, so the next text
// record ends the previous occurrence and, being outside it, can begin another.
#define TEXT_PAIR {0xFF85, 0xFFE4}
#define PARA_SIGS {0x81, 0x83}
// These are table records: 0xA4 and 0xD0 begin a Row or Column occurrence, 0xA5 and 0xD1 end a
// Table. A paragraph therefore stops at such a boundary even when no other paragraph record
// follows.
#define PARA_ENDS {0xA5, 0xD1, 0xA4, 0xD0}
#define PARA_INSIDE {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB}

// Columns: type, initiators, begin constructs, index offset, discriminator (offset, count,
// values), exclusion (offset, count, masks), requirement (offset, count, masks), start text,
// end texts, terminators, inside signatures, single record, terminator outside.
#define NO_DISC 0, 0, {}
// Expands to three initialisers, offset, count and masks, and so must stand twice in a plain row:
// once for the exclusion and once for the requirement. Leaving one out would shift each later
// value into the wrong member.
#define NO_MASKS 0, 0, {}
#define NO_TEXTS nullptr, nullptr, nullptr
// The hotspot rows differ in their discriminator, exclusion and requirement, each given in
// parentheses.
#define UNPAREN(x) UNPAREN_ x
// Strips the parentheses that carry a group through HOTSPOT_ROW as one argument. Braces do not
// protect commas from the preprocessor, so a bare 4, 2, {11, 32} would arrive as four arguments;
// written as (4, 2, {11, 32}) it arrives as one and is unwrapped here into three initialisers.
#define UNPAREN_(...) __VA_ARGS__
// Hotspot types share their signatures and are told apart by the initiator's contents. Button
// needs the WORD at byte 4 to be 3. Popup and ComputedText both accept 1 there and are separated
// by bit 0x40000 of the DWORD at byte 8, which Popup excludes and ComputedText requires. URLLink
// takes Hyperlink's values 11 and 32 but also needs bit 0x1000, so a record that fits URLLink fits
// Hyperlink too.
#define HOTSPOT_ROW(type, disc, excl, req)                                                                        \
    {type, HOTSPOT_SIGS, HOTSPOT_SIGS, 0, UNPAREN(disc), UNPAREN(excl), UNPAREN(req), NO_TEXTS, HOTSPOT_ENDS,      \
     HOTSPOT_INSIDE, 0, 0}
// Five types use this row and differ in nothing but the type id, so the table alone cannot tell a
// BulletList from a TextParagraph. The rows for paragraphs before a section, table or field are
// written out because they add terminators. The final 1 leaves the terminating record to whatever
// follows the paragraph.
#define PARAGRAPH_ROW(type) {type, PARA_SIGS, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, PARA_ENDS, PARA_INSIDE, 0, 1}
// The signatures only say that the record is text; the start and end texts decide the type. HTML
// and DelimitedHTML both start with "<html" and differ in their end, "</html>" against ">]". Pass
// `inside` as a macro name such as TEXT_PAIR: arguments are split before it is expanded, so a
// literal brace list would be cut at its commas.
#define DELIMITED_ROW(type, start, end, end2, inside) \
    {type, TEXT_SIGS, TEXT_PAIR, 0, NO_DISC, NO_MASKS, NO_MASKS, start, end, end2, TEXT_PAIR, inside, 0, 0}
// One signature fills the initiator, begin construct, terminator and inside lists. Anchor and HR
// set both flags, making the initiator the whole occurrence; ImageMap, GraphicHotspot and Ignored
// clear both.
#define ONE_RECORD_ROW(type, sig, single, outside) \
    {type, {sig}, {sig}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {sig}, {sig}, single, outside}

}  // namespace

// Text (9) lists 0xFFE4 among its initiators, as the other text targets do: its begin
// constructs, terminators and inside signatures name it, and the walk treats 0xFF85 and
// 0xFFE4 alike, so a right-to-left text record begins a Text occurrence too.
const target_parameter target_parameter_table[TARGET_TYPE_COUNT - 1] = {
    {TARGET_TABLE, {0xA3, 0xFFFB, 0xCF}, {0xA3, 0xFFFB, 0xCF}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xA5, 0xD1},
     {0xA3, 0xA5, 0xA4, 0xFFFB, 0xCF, 0xD0, 0xD1, 0xD3}, 0, 0},
    HOTSPOT_ROW(TARGET_HOTSPOT, (NO_DISC), (NO_MASKS), (NO_MASKS)),
    HOTSPOT_ROW(TARGET_BUTTON, (4, 1, {3}), (NO_MASKS), (NO_MASKS)),
    {TARGET_SECTION, HOTSPOT_SIGS, HOTSPOT_SIGS, 0, 4, 3, {12, 7, 13}, NO_MASKS, NO_MASKS, NO_TEXTS, HOTSPOT_ENDS,
     {0xFFAD, 0xFFA9, 0xAE, 0xAA, 0xFFAC}, 0, 0},
    {TARGET_ROW, {0xA4, 0xD0}, {0xA4, 0xD0}, 2, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xA4, 0xA5, 0xD0, 0xD1},
     {0xA4, 0xD0}, 0, 1},
    {TARGET_COLUMN, {0xA4, 0xD0}, {0xA4, 0xD0}, 3, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xA4, 0xA5, 0xD0, 0xD1},
     {0xA4, 0xD0}, 0, 1},
    HOTSPOT_ROW(TARGET_FILE, (4, 1, {4}), (NO_MASKS), (NO_MASKS)),
    {TARGET_DOCLINK, {0xFF92, 0xFF91}, {0xFF92, 0xFF91}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xFF92, 0xFF91},
     {}, 1, 1},
    {TARGET_TEXT, TEXT_SIGS, TEXT_PAIR, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, TEXT_PAIR, TEXT_PAIR, 1, 1},
    {TARGET_STYLIZEDTEXT, TEXT_SIGS, TEXT_PAIR, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, TEXT_PAIR,
     {0xFF85, 0x83, 0x81, 0xFF82, 0xFFE4}, 0, 1},
    {TARGET_RAWTEXT, TEXT_PAIR, TEXT_PAIR, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, TEXT_PAIR, TEXT_PAIR, 1, 1},
    {TARGET_RECORD, {}, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {}, {}, 1, 0},
    {TARGET_OLEOBJECT, {0xFFA7}, {0xFFA7}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xFFA8}, {0xFFA7, 0xFFA8}, 0, 0},
    ONE_RECORD_ROW(TARGET_ANCHOR, 0xFFCB, 1, 1),
    {TARGET_GRAPHIC, {0x99}, {0x99}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0x99, 0xFF85, 0x81, 0xAA, 0xAE, 0xFFF4, 0xFF68}, {}, 0, 1},
    HOTSPOT_ROW(TARGET_HYPERLINK, (4, 2, {11, 32}), (NO_MASKS), (NO_MASKS)),
    HOTSPOT_ROW(TARGET_ACTIONHOTSPOT, (4, 1, {2}), (NO_MASKS), (NO_MASKS)),
    HOTSPOT_ROW(TARGET_POPUP, (4, 2, {1, 22}), (8, 1, {0x40000}), (NO_MASKS)),
    {TARGET_FIELD, {0xFF8A, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFF7, 0xFFFE}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, 1, 0},
    {TARGET_EVENT, {0xFFF9}, {0xFFF9}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0xDE, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5, 0xFFE4}, {}, 0, 1},
    PARAGRAPH_ROW(TARGET_PARAGRAPH),
    DELIMITED_ROW(TARGET_XML, "<?xml", "<!-- /xml", "</xml>", TEXT_SIGS),
    HOTSPOT_ROW(TARGET_SUBFORM, (4, 1, {14}), (NO_MASKS), (NO_MASKS)),
    HOTSPOT_ROW(TARGET_COMPUTEDTEXT, (4, 1, {1}), (NO_MASKS), (8, 1, {0x40000})),
    DELIMITED_ROW(TARGET_HTML, "<html", "</html>", nullptr, TEXT_PAIR),
    DELIMITED_ROW(TARGET_XHTML, "<!DOCTYPE xhtml ", "</html>", nullptr, TEXT_PAIR),
    ONE_RECORD_ROW(TARGET_HR, 0xFFC9, 1, 1),
    {TARGET_PASSTHRUHTML, {0xFFCC}, {0xFFCC}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xFFCD}, {0xFFCC, 0xFFCD}, 0,
     0},
    {TARGET_LAYER, {0x6C}, {0x6C}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0x6C},
     {0x6C, 0xFF7A, 0x6B, 0x6A, 0x72, 0x63}, 0, 0},
    {TARGET_LAYOUTREGION, {0xB7}, {0xB7}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0xB9}, {0xB7, 0xB9}, 0, 0},
    HOTSPOT_ROW(TARGET_URLLINK, (4, 2, {11, 32}), (NO_MASKS), (8, 1, {0x1000})),
    ONE_RECORD_ROW(TARGET_IMAGEMAP, 0xFFF4, 0, 0),
    ONE_RECORD_ROW(TARGET_GRAPHICHOTSPOT, 0xFFF5, 0, 0),
    ONE_RECORD_ROW(TARGET_IGNORED, 0x59, 0, 0),
    {TARGET_NONBLANKTEXT, TEXT_SIGS, TEXT_PAIR, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, TEXT_PAIR, TEXT_PAIR, 1, 1},
    PARAGRAPH_ROW(TARGET_PARAGRAPHLIST),
    DELIMITED_ROW(TARGET_DELIMITEDHTML, "<html", ">]", nullptr, TEXT_PAIR),
    {TARGET_PAGEBREAK, {0x81}, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {}, {}, 1, 1},
    {TARGET_TAGGEDTEXT, {0x6F}, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS, {0x6E}, {}, 0, 0},
    PARAGRAPH_ROW(TARGET_TEXTPARAGRAPH),
    PARAGRAPH_ROW(TARGET_BULLETLIST),
    PARAGRAPH_ROW(TARGET_NUMBERLIST),
    {TARGET_PRESECTIONPARAGRAPH, PARA_SIGS, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0xA5, 0xD1, 0xA4, 0xD0, 0xDD, 0xFFA9, 0xFFAD}, {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB, 0xDD, 0xFFA9, 0xFFAD}, 0, 1},
    {TARGET_PRETABLEPARAGRAPH, PARA_SIGS, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0xA5, 0xD1, 0xA4, 0xD0, 0xFFFB, 0xA3, 0xCF}, {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB, 0xFFFB, 0xA3, 0xCF}, 0, 1},
    {TARGET_PRERTFIELDPARAGRAPH, PARA_SIGS, {}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0xA5, 0xD1, 0xA4, 0xD0, 0xFFFB, 0xA3, 0xCF}, {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB, 0xFFFB, 0xA3, 0xD3}, 0, 1},
    {TARGET_RTFIELD, {0xFF8A, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFF7, 0xFFFE}, 0, NO_DISC, NO_MASKS, NO_MASKS, NO_TEXTS,
     {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, 1, 0},
};

namespace {

// A name's index is the number the property lookups exchange: TableWidth is 0 and TabFont is 28.
// Inserting or reordering entries renumbers those after them, and appending changes 29, the value
// LookupPropertyID gives for an unknown name.
const char *const kTableProperties[] = {
    "TableWidth",        "RowDisplay",          "RowCycleMilliseconds", "Transition",
    "CellBorderStyle",   "CellBorderColor",     "TableColorStyle",      "TableColor",
    "TableBodyColor",    "BorderStyle",         "BorderColor",          "BorderEffects",
    "BorderShadow",      "BorderThicknessLeft", "BorderThicknessTop",   "BorderThicknessRight",
    "BorderThicknessBottom", "R4Spacing",       "TableName",            "TableHTMLId",
    "TableHTMLClass",    "TableHTMLStyle",      "TableHTMLTitle",       "TableHTMLOther",
    "TableHTMLName",     "TabSide",             "TabsEqual",            "TabsIndent",
    "TabFont",
};
// Positions mean something only together with a type: BorderColor is 0 in this list but 10 in the
// table list.
const char *const kSectionProperties[] = {
    "BorderColor",     "BorderStyle",      "BorderInvisible",     "ExpandEditing",   "ExpandPreview",
    "ExpandPrinting",  "ExpandReading",    "Expanded",            "PreviewOnly",     "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId", "SectionHTMLClass",   "SectionHTMLStyle", "SectionHTMLTitle",
    "SectionHTMLOther", "SectionHTMLName",
};
// Seventeen slots of which the last nine are empty.
const char *const kGraphicProperties[17] = {
    "AltText",          "Caption",          "GraphicHTMLId",    "GraphicHTMLClass",
    "GraphicHTMLStyle", "GraphicHTMLTitle", "GraphicHTMLOther", "GraphicHTMLName",
};
const char *const kHRProperties[] = {
    "FitToWindow", "HRHTMLId",   "HRHTMLClass", "HRHTMLStyle", "HRHTMLTitle", "HRHTMLOther",
    "HRHTMLName",  "No3DShadow", "UseColor",    "UseGradient", "Width",       "Height",
};
// Width and Height are 15 and 16 here, but 10 and 11 in the HR list.
const char *const kLayerProperties[] = {
    "Top",            "Left",           "LayerHTMLId",       "LayerHTMLClass",     "LayerHTMLStyle",
    "LayerHTMLTitle", "LayerHTMLOther", "LayerHTMLName",     "Scheme",             "ZIndex",
    "BrowserLeftOffset", "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor",
    "Width",          "Height",
};
const char *const kFieldProperties[] = {"Fieldname"};

// Takes the array by reference so that its size is deduced; a plain pointer does not match and
// fails to compile. It counts slots, not names, so the graphic list yields 17 although only eight
// slots are filled.
template <size_t N>
constexpr WORD Count(const char *const (&)[N]) {
    return static_cast<WORD>(N);
}

}  // namespace

// One row per type 1 to 45; ImageMap and GraphicHotspot have counts without names, and the
// Field list is there with the count 0.
const property_parameter property_parameter_table[PROPERTY_PARAMETER_COUNT] = {
    {TARGET_TABLE, Count(kTableProperties), kTableProperties},
    {TARGET_HOTSPOT, 0, nullptr},
    {TARGET_BUTTON, 0, nullptr},
    {TARGET_SECTION, Count(kSectionProperties), kSectionProperties},
    {TARGET_ROW, 0, nullptr},
    {TARGET_COLUMN, 0, nullptr},
    {TARGET_FILE, 0, nullptr},
    {TARGET_DOCLINK, 0, nullptr},
    {TARGET_TEXT, 0, nullptr},
    {TARGET_STYLIZEDTEXT, 0, nullptr},
    {TARGET_RAWTEXT, 0, nullptr},
    {TARGET_RECORD, 0, nullptr},
    {TARGET_OLEOBJECT, 0, nullptr},
    {TARGET_ANCHOR, 0, nullptr},
    {TARGET_GRAPHIC, Count(kGraphicProperties), kGraphicProperties},
    {TARGET_HYPERLINK, 0, nullptr},
    {TARGET_ACTIONHOTSPOT, 0, nullptr},
    {TARGET_POPUP, 0, nullptr},
    {TARGET_FIELD, 0, kFieldProperties},
    {TARGET_EVENT, 0, nullptr},
    {TARGET_PARAGRAPH, 0, nullptr},
    {TARGET_XML, 0, nullptr},
    {TARGET_SUBFORM, 0, nullptr},
    {TARGET_COMPUTEDTEXT, 0, nullptr},
    {TARGET_HTML, 0, nullptr},
    {TARGET_XHTML, 0, nullptr},
    {TARGET_HR, Count(kHRProperties), kHRProperties},
    {TARGET_PASSTHRUHTML, 0, nullptr},
    {TARGET_LAYER, Count(kLayerProperties), kLayerProperties},
    {TARGET_LAYOUTREGION, 0, nullptr},
    {TARGET_URLLINK, 0, nullptr},
    {TARGET_IMAGEMAP, 1, nullptr},
    {TARGET_GRAPHICHOTSPOT, 8, nullptr},
    {TARGET_IGNORED, 0, nullptr},
    {TARGET_NONBLANKTEXT, 0, nullptr},
    {TARGET_PARAGRAPHLIST, 0, nullptr},
    {TARGET_DELIMITEDHTML, 0, nullptr},
    {TARGET_PAGEBREAK, 0, nullptr},
    {TARGET_TAGGEDTEXT, 0, nullptr},
    {TARGET_TEXTPARAGRAPH, 0, nullptr},
    {TARGET_BULLETLIST, 0, nullptr},
    {TARGET_NUMBERLIST, 0, nullptr},
    {TARGET_PRESECTIONPARAGRAPH, 0, nullptr},
    {TARGET_PRETABLEPARAGRAPH, 0, nullptr},
    {TARGET_PRERTFIELDPARAGRAPH, 0, nullptr},
};

namespace {

// Searches by the type field, so the rows need no particular order, unlike the recognition table.
const property_parameter *PropertyRow(WORD type) {
    for (const property_parameter &row : property_parameter_table)
        if (row.type == type) return &row;
    // Reached for Everything (0), for RTField (46), which has a recognition row but no property
    // row, and for ids beyond the table. Callers must test for null.
    return nullptr;
}

}  // namespace

// The bound is checked before the table is indexed: 46 gives "RTField", 47 gives the fallback,
// which is handed back untouched even when null.
const char *LookupTargetTypeName(WORD type, const char *fallback) {
    return type < TARGET_TYPE_COUNT ? targettype_name_table[type] : fallback;
}

// A result of 0 is ambiguous, since it is both the id of Everything and the answer for null or
// unknown text.
WORD LookupTargetTypeExact(const char *text) {
    if (!text) return 0;
    for (WORD t = 0; t < TARGET_TYPE_COUNT; ++t)
        if (strcasecmp(text, targettype_name_table[t]) == 0) return t;
    return 0;
}

// Accepts text that continues after the type name, so "TableWidth" gives 1. The lowest id wins,
// not the longest name: "TextParagraph" gives 9 because Text comes first, whereas
// LookupTargetTypeExact gives 40.
WORD LookupTargetType(const char *text) {
    if (!text) return 0;
    for (WORD t = 0; t < TARGET_TYPE_COUNT; ++t) {
        const char *name = targettype_name_table[t];
        // The comparison length is the name's, so trailing text is ignored, while text shorter
        // than the name fails at its NUL. An empty name in the table would match everything.
        if (strncasecmp(text, name, strlen(name)) == 0) return t;
    }
    return 0;
}

WORD LookupPropertyID(WORD type, const char *name) {
    const property_parameter *row = PropertyRow(type);
    // This 0 looks the same as the position of a first property, so a caller that must distinguish
    // them has to know whether the type has a row.
    if (!row) return 0;
    // Asking without a name is how to get the list's size, 29 for a table. Types with a count but
    // no names also end here whatever the name: ImageMap gives 1 and GraphicHotspot 8.
    if (!name || !*name || !row->names) return row->count;
    for (WORD i = 0; i < row->count; ++i)
        if (row->names[i] && strcasecmp(row->names[i], name) == 0) return i;
    // Valid positions are all below the count, so the count itself can signal "not listed".
    return row->count;
}

// The inverse of LookupPropertyID. Feeding that function's "not listed" result in here gives null,
// because the count is already out of range.
const char *LookupPropertyString(WORD type, WORD position) {
    const property_parameter *row = PropertyRow(type);
    // The names test is needed besides the range test: ImageMap has count 1, so position 0 is in
    // range with no list behind it.
    if (!row || !row->names || position >= row->count) return nullptr;
    // Can still be null within the range: graphic positions 8 to 16 are empty slots.
    return row->names[position];
}
