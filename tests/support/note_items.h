// Reading a note's items in tests: every value of the items of one name.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace zvtest {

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
