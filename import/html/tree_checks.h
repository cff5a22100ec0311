/* Checks the loaders run on a parsed tree before it is cleaned and processed: the
 * integrity of its links, images from the web, and tables nested too deep to import. None
 * of them changes the tree or recurses, so trees of any depth are safe. */
#ifndef ZV_IMPORT_HTML_TREE_CHECKS_H
#define ZV_IMPORT_HTML_TREE_CHECKS_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

/* Deepest table nesting an import takes: a table inside this many tables must be empty. */
#define IMPORT_MAX_TABLE_NESTING 8

ZVP_BEGIN_DECLS

/* 1 when every link below the node agrees: each child's parent is the node, the first
 * child has no previous sibling and is the node's first child, each sibling's previous is
 * the one before it, and the last one reached is the node's last child (also checked for
 * the node itself within its parent). A tree whose links form a cycle fails too. */
BOOL CheckNodeIntegrity(const Node *node);

/* 1 when, among the node, its following siblings and their descendants, a table element
 * with content stands more than `limit` table levels deep, or a pre element (written as a
 * one-cell table) more than `limit` + 1; table and pre elements each count as a level,
 * those around the node counted from `depth`. A limit of 0 means IMPORT_MAX_TABLE_NESTING.
 * A depth above the limit is 1 at once. */
BOOL IncludesDeepNestedTable(const Node *node, int limit, int depth);

/* IncludesDeepNestedTable, and with remoteImages given, *remoteImages set to what
 * IncludesRemoteImages answers for the node, from one walk. */
BOOL ScanTablesAndImages(const Node *node, int limit, int depth, BOOL *remoteImages);

/* 1 when an img element among the node, its following siblings and their descendants has
 * a src beginning with "http:" or "https:" (compared without case). */
BOOL IncludesRemoteImages(const Node *node);

ZVP_END_DECLS

#endif
