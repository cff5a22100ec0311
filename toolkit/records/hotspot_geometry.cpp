// Hotspot signature tests and the size of a picture from its records.
#include "toolkit/records/hotspot_geometry.h"

#include <algorithm>
#include <cstring>

#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kBadArgument = 1028;
// Reported for a direction in which the caller passes 0 and the search finds nothing.
constexpr WORD kDefaultSize = 100;

inline WORD Le16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline WORD Be16(const BYTE *p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

// Start-of-frame codes: C0-C3, C5-C7, C9-CB, CD-CF.
bool IsStartOfFrame(BYTE code) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic coding conditions) lie inside the
    // C0-CF range but do not start a frame, so their bytes must not be read as a size.
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Walks the JPEG markers of one segment's bytes from `at`. True with the frame's size;
// otherwise *carry is where the walk continues in the next segment's bytes.
bool FindJpegFrame(const BYTE *bytes, DWORD size, DWORD at, WORD *width, WORD *height, DWORD *carry) {
    *carry = 0;
    while (at < size && size - at > 10) {
        // An FF followed by another FF is a fill byte; the scan moves on until the FF that stands
        // directly before a code.
        DWORD marker = at;
        while (marker + 1 < size && !(bytes[marker] == 0xFF && bytes[marker + 1] != 0xFF)) ++marker;
        if (marker + 1 >= size) return false;  // no further marker
        const DWORD code = marker + 1;
        if (IsStartOfFrame(bytes[code])) {
            // The height lies at code + 4 and + 5 and the width at code + 6 and + 7, after the two
            // length bytes and the precision byte, so code + 7 must still be inside these bytes.
            if (code + 7 >= size) return false;
            *height = Be16(bytes + code + 4);
            *width = Be16(bytes + code + 6);
            return true;
        }
        if (code + 2 >= size) return false;
        // The length field counts its own two bytes. With the marker at 2 and a length of 16, code
        // is 3 and at becomes 19; the next marker can then start at 20. Because code is already
        // past the old position, even a length of 0 moves the walk forward.
        at = code + Be16(bytes + code + 1);  // the last byte of this marker's segment
    }
    // A jump past the end continues in the next segment: at 5000 with 4096 bytes here carries 904.
    // A segment shorter than the carried distance skips the loop and just reduces the carry by its
    // size.
    if (at >= size) *carry = at - size;
    return false;
}

}  // namespace

int EqualsValidHotspotBegin(WORD signature) {
    return signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN ||
           signature == SIG_CD_HOTSPOTBEGIN_FF7E || signature == SIG_CD_HOTSPOTBEGIN_FF74;
}

int EqualsValidHotspotEnd(WORD signature) {
    return signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND || signature == SIG_CD_HOTSPOTEND_7F;
}

int EqualsValidHotspotSignature(WORD signature) {
    return EqualsValidHotspotBegin(signature) || EqualsValidHotspotEnd(signature);
}

STATUS GetDimensionsFromRecords(record_storage *first, WORD *width, WORD *height) {
    if (!width || !height) return kBadArgument;
    if (!*width) *width = kDefaultSize;
    if (!*height) *height = kDefaultSize;
    bool widthFound = false, heightFound = false;
    // A zero dimension does not count as found, so the default or caller's value stays and the
    // search goes on to later nodes for it.
    auto found = [&](WORD w, WORD h) {
        if (w) *width = w, widthFound = true;
        if (h) *height = h, heightFound = true;
    };
    WORD imageType = 0;
    bool fileStarted = false;  // the first image segment (the start of the file) was examined
    DWORD carry = 0;           // JPEG walk position carried into the next segment

    for (record_storage *node = first; node && !(widthFound && heightFound); node = node->next) {
        const BYTE *d = node->data;
        // A node without data gets length 0 and so fails the length test of whichever case it
        // reaches.
        const DWORD length = d ? node->length : 0;
        switch (node->signature) {
            case SIG_CD_BITMAPHEADER:
                if (length >= 28) found(Le16(d + 24), Le16(d + 26));
                break;
            case SIG_CD_GRAPHIC:
                if (length >= 26 && Le16(d + 24)) found(Le16(d + 8), Le16(d + 10));
                break;
            case SIG_CD_IMAGEHEADER:
                if (length >= 14) {
                    found(Le16(d + 10), Le16(d + 12));
                    imageType = Le16(d + 8);
                }
                break;
            case SIG_CD_IMAGESEGMENT: {
                // Segment bytes are examined only while the type is 0, which means no image header
                // came before or it gave 0. Recognising a GIF or a bitmap below sets the type and
                // so ends the search through later segments.
                if (imageType != 0 || length < 12) break;
                const BYTE *bytes = d + 12;
                // The size stated in the segment is capped by what the node really holds after its
                // 12 fixed bytes.
                const DWORD size = std::min<DWORD>(Le16(d + 8), length - 12);
                DWORD at = carry;
                if (!fileStarted) {
                    fileStarted = true;
                    if (size >= 3 && std::memcmp(bytes, "GIF", 3) == 0) {
                        imageType = CDIMAGETYPE_GIF;
                        if (size >= 10) {
                            *width = Le16(bytes + 6);
                            *height = Le16(bytes + 8);
                            widthFound = heightFound = true;
                        }
                        break;
                    }
                    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
                        imageType = 3;
                        break;
                    }
                    // Starting at 0 would take the start-of-image marker FF D8 for one with a
                    // length field and jump by whatever bytes follow it.
                    at = 2;  // past the start-of-image marker
                }
                WORD w = 0, h = 0;
                if (FindJpegFrame(bytes, size, at, &w, &h, &carry)) {
                    *width = w;
                    *height = h;
                    widthFound = heightFound = true;
                }
                break;
            }
            default:
                break;
        }
    }
    return NOERROR;
}

STATUS GetDimensionsFromGraphicBuffer(const BYTE *buffer, DWORD length, WORD *width, WORD *height) {
    if (!width || !height) return kBadArgument;
    if (!*width) *width = kDefaultSize;
    if (!*height) *height = kDefaultSize;
    // The GIF screen width and height occupy bytes 6 to 9, little-endian, hence the minimum of 10
    // bytes.
    if (buffer && length >= 10 && std::memcmp(buffer, "GIF", 3) == 0) {
        *width = Le16(buffer + 6);
        *height = Le16(buffer + 8);
    }
    return NOERROR;
}
