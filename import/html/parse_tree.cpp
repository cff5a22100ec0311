// Nodes, attributes and the lexer's text buffer. Subtrees are freed by a walk over the
// parent links, never by recursion, so trees of any depth are safe.
#include "import/html/parse_tree.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "import/html/import_context.h"
#include "import/html/input_stream.h"
#include "import/html/paragraph_settings.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"
#include "import/html/style_lookup.h"
#include "toolkit/css/style_props.h"

// Builds, relinks and frees the parse tree, and keeps the text that its text nodes refer to by
// offset. Names and values are heap blocks, while nodes and attributes are taken from two
// process-wide pools that hand out uncleared memory, so their makers zero each object first. Text
// is appended to the lexer's one growing buffer. An allocation that fails jumps to the fatal
// target when one is set and otherwise gives NULL, which callers pass on after undoing their
// partial work. A tree is freed before its lexer, as FreeImportDocument does.
void *MemAlloc(size_t size) {
    void *block = ParserAllocationFails() ? nullptr : std::malloc(size ? size : 1);
    if (!block && ParserFatalTargetSet()) FatalParserError(PARSER_OUT_OF_MEMORY);
    return block;
}

// A size of 0 becomes 1, so NULL means failure and nothing else. After a failure the old block is
// still allocated and still the caller's.
void *MemRealloc(void *block, size_t size) {
    void *grown = ParserAllocationFails() ? nullptr : std::realloc(block, size ? size : 1);
    if (!grown && ParserFatalTargetSet()) FatalParserError(PARSER_OUT_OF_MEMORY);
    return grown;
}

void MemFree(void *block) { std::free(block); }

// Copies exactly `length` bytes without stopping at a NUL, so all of them must be readable.
char *MemStrndup(const char *text, size_t length) {
    if (!text) return nullptr;
    char *copy = static_cast<char *>(MemAlloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *MemStrdup(const char *text) { return text ? MemStrndup(text, std::strlen(text)) : nullptr; }

// ---- Pools of nodes and attributes ----
//
// Trees are made of many small objects. They come from slabs of their own, so that making and
// freeing them takes a few instructions and they do not mix with the parser library's many
// short-lived blocks. When the last object of a pool is freed, its slabs go back to the heap
// unless they are few enough to keep for the next parse.

namespace {

class ObjectPool {
public:
    // Rounds the size up to the strictest alignment, so that objects laid end to end are all
    // aligned: with an alignment of 16, 40 bytes become 48. The result also has room for the
    // free-list link.
    explicit ObjectPool(size_t size) : size_((size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1)) {}
    ~ObjectPool() { ReleaseSlabs(); }

    // The object still holds an old free-list link and whatever its last user left; the caller has
    // to clear it.
    void *Take() {
        if (!free_ && !Grow()) return nullptr;
        FreeObject *object = free_;
        free_ = object->next;
        ++live_;
        return object;
    }

    void Give(void *block) {
        auto *object = static_cast<FreeObject *>(block);
        object->next = free_;
        free_ = object;
        // The slabs can go only when no object is in use, as any slab may hold live ones. Past 256
        // slabs of 64 KB all of them are released, not just the excess.
        if (--live_ == 0 && slabs_ > kKeptSlabs) ReleaseSlabs();
    }

private:
    static constexpr size_t kSlabBytes = 64 * 1024;
    static constexpr size_t kKeptSlabs = 256;  // 16 MB kept between parses at most
    struct FreeObject {
        FreeObject *next;
    };
    struct alignas(std::max_align_t) Slab {
        Slab *next;
    };

    bool Grow() {
        Slab *slab = ParserAllocationFails() ? nullptr : static_cast<Slab *>(std::malloc(kSlabBytes));
        if (!slab) {
            // The fatal jump may leave from here; the pool has not been changed yet, so it stays
            // usable.
            if (ParserFatalTargetSet()) FatalParserError(PARSER_OUT_OF_MEMORY);
            return false;
        }
        slab->next = slabList_;
        slabList_ = slab;
        ++slabs_;
        char *first = reinterpret_cast<char *>(slab + 1);
        // With 16-byte alignment and 48-byte objects this is (65536 - 16) / 48 = 1365 objects.
        const size_t count = (kSlabBytes - sizeof(Slab)) / size_;
        // Threads the objects from last to first, so that a new slab is handed out in ascending
        // address order.
        for (size_t i = count; i-- > 0;) {
            auto *object = reinterpret_cast<FreeObject *>(first + i * size_);
            object->next = free_;
            free_ = object;
        }
        return true;
    }

    void ReleaseSlabs() {
        while (Slab *slab = slabList_) {
            slabList_ = slab->next;
            std::free(slab);
        }
        slabs_ = 0;
        // The free list runs through the slabs just freed, so it must be dropped with them.
        free_ = nullptr;
    }

    size_t size_;
    FreeObject *free_ = nullptr;
    Slab *slabList_ = nullptr;
    size_t slabs_ = 0;
    size_t live_ = 0;
};

ObjectPool &Nodes() {
    static ObjectPool pool(sizeof(Node));
    return pool;
}
ObjectPool &Attributes() {
    static ObjectPool pool(sizeof(AttVal));
    return pool;
}

}  // namespace

// ---- Lexer ----

Lexer *NewLexer(struct _streamin *in) {
    auto *lexer = static_cast<Lexer *>(MemAlloc(sizeof(Lexer)));
    if (!lexer) return nullptr;
    std::memset(lexer, 0, sizeof *lexer);
    lexer->in = in;
    if (in) in->lexer = lexer;
    return lexer;
}

void FreeLexer(Lexer *lexer) {
    if (!lexer) return;
    // The stream may have been given another lexer since; its back pointer is cleared only if it
    // still leads here.
    if (lexer->in && lexer->in->lexer == lexer) lexer->in->lexer = nullptr;
    MemFree(lexer->lexbuf);
    MemFree(lexer);
}

void FreeImportDocument(html_import_context *context) {
    if (!context) return;
    // Both pointers are cleared after the frees, so a second call finds nothing left to free.
    FreeNode(context->document);
    FreeLexer(context->lexer);
    context->document = nullptr;
    context->lexer = nullptr;
    ForgetParagraphLookups(context);
}

// Growing may move the buffer: pointers got from NodeText are stale after a call, and `text` must
// not point into the buffer itself. Nodes are unaffected because they hold offsets.
BOOL AddTextToLexer(Lexer *lexer, const char *text, DWORD length, DWORD *start) {
    if (!lexer) return 0;
    // Keeps the total at or below 0xFFFFFFF0, so that `needed + 1` cannot wrap around.
    if (length > 0xFFFFFFF0u - lexer->lexlength) return 0;
    const DWORD needed = lexer->lexlength + length;
    if (needed + 1 > lexer->lexsize) {
        // Doubles from 4096 until the text and its terminator fit: 4000 bytes used plus 200 new
        // need 4201, giving 8192. Where doubling would overflow a DWORD, the exact need is taken.
        DWORD size = lexer->lexsize ? lexer->lexsize : 4096;
        while (size < needed + 1) size = size > 0x7FFFFFFFu ? needed + 1 : size * 2;
        char *grown = static_cast<char *>(MemRealloc(lexer->lexbuf, size));
        if (!grown) return 0;
        lexer->lexbuf = grown;
        lexer->lexsize = size;
    }
    if (length) std::memcpy(lexer->lexbuf + lexer->lexlength, text, length);
    if (start) *start = lexer->lexlength;
    lexer->lexlength = needed;
    // The terminator is not counted in lexlength, so the next text overwrites it. Neighbouring
    // texts therefore have no NUL between them and must be read by length.
    lexer->lexbuf[needed] = '\0';
    return 1;
}

const char *NodeText(const Lexer *lexer, const Node *node, DWORD *length) {
    if (length) *length = 0;
    // Elements are refused because their offsets span their content rather than a text of their
    // own. An empty range is valid and gives a non-null pointer with length 0.
    if (!lexer || !node || node->type == RootNode || NodeIsElement(node) || node->end < node->start ||
        node->end > lexer->lexlength || !lexer->lexbuf)
        return nullptr;
    if (length) *length = node->end - node->start;
    return lexer->lexbuf + node->start;
}

// ---- Nodes ----

Node *NewNode(WORD type, const char *name, BOOL xml) {
    auto *node = static_cast<Node *>(Nodes().Take());
    if (!node) return nullptr;
    std::memset(node, 0, sizeof *node);
    node->type = type;
    if (name && (type == StartTag || type == StartEndTag || type == DocTypeTag || type == EndTag)) {
        // The entry must be set before the naming below, which compares the name with it to decide
        // whether it can be shared.
        if (!xml && type != DocTypeTag) node->tag = LookupTagDef(name);
        if (!SetElementName(node, name, std::strlen(name))) {
            // The node owns nothing yet, so it goes straight back to the pool.
            Nodes().Give(node);
            return nullptr;
        }
    }
    return node;
}

BOOL SetElementName(Node *node, const char *name, size_t length) {
    if (!node || !name) return 0;
    // Cuts the length at a NUL inside the given range.
    length = strnlen(name, length);
    // The old name is freed last, so `name` may point into it and a failed copy leaves the node as
    // it was.
    char *kept = node->shared_name ? nullptr : node->element;
    // The entry's name must also end at `length`: "tab" matches the first three bytes of "table"
    // but is copied, since the next byte is 'l'. Case counts, so "TABLE" is copied too.
    if (node->tag && std::strncmp(node->tag->name, name, length) == 0 && node->tag->name[length] == '\0') {
        node->element = const_cast<char *>(node->tag->name);
        node->shared_name = 1;
    } else {
        char *copy = MemStrndup(name, length);
        if (!copy) return 0;
        node->element = copy;
        node->shared_name = 0;
    }
    MemFree(kept);
    return 1;
}

Node *NewTextNode(Lexer *lexer, const char *text, DWORD length) {
    DWORD start = 0;
    // The text goes in first; if the node cannot be made, the bytes stay in the buffer with no
    // node referring to them.
    if (!AddTextToLexer(lexer, text, length, &start)) return nullptr;
    Node *node = NewNode(TextNode, nullptr, 0);
    if (!node) return nullptr;
    node->start = start;
    node->end = start + length;
    return node;
}

namespace {

// Neither unlinks the node nor frees its children; callers must have dealt with both.
void FreeOne(Node *node) {
    FreeAttributes(node->attributes);
    FreeStyleProps(node->style);
    FreeResolvedStyles(node->resolved);
    if (!node->shared_name) MemFree(node->element);
    Nodes().Give(node);
}

}  // namespace

void FreeChildren(Node *node) {
    if (!node) return;
    // Descend to a leaf, free it, and go on with its next sibling or its parent.
    Node *n = node->content;
    // For children a(b, c) and d the order is b, c, a, d. A parent is reached again only after its
    // content is cleared, and is then freed as a leaf.
    while (n) {
        if (n->content) {
            n = n->content;
            continue;
        }
        // Both links are read before the node is freed, because the pool writes its own link over
        // the object.
        Node *parent = n->parent;
        Node *next = n->next;
        FreeOne(n);
        if (next) {
            next->prev = nullptr;
            // Keeps the parent's list free of the freed child at each step.
            parent->content = next;
            n = next;
        } else {
            parent->content = parent->last = nullptr;
            // Stops at the starting node, which the caller keeps.
            n = parent == node ? nullptr : parent;
        }
    }
    node->content = node->last = nullptr;
}

void FreeNode(Node *node) {
    if (!node) return;
    RemoveNode(node);
    FreeChildren(node);
    FreeOne(node);
}

void InsertNodeAtStart(Node *parent, Node *node) {
    if (!parent || !node) return;
    node->parent = parent;
    node->prev = nullptr;
    node->next = parent->content;
    if (parent->content) parent->content->prev = node;
    else parent->last = node;
    parent->content = node;
}

void InsertNodeAtEnd(Node *parent, Node *node) {
    if (!parent || !node) return;
    node->parent = parent;
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last) parent->last->next = node;
    else parent->content = node;
    parent->last = node;
}

// When `element` has no parent, the two are linked just as siblings.
void InsertNodeBefore(Node *element, Node *node) {
    if (!element || !node) return;
    Node *parent = element->parent;
    node->parent = parent;
    node->next = element;
    node->prev = element->prev;
    element->prev = node;
    if (node->prev) node->prev->next = node;
    else if (parent) parent->content = node;
}

void InsertNodeAfter(Node *element, Node *node) {
    if (!element || !node) return;
    Node *parent = element->parent;
    node->parent = parent;
    node->prev = element;
    node->next = element->next;
    element->next = node;
    if (node->next) node->next->prev = node;
    else if (parent) parent->last = node;
}

// The node keeps its own children. Clearing its links makes it ready to be inserted elsewhere.
Node *RemoveNode(Node *node) {
    if (!node) return nullptr;
    if (node->prev) node->prev->next = node->next;
    else if (node->parent && node->parent->content == node) node->parent->content = node->next;
    if (node->next) node->next->prev = node->prev;
    else if (node->parent && node->parent->last == node) node->parent->last = node->prev;
    node->parent = node->prev = node->next = nullptr;
    return node;
}

// With siblings x, node(a, b), y the list becomes x, a, b, y and a is returned. The result is
// chosen before relinking, since unlinking clears `next`.
Node *ReplaceNodeByChildren(Node *node) {
    if (!node) return nullptr;
    Node *first = node->content;
    Node *result = first ? first : node->next;
    if (first) {
        Node *parent = node->parent;
        for (Node *c = first; c; c = c->next) c->parent = parent;
        Node *last = node->last;
        first->prev = node->prev;
        last->next = node->next;
        if (node->prev) node->prev->next = first;
        else if (parent) parent->content = first;
        if (node->next) node->next->prev = last;
        else if (parent) parent->last = last;
        node->content = node->last = nullptr;
        node->parent = node->prev = node->next = nullptr;
    } else {
        RemoveNode(node);
    }
    FreeOne(node);
    return result;
}

Node *NextNodeBelow(const Node *top, const Node *node, BOOL skipChildren) {
    if (!node) return nullptr;
    if (!skipChildren && node->content) return node->content;
    // Climbs until an ancestor has a next sibling. In top(a(b), c), b has none, so a is tried and
    // gives c. Testing for `top` before its sibling is read keeps the walk inside the subtree.
    while (node && node != top) {
        if (node->next) return node->next;
        node = node->parent;
    }
    return nullptr;
}

// ---- Attributes ----

AttVal *NewAttribute(void) {
    auto *attribute = static_cast<AttVal *>(Attributes().Take());
    if (attribute) std::memset(attribute, 0, sizeof *attribute);
    return attribute;
}

// Does not look for an existing attribute of the same name; SetAttribute does.
AttVal *AddAttribute(Node *node, const char *name, const char *value) {
    if (!node || !name) return nullptr;
    AttVal *attribute = NewAttribute();
    if (!attribute) return nullptr;
    attribute->attribute = MemStrdup(name);
    attribute->value = value ? MemStrdup(value) : nullptr;
    if (!attribute->attribute || (value && !attribute->value)) {
        // Copes with a half-made attribute: whichever copy failed is NULL, and freeing NULL does
        // nothing.
        FreeAttributes(attribute);
        return nullptr;
    }
    // Walking the links themselves lets an empty list and a filled one be handled alike.
    AttVal **tail = &node->attributes;
    while (*tail) tail = &(*tail)->next;
    *tail = attribute;
    return attribute;
}

BOOL SetAttribute(Node *node, const char *name, const char *value) {
    if (!node || !name) return 0;
    for (AttVal *a = node->attributes; a; a = a->next) {
        if (a->attribute && strcasecmp(a->attribute, name) == 0) {
            char *copy = nullptr;
            // Copying before the free keeps the old value when memory runs out, and lets `value`
            // be the old value itself.
            if (value && !(copy = MemStrdup(value))) return 0;
            MemFree(a->value);
            a->value = copy;
            return 1;
        }
    }
    return AddAttribute(node, name, value) != nullptr;
}

void RemoveAttribute(Node *node, AttVal *attribute) {
    if (!node || !attribute) return;
    for (AttVal **p = &node->attributes; *p; p = &(*p)->next) {
        if (*p == attribute) {
            *p = attribute->next;
            // FreeAttributes frees a whole chain, so the attribute is cut off from those after it
            // first.
            attribute->next = nullptr;
            FreeAttributes(attribute);
            return;
        }
    }
}

void FreeAttributes(AttVal *list) {
    while (list) {
        // Read before the attribute returns to the pool, which overwrites its first bytes. The
        // caller's pointer to the list is not cleared.
        AttVal *next = list->next;
        if (!list->shared_name) MemFree(list->attribute);
        MemFree(list->value);
        Attributes().Give(list);
        list = next;
    }
}
