// Image files written from records, bitmaps, image resources and buffers. Each file is
// made anew under a temporary name and put in place of whatever was at the path when
// whole, so no earlier file, link or mode is inherited and a failed write leaves the path
// as it was. A file the system failed (no storage, descriptors or memory) gives the
// platform's status of the system's error (OSStatusFromErrno), any other failure 1028. Written for an export (a set of files beside its output current on this
// thread), the file joins that set and gets the output's mode; alone, it gets mode 0600.
#include <unistd.h>

#include <cerrno>

#include "toolkit/encode/image_resource.h"
#include "toolkit/encode/images.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

// 0, or the errno of a write that failed.
int WriteAll(int fd, const BYTE *bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        bytes += w;
        n -= size_t(w);
    }
    return 0;
}

// The status of a file that could not be made or written: the system's error when the
// system failed it (no storage, descriptors or memory), which a render takes as the loss of
// its page and names; else 1028, as for a picture without data.
STATUS FileFailure(int error) { return zvfiles::SystemError(error) ? OSStatusFromErrno(error) : ERR_NOT_FOUND; }

// Writes the data of the segments from the first one on. 0, 1028 or the system's error (a
// file not finished is dropped with `file`).
STATUS WriteSegmentsToFile(const char *path, record_storage *first) {
    zvfiles::SideFile file;
    if (!path || !*path) return ERR_NOT_FOUND;
    if (const int error = file.Begin(path)) return FileFailure(error);
    for (record_storage *s = first; s && s->signature == first->signature; s = s->next) {
        const BYTE *bytes;
        DWORD count;
        if (!SegmentBytes(s, &bytes, &count)) return ERR_NOT_FOUND;
        if (const int error = WriteAll(file.Descriptor(), bytes, count)) return FileFailure(error);
    }
    const int error = file.Finish(true);
    return error ? FileFailure(error) : 0;
}

}  // namespace

STATUS WriteGIFToFile(void *gif, DWORD length, void *ctx) {
    const char *path = static_cast<const char *>(ctx);
    zvfiles::SideFile file;
    if (!path || !*path) return ERR_NOT_FOUND;
    if (const int error = file.Begin(path)) return FileFailure(error);
    if (const int error = WriteAll(file.Descriptor(), static_cast<const BYTE *>(gif), length))
        return FileFailure(error);
    const int error = file.Finish(true);
    return error ? FileFailure(error) : 0;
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
