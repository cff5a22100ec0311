// Image resources as a message carries them: the renderer of the text/html part refers
// to a resource by "cid:" only when the message will carry a part for it.
#pragma once

#include "toolkit/api/rtitem.h"
#include "toolkit/records/record_storage.h"

// True when the resource record names an image resource that the related section of a
// message of this item writes as a part: a resource of a known image kind (not a bitmap
// or vector image) found with data in the database the record chooses.
bool ImageResourceAvailable(TavixRTItem *item, const record_storage *node, TavixCollection *collection, WORD dbSlot);
