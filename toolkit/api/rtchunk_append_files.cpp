// Appending files to a chunk: the records of a file (an image, a text or HTML file, a file
// of CD records), a file attachment shown as a file hotspot, a graphic from a file or a
// URL, and HTML from a file, a package, inline text or the item's own body. The options a
// method passes travel as the call options for the length of its gateway call.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "toolkit/api/call_options.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/attachment_names.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/item.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

enum : WORD { kPabBase = 37, kImport = 2352, kStorageLink = 2438, kHtml = 2448, kAttach = 2812 };

constexpr STATUS kNoMemory = 263;
constexpr STATUS kBadArgument = 1028;
constexpr WORD kBaseCode = 3;
constexpr size_t kPackagePathMax = 256;

using CallOptions = ScopedCallOptions;

bool Is(const char *text, const char *word) { return strcasecmp(text, word) == 0; }

void ClosePackage(_internal_SESS *s) {
    if (!s->html_package) return;
    TavixStopUnzip(s->html_package);
    delete s->html_package;
    s->html_package = nullptr;
}

// The session's HTML package follows the Package= option: kept for the same path, else
// closed, and opened from the path when none is open.
void FollowPackage(ZADLsiSession *session, const char *path, const char *options) {
    _internal_SESS *s = session->priv;
    if (!stristr(options ? options : "", "Package=")) {
        ClosePackage(s);
        return;
    }
    const char *open = s->html_package ? s->html_package->GetZipFilepath() : nullptr;
    if (s->html_package && (!open || !path || strncasecmp(open, path, kPackagePathMax) != 0)) ClosePackage(s);
    if (s->html_package || !path) return;
    auto *package = new (std::nothrow) zipstorage(session);
    if (!package) return;
    if (ReadZipFileFromDisk(package, path) == NOERROR && TavixStartUnzip(package) == 0) {
        TavixCreateZipItemStorage(package, 1);
        s->html_package = package;
    } else {
        delete package;
    }
}

}  // namespace

STATUS TavixRTChunk::AppendImportFile(const char *path, const char *format) {
    AlterRichText(kPabBase, kBaseCode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const WORD base = session->priv->pabid_base;
    status = 0;
    return AlterRichText(kImport, base, 0, 0, 0, path, format, nullptr, nullptr);
}

STATUS TavixRTChunk::AppendFileAttachment(const char *path, const char *attachmentName, DWORD flag,
                                          const char *options) {
    CallOptions call(session, options);
    if (call.failed()) return kNoMemory;
    status = 0;
    return AlterRichText(kAttach, flag, 0, 0, 0, path, attachmentName, nullptr, nullptr);
}

STATUS TavixRTChunk::AppendGraphic(const char *source, const char *path, const char *options) {
    const char *kind = source ? source : "";
    const bool file = !kind[0] || Is(kind, "FILE");
    if (!file && !Is(kind, "URL") && !Is(kind, "ATTACHMENT") && !Is(kind, "BUFFER")) return kBadArgument;
    status = 0;
    if (Is(kind, "URL")) return AlterRichText(kStorageLink, 2, 0, 0, 0, path, options, nullptr, nullptr);
    if (!file) return NOERROR;
    char attach[PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(options, "Attach=", attach) && !Is(attach, "no")) {
        if (!path || !path[0] || !item || !item->Handle) return status = kBadArgument;
        std::string name, base;
        STATUS result = ChooseAttachmentName(session, item->Handle, path, nullptr, false, &name, &base);
        // An image that is not attached must not be shown as a link to a missing file.
        if (!result)
            result = NSFNoteAttachFile(item->Handle, ITEM_NAME_ATTACHMENT,
                                       static_cast<WORD>(std::strlen(ITEM_NAME_ATTACHMENT)), path, name.c_str(), 0);
        if (result) return status = result;
        return AlterRichText(kStorageLink, 1, 0, 0, 0, name.c_str(), options, nullptr, nullptr);
    }
    session->priv->pabid_base = 0;
    CallOptions call(session, options);
    if (call.failed()) return kNoMemory;
    return AlterRichText(kImport, 1, 0, 0, 1, path, nullptr, nullptr, nullptr);
}

STATUS TavixRTChunk::AppendHTML(const char *source, const char *path, const char *options) {
    const char *text = source ? source : "";
    WORD kind;
    if (!text[0] || Is(text, "FILE")) kind = 1;
    else if (Is(text, "URL")) kind = 2;
    else if (Is(text, "BodyContext")) kind = 4;
    else if (strncasecmp(text, "IN", 2) == 0) kind = 3;
    else if (Is(text, "NONE")) kind = 0;
    else return kBadArgument;
    status = 0;
    FollowPackage(session, path, options);
    if (kind == 0 || kind == 2) return status;
    session->priv->pabid_base = 0;
    return AlterRichText(kHtml, kind, 0, 0, 0, path, options, nullptr, nullptr);
}
