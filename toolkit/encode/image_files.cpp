// Image files written from records, bitmaps, image resources and buffers. Each file is
// made anew with mode 0600: a file already at the path is removed first, and the new one
// is created exclusively, so no earlier file, link or mode is inherited.
#include <fcntl.h>
#include <unistd.h>

#include "toolkit/encode/image_resource.h"
#include "toolkit/encode/images.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

int CreateImageFile(const char *path) {
    if (!path || !*path) return -1;
    unlink(path);
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

bool WriteAll(int fd, const BYTE *bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w <= 0) return false;
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

// Writes the data of the segments from the first one on. 0, or 1028.
STATUS WriteSegmentsToFile(const char *path, record_storage *first) {
    int fd = CreateImageFile(path);
    if (fd < 0) return ERR_NOT_FOUND;
    bool written = true;
    for (record_storage *s = first; s && s->signature == first->signature && written; s = s->next) {
        const BYTE *bytes;
        DWORD count;
        written = SegmentBytes(s, &bytes, &count) && WriteAll(fd, bytes, count);
    }
    if (close(fd) != 0) written = false;
    return written ? 0 : ERR_NOT_FOUND;
}

}  // namespace

STATUS WriteGIFToFile(void *gif, DWORD length, void *ctx) {
    int fd = CreateImageFile(static_cast<const char *>(ctx));
    if (fd < 0) return ERR_NOT_FOUND;
    bool written = WriteAll(fd, static_cast<const BYTE *>(gif), length);
    if (close(fd) != 0) written = false;
    return written ? 0 : ERR_NOT_FOUND;
}

STATUS GenerateGraphicFileFromData(const char *path, const BYTE *data, WORD length) {
    if (!data && length) return ERR_NOT_FOUND;
    return WriteGIFToFile(const_cast<BYTE *>(data), length, const_cast<char *>(path));
}

STATUS GenerateGraphicFileFromCDRecords(TavixRTItem *item, const char *path, record_storage *start) {
    for (record_storage *n = start; n; n = n->next) {
        switch (n->signature) {
            case SIG_CD_TEXT:
            case SIG_CD_PARAGRAPH:
            case SIG_CD_PABREFERENCE:
                return ERR_NOT_FOUND;
            case SIG_CD_BITMAPHEADER:
                return GenerateGIFFileFromBitmapRecords(item, path, n);
            case SIG_CD_IMAGEHEADER: {
                record_storage *segment = n->next;
                if (segment && segment->signature == SIG_CD_IMAGEEXT) segment = segment->next;
                if (!segment || segment->signature != SIG_CD_IMAGESEGMENT) return ERR_NOT_FOUND;
                return WriteSegmentsToFile(path, segment);
            }
            default:
                break;
        }
    }
    return ERR_NOT_FOUND;
}

STATUS GenerateGraphicFileFromImageResource(ZADLsiSession *session, const char *server, const char *database,
                                            const char *name, const char *path) {
    LoadedResource resource(session);
    STATUS status = resource.LoadFromPath(server, database, name, IMAGE_RESOURCE_PATTERN, IMAGE_RESOURCE_ITEM);
    if (status == 263) return status;
    if (status) return ERR_NOT_FOUND;
    record_storage *header = resource.First(SIG_CD_IMAGEHEADER);
    if (!header || !header->next || header->next->signature != SIG_CD_IMAGESEGMENT) return ERR_NOT_FOUND;
    return WriteSegmentsToFile(path, header->next);
}
