// Image sizes read from GIF, JPEG and PNG headers.
#include "toolkit/encode/image_headers.h"

#include <cstring>

namespace {

inline WORD BigEndian16(const BYTE *p) { return WORD((p[0] << 8) | p[1]); }
inline DWORD BigEndian32(const BYTE *p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

constexpr BYTE kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr DWORD kPngHeader = 24;

}  // namespace

bool GIFImageSize(const BYTE *data, DWORD length, WORD *width, WORD *height) {
    if (!data || length < IMAGE_MIN_DATA) return false;
    *width = WORD(data[6] | (data[7] << 8));
    *height = WORD(data[8] | (data[9] << 8));
    return true;
}

bool JPEGImageSize(const BYTE *data, DWORD length, WORD *width, WORD *height) {
    // With at least 12 bytes, length - 10 is 2 or more, so the unsigned subtraction below cannot
    // wrap round.
    if (!data || length < IMAGE_MIN_DATA + 2) return false;
    const DWORD end = length - 10;  // every read below stays within 7 bytes of i
    DWORD i = 2;
    while (i < end) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        while (i < end && data[i] == 0xFF) ++i;
        if (i >= end) break;
        BYTE marker = data[i];
        if (marker >= 0xC0 && marker <= 0xC3) {
            *height = BigEndian16(data + i + 4);
            *width = BigEndian16(data + i + 6);
            return true;
        }
        // The segment's length word counts itself but not the marker, hence the extra 1. A marker
        // at i = 3 with length 16 moves i to 20, the first byte after that segment.
        i += DWORD(BigEndian16(data + i + 1)) + 1;
    }
    return false;
}

bool PNGImageSize(const BYTE *data, DWORD length, WORD *width, WORD *height, bool *ihdr) {
    if (ihdr) *ihdr = false;
    // The length is tested before the signature and chunk type are compared, so both comparisons
    // and the two size reads, which end at byte 23, stay inside the data.
    if (!data || length < kPngHeader || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0) return false;
    // A first chunk other than IHDR still yields a size and true; the caller decides through ihdr
    // whether to accept it.
    if (ihdr) *ihdr = std::memcmp(data + 12, "IHDR", 4) == 0;
    *width = WORD(BigEndian32(data + 16) & 0xFFFF);
    *height = WORD(BigEndian32(data + 20) & 0xFFFF);
    return true;
}
