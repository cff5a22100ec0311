// Reading the image bytes held in a run of image segment records.
#include <algorithm>
#include <cstring>

#include "toolkit/encode/images.h"
#include "zvp/cdrecords.h"

namespace {

// Positions count from the start of the record, not of its data. No data byte can therefore be at
// position 0, which leaves 0 free to mean the start of the node's data.
constexpr DWORD kDataStart = sizeof(CDIMAGESEGMENT);  // position of a segment's first data byte

// Data bytes a segment node holds (its data size, never past the record).
DWORD SegmentData(const record_storage *node) {
    // A null, foreign or too short node counts as holding no data, so the loops below step over a
    // damaged segment instead of reading it.
    if (!node || node->signature != SIG_CD_IMAGESEGMENT || node->length < kDataStart) return 0;
    CDIMAGESEGMENT s;
    std::memcpy(&s, node->data, sizeof s);
    return std::min<DWORD>(s.DataSize, node->length - kDataStart);
}

bool IsSegment(const record_storage *node) { return node && node->signature == SIG_CD_IMAGESEGMENT; }

// Copies up to n bytes across the segments into out; moves the node and position on.
DWORD CopyAcross(DWORD n, record_storage **node, DWORD *position, BYTE *out) {
    DWORD copied = 0;
    record_storage *current = *node;
    DWORD at = *position ? *position : kDataStart;
    while (copied < n && IsSegment(current)) {
        DWORD end = kDataStart + SegmentData(current);
        if (at < end) {
            DWORD take = std::min(n - copied, end - at);
            std::memcpy(out + copied, current->data + at, take);
            copied += take;
            at += take;
        }
        // Moves on as soon as a segment is used up, even if n is already reached, so the node
        // returned holds the next unread byte or is null at the end. With segments of 100 and 50
        // bytes, a second read of 64 takes 36 and 28 and ends at kDataStart + 28.
        if (at >= end) {
            current = current->next;
            at = kDataStart;
        }
    }
    if (IsSegment(current)) {
        *node = current;
        *position = at;
    } else {
        *node = nullptr;  // the run ended
        *position = 0;
    }
    return copied;
}

}  // namespace

bool ImageRunData(record_storage *header, DWORD *size, record_storage **firstSegment) {
    if (!header || header->signature != SIG_CD_IMAGEHEADER || header->length < sizeof(CDIMAGEHEADER)) return false;
    CDIMAGEHEADER h;
    std::memcpy(&h, header->data, sizeof h);
    DWORD bytes = h.ImageDataSize;
    record_storage *next = header->next;
    if (next && next->signature == SIG_CD_IMAGEEXT) {
        if (next->length >= sizeof(CDIMAGEEXT)) {
            CDIMAGEEXT ext;
            std::memcpy(&ext, next->data, sizeof ext);
            // The extension's size wins, because the PNG producers write 0 as the data size in the
            // image header and the real size here.
            bytes = ext.DataSize;
        }
        next = next->next;
    }
    // Tested before either output is set, so a false result leaves the caller's values unchanged.
    if (!IsSegment(next)) return false;
    if (size) *size = bytes;
    if (firstSegment) *firstSegment = next;
    return true;
}

DWORD GetNextImageByteBlock(DWORD n, record_storage **node, DWORD *position, const BYTE **out, BYTE *scratch) {
    if (!node || !position || !out || n == 0) return 0;
    *out = scratch;
    record_storage *current = *node;
    if (!IsSegment(current)) return 0;
    DWORD at = *position ? *position : kDataStart;
    DWORD end = kDataStart + SegmentData(current);
    DWORD remaining = at < end ? end - at : 0;
    // Strictly less, so a block that exactly empties the segment goes through CopyAcross, which
    // also moves the node on. The direct branch returns a pointer into the record and may give
    // more than n: with n = 57 and 200 bytes left it gives 171, if the cap allows. Callers must go
    // by the returned length.
    if (n < remaining) {
        // Straight from the segment: n bytes, or as many whole blocks of n as it holds.
        DWORD length = std::min<DWORD>(remaining, IMAGE_DIRECT_BLOCK_MAX) / n * n;
        *out = current->data + at;
        *position = at + length;
        return length;
    }
    if (!scratch) return 0;
    DWORD copied = CopyAcross(n, node, position, scratch);
    // The rest of the block is zeroed, but the result counts real bytes only.
    if (copied < n) std::memset(scratch + copied, 0, n - copied);
    return copied;
}

DWORD GetNextImage64ByteBlock(record_storage **node, DWORD *position, BYTE *block) {
    if (!node || !position || !block || !IsSegment(*node)) return 0;
    DWORD copied = CopyAcross(64, node, position, block);
    if (copied < 64) std::memset(block + copied, 0, 64 - copied);
    return copied;
}

BYTE GetNextImageChar(record_storage **node, DWORD *position) {
    if (!node || !position) return 0;
    DWORD at = *position ? *position : kDataStart;
    while (IsSegment(*node) && at >= kDataStart + SegmentData(*node)) {
        *node = (*node)->next;
        at = kDataStart;
    }
    if (!IsSegment(*node)) return 0;
    *position = at;
    // The position is left on the byte returned, so the caller must advance it before the next
    // call. As 0 is also a possible data byte, the end of the run shows only in the node no longer
    // being a segment.
    return (*node)->data[at];
}
