#include "growing_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Texts with pages of their own take them in steps of 2 MB, at addresses of that
// alignment, and ask for huge pages: the first write to each page costs a fault, and one
// fault per 2 MB instead of one per 4 KB is what makes a large text cheap to write.
constexpr size_t kStep = size_t{2} << 20;

// A new mapping of `bytes` (a multiple of kStep) at a kStep boundary; nullptr when none
// could be had.
char *MapAligned(size_t bytes) {
    const size_t span = bytes + kStep;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    char *start = static_cast<char *>(raw);
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(start) + kStep - 1) & ~(kStep - 1));
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = static_cast<size_t>(start + span - (aligned + bytes));
    if (tail) munmap(aligned + bytes, tail);
    madvise(aligned, bytes, MADV_HUGEPAGE);  // only advice: without huge pages it still works
    return aligned;
}

}  // namespace

bool GrowingText::Append(const char *data, size_t n) {
    if (n == 0) return true;
    if (n > capacity_ - size_) {
        if (n > SIZE_MAX - size_ || !Grow(size_ + n)) return false;
    }
    std::memcpy(data_ + size_, data, n);
    size_ += n;
    return true;
}

void GrowingText::Release() {
    if (mapped_)
        munmap(data_, capacity_);
    else
        std::free(data_);
    ReleaseSetAside();
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

void GrowingText::ClearLazily() {
    size_ = 0;
    if (!mapped_) return;
    if (madvise(data_, capacity_, MADV_FREE) != 0) {
        Release();
        return;
    }
    // A mapped text had no pages set aside: it took them (Grow).
    parked_ = data_;
    parked_size_ = capacity_;
    data_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

void GrowingText::ReleaseSetAside() {
    if (parked_) munmap(parked_, parked_size_);
    parked_ = nullptr;
    parked_size_ = 0;
}

bool GrowingText::Grow(size_t need) {
    size_t want = capacity_ > SIZE_MAX / 2 ? need : std::max(need, capacity_ * 2);
    if (want < kMappedFrom) {
        void *block = std::realloc(data_, want);
        if (!block) return false;
        data_ = static_cast<char *>(block);
        capacity_ = want;
        return true;
    }
    if (!mapped_ && parked_) {
        // The pages an earlier text set aside take this one, its heap part copied over.
        if (size_) std::memcpy(parked_, data_, size_);
        std::free(data_);
        data_ = parked_;
        capacity_ = parked_size_;
        mapped_ = true;
        parked_ = nullptr;
        parked_size_ = 0;
        if (need <= capacity_) return true;
        want = capacity_ > SIZE_MAX / 2 ? need : std::max(need, capacity_ * 2);
    }
    if (want > SIZE_MAX - 2 * kStep) return false;
    want = (want + kStep - 1) / kStep * kStep;
    char *pages = MapAligned(want);
    if (!pages) return false;
    if (mapped_) {
        // The written pages move to the new place as they are (no copy, no new faults);
        // the new mapping's pages that they do not fill stay unwritten.
        if (mremap(data_, capacity_, want, MREMAP_MAYMOVE | MREMAP_FIXED, pages) == MAP_FAILED) {
            munmap(pages, want);
            return false;
        }
    } else {
        if (size_) std::memcpy(pages, data_, size_);
        std::free(data_);
        mapped_ = true;
    }
    data_ = pages;
    capacity_ = want;
    return true;
}
