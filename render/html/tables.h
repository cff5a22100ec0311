/* Tables: one table of the rich text as an HTML "table" element, with its rows, cells,
 * nested tables and the tab lists and header rows of tabbed and caption tables. Internal
 * to render/html; the stream driver calls it through its table slot. */
#ifndef ZV_RENDER_HTML_TABLES_H
#define ZV_RENDER_HTML_TABLES_H

#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Renders from the current record (a pre-table record, a table begin or, for a part that
 * starts inside a table, a cell) up to the table's end, handing each cell's content to the
 * stream driver at level + 1. beginSignature: the construct holding the table; level: the
 * driver's level plus 1. 0 (the current record then follows the table end, or is the
 * record at which the walk stopped), 257 for a missing cell record, 263 without memory, or
 * the failing status of a cell's content. */
WORD ProcessXMLTable(xml_properties *ctx, WORD beginSignature, WORD level);

ZVP_END_DECLS

#endif
