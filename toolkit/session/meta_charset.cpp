// Finding the character set an HTML text declares in a <meta> element.
#include "toolkit/session/meta_charset.h"

#include <unicode/ucnv.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The search goes from one '<' to the next over the raw bytes, passes over comments and hands each
// meta element to MetaDeclaration. Names travel as positions in the text, not as copies. The
// window is counted from the text's first byte, not from `from`, so a start at or beyond it finds
// nothing.
constexpr size_t kDeclarationWindow = 65536;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
    // The length test comes first, since substr throws when `at` is past the end. It looks at the
    // whole text, so callers keep to the window themselves.
    return at + word.size() <= text.size() && SameNoCase(text.substr(at, word.size()), word);
}

// A value as it stands in the text: its position and length.
struct Slice {
    size_t at = 0;
    size_t length = 0;
    bool found = false;
};

// Blanks and quotes trimmed from both ends of a slice.
Slice Trimmed(std::string_view text, Slice s) {
    while (s.length && (IsWhite(text[s.at]) || text[s.at] == '"' || text[s.at] == '\'')) ++s.at, --s.length;
    while (s.length && (IsWhite(text[s.at + s.length - 1]) || text[s.at + s.length - 1] == '"' ||
                        text[s.at + s.length - 1] == '\''))
        --s.length;
    // `found` stays as it came in even when nothing is left, so callers test the length.
    return s;
}

// The name after "charset=" in a content value ("text/html; charset=Shift_JIS").
Slice CharsetOfContent(std::string_view text, Slice content) {
    const size_t end = content.at + content.length;
    // 7 is the length of "charset". In "text/html; charset=Shift_JIS" the word matches at 11, '='
    // is at 18, and the slice is 9 bytes from 19.
    for (size_t p = content.at; p + 7 <= end; ++p) {
        if (!StartsNoCase(text, p, "charset")) continue;
        size_t q = p + 7;
        while (q < end && IsWhite(text[q])) ++q;
        if (q >= end || text[q] != '=') continue;
        ++q;
        while (q < end && IsWhite(text[q])) ++q;
        size_t start = q;
        if (q < end && (text[q] == '"' || text[q] == '\'')) {
            const char quote = text[q];
            start = ++q;
            while (q < end && text[q] != quote) ++q;
        } else {
            while (q < end && !IsWhite(text[q]) && text[q] != ';' && text[q] != '"' && text[q] != '\'') ++q;
        }
        // An empty value ("charset=;") ends the search as not found; later text is not tried.
        return Slice{start, q - start, q > start};
    }
    return Slice{};
}

// The attributes of a meta element from `at` (after its name) to its '>': the declared
// name, if any. `at` is left after the element.
Slice MetaDeclaration(std::string_view text, size_t &at, size_t end) {
    Slice charset, content;
    bool contentType = false;
    while (at < end) {
        while (at < end && (IsWhite(text[at]) || text[at] == '/')) ++at;
        if (at >= end) break;
        if (text[at] == '>') {
            ++at;
            break;
        }
        // A stray '=' gives an empty name but is itself consumed below, so each round moves `at`
        // forward.
        const size_t nameAt = at;
        while (at < end && !IsWhite(text[at]) && text[at] != '=' && text[at] != '>' && text[at] != '/') ++at;
        const std::string_view name = text.substr(nameAt, at - nameAt);
        while (at < end && IsWhite(text[at])) ++at;
        Slice value;
        if (at < end && text[at] == '=') {
            ++at;
            while (at < end && IsWhite(text[at])) ++at;
            if (at < end && (text[at] == '"' || text[at] == '\'')) {
                const char quote = text[at++];
                // Within quotes a '>' is part of the value and does not end the element.
                const size_t from = at;
                while (at < end && text[at] != quote) ++at;
                value = Slice{from, at - from, true};
                if (at < end) ++at;
            } else {
                const size_t from = at;
                while (at < end && !IsWhite(text[at]) && text[at] != '>') ++at;
                value = Slice{from, at - from, true};
            }
        }
        if (!value.found) continue;
        // The first charset and the first content win over repeats.
        if (SameNoCase(name, "charset") && !charset.found) charset = value;
        else if (SameNoCase(name, "content") && !content.found) content = value;
        else if (SameNoCase(name, "http-equiv") || SameNoCase(name, "name")) {
            const Slice v = Trimmed(text, value);
            if (SameNoCase(text.substr(v.at, v.length), "content-type")) contentType = true;
        }
    }
    // Decided only after the whole element is read, so attribute order does not matter. A charset
    // that trims to nothing falls through to content.
    if (charset.found) {
        const Slice name = Trimmed(text, charset);
        if (name.length) return Slice{name.at, name.length, true};
    }
    if (contentType && content.found) {
        const Slice name = Trimmed(text, CharsetOfContent(text, content));
        if (name.length) return Slice{name.at, name.length, true};
    }
    return Slice{};
}

}  // namespace

bool FindMetaCharset(std::string_view html, size_t from, meta_charset_span *found) {
    const size_t end = html.size() < kDeclarationWindow ? html.size() : kDeclarationWindow;
    size_t p = from;
    while (p < end) {
        const void *lt = std::memchr(html.data() + p, '<', end - p);
        if (!lt) break;
        p = static_cast<size_t>(static_cast<const char *>(lt) - html.data());
        if (StartsNoCase(html, p, "<!--")) {
            // Cutting from byte 0 keeps positions equal to those in html. A comment not closed
            // within the window ends the search.
            const size_t close = html.substr(0, end).find("-->", p + 4);
            p = close == std::string_view::npos ? end : close + 3;
            continue;
        }
        // The byte after the name must end it, so "<metadata" is not taken for a meta element.
        if (StartsNoCase(html, p, "<meta") && (p + 5 >= end || IsWhite(html[p + 5]) || html[p + 5] == '/')) {
            size_t at = p + 5;
            const Slice name = MetaDeclaration(html, at, end);
            if (name.found) {
                if (found) *found = meta_charset_span{name.at, name.length};
                return true;
            }
            p = at;
            continue;
        }
        ++p;
    }
    return false;
}

bool PlainCharsetName(std::string_view name) {
    if (name.empty()) return false;
    // std::strchr also matches the terminating NUL, so a NUL byte is refused before it is asked.
    for (char c : name)
        if (c == '\0' || (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.:+", c))) return false;
    return true;
}

bool ShiftStateCharset(std::string_view name) {
    if (name.size() > 64 || !PlainCharsetName(name)) return false;
    UErrorCode e = U_ZERO_ERROR;
    // Copied because a string_view need not end in NUL, which ucnv_open relies on.
    UConverter *c = ucnv_open(std::string(name).c_str(), &e);
    if (U_FAILURE(e) || !c) {
        if (c) ucnv_close(c);
        return false;
    }
    // Read before the close, after which the converter may not be used.
    const UConverterType type = ucnv_getType(c);
    ucnv_close(c);
    // False therefore means either a stateless converter or a name that was refused or could not
    // be opened.
    switch (type) {
        case UCNV_ISO_2022:
        case UCNV_UTF7:
        case UCNV_HZ:
        case UCNV_EBCDIC_STATEFUL:
        case UCNV_IMAP_MAILBOX:
        case UCNV_SCSU:
        case UCNV_BOCU1: return true;
        default: return false;
    }
}
