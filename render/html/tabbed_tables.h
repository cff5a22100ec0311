// Tabbed and caption tables: the tab list written at the pre-table record, the header row
// written before each row, the row ids and display styles, and the row labels. Internal to
// render/html.
#ifndef ZV_RENDER_HTML_TABBED_TABLES_H
#define ZV_RENDER_HTML_TABBED_TABLES_H

#include "render/html/tables_call.h"

namespace tables {

// At a pre-table record: the tabbed and caption flags of the table about to begin and,
// with the script forms on, its tab list.
void TabbedPretable(TableCall &t, const record_storage *pretable);
// At a row start after the row group: the header row of a tabbed or caption table.
// position: the row's first grid position; content: the record carrying its content.
void TabHeaderRow(TableCall &t, const record_storage *position, const record_storage *content);
// The row attributes of a tabbed table with "TabbedTablesInCSS=" or of a caption table;
// false when the table is neither (the caller writes its own).
bool TabRowAttributes(TableCall &t, const record_storage *content);

}  // namespace tables

#endif
