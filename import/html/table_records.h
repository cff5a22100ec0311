/* The records of an imported HTML table: the table is written whole, as a skeleton, before
 * any of its cells' content. An opening paragraph, the pre-table construct (PRETABLE,
 * an optional tab-label font record, BORDERINFO, END), TABLEBEGIN, then for every grid
 * position (positions covered by a span included) a TABLECELL followed by an empty
 * paragraph of its own (PARAGRAPH, PABDEFINITION, PABREFERENCE, TEXT), TABLEEND and the
 * paragraph after the table. The body walk then moves the insertion point into each cell
 * (FindRelevantTableCell) to put the cell's content there.
 *
 * A pre element is written the same way as a table of one cell that holds its content. */
#ifndef ZV_IMPORT_HTML_TABLE_RECORDS_H
#define ZV_IMPORT_HTML_TABLE_RECORDS_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

/* Status of a table or pre element nested deeper than the import's nine levels. */
#define TABLE_STATUS_TOO_DEEP 14409

ZVP_BEGIN_DECLS

/* Writes the table or pre element at the import's current table level (1 to 9; the walk
 * has raised it) with `columns` columns (at most 64) and `rows` rows (at most 255) at the
 * insertion point, reading the table options the walk appended to the property string
 * (CellBorder=, CellBorderColor=, CellBorderStyle=, CellColor=, TableMarginLeft=,
 * TableMarginRight=, TableWidth=, PABID=, cellspacing=, cellpadding=). The element's record
 * pointer becomes its PRETABLE record; the level's TABLEEND is kept for the walk. A pre
 * element's children are walked into its cell at depth + 1. Every record is attempted;
 * the result is the first failing status (263 when a record could not be allocated), else
 * 0; TABLE_STATUS_TOO_DEEP, with nothing written, outside levels 1 to 9. */
STATUS GenerateSparseTable(WORD columns, WORD rows, html_import_context *context, chunk_context *chunk,
                           Node *element, WORD depth);

/* The element importer entry of tables: the walk writes tables itself, so this does
 * nothing and returns 0. */
STATUS ImportHTMLTable(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);

/* A "CellBorder=" value as the border byte (two bits a side: left 0-1, right 2-3, top 4-5,
 * bottom 6-7) and the border-width word (four bits a side: left 0-3, right 4-7, top 8-11,
 * bottom 12-15), sides in the order top, bottom, left, right: '0', '1', '2' as widths,
 * S single, D double, N none (0); a missing character repeats the side before; any other
 * character, and every side after it, leaves its side without bits. */
void DecodeCellBorderValue(const char *value, BYTE *borderByte, WORD *borderWord);

ZVP_END_DECLS

#endif
