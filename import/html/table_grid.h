/* What an imported HTML table is before its records are written: its row and column
 * counts, the grid of its spans (the context's table_grid of the current level), the
 * table and column widths in twips (the session's table width rows), and the grid
 * position and table-cell record of each of its cells.
 *
 * Counts are 8-bit: rows and span counts stop at 255, columns at 64. The grid holds 256
 * rows by 64 columns per level: spans are cut at its last row and column, and a cell whose
 * first position lies beyond them has no grid position (a cell past the last column joins
 * the row's last cell; tables of more rows are cut before the walk, table_limits.h).
 * Levels outside 1 to 9 (grid and widths) and 1 to 8 (tab and caption flags) are never
 * read or written. */
#ifndef ZV_IMPORT_HTML_TABLE_GRID_H
#define ZV_IMPORT_HTML_TABLE_GRID_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
class record_storage;

/* The default table width: 12 inches. */
#define TABLE_DEFAULT_WIDTH 17280
/* Columns of the grid and of the width rows. */
#define TABLE_MAX_COLUMNS 64

/* What the table width step hands on to the writing of the table. */
struct table_width_info {
    WORD width;          /* table width in twips, also in the session's row of the level */
    BOOL fixed;          /* the width was given: absolute, a share of the enclosing cell or
                            paragraph, or cut to the enclosing table */
    BOOL tab_table;      /* rows of the system's tabbed-table export */
    BOOL caption_table;  /* rows of the system's caption-table export */
    Node *label_span;    /* span holding the first tab label or caption, or NULL */
};

ZVP_BEGIN_DECLS

/* Counts the rows and the widest row's columns of a table from `first` (the table's first
 * child, or the child after a leading colgroup): row groups are entered, tab rows and
 * caption rows of the system's export left out, and the placeholder rows after a row whose
 * cells all span several rows not counted. Columns are at least 1. */
void CountParsedRowsAndColumns(html_import_context *context, Node *first, BYTE *rows, BYTE *columns);
/* The rows a tr element counts for in its table's row count: 0 for a placeholder row while
 * rows before it still owe some (*pending, updated), else its cells' smallest rowspan. Its
 * columns (colspans included) in *columns when given. */
int RowsOfRow(Node *row, int *pending, int *columns);
/* Reads one row's cells from `first` (the row's first child): the smallest and largest
 * rowspan (at least 1) and the columns, colspans included. */
void FindTDsPerTR(Node *first, BYTE *smallest, BYTE *largest, BYTE *columns);
/* Marks the spans of the table whose first child is `first` in the current level's grid,
 * which the caller has cleared: span origins, positions joined right and below, and the
 * span counts at each span's last position. */
void CheckParsedRowsAndColumnsForSpans(html_import_context *context, Node *first);

/* The table width step, run first when a table or pre element is written at the current
 * level with `columns` columns: classifies the table (tab or caption table), works out its
 * width (CSS width, else the width attribute: absolute lengths, percentages of the
 * enclosing cell or paragraph, the enclosing table's width as the limit), sets the level's
 * tab and caption flags and the column widths (FindWidthsPerTable). A width of exactly
 * "100%" sets global_adjustable_table. */
void CalculateTableWidth(html_import_context *context, Node *element, WORD columns, table_width_info *info);
/* The column widths of the current level's table from its colgroup, else from the widths
 * of its first rows' cells; absolute tables' columns scaled to the table width. */
void FindWidthsPerTable(html_import_context *context, Node *element, WORD columns);

/* The grid position of a td, th or tr element in the current level's grid: the last
 * position of its span. Tab rows (with `tabFlag`) and caption rows (with `captionFlag`)
 * are not counted. 1 with *row and *column set; 0 when the element has none. */
int FindTableCellPosition(Node *element, html_import_context *context, int tabFlag, int captionFlag, BYTE *row,
                          BYTE *column);
/* 1 when the cell's first position lies past the grid's last column: its content joins the
 * last cell of its row (FindRelevantTableCell finds that cell's records for it). */
int IsCellPastLastColumn(Node *cell, html_import_context *context, int tabFlag, int captionFlag);
/* With `row` or `column` given: stores the element's grid position (left alone when it has
 * none) and returns NULL. With neither: the last record of the element's table cell in the
 * import's record list, after which its content goes, found from the table element's
 * record (its PRETABLE record), the last cell of its row for a cell past the last column;
 * NULL when the cell has no position or record. */
record_storage *FindRelevantTableCell(Node *element, html_import_context *context, BYTE *row, BYTE *column,
                                      int tabFlag, int captionFlag);
/* The td or th element at a 1-based row and column of the table, rows counted by their
 * smallest rowspan and cells by their colspans; NULL when there is none. `unused` is not
 * read. */
Node *FindRelevantTDNode(Node *table, void *unused, WORD row, WORD column);

ZVP_END_DECLS

#endif
