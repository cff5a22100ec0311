/* Internal to the record generators: the records that pictures, backgrounds and border
 * images share (references to named images, captions, wrapping, HTML attributes). */
#ifndef ZV_TOOLKIT_RECORDS_PICTURE_PARTS_H
#define ZV_TOOLKIT_RECORDS_PICTURE_PARTS_H

#include <string_view>

#include "toolkit/records/generator_support.h"

namespace zvgen {

/* A reference to a named image in the resource record layout. */
struct ImageReference {
    WORD type = CDRESOURCE_TYPE_NAMEDELEMENT;
    WORD resourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
    DWORD flags = 0;
    std::string_view server;
    std::string_view file;
    std::string_view name;
    TIMEDATE replica{};
    bool withReplica = true;  /* false: the name follows the hints directly (stored background) */
};
/* The record (0xFFF6 picture, 0xFF5A background, 0xFF5B border image): 28 fixed bytes,
 * then the server hint, the file hint, the 8-byte replica id and the name. */
STATUS WriteImageReference(WORD signature, const ImageReference &reference, writer_context *writer);

/* A caption record (0xFF76) for a non-empty text: position from "CaptionPosition="
 * (Center 1, Bottom 0), a 10-point font changed by "CaptionFont=", whose colour (the
 * override's RGB colour, else the palette colour of an index up to 15) sets colour flags
 * 1; otherwise the colour flags stay colorFlags. Nothing for an empty text. */
STATUS WriteCaption(chunk_context *context, std::string_view text, const char *properties, WORD colorFlags);

/* The float (0xE0) or vertical alignment (0xDF) record a wrap value asks for:
 * "WRAP..." other than "WRAP_AROUND" floats (WRAP_FLOAT_LEFT 1, WRAP_FLOAT_RIGHT 2, else
 * 0); "ALIGN..." and "WRAP_AROUND" align (ALIGN_TOP and WRAP_AROUND 2, ALIGN_CENTER 1,
 * ALIGN_BOTTOM 5, else 0). With htmlWords also "left" / "right" float (1, 2) and a value
 * holding "top", "middle" or "bottom" aligns (2, 1, 5). Case is ignored. 0 and nothing
 * written for any other value. */
STATUS WriteWrap(const char *value, bool htmlWords, writer_context *writer);
/* A value that starts with "WRAP" (case ignored): the picture spans lines. */
bool WrapsText(const char *value);

/* An IDNAME record (0xFF7A) from "ImageHTMLID=", "ImageHTMLClass=", "ImageHTMLStyle=",
 * "ImageHTMLTitle=", "ImageHTMLOther=" and "ImageHTMLName=": each value runs from the
 * character behind its '=' to the next such character; an empty or unclosed value is
 * absent. Without an other-attributes value, defaultOther is used. */
STATUS WriteImageHtmlIdName(const char *properties, std::string_view defaultOther, writer_context *writer);
/* The value of one such key, or an empty view when it is absent. */
std::string_view DelimitedValue(const char *properties, const char *key);

}  // namespace zvgen

#endif
