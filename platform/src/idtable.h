// ID tables: sets of note ids behind a handle (freed with IDDestroyTable or OSMemFree).
#pragma once

#include <set>
#include <vector>

#include "handles.h"
#include "zvp/types.h"

namespace zvp {

struct IdTable : HandleObject {
    IdTable() : HandleObject(HandleKind::IdTable) {}
    std::set<NOTEID> ids;
    NOTEID scanLast = 0;  // last id IDScan returned
    bool scanEnded = true;
};

// A new table holding `ids`; 0 and *status set on failure.
DHANDLE NewIdTable(const std::vector<NOTEID> &ids, STATUS *status);

}  // namespace zvp
