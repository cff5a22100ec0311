// Reaching one entry of an archive being read: through its recorded place in the central
// directory (no search by name), and the checks its directory record must pass before its
// sizes may decide an allocation or a read. Shared by the single-entry and whole-archive
// readers.
#ifndef ZV_TOOLKIT_ENCODE_ZIP_ENTRY_READER_H
#define ZV_TOOLKIT_ENCODE_ZIP_ENTRY_READER_H

#include <unzip.h>

#include <cstdint>

#include "toolkit/encode/zip_storage.h"

namespace tavix_zip {

// Makes the entry current: at its recorded place when the record there still carries its
// name, else the first entry of its name. False when the archive holds none.
bool GoToEntry(unzFile unzip, const zip_item_storage *entry);

// The current entry's uncompressed size, when its directory record is believable for the
// archive: the compressed bytes lie inside it, and the size is no more than the
// compressed bytes can expand to. False for a damaged or hostile record.
bool CurrentEntrySize(const zipstorage *archive, unzFile unzip, uint64_t *size);

}  // namespace tavix_zip

#endif
