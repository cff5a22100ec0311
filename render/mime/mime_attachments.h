// The file hotspots of a body as the related and mixed sections of a message see them:
// which records are hotspots of attachments, the names their data holds, and the marks
// on the item's attachment chain that keep a shown attachment from being sent twice.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/record_storage.h"

// True for a hotspot begin record of an attachment (type 4 or 10) that carries data.
bool IsAttachmentHotspot(const record_storage *node);
// The stored name (first NUL-ended text of the hotspot's data) and the display name (the
// second, empty when absent), whole. False without a stored name.
bool AttachmentHotspotNames(const record_storage *node, std::string *stored, std::string *display);
// The item's attachment chain, built once per conversion, as a walk of the body's file
// hotspots reaches it. A note may hold several attachments of one name, and then as many
// hotspots show them: the n-th hotspot of a stored name in a walk stands for the n-th of
// the entries alike to its name in the look-up's order (AlikeAttachments: those of exactly
// the name first) and is found by that name and number n; a hotspot past the last of them
// stands for the first again (number 1). An entry no hotspot shows is found by its own
// stored name and its number among the entries of exactly that name. Each entry also has
// its place among the entries alike to its name in item order: a reader that takes the
// first of a name reaches only the first, and the file name of a later one starts from its
// place (NumberedFileName).
class AttachmentMarks {
public:
    void Build(attachment_info *chain);
    // A walk of the body starts: its first hotspot of each name is the first again.
    void StartWalk();
    // Marks as shown the chain entry the next hotspot of that stored name stands for, and
    // returns it with the number that finds it by that name (*number, when given); NULL
    // when no entry is alike to the name (*number is then left as it is).
    attachment_info *MarkShown(const std::string &stored, unsigned *number = nullptr);
    // The number that finds the entry by its own stored name, from 1.
    unsigned Number(const attachment_info *entry) const;
    // The entry's place among the entries alike to its name, in item order, from 1.
    unsigned Place(const attachment_info *entry) const;

private:
    struct alike_entries {
        AlikeAttachments names;
        std::vector<attachment_info *> entries;  // in chain order
    };
    std::unordered_map<std::string, alike_entries> alike_;  // by folded name
    std::unordered_map<std::string, unsigned> shown_;  // hotspots of each stored name met in this walk
    struct numbers {
        unsigned own = 1;
        unsigned place = 1;
    };
    std::unordered_map<const attachment_info *, numbers> numbers_;
};
