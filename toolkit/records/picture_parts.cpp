// Records shared by the picture, background and border-image generators: references to
// named images, captions, wrapping and the HTML attributes of a picture.
#include "toolkit/records/picture_parts.h"

#include <cstring>
#include <strings.h>

#include "toolkit/records/colors.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

using zvwriter::Put16;
using zvwriter::Put32;

namespace zvgen {

namespace {

// These sizes count the whole fixed part, signature included, so variable data appended to a
// record starts at exactly this offset.
constexpr size_t kResourceFixed = 28;
constexpr size_t kCaptionFixed = 32;
constexpr size_t kIdNameFixed = 26;
constexpr WORD kFloatLeft = 1, kFloatRight = 2;
constexpr WORD kAlignTop = 2, kAlignMiddle = 1, kAlignBottom = 5;

// Only the prefix is compared, so "WRAP_AROUND" also matches "WRAP"; callers must exclude or test
// the longer word themselves.
bool StartsWith(const char *value, const char *prefix) {
    return strncasecmp(value, prefix, std::strlen(prefix)) == 0;
}

// The length fields are 16 bits wide, so the count is exact up to 65,535 bytes.
WORD Length16(std::string_view text) { return static_cast<WORD>(text.size()); }

STATUS WriteWordRecord(WORD signature, WORD value, writer_context *writer) {
    Record r = NewRecord(signature, 4);
    Put16(r.data() + 2, value);
    return WriteEven(r, signature, writer);
}

}  // namespace

STATUS WriteImageReference(WORD signature, const ImageReference &ref, writer_context *writer) {
    Record r = NewRecord(signature, kResourceFixed);
    Put32(r.data() + 4, ref.flags);
    Put16(r.data() + 8, ref.type);
    Put16(r.data() + 10, ref.resourceClass);
    // The lengths are stored as name, server, file, but the data follows as server, file, replica
    // id, name. A reader finds the name by skipping the two hints, so neither order can change
    // alone.
    Put16(r.data() + 12, Length16(ref.name));
    Put16(r.data() + 14, Length16(ref.server));
    Put16(r.data() + 16, Length16(ref.file));
    Append(r, ref.server);
    Append(r, ref.file);
    if (ref.withReplica) {
        const size_t at = r.size();
        r.resize(at + sizeof ref.replica);
        // The address is taken again from the offset because the resize may have moved the buffer.
        std::memcpy(r.data() + at, &ref.replica, sizeof ref.replica);
    }
    Append(r, ref.name);
    return WriteEven(r, signature, writer);
}

STATUS WriteCaption(chunk_context *context, std::string_view text, const char *properties, WORD colorFlags) {
    if (text.empty()) return NOERROR;
    Record r = NewRecord(SIG_CD_CAPTION, kCaptionFixed);
    Put16(r.data() + 4, Length16(text));
    char value[PROPERTY_VALUE_MAX + 1];
    // Any other value leaves the position byte as NewRecord made it.
    if (ExtractProperty(properties, "CaptionPosition=", value)) {
        if (StartsWith(value, "Center")) r[6] = 1;
        else if (StartsWith(value, "Bottom")) r[6] = 0;
    }
    FONTID font = FONT_MAKE(0, 0, 0, 10);
    if (ExtractProperty(properties, "CaptionFont=", value)) {
        DWORD rgb = 0;
        if (ApplyFontText(context, value, &font, &rgb) == NOERROR) {
            // An rgb of 0 means that the font text gave no RGB colour, so the palette index
            // decides.
            if (rgb == 0 && FONT_COLOR(font) <= 15) rgb = RGB_TABLE[FONT_COLOR(font)];
            // The index test lets a palette colour whose RGB value is 0 still count as a colour.
            // The value is stored low byte first: 0x336699 puts 0x99 at 14, 0x66 at 15 and 0x33 at
            // 16.
            if (rgb != 0 || FONT_COLOR(font) <= 15) {
                colorFlags = COLOR_VALUE_FLAGS_ISRGB;
                r[14] = static_cast<BYTE>(rgb);
                r[15] = static_cast<BYTE>(rgb >> 8);
                r[16] = static_cast<BYTE>(rgb >> 16);
            }
        }
    }
    // Font and flags are stored last because "CaptionFont=" may have changed both.
    std::memcpy(r.data() + 8, &font, sizeof font);
    Put16(r.data() + 12, colorFlags);
    Append(r, text);
    return WriteEven(r, SIG_CD_CAPTION, &context->writer);
}

// This includes "WRAP_AROUND", although WriteWrap turns that value into an alignment, not a float.
bool WrapsText(const char *value) { return value && StartsWith(value, "WRAP"); }

STATUS WriteWrap(const char *value, bool htmlWords, writer_context *writer) {
    if (!value) return NOERROR;
    const bool around = StartsWith(value, "WRAP_AROUND");
    const bool left = htmlWords && strcasecmp(value, "left") == 0;
    const bool right = htmlWords && strcasecmp(value, "right") == 0;
    // Floats are decided first, and "left" and "right" must be the entire value, while the
    // alignment words below may stand anywhere in it.
    if (left || right || (WrapsText(value) && !around)) {
        WORD side = 0;
        if (left || StartsWith(value, "WRAP_FLOAT_LEFT")) side = kFloatLeft;
        else if (right || StartsWith(value, "WRAP_FLOAT_RIGHT")) side = kFloatRight;
        return WriteWordRecord(SIG_CD_FLOAT, side, writer);
    }
    const bool htmlAlign =
        htmlWords && (stristr(value, "top") || stristr(value, "middle") || stristr(value, "bottom"));
    if (!StartsWith(value, "ALIGN") && !around && !htmlAlign) return NOERROR;
    WORD alignment = 0;
    // The prefixes go before the HTML words. "ALIGN_MIDDLE" matches no prefix here, so it gives 1
    // through "middle" with htmlWords and 0 without.
    if (StartsWith(value, "ALIGN_TOP") || around) alignment = kAlignTop;
    else if (StartsWith(value, "ALIGN_CENTER")) alignment = kAlignMiddle;
    else if (StartsWith(value, "ALIGN_BOTTOM")) alignment = kAlignBottom;
    else if (htmlWords && stristr(value, "top")) alignment = kAlignTop;
    else if (htmlWords && stristr(value, "middle")) alignment = kAlignMiddle;
    else if (htmlWords && stristr(value, "bottom")) alignment = kAlignBottom;
    return WriteWordRecord(SIG_CD_VERTICALALIGN, alignment, writer);
}

// The character after the key is the delimiter: ImageHTMLID="logo" and ImageHTMLID=|logo| both
// give logo. The view points into properties, which must outlive it.
std::string_view DelimitedValue(const char *properties, const char *key) {
    const char *at = properties ? stristr(properties, key) : nullptr;
    if (!at) return {};
    const char *open = at + std::strlen(key);
    // A key at the very end has no delimiter, and searching from open + 1 would read past the NUL.
    if (!*open) return {};
    const char *close = std::strchr(open + 1, *open);
    if (!close || close == open + 1) return {};
    return std::string_view(open + 1, static_cast<size_t>(close - open - 1));
}

STATUS WriteImageHtmlIdName(const char *properties, std::string_view defaultOther, writer_context *writer) {
    // The order fixes both the length slots and the order of the data; index 4 must stay the
    // other-attributes key, which the loop tests by number.
    static const char *const kKeys[6] = {"ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
                                         "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
    Record r = NewRecord(SIG_CD_IDNAME, kIdNameFixed);
    for (int k = 0; k < 6; ++k) {
        std::string_view value = DelimitedValue(properties, kKeys[k]);
        if (k == 4 && value.empty()) value = defaultOther;
        // Slot k lies at 4 + 2k, so the name's length is at 14. An absent value stores 0 and adds
        // no data, and the record is written even if all six are absent.
        Put16(r.data() + 4 + 2 * k, Length16(value));
        Append(r, value);
    }
    return WriteEven(r, SIG_CD_IDNAME, writer);
}

}  // namespace zvgen
