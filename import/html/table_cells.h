/* The cells of an imported HTML table, once its skeleton is written: the cell-border text
 * the walk hands to the table writer, the neighbour cells the border step reads, and the
 * cell-formatting step the walk runs at each td or th before the cell's children.
 *
 * The formatting step finds the cell's records again, gives its paragraph the cell's
 * alignment, works out the four border widths, the vertical alignment and the copies over
 * a spanned cell's other positions, adds the background (image reference, style record,
 * colour or two-colour gradient), a th's header scope and the export's tab label, and
 * leaves the insertion point where the cell's content belongs. */
#ifndef ZV_IMPORT_HTML_TABLE_CELLS_H
#define ZV_IMPORT_HTML_TABLE_CELLS_H

#include <stddef.h>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

/* Room of the work areas a cell's background image name and style record are built in. */
#define CELL_BACKGROUND_AREA 4096

ZVP_BEGIN_DECLS

/* Appends " CellBorderColor='...'" and " CellBorderStyle='...'" (each only while `text`
 * lacks it) from the CSS of the table parts at or below the element, in document order, a
 * row's own CSS before its cells', never a cell's content; the text has room for `size`
 * bytes with its NUL and a pair that does not fit is left out. 1 once the text holds both
 * keys, else 0. */
int CalculateCellBorderSettingFromHTML(html_import_context *context, Node *element, char *text, size_t size);

/* The td or th right or left of the cell holding the node, when it is the cell's very next
 * or previous sibling; NULL otherwise. */
Node *FindTDToRight(Node *node);
Node *FindTDToLeft(Node *node);
/* The td or th at the same place (counted in cells, spans not looked at) in the row before
 * or after the node's row; NULL when there is none. */
Node *FindTDAbove(Node *node);
Node *FindTDBelow(Node *node);

/* The cell-formatting step at a td or th; the insertion point is left where the cell's
 * content goes (no insertion point: the cell has no records, and its content goes at the
 * end). Records go through the chunk's writer, which the walk routes to the import. The
 * status of each record written becomes the context's; that status is returned. */
STATUS FormatHTMLTableCell(chunk_context *chunk, html_import_context *context, Node *cell);

/* The background step of the formatting: an image reference record for a "cid:" URL, a
 * style record for another URL, and the cell colour (gradient, bgcolor, CSS, row, table),
 * copied over the cell's span block. */
void ImportTableCellBackground(chunk_context *chunk, html_import_context *context, Node *cell);

ZVP_END_DECLS

#endif
