// View selection into an ID table, the shared view-reading steps, the sorted id list and
// the design-collection refresh.
#include "toolkit/session/view_selection.h"

#include <cstdlib>
#include <string>

#include "toolkit/session/db_helpers.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/view_reading.h"
#include "zvp/design.h"
#include "zvp/formula.h"

using zvhelpers::Next;
using zvhelpers::PostFormatted;
using zvhelpers::ViewRow;
using zvhelpers::ViewStart;

// One list serves the whole process, not one per session, so a sorted selection for any session
// discards the ids the last one left. Copy what must outlive the next sorted call.
NOTEID *sorted_IdList = nullptr;
WORD sorted_IdList_count = 0;

// Can be called when no list exists, since free accepts a null pointer. Pointer and count are
// cleared together because the filling loops use the count as their next index.
void ReleaseSortedIdList(void) {
    std::free(sorted_IdList);
    sorted_IdList = nullptr;
    sorted_IdList_count = 0;
}

namespace zvhelpers {

namespace {

// Messages can be posted without a session; they then begin with an empty product name.
const char *ProductName(ZADLsiSession *session) { return session ? session->product_name : ""; }

}  // namespace

STATUS FindView(DBHANDLE db, const char *name, NOTEID *retView) {
    return NIFFindDesignNoteExt(db, name, NOTE_CLASS_VIEW, kViewPattern, retView, 0);
}

STATUS CompileSelection(ZADLsiSession *session, const char *selection, FORMULAHANDLE *retFormula) {
    *retFormula = 0;
    if (StartsWithNoCase(selection, "SELECT @All")) return NOERROR;
    std::string text = std::string(selection) + "; \"\"";
    STATUS status = ERR_BAD_ARGUMENT;
    // The compiler takes the length as a WORD. With the four characters appended, a selection
    // above 65531 bytes is not passed on, as its length would wrap; it is reported like one that
    // does not compile.
    if (text.size() <= 0xFFFF) {
        WORD length = 0;
        status = NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), retFormula, &length,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (status) {
        *retFormula = 0;
        PostFormatted("%s: Selection formula '%s' does not compile", ProductName(session), selection);
    }
    return status;
}

void PostSearchFailure(ZADLsiSession *session, STATUS status, const char *selection) {
    char text[256];
    OSLoadString(0, status, text, sizeof text);
    PostFormatted("%s: %s with formula '%s'", ProductName(session), text, selection);
}

// The result is reset first, so every return leaves a defined kind. A missing row or key is
// reported through NotFound with status 0, which lets the caller finish with an empty table
// instead of an error.
STATUS PositionByKey(HCOLLECTION collection, const char *key, const NOTEID *thread, ViewStart *start) {
    *start = ViewStart{};
    if (!key || !*key) return NOERROR;  // before the first row: everything
    // Without a note id the text "<Thread>" is looked up below like any other key.
    if (std::strcmp(key, ZV_THREAD_KEY) == 0 && thread) {
        // Find the thread's row, counting the rows before it, then stand on it.
        DWORD index = 0;
        bool found = false;
        // ReadRows takes the position by value, so this pass yields only a row count and leaves
        // start->pos unmoved. That is why a second read is needed to stand on the row.
        STATUS status = ReadRows(collection, start->pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, kReadAll, READ_MASK_NOTEID,
                                 0, [&](const ViewRow &row) {
                                     if (!row.IsCategory(READ_MASK_NOTEID) && row.id == *thread) {
                                         found = true;
                                         return Next::Stop;
                                     }
                                     // Category rows cannot match but are still counted, because
                                     // the skip below passes over them too.
                                     ++index;
                                     return Next::Continue;
                                 });
        if (status) return status;
        if (!found) {
            start->kind = ViewStart::NotFound;
            return NOERROR;
        }
        COLLECTIONPOSITION pos{};
        DHANDLE buffer = 0;
        WORD length = 0;
        DWORD returned = 0;
        const DWORD mask = READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_INDENTLEVELS;
        // A zero position lies before the first row, hence the + 1: for a note in the third row
        // index is 2, and skipping 3 lands on it. NAVIGATE_CURRENT with a limit of 1 then returns
        // that row alone, with its UNID and indent level.
        status = NIFReadEntries(collection, &pos, NAVIGATE_NEXT, index + 1, NAVIGATE_CURRENT, 1, mask, &buffer,
                                &length, nullptr, &returned, nullptr);
        // The packed row takes 4 + 16 + 2 = 22 bytes. If the view has shrunk since the count, no
        // full row comes back and the thread is treated as not found.
        if (!status && (returned != 1 || length < 22)) status = ERR_NOT_FOUND;
        if (!status) {
            const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(buffer));
            std::memcpy(&start->thread.id, bytes, 4);
            std::memcpy(&start->thread.unid, bytes + 4, 16);
            std::memcpy(&start->thread.indent, bytes + 20, 2);
            OSUnlockObject(buffer);
        }
        if (buffer) OSMemFree(buffer);
        if (ERR(status) == ERR_NOT_FOUND) {
            start->kind = ViewStart::NotFound;
            return NOERROR;
        }
        if (status) return status;
        start->kind = ViewStart::Thread;
        start->pos = pos;
        return NOERROR;
    }
    STATUS status = NIFFindByName(collection, key, FIND_CASE_INSENSITIVE, &start->pos, &start->count);
    if (ERR(status) == ERR_NOT_FOUND) {
        start->kind = ViewStart::NotFound;
        return NOERROR;
    }
    if (status) return status;
    start->kind = ViewStart::Key;
    return NOERROR;
}

}  // namespace zvhelpers

namespace {

using namespace zvhelpers;

// Starts a new sorted list (the previous one is freed).
STATUS NewSortedList() {
    ReleaseSortedIdList();
    sorted_IdList = static_cast<NOTEID *>(std::calloc(SORTED_IDLIST_MAX, sizeof(NOTEID)));
    return sorted_IdList ? NOERROR : ERR_MEMORY;
}

STATUS FormulaSelection(ZADLsiSession *session, DBHANDLE db, const char *selection, DHANDLE table, int sorted) {
    FORMULAHANDLE formula = 0;
    STATUS status = CompileSelection(session, selection, &formula);
    if (status) return status;
    DHANDLE target = table;
    status = NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddIDUnique, &target, nullptr);
    // Freed before the status is looked at, so a failed search releases it too; the handle is 0
    // for "SELECT @All".
    if (formula) OSMemFree(formula);
    if (status == ZV_COLLECTION_LIMIT) status = NOERROR;
    if (status) {
        PostSearchFailure(session, status, selection);
        return status;
    }
    if (sorted) {
        NOTEID id = 0;
        // Only the list stops at SORTED_IDLIST_MAX here; the table keeps every match. A sorted
        // view selection differs: it stops reading at the limit, so its table ends there as well.
        for (BOOL first = TRUE; sorted_IdList_count < SORTED_IDLIST_MAX && IDScan(table, first, &id); first = FALSE)
            sorted_IdList[sorted_IdList_count++] = id;
    }
    return NOERROR;
}

// The view's collection: the session's open one when a keyed selection names its view,
// else a new one, which the session keeps when there is no key or it holds none.
STATUS OpenViewCollection(ZADLsiSession *session, DBHANDLE db, NOTEID view, bool keyed, HCOLLECTION *retCollection,
                          bool *retKept) {
    _internal_SESS *p = session ? session->priv : nullptr;
    *retKept = false;
    // The cached collection is reused only while view_collection still equals
    // view_collection_kept. If the two differ, the stored db and view do not describe it, and it
    // is neither reused nor closed here.
    if (keyed && p && p->view_collection && p->view_collection == p->view_collection_kept &&
        p->view_collection_db == db && p->view_collection_view == view) {
        *retCollection = p->view_collection;
        *retKept = true;
        return NOERROR;
    }
    STATUS status = NIFOpenCollection(db, db, view, 0, 0, retCollection, nullptr, nullptr, nullptr, nullptr);
    if (status) return status;
    // An unkeyed selection always takes over the session's slot; a keyed one only fills an empty
    // slot. A keyed selection on a second view therefore gets a collection of its own, which
    // ViewSelectionInView closes.
    if (p && (!keyed || !p->view_collection)) {
        // The collection replaced would otherwise stay open for the life of the process.
        if (p->view_collection && p->view_collection == p->view_collection_kept)
            NIFCloseCollection(p->view_collection);
        p->view_collection = *retCollection;
        p->view_collection_kept = *retCollection;
        p->view_collection_db = db;
        p->view_collection_view = view;
        *retKept = true;
    }
    return NOERROR;
}

// Reads the selected rows of an open view into the table (and the sorted list).
STATUS ReadSelection(HCOLLECTION collection, const ViewStart &start, DHANDLE table, int sorted) {
    // ReadRows reports a stop by the visitor as success, so a failed insert is carried out of the
    // lambda in this variable.
    STATUS failure = NOERROR;
    auto insert = [&](const ViewRow &row) {
        if (row.IsCategory(READ_MASK_NOTEID)) return Next::Continue;
        if ((failure = IDInsert(table, row.id, nullptr)) != NOERROR) return Next::Stop;
        if (sorted) {
            sorted_IdList[sorted_IdList_count++] = row.id;
            // Tested after storing: the 16350th id fills the last slot, and reading must end
            // before another write.
            if (sorted_IdList_count >= SORTED_IDLIST_MAX) return Next::Stop;
        }
        return Next::Continue;
    };
    STATUS status = NOERROR;
    switch (start.kind) {
    case ViewStart::All:
        status = ReadRows(collection, start.pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, kReadAll, READ_MASK_NOTEID, 0,
                          insert);
        break;
    case ViewStart::Key:
        // The position already stands on the first match, so nothing is skipped, and start.count
        // ends the read after the last match.
        status = ReadRows(collection, start.pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, start.count, READ_MASK_NOTEID,
                          0, insert);
        break;
    case ViewStart::Thread:
        // The thread is its own note and its descendants (responses).
        if (insert(start.thread) == Next::Stop) break;
        // The thread's indent level tells ReadRows where to end on later pages: for a thread at
        // level 1, the next row at level 1 or 0 no longer belongs to it.
        status = ReadRows(collection, start.pos, NAVIGATE_CURRENT, 0, NAVIGATE_DESCENDANTS, kReadAll,
                          READ_MASK_NOTEID, start.thread.indent, insert);
        break;
    case ViewStart::NotFound:
        break;
    }
    return status ? status : failure;
}

STATUS ViewSelectionInView(ZADLsiSession *session, DBHANDLE db, const char *selection, const char *key,
                           const NOTEID *thread, DHANDLE table, int sorted) {
    NOTEID view = 0;
    STATUS status = FindView(db, selection, &view);
    if (status) {
        PostFormatted("%s: View '%s' not found", session ? session->product_name : "", selection);
        return status;
    }
    const bool keyed = key && *key;
    HCOLLECTION collection = 0;
    bool kept = false;
    status = OpenViewCollection(session, db, view, keyed, &collection, &kept);
    if (status) return status;
    ViewStart start;
    status = PositionByKey(collection, key, thread, &start);
    if (!status) status = ReadSelection(collection, start, table, sorted);
    // Runs after failures too; a kept collection must stay open because the session still refers
    // to it.
    if (!kept) NIFCloseCollection(collection);
    return status;
}

}  // namespace

STATUS AddIDUnique(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary) {
    (void)summary;
    // Returning NOERROR for a note that does not match lets the search go on; an error status
    // would end it.
    if (!context || !match || !(match->SERetFlags & SE_FMATCH)) return NOERROR;
    return IDInsert(*static_cast<DHANDLE *>(context), match->ID.NoteID, nullptr);
}

STATUS ViewSelection(ZADLsiSession *session, DBHANDLE db, const char *selection, const char *key,
                     const NOTEID *thread, DHANDLE *retTable, int sorted) {
    if (!retTable) return ZV_ERR_MISSING_ARGUMENT;
    *retTable = 0;
    if (!selection) return ZV_ERR_MISSING_ARGUMENT;
    DHANDLE table = 0;
    STATUS status = IDCreateTable(sizeof(NOTEID), &table);
    if (status) return status;
    // Made before selecting, since both paths write into it. An unsorted selection leaves the
    // earlier list untouched.
    if (sorted && (status = NewSortedList()) != NOERROR) {
        IDDestroyTable(table);
        return status;
    }
    if (IsSelectionFormula(selection))
        status = FormulaSelection(session, db, selection, table, sorted);
    else
        status = ViewSelectionInView(session, db, selection, key, thread, table, sorted);
    // A failure part way drops both table and list, so callers never receive a partial selection
    // and *retTable stays 0.
    if (status) {
        IDDestroyTable(table);
        if (sorted) ReleaseSortedIdList();
        return status;
    }
    *retTable = table;
    return NOERROR;
}

STATUS RefreshDesignCollection(DBHANDLE db) {
    HCOLLECTION collection = 0;
    STATUS status = NIFOpenCollection(db, db, DESIGN_COLLECTION, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr);
    if (status) return status;
    // A return of 0 speaks for the open and the close only; the status of the update is not passed
    // on.
    NIFUpdateCollection(collection);
    return NIFCloseCollection(collection);
}
