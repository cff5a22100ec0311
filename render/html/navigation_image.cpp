// The navigation bar picture of combined collection documents, and the file it is written
// to beside the output.
#include "render/html/navigation_image.h"

#include <cstdio>
#include <cstring>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"

namespace {

constexpr WORD kFailed = 257;
constexpr char kFileName[] = "capsulenavbar.jpg";

}  // namespace

// A 95 x 24 pixel grey progressive JPEG.
const char kNavigationImageBase64[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"
    "AQEBAQEBAQEBAQH/wgALCAAYAF8BAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQAAAAAAAAAAD//EABQQAQAAAAAAAAAAAAAA"
    "AAAAAFD/2gAIAQEAAT8AE//Z";

WORD WriteNavigationImage(xml_properties *ctx) {
    const DWORD textLength = static_cast<DWORD>(std::strlen(kNavigationImageBase64));
    if (ctx->data_image_limit && textLength <= ctx->data_image_limit) return 0;  // placed inline
    BYTE picture[sizeof kNavigationImageBase64];
    const DWORD size = B64ToBinaryL(kNavigationImageBase64, picture, textLength);
    const char *folder = ctx->base_pathname;
    if (ctx->image_directory && ctx->image_directory[0]) {
        folder = ctx->image_directory;
        if (!ctx->image_directory_made && MakeDirectoryIfNecessary(folder)) ctx->image_directory_made = 1;
    }
    char path[1024];
    const int n = std::snprintf(path, sizeof path, "%s/%s", folder, kFileName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return kFailed;
    if (debug_level > 0) AddInLogMessageText("DBG: Saving image to '%s'", 0, path);
    const WORD status = GenerateGraphicFileFromData(path, picture, static_cast<WORD>(size));
    ctx->navigation_image_written = 1;
    return status;
}
