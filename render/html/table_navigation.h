/* Table navigation: walks of the record list by table structure. A table is a run of
 * records: a table begin, per grid position a cell followed by its content, a table end;
 * a nested table is such a run inside a cell's content. Every walk counts nesting and
 * only looks at the walked table's own records. Internal to render/html. */
#ifndef ZV_RENDER_HTML_TABLE_NAVIGATION_H
#define ZV_RENDER_HTML_TABLE_NAVIGATION_H

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* The next cell or table end of a cell's table; NULL for no cell or at the list's end. */
record_storage *FindNextTableCell(record_storage *cell);
/* The previous cell or table begin of a cell's table (from a table end only with
 * allowEnd); NULL otherwise or at the list's start. */
record_storage *FindPreviousTableCell(record_storage *cell, int allowEnd);
/* The table end of a cell's table (a table end is its own); NULL when the list ends or
 * the record is neither. */
record_storage *FindEndOfTable(record_storage *record);
/* The record carrying a grid position's content: the cell itself unless a span covers
 * it, else the span's cell further on; NULL when there is none. */
record_storage *FindDisplayedTableCell(record_storage *cell);
/* 1 when the displayed cell's content belongs at this position, else 0. */
int CellStartsSpan(const record_storage *position, const record_storage *displayed);
/* 1 when no visible cell precedes the cell in its row, else 0. */
int CellStartsRow(record_storage *cell);
/* 1 when the row of a covered cell in column 0 holds no visible cell, else 0. */
int AllRowCellsInvisible(record_storage *cell);
/* 1 when every column of a pre-table record (CDPRETABLEBEGIN data) has a fixed width;
 * 0 for no record. */
int AllColumnsFixedInPretable(const BYTE *pretable, DWORD length);
/* The header flags (0x1 column, 0x2 row) of the cell whose content starts at record;
 * 0 when it is no header. */
DWORD CellIsHeader(const record_storage *record);
/* Under "RespectHiddenFormulas=": 1 when every paragraph of the table starting at
 * *record is hidden, and *record moves past the table's end; else 0. */
int TableAllHidden(xml_properties *ctx, record_storage **record);

ZVP_END_DECLS

#endif
