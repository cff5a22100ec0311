// Rows and cells of a table: the grid position a cell record stands for, the row and
// row-group tags, and the td or th start tag with its widths, borders and colours.
// Internal to render/html.
#ifndef ZV_RENDER_HTML_TABLE_ROWS_H
#define ZV_RENDER_HTML_TABLE_ROWS_H

#include "render/html/tables_call.h"

namespace tables {

// What the walk does after a cell record.
enum class CellNext {
    Content,  // the cell is open: the current record is its content
    Loop,     // go on with the current record (another cell or the table end)
    Return,   // the call returns the status
};

// Renders the cell record at the current record (merged positions included). status
// receives 0 or a failure.
CellNext ProcessTableCell(TableCall &t, WORD *status);

// Closes lists still open inside the open cell (before "</td>", "</th>", "</tr>" or
// "</table>").
void CloseCellLists(xml_properties *ctx);
// Writes the line break owed to an empty cell ("FillEmptyTableCells=") and clears it.
void PayCellBreak(xml_properties *ctx);

// A cell's colour from its cell colour record, its palette colour or the table's colour
// style: the bgcolor attribute text (for the tag) and the CSS text (for the style).
struct CellColourText {
    // Both texts start empty; the bytes after a text's NUL are never read, so they are not
    // cleared (a cell makes one of these for every cell it writes).
    CellColourText() { attribute[0] = css[0] = '\0'; }
    char attribute[64];
    char css[192];
    bool gradient = false;
};
CellColourText CellColour(xml_properties *ctx, const record_storage *cell);
// ` bgcolor=` and "#rrggbb" (lower-case hexadecimal) in the given quotes; each of the three
// values 0 to 255.
void BgColourAttribute(char (&out)[64], char quote, int red, int green, int blue);

}  // namespace tables

#endif
