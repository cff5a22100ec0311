// What the tables of contents of a collection's EPUB book say about an entry: whether it
// is listed, its page, its label, and the texts of categories, all as markup.
#include <cctype>
#include <cstring>
#include <string>

#include "collections/combined_export.h"
#include "collections/epub_book.h"

namespace zvcollections {

namespace {

constexpr size_t kLabelMax = 72;         // a longer label is cut
constexpr size_t kLabelCut = 70;         // to this many characters
constexpr char kEllipsis[] = "&#8230;";
constexpr char kIndent[] = "&#160;&#160;&#160;";
constexpr size_t kReferenceMax = 10;     // "&#1114111;"
constexpr char kUntitled[] = "Untitled document";  // an entry the collection gave no title

const collection_annotation *Annotation(const tavix_collection *e) {
    return e && (e->flags & COLL_ANNOTATED) && e->data ? static_cast<const collection_annotation *>(e->data) : nullptr;
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the character reference at text[at] ('&', a name or '#' and digits, ';'),
// or 0 when none starts there. Only the references XML itself knows by name count.
size_t ReferenceAt(const std::string &text, size_t at) {
    size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const size_t digits = i;
        while (i < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                                       : text[i] >= '0' && text[i] <= '9'))
            ++i;
        return i > digits && i < text.size() && text[i] == ';' && i - at < kReferenceMax + 4 ? i + 1 - at : 0;
    }
    while (i < text.size() && IsAlnum(text[i])) ++i;
    if (i >= text.size() || text[i] != ';') return 0;
    const std::string name = text.substr(at + 1, i - at - 1);
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos" ? i + 1 - at : 0;
}

// Where a cut before `at` falls so that it splits neither a character reference nor a
// multibyte character.
size_t CutPoint(const std::string &text, size_t at) {
    const size_t amp = text.rfind('&', at - 1);
    if (amp != std::string::npos && at - amp <= kReferenceMax) {
        const size_t length = ReferenceAt(text, amp);
        if (length && amp + length > at) at = amp;
    }
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

bool IsLinked(const tavix_collection *e) {
    const collection_annotation *a = Annotation(e);
    return a && a->linked_from;
}

bool IsShown(const epub_book &b, const tavix_collection *e) {
    return HasPage(b, e) && static_cast<DWORD>(e->indent_level) < static_cast<DWORD>(b.base_level) + b.expand;
}

std::string PageFile(const epub_book &b, const tavix_collection *e) {
    const auto page = b.page_files.find(e);
    return page == b.page_files.end() ? UnidText(e->link.Note) + ".xhtml" : page->second;
}

std::string MarkupOf(const char *text, size_t size) {
    const std::string in(text ? text : "", text ? strnlen(text, size) : 0);
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '&') {
            const size_t length = ReferenceAt(in, i);
            if (length) {
                out.append(in, i, length);
                i += length - 1;
            } else {
                out += "&amp;";
            }
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c >= 0x20 || c == '\t') {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string EntryLabel(const tavix_collection *e, bool contentsPage) {
    const collection_annotation *a = Annotation(e);
    std::string title = a ? MarkupOf(a->title, sizeof a->title) : std::string();
    if (title.empty()) title = kUntitled;
    std::string label;
    if (IsLinked(e)) {
        label = "Link: " + title;
    } else {
        // Indentation beyond what a label keeps is never built.
        if (contentsPage)
            for (WORD level = 0; level < e->indent_level && label.size() <= kLabelMax; ++level) label += kIndent;
        label += title;
    }
    if (label.size() <= kLabelMax) return label;
    return label.substr(0, CutPoint(label, kLabelCut)) + kEllipsis;
}

std::string CategoryHeading(const collection_category *c) {
    std::string heading = c->category1[0] ? MarkupOf(c->category1, sizeof c->category1) : std::string("[n/a]");
    if (c->category2[0]) heading += " / " + MarkupOf(c->category2, sizeof c->category2);
    return heading;
}

}  // namespace zvcollections
