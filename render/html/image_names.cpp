// The words of an image type and the content id of a picture in MIME output.
#include "render/html/image_names.h"

#include <cctype>
#include <cstdio>

#include "zvp/cdrecords.h"

image_kind ImageKindOf(WORD imageType) {
    if (imageType == CDIMAGETYPE_GIF) return {"gif", "gif", "GIF", 1};
    if (imageType == CDIMAGETYPE_PNG) return {"png", "png", "PNG", 3};
    return {"jpeg", "jpg", "JPEG", 2};
}

void FormatImageContentId(char *id, size_t size, WORD imageType, DWORD itemIndex, DWORD offset,
                          const char *noteHalf) {
    if (!id || size == 0) return;
    std::snprintf(id, size, "_%d_%.6u%.6X%.16s", ImageKindOf(imageType).content_number,
                  static_cast<unsigned>(itemIndex), static_cast<unsigned>(offset), noteHalf ? noteHalf : "");
    for (char *p = id; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}
