// ID tables: ordered sets of note ids.
#include "idtable.h"

#include "zvp/search.h"
#include "zvp/status.h"

namespace zvp {

// Takes ids in any order and with repeats, since the set sorts them and keeps one of each: {9, 4,
// 9} becomes {4, 9}. The handle table owns the new object; status must not be null.
DHANDLE NewIdTable(const std::vector<NOTEID> &ids, STATUS *status) {
    auto t = std::make_unique<IdTable>();
    t->ids.insert(ids.begin(), ids.end());
    DHANDLE h = AddHandle(std::move(t));
    *status = h ? NOERROR : ERR_MEMORY;
    return h;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS IDCreateTable(DWORD, DHANDLE *retTable) {
    if (!retTable) return ERR_BAD_ARGUMENT;
    STATUS st = NOERROR;
    *retTable = NewIdTable({}, &st);
    return st;
}

STATUS IDDestroyTable(DHANDLE hTable) {
    // RemoveHandle hands the table back as a temporary, so it is destroyed at the end of this
    // statement.
    return RemoveHandle(hTable, HandleKind::IdTable) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS IDInsert(DHANDLE hTable, NOTEID id, BOOL *retInserted) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto *t = FindAs<IdTable>(hTable, HandleKind::IdTable);
    if (!t) return ERR_INVALID_HANDLE;
    bool inserted = t->ids.insert(id).second;
    if (retInserted) *retInserted = inserted ? TRUE : FALSE;
    return NOERROR;
}

STATUS IDDelete(DHANDLE hTable, NOTEID id, BOOL *retDeleted) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto *t = FindAs<IdTable>(hTable, HandleKind::IdTable);
    if (!t) return ERR_INVALID_HANDLE;
    bool deleted = t->ids.erase(id) != 0;
    if (retDeleted) *retDeleted = deleted ? TRUE : FALSE;
    return NOERROR;
}

// Finds its place by value, not by a stored iterator. With {4, 8, 12} and 8 returned last,
// deleting 8 still leads on to 12, while an inserted 6 is passed over until a new scan.
BOOL IDScan(DHANDLE hTable, BOOL first, NOTEID *retId) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto *t = FindAs<IdTable>(hTable, HandleKind::IdTable);
    if (!t) return FALSE;
    // Continue after the last id returned, so that inserts and deletes during a scan are safe.
    auto it = first ? t->ids.begin() : (t->scanEnded ? t->ids.end() : t->ids.upper_bound(t->scanLast));
    if (it == t->ids.end()) {
        // An ended scan stays ended, even if larger ids are inserted later, until a call with
        // first set. A new table starts in this state too.
        t->scanEnded = true;
        return FALSE;
    }
    t->scanLast = *it;
    t->scanEnded = false;
    if (retId) *retId = *it;
    return TRUE;
}

DWORD IDEntries(DHANDLE hTable) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto *t = FindAs<IdTable>(hTable, HandleKind::IdTable);
    // An unknown handle gives 0, the same answer as an empty table.
    return t ? static_cast<DWORD>(t->ids.size()) : 0;
}

BOOL IDIsPresent(DHANDLE hTable, NOTEID id) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto *t = FindAs<IdTable>(hTable, HandleKind::IdTable);
    return t && t->ids.count(id) ? TRUE : FALSE;
}

}  // extern "C"
