// One walk over a note's "$FILE" items, kept as a map from folded stored names.
#include "toolkit/encode/attachment_index.h"

#include "toolkit/encode/attachment_backend.h"
#include "zvp/status.h"

std::string FoldedAttachmentName(std::string_view name) {
    std::string folded(name);
    for (char &ch : folded)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return folded;
}

std::string NumberedFileName(std::string_view name, unsigned number) {
    if (number <= 1) return std::string(name);
    const size_t last = name.find_last_of('/') + 1;  // 0 without a folder
    const size_t dot = name.rfind('.');
    // A leading dot (".profile") starts the name, not an extension.
    const size_t cut = dot == std::string_view::npos || dot <= last ? name.size() : dot;
    std::string numbered(name.substr(0, cut));
    numbered += '-';
    numbered += std::to_string(number);
    numbered += name.substr(cut);
    return numbered;
}

AttachmentIndex::AttachmentIndex(NOTEHANDLE note) {
    AttachmentCursor cursor(note);
    while (cursor.Next())
        if (cursor.valid()) byName_[FoldedAttachmentName(cursor.name())].push_back(Entry{cursor.item(), cursor.object()});
    status_ = cursor.status();
}

STATUS AttachmentIndex::Find(std::string_view name, unsigned number, BLOCKID *item, FILEOBJECT *object) const {
    const auto at = byName_.find(FoldedAttachmentName(name));
    if (at == byName_.end() || number < 1 || number > at->second.size()) return status_;
    const Entry &entry = at->second[number - 1];
    if (item) *item = entry.item;
    if (object) *object = entry.object;
    return NOERROR;
}
