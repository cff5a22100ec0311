// The attachment chain: a note's user attachments with their names in the output
// character set, as the renderers list them.
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

#include "render/mime/charsets.h"
#include "toolkit/encode/attachments.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;

void Convert(ZADLsiSession *session, const char *text, char *out, WORD charset) {
    out[0] = '\0';
    ConvertFromLMBCS(session, text, 0xFFFF, out, 256, charset, 1);
}

// The stored name without a ".nnn" just before its extension (picture.001.gif ->
// picture.gif); false when it has no such part.
bool StripNumberedPart(std::string_view name, char *out) {
    size_t last = name.rfind('.');
    if (last == std::string_view::npos || last < 4) return false;
    size_t before = last - 4;
    if (name[before] != '.') return false;
    for (size_t i = before + 1; i < last; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    std::memcpy(out, name.data(), before);
    std::memcpy(out + before, name.data() + last, name.size() - last);
    out[name.size() - 4] = '\0';
    return true;
}

}  // namespace

STATUS CreateAttachmentChain(ZADLsiSession *session, NOTEHANDLE note, WORD charset, attachment_info **chain,
                             int strip) {
    if (!chain) return kFailed;
    *chain = nullptr;
    attachment_info *first = nullptr, *last = nullptr;
    STATUS status = 0;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.locked()) {
            status = kNoMemory;
            break;
        }
        if (!cursor.valid()) continue;
        std::string_view name = cursor.name();
        if (IsSystemAttachmentName(name.data(), name.size())) continue;
        if (IsEmptyAttachment(cursor.object(), name.data(), name.size())) {
            BLOCKID item = cursor.item();
            cursor.Unlock();
            NSFNoteDetachFile(note, item);
            continue;
        }
        auto *node = new (std::nothrow) attachment_info{};
        if (!node) {
            status = kNoMemory;
            break;
        }
        size_t n = name.size() < ATTACHMENT_NAME_MAX ? name.size() : ATTACHMENT_NAME_MAX;
        std::memcpy(node->stored_name, name.data(), n);
        node->stored_name[n] = '\0';
        Convert(session, node->stored_name, node->stored_name_converted, charset);
        if (strip) {
            if (std::strlen(node->stored_name_converted) > 5 &&
                StripNumberedPart(std::string_view(node->stored_name, n), node->display_name)) {
                Convert(session, node->display_name, node->display_name_converted, charset);
            } else {
                std::memcpy(node->display_name, node->stored_name, sizeof node->display_name);
                std::memcpy(node->display_name_converted, node->stored_name_converted,
                            sizeof node->display_name_converted);
            }
        }
        if (last) last->next = node;
        else first = node;
        last = node;
    }
    if (!status && cursor.status() != ERR_ITEM_NOT_FOUND) status = cursor.status();
    if (status) {
        FreeAttachmentChain(first);  // no half chain for the caller to lose
        return status;
    }
    *chain = first;
    return 0;
}

void FreeAttachmentChain(attachment_info *chain) {
    while (chain) {
        attachment_info *next = chain->next;
        delete chain;
        chain = next;
    }
}
