// What the table renderer's files share: the state of one table walk (TableCall), the
// cell fields it reads and a few small option tests. Internal to render/html: used by
// tables.cpp (the walk and the table element), table_rows.cpp (rows and cells) and
// tabbed_tables.cpp (tab lists, header rows and labels).
#ifndef ZV_RENDER_HTML_TABLES_CALL_H
#define ZV_RENDER_HTML_TABLES_CALL_H

#include <algorithm>

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

namespace tables {

// Deepest table level with state of its own; deeper tables share it.
constexpr WORD kMaxLevel = ZV_TABLE_LEVELS - 1;
// CDPRETABLEBEGIN Flags.
constexpr DWORD kPreFitMargins = 0x0001;   // fits the window, with margins
constexpr DWORD kPreFitWindow = 0x0040;    // fits the window
constexpr DWORD kPreShowsTabs = 0x0080;    // a programmable table shows its tabs
// The widest table, in twips.
constexpr WORD kMaxTableWidth = 28800;

// The render's table level, as an index of the per-level arrays.
inline WORD Level(const xml_properties *ctx) { return std::min<WORD>(ctx->table_level, kMaxLevel); }

// One call of ProcessXMLTable: kept across the cells it renders.
struct TableCall {
    xml_properties *ctx = nullptr;
    WORD begin_signature = 0;     // of the construct that holds the table
    WORD level = 0;               // the driver's level plus 1
    char *other = nullptr;        // author attributes of the table's or the cell's IDNAME (pooled)
    char *caption = nullptr;      // the table's "Caption=" text (pooled)
    record_storage *idname = nullptr;  // the table's CDIDNAME
    record_storage *border = nullptr;  // the table's CDBORDERINFO
    bool accept_idname = true;    // CDIDNAME records still belong to the coming table
    bool begun = false;           // a table begin was met in this call
    bool author_style = false;    // the element being built has an author style
    BYTE row_flags = 0;           // Flags of the row's first cell
    DWORD header_flags = 0;       // of the cell last examined
    int data_mode = 0;            // "OrvinDataTable=" 0-4
};

// The fields of a cell record, read within its length.
struct CellFields {
    int row = 0, column = 0, left = 0, right = 0, fractional = 0, border = 0, flags = 0, v42 = 0, row_span = 0,
        column_span = 0, background = 0;
    // Border widths in pixels: the 4-bit fields of v42Border with flag 0x02, else the 2-bit
    // fields of Border, in the order left, right, top, bottom.
    int Side(int side) const;
    int Width() const { return std::max(0, right - left); }
};
CellFields ReadCell(const record_storage *cell);

// The cell's table records, from the record store's links (NULL when not linked).
const record_storage *CellPretable(const record_storage *cell);
const record_storage *CellTableBegin(const record_storage *cell);

bool Epub(const xml_properties *ctx);
bool Sparse(const xml_properties *ctx);
// One more improvement under "LogImprovements=".
void Improve(xml_properties *ctx);
// 1 when the author attributes hold the key (such as "width=").
bool AuthorGave(const char *other, const char *key);
// The author text of an IDNAME record (bounded by its length) as a pooled copy in *slot
// (an earlier copy freed first; NULL for an empty text). 263 without memory.
WORD TakeOtherText(xml_properties *ctx, const record_storage *idname, char **slot);
// Frees a pooled text and clears its slot.
void FreeText(xml_properties *ctx, char **slot);
// When the walk owes a return to positions a row span passed over (the resume record is
// set and armed): the current record moves there, both are cleared and true is returned.
bool TakeResume(xml_properties *ctx);
// A table start tag for a part that starts at a cell inside a table ("EncapsulateTable=").
WORD EncapsulatedTableStart(TableCall &t, record_storage *cell);
// Appends to the style buffer, making sure an author style ends with ";".
void EndAuthorStyle(xml_properties *ctx);

}  // namespace tables

#endif
