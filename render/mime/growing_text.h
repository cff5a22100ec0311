// A text written at its end and read whole once it is done (a rendered part that must be
// looked over before its headers are written).
#pragma once

#include <cstddef>
#include <string_view>

// The text lives in one block. Small texts take it from the heap; from kMappedFrom bytes
// on, the text has pages of its own (huge pages where the system gives them), which the
// kernel moves as they are when the text outgrows them, without copying or touching them
// again. So a text of tens of megabytes is written into memory once, instead of copied into
// every doubled block, with the old and the new block both held at each step, and every
// page of the new block faulted in afresh.
class GrowingText {
public:
    static constexpr size_t kMappedFrom = size_t{1} << 20;

    GrowingText() = default;
    ~GrowingText() { Release(); }
    GrowingText(const GrowingText &) = delete;
    GrowingText &operator=(const GrowingText &) = delete;

    // Appends n bytes. False when no memory could be had: the text is then unchanged.
    bool Append(const char *data, size_t n);
    // Makes room for a text of n bytes. False when no memory could be had.
    bool Reserve(size_t n) { return n <= capacity_ || Grow(n); }
    // Empties the text; its memory stays for the next one.
    void Clear() { size_ = 0; }
    // Empties the text and gives its memory back.
    void Release();
    // Empties the text. A text with pages of its own sets them aside for the next text that
    // grows past kMappedFrom and lets the system take them back whenever it needs memory:
    // pages it has not taken by then are written again as they are, without being faulted
    // in and cleared afresh. Until then texts start on the heap again, so that small ones
    // do not touch those pages. Where the system cannot be told so, the pages are given
    // back (Release).
    void ClearLazily();
    // Gives back the pages ClearLazily set aside; the text stays as it is.
    void ReleaseSetAside();

    std::string_view View() const { return {data_, size_}; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }

private:
    bool Grow(size_t need);

    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;  // data_ is a mapping of its own, not a heap block
    char *parked_ = nullptr;  // pages set aside by ClearLazily (never data_), or nullptr
    size_t parked_size_ = 0;
};
