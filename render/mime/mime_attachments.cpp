// The file hotspots of a body as the related and mixed sections of a message see them.
#include "render/mime/mime_attachments.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_index.h"
#include "zvp/cdrecords.h"

bool IsAttachmentHotspot(const record_storage *node) {
    if (node->signature != SIG_CD_HOTSPOTBEGIN) return false;
    const WORD type = NodeWord(node, offsetof(CDHOTSPOTBEGIN, Type));
    return (type == HOTSPOTREC_TYPE_FILE || type == 10) && NodeWord(node, offsetof(CDHOTSPOTBEGIN, DataLength));
}

bool AttachmentHotspotNames(const record_storage *node, std::string *stored, std::string *display) {
    stored->clear();
    display->clear();
    const DWORD start = sizeof(CDHOTSPOTBEGIN);
    // Equal lengths mean no data follows the fixed part. Returning here also keeps the unsigned
    // subtraction below from wrapping.
    if (node->length <= start) return false;
    // The data ends where the record does, whatever its length word says.
    const DWORD available = std::min<DWORD>(NodeWord(node, offsetof(CDHOTSPOTBEGIN, DataLength)), node->length - start);
    const char *data = reinterpret_cast<const char *>(node->data) + start;
    const size_t storedLength = strnlen(data, available);
    stored->assign(data, storedLength);
    // For 12 bytes holding a.txt, NUL, b.txt, NUL, storedLength is 5 and the display name starts
    // at offset 6 with 6 bytes left to search. Without a first NUL, storedLength equals available
    // and display stays empty.
    if (storedLength + 1 < available) {
        const char *second = data + storedLength + 1;
        display->assign(second, strnlen(second, available - storedLength - 1));
    }
    return !stored->empty();
}

void AttachmentMarks::Build(attachment_info *chain) {
    alike_.clear();
    shown_.clear();
    numbers_.clear();
    for (attachment_info *a = chain; a; a = a->next) {
        alike_entries &alike = alike_[FoldedAttachmentName(a->stored_name)];
        alike.entries.push_back(a);
        // Each Add is paired with a push_back, so an index from names.Find also fits entries. The
        // size is read after the push, which gives a group's first entry place 1.
        numbers_[a] = numbers{alike.names.Add(a->stored_name), static_cast<unsigned>(alike.entries.size())};
    }
}

void AttachmentMarks::StartWalk() { shown_.clear(); }

attachment_info *AttachmentMarks::MarkShown(const std::string &stored, unsigned *number) {
    const auto at = alike_.find(FoldedAttachmentName(stored));
    if (at == alike_.end()) return nullptr;
    const alike_entries &alike = at->second;
    // Counts go by the exact stored name, not the folded one, so two spellings within one group
    // each start at 1.
    unsigned n = ++shown_[stored];
    size_t found = alike.names.Find(stored, n);
    // A result equal to the entry count means there is no n-th match. With two entries, a third
    // hotspot counts 3, misses and is looked up again as 1, while shown_ keeps 3.
    if (found == alike.entries.size()) found = alike.names.Find(stored, n = 1);
    attachment_info *entry = alike.entries[found];
    entry->flag = 1;
    if (number) *number = n;
    return entry;
}

unsigned AttachmentMarks::Number(const attachment_info *entry) const {
    const auto at = numbers_.find(entry);
    // An entry that Build did not meet gets 1, the same as the struct's default.
    return at == numbers_.end() ? 1 : at->second.own;
}

unsigned AttachmentMarks::Place(const attachment_info *entry) const {
    const auto at = numbers_.find(entry);
    return at == numbers_.end() ? 1 : at->second.place;
}
