// Storage links: a picture whose image is held outside the body, at a URL or in an
// attachment of the note, with its size, alternate text, caption, wrapping and border.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/picture_parts.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

using namespace zvgen;
using zvwriter::Put16;

namespace {

// Writes a picture whose image stays outside the body as one graphic construct.
// GenerateStorageLink puts the graphic record first, then the link with its target, the size
// header and whichever optional parts the properties ask for. The records go straight to the
// context's writer, so their order in the code is their order in the output.
constexpr WORD kGraphicConstruct = SIG_CD_GRAPHIC;
constexpr WORD kGraphicVersion = 1;
constexpr BYTE kGraphicRecordVersion = 2;
constexpr size_t kStorageLinkFixed = 24;
constexpr WORD kStorageUrl = 4, kStorageAttachment = 1;
constexpr WORD kLoadDeferred = 1, kLoadOther = 2;
constexpr WORD kSourceUrl = 2;
constexpr WORD kDefaultSize = 100;
constexpr WORD kCaptionColorFlags = COLOR_VALUE_FLAGS_SYSTEMCOLOR;

WORD Size(const char *properties, const char *key) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!ExtractProperty(properties, key, value)) return kDefaultSize;
    const long n = std::strtol(value, nullptr, 10);
    // Takes whole numbers from 1 to 65535; "0", "-1" or plain words give 100, the same as a
    // missing key.
    return n > 0 && n <= 0xFFFF ? static_cast<WORD>(n) : kDefaultSize;
}

}  // namespace

STATUS GenerateStorageLink(WORD kind, const char *reference, const char *properties, chunk_context *context) {
    writer_context *writer = &context->writer;
    char value[PROPERTY_VALUE_MAX + 1];
    // An empty text in the item's font comes before the construct begins.
    GenerateCDText("", 0, ItemTemplate(context), writer);
    GenerateCDBegin(kGraphicConstruct, kGraphicVersion, writer);

    char wrap[PROPERTY_VALUE_MAX + 1] = "";
    const bool wrapGiven = ExtractProperty(properties, "WrapText=", wrap);
    Record graphic = NewRecord(SIG_CD_GRAPHIC, sizeof(CDGRAPHIC));
    graphic[26] = kGraphicRecordVersion;
    // wrap is still empty when the key is absent, so the test is valid in either case.
    if (WrapsText(wrap)) graphic[27] = CDGRAPHIC_FLAG_SPANSLINES;
    WriteEven(graphic, SIG_CD_GRAPHIC, writer);

    // The target is cut at 0xFFFF - 64 = 65471 bytes. With the 24 fixed bytes that makes 65495,
    // which still fits a 16-bit length.
    const std::string_view target(reference ? reference : "", reference ? strnlen(reference, 0xFFFF - 64) : 0);
    Record link = NewRecord(SIG_CD_STORAGELINK, kStorageLinkFixed);
    // Kind 2 is a URL; every other kind is stored as an attachment.
    Put16(link.data() + 4, kind == kSourceUrl ? kStorageUrl : kStorageAttachment);
    WORD load = 0;
    // A missing or empty key leaves 0, "Deferred" in any case gives 1 and any other word gives 2.
    if (ExtractProperty(properties, "LoadType=", value) && value[0])
        load = strcasecmp(value, "Deferred") == 0 ? kLoadDeferred : kLoadOther;
    Put16(link.data() + 6, load);
    // The length field has to match the bytes appended right after the fixed part, so both use the
    // already shortened target.
    Put16(link.data() + 10, static_cast<WORD>(target.size()));
    Append(link, target);
    WriteEven(link, SIG_CD_STORAGELINK, writer);

    Record header = NewRecord(SIG_CD_BITMAPHEADER, sizeof(CDBITMAPHEADER));
    Put16(header.data() + 24, Size(properties, "ImageWidth="));
    Put16(header.data() + 26, Size(properties, "ImageHeight="));
    WriteEven(header, SIG_CD_BITMAPHEADER, writer);

    if (ExtractProperty(properties, "AltText=", value) && value[0]) {
        Record alt = NewRecord(SIG_CD_ALTTEXT, sizeof(CDALTTEXT));
        // The buffer is read into again for the caption, so the alternate text has to be written
        // out before that.
        Put16(alt.data() + 4, static_cast<WORD>(std::strlen(value)));
        Append(alt, value);
        WriteEven(alt, SIG_CD_ALTTEXT, writer);
    }
    if (ExtractProperty(properties, "Caption=", value)) WriteCaption(context, value, properties, kCaptionColorFlags);
    if (wrapGiven) WriteWrap(wrap, false, writer);
    if (properties && stristr(properties, "ImageHTML")) WriteImageHtmlIdName(properties, {}, writer);
    // This search respects case, unlike the one for "ImageHTML" above, so "border" in small
    // letters adds no border record.
    if (properties && std::strstr(properties, "Border")) {
        Record border = NewRecord(SIG_CD_BORDERINFO, sizeof(CDBORDERINFO));
        ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO,
                                      reinterpret_cast<CDBORDERINFO *>(border.data()), properties, 1);
        WriteEven(border, SIG_CD_BORDERINFO, writer);
    }
    return GenerateCDEnd(kGraphicConstruct, kGraphicVersion, writer);
}
