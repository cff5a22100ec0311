// Doclinks by number: the NOTELINK behind a link number, from the note's "$Links" items or
// else its "$FormLinks" items. Each item's value is its type word, an entry count and that
// many 40-byte NOTELINKs; a number counts the entries across the items of one name.
#include <cstring>

#include "toolkit/chunk/notelink_lookup.h"
#include "toolkit/session/session.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr DWORD kListHeader = 4;  // type word and entry count
constexpr DWORD kEntrySize = 40;

void Post(const char *text) {
    if (!GlobalSuppressMessages) TavixPostMessage(text);
}

// Looks the number up in the items of one name. 0 with *link filled; 257 for an entry its
// item does not hold; the status that ended the items (546 past the last one).
STATUS SearchItems(NOTEHANDLE note, const char *name, WORD linkId, NOTELINK *link) {
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    BLOCKID item{}, value{};
    DWORD length = 0;
    WORD before = 0;
    STATUS status = NSFItemInfo(note, name, nameLength, &item, nullptr, &value, &length);
    while (status == NOERROR) {
        const BYTE *bytes = value.pool ? static_cast<const BYTE *>(OSLockObject(value.pool)) : nullptr;
        if (!bytes) return ERR_LOCKED;
        bytes += value.block;
        WORD count = 0;
        if (length >= kListHeader) std::memcpy(&count, bytes + 2, sizeof count);
        const WORD total = static_cast<WORD>(before + count);
        if (linkId < total) {
            const DWORD index = static_cast<WORD>(linkId - before);
            const bool held = kListHeader + (index + 1) * kEntrySize <= length;
            if (held) {
                void *at = const_cast<BYTE *>(bytes + kListHeader + index * kEntrySize);
                ODSReadMemory(&at, ODS_NOTELINK, link, 1);
            }
            OSUnlockObject(value.pool);
            if (held) return NOERROR;
            Post("ORVIN: Broken $Links reference");
            return kFailed;
        }
        OSUnlockObject(value.pool);
        before = total;
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, name, nameLength, &item, nullptr, &value, &length);
    }
    return status;
}

}  // namespace

STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK *link, WORD linkId, DWORD links, DWORD formLinks) {
    if (!link || !note || (!links && !formLinks)) {
        Post("ORVIN: Inaccessible $Links reference");
        return kFailed;
    }
    STATUS status = links ? SearchItems(note, "$Links", linkId, link) : static_cast<STATUS>(ERR_NOT_FOUND);
    if (status == kFailed) return status;
    if (status && formLinks && NSFItemInfo(note, "$FormLinks", 10, nullptr, nullptr, nullptr, nullptr) == NOERROR)
        status = SearchItems(note, "$FormLinks", linkId, link);
    if (status && status != kFailed) {
        Post(links && formLinks ? "ORVIN: Inaccessible $Links and $FormLinks to reference"
             : formLinks        ? "ORVIN: Inaccessible $FormLinks to reference"
                                : "ORVIN: Inaccessible $Links to reference");
    }
    return status;
}
