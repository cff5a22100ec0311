// One walk over a note's "$FILE" items, kept as a map from folded stored names.
#include "toolkit/encode/attachment_index.h"

#include "toolkit/encode/attachment_backend.h"
#include "zvp/status.h"

namespace {

// Names compare as FindAttachmentItem compares them: ASCII letters without regard to case,
// every other byte as it is.
std::string FoldedName(std::string_view name) {
    std::string folded(name);
    for (char &ch : folded)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return folded;
}

}  // namespace

AttachmentIndex::AttachmentIndex(NOTEHANDLE note) {
    AttachmentCursor cursor(note);
    while (cursor.Next())
        if (cursor.valid()) byName_.try_emplace(FoldedName(cursor.name()), Entry{cursor.item(), cursor.object()});
    status_ = cursor.status();
}

STATUS AttachmentIndex::Find(std::string_view name, BLOCKID *item, FILEOBJECT *object) const {
    const auto at = byName_.find(FoldedName(name));
    if (at == byName_.end()) return status_;
    if (item) *item = at->second.item;
    if (object) *object = at->second.object;
    return NOERROR;
}
