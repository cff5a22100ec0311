// Open-tag stacks: the elements whose closing tags a renderer still owes, pushed when an
// element opens and popped, in order, when it or an element around it closes. The guards
// keep a pop from closing an element across a table, row or cell boundary.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "render/html/markup.h"
#include "toolkit/session/pool.h"

namespace {

constexpr const char *kTag = "tagstack";

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A query's tag as a view; a missing tag is a view without data, which no entry holds.
std::string_view TagOf(const char *tag) { return tag ? std::string_view(tag) : std::string_view(); }

// An entry's tag, at the length kept when it was pushed.
std::string_view TagOf(const xml_stack_entry *entry) { return std::string_view(entry->closing_tag, entry->length); }

bool IsOneOf(std::string_view tag, std::initializer_list<std::string_view> tags) {
    if (!tag.data()) return false;
    for (std::string_view t : tags)
        if (SameIgnoringCase(tag, t)) return true;
    return false;
}

template <typename Word>
Word Load(const char *p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// n bytes (at most 19, the longest tag an entry holds) of a and b agree. Compared by two
// or three overlapping words rather than by a library call: a tag is a few bytes long.
[[gnu::always_inline]] inline bool SameBytes(const char *a, const char *b, size_t n) {
    if (n >= 8) {
        if (Load<uint64_t>(a) != Load<uint64_t>(b) || Load<uint64_t>(a + n - 8) != Load<uint64_t>(b + n - 8))
            return false;
        return n <= 16 || Load<uint64_t>(a + 8) == Load<uint64_t>(b + 8);
    }
    if (n >= 4) return Load<uint32_t>(a) == Load<uint32_t>(b) && Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The entry holds exactly the tag. The kept lengths are compared first: most entries of
// a walk differ from the tag in length, and are passed over without a compare. Kept inline
// in every walk: a call per entry would cost more than the compare.
[[gnu::always_inline]] inline bool Holds(const xml_stack_entry *entry, std::string_view tag) {
    return tag.data() && entry->length == tag.size() && SameBytes(entry->closing_tag, tag.data(), tag.size());
}

// The same for a C text, whose length is not known: compared up to its NUL, which the
// queries below need only once or twice per call.
bool Holds(const xml_stack_entry *entry, const char *tag) { return tag && std::strcmp(entry->closing_tag, tag) == 0; }

xml_stack_entry *&Head(xml_properties *ctx, int stack) { return stack == 0 ? ctx->tag_stack : ctx->other_tag_stack; }

ZADLsiSession *SessionOf(const xml_properties *ctx) { return ctx->session ? ctx->session : gSession_; }

// Entries popped during a render wait in its free list for the next push: every text run
// pushes and pops its span, and a pool block per push cost more than the rest of the
// push. ResetXMLProperties returns the waiting entries to the pool with the render.
xml_stack_entry *NewEntry(xml_properties *ctx) {
    if (xml_stack_entry *entry = ctx->free_stack_entries) {
        ctx->free_stack_entries = entry->next;
        return entry;
    }
    return reinterpret_cast<xml_stack_entry *>(
        TavixAllocatePtr(SessionOf(ctx), __LINE__, kTag, sizeof(xml_stack_entry), 0));
}

void FreeEntry(xml_properties *ctx, xml_stack_entry *entry) {
    entry->next = ctx->free_stack_entries;
    ctx->free_stack_entries = entry;
}

// True when some entry holds one of the tags (without regard to case).
bool AnyOf(const xml_stack_entry *top, std::initializer_list<std::string_view> tags) {
    for (const xml_stack_entry *e = top; e; e = e->next)
        if (IsOneOf(TagOf(e), tags)) return true;
    return false;
}

// Table guard: a cell, row or block element may only be closed inside the table that
// holds it.
bool TableGuardAllows(const xml_stack_entry *top, std::string_view tag) {
    if (IsOneOf(tag, {"</td>", "</th>"})) return AnyOf(top, {"</tr>", "</table>"});
    if (IsOneOf(tag, {"</tr>"})) return AnyOf(top, {"</table>"});
    if (IsOneOf(tag, {"</li>", "</div>", "</p>"})) return AnyOf(top, {"</td>", "</th>", "</tr>", "</table>"});
    return true;
}

// List guard: a list element lying outside the current table cell stays open.
bool ListGuardAllows(const xml_stack_entry *top, std::string_view tag) {
    if (!IsOneOf(tag, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) return true;
    for (const xml_stack_entry *e = top; e; e = e->next) {
        if (SameIgnoringCase(TagOf(e), tag)) return true;
        if (IsOneOf(TagOf(e), {"</td>", "</th>", "</tr>", "</table>"})) return false;
    }
    return true;
}

// Appends text to a destination of `size` bytes, cut to what it holds.
void AppendTo(char *destination, size_t size, std::string_view text) {
    if (!destination || size == 0) return;
    size_t used = strnlen(destination, size - 1);
    size_t n = std::min(text.size(), size - 1 - used);
    std::memcpy(destination + used, text.data(), n);
    destination[used + n] = '\0';
}

// Closing tags after which a line end follows when "AddNewlines=" asks for line ends.
bool EndsLine(std::string_view tag) {
    return IsOneOf(tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

void Emit(xml_properties *ctx, int stack, std::string_view tag, char *destination, size_t destinationSize) {
    if (destination) {
        AppendTo(destination, destinationSize, tag);
        return;
    }
    if (stack != 0) return;  // the other stack has no output area
    strcat_shift_view(ctx, XBUF_OUTPUT, tag);
    if ((ctx->generation_flags & (XGEN_NEWLINES_LF | XGEN_NEWLINES_CRLF)) && EndsLine(tag))
        strcat_shift(ctx, XBUF_OUTPUT, "\r\n");
}


void Push(xml_properties *ctx, int stack, std::string_view closingTag, WORD id) {
    xml_stack_entry *entry = NewEntry(ctx);
    if (!entry) return;
    // Cut to what the entry holds.
    const std::string_view tag = closingTag.substr(0, sizeof entry->closing_tag - 1);
    std::memcpy(entry->closing_tag, tag.data(), tag.size());
    entry->closing_tag[tag.size()] = '\0';
    entry->length = static_cast<BYTE>(tag.size());
    entry->id = id;
    xml_stack_entry *&head = Head(ctx, stack);
    entry->next = head;
    head = entry;
}

template <typename Tag>
int OnStack(xml_properties *ctx, int stack, Tag closingTag, LONG topOnly) {
    for (const xml_stack_entry *e = Head(ctx, stack); e; e = e->next) {
        if (Holds(e, closingTag)) return 1;
        if (topOnly) return 0;
    }
    return 0;
}

// closingTag without data: exactly one entry.
int Pop(xml_properties *ctx, int stack, std::string_view closingTag, LONG write, LONG onlyIfPresent,
        char *destination, size_t destinationSize, LONG stopAtTag, LONG tableGuard, LONG listGuard) {
    xml_stack_entry *&head = Head(ctx, stack);
    if (!head) return 0;
    if (onlyIfPresent && !OnStack<std::string_view>(ctx, stack, closingTag, 0)) return 0;
    if (tableGuard && !TableGuardAllows(head, closingTag)) return 0;
    if (listGuard && !ListGuardAllows(head, closingTag)) return 0;

    int popped = 0;
    while (head) {
        if (stopAtTag && Holds(head, closingTag)) break;
        xml_stack_entry *entry = head;
        head = entry->next;
        if (write) Emit(ctx, stack, TagOf(entry), destination, destinationSize);
        const bool reached = Holds(entry, closingTag);
        FreeEntry(ctx, entry);
        popped = 1;
        if (!closingTag.data() || reached) break;
    }
    return popped;
}

}  // namespace

void PushXMLStackWithID(xml_properties *ctx, int stack, const char *closingTag, WORD id) {
    if (!ctx || !closingTag) return;
    Push(ctx, stack, std::string_view(closingTag, strnlen(closingTag, XP_CLOSING_TAG_SIZE - 1)), id);
}

void PushXMLStack(xml_properties *ctx, int stack, const char *closingTag) {
    PushXMLStackWithID(ctx, stack, closingTag, 0);
}

void PushXMLStackView(xml_properties *ctx, int stack, std::string_view closingTag) {
    if (!ctx || !closingTag.data()) return;
    Push(ctx, stack, closingTag, 0);
}

int TagOnXMLStack(xml_properties *ctx, int stack, const char *closingTag, LONG topOnly) {
    if (!ctx || !closingTag) return 0;
    return OnStack<const char *>(ctx, stack, closingTag, topOnly);
}

int TagOnXMLStackView(xml_properties *ctx, int stack, std::string_view closingTag, LONG topOnly) {
    if (!ctx || !closingTag.data()) return 0;
    return OnStack<std::string_view>(ctx, stack, closingTag, topOnly);
}

WORD TagOnXMLStackWithID(xml_properties *ctx, int stack, const char *closingTag, LONG topOnly) {
    if (!ctx || !closingTag) return 0;
    const xml_stack_entry *top = Head(ctx, stack);
    if (topOnly) return top && Holds(top, closingTag) ? top->id : 0;
    for (const xml_stack_entry *e = top; e; e = e->next)
        if (Holds(e, closingTag) && e->id) return e->id;
    return 0;
}

namespace {

template <typename Tag>
int Before(xml_properties *ctx, int stack, Tag closingTag, Tag stop1, Tag stop2, Tag stop3) {
    for (const xml_stack_entry *e = Head(ctx, stack); e; e = e->next) {
        if (Holds(e, closingTag)) return 1;
        if (Holds(e, stop1) || Holds(e, stop2) || Holds(e, stop3)) return 0;
    }
    return 0;
}

}  // namespace

int TagOnXMLStackBefore(xml_properties *ctx, int stack, const char *closingTag, const char *stop1,
                        const char *stop2, const char *stop3) {
    if (!ctx || !closingTag) return 0;
    return Before<const char *>(ctx, stack, closingTag, stop1, stop2, stop3);
}

int TagOnXMLStackBeforeView(xml_properties *ctx, int stack, std::string_view closingTag, std::string_view stop1,
                            std::string_view stop2, std::string_view stop3) {
    if (!ctx || !closingTag.data()) return 0;
    return Before<std::string_view>(ctx, stack, closingTag, stop1, stop2, stop3);
}

int TagOnXMLStackBeforeTag(xml_properties *ctx, int stack, const char *closingTag, const char *stop,
                           const char *stop2) {
    if (!stop) return 0;
    return TagOnXMLStackBefore(ctx, stack, closingTag, stop, stop2, nullptr);
}

int PopXMLStackToBuffer(xml_properties *ctx, int stack, const char *closingTag, LONG write, LONG onlyIfPresent,
                        char *destination, size_t destinationSize, LONG stopAtTag, LONG tableGuard,
                        LONG listGuard) {
    if (!ctx) return 0;
    return Pop(ctx, stack, TagOf(closingTag), write, onlyIfPresent, destination, destinationSize, stopAtTag,
               tableGuard, listGuard);
}

int PopXMLStack(xml_properties *ctx, int stack, const char *closingTag, LONG write, LONG onlyIfPresent,
                LONG stopAtTag, LONG tableGuard, LONG listGuard) {
    return PopXMLStackToBuffer(ctx, stack, closingTag, write, onlyIfPresent, nullptr, 0, stopAtTag, tableGuard,
                               listGuard);
}

int PopXMLStackView(xml_properties *ctx, int stack, std::string_view closingTag, LONG write, LONG onlyIfPresent) {
    if (!ctx) return 0;
    return Pop(ctx, stack, closingTag, write, onlyIfPresent, nullptr, 0, 0, 0, 0);
}

void PopXMLStackToPointToBuffer(xml_properties *ctx, int stack, xml_stack_entry *entry, char *destination,
                                size_t destinationSize) {
    if (!ctx) return;
    xml_stack_entry *&head = Head(ctx, stack);
    bool stacked = false;
    for (const xml_stack_entry *e = head; e && entry; e = e->next)
        if (e == entry) stacked = true;
    while (head && (!stacked || head != entry)) {
        xml_stack_entry *top = head;
        head = top->next;
        AppendTo(destination, destinationSize, TagOf(top));
        FreeEntry(ctx, top);
    }
}
