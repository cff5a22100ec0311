// The file hotspots of a body as the related and mixed sections of a message see them:
// which records are hotspots of attachments, the names their data holds, and the marks
// on the item's attachment chain that keep a shown attachment from being sent twice.
#pragma once

#include <string>

#include "toolkit/encode/attachments.h"
#include "toolkit/records/record_storage.h"

// True for a hotspot begin record of an attachment (type 4 or 10) that carries data.
bool IsAttachmentHotspot(const record_storage *node);
// The stored name (first NUL-ended text of the hotspot's data) and the display name (the
// second, empty when absent), whole. False without a stored name.
bool AttachmentHotspotNames(const record_storage *node, std::string *stored, std::string *display);
// Marks the first chain entry of that stored name as shown in the body.
void MarkAttachmentShown(attachment_info *chain, const std::string &stored);
