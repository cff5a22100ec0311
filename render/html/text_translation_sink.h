// The destination of an escaping copy: text appended after what a buffer of known size
// already holds, a NUL always behind it. Each piece is written whole or not at all; once a
// piece does not fit the sink is full and takes nothing more until it restarts.
#pragma once

#include <cstddef>
#include <cstring>

#include "render/html/text_translation_chars.h"

namespace zvtext {

class Sink {
public:
    Sink(char *dest, size_t size) {
        size_t used = dest && size ? strnlen(dest, size) : size;
        if (used >= size) return;  // no room, not even for the NUL
        at_ = dest + used;
        end_ = dest + size - 1;
    }
    bool Usable() const { return at_ != nullptr; }
    bool Full() const { return full_; }
    char *At() const { return at_; }
    void Restart(char *start, size_t size) {
        at_ = start;
        end_ = start + size - 1;
        full_ = false;
        *at_ = '\0';
    }
    bool Put(const char *piece, size_t n) {
        if (full_ || n > static_cast<size_t>(end_ - at_)) return !(full_ = true);
        std::memcpy(at_, piece, n);
        at_ += n;
        *at_ = '\0';
        return true;
    }
    // As much of the bytes as fits (each byte a whole character); the count written.
    size_t PutSome(const char *bytes, size_t n) {
        const size_t room = full_ ? 0 : static_cast<size_t>(end_ - at_);
        const size_t k = n < room ? n : room;
        Put(bytes, k);
        if (k < n) full_ = true;
        return k;
    }
    bool Put(const char *text) { return Put(text, std::strlen(text)); }
    bool Put(char c) { return Put(&c, 1); }
    // "&#n;" with n in decimal, or "&#xn;" in hexadecimal.
    bool PutReference(unsigned value, bool hex = false) {
        if (zvtext::Unwritable(value)) return true;  // left out
        char piece[16];
        char *p = piece + sizeof piece;
        const unsigned base = hex ? 16 : 10;
        *--p = ';';
        do {
            *--p = "0123456789abcdef"[value % base];
            value /= base;
        } while (value);
        if (hex) *--p = 'x';
        *--p = '#';
        *--p = '&';
        return Put(p, static_cast<size_t>(piece + sizeof piece - p));
    }
    // "&name;".
    bool PutEntity(const char *name) {
        char piece[32];
        const size_t n = std::strlen(name);
        if (n + 2 > sizeof piece) return true;  // no entity name is this long
        piece[0] = '&';
        std::memcpy(piece + 1, name, n);
        piece[n + 1] = ';';
        return Put(piece, n + 2);
    }

private:
    char *at_ = nullptr;
    char *end_ = nullptr;
    bool full_ = false;
};

}  // namespace zvtext
