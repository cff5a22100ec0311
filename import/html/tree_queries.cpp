// Tree searches without recursion: level-order searches walk over parent links, the
// text searches keep their per-level state in a stack of their own.
#include "import/html/tree_queries.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Names compared without case. Two ASCII first bytes that differ in more than the case bit
// cannot compare equal: most names are told apart without the library's comparison.
bool SameName(const char *a, const char *b) {
    // Bytes are widened unsigned so that values from 0x80 up stay clear of the shortcut and are
    // left to strcasecmp. For 'T' and 't' (0x54, 0x74) the XOR is 0x20, which the mask removes, so
    // the full comparison runs; for 'a' and 'b' it is 0x03 and the names are told apart here.
    const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x < 0x80 && y < 0x80 && ((x ^ y) & ~0x20u) != 0) return false;
    return strcasecmp(a, b) == 0;
}

// Both pointers are checked first because SameName reads the first byte of each without a test of
// its own.
bool NameIs(const Node *n, const char *name) { return n->element && name && SameName(n->element, name); }
bool NamedEither(const Node *n, const char *name, const char *name2) {
    return NodeIsElement(n) && (NameIs(n, name) || (name2 && *name2 && NameIs(n, name2)));
}
// Emptiness is judged by the node's offsets alone, so the characters need not be fetched.
bool IsNonEmptyText(const Node *n) { return n->type == TextNode && n->end > n->start; }
bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r'; }

bool HasNonBlank(const Lexer *lexer, const Node *n) {
    DWORD length;
    // The scan is bounded by the returned length and does not look for a terminator. A tab counts
    // as non-blank here because IsBlank does not list it.
    const char *text = NodeText(lexer, n, &length);
    for (DWORD i = 0; i < length; ++i)
        if (!IsBlank(text[i])) return true;
    return false;
}

// A growable stack of small frames (heap memory only for deep trees).
template <class Frame>
class FrameStack {
public:
    ~FrameStack() {
        // The inline array is part of the object and must not reach free; only a block obtained by
        // Push is released.
        if (frames_ != inline_) std::free(frames_);
    }
    // Returns false when memory runs out, leaving the frames already held untouched. Growth may
    // move the frames, so a reference from Top must not be used after a Push, and f must not refer
    // to a frame inside this stack. Frames are moved with memcpy, so Frame must be trivially
    // copyable.
    bool Push(const Frame &f) {
        if (size_ == capacity_) {
            // Capacity doubles, so the 65th frame moves the stack from the inline array to a heap
            // block of 128.
            const size_t capacity = capacity_ * 2;
            Frame *grown = static_cast<Frame *>(std::malloc(capacity * sizeof(Frame)));
            if (!grown) return false;
            std::memcpy(grown, frames_, size_ * sizeof(Frame));
            if (frames_ != inline_) std::free(frames_);
            frames_ = grown;
            capacity_ = capacity;
        }
        frames_[size_++] = f;
        return true;
    }
    // Pop and Top do not test for an empty stack; callers check Empty first.
    void Pop() { --size_; }
    bool Empty() const { return size_ == 0; }
    Frame &Top() { return frames_[size_ - 1]; }

private:
    Frame inline_[64];
    Frame *frames_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = 64;
};

// FindTextBelow and FindNonBlankTextBelow: `qualifies` tells a text that counts.
template <class Qualifies>
Node *TextBelow(Node *node, Node *after, DWORD offset, Qualifies qualifies) {
    if (!node) return nullptr;
    // The start node is judged without regard to the offset. When it is `after` itself, the mark
    // is used up and its children are searched with nothing left to skip.
    if (node->type == TextNode && qualifies(node)) {
        if (node != after) return node;
        after = nullptr;
    }
    // One frame stands for one level of a recursive search. Each level has its own copy of `after`
    // and the offset, so what a deeper level clears or raises does not change the levels above it.
    struct Frame {
        Node *child;  // the child being looked at
        Node *after;
        DWORD offset;
    };
    FrameStack<Frame> stack;
    if (!stack.Push({node->content, after, offset})) return nullptr;
    Node *result = nullptr;
    // Set when a level has just been popped: the next turn then hands `result` to the level above
    // instead of looking at a new child.
    bool returning = false;
    while (!stack.Empty()) {
        Frame &f = stack.Top();
        if (returning) {
            // The search below f.child returned `result`.
            if (result && result->end > f.offset) {
                stack.Pop();
                continue;  // this level returns it too
            }
            returning = false;
            result = nullptr;
            f.child = f.child->next;
            continue;
        }
        Node *c = f.child;
        if (!c) {
            stack.Pop();
            returning = true;
            result = nullptr;
            continue;
        }
        // With offset 10, a text ending at 8 is passed by and one ending at 15 is taken; offset 0
        // takes every qualifying text.
        if (c->type == TextNode && qualifies(c) && (f.offset == 0 || c->end > f.offset)) {
            if (c != f.after) {
                stack.Pop();
                returning = true;
                result = c;
                if (stack.Empty()) return c;
                continue;
            }
            // Later texts on this level must end beyond the skipped one. With offset 10 and
            // `after` ending at 20, the offset becomes 20; it is never lowered.
            if (f.after->end > f.offset) f.offset = f.after->end;
            f.after = nullptr;
        }
        if (c->content) {
            // f.child stays on this child while its subtree is searched, so the return step can
            // move on from it. The push may move the frames, hence f is fetched again on the next
            // turn. A failed push looks like "not found" to the caller.
            if (!stack.Push({c->content, f.after, f.offset})) return nullptr;
            continue;
        }
        f.child = c->next;
    }
    return returning ? result : nullptr;
}

}  // namespace

namespace {

// The first child with the entry (or the second one), or NULL.
Node *ChildWithTag(Node *parent, const Dict *tag, const Dict *other = nullptr) {
    // A null parent gives null, which lets look-ups be nested without checking each step.
    Node *child = parent ? parent->content : nullptr;
    while (child && child->tag != tag && (!other || child->tag != other)) child = child->next;
    return child;
}

}  // namespace

Node *FindHead(Node *document) { return ChildWithTag(ChildWithTag(document, tag_html), tag_head); }

Node *FindBody(Node *document) {
    Node *body = ChildWithTag(ChildWithTag(document, tag_html), tag_body, tag_frameset);
    if (body && body->tag == tag_frameset) {
        // The entry is looked up on the first call that meets a frameset and kept for later calls.
        static const Dict *const noframesTag = LookupTagDef("noframes");
        body = ChildWithTag(ChildWithTag(body, noframesTag), tag_body);
    }
    return body;
}

Node *FindFirstTag(Node *node, const Dict *tag, int depth, int depthFirst) {
    if (!node) return nullptr;
    if (node->tag == tag && node->type != TextNode) return node;
    if (depth <= 0) return nullptr;
    auto matches = [tag](const Node *n) { return n->type != TextNode && n->tag == tag; };
    // The children are level 1 for LevelOrder, so a depth of 1 looks at them and no further.
    if (!depthFirst) return LevelOrder(node->content, depth, matches);
    // Depth first, children at level 1: each child, then its subtree while the level allows.
    Node *n = node->content;
    int level = 1;
    while (n) {
        if (matches(n)) return n;
        if (n->content && level < depth) {
            n = n->content;
            ++level;
            continue;
        }
        // Climbs until a node has a next sibling. Arriving back at the start node ends the search;
        // without that test the walk would go on into the start node's own siblings.
        while (n && !n->next) {
            n = n->parent;
            --level;
            if (n == node) return nullptr;
        }
        if (n) n = n->next;
    }
    return nullptr;
}

Node *FindTextBelow(Node *node, Node *after, DWORD offset) {
    return TextBelow(node, after, offset, [](const Node *n) { return IsNonEmptyText(n); });
}

Node *FindNonBlankTextBelow(Lexer *lexer, Node *node, Node *after, DWORD offset) {
    // The offset test comes first, so empty texts are dropped before their characters are read.
    return TextBelow(node, after, offset, [lexer](const Node *n) { return IsNonEmptyText(n) && HasNonBlank(lexer, n); });
}

Node *FirstNonBlankTextNodeMatchingString(Lexer *lexer, Node *node, Node *after, const char *string, int prefix) {
    if (!node || !string) return nullptr;
    const size_t length = std::strlen(string);
    // The rule for a non-empty text: 1 the search goes on, 0 it ends with the result.
    auto judge = [&](Node *text, Node *&pending, Node *&result) -> bool {
        // `pending` is the caller's variable, so clearing it means the same text is passed over
        // only once on that level.
        if (text == pending) {
            pending = nullptr;
            return true;
        }
        DWORD textLength;
        const char *chars = NodeText(lexer, text, &textLength);
        // Length decides first, which keeps memcmp within the text. For the string "ab", the text
        // "abc" is compared only with `prefix` set, and then over two bytes.
        if (chars && (textLength == length || (prefix && textLength >= length))) {
            result = std::memcmp(chars, string, length) == 0 ? text : nullptr;
            return false;
        }
        if (HasNonBlank(lexer, text)) {
            result = nullptr;
            return false;
        }
        return true;  // a blank text is passed over
    };
    if (IsNonEmptyText(node)) {
        Node *result = nullptr;
        if (!judge(node, after, result)) return result;
        return nullptr;  // a text has no children
    }
    struct Frame {
        Node *child;
        Node *after;
    };
    FrameStack<Frame> stack;
    if (!stack.Push({node->content, after})) return nullptr;
    while (!stack.Empty()) {
        Frame &f = stack.Top();
        Node *c = f.child;
        if (!c) {
            // This level found nothing: its parent goes on after the child it searched.
            stack.Pop();
            if (!stack.Empty()) stack.Top().child = stack.Top().child->next;
            continue;
        }
        if (IsNonEmptyText(c)) {
            Node *result = nullptr;
            if (!judge(c, f.after, result)) {
                if (result) return result;
                // Null ends this level; the level above goes on with its next child.
                stack.Pop();
                if (!stack.Empty()) stack.Top().child = stack.Top().child->next;
                continue;
            }
        } else if (c->content) {
            if (!stack.Push({c->content, f.after})) return nullptr;
            continue;
        }
        f.child = c->next;
    }
    return nullptr;
}

Node *EnclosingTag(Node *node, const char *name) {
    if (!node || !name) return nullptr;
    // The walk starts at the parent, so the node itself is never the answer. Unlike
    // FindAncestorTag, no node type is required.
    for (Node *a = node->parent; a; a = a->parent)
        if (NameIs(a, name)) return a;
    return nullptr;
}

Node *FindAncestorTag(Node *node, const char *name, const char *name2) {
    if (!node || !name || !*name) return nullptr;
    for (Node *a = node->parent; a; a = a->parent)
        if (a->type == StartTag && (NameIs(a, name) || (name2 && *name2 && NameIs(a, name2)))) return a;
    return nullptr;
}

int CountAncestorTags(Node *node, const char *name, const char *name2) {
    if (!node || !name || !*name) return 0;
    int count = 0;
    for (Node *a = node->parent; a; a = a->parent)
        if (a->type == StartTag && (NameIs(a, name) || (name2 && *name2 && NameIs(a, name2)))) ++count;
    return count;
}

Node *FindTagRecursively(Node *node, const char *name, const char *name2, Node *after, int *found) {
    if (!node || !name) return nullptr;
    int local = 0;
    // With `found` given, the state outlasts the call: once it is set, a later call no longer
    // waits for `after`. Without it, the state starts clear each time.
    int *seen = found ? found : &local;
    return LevelOrder(node, LONG_MAX, [&](Node *n) {
        // The name test comes before the test for `after`, so an `after` with neither name is
        // never met, and the search then returns null unless *found was already set.
        if (!NamedEither(n, name, name2)) return false;
        if (after && !*seen) {
            if (n == after) *seen = 1;
            return false;  // passed over until `after` is met
        }
        return true;
    });
}

AttVal *FindAttr(Node *node, const char *name) {
    if (!node || !name) return nullptr;
    // When an attribute name occurs twice, the first one wins.
    for (AttVal *a = node->attributes; a; a = a->next)
        if (a->attribute && SameName(a->attribute, name)) return a;
    return nullptr;
}

const char *FindAttrValuePtr(Node *node, const char *name) {
    const AttVal *a = FindAttr(node, name);
    if (!a) return nullptr;
    // The empty string keeps an attribute without a value distinct from a missing one, which gives
    // null.
    return a->value ? a->value : "";
}

const char *FindAttrValueIncludingParentsPtr(Node *node, const char *name, const char *element, const char *element2) {
    // A value that is present but empty also ends the search, since only null means the attribute
    // is missing.
    if (const char *value = FindAttrValuePtr(node, name)) return value;
    if (!element || !*element) return nullptr;
    Node *ancestor = FindAncestorTag(node, element, nullptr);
    if (!ancestor) return nullptr;
    if (const char *value = FindAttrValuePtr(ancestor, name)) return value;
    if (!element2 || !*element2) return nullptr;
    // The second search starts above the first ancestor. From a td with "tr" and "table", the
    // order is the td, its tr, then the table around that tr. Without such a table, the null node
    // simply yields null.
    return FindAttrValuePtr(FindAncestorTag(ancestor, element2, nullptr), name);
}

int OnlyAttributeIs(Node *node, const char *name, int dflt) {
    if (!node || !name) return 0;
    if (!node->attributes) return dflt;
    // The same name given twice counts as two attributes and gives 0.
    return !node->attributes->next && node->attributes->attribute &&
                   strcasecmp(node->attributes->attribute, name) == 0
               ? 1
               : 0;
}

namespace {

// The test of FindTagWithAttributeValue, inlined into its walk.
inline bool TagWithAttributeValue(Node *node, const Dict *tag, const char *element, const char *name,
                                  const char *value, int contains) {
    // The name is used only for nodes without an entry. When `tag` is null, a node that has an
    // entry cannot match, even before its name is looked at.
    if (!NodeIsElement(node) || !(node->tag ? node->tag == tag : NameIs(node, element))) return false;
    const char *v = FindAttrValuePtr(node, name);
    if (!v) return false;
    return contains ? strcasestr(v, value) != nullptr : strcasecmp(v, value) == 0;
}

}  // namespace

Node *FindTagWithAttributeValue(Node *node, const char *element, const char *name, const char *value, int contains) {
    if (!node || !element || !name || !value) return nullptr;
    // Elements with a dictionary entry are compared by entry (a name the dictionary does not
    // know is no entry's), the others by name.
    const Dict *tag = LookupTagDef(element);
    return LevelOrder(node, LONG_MAX,
                      [&](Node *n) { return TagWithAttributeValue(n, tag, element, name, value, contains); });
}

int IsTagWithAttributeValue(Node *node, const Dict *tag, const char *element, const char *name, const char *value,
                            int contains) {
    // `value` must not be null here: unlike FindTagWithAttributeValue, nothing checks it before
    // the string comparison.
    return TagWithAttributeValue(node, tag, element, name, value, contains) ? 1 : 0;
}

// Pointers held to nodes below this one must not be used afterwards; the node itself remains.
void DiscardChildren(Node *node) { FreeChildren(node); }

// A null name gives 0 through the check in NameIs.
int IsElementNamed(const Node *node, const char *name) { return NodeIsElement(node) && NameIs(node, name); }
