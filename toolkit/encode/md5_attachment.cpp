// Digests of attachments: a file as extracted, and the image bytes of an attached file of
// rich-text records.
#include <cstring>

#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/md5.h"
#include "toolkit/records/cd_storage_reader.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

// Streams an attachment through an md5_context that lives on the stack for one digest. Each of the
// three entry points prepares the context, lets an extraction callback feed it, and finalises only
// on status 0, so output stays untouched after a failed extraction. Plain files go straight into
// the digest; record files pass through cdstorage::ReadFragment, which is handed
// MD5RecordFromCDData to pick out the image bytes.
constexpr STATUS kFailed = 257;
constexpr const char *kFileTag = "rtproc2.cpp";

// Walks to the named attachment and feeds what the extraction hands over to `callback`.
// 1028 when the note holds no such attachment.
STATUS FeedAttachment(NOTEHANDLE note, const char *name, ENCRYPTION_KEY *key, md5_context *context,
                      NOTEEXTRACTCALLBACK callback) {
    BLOCKID item;
    // The cap keeps the cast to WORD from wrapping: a longer name is looked up with length 65535.
    STATUS status = FindAttachmentItem(note, name, WORD(strnlen(name, 0xFFFF)), &item, nullptr);
    if (status == ERR_ITEM_NOT_FOUND) return ERR_NOT_FOUND;
    if (status) return status;
    return NSFNoteExtractWithCallback(note, item, key, 0, callback, context);
}

}  // namespace

STATUS MD5HashFromAttachment_Fragment(const BYTE *data, DWORD length, void *context) {
    return MD5HashProcessPartial(static_cast<md5_context *>(context), data, length);
}

STATUS MD5RecordFromCDData(md5_context *context, const BYTE **position, DWORD *bytesLeft) {
    if (!context) return kFailed;
    WORD signature;
    DWORD length, padded;
    if (STATUS status = cdstorage::WholeRecordAt(position, bytesLeft, &signature, &length, &padded)) return status;
    const BYTE *p = *position;
    // The size test also keeps the subtraction below from wrapping; a shorter segment is passed
    // over undigested.
    if (signature == SIG_CD_IMAGESEGMENT && length >= sizeof(CDIMAGESEGMENT)) {
        WORD dataSize;
        // Copied out because the record may lie at an address not aligned for a WORD.
        std::memcpy(&dataSize, p + offsetof(CDIMAGESEGMENT, DataSize), sizeof dataSize);
        // A DataSize beyond the record is cut to what the record holds: 150 claimed with 100 bytes
        // after the fixed part digests 100.
        if (dataSize > length - sizeof(CDIMAGESEGMENT)) dataSize = WORD(length - sizeof(CDIMAGESEGMENT));
        MD5HashProcessPartial(context, p + sizeof(CDIMAGESEGMENT), dataSize);
    }
    // Every record is charged at its padded size, image or not, in step with position and
    // bytesLeft.
    context->item_bytes_left = WORD(context->item_bytes_left - padded);
    *position = p + padded;
    *bytesLeft -= padded;
    return 0;
}

STATUS MD5HashFromCDStorage_Fragment(const BYTE *data, DWORD length, void *context) {
    auto *c = static_cast<md5_context *>(context);
    return cdstorage::ReadFragment(c, data, length, MD5RecordFromCDData, kFileTag);
}

STATUS MD5HashFromAttachment(NOTEHANDLE note, char *output, const char *name, ENCRYPTION_KEY *key) {
    if (!name || !output) return kFailed;
    md5_context context;
    MD5HashPrepare(&context);
    STATUS status = FeedAttachment(note, name, key, &context, MD5HashFromAttachment_Fragment);
    return status ? status : MD5HashFinalize(&context, output);
}

STATUS MD5HashFromAttachmentItem(NOTEHANDLE note, BLOCKID item, char *output, ENCRYPTION_KEY *key) {
    if (!output) return kFailed;
    md5_context context;
    MD5HashPrepare(&context);
    STATUS status = NSFNoteExtractWithCallback(note, item, key, 0, MD5HashFromAttachment_Fragment, &context);
    return status ? status : MD5HashFinalize(&context, output);
}

STATUS MD5HashFromCDStorage(NOTEHANDLE note, char *output, const char *name) {
    if (!name || !output) return kFailed;
    md5_context context;
    MD5HashPrepare(&context);
    // Must follow MD5HashPrepare, which would zero it again.
    context.header_pending = 1;
    STATUS status = FeedAttachment(note, name, nullptr, &context, MD5HashFromCDStorage_Fragment);
    // A file that ends before its last item is damaged: no digest of part of an image.
    if (status == NOERROR && !cdstorage::Complete(&context)) status = kFailed;
    // Runs on failure too, but only after Complete has examined the reader's state.
    cdstorage::Release(&context);
    return status ? status : MD5HashFinalize(&context, output);
}
