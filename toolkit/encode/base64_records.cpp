// Base64 of an image held in records: the image header, an optional second header and
// the segments, read line by line (or several lines at once straight from a segment).
#include <algorithm>
#include <cstring>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/base64_lines.h"
#include "toolkit/encode/images.h"
#include "zvp/cdrecords.h"

namespace {

// Encodes the image run that starts at the image header node; false when it is none.
bool EncodeRun(b64::Sink &sink, const b64::Layout &layout, record_storage *header) {
    DWORD left;
    record_storage *node;
    if (!ImageRunData(header, &left, &node)) return false;
    DWORD position = 0;
    BYTE scratch[B64_LINE_BYTES + 3];
    const DWORD lineBytes = layout.line_bytes;
    while (left >= lineBytes && node) {
        const BYTE *bytes;
        const DWORD delivered = GetNextImageByteBlock(lineBytes, &node, &position, &bytes, scratch);
        DWORD got = std::min(delivered, left);
        if (got < lineBytes) {  // the segments end before the recorded size
            left = got;
            if (got) b64::PutTail(sink, layout, bytes, got);
            return true;
        }
        DWORD lines = got / lineBytes;
        left -= lines * lineBytes;
        // A block straight from a segment that holds more than the recorded size: the
        // bytes not encoded as whole lines are read again for the last line.
        if (bytes != scratch && delivered > lines * lineBytes) position -= delivered - lines * lineBytes;
        b64::PutLines(sink, layout, bytes, lines, left > 0);
    }
    if (left > 0 && node) {
        const BYTE *bytes;
        DWORD got = std::min(GetNextImageByteBlock(left, &node, &position, &bytes, scratch), left);
        if (got) b64::PutTail(sink, layout, bytes, got);
    }
    return true;
}

}  // namespace

DWORD Base64StreamLengthFromCDRecords(record_storage *node, WORD lf, DWORD breaks) {
    if (!node || node->signature != SIG_CD_IMAGEHEADER || !node->next || node->length < sizeof(CDIMAGEHEADER))
        return 0;
    CDIMAGEHEADER header;
    std::memcpy(&header, node->data, sizeof header);
    DWORD n = header.ImageDataSize;
    if (node->next->signature == SIG_CD_IMAGEEXT && node->next->length >= sizeof(CDIMAGEEXT)) {
        CDIMAGEEXT ext;
        std::memcpy(&ext, node->next->data, sizeof ext);
        n = ext.DataSize;
    }
    uint64_t letters = 4 * ((uint64_t(n) + 2) / 3);
    if (breaks) letters += (letters + B64_LINE_CHARS - 1) / B64_LINE_CHARS * (lf ? 1 : 2);
    return letters > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(letters);
}

DWORD GenerateBase64StreamFromCDRecords(ZADLsiSession *, char *output, record_storage *node, FILE *file, WORD mode,
                                        DWORD breaks, xml_properties *context) {
    if (!output && !file) return 0;
    const b64::Layout layout = b64::MakeLayout(mode, breaks);
    if (file) {
        b64::Sink sink(file);
        EncodeRun(sink, layout, node);
        sink.Finish();
        return 0;
    }
    b64::Sink sink(output, context);
    if (!EncodeRun(sink, layout, node)) {
        output[0] = '\0';
        return 0;
    }
    sink.Finish();
    return sink.count();
}

DWORD GenerateBase64StreamFromCDRecordsToCache(ZADLsiSession *session, const char *cacheName, record_storage *node,
                                               WORD mode, DWORD breaks) {
    if (!session || !ImageRunData(node, nullptr, nullptr)) return 0;
    b64::Sink sink(session, cacheName);
    EncodeRun(sink, b64::MakeLayout(mode, breaks), node);
    sink.Finish();
    return sink.count();
}
