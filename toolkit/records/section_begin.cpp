// Section generation: the records that open a collapsible section (its paragraph, the
// section hotspot, the section bar with its border and expansion settings, the bar colour
// and the title paragraph), and the highest paragraph-definition id of the loaded records.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/paragraph_strings.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

using namespace zvgen;
using zvwriter::Get16;
using zvwriter::Put16;
using zvwriter::Put32;

namespace {

// Parsed by SectionDefinition and laid over the current definition, so whatever this string does
// not name is carried over from the surrounding paragraph.
constexpr const char *kSectionParagraph = "Justify='Left' ShiftLeftOffset='-0.25in' ";
constexpr DWORD kBarHasColor = 0x04000000;
constexpr WORD kSectionHotspotType = 12;
// Minus one because 0 is a real sub-kind (Gradient); GenerateSectionBegin writes a data flags
// record only for sub-kinds 0 to 4.
constexpr int kNoSubKind = -1;

// Border kind (bits 28-30 of the bar flags), sub-kind of the data flags record, and the
// flags that come with them.
struct Border {
    // Kind 1 without flags is what a missing or unrecognised BorderStyle= yields; the name "None"
    // has the same kind but adds 0x8000.
    int kind = 1;
    int subKind = kNoSubKind;
    DWORD flags = 0;
    bool postReply = false;
};

// Turns BorderStyle= into a Border in one of two forms: "#n" gives the kind by number, anything
// else is looked up by name without regard to case. Null properties, a missing key or an unknown
// name return the defaults, so a bad value never fails the section.
Border ReadBorder(const char *properties) {
    Border b;
    char v[PROPERTY_VALUE_MAX + 1];
    if (!properties || !ExtractProperty(properties, "BorderStyle=", v)) return b;
    if (v[0] == '#') {
        // Negative numbers become 0, and so does text without digits, since strtol then returns 0.
        const long n = std::max(0L, std::strtol(v + 1, nullptr, 10));
        b.flags |= 0x0002;
        // The kind has only three bits, so numbers above 6 share kind 7 and continue in the
        // sub-kind: "#9" gives kind 7, sub-kind 2, the same pair as "DIAGTAB".
        if (n > 6) {
            b.kind = 7;
            b.subKind = static_cast<int>(std::min(n - 7, 0xFFFFL));
        } else {
            b.kind = static_cast<int>(n);
        }
        if (b.kind == 1 || b.kind == 2) b.flags |= 0x8000;
        else if (b.kind == 0) b.flags |= 0x8002;
        return b;
    }
    struct Named {
        const char *name;
        int kind;
        int subKind;
        DWORD flags;
    };
    static const Named kNamed[] = {{"None", 1, kNoSubKind, 0x8000},    {"PostReply", 7, 3, 0x8010},
                                   {"Single", 2, kNoSubKind, 0x8000},  {"Double", 3, kNoSubKind, 0},
                                   {"Triple", 4, kNoSubKind, 0},       {"Shadow", 0, kNoSubKind, 0},
                                   {"Box", 0, kNoSubKind, 0},          {"Caption", 6, kNoSubKind, 0},
                                   {"WindowCaption", 6, kNoSubKind, 0}, {"Gradient", 7, 0, 0},
                                   {"TAB", 7, 1, 0},                   {"DIAGTAB", 7, 2, 0}};
    // The first whole-name match wins and replaces all the fields. Sub-kind 3 occurs in the
    // PostReply row alone, which is why it can stand for postReply; "#10" reaches sub-kind 3 too
    // but leaves postReply false.
    for (const Named &n : kNamed)
        if (strcasecmp(v, n.name) == 0) {
            b.kind = n.kind;
            b.subKind = n.subKind;
            b.flags = n.flags;
            b.postReply = n.subKind == 3;
            return b;
        }
    // Only the first three letters count, so any longer value starting with "two" also gives kind
    // 5.
    if (strncasecmp(v, "TWO", 3) == 0) b.kind = 5;
    return b;
}

// The expansion and display switches of the bar.
DWORD ReadBarFlags(const char *properties) {
    DWORD flags = 0;
    if (!properties) return flags;
    char v[PROPERTY_VALUE_MAX + 1];
    static const struct { const char *key; DWORD expand; DWORD collapse; } kExpand[] = {
        {"ExpandPreview=", 0x0020, 0x0200},
        {"ExpandEditing=", 0x0040, 0x0400},
        {"ExpandReading=", 0x0010, 0x0100},
        {"ExpandPrinting=", 0x0080, 0x0800}};
    // Each collapse bit is its expand bit shifted left by four, for instance 0x0020 and 0x0200 for
    // the preview. Any other value leaves both clear, and the two are never set together for one
    // key.
    for (const auto &e : kExpand) {
        if (!ExtractProperty(properties, e.key, v)) continue;
        if (strcasecmp(v, "Auto-Expand") == 0) flags |= e.expand;
        else if (strcasecmp(v, "Auto-Collapse") == 0) flags |= e.collapse;
    }
    static const struct { const char *key; DWORD bit; } kSwitches[] = {{"Expanded=", 0x0002},
                                                                      {"BorderInvisible=", 0x1000},
                                                                      {"PreviewOnly=", 0x0004},
                                                                      {"EditorsOnly=", 0x0001},
                                                                      {"TitleHiddenExpanded=", 0x4000}};
    for (const auto &s : kSwitches)
        if (ExtractProperty(properties, s.key, v) && strcasecmp(v, "Yes") == 0) flags |= s.bit;
    return flags;
}

// The current paragraph definition changed by the section's paragraph text.
_CDPABDEFEXT SectionDefinition(chunk_context *context) {
    _CDPABDEFEXT def{};
    std::memcpy(&def, context->writer.pabdef_image, sizeof def);
    def.Header.Signature = SIG_CD_PABDEFINITION;
    // A zeroed writer context holds an image of length 0, and this length is later passed to
    // CopyCDUpdated, which refuses a record shorter than its header. Clamping keeps it between the
    // plain and the extended definition size.
    def.Header.Length = std::clamp<WORD>(def.Header.Length, CDPABDEFINITION_SIZE, CDPABDEFINITION_EXT2_SIZE);
    TavixRTItem *item = ContextItem(context);
    if (!item) return def;
    _CDPABDEFEXT parsed[2]{};
    WORD flagsSet = 0, flagsClear = 0, flags2Set = 0, flags2Clear = 0, flags3Set = 0, flags3Clear = 0;
    DWORD listStyle[2] = {}, listClear[2] = {};
    LONG shiftLeft = 0, shiftRight = 0, shiftLeftPercent = 0, shiftRightPercent = 0;
    int given[2][PARAGRAPH_GIVEN_SLOTS] = {};
    if (item->ParseParagraphString(kSectionParagraph, nullptr, parsed, &flagsSet, &flagsClear, &flags2Set,
                                   &flags2Clear, &flags3Set, &flags3Clear, listStyle, listClear, &shiftLeft,
                                   &shiftRight, &shiftLeftPercent, &shiftRightPercent, given))
        return def;
    LONG row[PAB_GIVEN_COUNT] = {};
    // The parser and UpdateParagraph use separate slot counts and integer types, so the flags are
    // copied one by one up to the smaller count; the remaining slots stay 0, meaning not given.
    for (int i = 0; i < PAB_GIVEN_COUNT && i < PARAGRAPH_GIVEN_SLOTS; ++i) row[i] = given[0][i];
    UpdateParagraph(&def, &parsed[0], flagsSet, flagsClear, flags2Set, flags2Clear, flags3Set, flags3Clear,
                    static_cast<WORD>(listStyle[0]), static_cast<WORD>(listClear[0]), static_cast<SWORD>(shiftLeft),
                    static_cast<SWORD>(shiftRight), static_cast<SWORD>(shiftLeftPercent),
                    static_cast<SWORD>(shiftRightPercent), row, 1, 0);
    def.Header.Signature = SIG_CD_PABDEFINITION;
    return def;
}

}  // namespace

// Raises last_pab_id to the highest definition id in the item's current body and never lowers it.
// The id occupies bytes 4 and 5, hence the minimum length of 6. Without a current body the value
// is left alone.
void SetLastPABID(chunk_context *context) {
    TavixRTItem *item = ContextItem(context);
    if (!item || !item->priv || !item->priv->current_body) return;
    for (const record_storage *n = item->priv->current_body->head; n; n = n->next)
        if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6)
            context->last_pab_id = std::max(context->last_pab_id, Get16(n->data + 4));
}

// Writes the opening records in a fixed order: paragraph, definition and reference, hotspot begin,
// the bar with its colour and optional data flags, then the title paragraph. The hotspot opened
// here is not closed here, so the caller has to write its end after the section's content. A
// non-null font is both input and output: it supplies the title font and receives the font after
// the override.
STATUS GenerateSectionBegin(chunk_context *context, const char *title, FONTID *font, DWORD color) {
    writer_context *writer = &context->writer;
    ZADLsiSession *session = context->session;
    _internal_SESS *s = session->priv;
    TavixRTItem *item = ContextItem(context);
    const BYTE *templ = ItemTemplate(context);

    // The section's own paragraph definition, numbered past every id in use.
    _CDPABDEFEXT def = SectionDefinition(context);
    SetLastPABID(context);
    // The writer may have numbered definitions that the current body does not hold, so both
    // sources count: with 12 in the body and 15 in the writer, the section gets 16.
    context->last_pab_id = std::max(context->last_pab_id, writer->last_pabid);
    const WORD id = static_cast<WORD>(context->last_pab_id + 1);
    context->last_pab_id = id;
    def.PABID = id;
    // The reference image has to carry the new id before the reference is written, otherwise the
    // section's paragraph would still point at the previous definition.
    Put16(writer->pabref_image + 2, id);
    STATUS status = WriteParagraph(writer);
    status = CopyCDUpdated(&def, SIG_CD_PABDEFINITION, def.Header.Length, writer);
    status = WriteCurrentReference(writer);
    status = GenerateCDText("", 0, templ, writer);

    status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
    status = WriteHotspotBegin(SIG_CD_V4HOTSPOTBEGIN, kSectionHotspotType, 8, {}, 0, writer);

    // The bar: border, expansion, title font and colour.
    const char *properties = s->section_properties ? s->section_properties : s->call_options;
    const Border border = ReadBorder(properties);
    // The kind goes into bits 28 to 30. "Double" (3) with ExpandReading=Auto-Expand gives
    // 0x30000000 + 0x04000000 + 0x0010 = 0x34000010.
    DWORD flags = kBarHasColor | border.flags | ReadBarFlags(properties) |
                  (static_cast<DWORD>(border.kind & 7) << 28);
    // The caller's font comes first, then the one at offset 4 of the item's text template, then
    // the default. A caller's font is also stored in the item's own template, before the override
    // is applied.
    FONTID titleFont = FONT_DEFAULT;
    if (font) {
        titleFont = *font;
        if (item && item->priv) std::memcpy(item->priv->text_record_template + 4, &titleFont, sizeof titleFont);
    } else if (templ) {
        std::memcpy(&titleFont, templ + 4, sizeof titleFont);
    }
    char colorText[PROPERTY_VALUE_MAX + 1] = "";
    bool parsed = false;
    if (properties && ExtractProperty(properties, "BorderColor=", colorText) && colorText[0])
        parsed = ParseColorString(colorText, nullptr, nullptr) == NOERROR;
    // The color argument is only the fallback for a missing, empty or unparsable BorderColor=. A
    // colour outside the palette gets index 0 in the bar, while its exact value is kept for the
    // colour record that follows.
    if (!parsed) {
        const int index = PaletteIndexOf(color);
        s->current_color = static_cast<WORD>(index < 0 ? 0 : index);
        s->current_color_rgb = color;
    }
    DWORD rgb = 0;
    WORD effects = 0;
    // Only the font id is used afterwards; rgb and effects are there to satisfy the call.
    ApplyFontOverride(&titleFont, &rgb, &effects, &context->font[0], &context->font_mask[0]);
    if (font) *font = titleFont;

    const std::string_view titleText(title ? title : "");
    // Layout: flags at 4, font id at 8, palette index at 12, and the title from 14 with its
    // closing zero. "Note" makes 14 + 4 + 1 = 19 bytes; a null title leaves just the zero.
    Record bar = WordRecord(SIG_CD_BAR, 14);
    Put32(bar.data() + 4, flags);
    std::memcpy(bar.data() + 8, &titleFont, sizeof titleFont);
    Put16(bar.data() + 12, s->current_color);
    Append(bar, titleText);
    bar.push_back(0);
    status = GenerateCDBegin(SIG_CD_BAR, 0, writer);
    status = Write(bar, SIG_CD_BAR, writer);
    status = GenerateCDColorValue(static_cast<BYTE>(SIG_CD_COLOR), s->current_color_rgb, COLOR_VALUE_FLAGS_ISRGB,
                                  writer);
    // Sub-kinds above 4, reachable through numbers such as "#12", are written without this record.
    // PostReply stores 3 + 0x10 = 0x13, whereas "#10" stores a plain 3.
    if (border.subKind >= 0 && border.subKind <= 4) {
        BYTE data[16] = {static_cast<BYTE>(SIG_CD_DATAFLAGS), 16};
        Put16(data + 2, 1);
        Put16(data + 4, 0x0080);
        Put32(data + 12, static_cast<DWORD>(border.subKind) + (border.postReply ? 0x10 : 0));
        status = CopyCDUpdated(data, SIG_CD_DATAFLAGS, sizeof data, writer);
    }
    // The colour and data flags records must lie between the bar's begin and this end, as they
    // belong to the bar.
    status = GenerateCDEnd(SIG_CD_BAR, 0, writer);
    if (status) return status;

    if (item) {
        const BYTE defaults[4] = {'\n', 1, 0, 0};
        std::memcpy(item->text_defaults, defaults, sizeof defaults);
    }
    status = GenerateCDText("", 0, templ, writer);
    status = WriteParagraph(writer);
    status = WriteCurrentReference(writer);
    // An extra empty text run is added only when the current node exists and is not itself text.
    if (context->node && context->node->signature != SIG_CD_TEXT) status = GenerateCDText("", 0, templ, writer);
    return status;
}
