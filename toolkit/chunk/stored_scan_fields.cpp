// A field as a whole: copying all items of a name from one note to another, and the digit
// string of a field's size and byte sums by which callers tell whether it changed.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit/chunk/stored_scan.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr WORD kCopiedItemFlags = 1;
constexpr DWORD kWeightBlock = 128;  // the weighted sum counts positions modulo 128

WORD NameLength(const char *name) { return static_cast<WORD>(strnlen(name, MAXITEMNAME)); }

// Writes the last `width` digits of value (zero-padded to the width) at out.
void PutDigits(char *out, WORD width, DWORD value) {
    if (!width) return;
    std::string digits(width + 12, '\0');
    const int n = std::snprintf(digits.data(), digits.size(), "%.*lu", static_cast<int>(width),
                                static_cast<unsigned long>(value));
    std::memcpy(out, digits.data() + (n - width), width);
}

// Adds one value's bytes to the byte sum and, with weighted, each byte times its position
// modulo 128 to the weighted sum. Whole blocks of 128 bytes are summed with fixed weights.
void SumBytes(const BYTE *bytes, DWORD length, bool weighted, DWORD *byteSum, DWORD *weightedSum) {
    DWORD sum = 0, weight = 0;
    DWORD at = 0;
    if (weighted) {
        for (; at + kWeightBlock <= length; at += kWeightBlock) {
            for (DWORD k = 0; k < kWeightBlock; ++k) {
                sum += bytes[at + k];
                weight += bytes[at + k] * k;
            }
        }
        for (DWORD k = 0; at + k < length; ++k) weight += bytes[at + k] * k;
    }
    for (; at < length; ++at) sum += bytes[at];
    *byteSum += sum;
    if (weighted) *weightedSum += weight;
}

}  // namespace

STATUS CopyItemToNote(NOTEHANDLE source, NOTEHANDLE target, const char *sourceName, const char *targetName) {
    if (!source || !target || !sourceName) return kFailed;
    if (!targetName) targetName = sourceName;
    // Copying an item onto itself would delete it before it is read.
    if (source == target && strcasecmp(sourceName, targetName) == 0) return NOERROR;
    const WORD sourceLength = NameLength(sourceName), targetLength = NameLength(targetName);
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(source, sourceName, sourceLength, &item, &type, &value, &length);
    if (status) return status == ERR_ITEM_NOT_FOUND ? NOERROR : status;
    NSFItemDelete(target, targetName, targetLength);
    while (status == NOERROR) {
        const BYTE *bytes = value.pool ? static_cast<const BYTE *>(OSLockObject(value.pool)) : nullptr;
        if (!bytes) return ERR_LOCKED;
        bytes += value.block;
        const bool typed = length >= 2;  // the value without its type word
        status = NSFItemAppend(target, kCopiedItemFlags, targetName, targetLength, type, typed ? bytes + 2 : bytes,
                               typed ? length - 2 : 0);
        OSUnlockObject(value.pool);
        if (status) return status;
        const BLOCKID previous = item;
        status = NSFItemInfoNext(source, previous, sourceName, sourceLength, &item, &type, &value, &length);
    }
    return status == ERR_ITEM_NOT_FOUND || status == 1540 ? NOERROR : status;
}

STATUS CalculateCRC(NOTEHANDLE note, const char *field, char *output, WORD sizeWidth, WORD sumWidth) {
    if (!output) return kFailed;
    const DWORD digits = DWORD{sizeWidth} + 2 * DWORD{sumWidth};
    std::memset(output, '0', digits);
    output[digits] = '\0';
    if (!sizeWidth && !sumWidth) return NOERROR;
    if (!field) return ERR_ITEM_NOT_FOUND;
    const WORD nameLength = NameLength(field);
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, field, nameLength, &item, nullptr, &value, &length);
    if (status) return status;
    DWORD totalSize = 0, byteSum = 0, weightedSum = 0;
    for (bool first = true; status == NOERROR; first = false) {
        totalSize += length;
        if (sumWidth) {
            const BYTE *bytes = value.pool ? static_cast<const BYTE *>(OSLockObject(value.pool)) : nullptr;
            if (!bytes) return ERR_LOCKED;
            SumBytes(bytes + value.block, length, first, &byteSum, &weightedSum);
            OSUnlockObject(value.pool);
        }
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, field, nameLength, &item, nullptr, &value, &length);
    }
    if (status != ERR_ITEM_NOT_FOUND) return status;
    PutDigits(output, sizeWidth, totalSize);
    PutDigits(output + sizeWidth, sumWidth, byteSum);
    PutDigits(output + sizeWidth + sumWidth, sumWidth, weightedSum);
    return NOERROR;
}
