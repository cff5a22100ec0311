// Open notes in memory: item lists, value blocks and item identities.
#include "note_model.h"

#include <atomic>
#include <cstring>

#include "memory_block.h"
#include "text_util.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {

// Tombstones have no value block left but still own their identity handle, so that one is dropped
// for every item in the list.
Note::~Note() {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    UnpinObjects(*this);
    for (Item &it : items) {
        if (it.value) DropHandleLocked(it.value, HandleKind::Memory);
        DropHandleLocked(it.id, HandleKind::Item);
    }
    if (responses) RemoveHandle(responses, HandleKind::IdTable);
}

void PinObject(Note &n, const Item &it) {
    if (!it.source.file || it.deleted()) return;
    auto v = ValueBytes(it);
    WORD type = 0;
    if (v.size() < 2) return;
    std::memcpy(&type, v.data(), 2);
    DWORD object = 0;
    if (!ObjectIdOfValue(type, v.subspan(2), &object)) return;
    auto *db = FindAs<DatabaseHandle>(n.hDb, HandleKind::Database);
    // Object ids mean something only within one store. An item copied from another database could
    // carry an id that names a different object here, so it is not pinned.
    if (!db || db->store != it.origin) return;
    DatabaseHandle::PinnedObject &p = db->pinned[object];
    // The latest note read that refers to it: an earlier one still open, read from the same
    // file, reads the same object, which a later save never rewrites.
    if (p.notes > 0 && p.source.file != it.source.file) p.twoFiles = true;
    // Suppose two open notes from file 1 refer to the object and a third is read from file 2:
    // twoFiles becomes true, the source is now the third note, and the count is 3. The flag stays
    // set until the last pin goes and the entry is erased.
    p.source = it.source;
    ++p.notes;
    // One entry per pin, duplicates included, so that UnpinObjects lowers the count exactly as
    // often as it was raised.
    n.pinned.push_back(object);
}

// If the database handle is already closed, its pins went with it and only the note's own list is
// cleared. Clearing makes a second call harmless, which happens when a saved note is closed later.
void UnpinObjects(Note &n) {
    if (auto *db = n.pinned.empty() ? nullptr : FindAs<DatabaseHandle>(n.hDb, HandleKind::Database)) {
        for (DWORD object : n.pinned) {
            auto at = db->pinned.find(object);
            if (at != db->pinned.end() && --at->second.notes <= 0) db->pinned.erase(at);
        }
    }
    n.pinned.clear();
}

// Leaves both outputs untouched when it returns false.
bool PinnedSource(DBHANDLE hDb, DWORD object, ObjectSource *out, bool *twoFiles) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto *db = FindAs<DatabaseHandle>(hDb, HandleKind::Database);
    if (!db) return false;
    auto at = db->pinned.find(object);
    if (at == db->pinned.end()) return false;
    *out = at->second.source;
    *twoFiles = at->second.twoFiles;
    return true;
}

// Hands out a shared pointer, so the store stays usable after the lock is released, even if the
// handle is closed meanwhile.
STATUS StoreOf(DBHANDLE hDb, std::shared_ptr<DbStore> *out) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (auto *db = FindAs<DatabaseHandle>(hDb, HandleKind::Database)) {
        *out = db->store;
        return NOERROR;
    }
    if (FindHandle(hDb, HandleKind::Directory)) return ERR_DIRECTORY_HANDLE;
    return ERR_INVALID_HANDLE;
}

STATUS NoteNotFound(DBHANDLE hDb, uint64_t readFrom) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    const auto *db = FindAs<DatabaseHandle>(hDb, HandleKind::Database);
    // A file number of 0 on either side counts as unknown. For a handle opened on file 3, a
    // look-up in file 5 gives ERR_NOTE_CHANGED, while one in file 3 or 0 gives ERR_NOT_FOUND, as
    // does a closed handle.
    return db && db->file && readFrom && readFrom != db->file ? ERR_NOTE_CHANGED : ERR_NOT_FOUND;
}

// Copies the names out, so the reader check can run later without the lock.
STATUS ReaderNamesOf(DBHANDLE hDb, bool *checked, std::vector<std::string> *names) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (auto *db = FindAs<DatabaseHandle>(hDb, HandleKind::Database)) {
        *checked = db->readerChecked;
        *names = db->readerNames;
        return NOERROR;
    }
    if (FindHandle(hDb, HandleKind::Directory)) return ERR_DIRECTORY_HANDLE;
    return ERR_INVALID_HANDLE;
}

Note *FindNote(NOTEHANDLE hNote) { return FindAs<Note>(hNote, HandleKind::Note); }

bool ItemNameIs(const Item &it, std::string_view name) { return EqualsNoCase(it.name, name); }

// AppendItemBlock issues BLOCKIDs with block 0 only, so any other block is rejected. A tombstone
// is found as well, so a caller that needs a live item must test deleted().
Item *FindItem(Note &n, BLOCKID item) {
    auto it = n.byId.find(item.pool);
    if (it == n.byId.end() || item.block != 0) return nullptr;
    return &*it->second;
}

namespace {

std::atomic<DWORD> gItemsVisited{0};

}  // namespace

// The search includes `from` itself, so a caller going on from an item must pass the one after it.
// A null name matches any live item, and end() means none was found. The name needs no terminator,
// as its length is given.
std::list<Item>::iterator NextItem(Note &n, std::list<Item>::iterator from, const char *name, WORD nameLen) {
    std::string_view want = name ? std::string_view(name, nameLen) : std::string_view();
    DWORD visited = 0;
    auto it = from;
    for (; it != n.items.end(); ++it) {
        // Tombstones count too: passing two of them before a match at the third item adds 3.
        ++visited;
        if (!it->deleted() && (!name || ItemNameIs(*it, want))) break;
    }
    gItemsVisited.fetch_add(visited, std::memory_order_relaxed);
    return it;
}

// The span is the block's own memory, not a copy: writing through it changes the item, and it must
// not be used once the block is freed.
std::span<uint8_t> ValueBytes(const Item &it) {
    MemBlock *b = it.value ? FindMemBlock(it.value) : nullptr;
    if (!b) return {};
    return {b->data, b->size};
}

WORD ValueType(const Item &it) {
    auto v = ValueBytes(it);
    if (v.size() < 2) return TYPE_INVALID_OR_UNKNOWN;
    WORD t;
    std::memcpy(&t, v.data(), 2);
    return t;
}

// On success the note owns `block`; on failure the caller still does and must remove it.
STATUS AppendItemBlock(Note &n, std::string_view name, WORD flags, DHANDLE block, BLOCKID *retItem,
                       std::shared_ptr<DbStore> origin) {
    if (name.size() > MAXITEMNAME) return ERR_BAD_ARGUMENT;
    auto token = std::make_unique<ItemToken>();
    // This is 0 while a note is still being built. RegisterNote fills in the real handle
    // afterwards.
    token->note = n.self;
    DHANDLE id = AddHandle(std::move(token));
    if (!id) return ERR_MEMORY;
    Item it;
    it.id = id;
    it.name.assign(name);
    it.flags = flags;
    it.value = block;
    it.origin = origin ? std::move(origin) : n.store;
    n.items.push_back(std::move(it));
    // List iterators survive insertions and the removal of other items, which is what lets the map
    // hold them.
    n.byId[id] = std::prev(n.items.end());
    if (retItem) *retItem = BLOCKID{id, 0};
    return NOERROR;
}

STATUS AppendItemBytes(Note &n, std::string_view name, WORD flags, std::span<const uint8_t> value,
                       BLOCKID *retItem, std::shared_ptr<DbStore> origin) {
    if (value.size() > MAXONESEGSIZE) return ERR_ITEM_TOO_LARGE;
    if (value.size() < 2) return ERR_BAD_VALUE;
    // Also tested by AppendItemBlock, but checking here avoids allocating a block just to free it
    // again.
    if (name.size() > MAXITEMNAME) return ERR_BAD_ARGUMENT;
    STATUS st = NOERROR;
    DHANDLE block = NewMemBlock(value.data(), static_cast<DWORD>(value.size()), &st);
    if (!block) return st;
    st = AppendItemBlock(n, name, flags, block, retItem, std::move(origin));
    if (st) RemoveHandle(block, HandleKind::Memory);
    return st;
}

STATUS AppendItemTyped(Note &n, std::string_view name, WORD flags, WORD type, std::span<const uint8_t> value,
                       BLOCKID *retItem, std::shared_ptr<DbStore> origin) {
    // The limit covers the type word, so the longest value accepted is MAXONESEGSIZE - 2 bytes.
    if (value.size() + 2 > MAXONESEGSIZE) return ERR_ITEM_TOO_LARGE;
    if (name.size() > MAXITEMNAME) return ERR_BAD_ARGUMENT;
    STATUS st = NOERROR;
    DHANDLE block = NewMemBlock(nullptr, static_cast<DWORD>(value.size() + 2), &st);
    if (!block) return st;
    MemBlock *b = FindMemBlock(block);
    std::memcpy(b->data, &type, 2);
    if (!value.empty()) std::memcpy(b->data + 2, value.data(), value.size());
    st = AppendItemBlock(n, name, flags, block, retItem, std::move(origin));
    if (st) RemoveHandle(block, HandleKind::Memory);
    return st;
}

void DeleteItem(Note &n, Item &it) {
    // An item already deleted is left alone, so its id cannot enter the tombstone queue twice.
    if (!it.value) return;
    RemoveHandle(it.value, HandleKind::Memory);
    it.value = 0;
    n.tombstones.push_back(it.id);
    if (n.tombstones.size() <= kKeptTombstones) return;
    // The 65th tombstone pushes out the first: its list node, map entry and identity handle all
    // go, and its BLOCKID stops working. The item just deleted is at the back of the queue, so
    // `it` stays valid for the caller.
    const DHANDLE oldest = n.tombstones.front();
    n.tombstones.pop_front();
    auto pos = n.byId.find(oldest);
    if (pos == n.byId.end()) return;
    // The list node goes first, because its iterator is stored in the map entry erased next.
    n.items.erase(pos->second);
    n.byId.erase(pos);
    RemoveHandle(oldest, HandleKind::Item);
}

bool DeleteItemsNamed(Note &n, std::string_view name) {
    bool any = false;
    // Deleting inside the loop is sound because DeleteItem never unlinks the current node, only an
    // older tombstone.
    for (Item &it : n.items) {
        if (!it.deleted() && ItemNameIs(it, name)) {
            DeleteItem(n, it);
            any = true;
        }
    }
    return any;
}

Item *FirstItemNamed(Note &n, std::string_view name) {
    for (Item &it : n.items)
        if (!it.deleted() && ItemNameIs(it, name)) return &it;
    return nullptr;
}

// `sources` gets one pointer for each element returned, in the same order; skipped items add to
// neither. The pointers lead into the note's list, so they hold only while the caller keeps the
// lock.
std::vector<StoredItem> SnapshotItems(const Note &n, std::vector<const Item *> *sources) {
    std::vector<StoredItem> out;
    for (const Item &it : n.items) {
        if (it.deleted()) continue;
        auto v = ValueBytes(it);
        if (v.size() < 2) continue;  // a value block freed behind the note's back
        StoredItem s;
        s.name = it.name;
        s.flags = it.flags;
        std::memcpy(&s.type, v.data(), 2);
        // The type word moves to its own field: a 12-byte block yields a 10-byte value.
        s.value.assign(v.begin() + 2, v.end());
        out.push_back(std::move(s));
        if (sources) sources->push_back(&it);
    }
    return out;
}

NOTEHANDLE RegisterNote(std::unique_ptr<Note> note, STATUS *status) {
    // Held until `self` and the tokens are set, so no other holder of the lock finds the note half
    // registered.
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Note *raw = note.get();
    NOTEHANDLE h = AddHandle(std::move(note));
    if (!h) {
        *status = ERR_MEMORY;
        return 0;
    }
    raw->self = h;
    // Items appended before registration carry a token without an owner, so all are set now that
    // the handle is known.
    for (Item &it : raw->items)
        if (auto *tok = FindAs<ItemToken>(it.id, HandleKind::Item)) tok->note = h;
    *status = NOERROR;
    return h;
}

}  // namespace zvp

// A running total that is not reset here, so a test measures a walk by the difference between two
// readings.
extern "C" DWORD ZVPTestItemsVisited(void) { return zvp::gItemsVisited.load(std::memory_order_relaxed); }
