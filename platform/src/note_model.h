// Open databases and notes as the handle table holds them.
// An open note is an ordered list of items, each value in its own memory block
// (type word first). Deleted items stay in the list as tombstones until the note is
// closed, so that an item walk can continue from an item it has just removed.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db_store.h"
#include "handles.h"
#include "zvp/types.h"

namespace zvp {

// The stored note an item was read from, as it was read (file: which file at the store's
// path, DbStore::LoadNote; 0 for an item not read from a store, or saved since). An
// attachment's object is read from that file alone, and a failed read tells a note changed
// meanwhile from a damaged one.
struct ObjectSource {
    uint64_t file = 0;
    NOTEID note = 0;
    DWORD sequence = 0;
};

struct DatabaseHandle : HandleObject {
    DatabaseHandle() : HandleObject(HandleKind::Database) {}
    std::shared_ptr<DbStore> store;
    // The file at the path when the handle was opened (DbStore::FileRead): a note looked up
    // through the handle in another file, and not found there, may be in this one.
    uint64_t file = 0;
    // Set for handles opened for a user (NSFDbOpenExtended): note opens check reader items.
    bool readerChecked = false;
    std::vector<std::string> readerNames;
    // The objects the stored notes open through this handle refer to, by id, with the note
    // each was read with and how many open notes refer to it: a read of such an object
    // through the handle comes from the file that note was read from, as a note and its
    // objects come from one file.
    struct PinnedObject {
        ObjectSource source;
        int notes = 0;
        // Open notes read from two files refer to it: which one a read is for is unknown.
        bool twoFiles = false;
    };
    std::unordered_map<DWORD, PinnedObject> pinned;
};

struct DirectoryHandle : HandleObject {
    DirectoryHandle() : HandleObject(HandleKind::Directory) {}
    std::string path;
};

// The identity of an item: its BLOCKID pool is this handle.
struct ItemToken : HandleObject {
    ItemToken() : HandleObject(HandleKind::Item) {}
    NOTEHANDLE note = 0;
};

struct Item {
    DHANDLE id = 0;     // item BLOCKID pool (an ItemToken)
    std::string name;
    WORD flags = 0;
    DHANDLE value = 0;  // memory block: type word + value; 0 once deleted
    // The database holding the object an attachment item refers to (items may come from
    // another note or database; NSFNoteUpdate copies such objects into the note's own).
    std::shared_ptr<DbStore> origin;
    // The stored note the item was read from (copies of the item keep it).
    ObjectSource source;
    bool deleted() const { return value == 0; }
};

// Deleted items kept as tombstones per note (see Note::tombstones).
inline constexpr size_t kKeptTombstones = 64;

struct Note : HandleObject {
    Note() : HandleObject(HandleKind::Note) {}
    ~Note() override;

    NOTEHANDLE self = 0;
    DBHANDLE hDb = 0;
    std::shared_ptr<DbStore> store;        // where NSFNoteUpdate writes
    NOTEID id = 0;
    ORIGINATORID oid{};
    WORD noteClass = NOTE_CLASS_DOCUMENT;
    WORD flags = 0;
    TIMEDATE modified{};
    DHANDLE responses = 0;                 // ID table (opened with OPEN_RESPONSE_ID_TABLE)
    std::list<Item> items;
    std::unordered_map<DHANDLE, std::list<Item>::iterator> byId;
    // Deleted items, oldest first. A walk may go on from an item it just deleted, so the
    // newest ones stay in the list as tombstones; older ones leave it, so a note rewritten
    // many times while open does not grow or slow its item look-ups.
    std::deque<DHANDLE> tombstones;
    // The objects this note pinned in its database handle (DatabaseHandle::pinned).
    std::vector<DWORD> pinned;
    // Objects of attachments detached since the last save (freed by the next one).
    std::vector<std::pair<std::shared_ptr<DbStore>, DWORD>> releasedObjects;
};

// Pins the object of an attachment item read from a store in the note's database handle
// (DatabaseHandle::pinned), until the note closes. Callers hold the layer's lock.
void PinObject(Note &n, const Item &it);
// Ends the note's pins (it closes, or is saved: its objects are then the store's as it is).
void UnpinObjects(Note &n);
// The note a pinned object of the database handle was read with; false when none is open.
// *twoFiles: notes read from two files refer to it.
bool PinnedSource(DBHANDLE hDb, DWORD object, ObjectSource *out, bool *twoFiles);

// Looks up a database handle: ERR_DIRECTORY_HANDLE for a directory handle,
// ERR_INVALID_HANDLE for anything else that is not an open database.
STATUS StoreOf(DBHANDLE hDb, std::shared_ptr<DbStore> *out);

// The status of a note a look-up through the handle did not find (ERR_NOT_FOUND) in the file
// `readFrom` (numbered as DbStore::FileRead): where that is another file than the one at the
// path when the handle was opened, the handle's file was replaced under it and the note may
// well be in that one: ERR_NOTE_CHANGED, as for a note changed under its read. Else
// ERR_NOT_FOUND: the note is not in the handle's file (deleted, or never there).
STATUS NoteNotFound(DBHANDLE hDb, uint64_t readFrom);

// The user names a database handle reads with; *checked is false for a handle with full
// access. Same statuses as StoreOf.
STATUS ReaderNamesOf(DBHANDLE hDb, bool *checked, std::vector<std::string> *names);

// Whether the user of `names` may read a note with these items: true when no item flagged
// ITEM_READERS holds text, else when one of their entries equals one of the names
// (without regard to case).
bool MayRead(const std::vector<std::string> &names, const std::vector<StoredItemView> &items);

// The names of a names list (NSFBuildNamesList); ERR_BAD_ARGUMENT when hNames is not one.
STATUS NamesOfList(DHANDLE hNames, std::vector<std::string> *names);

// The open note behind a handle, or nullptr. Callers hold LayerMutex().
Note *FindNote(NOTEHANDLE hNote);

// Registers a new open note built from a stored note (or an empty one); returns its handle
// or 0 with *status set.
NOTEHANDLE RegisterNote(std::unique_ptr<Note> note, STATUS *status);

// Item helpers; callers hold LayerMutex().
bool ItemNameIs(const Item &it, std::string_view name);
Item *FindItem(Note &n, BLOCKID item);
// First live item of the name after `from` (from the start when from == end).
std::list<Item>::iterator NextItem(Note &n, std::list<Item>::iterator from, const char *name, WORD nameLen);
// Bytes of an item's value (type word first); empty when the block is gone.
std::span<uint8_t> ValueBytes(const Item &it);
WORD ValueType(const Item &it);
// Appends an item whose value block the note now owns. Attachment items take the note's
// database as the origin of their object unless one is given.
STATUS AppendItemBlock(Note &n, std::string_view name, WORD flags, DHANDLE block, BLOCKID *retItem,
                       std::shared_ptr<DbStore> origin = nullptr);
// Appends an item with a copy of `value` (type word first).
STATUS AppendItemBytes(Note &n, std::string_view name, WORD flags, std::span<const uint8_t> value,
                       BLOCKID *retItem, std::shared_ptr<DbStore> origin = nullptr);
// Appends an item from a type and the value after its type word.
STATUS AppendItemTyped(Note &n, std::string_view name, WORD flags, WORD type, std::span<const uint8_t> value,
                       BLOCKID *retItem, std::shared_ptr<DbStore> origin = nullptr);
// Removes an item; its BLOCKID still continues a walk until kKeptTombstones later deletions.
void DeleteItem(Note &n, Item &it);
// Removes every item of the name; FALSE when there was none.
bool DeleteItemsNamed(Note &n, std::string_view name);
// The first live item of a name, or nullptr.
Item *FirstItemNamed(Note &n, std::string_view name);

// Database, directory and note handles still open; ZVPTerminate closes them.
void TrackOpenHandle(uint32_t h);
void UntrackOpenHandle(uint32_t h);

// A new originator id: random file part, note part = now, unique within the process.
void NewOriginatorId(ORIGINATORID *oid);

// Copies the objects that the attachment items refer to from one database into another
// and points the items at the copies (objects missing from `from` are left alone).
STATUS CopyAttachmentObjects(DbStore &from, DbStore &to, std::vector<StoredItem> *items);
// Copies one object into another database.
STATUS CopyObject(DbStore &from, DbStore &to, DWORD id, DWORD *newId);
// Sets the object id of an attachment value (type word first, or without it).
void SetValueObjectId(std::span<uint8_t> value, bool withTypeWord, DWORD id);
// Object id of an open note's attachment item; false for other items.
bool ItemObjectId(const Item &it, DWORD *id);

// A note's items as they are written to the store, with the item each came from.
std::vector<StoredItem> SnapshotItems(const Note &n, std::vector<const Item *> *sources = nullptr);

}  // namespace zvp
