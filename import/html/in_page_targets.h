/* Targets of a page's in-page links: an element with an id that some href="#id" of the same
 * page names gets a named anchor of that id, as an a element with a name does, so that the
 * link leads somewhere. Ids no link names write nothing (pages carry many). */
#ifndef ZV_IMPORT_HTML_IN_PAGE_TARGETS_H
#define ZV_IMPORT_HTML_IN_PAGE_TARGETS_H

#include <string>
#include <unordered_set>

#include "import/html/parser.h"
#include "zvp/types.h"

struct chunk_context;
struct html_import_context;

/* The names the page's in-page links lead to, each taken once an anchor is written. */
struct InPageTargets {
    std::unordered_set<std::string> names;
};

/* Fills `targets` with the fragments of the href="#..." attributes below `root`. */
void CollectInPageTargets(Node *root, InPageTargets *targets);

/* Whether the element's anchor goes before its own records (blocks that start a paragraph
 * of their own take it after theirs, inside that paragraph); table parts other than a table
 * and its cells take none. */
enum InPageTargetPlace { TARGET_BEFORE, TARGET_AFTER, TARGET_NONE };
InPageTargetPlace InPageTargetPlaceOf(Node *element);

/* Writes the named anchor of the element's id when a link of the page names it and no
 * anchor of that name was written yet; 0 when nothing is written. */
STATUS WriteInPageTarget(chunk_context *chunk, html_import_context *context, Node *element);

#endif
