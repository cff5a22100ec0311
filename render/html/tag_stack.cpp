// Open-tag stacks: the elements whose closing tags a renderer still owes, pushed when an
// element opens and popped, in order, when it or an element around it closes. The guards
// keep a pop from closing an element across a table, row or cell boundary.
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

bool IsOneOf(const char *tag, std::initializer_list<std::string_view> tags) {
    if (!tag) return false;
    for (std::string_view t : tags)
        if (SameIgnoringCase(tag, t)) return true;
    return false;
}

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
        if (IsOneOf(e->closing_tag, tags)) return true;
    return false;
}

// Table guard: a cell, row or block element may only be closed inside the table that
// holds it.
bool TableGuardAllows(const xml_stack_entry *top, const char *tag) {
    if (IsOneOf(tag, {"</td>", "</th>"})) return AnyOf(top, {"</tr>", "</table>"});
    if (IsOneOf(tag, {"</tr>"})) return AnyOf(top, {"</table>"});
    if (IsOneOf(tag, {"</li>", "</div>", "</p>"})) return AnyOf(top, {"</td>", "</th>", "</tr>", "</table>"});
    return true;
}

// List guard: a list element lying outside the current table cell stays open.
bool ListGuardAllows(const xml_stack_entry *top, const char *tag) {
    if (!IsOneOf(tag, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) return true;
    for (const xml_stack_entry *e = top; e; e = e->next) {
        if (SameIgnoringCase(e->closing_tag, tag)) return true;
        if (IsOneOf(e->closing_tag, {"</td>", "</th>", "</tr>", "</table>"})) return false;
    }
    return true;
}

// Appends text to a destination of `size` bytes, cut to what it holds.
void AppendTo(char *destination, size_t size, const char *text) {
    if (!destination || size == 0) return;
    size_t used = strnlen(destination, size - 1);
    size_t n = std::min(std::strlen(text), size - 1 - used);
    std::memcpy(destination + used, text, n);
    destination[used + n] = '\0';
}

// Closing tags after which a line end follows when "AddNewlines=" asks for line ends.
bool EndsLine(const char *tag) {
    return IsOneOf(tag, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

void Emit(xml_properties *ctx, int stack, const char *tag, char *destination, size_t destinationSize) {
    if (destination) {
        AppendTo(destination, destinationSize, tag);
        return;
    }
    if (stack != 0) return;  // the other stack has no output area
    strcat_shift(ctx, XBUF_OUTPUT, tag);
    if ((ctx->generation_flags & (XGEN_NEWLINES_LF | XGEN_NEWLINES_CRLF)) && EndsLine(tag))
        strcat_shift(ctx, XBUF_OUTPUT, "\r\n");
}

}  // namespace

void PushXMLStackWithID(xml_properties *ctx, int stack, const char *closingTag, WORD id) {
    if (!ctx || !closingTag) return;
    xml_stack_entry *entry = NewEntry(ctx);
    if (!entry) return;
    const size_t n = strnlen(closingTag, sizeof entry->closing_tag - 1);
    std::memcpy(entry->closing_tag, closingTag, n);
    entry->closing_tag[n] = '\0';
    entry->id = id;
    xml_stack_entry *&head = Head(ctx, stack);
    entry->next = head;
    head = entry;
}

void PushXMLStack(xml_properties *ctx, int stack, const char *closingTag) {
    PushXMLStackWithID(ctx, stack, closingTag, 0);
}

int TagOnXMLStack(xml_properties *ctx, int stack, const char *closingTag, LONG topOnly) {
    if (!ctx || !closingTag) return 0;
    for (const xml_stack_entry *e = Head(ctx, stack); e; e = e->next) {
        if (Holds(e, closingTag)) return 1;
        if (topOnly) return 0;
    }
    return 0;
}

WORD TagOnXMLStackWithID(xml_properties *ctx, int stack, const char *closingTag, LONG topOnly) {
    if (!ctx || !closingTag) return 0;
    const xml_stack_entry *top = Head(ctx, stack);
    if (topOnly) return top && Holds(top, closingTag) ? top->id : 0;
    for (const xml_stack_entry *e = top; e; e = e->next)
        if (Holds(e, closingTag) && e->id) return e->id;
    return 0;
}

int TagOnXMLStackBefore(xml_properties *ctx, int stack, const char *closingTag, const char *stop1,
                        const char *stop2, const char *stop3) {
    if (!ctx || !closingTag) return 0;
    for (const xml_stack_entry *e = Head(ctx, stack); e; e = e->next) {
        if (Holds(e, closingTag)) return 1;
        if (Holds(e, stop1) || Holds(e, stop2) || Holds(e, stop3)) return 0;
    }
    return 0;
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
    xml_stack_entry *&head = Head(ctx, stack);
    if (!head) return 0;
    if (onlyIfPresent && !TagOnXMLStack(ctx, stack, closingTag, 0)) return 0;
    if (tableGuard && !TableGuardAllows(head, closingTag)) return 0;
    if (listGuard && !ListGuardAllows(head, closingTag)) return 0;

    int popped = 0;
    while (head) {
        if (stopAtTag && Holds(head, closingTag)) break;
        xml_stack_entry *entry = head;
        head = entry->next;
        if (write) Emit(ctx, stack, entry->closing_tag, destination, destinationSize);
        const bool reached = Holds(entry, closingTag);
        FreeEntry(ctx, entry);
        popped = 1;
        if (!closingTag || reached) break;
    }
    return popped;
}

int PopXMLStack(xml_properties *ctx, int stack, const char *closingTag, LONG write, LONG onlyIfPresent,
                LONG stopAtTag, LONG tableGuard, LONG listGuard) {
    return PopXMLStackToBuffer(ctx, stack, closingTag, write, onlyIfPresent, nullptr, 0, stopAtTag, tableGuard,
                               listGuard);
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
        AppendTo(destination, destinationSize, top->closing_tag);
        FreeEntry(ctx, top);
    }
}
