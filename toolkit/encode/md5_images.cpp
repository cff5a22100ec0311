// The digest of an image held in records.
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "zvp/cdrecords.h"

// Digests an image run through a 64-byte block, with segment and position carrying the place
// between calls. The last block is cut to left: 100 bytes feed 64, then 36. Running out of
// segments early still finalises.
STATUS MD5HashFromCDRecords(record_storage *node, char *output) {
    DWORD left;
    record_storage *segment;
    if (!output || !ImageRunData(node, &left, &segment)) return 257;
    md5_context context;
    MD5HashPrepare(&context);
    DWORD position = 0;
    BYTE block[64];
    while (left > 0 && segment) {
        DWORD got = GetNextImage64ByteBlock(&segment, &position, block);
        if (got == 0) break;
        if (got > left) got = left;
        MD5HashProcessPartial(&context, block, got);
        left -= got;
    }
    return MD5HashFinalize(&context, output);
}
