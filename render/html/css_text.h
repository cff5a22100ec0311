// A bounded text that markup and CSS declarations are appended to by printf formats; what
// does not fit is cut and the text stays NUL-terminated. Internal to render/html.
#ifndef ZV_RENDER_HTML_CSS_TEXT_H
#define ZV_RENDER_HTML_CSS_TEXT_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

class CssText {
public:
    CssText(char *text, size_t size) : text_(text), size_(size) {
        if (size_) text_[0] = '\0';
    }
    void Add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (used_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text_ + used_, size_ - used_, format, args);
        va_end(args);
        if (n > 0) used_ = std::min(size_ - 1, used_ + size_t(n));
    }
    // Appends the pieces' text (no piece holds a NUL), cut as Add would cut the same text;
    // without a format to read, this is cheaper than Add of "%s" conversions.
    void Join(std::initializer_list<std::string_view> pieces) {
        if (used_ + 1 >= size_) return;
        for (std::string_view piece : pieces) {
            const size_t n = std::min(piece.size(), size_ - 1 - used_);
            std::memcpy(text_ + used_, piece.data(), n);
            used_ += n;
        }
        text_[used_] = '\0';
    }
    void Put(const char *text) { Join({text ? text : ""}); }
    // Drops the text from position `at` on.
    void Cut(size_t at) {
        if (at < used_) text_[used_ = at] = '\0';
    }
    const char *c_str() const { return text_; }
    size_t size() const { return used_; }
    bool empty() const { return used_ == 0; }

private:
    char *text_;
    size_t size_;
    size_t used_ = 0;
};

// A CssText with its own storage.
template <size_t N>
class CssBuffer : public CssText {
public:
    CssBuffer() : CssText(buffer_, N) {}
    CssBuffer(const CssBuffer &) = delete;
    CssBuffer &operator=(const CssBuffer &) = delete;

private:
    char buffer_[N];
};

#endif
