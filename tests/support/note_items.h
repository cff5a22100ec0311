// Reading notes in tests: the documents of a database, every value of the items of one name.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace zvtest {

// The note ids of the documents of a database, in the order the search gives them; with
// `status`, the search's status there.
inline std::vector<NOTEID> DocumentIds(DBHANDLE db, STATUS *status = nullptr) {
    std::vector<NOTEID> ids;
    const STATUS searched = NSFSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
            static_cast<std::vector<NOTEID> *>(ctx)->push_back(match->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    if (status) *status = searched;
    return ids;
}

// Every value of the items of the name, type word included, one string each, in order.
inline std::vector<std::string> ItemValues(NOTEHANDLE n, const char *name) {
    std::vector<std::string> values;
    BLOCKID item{}, value{};
    DWORD length = 0;
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    for (STATUS st = NSFItemInfo(n, name, nameLength, &item, nullptr, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(n, item, name, nameLength, &item, nullptr, &value, &length)) {
        const char *bytes = OSLockBlock(char, value);
        values.emplace_back(bytes, length);
        OSUnlockBlock(value);
    }
    return values;
}

}  // namespace zvtest
