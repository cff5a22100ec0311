// One walk over a note's "$FILE" items, kept as a map from folded stored names.
#include "toolkit/encode/attachment_index.h"

#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/charsets.h"
#include "zvp/status.h"

namespace {

char FoldedLetter(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

}  // namespace

std::string FoldedAttachmentName(std::string_view name) {
    const BYTE *lengths = LmbcsCharLengths();
    std::string folded(name);
    for (size_t i = 0; i < folded.size(); i += lengths[static_cast<unsigned char>(folded[i])])
        folded[i] = FoldedLetter(folded[i]);  // a group byte is no letter: only one-byte characters fold
    return folded;
}

bool SameAttachmentName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const BYTE *lengths = LmbcsCharLengths();
    for (size_t i = 0; i < a.size();) {
        const size_t n = lengths[static_cast<unsigned char>(a[i])];
        if (n == 1) {
            if (FoldedLetter(a[i]) != FoldedLetter(b[i])) return false;
        } else if (a.substr(i, n) != b.substr(i, n)) {
            return false;
        }
        i += n;
    }
    return true;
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
        if (cursor.valid())
            byName_[FoldedAttachmentName(cursor.name())].push_back(
                Entry{cursor.item(), cursor.object(), std::string(cursor.name())});
    status_ = cursor.status();
}

STATUS AttachmentIndex::Find(std::string_view name, unsigned number, BLOCKID *item, FILEOBJECT *object) const {
    const auto at = byName_.find(FoldedAttachmentName(name));
    if (at == byName_.end() || number < 1 || number > at->second.size()) return status_;
    const std::vector<Entry> &alike = at->second;
    const Entry *entry = &alike[number - 1];
    // The first: the attachment of exactly the name, else the first alike but for case.
    if (number == 1)
        for (const Entry &e : alike)
            if (e.name == name) {
                entry = &e;
                break;
            }
    if (item) *item = entry->item;
    if (object) *object = entry->object;
    return NOERROR;
}
