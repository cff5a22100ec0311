// The process-wide handle table. Every handle the layer gives out (memory,
// databases, notes, ID tables, status lines, ...) is a small positive integer
// mapped here to its object and kind. Handles are never reused, so a stale
// handle is caught instead of reaching someone else's object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace zvp {

enum class HandleKind : uint8_t {
    Memory = 1,
    Database,
    Directory,
    Note,
    IdTable,
    StatusLine,
    Registration,
    CompoundText,
    FtSearch,
    Bitmap,
    IntlFormat,
    Item,  // an item's identity within an open note (its BLOCKID pool)
    Other,
};

struct HandleObject {
    explicit HandleObject(HandleKind k) : kind(k) {}
    virtual ~HandleObject() = default;
    HandleKind kind;
};

// The one mutex of the layer's process-wide tables.
std::recursive_mutex &LayerMutex();

// Registers `obj` and returns its new handle (0 when the table is exhausted).
uint32_t AddHandle(std::unique_ptr<HandleObject> obj);

// The object behind `h` when it exists and has kind `kind`; nullptr otherwise.
HandleObject *FindHandle(uint32_t h, HandleKind kind);

template <class T>
T *FindAs(uint32_t h, HandleKind kind) {
    return static_cast<T *>(FindHandle(h, kind));
}

// Removes `h` when it has kind `kind` and hands its object back (nullptr otherwise).
std::unique_ptr<HandleObject> RemoveHandle(uint32_t h, HandleKind kind);

// Removes `h` like RemoveHandle and destroys its object; the caller holds LayerMutex(), so
// that many handles (a closing note's items) go in one hold of the lock.
void DropHandleLocked(uint32_t h, HandleKind kind);

// Kind of a live handle, or 0 when there is none.
HandleKind KindOf(uint32_t h);

// Runs at ZVPTerminate (reverse order of registration): areas close what is still open.
void RegisterShutdown(void (*fn)());

// Number of live handles of a kind.
uint32_t CountHandles(HandleKind kind);

}  // namespace zvp
