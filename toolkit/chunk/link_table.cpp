// The note's link table: one link of the "$Links" or "$FormLinks" items by its number.
#include "toolkit/chunk/link_table.h"

#include <cstring>

#include "toolkit/session/session.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNotFound = 1028;
constexpr DWORD kListHeader = 4;  // type word, entry count

void Post(const char *text) {
    if (!GlobalSuppressMessages) TavixPostMessage(text);
}

// The link from the items of one name. The entry counts run on across the items; the
// count of a list is read from its value, its entries must lie within the value.
STATUS FromItems(NOTEHANDLE note, const char *name, WORD linkId, NOTELINK *link) {
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    BLOCKID item{}, value{};
    DWORD length = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, nullptr, &value, &length);
    WORD before = 0;  // entries of the items before this one (16-bit, as link numbers are)
    while (status == NOERROR) {
        const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value.pool));
        if (!bytes) return ERR_MEMORY;
        bytes += value.block;
        WORD count = 0;
        if (length >= kListHeader) std::memcpy(&count, bytes + 2, sizeof count);
        const WORD total = static_cast<WORD>(before + count);
        if (linkId < total) {
            const DWORD index = static_cast<WORD>(linkId - before);
            const bool inside = length >= kListHeader && (length - kListHeader) / sizeof(NOTELINK) > index;
            if (inside) std::memcpy(link, bytes + kListHeader + index * sizeof(NOTELINK), sizeof(NOTELINK));
            OSUnlockObject(value.pool);
            if (inside) return NOERROR;
            Post("ORVIN: Broken $Links reference");
            return kFailed;
        }
        OSUnlockObject(value.pool);
        before = total;
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, name, nameLength, &next, nullptr, &value, &length);
        item = next;
    }
    return status;
}

}  // namespace

STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK *link, WORD linkId, int useLinks, int useFormLinks) {
    if (!link || !note || (!useLinks && !useFormLinks)) {
        Post("ORVIN: Inaccessible $Links reference");
        return kFailed;
    }
    STATUS status = useLinks ? FromItems(note, "$Links", linkId, link) : kNotFound;
    if (status == kFailed) return status;  // a broken list, already reported
    if (status && useFormLinks && NSFItemIsPresent(note, "$FormLinks", 10))
        status = FromItems(note, "$FormLinks", linkId, link);
    if (status && status != kFailed) {
        Post(useLinks && useFormLinks ? "ORVIN: Inaccessible $Links and $FormLinks to reference"
             : useFormLinks          ? "ORVIN: Inaccessible $FormLinks to reference"
                                     : "ORVIN: Inaccessible $Links to reference");
    }
    return status;
}
