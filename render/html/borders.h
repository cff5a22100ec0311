/* Borders: the CSS text of a border record (CDBORDERINFO), for boxed paragraphs, tables,
 * framed images and embedded elements. Internal to render/html. */
#ifndef ZV_RENDER_HTML_BORDERS_H
#define ZV_RENDER_HTML_BORDERS_H

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Leaves the declarations of a border record in the session's third scratch string: one
 * blank, then border style, shadow, colour, widths, margin and padding. No record leaves
 * the blank alone. Always 0. */
WORD CalculateXMLBorderString(const record_storage *border, xml_properties *ctx);

ZVP_END_DECLS

#endif
