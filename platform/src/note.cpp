// Notes: open, create, copy, update, close, delete and the note's header members.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "idtable.h"
#include "memory_block.h"
#include "note_model.h"
#include "test_countdown.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {

namespace {

// Test hooks: the n-th NSFNoteUpdate / NSFNoteDelete from now fails with the armed status;
// every NSFNoteOpenExt of the armed note id (the opens of callers, not the layer's own)
// fails with its status.
Countdown g_failUpdate;
// An id of 0 means disarmed. Both are atomics because the open functions read them without taking
// the layer's lock.
std::atomic<NOTEID> g_failOpenId{0};
std::atomic<STATUS> g_failOpenStatus{0};
Countdown g_failDelete;

// The loop trusts neither the count nor the length alone. With a count of 3 and a value of 34
// bytes, entries end at 18, 34 and 50, so only the first two are compared.
bool SameUnid(std::span<const uint8_t> value, const UNID &unid) {
    // TYPE_NOTEREF_LIST without its type word: LIST, then 16-byte UNIDs.
    if (value.size() < 2) return false;
    WORD n;
    std::memcpy(&n, value.data(), 2);
    for (size_t i = 0; i < n && 2 + (i + 1) * 16 <= value.size(); ++i) {
        UNID u;
        std::memcpy(&u, value.data() + 2 + i * 16, 16);
        if (std::memcmp(&u, &unid, sizeof u) == 0) return true;
    }
    return false;
}

// The documents whose "$REF" names the note.
STATUS ResponsesOf(DbStore &store, const UNID &unid, std::vector<NOTEID> *out) {
    // Scans the "$REF" items of the whole store instead of an index kept with the note. A note
    // holding two matching items is pushed twice, and on an error nothing is added to `out`.
    std::vector<DbStore::NamedValue> refs;
    STATUS st = store.ItemsNamed("$REF", &refs);
    if (st) return st;
    for (const auto &r : refs)
        if (r.type == TYPE_NOTEREF_LIST && SameUnid(r.value, unid)) out->push_back(r.note);
    return NOERROR;
}

// The note of that id, or of that UNID where `unid` is given (one read finds and reads it).
STATUS OpenStored(DBHANDLE hDb, NOTEID id, const UNID *unid, DWORD flags, NOTEHANDLE *retNote) {
    if (!retNote) return ERR_BAD_ARGUMENT;
    *retNote = 0;
    std::shared_ptr<DbStore> store;
    // The shared pointer keeps the store alive for the rest of the open, although the lock is held
    // only inside StoreOf.
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    bool checked = false;
    std::vector<std::string> names;
    if ((st = ReaderNamesOf(hDb, &checked, &names))) return st;
    // Each value is read straight into the memory block the open note keeps (type word
    // first, as stored whatever its size); the blocks get their handles once the read has
    // ended, outside the store's lock.
    struct Loaded {
        std::string name;
        WORD flags;
        std::unique_ptr<MemBlock> block;
    };
    std::vector<Loaded> loaded;
    NoteHeader header;
    uint64_t file = 0;
    const auto each = [&loaded](const StoredItemView &v) -> STATUS {
        STATUS failed = NOERROR;
        // The two extra bytes hold the type word: a 10-byte value gets a 12-byte block, with the
        // type at bytes 0-1 and the value from byte 2. Code that reads the value alone must skip
        // those two bytes.
        std::unique_ptr<MemBlock> block = AllocMemBlock(static_cast<DWORD>(v.value.size() + 2), false, &failed);
        if (!block) return failed;
        std::memcpy(block->data, &v.type, 2);
        if (!v.value.empty()) std::memcpy(block->data + 2, v.value.data(), v.value.size());
        loaded.push_back({std::string(v.name), v.flags, std::move(block)});
        return NOERROR;
    };
    st = unid ? store->LoadNote(*unid, &header, each, &file) : store->LoadNote(id, &header, each, &file);
    // `file` says which file the look-up read, which lets NoteNotFound tell a note missing from
    // the handle's own file from one sought in a replacement file.
    if (st) return st == ERR_NOT_FOUND ? NoteNotFound(hDb, file) : st;
    // The test hook's failing note, opened by its UNID (by its id, NSFNoteOpenExt fails it first).
    if (unid && header.id != 0 && header.id == g_failOpenId.load()) return g_failOpenStatus.load();
    // The reader check must come before the blocks are moved out of `loaded` below, because the
    // views point straight into them. Each view starts after the type word, so an item without a
    // value gives an empty span. A refused open ends here, before any handle exists.
    if (checked) {
        std::vector<StoredItemView> items;
        items.reserve(loaded.size());
        for (const Loaded &l : loaded) {
            WORD type;
            std::memcpy(&type, l.block->data, 2);
            items.push_back({l.name, l.flags, type, {l.block->data + 2, l.block->size - 2}});
        }
        if (!MayRead(names, items)) return ERR_NOACCESS;
    }
    // Until RegisterNote succeeds this pointer owns the note, so every early return below runs
    // ~Note, which frees the handles of the items appended so far.
    auto note = std::make_unique<Note>();
    note->hDb = hDb;
    note->store = store;
    note->id = header.id;
    note->oid = header.oid;
    note->noteClass = header.noteClass;
    note->flags = header.flags;
    note->modified = header.modified;
    for (Loaded &l : loaded) {
        DHANDLE block = ListMemBlock(std::move(l.block), &st);
        if (!block) return st;
        // AppendItemBlock takes the block over only when it succeeds. On failure the handle still
        // belongs to this loop and has to be removed here.
        if ((st = AppendItemBlock(*note, l.name, l.flags, block, nullptr))) {
            RemoveHandle(block, HandleKind::Memory);
            return st;
        }
        // This has to be set before PinObject, which does nothing for an item whose source file is
        // 0.
        note->items.back().source = {file, header.id, header.oid.Sequence};
        PinObject(*note, note->items.back());
    }
    // Built only on request, since it means a search through the store. The table then belongs to
    // the note, and ~Note removes it.
    if (flags & OPEN_RESPONSE_ID_TABLE) {
        std::vector<NOTEID> ids;
        UNID unid{note->oid.File, note->oid.Note};
        if ((st = ResponsesOf(*store, unid, &ids))) return st;
        note->responses = NewIdTable(ids, &st);
        if (st) return st;
    }
    NOTEHANDLE h = RegisterNote(std::move(note), &st);
    if (st) return st;
    TrackOpenHandle(h);
    *retNote = h;
    return NOERROR;
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFNoteOpen(DBHANDLE hDb, NOTEID id, WORD flags, NOTEHANDLE *retNote) {
    return OpenStored(hDb, id, nullptr, flags, retNote);
}

STATUS NSFNoteOpenExt(DBHANDLE hDb, NOTEID id, DWORD flags, NOTEHANDLE *retNote) {
    // The test for 0 keeps a request for id 0 from matching the disarmed hook. As on the normal
    // path, the caller's handle is zeroed before the failure is returned.
    if (id != 0 && id == zvp::g_failOpenId.load()) {
        if (retNote) *retNote = 0;
        return zvp::g_failOpenStatus.load();
    }
    return OpenStored(hDb, id, nullptr, flags, retNote);
}

STATUS NSFNoteOpenByUNID(DBHANDLE hDb, const UNID *unid, WORD flags, NOTEHANDLE *retNote) {
    // Zeroed before the arguments are checked, so a null `unid` also leaves the caller with a
    // handle of 0.
    if (retNote) *retNote = 0;
    if (!unid || !retNote) return ERR_BAD_ARGUMENT;
    return OpenStored(hDb, 0, unid, flags, retNote);
}

// Writes nothing to the database. The note starts with id 0 and a fresh originator id, and takes
// its stored id from what WriteNote reports at the first NSFNoteUpdate.
STATUS NSFNoteCreate(DBHANDLE hDb, NOTEHANDLE *retNote) {
    if (!retNote) return ERR_BAD_ARGUMENT;
    *retNote = 0;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    auto note = std::make_unique<Note>();
    note->hDb = hDb;
    note->store = store;
    NewOriginatorId(&note->oid);
    NOTEHANDLE h = RegisterNote(std::move(note), &st);
    if (st) return st;
    TrackOpenHandle(h);
    *retNote = h;
    return NOERROR;
}

// Each live value gets its own memory block, so edits to one note do not show in the other. The id
// and originator id are kept, so an update of the copy requests the same note id as the source
// would. Tombstones, the response table and the list of released objects stay behind.
STATUS NSFNoteCopy(NOTEHANDLE hNote, NOTEHANDLE *retCopy) {
    if (!retCopy) return ERR_BAD_ARGUMENT;
    *retCopy = 0;
    // The lock is held for the whole copy and taken again by RegisterNote, and by ~Note on an
    // early return, so it has to be a recursive mutex.
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    auto copy = std::make_unique<Note>();
    copy->hDb = n->hDb;
    copy->store = n->store;
    copy->id = n->id;
    copy->oid = n->oid;
    copy->noteClass = n->noteClass;
    copy->flags = n->flags;
    copy->modified = n->modified;
    STATUS st = NOERROR;
    for (const Item &it : n->items) {
        if (it.deleted()) continue;
        auto v = ValueBytes(it);
        DHANDLE block = NewMemBlock(v.data(), static_cast<DWORD>(v.size()), &st);
        if (!block) return st;
        // The origin is passed on explicitly. Without it AppendItemBlock would assume the note's
        // own store, and an attachment whose object lives in another database would be looked for
        // in the wrong one.
        if ((st = AppendItemBlock(*copy, it.name, it.flags, block, nullptr, it.origin))) {
            RemoveHandle(block, HandleKind::Memory);
            return st;
        }
        copy->items.back().source = it.source;
        PinObject(*copy, copy->items.back());
    }
    NOTEHANDLE h = RegisterNote(std::move(copy), &st);
    if (st) return st;
    TrackOpenHandle(h);
    *retCopy = h;
    return NOERROR;
}

// Exchanges the items only: handles, ids, class, flags and database stay with their notes.
STATUS ZVPNoteSwapItems(NOTEHANDLE hNote, NOTEHANDLE hOther) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Note *a = FindNote(hNote);
    Note *b = FindNote(hOther);
    if (!a || !b) return ERR_INVALID_HANDLE;
    if (a == b) return NOERROR;
    // The lists swap their nodes, so the look-up maps keep pointing at the right items.
    std::swap(a->items, b->items);
    std::swap(a->byId, b->byId);
    // Tombstones are ids of items in the swapped lists. They must travel with `items` and `byId`,
    // or DeleteItem would look up its oldest tombstone in the wrong map.
    std::swap(a->tombstones, b->tombstones);
    std::swap(a->releasedObjects, b->releasedObjects);
    // Each item's token names its owning note, so it must be pointed at the new owner. Deleted
    // items are included, because a walk may still continue from them.
    for (Note *n : {a, b})
        for (Item &it : n->items)
            if (auto *tok = FindAs<ItemToken>(it.id, HandleKind::Item)) tok->note = n->self;
    return NOERROR;
}

STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD) {
    if (const STATUS injected = g_failUpdate.Tick()) return injected;
    // Take what is to be written while holding the layer's lock, then write without it:
    // the write may wait for another process.
    std::vector<StoredItem> items;
    // `origins` and `itemIds` run parallel to `items`: index i describes the same item in all
    // three.
    std::vector<std::shared_ptr<DbStore>> origins;
    std::vector<DHANDLE> itemIds;
    std::shared_ptr<DbStore> store;
    NoteWrite w;
    size_t releasedCount = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        Note *n = FindNote(hNote);
        if (!n) return ERR_INVALID_HANDLE;
        // These pointers are good only while the lock is held, so the origin and the id are copied
        // out before the block ends.
        std::vector<const Item *> sources;
        items = SnapshotItems(*n, &sources);
        for (const Item *it : sources) {
            origins.push_back(it->origin);
            itemIds.push_back(it->id);
        }
        store = n->store;
        w.requestedId = n->id;
        w.oid = n->oid;
        w.noteClass = n->noteClass;
        w.flags = n->flags;
        for (const auto &r : n->releasedObjects)
            if (r.first == store) w.releasedObjects.push_back(r.second);
        // Counts all entries, not just those of this store, because it marks how much of the list
        // this save has seen.
        releasedCount = n->releasedObjects.size();
    }
    // Attachments whose objects live in another database get copies in this one.
    std::vector<std::pair<DHANDLE, DWORD>> moved;
    STATUS st = NOERROR;
    for (size_t i = 0; i < items.size(); ++i) {
        DWORD obj = 0, copy = 0;
        // Only an attachment whose object lives in another store needs work. The rest go to
        // WriteNote unchanged.
        if (!origins[i] || origins[i] == store || !ObjectIdOfValue(items[i].type, items[i].value, &obj)) continue;
        st = CopyObject(*origins[i], *store, obj, &copy);
        if (st == ERR_INVALID_OBJECT) continue;  // nothing there to copy: the item is kept as it is
        if (st) return st;
        // Snapshot values have no type word, hence false. The open note's blocks do have one,
        // hence true when the same id is set there after the write.
        SetValueObjectId(items[i].value, false, copy);
        moved.emplace_back(itemIds[i], copy);
    }
    w.items = &items;
    NoteWritten written;
    // On failure the open note has not been touched: its items keep their old object ids and
    // origins, so a later update starts from the same state.
    if ((st = store->WriteNote(w, &written))) return st;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Note *n = FindNote(hNote);
    // The note may have been closed while the lock was released. The write itself succeeded, so
    // that is what gets reported.
    if (!n) return NOERROR;
    n->id = written.id;
    n->oid.Sequence = written.sequence;
    n->oid.SequenceTime = written.sequenceTime;
    n->modified = written.modified;
    for (const auto &m : moved) {
        // Looked up again by id, because the item may have been deleted, or dropped from the list,
        // during the write.
        auto pos = n->byId.find(m.first);
        if (pos != n->byId.end() && !pos->second->deleted()) SetValueObjectId(ValueBytes(*pos->second), true, m.second);
    }
    // The items now count as belonging to this store, so the next update copies no objects for
    // them. Clearing the source keeps PinObject from pinning them to the file they were first read
    // from.
    for (Item &it : n->items) {
        it.origin = store;
        it.source = {};
    }
    UnpinObjects(*n);
    // Removes only the entries that existed at the snapshot. With 3 then and 1 added during the
    // write, the first 3 go and the last waits for the next save. The minimum covers a list that
    // has become shorter.
    n->releasedObjects.erase(n->releasedObjects.begin(),
                             n->releasedObjects.begin() +
                                 static_cast<std::ptrdiff_t>(std::min(releasedCount, n->releasedObjects.size())));
    return NOERROR;
}

STATUS NSFNoteClose(NOTEHANDLE hNote) {
    std::unique_ptr<HandleObject> note = RemoveHandle(hNote, HandleKind::Note);
    if (!note) return ERR_INVALID_HANDLE;
    UntrackOpenHandle(hNote);
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    // Destroys the note while the lock is held. Left to the end of the function it would go after
    // the lock's release, since `lock` is declared later and destroyed first.
    note.reset();
    return NOERROR;
}

STATUS NSFNoteDelete(DBHANDLE hDb, NOTEID id, WORD) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    if (const STATUS injected = g_failDelete.Tick()) return injected;
    return store->DeleteNote(id);
}

// There is no status to return: with a bad handle or an unlisted member `*value` stays as it was,
// so callers should preset it. The buffer must have the type of the member asked for.
void NSFNoteGetInfo(NOTEHANDLE hNote, WORD member, void *value) {
    if (!value) return;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return;
    switch (member) {
        case _NOTE_DB: *static_cast<DBHANDLE *>(value) = n->hDb; break;
        case _NOTE_ID: *static_cast<NOTEID *>(value) = n->id; break;
        case _NOTE_OID: *static_cast<ORIGINATORID *>(value) = n->oid; break;
        case _NOTE_CLASS: *static_cast<WORD *>(value) = n->noteClass; break;
        case _NOTE_MODIFIED: *static_cast<TIMEDATE *>(value) = n->modified; break;
        case _NOTE_FLAGS: *static_cast<WORD *>(value) = n->flags; break;
        // The note keeps ownership of this table and removes it on close, so the handle is of no
        // use after that.
        case _NOTE_RESPONSES: *static_cast<DHANDLE *>(value) = n->responses; break;
        default: break;
    }
}

// Changes the open note in memory only. An unknown member, or a bad handle, is ignored without
// notice.
void NSFNoteSetInfo(NOTEHANDLE hNote, WORD member, const void *value) {
    if (!value) return;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return;
    switch (member) {
        case _NOTE_DB: {
            DBHANDLE h = *static_cast<const DBHANDLE *>(value);
            // A handle that is not an open database leaves the note in its present one. `hDb` and
            // `store` change together, as later code relies on their match.
            if (auto *db = FindAs<DatabaseHandle>(h, HandleKind::Database)) {
                n->hDb = h;
                n->store = db->store;  // attachment objects follow at the next update
            }
            break;
        }
        case _NOTE_ID: n->id = *static_cast<const NOTEID *>(value); break;
        case _NOTE_OID: n->oid = *static_cast<const ORIGINATORID *>(value); break;
        case _NOTE_CLASS: n->noteClass = *static_cast<const WORD *>(value); break;
        // Not part of what NSFNoteUpdate hands to WriteNote, so a value set here lasts only until
        // the next successful update replaces it.
        case _NOTE_MODIFIED: n->modified = *static_cast<const TIMEDATE *>(value); break;
        case _NOTE_FLAGS: n->flags = *static_cast<const WORD *>(value); break;
        default: break;
    }
}

}  // extern "C"

void ZVPTestFailNoteOpen(NOTEID id, STATUS status) {
    // A status of 0 disarms as an id of 0 does: an open never "fails" with success.
    zvp::g_failOpenStatus = status;
    // Stored after the status, so an open that sees a newly armed id also finds the status meant
    // for it.
    zvp::g_failOpenId = status ? id : 0;
}

void ZVPTestFailNoteUpdate(DWORD n, STATUS status) {
    zvp::g_failUpdate.Arm(n, status);
}

DWORD ZVPTestPendingNoteUpdateFailure(void) { return zvp::g_failUpdate.n.load(); }

// A delete through a bad database handle does not count, because NSFNoteDelete resolves the handle
// before it ticks. NSFNoteUpdate ticks first, so there a bad note handle does count.
void ZVPTestFailNoteDelete(DWORD n, STATUS status) {
    zvp::g_failDelete.Arm(n, status);
}
