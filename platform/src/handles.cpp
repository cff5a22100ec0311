#include "handles.h"

#include <atomic>
#include <vector>

#include "zvp/addin.h"

namespace zvp {

namespace {

// Slots looked at by the table's look-ups (a removal's included) and insertions, for the
// test hook. Changed only under the layer's mutex: no read-modify-write is needed.
std::atomic<DWORD> gProbes{0};

void CountProbes(DWORD n) { gProbes.store(gProbes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

// The live handles in an open-addressed table whose size is a power of two, at most half
// full. A handle's home slot is the top bits of the handle times 2^32 over the golden ratio:
// handles given out in sequence get homes spread over the whole table, so that a run of
// handles that stay live (a few thousand blocks held while many others come and go) does
// not fill a stretch of slots that later handles, whose low bits come round to it, would
// have to probe past. Each slot keeps the kind beside the object so that a look-up of the
// wrong kind reads nothing else. Removal shifts the entries behind back (linear probing
// without tombstones).
struct Slot {
    uint32_t handle = 0;  // 0: empty
    HandleKind kind{};
    std::unique_ptr<HandleObject> object;
};

class Table {
public:
    uint32_t next = 1;

    Slot *Find(uint32_t h) {
        if (h == 0) return nullptr;
        for (size_t i = Home(h), n = 1;; i = (i + 1) & mask_, ++n) {
            Slot &slot = slots_[i];
            if (slot.handle == h || slot.handle == 0) {
                CountProbes(static_cast<DWORD>(n));
                return slot.handle == h ? &slot : nullptr;
            }
        }
    }

    void Insert(uint32_t h, std::unique_ptr<HandleObject> obj) {
        if (2 * (live_ + 1) > slots_.size()) Grow();
        Place(h, std::move(obj));
        ++live_;
    }

    // Empties a slot that Find gave and moves the entries of its probe run behind it back
    // so that every entry stays reachable from its home slot.
    void Erase(Slot *slot) {
        size_t hole = static_cast<size_t>(slot - slots_.data());
        for (size_t i = (hole + 1) & mask_; slots_[i].handle != 0; i = (i + 1) & mask_) {
            const size_t home = Home(slots_[i].handle);
            // The entry stays when its home lies cyclically after the hole, up to itself.
            const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (stays) continue;
            slots_[hole] = std::move(slots_[i]);
            slots_[i].handle = 0;
            hole = i;
        }
        slots_[hole].handle = 0;
        slots_[hole].kind = HandleKind{};
        slots_[hole].object.reset();
        --live_;
    }

    size_t Live() const { return live_; }

    template <class F>
    void ForEach(F &&f) {
        for (Slot &slot : slots_)
            if (slot.handle != 0) f(slot);
    }

private:
    static constexpr size_t kInitialSlots = 1024;
    static constexpr unsigned kInitialBits = 10;
    std::vector<Slot> slots_ = std::vector<Slot>(kInitialSlots);
    size_t mask_ = kInitialSlots - 1;
    unsigned bits_ = kInitialBits;
    size_t live_ = 0;

    size_t Home(uint32_t h) const { return static_cast<uint32_t>(h * 2654435769u) >> (32 - bits_); }

    void Place(uint32_t h, std::unique_ptr<HandleObject> obj) {
        size_t i = Home(h);
        DWORD n = 1;
        for (; slots_[i].handle != 0; ++n) i = (i + 1) & mask_;
        CountProbes(n);
        slots_[i].handle = h;
        slots_[i].kind = obj->kind;
        slots_[i].object = std::move(obj);
    }

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        ++bits_;
        for (Slot &slot : old)
            if (slot.handle != 0) Place(slot.handle, std::move(slot.object));
    }
};

Table &TheTable() {
    static Table *t = new Table;  // never destroyed: handles may be released during exit
    return *t;
}

}  // namespace

std::recursive_mutex &LayerMutex() {
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

uint32_t AddHandle(std::unique_ptr<HandleObject> obj) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Table &t = TheTable();
    if (t.next >= 0x7FFFFFFFu) return 0;
    uint32_t h = t.next++;
    t.Insert(h, std::move(obj));
    return h;
}

HandleObject *FindHandle(uint32_t h, HandleKind kind) {
    if (h == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Slot *slot = TheTable().Find(h);
    return slot && slot->kind == kind ? slot->object.get() : nullptr;
}

namespace {
// Takes `h` out of the table when it has kind `kind`; the caller holds LayerMutex().
std::unique_ptr<HandleObject> Take(uint32_t h, HandleKind kind) {
    Table &t = TheTable();
    Slot *slot = t.Find(h);
    if (!slot || slot->kind != kind) return nullptr;
    std::unique_ptr<HandleObject> obj = std::move(slot->object);
    t.Erase(slot);
    return obj;
}
}  // namespace

std::unique_ptr<HandleObject> RemoveHandle(uint32_t h, HandleKind kind) {
    if (h == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    return Take(h, kind);
}

void DropHandleLocked(uint32_t h, HandleKind kind) {
    if (h != 0) Take(h, kind);
}

HandleKind KindOf(uint32_t h) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Slot *slot = TheTable().Find(h);
    return slot ? slot->kind : HandleKind{};
}

uint32_t CountHandles(HandleKind kind) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    uint32_t n = 0;
    TheTable().ForEach([&](const Slot &slot) { n += slot.kind == kind; });
    return n;
}

namespace {
std::vector<void (*)()> &ShutdownList() {
    static auto *v = new std::vector<void (*)()>;
    return *v;
}
}  // namespace

void RegisterShutdown(void (*fn)()) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    ShutdownList().push_back(fn);
}

}  // namespace zvp

extern "C" DWORD ZVPTestHandleProbes(void) { return zvp::gProbes.load(std::memory_order_relaxed); }

extern "C" DWORD ZVPTestLiveHandles(void) {
    std::lock_guard<std::recursive_mutex> lock(zvp::LayerMutex());
    return static_cast<DWORD>(zvp::TheTable().Live());
}

extern "C" void ZVPTerminate(void) {
    std::vector<void (*)()> fns;
    {
        std::lock_guard<std::recursive_mutex> lock(zvp::LayerMutex());
        fns = zvp::ShutdownList();
    }
    for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
}
