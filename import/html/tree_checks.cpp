// Checks of a parsed tree: link integrity, images from the web, tables nested too deep.
#include "import/html/tree_checks.h"

#include <strings.h>

#include "import/html/tree_queries.h"

BOOL CheckNodeIntegrity(const Node *node) {
    if (!node) return 1;
    // The node within its parent and siblings.
    if (node->prev && node->prev->next != node) return 0;
    if (node->next && (node->next == node || node->next->prev != node)) return 0;
    if (node->parent) {
        if (!node->prev && node->parent->content != node) return 0;
        if (!node->next && node->parent->last != node) return 0;
    }
    // Below it: each node's child list is checked whole before the walk enters it, so the
    // walk only follows links already found sound. A list that runs in a circle fails at
    // the first node met twice, whose previous link cannot name both of its neighbours.
    const Node *n = node;
    for (;;) {
        if (n->content || n->last) {
            if (!n->content || !n->last) return 0;
            const Node *before = nullptr;
            for (const Node *c = n->content; c; before = c, c = c->next)
                if (c->parent != n || c->prev != before) return 0;
            if (before != n->last) return 0;
            n = n->content;
            continue;
        }
        while (n != node && !n->next) n = n->parent;
        if (n == node) return 1;
        n = n->next;
    }
}

namespace {

bool IsRemoteImage(const Node *n) {
    if (n->tag != tag_img) return false;
    const char *src = FindAttrValuePtr(const_cast<Node *>(n), "src");
    return src && (strncasecmp(src, "http:", 5) == 0 || strncasecmp(src, "https:", 6) == 0);
}

}  // namespace

BOOL IncludesDeepNestedTable(const Node *node, int limit, int depth) {
    return ScanTablesAndImages(node, limit, depth, nullptr);
}

BOOL ScanTablesAndImages(const Node *node, int limit, int depth, BOOL *remoteImages) {
    if (remoteImages) *remoteImages = 0;
    if (limit == 0) limit = IMPORT_MAX_TABLE_NESTING;
    bool deep = depth > limit;
    // Each element with children is entered with the table levels around its children
    // counted: the element itself when it is a table or a pre element (which the import
    // writes as a one-cell table), and those above it. A table with content may stand at
    // most `limit` levels deep, a pre element one level deeper (its cell holds no grid).
    // The walk ends once it knows all it was asked.
    const Node *n = node;
    int tables = depth;  // table levels around n, the start's siblings counted from `depth`
    int level = 0;       // levels below the start's sibling chain
    while (n && !(deep && (!remoteImages || *remoteImages))) {
        const bool table = n->tag == tag_table, pre = n->tag == tag_pre;
        if (pre && tables + 1 > limit + 1) deep = true;
        if (remoteImages && !*remoteImages && IsRemoteImage(n)) *remoteImages = 1;
        if (n->content) {
            const int inside = tables + (table || pre ? 1 : 0);
            if (table && inside > limit) deep = true;
            n = n->content;
            tables = inside;
            ++level;
            continue;
        }
        while (!n->next && level > 0) {
            n = n->parent;
            --level;
            if (n->tag == tag_table || n->tag == tag_pre) --tables;
        }
        n = n->next;
    }
    return deep ? 1 : 0;
}

BOOL IncludesRemoteImages(const Node *node) {
    for (const Node *top = node; top; top = top->next)
        for (const Node *n = top; n; n = NextNodeBelow(top, n, 0))
            if (IsRemoteImage(n)) return 1;
    return 0;
}
