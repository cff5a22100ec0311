// Layers: a positioned box with its position scheme, size, optional background colour and
// image, and a paragraph of its own holding the layer's text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/picture_parts.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

using namespace zvgen;

namespace {

// Builds one layer as a run of records between a begin and an end record. GenerateLayer reads its
// geometry from a position text and from property keys, then writes the layer, positioning and box
// size records, the background, a new paragraph and last the text. The helpers share the context's
// writer, so the order of calls is the order of the records. The status of each step goes to one
// FirstFailure object and is not tested in between, so a failed step does not stop the later ones
// and the end record is still attempted.
constexpr WORD kLayerConstruct = SIG_CD_LAYER;
constexpr WORD kLayerVersion = 2;
constexpr WORD kBackgroundConstruct = SIG_CD_BACKGROUNDPROPERTIES;
constexpr WORD kBackgroundVersion = 1;
constexpr DWORD kBackgroundPathFlags = 0x000C;
constexpr BYTE kRepeatTile = 4;
constexpr int kPositionTokens = 4;  // top, left, width, height; the rest is the layer's text
constexpr const char *kDefaultBoxSize = "100px";

// Positioning record offsets.
constexpr int kScheme = 2, kZIndex = 4, kTop = 8, kLeft = 32, kBottom = 56, kRight = 80;
// Box size record offsets.
constexpr int kWidth = 8, kHeight = 32;

// Copies the structure byte for byte, so the target needs no alignment. The slots lie 24 bytes
// apart (8, 32, 56, 80), so a LENGTH_VALUE larger than that would overwrite its neighbour.
void PutLength(Record &r, int at, const LENGTH_VALUE &length) { std::memcpy(r.data() + at, &length, sizeof length); }

// A length from the text; an empty text leaves it.
void ReadLength(LENGTH_VALUE *length, const std::string &text) {
    // This is what lets defaults survive: with the position "5px;5px;;40px" the width token is
    // empty and the width stays at 100px.
    if (text.empty()) return;
    *length = LENGTH_VALUE{};
    // The old value is cleared first, so no part of a default mixes with the newly parsed length.
    ParseLengthValue(length, text.c_str(), 1);
}

// A length from a key when the properties have it.
void ReadLengthKey(LENGTH_VALUE *length, const char *properties, const char *key) {
    char value[PROPERTY_VALUE_MAX + 1];
    // A key that is present with an empty value also leaves the length alone, because ReadLength
    // returns early on it.
    if (ExtractProperty(properties, key, value)) ReadLength(length, value);
}

BYTE Scheme(const char *properties) {
    char value[PROPERTY_VALUE_MAX + 1];
    // "position=" is looked up only when "Scheme=" is absent. An unknown word under "Scheme="
    // therefore gives absolute, even if "position=" holds a known one.
    if (!ExtractProperty(properties, "Scheme=", value) && !ExtractProperty(properties, "position=", value))
        return CDPOSITIONING_SCHEME_ABSOLUTE;
    if (strcasecmp(value, "static") == 0) return CDPOSITIONING_SCHEME_STATIC;
    if (strcasecmp(value, "relative") == 0) return CDPOSITIONING_SCHEME_RELATIVE;
    if (strcasecmp(value, "fixed") == 0) return CDPOSITIONING_SCHEME_FIXED;
    return CDPOSITIONING_SCHEME_ABSOLUTE;
}

BYTE BackgroundRepeat(const char *properties) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!ExtractProperty(properties, "BackgroundRepeat=", value)) return kRepeatTile;
    if (strcasecmp(value, "once") == 0) return 1;
    if (strcasecmp(value, "tile") == 0) return 4;
    // From here on only the start of the word counts, so "vert" and "vertical" both give 2. "once"
    // and "tile" above must match in full, and an unknown word ends up as tile.
    if (strncasecmp(value, "vert", 4) == 0) return 2;
    if (strncasecmp(value, "horiz", 5) == 0) return 3;
    if (strncasecmp(value, "cente", 5) == 0) return 6;
    if (strncasecmp(value, "size", 4) == 0) return 5;
    return kRepeatTile;
}

// The background construct: colour, image reference and repeat.
void WriteBackground(chunk_context *context, const char *properties, FirstFailure &keep) {
    writer_context *writer = &context->writer;
    char image[PROPERTY_VALUE_MAX + 1] = "";
    char value[PROPERTY_VALUE_MAX + 1];
    const bool withImage = ExtractProperty(properties, "BackgroundImage=", image);
    const bool opened = withImage || ExtractProperty(properties, "background-image=", value);
    // The begin record depends on an image key only. The same flag decides on the end record
    // below, which keeps the two paired.
    if (opened) keep(GenerateCDBegin(kBackgroundConstruct, kBackgroundVersion, writer));

    // The second spelling is read only if the first is absent, and the test for an empty value
    // covers both. An empty "BackgroundColor=" thus writes no colour and also hides
    // "background-color=".
    if ((ExtractProperty(properties, "BackgroundColor=", value) ||
         ExtractProperty(properties, "background-color=", value)) && value[0]) {
        WORD index = 0;
        DWORD rgb = 0;
        // A colour that cannot be parsed is skipped without reaching keep, so it does not make the
        // layer fail.
        if (ParseColorString(value, &index, &rgb) == NOERROR)
            keep(GenerateCDColorValue(static_cast<BYTE>(SIG_CD_BACKGROUNDCOLOR), rgb, 0, writer));
    }

    if (withImage) {
        char server[PROPERTY_VALUE_MAX + 1] = "", file[PROPERTY_VALUE_MAX + 1] = "";
        ImageReference ref;
        ref.name = image;
        if (ExtractProperty(properties, "BackgroundServer=", server)) ref.server = server;
        if (ExtractProperty(properties, "BackgroundFilePath=", file) && file[0]) {
            ref.file = file;
            ref.flags = kBackgroundPathFlags;
        }
        if (ExtractProperty(properties, "BackgroundReplica=", value)) ReadReplicaId(value, &ref.replica);
        // This replaces the flags rather than adding to them, so it must stay after the file path
        // step. With a file path and "TempOption=4" the flags end as 4, not as the path flags.
        if (ExtractProperty(properties, "TempOption=", value))
            ref.flags = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
        keep(WriteImageReference(SIG_CD_RESOURCE, ref, writer));
        Record repeat = NewRecord(SIG_CD_BACKGROUNDPROPERTIES, sizeof(CDBACKGROUNDPROPERTIES));
        // The repeat goes into byte 2 of the record, which is written only along with an image
        // reference.
        repeat[2] = BackgroundRepeat(properties);
        keep(WriteEven(repeat, SIG_CD_BACKGROUNDPROPERTIES, writer));
    }
    if (opened) keep(GenerateCDEnd(kBackgroundConstruct, kBackgroundVersion, writer));
}

// The layer's paragraph: a new definition with the action's paragraph string applied,
// its hide-when formula when one is pending, and the reference to it. The item is marked
// as changed: it now holds a paragraph definition it did not have.
void WriteLayerParagraph(chunk_context *context, FirstFailure &keep) {
    writer_context *writer = &context->writer;
    keep(WriteParagraph(writer));
    _CDPABDEFEXT def = CurrentDefinition(context, CDPABDEFINITION_SIZE);
    // The new id is one above the highest in use: if that is 7, the layer's paragraph gets 8. The
    // definition, the formula and the reference below must all carry this same id.
    const WORD id = static_cast<WORD>(HighestPabId(context) + 1);
    context->last_pab_id = id;
    // The action's prepared template and its rows, on copies: applying may change them.
    _CDPABDEFEXT templ = context->pab_image[0];
    const pab_parse_fields &f = context->pab_fields;
    LONG row[PAB_GIVEN_COUNT];
    std::memcpy(row, f.given[0], sizeof row);
    // Index 0 of the template, styles and rows is used throughout, so these arrays have to be read
    // as one set.
    UpdateParagraph(&def, &templ, f.flags_add, f.flags_remove, f.flags2_add, f.flags2_remove, f.flags3_add,
                    f.flags3_remove, static_cast<WORD>(f.styles[0]), static_cast<WORD>(f.styles_clear[0]),
                    static_cast<SWORD>(f.shift_left), static_cast<SWORD>(f.shift_right),
                    static_cast<SWORD>(f.shift_left_percent), static_cast<SWORD>(f.shift_right_percent), row,
                    context->chunk_option, 0);
    // Signature and id are set after the update, so that nothing taken from the current definition
    // or the template can replace them.
    def.Header.Signature = SIG_CD_PABDEFINITION;
    def.PABID = id;
    const std::string_view formula = PendingHideFormula(context);
    // The flag has to be set before the definition is written. The formula record itself follows
    // the definition and names its id.
    if (!formula.empty()) def.Flags |= PABFLAG_HIDE_IF;
    keep(WriteDefinition(def, writer));
    if (TavixRTItem *item = ContextItem(context)) item->Modified = 1;
    if (!formula.empty()) keep(WriteHideFormula(context, id, formula));
    // The reference comes last, so the text GenerateLayer writes next falls under the new
    // paragraph.
    keep(WriteReference(writer, id));
}

}  // namespace

// Each length is settled in rising priority: zero or the 100px default, then the position text,
// then the property key. The background and paragraph come after the geometry records, and the
// text comes just before the end record.
STATUS GenerateLayer(WORD layerId, chunk_context *context, const char *properties, const char *position) {
    writer_context *writer = &context->writer;
    FirstFailure keep;
    keep(GenerateCDBegin(kLayerConstruct, kLayerVersion, writer));
    Record layer = NewRecord(SIG_CD_LAYER, sizeof(CDLAYER));
    keep(WriteEven(layer, SIG_CD_LAYER, writer));
    if (properties && stristr(properties, "LayerHTML"))
        keep(WriteHtmlIdName(context->session, SIG_CD_IDNAME, "Layer", properties, writer));

    // Position text: top;left;width;height, then the layer's text when one follows.
    std::string tokens[kPositionTokens];
    const char *layerText = nullptr;
    if (position) {
        const char *at = position;
        // For "10px;20px;200px;50px;Hi; you" the four tokens are the lengths, and the pointer then
        // stands at "Hi; you", so later semicolons stay in the text. For "10px;20px" the pointer
        // becomes null after the second token and there is no layer text.
        for (int i = 0; i < kPositionTokens && at; ++i) {
            const char *semicolon = std::strchr(at, ';');
            tokens[i].assign(at, semicolon ? static_cast<size_t>(semicolon - at) : std::strlen(at));
            at = semicolon ? semicolon + 1 : nullptr;
        }
        layerText = at;
    }
    LENGTH_VALUE top{}, left{}, bottom{}, right{}, width{}, height{};
    ReadLength(&top, tokens[0]);
    ReadLength(&left, tokens[1]);
    // The defaults must be in place before the tokens are read, since an empty token changes
    // nothing.
    ParseLengthValue(&width, kDefaultBoxSize, 1);
    ParseLengthValue(&height, kDefaultBoxSize, 1);
    ReadLength(&width, tokens[2]);
    ReadLength(&height, tokens[3]);
    // The keys come last and so win over the position text. Bottom and right have no place in that
    // text and can only come from here.
    ReadLengthKey(&top, properties, "top=");
    ReadLengthKey(&left, properties, "left=");
    ReadLengthKey(&bottom, properties, "bottom=");
    ReadLengthKey(&right, properties, "right=");
    ReadLengthKey(&width, properties, "width=");
    ReadLengthKey(&height, properties, "height=");

    Record positioning = NewRecord(SIG_CD_POSITIONING, sizeof(CDPOSITIONING));
    positioning[kScheme] = Scheme(properties);
    // The layer id doubles as the stacking order. It is widened first because the copy below takes
    // sizeof zIndex bytes, which have to end before the top length at offset 8.
    const LONG zIndex = layerId;
    std::memcpy(positioning.data() + kZIndex, &zIndex, sizeof zIndex);
    PutLength(positioning, kTop, top);
    PutLength(positioning, kLeft, left);
    PutLength(positioning, kBottom, bottom);
    PutLength(positioning, kRight, right);
    keep(WriteEven(positioning, SIG_CD_POSITIONING, writer));
    Record box = NewRecord(SIG_CD_BOXSIZE, sizeof(CDBOXSIZE));
    PutLength(box, kWidth, width);
    PutLength(box, kHeight, height);
    keep(WriteEven(box, SIG_CD_BOXSIZE, writer));

    WriteBackground(context, properties, keep);
    WriteLayerParagraph(context, keep);

    char value[PROPERTY_VALUE_MAX + 1];
    BYTE templ[8];
    // The context's font is the fallback both when "TextFont=" is absent and when its text cannot
    // be turned into a font.
    if (!ExtractProperty(properties, "TextFont=", value) || FontFromText(context, value, templ) != NOERROR)
        FontFromContext(context, templ);
    std::string text;
    // "Text=" wins over the tail of the position text, even when its value is empty. With neither,
    // a text of length 0 is written.
    if (ExtractProperty(properties, "Text=", value)) text = value;
    else if (layerText) text = layerText;
    keep(GenerateCDText(text.data(), static_cast<DWORD>(text.size()), templ, writer));
    keep(GenerateCDEnd(kLayerConstruct, kLayerVersion, writer));
    return keep.status;
}
