// The records that make up one picture of a body, as the related parts of a message and
// the images of a calendar export read them.
#pragma once

#include "toolkit/records/record_storage.h"

// What the records after a graphic hold, up to the next END or text record.
struct picture_records {
    record_storage *header = nullptr;  // last image header (0x7D)
    record_storage *alt = nullptr;     // last alternate text (0xFFCA)
    bool shared_image = false;         // a reference to a shared image resource was seen
};

picture_records ScanPictureRecords(record_storage *graphic);
// True for the alternate text the rich text gives its own link icons ("Notes doclink",
// "Notes viewlink", "Notes dblink", 12 to 14 characters).
bool IsLinkIconAltText(const record_storage *alt);
