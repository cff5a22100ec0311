// Database objects (attachment bytes) and the FILEOBJECT structure of "$FILE" items.
#include <cstring>

#include "memory_block.h"
#include "note_model.h"
#include "test_countdown.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace zvp {

namespace {
constexpr size_t kRrvOffset = 2;  // canonical FILEOBJECT: WORD object type, then the object id
Countdown g_failAllocObject, g_failReadObject;
}

// Reads the whole object into memory and creates a new one in the target store, because an object
// id has meaning only within its own store. The caller must put the new id into the item value.
STATUS CopyObject(DbStore &from, DbStore &to, DWORD id, DWORD *newId) {
    std::vector<uint8_t> bytes;
    STATUS st = from.ReadObject(id, 0, 0xFFFFFFFFu, &bytes);
    if (st) return st;
    WORD objClass = 0, privileges = 0;
    from.ObjectInfo(id, nullptr, &objClass, &privileges);
    return to.CreateObject(bytes, objClass, 0, newId);
}

// Overwrites the object id inside a FILEOBJECT value, with or without the item's leading type
// word. A value too short to hold the id is left as it is, without an error.
void SetValueObjectId(std::span<uint8_t> value, bool withTypeWord, DWORD id) {
    // With the type word the id starts at 2 + 2 = 4 and the value needs at least 8 bytes; without
    // it the id starts at 2 and 6 bytes are enough.
    size_t at = (withTypeWord ? 2 : 0) + kRrvOffset;
    if (value.size() >= at + 4) std::memcpy(value.data() + at, &id, 4);
}

bool ItemObjectId(const Item &it, DWORD *id) {
    auto v = ValueBytes(it);
    // The type word must be there before subspan(2) may cut it off.
    if (v.size() < 2) return false;
    return ObjectIdOfValue(ValueType(it), v.subspan(2), id);
}

// Gives each attachment item an object of its own in the target store and rewrites the id in
// place. On an error the items before the failing one already carry their new ids, so the caller
// must not use the list as if it were untouched.
STATUS CopyAttachmentObjects(DbStore &from, DbStore &to, std::vector<StoredItem> *items) {
    for (StoredItem &it : *items) {
        DWORD obj = 0, copy = 0;
        if (!ObjectIdOfValue(it.type, it.value, &obj)) continue;
        STATUS st = CopyObject(from, to, obj, &copy);
        // An object missing from the source does not stop the copy: its item keeps the old id and
        // the loop goes on.
        if (st == ERR_INVALID_OBJECT) continue;
        if (st) return st;
        // A StoredItem keeps its type apart from the value, so the value has no type word and the
        // id sits at offset 2.
        SetValueObjectId(it.value, false, copy);
    }
    return NOERROR;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

void ZVPFileObjectRead(const void *canonical, FILEOBJECT *out) {
    if (!canonical || !out) return;
    const auto *p = static_cast<const uint8_t *>(canonical);
    // Clears the native struct first, so that padding between its fields, if there is any, does
    // not keep old bytes.
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->ObjectType, p + 0, 2);
    // The canonical form is packed, which puts this 4-byte id at offset 2. The fields are copied
    // with memcpy because a direct DWORD read there could be misaligned.
    std::memcpy(&out->RRV, p + 2, 4);
    std::memcpy(&out->FileNameLength, p + 6, 2);
    std::memcpy(&out->HostType, p + 8, 2);
    std::memcpy(&out->CompressionType, p + 10, 2);
    std::memcpy(&out->FileAttributes, p + 12, 2);
    std::memcpy(&out->Flags, p + 14, 2);
    std::memcpy(&out->FileSize, p + 16, 4);
    std::memcpy(&out->FileCreated, p + 20, 8);
    std::memcpy(&out->FileModified, p + 28, 8);
}

// The reverse of ZVPFileObjectRead, with the same offsets; a change to one must be made in the
// other and in the FILEOBJECT field list of the layout table. The target needs 36 bytes, as the
// last field starts at 28 and takes 8.
void ZVPFileObjectWrite(const FILEOBJECT *in, void *canonical) {
    if (!canonical || !in) return;
    auto *p = static_cast<uint8_t *>(canonical);
    std::memcpy(p + 0, &in->ObjectType, 2);
    std::memcpy(p + 2, &in->RRV, 4);
    std::memcpy(p + 6, &in->FileNameLength, 2);
    std::memcpy(p + 8, &in->HostType, 2);
    std::memcpy(p + 10, &in->CompressionType, 2);
    std::memcpy(p + 12, &in->FileAttributes, 2);
    std::memcpy(p + 14, &in->Flags, 2);
    std::memcpy(p + 16, &in->FileSize, 4);
    std::memcpy(p + 20, &in->FileCreated, 8);
    std::memcpy(p + 28, &in->FileModified, 8);
}

STATUS NSFDbAllocObject(DBHANDLE hDb, DWORD size, WORD noteClass, WORD privileges, DWORD *retObjectId) {
    if (!retObjectId) return ERR_BAD_ARGUMENT;
    // The test countdown ticks before the handle is looked up, so a call with a bad handle also
    // uses up a tick, while one with a null result pointer does not.
    if (const STATUS injected = g_failAllocObject.Tick()) return injected;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    return store->AllocObject(size, noteClass, privileges, retObjectId);
}

void ZVPTestFailAllocObject(DWORD n, STATUS status) { g_failAllocObject.Arm(n, status); }

void ZVPTestFailReadObject(DWORD n, STATUS status) { g_failReadObject.Arm(n, status); }

STATUS NSFDbWriteObject(DBHANDLE hDb, DWORD objectId, DHANDLE hMem, DWORD offset, DWORD size) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    std::vector<uint8_t> bytes;
    {
        // The block is found and copied under the layer lock, so its memory cannot be read through
        // a stale pointer later. The store is then written from the copy with the lock released.
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        MemBlock *b = FindMemBlock(hMem);
        if (!b) return ERR_INVALID_HANDLE;
        // Only size is compared with the block. The offset is a position in the object, and the
        // bytes are always taken from the start of the block.
        if (size > b->size) return ERR_OBJECT_RANGE;
        bytes.assign(b->data, b->data + size);
    }
    return store->WriteObject(objectId, offset, bytes);
}

STATUS NSFDbReadObject(DBHANDLE hDb, DWORD objectId, DWORD offset, DWORD length, DHANDLE *retMem) {
    if (!retMem) return ERR_BAD_ARGUMENT;
    *retMem = 0;
    if (const STATUS injected = g_failReadObject.Tick()) return injected;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    // The bytes are read straight into the new block; the object of a note open through
    // the handle comes from the file that note was read from.
    ObjectSource source;
    bool twoFiles = false;
    const bool pinned = PinnedSource(hDb, objectId, &source, &twoFiles);
    if (twoFiles) return ERR_NOTE_CHANGED;  // a document read from two files
    // The block belongs to this function until ListMemBlock gives it a handle, so every error
    // return before that frees it.
    std::unique_ptr<MemBlock> block;
    st = store->ReadObject(
        objectId, offset, length,
        [&](size_t n) -> uint8_t * {
            // The store asks for a buffer once it knows the number of bytes, which saves a second
            // copy. A failed allocation leaves block null, and the check below turns that into
            // ERR_MEMORY if the store itself reported no error.
            block = AllocMemBlock(static_cast<DWORD>(n), false, nullptr);
            return block ? block->data : nullptr;
        },
        nullptr, pinned ? source.file : 0);
    // A missing object has two causes that the caller must tell apart: a wrong id, or a note that
    // changed after it was opened. Only the second becomes ERR_NOTE_CHANGED.
    if (st == ERR_INVALID_OBJECT && pinned && store->NoteChanged(source.note, source.sequence, source.file))
        st = ERR_NOTE_CHANGED;
    if (st) return st;
    if (!block) return ERR_MEMORY;  // an empty object still gets a block of its own
    *retMem = ListMemBlock(std::move(block), &st);
    return st;
}

STATUS NSFDbGetObjectSize(DBHANDLE hDb, DWORD objectId, WORD, DWORD *retSize, WORD *retClass,
                          WORD *retPrivileges) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    ObjectSource source;
    bool twoFiles = false;
    // Uses the same source lookup as NSFDbReadObject, so the size reported here and the bytes read
    // there come from the same file.
    const bool pinned = PinnedSource(hDb, objectId, &source, &twoFiles);
    if (twoFiles) return ERR_NOTE_CHANGED;
    st = store->ObjectInfo(objectId, retSize, retClass, retPrivileges, pinned ? source.file : 0);
    if (st == ERR_INVALID_OBJECT && pinned && store->NoteChanged(source.note, source.sequence, source.file))
        st = ERR_NOTE_CHANGED;
    return st;
}

STATUS NSFDbFreeObject(DBHANDLE hDb, DWORD objectId) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    return store->FreeObject(objectId);
}

// Checks that the value names an object which exists in the note's own store, then appends it as
// an item. With handOver set, NSFItemAppendByBLOCKID does the appending; otherwise the bytes are
// passed on from the block.
STATUS NSFItemAppendObject(NOTEHANDLE hNote, WORD flags, const char *name, WORD nameLen, BLOCKID value,
                           DWORD valueLen, BOOL handOver) {
    if (!name) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    DWORD objectId = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        Note *n = FindNote(hNote);
        if (!n) return ERR_INVALID_HANDLE;
        MemBlock *b = FindMemBlock(value.pool);
        if (!b) return ERR_INVALID_HANDLE;
        // The sum is made in 64 bits, because a large block offset plus valueLen could wrap in 32
        // bits and pass the test.
        if (static_cast<uint64_t>(value.block) + valueLen > b->size) return ERR_BAD_VALUE;
        const uint8_t *v = b->data + value.block;
        WORD type = 0;
        if (valueLen >= 2) std::memcpy(&type, v, 2);
        if (!ObjectIdOfValue(type, std::span<const uint8_t>(v + 2, valueLen >= 2 ? valueLen - 2 : 0), &objectId))
            return ERR_BAD_VALUE;
        store = n->store;
    }
    // The store is asked with the layer lock released; the shared pointer taken above keeps it
    // alive meanwhile.
    if (!store->ObjectExists(objectId)) return ERR_INVALID_OBJECT;
    if (handOver) return NSFItemAppendByBLOCKID(hNote, flags, name, nameLen, value, valueLen, nullptr);
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    // The lock was open in between, so the note or the block may be gone or replaced. Both are
    // looked up again and the range is tested again before the bytes are used.
    Note *n = FindNote(hNote);
    MemBlock *b = FindMemBlock(value.pool);
    if (!n || !b || static_cast<uint64_t>(value.block) + valueLen > b->size) return ERR_INVALID_HANDLE;
    return AppendItemBytes(*n, std::string_view(name, nameLen), flags,
                           std::span<const uint8_t>(b->data + value.block, valueLen), nullptr);
}

}  // extern "C"
