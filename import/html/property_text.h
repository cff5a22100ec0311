/* Property text the importer writes for the record store's parsers (paragraph, layer and
 * border settings): pairs appended to a bounded output, each whole or not at all, so that
 * no value is ever cut half-way or written past the output. */
#ifndef ZV_IMPORT_HTML_PROPERTY_TEXT_H
#define ZV_IMPORT_HTML_PROPERTY_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Appends formatted pairs to an output of `size` bytes (with its NUL). Made over an output
 * it either empties or, with `append`, keeps (the text up to its NUL, at most size - 1
 * bytes). */
class PropertyText {
public:
    PropertyText(char *output, size_t size, bool append = false) : out_(output), size_(size), used_(0) {
        if (!out_ || !size_) return;
        if (append) {
            used_ = strnlen(out_, size_);
            if (used_ == size_) used_ = size_ - 1;
        }
        out_[used_] = '\0';
    }
    /* Adds the formatted text when it fits whole; otherwise leaves the output as it was.
     * 1 when it was added. */
    int Add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (!out_ || !size_) return 0;
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(out_ + used_, size_ - used_, format, args);
        va_end(args);
        if (n >= 0 && used_ + static_cast<size_t>(n) < size_) {
            used_ += static_cast<size_t>(n);
            return 1;
        }
        out_[used_] = '\0';
        return 0;
    }
    size_t length() const { return used_; }

private:
    char *out_;
    size_t size_;
    size_t used_;
};

/* The character that encloses a value in property text, so that the reader finds its end:
 * the apostrophe unless the value holds one, else the double quote unless it holds one,
 * else '|'; 0 when the value holds all three and cannot be enclosed. */
inline char PropertyQuote(const char *value) {
    if (!value) return '\'';
    if (!strchr(value, '\'')) return '\'';
    if (!strchr(value, '"')) return '"';
    if (!strchr(value, '|')) return '|';
    return 0;
}

#endif
