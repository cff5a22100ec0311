// The file hotspots of a body as the related and mixed sections of a message see them.
#include "render/mime/mime_attachments.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/chunk/record_view.h"
#include "toolkit/session/helper_text.h"
#include "zvp/cdrecords.h"

bool IsAttachmentHotspot(const record_storage *node) {
    if (node->signature != SIG_CD_HOTSPOTBEGIN) return false;
    const WORD type = NodeWord(node, offsetof(CDHOTSPOTBEGIN, Type));
    return (type == HOTSPOTREC_TYPE_FILE || type == 10) && NodeWord(node, offsetof(CDHOTSPOTBEGIN, DataLength));
}

bool AttachmentHotspotNames(const record_storage *node, char *stored, char *display, size_t size) {
    stored[0] = display[0] = '\0';
    const DWORD start = sizeof(CDHOTSPOTBEGIN);
    if (node->length <= start) return false;
    // The data ends where the record does, whatever its length word says.
    const DWORD available = std::min<DWORD>(NodeWord(node, offsetof(CDHOTSPOTBEGIN, DataLength)), node->length - start);
    const char *data = reinterpret_cast<const char *>(node->data) + start;
    const size_t storedLength = strnlen(data, available);
    zvhelpers::CopyBounded(stored, size, std::string_view(data, storedLength));
    if (storedLength + 1 < available) {
        const char *second = data + storedLength + 1;
        zvhelpers::CopyBounded(display, size, std::string_view(second, strnlen(second, available - storedLength - 1)));
    }
    return stored[0] != '\0';
}

void MarkAttachmentShown(attachment_info *chain, const char *stored) {
    for (attachment_info *a = chain; a; a = a->next)
        if (std::strcmp(a->stored_name, stored) == 0) {
            a->flag = 1;
            return;
        }
}
