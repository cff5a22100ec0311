// The file hotspots of a body as the related and mixed sections of a message see them:
// which records are hotspots of attachments, the names their data holds, and the marks
// on the item's attachment chain that keep a shown attachment from being sent twice.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/encode/attachments.h"
#include "toolkit/records/record_storage.h"

// True for a hotspot begin record of an attachment (type 4 or 10) that carries data.
bool IsAttachmentHotspot(const record_storage *node);
// The stored name (first NUL-ended text of the hotspot's data) and the display name (the
// second, empty when absent), whole. False without a stored name.
bool AttachmentHotspotNames(const record_storage *node, std::string *stored, std::string *display);
// The item's attachment chain by stored name, built once per conversion. A note may hold
// several attachments of one name, and then as many file hotspots show them: the n-th
// hotspot of a stored name in a walk of the body stands for the n-th chain entry of that
// name (exact bytes), and once every one was shown, for the first again. Each entry also
// has its number among the entries whose names the note's look-up takes for one (ASCII case
// ignored): the number that reaches its own "$FILE" item and names it (NumberedFileName).
class AttachmentMarks {
public:
    void Build(attachment_info *chain);
    // A walk of the body starts: its first hotspot of each name is the first again.
    void StartWalk();
    // Marks as shown the chain entry the next hotspot of that stored name stands for, and
    // returns it; NULL when no entry has that name.
    attachment_info *MarkShown(const std::string &stored);
    // The entry's number among those of its name, from 1.
    unsigned Number(const attachment_info *entry) const;

private:
    struct named_entries {
        std::vector<attachment_info *> entries;  // in chain order
        size_t shown = 0;                        // hotspots of the name met in this walk
    };
    std::unordered_map<std::string, named_entries> byName_;
    std::unordered_map<const attachment_info *, unsigned> numbers_;
};
