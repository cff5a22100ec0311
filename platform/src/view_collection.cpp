// View collections: computing the rows of a view or folder from its database, and the
// open / update / close calls with their 16-bit handles.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_map>

#include "formula_engine.h"
#include "handles.h"
#include "item_values.h"
#include "text_util.h"
#include "view_model.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp::view {

namespace {

using formula::Value;
using formula::ValueType;

// UNIDs of a TYPE_NOTEREF_LIST value (LIST header, then 16 bytes each).
std::vector<UNID> UnidList(const std::string &bytes) {
    std::vector<UNID> out;
    if (bytes.size() < 2) return out;
    WORD n;
    std::memcpy(&n, bytes.data(), 2);
    // The stored count is limited by the bytes really present: a count of 3 in a 34-byte value
    // yields two UNIDs, since 2 + 2 * 16 = 34.
    for (size_t i = 0; i < n && 2 + (i + 1) * sizeof(UNID) <= bytes.size(); ++i) {
        UNID u;
        std::memcpy(&u, bytes.data() + 2 + i * sizeof(UNID), sizeof u);
        out.push_back(u);
    }
    return out;
}

// The raw bytes serve as the map key; the explicit length keeps zero bytes inside a UNID from
// cutting it short.
std::string UnidKey(const UNID &u) { return std::string(reinterpret_cast<const char *>(&u), sizeof u); }

// Closes the note when the scope ends, so the early returns and `continue`s in ComputeRows do not
// leak handles.
struct NoteGuard {
    NOTEHANDLE h = 0;
    ~NoteGuard() {
        if (h) NSFNoteClose(h);
    }
};

// ---- the documents of a view

struct Doc {
    NOTEID id = 0;
    UNID unid{};
    std::string parent;  // UnidKey of "$REF", empty when none
    std::vector<Value> keys;
    std::vector<size_t> children;
};

// Orders key values: numbers, then times, then texts (without regard to case).
int CompareKey(const Value &a, const Value &b) {
    // Values of different types never compare equal; the type with the larger enum value sorts
    // first.
    if (a.type != b.type) return static_cast<int>(a.type) < static_cast<int>(b.type) ? 1 : -1;
    switch (a.type) {
        case ValueType::Number:
            // Only the first element of a multi-value key counts, here and for the other types.
            return a.numbers[0] < b.numbers[0] ? -1 : (b.numbers[0] < a.numbers[0] ? 1 : 0);
        case ValueType::Time: {
            int64_t x = formula::TimeTicks(a.times[0]), y = formula::TimeTicks(b.times[0]);
            return x < y ? -1 : (y < x ? 1 : 0);
        }
        case ValueType::Text: return formula::CompareNoCase(a.texts[0], b.texts[0]);
    }
    return 0;
}

// The working state of one ComputeRows run. Finished rows go straight into `c`, which must outlive
// it.
struct Computation {
    Collection &c;
    ViewFormat format;
    std::vector<size_t> sortColumns;  // indices into format.columns
    bool categorised = false;
    // Positions in this vector identify documents in children, parentOf, top and placed, so it
    // must not be reordered once those are filled.
    std::vector<Doc> docs;

    // The value of column `col` for the note: its formula's result, else the named item.
    Value ColumnValue(const Column &col, formula::FormulaEnv &env) {
        if (col.formula) {
            formula::EvalResult r;
            // A formula that fails or yields nothing gives a default value, so the document stays
            // in the view instead of dropping out.
            if (formula::EvaluateProgram(*col.formula, env, &r) == NOERROR && r.value.size() > 0) return r.value;
            return Value();
        }
        std::optional<Value> v = env.ReadField(col.itemName);
        return v && v->size() > 0 ? *v : Value();
    }

    bool Less(size_t x, size_t y) const {
        const Doc &a = docs[x], &b = docs[y];
        // keys[k] belongs to sortColumns[k]: ComputeRows fills the keys by walking sortColumns in
        // the same order.
        for (size_t k = 0; k < sortColumns.size(); ++k) {
            int cmp = CompareKey(a.keys[k], b.keys[k]);
            // The reversal applies to this column alone; later columns and the note ID keep their
            // own direction.
            if (format.columns[sortColumns[k]].flags & kColumnDescending) cmp = -cmp;
            if (cmp) return cmp < 0;
        }
        // Equal keys fall back to ascending note ID, so the same documents come out in the same
        // order each time.
        return a.id < b.id;
    }

    void SortIndices(std::vector<size_t> &v) const {
        std::stable_sort(v.begin(), v.end(), [&](size_t x, size_t y) { return Less(x, y); });
    }

    // Appends `d` and its responses (depth-first) at `path`.
    void Emit(size_t d, std::vector<DWORD> path, WORD indent, bool keyed, std::vector<bool> &placed) {
        // Marked before its responses are visited, so a $REF cycle cannot come back to this
        // document and recurse forever.
        placed[d] = true;
        Row r;
        r.id = docs[d].id;
        r.unid = docs[d].unid;
        r.indent = indent;
        r.keyed = keyed;
        r.path = path;
        // Responses get no keys, because they are placed by their parent and not by the sort
        // columns.
        if (keyed) r.keys = docs[d].keys;
        // The row goes in before those of its responses, which keeps c.rows in display order.
        c.rows.push_back(std::move(r));
        // Responses deeper than a position can name are shown at the top level (see ComputeRows).
        if (path.size() >= MAXTUMBLERLEVELS) return;
        std::vector<size_t> kids;
        for (size_t k : docs[d].children)
            if (!placed[k]) kids.push_back(k);
        SortIndices(kids);
        // Positions count from 1 under each parent: the third response of the row at {2,1} gets
        // {2,1,3}.
        DWORD n = 0;
        for (size_t k : kids) {
            if (placed[k]) continue;
            std::vector<DWORD> sub = path;
            sub.push_back(++n);
            Emit(k, std::move(sub), static_cast<WORD>(indent + 1), false, placed);
        }
    }
};

struct IdCollector {
    std::vector<NOTEID> ids;
    std::vector<UNID> unids;
};

STATUS CollectIds(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    // The search can also report notes that do not match; those are skipped without stopping it.
    if (!(m->SERetFlags & SE_FMATCH)) return NOERROR;
    auto *c = static_cast<IdCollector *>(ctx);
    c->ids.push_back(m->ID.NoteID);
    UNID u;
    // The File and Note parts of the originator ID form the UNID. ids and unids grow together, so
    // one index fits both.
    u.File = m->OriginatorID.File;
    u.Note = m->OriginatorID.Note;
    c->unids.push_back(u);
    return NOERROR;
}

STATUS ComputeDesignRows(Collection &c) {
    IdCollector found;
    // With no formula given, the search takes in notes of every class except documents.
    STATUS st = NSFSearch(c.dataDb, 0, nullptr, 0, NOTE_CLASS_ALL & ~NOTE_CLASS_DOCUMENT, nullptr, CollectIds, &found,
                          nullptr);
    if (st) return st;
    for (size_t i = 0; i < found.ids.size(); ++i) {
        Row r;
        r.id = found.ids[i];
        r.unid = found.unids[i];
        // Design rows form a flat list numbered from 1 in the order the search found them, without
        // sorting or categories.
        r.path = {static_cast<DWORD>(i + 1)};
        c.rows.push_back(std::move(r));
    }
    return NOERROR;
}

}  // namespace

// Rebuilds c.rows from the database: read the view note, gather candidates, load each once, link
// responses to parents, then emit rows. Once the collection has a handle, its lock must be held,
// as NIFUpdateCollection does.
STATUS ComputeRows(Collection &c) {
    // The old rows go first, so a failed rebuild does not leave the previous result in place.
    c.rows.clear();
    if (c.design) return ComputeDesignRows(c);

    Computation comp{c, {}, {}, false, {}};
    std::shared_ptr<const formula::Program> selection;
    bool folder = false;
    std::vector<UNID> folderRefs;
    {
        // This block ends before the documents are read, which closes the view note again.
        NoteGuard view;
        STATUS st = NSFNoteOpen(c.viewDb, c.viewId, 0, &view.h);
        if (st) return st;
        WORD type = 0;
        std::string bytes;
        for (const std::string &f : ItemTexts(view.h, DESIGN_FLAGS_ITEM))
            if (f.find(DESIGN_FLAG_FOLDER) != std::string::npos) folder = true;
        // Without a format item the default format applies; with no columns in it, top-level rows
        // are ordered by note ID alone.
        if (ItemBytes(view.h, VIEW_VIEW_FORMAT_ITEM, &type, &bytes)) {
            if (type != TYPE_VIEW_FORMAT) return ERR_BAD_VALUE;
            st = ParseViewFormat(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &comp.format);
            if (st) return st;
        }
        // A folder's content is its stored reference list, so its selection formula is not read. A
        // view with no formula leaves `selection` null and takes every document.
        if (folder) {
            if (ItemBytes(view.h, VIEW_FOLDER_REFS_ITEM, &type, &bytes) && type == TYPE_NOTEREF_LIST)
                folderRefs = UnidList(bytes);
        } else if (ItemBytes(view.h, VIEW_FORMULA_ITEM, &type, &bytes) && type == TYPE_FORMULA && !bytes.empty()) {
            st = formula::ParseCompiled(bytes.data(), bytes.size(), &selection);
            // Running out of memory is reported as such; any other parse failure means the stored
            // formula is bad.
            if (st) return st == ERR_MEMORY ? st : ERR_BAD_VALUE;
        }
    }
    for (size_t i = 0; i < comp.format.columns.size(); ++i)
        if (comp.format.columns[i].sorted()) comp.sortColumns.push_back(i);
    // Only the first sort column can produce category rows; the category flag on later columns has
    // no effect here.
    comp.categorised =
        !comp.sortColumns.empty() && (comp.format.columns[comp.sortColumns[0]].flags & kColumnCategory);

    // Candidates: the folder's documents, or every document of the database.
    std::vector<NOTEID> candidates;
    if (folder) {
        for (const UNID &u : folderRefs) {
            NOTEID id = 0;
            WORD cls = 0;
            // References that no longer resolve, or that point to a deletion or a note of another
            // class, are left out silently.
            if (NSFDbGetNoteInfoByUNID(c.dataDb, &u, &id, nullptr, nullptr, &cls) == NOERROR &&
                (cls & NOTE_CLASS_DOCUMENT) && !(cls & NOTE_CLASS_NOTIFYDELETION))
                candidates.push_back(id);
        }
        // Sorting brings duplicates together, which unique needs, so a document listed twice gets
        // one row.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    } else {
        IdCollector found;
        STATUS st = NSFSearch(c.dataDb, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectIds, &found, nullptr);
        if (st) return st;
        candidates = std::move(found.ids);
    }

    // Open each candidate once: selection, parent and sort keys.
    std::vector<bool> selected;
    for (NOTEID id : candidates) {
        NoteGuard note;
        // A note that cannot be opened is left out instead of failing the whole view.
        if (NSFNoteOpen(c.dataDb, id, 0, &note.h) != NOERROR) continue;
        std::unique_ptr<formula::FormulaEnv> env = formula::MakeNoteEnv(note.h);
        if (!env) continue;
        bool match = true;
        if (selection) {
            formula::EvalResult r;
            // A selection formula that fails for a document counts as not matching.
            match = formula::EvaluateProgram(*selection, *env, &r) == NOERROR && r.matches;
        }
        // With responses shown, unselected documents are kept for now, since they may sit below a
        // selected one.
        if (!match && !comp.format.showResponses) continue;
        Doc d;
        d.id = id;
        ORIGINATORID oid{};
        NSFNoteGetInfo(note.h, _NOTE_OID, &oid);
        d.unid.File = oid.File;
        d.unid.Note = oid.Note;
        WORD type = 0;
        std::string bytes;
        if (comp.format.showResponses && ItemBytes(note.h, "$REF", &type, &bytes) && type == TYPE_NOTEREF_LIST) {
            std::vector<UNID> refs = UnidList(bytes);
            // The first UNID in $REF is taken as the parent; further ones are ignored.
            if (!refs.empty()) d.parent = UnidKey(refs[0]);
        }
        // Keys are computed now because the note and its formula environment go away at the end of
        // this pass.
        for (size_t col : comp.sortColumns) d.keys.push_back(comp.ColumnValue(comp.format.columns[col], *env));
        comp.docs.push_back(std::move(d));
        // Stays parallel to comp.docs: one entry for each document pushed.
        selected.push_back(match);
    }

    // With responses shown, a document is in the view when selected or below a selected one.
    const size_t n = comp.docs.size();
    std::vector<bool> included = selected;
    std::unordered_map<std::string, size_t> byUnid;
    // emplace keeps the first document if two share a UNID.
    for (size_t i = 0; i < n; ++i) byUnid.emplace(UnidKey(comp.docs[i].unid), i);
    // -1 means no parent among the loaded documents, including a parent that exists but was not a
    // candidate.
    std::vector<long> parentOf(n, -1);
    if (comp.format.showResponses) {
        for (size_t i = 0; i < n; ++i) {
            auto it = comp.docs[i].parent.empty() ? byUnid.end() : byUnid.find(comp.docs[i].parent);
            // A document that names itself as its parent is treated as having none.
            if (it != byUnid.end() && it->second != i) parentOf[i] = static_cast<long>(it->second);
        }
        for (size_t i = 0; i < n; ++i) {
            if (included[i]) continue;
            // Walk up (bounded, so a $REF cycle ends) looking for a selected ancestor.
            long p = parentOf[i];
            // Testing `selected` instead of `included` makes the result independent of document
            // order. If A is selected, B answers A and C answers B, then C passes the unselected B
            // and is included because of A.
            for (size_t steps = 0; p >= 0 && steps < n; ++steps, p = parentOf[p])
                if (selected[p]) {
                    included[i] = true;
                    break;
                }
        }
        for (size_t i = 0; i < n; ++i)
            if (included[i] && parentOf[i] >= 0 && included[parentOf[i]]) comp.docs[parentOf[i]].children.push_back(i);
    }

    std::vector<size_t> top;
    // An included document whose parent is absent or not included starts at the top level.
    for (size_t i = 0; i < n; ++i)
        if (included[i] && (parentOf[i] < 0 || !included[parentOf[i]])) top.push_back(i);
    comp.SortIndices(top);

    std::vector<bool> placed(n, false);
    DWORD category = 0, inCategory = 0;
    for (size_t k = 0; k < top.size(); ++k) {
        const size_t d = top[k];
        if (comp.categorised) {
            // Sorting has put equal first keys next to each other, so a category begins exactly
            // where the key changes. Texts that differ only in case share one category.
            if (k == 0 || CompareKey(comp.docs[top[k - 1]].keys[0], comp.docs[d].keys[0]) != 0) {
                Row cat;
                cat.id = NOTEID_CATEGORY;
                cat.path = {++category};
                c.rows.push_back(std::move(cat));
                inCategory = 0;
            }
            // First keys X, X, Y produce the paths {1}, {1,1}, {1,2}, {2}, {2,1}, where the
            // one-part paths are the category rows.
            comp.Emit(d, {category, ++inCategory}, 0, true, placed);
        } else {
            comp.Emit(d, {static_cast<DWORD>(k + 1)}, 0, true, placed);
        }
    }
    // Included responses not reached from the top (a $REF cycle, or nesting deeper than
    // the tumbler levels) are shown at the top level.
    for (size_t i = 0; i < n; ++i) {
        // When two selected documents name each other as parent, neither reaches `top`. The first
        // one met here becomes a top-level row and Emit puts the other below it.
        if (!included[i] || placed[i]) continue;
        // Numbering continues from the last row's first position: after a row at {4,2} the next is
        // {5}. In a categorised view each leftover gets a category row of its own.
        DWORD next = comp.categorised ? ++category : static_cast<DWORD>(c.rows.empty() ? 1 : c.rows.back().path[0] + 1);
        if (comp.categorised) {
            Row cat;
            cat.id = NOTEID_CATEGORY;
            cat.path = {next};
            c.rows.push_back(std::move(cat));
            comp.Emit(i, {next, 1}, 0, true, placed);
        } else {
            comp.Emit(i, {next}, 0, true, placed);
        }
    }
    return NOERROR;
}

// ---- handles

namespace {

// Zero means not set, and ReadPageSize then answers 1000.
std::atomic<DWORD> g_pageSize{0};

struct CollectionTable {
    // Shared ownership lets a call that already looked up a collection finish with it even if the
    // handle is closed meanwhile.
    std::map<HCOLLECTION, std::shared_ptr<Collection>> open;
    HCOLLECTION next = 1;
};

CollectionTable &Table() {
    // Never freed, so the table stays usable while the process shuts down. Callers hold LayerMutex
    // while they use it.
    static auto *t = new CollectionTable;
    return *t;
}

// A 16-bit handle: counts up and, after wrapping, skips handles still open.
HCOLLECTION AddCollection(std::shared_ptr<Collection> c) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    CollectionTable &t = Table();
    // At most 65535 tries, one for each possible handle, so a full table ends the search.
    for (DWORD tries = 0; tries < 0xFFFF; ++tries) {
        HCOLLECTION h = t.next;
        // After 0xFFFF counting restarts at 1, because 0 means no handle.
        t.next = static_cast<HCOLLECTION>(t.next == 0xFFFF ? 1 : t.next + 1);
        if (!t.open.count(h)) {
            t.open.emplace(h, std::move(c));
            return h;
        }
    }
    return 0;
}

}  // namespace

std::shared_ptr<Collection> FindCollection(HCOLLECTION h) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto it = Table().open.find(h);
    // The returned pointer keeps the collection alive after the lock is released, but it does not
    // lock the rows.
    return it == Table().open.end() ? nullptr : it->second;
}

DWORD ReadPageSize() {
    DWORD n = g_pageSize.load();
    return n ? n : 1000;
}

}  // namespace zvp::view

using namespace zvp;
using namespace zvp::view;

extern "C" {

STATUS NIFOpenCollection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID viewId, WORD, DHANDLE, HCOLLECTION *retCollection,
                         NOTEHANDLE *retView, UNID *retViewUNID, DHANDLE *retCollapsed, DHANDLE *retSelected) {
    // Outputs are cleared before any check, so they hold no stale handles after an error.
    if (retCollection) *retCollection = 0;
    if (retView) *retView = 0;
    if (retCollapsed) *retCollapsed = 0;
    if (retSelected) *retSelected = 0;
    if (!retCollection) return ERR_BAD_ARGUMENT;
    auto c = std::make_shared<Collection>();
    c->viewDb = viewDb;
    // A zero data database means the documents live in the same database as the view.
    c->dataDb = dataDb ? dataDb : viewDb;
    c->viewId = viewId;
    // A special ID with the design class in its low 16 bits asks for the list of design notes; any
    // other special ID is not found.
    c->design = (viewId & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL && (viewId & 0xFFFF) == NOTE_CLASS_DESIGN;
    if ((viewId & NOTE_ID_SPECIAL) == NOTE_ID_SPECIAL && !c->design) return ERR_NOT_FOUND;
    STATUS st;
    // An exception must not leave an extern "C" call, so lack of memory becomes a status.
    try {
        // The collection is not in the handle table yet, so no other thread can reach it and its
        // own lock is not needed.
        st = ComputeRows(*c);
    } catch (const std::bad_alloc &) {
        st = ERR_MEMORY;
    }
    if (st) return st;
    if (!c->design && (retView || retViewUNID)) {
        NOTEHANDLE hView = 0;
        st = NSFNoteOpen(viewDb, viewId, 0, &hView);
        if (st) return st;
        if (retViewUNID) {
            ORIGINATORID oid{};
            NSFNoteGetInfo(hView, _NOTE_OID, &oid);
            retViewUNID->File = oid.File;
            retViewUNID->Note = oid.Note;
        }
        // An open note handed out through retView belongs to the caller, who must close it;
        // otherwise it was needed only for the UNID and is closed here.
        if (retView) *retView = hView;
        else NSFNoteClose(hView);
    } else if (retViewUNID) {
        *retViewUNID = UNID{};
    }
    HCOLLECTION h = AddCollection(std::move(c));
    if (!h) {
        // With no handle free, the view note is closed again, since the caller gets nothing from a
        // failed call.
        if (retView && *retView) NSFNoteClose(*retView), *retView = 0;
        return ERR_MEMORY;
    }
    *retCollection = h;
    return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION hCollection) {
    std::shared_ptr<Collection> c;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        auto it = Table().open.find(hCollection);
        if (it == Table().open.end()) return ERR_INVALID_HANDLE;
        // Moved out of the table so that, if this is the last reference, the rows are freed after
        // LayerMutex is released. A call still using the collection keeps it alive.
        c = std::move(it->second);
        Table().open.erase(it);
    }
    return NOERROR;
}

STATUS NIFUpdateCollection(HCOLLECTION hCollection) {
    std::shared_ptr<Collection> c = FindCollection(hCollection);
    if (!c) return ERR_INVALID_HANDLE;
    if (c->design) return NOERROR;  // design look-ups read the store directly
    // Recomputes in place under the collection's own lock, so the handle stays the same.
    // LayerMutex was needed only for the look-up and is not held by this function during the
    // rebuild.
    std::lock_guard<std::mutex> lock(c->lock);
    try {
        return ComputeRows(*c);
    } catch (const std::bad_alloc &) {
        return ERR_MEMORY;
    }
}

// Passing 0 brings back the default page size.
void ZVPTestSetReadEntriesPageSize(DWORD size) { g_pageSize.store(size); }

}  // extern "C"
