/* Searches over the parse tree, shared by the head walk, the body walk, the style look-ups,
 * the MIME body rewrite and the element imports. Element and attribute names compare
 * without case, texts with case; blank means a space, a line feed or a carriage return (a
 * tab is not blank). None of them changes the tree but DiscardChildren, and none recurses:
 * trees of any depth are safe. */
#ifndef ZV_IMPORT_HTML_TREE_QUERIES_H
#define ZV_IMPORT_HTML_TREE_QUERIES_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* The head: the document's first child that is html, then its first child that is head;
 * NULL when either is missing. */
Node *FindHead(Node *document);
/* The body: the document's first child that is html, then its first child that is body;
 * in a frameset document the body inside its noframes element. NULL when missing. */
Node *FindBody(Node *document);
/* The node when its entry is `tag`; else, depth > 0, the first element with that entry
 * among its descendants at most `depth` levels down. Depth first: each child's subtree is
 * searched right after the child; otherwise all children first, then each child's children
 * the same way. Text nodes never match. */
Node *FindFirstTag(Node *node, const Dict *tag, int depth, int depthFirst);
/* A non-empty text node at or below the node: the node itself unless it is `after`; else
 * the first child text ending beyond `offset` (any when 0) that is not `after` (meeting
 * `after` raises the offset to its end and clears it), or a find below a child that ends
 * beyond the offset. With no `after` and offset 0: the first non-empty text in document
 * order. */
Node *FindTextBelow(Node *node, Node *after, DWORD offset);
/* As FindTextBelow, for texts holding a character that is not blank. */
Node *FindNonBlankTextBelow(Lexer *lexer, Node *node, Node *after, DWORD offset);
/* The first text below the node that is not blank, when its text equals `string` (with
 * `prefix`: begins with it); NULL when that text does not match. Blank texts are passed
 * over, `after` is passed over once. */
Node *FirstNonBlankTextNodeMatchingString(Lexer *lexer, Node *node, Node *after, const char *string, int prefix);
/* The nearest ancestor of any kind named `name`; NULL when none or an argument is missing. */
Node *EnclosingTag(Node *node, const char *name);
/* The nearest ancestor start tag named `name` or `name2` (may be NULL); NULL when none or
 * `name` is missing or empty. */
Node *FindAncestorTag(Node *node, const char *name, const char *name2);
/* The number of ancestor start tags named `name` or `name2`; 0 when `name` is missing or
 * empty. */
int CountAncestorTags(Node *node, const char *name, const char *name2);
/* The first element named `name` or `name2` in level order: the node and its following
 * siblings, then for each of them in turn the same way from its first child. While `after`
 * is given and *found is clear, elements are passed over; meeting `after` sets *found. */
Node *FindTagRecursively(Node *node, const char *name, const char *name2, Node *after, int *found);
/* The value of the node's first attribute of that name; "" for an attribute without value;
 * NULL when there is none. */
const char *FindAttrValuePtr(Node *node, const char *name);
/* The attribute's value on the node; else on the nearest ancestor start tag named
 * `element`; else on the nearest ancestor start tag of that one named `element2`. */
const char *FindAttrValueIncludingParentsPtr(Node *node, const char *name, const char *element, const char *element2);
/* The node's first attribute of that name, or NULL. */
AttVal *FindAttr(Node *node, const char *name);
/* 1 when the node's only attribute has that name; 0 with other attributes; `dflt` without
 * attributes; 0 when the node or the name is missing. */
int OnlyAttributeIs(Node *node, const char *name, int dflt);
/* The first element named `element` in the level order of FindTagRecursively whose
 * attribute equals `value` (without case), or with `contains` holds it. */
Node *FindTagWithAttributeValue(Node *node, const char *element, const char *name, const char *value, int contains);
/* The test of FindTagWithAttributeValue on one node: 1 when it is the element (by its
 * dictionary entry `tag`, LookupTagDef(element), when it has one) with the attribute value. */
int IsTagWithAttributeValue(Node *node, const Dict *tag, const char *element, const char *name, const char *value,
                            int contains);
/* Removes and frees every child of the node; nothing for NULL. */
void DiscardChildren(Node *node);
/* 1 when the node is an element (start or start-end tag) named `name`, without case. */
int IsElementNamed(const Node *node, const char *name);

ZVP_END_DECLS

#ifdef __cplusplus
/* Level order: the chain starting at `first` is matched node by node; then, for each of its
 * nodes with children (while the level is below maxLevels), that node's children the same
 * way, before the chain's next node. The first node match(n) holds for, or NULL. */
template <class Match>
Node *LevelOrder(Node *first, long maxLevels, Match match) {
    for (Node *n = first; n; n = n->next)
        if (match(n)) return n;
    Node *cursor = first;
    Node *chainParent = nullptr;  // the node whose children the cursor runs over
    long level = 1;
    for (;;) {
        while (cursor && !(cursor->content && level < maxLevels)) cursor = cursor->next;
        if (cursor) {
            for (Node *n = cursor->content; n; n = n->next)
                if (match(n)) return n;
            ++level;
            chainParent = cursor;
            cursor = cursor->content;
            continue;
        }
        if (level == 1) return nullptr;
        cursor = chainParent->next;
        chainParent = chainParent->parent;
        --level;
    }
}

/* Calls visit(node) for the root and every node below it in post order: each node after its
 * children, the root last. The visit may change a node but not the links between nodes. */
template <class Visit>
void ForEachPostOrder(Node *root, Visit visit) {
    Node *n = root;
    while (n->content) n = n->content;
    for (;;) {
        visit(n);
        if (n == root) return;
        if (n->next) {
            n = n->next;
            while (n->content) n = n->content;
        } else {
            n = n->parent;
        }
    }
}
#endif

#endif
