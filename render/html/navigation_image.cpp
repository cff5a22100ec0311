// The navigation bar picture of combined collection documents, and the file it is written
// to beside the output.
#include "render/html/navigation_image.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "render/mime/mime_icon_data.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"

namespace {

constexpr WORD kFailed = 257;
constexpr char kFileName[] = "capsulenavbar.jpg";

}  // namespace

const char *NavigationImageBase64() { return MimeBuiltinIcon(MIME_ICON_NAVIGATION_BAR).base64; }

bool NavigationImageInline(DWORD dataImageLimit) {
    return dataImageLimit && std::strlen(NavigationImageBase64()) <= dataImageLimit;
}

WORD WriteNavigationImage(xml_properties *ctx) {
    if (NavigationImageInline(ctx->data_image_limit)) return 0;
    const char *text = NavigationImageBase64();
    const DWORD textLength = static_cast<DWORD>(std::strlen(text));
    std::vector<BYTE> picture(textLength * 3 / 4 + 3);
    const DWORD size = B64ToBinaryL(text, picture.data(), textLength);
    const char *folder = ctx->base_pathname;
    if (ctx->image_directory && ctx->image_directory[0]) {
        folder = ctx->image_directory;
        if (!ctx->image_directory_made && MakeDirectoryIfNecessary(folder)) ctx->image_directory_made = 1;
    }
    // A render into a buffer has no folder beside its output: the picture is the caller's.
    if (!*folder) return 0;
    char path[1024];
    const int n = std::snprintf(path, sizeof path, "%s/%s", folder, kFileName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return kFailed;
    if (debug_level > 0) AddInLogMessageText("DBG: Saving image to '%s'", 0, path);
    const WORD status = GenerateGraphicFileFromData(path, picture.data(), static_cast<WORD>(size));
    ctx->navigation_image_written = 1;
    return status;
}
