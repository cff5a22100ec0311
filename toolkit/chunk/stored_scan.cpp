// The stored-record walk: every item of a field, in order, record by record in stored
// form, without building record nodes. The scans of stored_scan_*.cpp run their per-record
// callbacks through it.
#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/session/pool.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "rtproc4";
constexpr STATUS kNotRichText = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kErrorNotRichText = 20026;
constexpr STATUS kSuccessToo = 1540;  // counts as success at the end of a walk

WORD Read16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD Read32(const BYTE *p) { return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24; }

// Calls the callback for each record of one value (type word first). A header that does
// not fit in the bytes left, a record shorter than its header or one that runs past the
// value's end is damaged: the walk cannot know where the next record starts.
STATUS WalkValue(const stored_walk *walk, const BYTE *value, DWORD valueLength, StoredRecordProc callback,
                 void *state) {
    if (valueLength < 2) return NOERROR;
    const BYTE *at = value + 2;
    DWORD left = valueLength - 2;
    while (left >= 2) {
        if (walk->stop && *walk->stop) return NOERROR;
        const WORD first = Read16(at);
        WORD signature = first;
        DWORD length, header;
        switch (first >> 8) {
            case 0x00: header = 6; length = left >= 6 ? Read32(at + 2) : 0; break;
            case 0xFF: header = 4; length = left >= 4 ? Read16(at + 2) : 0; break;
            default:
                header = 2;
                length = first >> 8;
                signature = static_cast<WORD>(first & 0xFF);
                break;
        }
        if (left < header) return ERR_BAD_VALUE;
        if (length == 0 || signature == 0) return ERR_ITEM_NOT_FOUND;
        if (length < header || length > left) return ERR_BAD_VALUE;
        if (STATUS status = callback(at, signature, length, state)) return status;
        const DWORD step = length + (length & 1);
        if (step >= left) break;
        at += step;
        left -= step;
    }
    return NOERROR;
}

// One item's records: read locked in place, or from a pooled copy of the value.
STATUS WalkItem(const stored_walk *walk, BLOCKID value, DWORD valueLength, StoredRecordProc callback, void *state) {
    void *base = value.pool ? OSLockObject(value.pool) : nullptr;
    if (!base) return walk->in_place ? ERR_ITEM_NOT_FOUND : kNoMemory;
    const BYTE *bytes = static_cast<const BYTE *>(base) + value.block;
    if (walk->in_place) {
        const STATUS status = WalkValue(walk, bytes, valueLength, callback, state);
        OSUnlockObject(value.pool);
        return status;
    }
    const int size = static_cast<int>(valueLength ? valueLength : 1);
    BYTE *copy = TavixAllocatePtr(walk->session, __LINE__, kFileTag, size, 0);
    if (!copy) {
        OSUnlockObject(value.pool);
        return kNoMemory;
    }
    std::memcpy(copy, bytes, valueLength);
    OSUnlockObject(value.pool);
    const STATUS status = WalkValue(walk, copy, valueLength, callback, state);
    TavixDeallocatePtr(walk->session, copy);
    return status;
}

}  // namespace

STATUS WalkStoredRecords(const stored_walk *walk, StoredRecordProc callback, void *state) {
    if (!walk || !walk->note || !walk->name || !callback) return kNotRichText;
    const WORD nameLength = static_cast<WORD>(strnlen(walk->name, MAXITEMNAME));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(walk->note, walk->name, nameLength, &item, &type, &value, &valueLength);
    if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
    for (bool first = true; status == NOERROR; first = false) {
        if (walk->stop && *walk->stop) break;
        if (type != TYPE_COMPOSITE) {
            if (walk->item) walk->item->last_error = kErrorNotRichText;
            status = kNotRichText;
            break;
        }
        status = WalkItem(walk, value, valueLength, callback, state);
        // A bad header ends only a later item; anything else ends the walk.
        if (status && (first || status != ERR_ITEM_NOT_FOUND)) break;
        const BLOCKID previous = item;
        status = NSFItemInfoNext(walk->note, previous, walk->name, nameLength, &item, &type, &value, &valueLength);
        if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
    }
    if (status == ERR_ITEM_NOT_FOUND || status == kSuccessToo) return NOERROR;
    return status;
}
