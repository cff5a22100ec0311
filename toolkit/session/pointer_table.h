/* A table from pointers to pointers for look-ups on hot paths (the session pool finds the
 * block that owns each pointer it is given back): open addressing with linear probing, at
 * most half full, so that a look-up is about one probe of one array where a node-based map
 * chases two or three pointers, usually cache misses. Keys are never dereferenced. */
#ifndef ZV_TOOLKIT_SESSION_POINTER_TABLE_H
#define ZV_TOOLKIT_SESSION_POINTER_TABLE_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class T>
class PointerTable {
public:
    T *Find(const void *key) const {
        if (slots_.empty() || !key) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & Mask()) {
            if (slots_[i].key == key) return slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    // Maps key (a non-null pointer) to value; false when the table could not grow.
    bool Set(const void *key, T *value) {
        if ((used_ + 1) * 2 > slots_.size()) {
            try {
                Grow();
            } catch (...) {
                return false;
            }
        }
        size_t i = Home(key);
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & Mask();
        if (!slots_[i].key) ++used_;
        slots_[i] = {key, value};
        return true;
    }
    void Erase(const void *key) {
        if (slots_.empty() || !key) return;
        size_t hole = Home(key);
        while (slots_[hole].key != key) {
            if (!slots_[hole].key) return;
            hole = (hole + 1) & Mask();
        }
        // Later pairs of the same probe run move back into the hole, each unless the hole
        // lies before its home, so that every pair stays reachable from its home.
        for (size_t j = (hole + 1) & Mask(); slots_[j].key; j = (j + 1) & Mask()) {
            if (((j - Home(slots_[j].key)) & Mask()) >= ((j - hole) & Mask())) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = {};
        --used_;
    }

private:
    struct Slot {
        const void *key = nullptr;
        T *value = nullptr;
    };
    size_t Mask() const { return slots_.size() - 1; }
    // The top bits of the pointer times the golden ratio: pointers share their low bits.
    size_t Home(const void *key) const {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void Grow() {
        std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));  // may throw
        old.swap(slots_);
        shift_ = 64 - unsigned(std::countr_zero(slots_.size()));
        used_ = 0;
        for (const Slot &slot : old)
            if (slot.key) Set(slot.key, slot.value);
    }

    std::vector<Slot> slots_;  // a power of two in size
    size_t used_ = 0;
    unsigned shift_ = 64;
};

#endif
