// The words of an image type, the URL start of files beside the output and the content id
// of a picture in MIME output.
#include "render/html/image_names.h"

#include <algorithm>
#include <cstring>

#include "toolkit/session/render_options.h"
#include "zvp/cdrecords.h"

image_url_start ImageUrlStart(const xml_properties *ctx) {
    image_url_start u = {"", ctx->image_url_directory ? ctx->image_url_directory : "", ""};
    if (u.directory[0] && u.directory[1] == ':') u.file = "file://";
    if (*u.directory) u.slash = "/";
    return u;
}

image_kind ImageKindOf(WORD imageType) {
    if (imageType == CDIMAGETYPE_GIF) return {"gif", "gif", "GIF", 1};
    if (imageType == CDIMAGETYPE_PNG) return {"png", "png", "PNG", 3};
    return {"jpeg", "jpg", "JPEG", 2};
}

namespace {

// The digits of value in base 10 or 16 (upper case), at least `width` of them (zero-padded
// on the left), written backwards from `end`; returns where they start.
char *DigitsBefore(char *end, DWORD value, unsigned base, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    do {
        *--end = kDigits[value % base];
        value /= base;
        --width;
    } while (value || width > 0);
    return end;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void FormatImageContentId(char *id, size_t size, WORD imageType, DWORD itemIndex, DWORD offset,
                          const char *noteHalf) {
    if (!id || size == 0) return;
    // Built from its pieces (a call of this runs per picture and per MIME part): "_", the
    // kind's number, "_", the item index in at least 6 decimal digits, the offset in at
    // least 6 upper-case hexadecimal digits, then up to 16 characters of the note half.
    char text[48];
    char *at = text;
    *at++ = '_';
    char digits[12];
    char *end = digits + sizeof digits;
    char *from = DigitsBefore(end, static_cast<DWORD>(ImageKindOf(imageType).content_number), 10, 1);
    at = std::copy(from, end, at);
    *at++ = '_';
    from = DigitsBefore(end, itemIndex, 10, 6);
    at = std::copy(from, end, at);
    from = DigitsBefore(end, offset, 16, 6);
    at = std::copy(from, end, at);
    const char *half = noteHalf ? noteHalf : "";
    for (const char *n = half; *n && n - half < 16; ++n) *at++ = Upper(*n);
    // Cut to the caller's size as a bounded format would.
    const size_t length = std::min(static_cast<size_t>(at - text), size - 1);
    std::memcpy(id, text, length);
    id[length] = '\0';
}
