// Images by reference: a picture in the text or the background of a cell or layer that
// names an image resource, a file or a stored background instead of carrying the image.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/picture_parts.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

// Writes an image as a reference by name, file path or stored background. GenerateResource first
// settles name, flags and replica in one ImageReference. For a background it then writes just that
// reference and a repeat record, and otherwise a whole graphic construct with sizes, alternate
// text, border, caption and wrapping. On request the image's own records are put in through the
// append_chunk hook held here, which is null until it is set, and the reference is left out.
generator_hooks gGeneratorHooks = {};

using namespace zvgen;
using zvwriter::Put16;

namespace {

constexpr WORD kGraphicVersion = 1;
constexpr BYTE kGraphicRecordVersion = 2;
constexpr WORD kDefaultSize = 100;
constexpr WORD kFileHintClass = 8;
constexpr WORD kStoredBackgroundClass = 8;
constexpr BYTE kRepeatTile = 4;

bool Yes(const char *properties, const char *key) {
    char value[PROPERTY_VALUE_MAX + 1];
    return ExtractProperty(properties, key, value) && strcasecmp(value, "Yes") == 0;
}

// The repeat of a background image from "Repeat=".
BYTE Repeat(const char *properties) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!ExtractProperty(properties, "Repeat=", value)) return kRepeatTile;
    static const struct {
        const char *prefix;
        BYTE repeat;
    } kRepeats[] = {{"REPEAT_O", 1}, {"REPEAT_V", 2}, {"REPEAT_H", 3}, {"TILE", 4}, {"SIZE_TO", 5}, {"CENTER", 6}};
    // Only the start of the value is compared, ignoring case, so "repeat_once" matches "REPEAT_O"
    // and gives 1. A value that matches no entry falls back to tile.
    for (const auto &r : kRepeats)
        if (strncasecmp(value, r.prefix, std::strlen(r.prefix)) == 0) return r.repeat;
    return kRepeatTile;
}

// A size from the first key given (a whole number above 0), else the fallback.
WORD Size(const char *properties, const char *key, const char *otherKey, WORD fallback) {
    char value[PROPERTY_VALUE_MAX + 1];
    // The second key counts only when the first is absent. If the first is present but unusable,
    // the fallback is returned and the second key is not tried.
    if (!ExtractProperty(properties, key, value) && !ExtractProperty(properties, otherKey, value)) return fallback;
    const long n = std::strtol(value, nullptr, 10);
    // "150px" gives 150, because reading stops at the first character that is not a digit. "0",
    // "-5", "abc" and "70000" give the fallback.
    return n > 0 && n <= 0xFFFF ? static_cast<WORD>(n) : fallback;
}

bool Floats(const char *alignment) {
    return alignment && (strcasecmp(alignment, "left") == 0 || strcasecmp(alignment, "right") == 0);
}

// Copies the image resource's own records in place of a reference.
STATUS AppendInLine(chunk_context *context, const char *properties, WORD width, WORD height) {
    // With no hook set, nothing is written and the call still succeeds.
    if (!gGeneratorHooks.append_chunk) return NOERROR;
    // The nested call works on the same context, so its position and parameters are saved here and
    // put back below, whatever status comes back. Otherwise the caller would go on with the
    // image's record number, node and definition, and with a pointer to a properties text it does
    // not own.
    const DWORD recordNumber = context->record_number;
    record_storage *node = context->node;
    chunkdef_info *current = context->def_current;
    const DWORD p3 = context->p3, p4 = context->p4;
    char *imageProperties = context->image_properties;
    // The size travels to the hook in p3 and p4. No second spelling exists here, hence the same
    // key twice.
    context->p3 = Size(properties, "ImageWidth=", "ImageWidth=", width);
    context->p4 = Size(properties, "ImageHeight=", "ImageHeight=", height);
    context->image_properties = const_cast<char *>(properties);
    STATUS status = gGeneratorHooks.append_chunk(context->chunk, context, 0);
    context->record_number = recordNumber;
    context->node = node;
    context->def_current = current;
    context->p3 = p3;
    context->p4 = p4;
    context->image_properties = imageProperties;
    return status;
}

}  // namespace

// A nonzero background takes the short path and returns before the graphic construct begins. On
// the other path the statuses are gathered, so the end record is attempted even after a failed
// step.
STATUS GenerateResource(WORD type, WORD resourceClass, const char *nameText, const char *properties,
                        DWORD background, chunk_context *context, WORD width, WORD height, const char *altText,
                        const char *alignment, const char *hspace, const char *vspace, const char *border) {
    writer_context *writer = &context->writer;
    std::string_view name(nameText ? nameText : "");
    if (resourceClass == CDRESOURCE_CLASS_SHAREDIMAGE) {
        // An image resource named with a URL command: the name ends before it.
        size_t cut = name.rfind('?');
        // Cuts at the last "?", or at the last "!" if there is no "?": "logo.gif?Open" and
        // "logo.gif!Open" both become "logo.gif".
        if (cut == std::string_view::npos) cut = name.rfind('!');
        if (cut != std::string_view::npos) name = name.substr(0, cut);
    }
    // Shortens the name so that it still fits below the 16-bit limit together with 256 bytes and
    // two property values of full size.
    name = name.substr(0, 0xFFFF - 256 - 2 * (PROPERTY_VALUE_MAX + 1));

    char file[PROPERTY_VALUE_MAX + 1] = "";
    const bool fileHint = ExtractProperty(properties, "FilePath=", file) && file[0];
    char value[PROPERTY_VALUE_MAX + 1];
    ImageReference ref;
    ref.type = type;
    ref.resourceClass = resourceClass;
    ref.name = name;
    if (fileHint) {
        ref.file = file;
        ref.flags = CDRESOURCE_FLAGS_FILEHINT;
    }
    if (ExtractProperty(properties, "ReplicaID=", value)) ReadReplicaId(value, &ref.replica);

    if (background) {
        // Only the presence of the key matters, not its value. It overrides the type and class
        // given by the caller and leaves the replica id out of the reference.
        if (ExtractProperty(properties, "BackgroundStorage=", value)) {
            ref.type = CDRESOURCE_TYPE_STOREDBACKGROUND;
            ref.resourceClass = kStoredBackgroundClass;
            ref.withReplica = false;
        }
        WriteImageReference(SIG_CD_BACKGROUNDRESOURCE, ref, writer);
        Record repeat = NewRecord(SIG_CD_CELLBACKGROUND, sizeof(CDCELLBACKGROUNDDATA));
        repeat[4] = Repeat(properties);
        return WriteEven(repeat, SIG_CD_CELLBACKGROUND, writer);
    }

    FirstFailure keep;
    keep(GenerateCDBegin(SIG_CD_GRAPHIC, kGraphicVersion, writer));
    char wrap[PROPERTY_VALUE_MAX + 1] = "";
    const bool wrapGiven = ExtractProperty(properties, "WrapText=", wrap);
    const bool inLine = Yes(properties, "MakeInLine=");
    if (inLine) {
        keep(AppendInLine(context, properties, width, height));
    } else {
        Record graphic = NewRecord(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
        // A size of 0 is not entered in the graphic record, whereas the image header below
        // replaces it with a default.
        if (width) Put16(graphic.data() + 8, width);
        if (height) Put16(graphic.data() + 10, height);
        graphic[26] = kGraphicRecordVersion;
        graphic[27] = CDGRAPHIC_FLAG_PIXELS;
        // Either a left or right alignment or a wrapping "WrapText=" is enough to let the picture
        // span lines.
        if (Floats(alignment) || WrapsText(wrap)) graphic[27] |= CDGRAPHIC_FLAG_SPANSLINES;
        keep(WriteEven(graphic, SIG_CD_GRAPHIC, writer));
        Record header = NewRecord(SIG_CD_IMAGEHEADER, sizeof(CDIMAGEHEADER));
        // Two letters are enough to cover "JPG" and "JPEG". A missing or different type is
        // recorded as GIF.
        const bool jpeg = ExtractProperty(properties, "ImageType=", value) && strncasecmp(value, "JP", 2) == 0;
        Put16(header.data() + 8, jpeg ? CDIMAGETYPE_JPEG : CDIMAGETYPE_GIF);
        // The width comes from "ImageWidth=", then "GraphicWidth=", then the argument, then 100.
        // The height below follows the same order.
        Put16(header.data() + 10, Size(properties, "ImageWidth=", "GraphicWidth=", width ? width : kDefaultSize));
        Put16(header.data() + 12, Size(properties, "ImageHeight=", "GraphicHeight=", height ? height : kDefaultSize));
        keep(WriteEven(header, SIG_CD_IMAGEHEADER, writer));
    }

    std::string_view alt(altText ? altText : "");
    // The argument wins over the key. From here alt may point into value, so value must not be
    // read into again until the record has been written.
    if (alt.empty() && ExtractProperty(properties, "AltText=", value)) alt = value;
    if (!alt.empty()) {
        Record record = NewRecord(SIG_CD_ALTTEXT, sizeof(CDALTTEXT));
        // The text is cut before its length is stored, so that the length field agrees with the
        // bytes appended.
        alt = alt.substr(0, PROPERTY_VALUE_MAX);
        Put16(record.data() + 4, static_cast<WORD>(alt.size()));
        Append(record, alt);
        keep(WriteEven(record, SIG_CD_ALTTEXT, writer));
    }

    const bool borderKeys = properties && std::strstr(properties, "Border");
    if (border || borderKeys) {
        Record record = NewRecord(SIG_CD_BORDERINFO, sizeof(CDBORDERINFO));
        auto *info = reinterpret_cast<CDBORDERINFO *>(record.data());
        if (border) {
            // The number is forced into the field's range: "-3" becomes 0 and "70000" becomes
            // 65535.
            const WORD thickness = static_cast<WORD>(std::clamp(std::atol(border), 0L, 0xFFFFL));
            info->BorderStyle = 1;
            info->BorderWidthTop = info->BorderWidthLeft = info->BorderWidthBottom = info->BorderWidthRight = thickness;
            // The argument fills all four sides first and the properties are applied on top, so
            // this order decides which of them has the last word.
            if (borderKeys) ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, info, properties, 0);
        } else {
            ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, info, properties, 1);
        }
        keep(WriteEven(record, SIG_CD_BORDERINFO, writer));
    }

    if (ExtractProperty(properties, "Caption=", value) && value[0]) keep(WriteCaption(context, value, properties, 0));

    // A non-empty alignment replaces "WrapText=". If neither is given, no wrap record is written.
    const char *wrapValue = alignment && *alignment ? alignment : (wrapGiven ? wrap : nullptr);
    if (wrapValue) keep(WriteWrap(wrapValue, true, writer));

    if (!inLine) {
        // The class changes only now, after the background path has returned, so a background with
        // a file path keeps the class it had. In-line images skip this step because their own
        // records are already in the construct.
        if (fileHint) ref.resourceClass = kFileHintClass;
        keep(WriteImageReference(SIG_CD_RESOURCE, ref, writer));
    }

    const bool hasHspace = hspace && *hspace, hasVspace = vspace && *vspace;
    if ((properties && stristr(properties, "ImageHTML")) || hasHspace || hasVspace) {
        std::string other;
        // An hspace of "5" adds "hspace='5' ", where the closing blank separates it from the next
        // attribute. The length limit keeps an overlong argument from swelling the record.
        if (hasHspace) other += "hspace='" + std::string(hspace, strnlen(hspace, PROPERTY_VALUE_MAX)) + "' ";
        if (hasVspace) other += "vspace='" + std::string(vspace, strnlen(vspace, PROPERTY_VALUE_MAX)) + "' ";
        keep(WriteImageHtmlIdName(properties, other, writer));
    }
    keep(GenerateCDEnd(SIG_CD_GRAPHIC, kGraphicVersion, writer));
    return keep.status;
}
