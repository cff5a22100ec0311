/* The marks the system's own HTML export leaves on tabbed and caption tables, recognised
 * when such HTML is imported again, so that the table comes back with its tab labels or
 * captions instead of as nested tables:
 *
 *   - rows of a tabbed table with an id "ttbl<n>row<m>" and the tab label as their title;
 *   - header rows in front of each row of a tabbed table, holding a tab box: a one-cell
 *     table with the label behind a size-4 font element or a tab image;
 *   - caption rows of class "RTCapTblH" in front of each row of a caption table, holding a
 *     one-cell table with the caption.
 *
 * The recognisers only read the tree; each answers 1 or 0. A label buffer (or NULL) has
 * room for TABLE_LABEL_SIZE bytes and receives the label in LMBCS, trimmed of blanks, CR
 * and LF, at most TABLE_LABEL_SIZE - 1 bytes and a NUL. */
#ifndef ZV_IMPORT_HTML_TABLE_MARKS_H
#define ZV_IMPORT_HTML_TABLE_MARKS_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

#define TABLE_LABEL_SIZE 128

/* The export's built-in tab image: a data: URL of a 10 x 9 GIF (86 bytes), 138 characters. */
extern const char kBuiltInTabImage[];

ZVP_BEGIN_DECLS

/* 1 when the table element (with children) is the box of one tab: a size-4 font element
 * followed by the label, or a tab image with a text at or below its parent, directly in
 * this table (not in a table nested in it). The label is copied when a buffer is given. */
int IsTableRepresentingTab(html_import_context *context, Node *element, char *label);
/* Rows asked about: a tr; a colgroup stands for the tr after it; a table for its second
 * row when the first is an empty spacer row, for the tr after a leading colgroup, else for
 * itself (IsTabRow then looks for the tab box from its first row on). */
/* 1 when the row holds a tab box in its first cell. *span (when given) becomes the span
 * element holding the label, NULL when none. */
int IsTabRow(html_import_context *context, Node *element, char *label, Node **span);
/* 1 when the row (a tr; a table's first row or the tr after a colgroup) has an id holding
 * "ttbl" and "row" (any case) and a title that is not empty; the title is the label. */
int IsTabInsideRow(html_import_context *context, Node *element, char *label);
/* 1 when the row (a tr, after the same stand-ins) has the class "RTCapTblH" (with
 * case) and a first cell that starts with a table; its first text is the caption. *span
 * (when given) becomes the first span element in that cell, NULL when none. */
int IsCaptionRow(html_import_context *context, Node *element, char *label, Node **span);

/* The decisions of the body walk that rest on these marks. */
/* 1 when the walk must leave this td or th and the cells after it out: its row is a tab
 * row or caption row of the current table level's kind, or, at level 2 or deeper, of the
 * enclosing level's kind. */
int IsCellOfMarkerRow(html_import_context *context, Node *cell);
/* 1 for the export's tab strip, a ul element of class "RTTabUL", whose content the walk
 * leaves out. */
int IsTabStripList(Node *element);

/* The label step of a cell's formatting, which runs last: in a tabbed table, the label of
 * the tab row in front of the cell's row (first cell only) or the title of a row carrying
 * its own label (every cell); in a caption table, the caption row's text in front of the
 * cell's row (first cell only). A label found is written as a tab label record (value 2)
 * through the chunk's writer, and the insertion point moved back over it, so the label
 * stays behind the cell's content. Returns the record status (0 when no label applies);
 * the status also becomes the context's. */
STATUS ImportTableCellLabel(chunk_context *chunk, html_import_context *context, Node *cell);

ZVP_END_DECLS

#endif
