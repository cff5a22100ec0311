/* HTML tables larger than a rich-text table holds, reshaped before the body walk so that no
 * row is lost: a table holds 255 rows (its row count is 8-bit, its grid 256 rows). */
#ifndef ZV_IMPORT_HTML_TABLE_LIMITS_H
#define ZV_IMPORT_HTML_TABLE_LIMITS_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;

/* Most rows of one imported table. */
#define TABLE_MAX_ROWS 255

ZVP_BEGIN_DECLS

/* Every table below `top` whose rows (tr elements, or the rows they count for) pass
 * TABLE_MAX_ROWS goes on in tables that follow it, each a copy of the table element with
 * its attributes and column groups (the same columns) holding the next rows; a row span
 * that would run across such a cut ends at it. The tables of the system's own tabbed and
 * caption exports are left whole. When memory runs out the rows not yet moved stay. */
void SplitLongTables(html_import_context *context, Node *top);

ZVP_END_DECLS

#endif
