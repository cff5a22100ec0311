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

unsigned AlikeAttachments::Add(std::string_view stored) {
    std::vector<size_t> &exact = exact_[std::string(stored)];
    exact.push_back(count_++);
    return static_cast<unsigned>(exact.size());
}

size_t AlikeAttachments::Find(std::string_view name, unsigned number) const {
    const size_t wanted = number ? number - 1 : 0;  // from 0
    const auto at = exact_.find(std::string(name));
    static const std::vector<size_t> kNone;
    const std::vector<size_t> &exact = at == exact_.end() ? kNone : at->second;
    if (wanted < exact.size()) return exact[wanted];
    // The other-th of the rest in item order: its position is `other` plus the number of
    // exact ones before it, the first j with exact[j] - j beyond `other` (exact[j] - j
    // counts the others before exact[j], and never falls).
    const size_t other = wanted - exact.size();
    if (other >= count_ - exact.size()) return count_;
    size_t low = 0, high = exact.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (exact[middle] - middle > other) high = middle;
        else low = middle + 1;
    }
    return other + low;
}

AttachmentIndex::AttachmentIndex(NOTEHANDLE note) {
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        Alike &alike = byName_[FoldedAttachmentName(cursor.name())];
        alike.names.Add(cursor.name());
        alike.entries.push_back(Entry{cursor.item(), cursor.object()});
    }
    status_ = cursor.status();
}

STATUS AttachmentIndex::Find(std::string_view name, unsigned number, BLOCKID *item, FILEOBJECT *object) const {
    const auto at = byName_.find(FoldedAttachmentName(name));
    if (at == byName_.end()) return status_;
    const size_t found = at->second.names.Find(name, number);
    if (found == at->second.entries.size()) return status_;
    const Entry &entry = at->second.entries[found];
    if (item) *item = entry.item;
    if (object) *object = entry.object;
    return NOERROR;
}
