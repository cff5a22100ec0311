// Archives kept as note attachments, and attachments written into archives.
#include <strings.h>

#include <cstring>
#include <vector>

#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

// Moves bytes between note attachments and a zipstorage. Loading and adding both find the
// attachment item first, then read its whole content into a vector, and only then touch the
// archive. Saving goes the other way and hands the archive's memory buffer to a new attachment.
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;

// Entries that are compressed already (named *.zip or *.gz) are stored, not deflated again.
bool AlreadyCompressed(const char *name) {
    size_t n = std::strlen(name);
    // The length tests keep the pointer from landing before the start of a short name.
    return (n >= 4 && strcasecmp(name + n - 4, ".zip") == 0) || (n >= 3 && strcasecmp(name + n - 3, ".gz") == 0);
}

}  // namespace

STATUS ReadZipFileFromAttachment(zipstorage *archive, NOTEHANDLE note, const char *name) {
    if (!archive || !note || !name || !*name) return kFailed;
    size_t nameLength = std::strlen(name);
    // The look-up takes a WORD length, so a longer name is refused rather than cut.
    if (nameLength > 0xFFFF) return kFailed;
    BLOCKID item;
    FILEOBJECT object;
    STATUS status = FindAttachmentItem(note, name, WORD(nameLength), &item, &object);
    if (status) return status;
    std::vector<BYTE> content;
    status = ReadAttachmentContent(note, name, item, object, &content);
    if (status) return status;
    if (content.empty() || !archive->ReleaseBufferForReading()) return kFailed;
    // The old buffer goes only once the new content is read and known not to be empty; if the
    // allocation below fails, the archive is left with no buffer.
    archive->FreeBuffer();
    archive->buffer = TavixAllocatePtr(archive->session, __LINE__, "tavixzip", int(content.size()), 0);
    if (!archive->buffer) return kNoMemory;
    std::memcpy(archive->buffer, content.data(), content.size());
    // Capacity equals length, so a write past the end must first grow the buffer.
    archive->length = archive->capacity = content.size();
    archive->position = archive->buffer;
    archive->error = 0;
    archive->created = object.FileCreated;
    archive->modified = object.FileModified;
    return 0;
}

STATUS SaveZipFileToAttachment(zipstorage *archive, DBHANDLE db, NOTEHANDLE note, const char *name) {
    if (!archive) return kFailed;
    // Nothing is attached for an archive on disk, yet the result is 0: success here does not prove
    // that an attachment exists.
    if (archive->on_disk) return 0;
    if (!archive->buffer || archive->length == 0 || archive->length > 0xFFFFFFFFu || !name || !*name) return kFailed;
    return CreateAttachmentBackendFromBuffer(db, note, name, archive->buffer, DWORD(archive->length));
}

STATUS ExtractFileToZip(NOTEHANDLE note, const char *attachmentName, const char *entryName, zipstorage *archive,
                        int remove) {
    if (!note || !attachmentName || !archive) return kFailed;
    size_t nameLength = std::strlen(attachmentName);
    if (nameLength > 0xFFFF) return kFailed;
    BLOCKID item;
    FILEOBJECT object;
    STATUS status = FindAttachmentItem(note, attachmentName, WORD(nameLength), &item, &object);
    if (status) return status;
    std::vector<BYTE> content;
    status = ReadAttachmentContent(note, attachmentName, item, object, &content);
    if (status) return status;
    const char *entry = entryName && *entryName ? entryName : attachmentName;
    // The zip status is not the result: the read decides it.
    static const BYTE kNothing = 0;
    // Opens and closes the entry in one call. An empty vector may give a null pointer, hence
    // kNothing with length 0. Storing is decided by the entry's name, not the attachment's: a.zip
    // added as a.bin is deflated.
    TavixAddToZipFile(archive, entry, content.empty() ? &kNothing : content.data(), DWORD(content.size()), 1, 1,
                      AlreadyCompressed(entry));
    if (remove) NSFItemDeleteByBLOCKID(note, item);
    return 0;
}
