// Choosing the name a file is attached under: its own name, or the first free "Att<n>"
// with its extension when the note holds that name already.
#include "toolkit/chunk/attachment_names.h"

#include <cstring>

#include "toolkit/encode/attachments.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr size_t kNameMax = 255;
constexpr size_t kStoredNameSize = 256;  // the look-up's output
constexpr int kLastGeneratedName = 999;

bool NameInUse(NOTEHANDLE note, const std::string &name) {
    char stored[kStoredNameSize];
    return ExternalFileNameFromInternal(note, name.c_str(), 0, stored) == NOERROR;
}

}  // namespace

const char *PathLastPart(const char *path) {
    const char *slash = std::strrchr(path, '\\');
    if (!slash) slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

STATUS ChooseAttachmentName(ZADLsiSession *session, NOTEHANDLE note, const char *path, const char *name, bool reuse,
                            std::string *chosen, std::string *base) {
    const char *source = PathLastPart(name && *name ? name : path);
    base->assign(source, strnlen(source, kNameMax));
    // The extension of the file's own name: a '.' in a folder name is none.
    const char *dot = std::strrchr(PathLastPart(path), '.');
    const std::string extension = dot ? dot : "";
    *chosen = *base;
    if (reuse || !NameInUse(note, *chosen)) return NOERROR;
    for (int n = 0; n <= kLastGeneratedName; ++n) {
        *chosen = "Att" + std::to_string(n) + extension;
        if (!NameInUse(note, *chosen)) return NOERROR;
    }
    // Every name is taken: a second attachment of a name in use would shadow the first.
    AddInLogMessageText("%s: No free attachment name for %s", 0, session ? session->product_name : "", base->c_str());
    chosen->clear();
    return kFailed;
}
