// The attachment chain: a note's user attachments with their names in the output
// character set, as the renderers list them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

#include "toolkit/session/charsets.h"
#include "toolkit/encode/attachments.h"
#include "zvp/status.h"

namespace {

// Walks a note's attachments once and links a heap node for each one kept, in item order. System
// names are passed over, and empty attachments are detached from the note on the way unless the
// flags keep them, so the call can change the note. The caller gets the complete chain or a null
// one with a status, and releases it with FreeAttachmentChain.
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;

// The stored name without a ".nnn" just before its extension (picture.001.gif ->
// picture.gif); false when it has no such part.
bool StripNumberedPart(std::string_view name, std::string *out) {
    size_t last = name.rfind('.');
    if (last == std::string_view::npos || last < 4) return false;
    // For picture.001.gif last is 11 and before is 7, which leaves picture and .gif; the test
    // above keeps this subtraction from wrapping.
    size_t before = last - 4;
    if (name[before] != '.') return false;
    for (size_t i = before + 1; i < last; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    *out = std::string(name.substr(0, before)) + std::string(name.substr(last));
    return true;
}

}  // namespace

STATUS CreateAttachmentChain(ZADLsiSession *, NOTEHANDLE note, WORD charset, attachment_info **chain,
                             int flags) {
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
        if (!(flags & ATTACHMENT_CHAIN_KEEP_EMPTY) && IsEmptyAttachment(cursor.object(), name.data(), name.size())) {
            // The item is taken before Unlock, and the attachment stays out of the chain whatever
            // the detach returns.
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
        node->stored_name.assign(name.data(), strnlen(name.data(), name.size()));
        node->stored_name_converted = ConvertFromLMBCSText(node->stored_name, charset);
        if (flags & ATTACHMENT_CHAIN_STRIP) {
            // The length test keeps a name such as .001. from shrinking to a lone dot.
            if (node->stored_name_converted.size() > 5 && StripNumberedPart(node->stored_name, &node->display_name)) {
                node->display_name_converted = ConvertFromLMBCSText(node->display_name, charset);
            } else {
                node->display_name = node->stored_name;
                node->display_name_converted = node->stored_name_converted;
            }
        }
        if (last) last->next = node;
        else first = node;
        last = node;
    }
    // A complete walk ends with ERR_ITEM_NOT_FOUND, so a note without attachments gives 0 and a
    // null chain.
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
        // The link must be read before its node is deleted.
        attachment_info *next = chain->next;
        delete chain;
        chain = next;
    }
}
