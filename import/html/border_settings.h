/* The border property string of an element: the pairs (Outer*, BorderEffects,
 * BorderThickness*, BorderStyle, BorderColor, Padding*) that images, tables and paragraph
 * blocks carry into their border records, worked out from the element's border, margin,
 * padding and shadow styling and its border, hspace and vspace attributes. */
#ifndef ZV_IMPORT_HTML_BORDER_SETTINGS_H
#define ZV_IMPORT_HTML_BORDER_SETTINGS_H

#include <stddef.h>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;

ZVP_BEGIN_DECLS

/* Writes the element's border property string into `output` (room for `size` bytes, NUL
 * included), each pair with a leading blank, in this order: outer spacing (img elements
 * only), shadow effect, side thicknesses with the style of the first side given in CSS,
 * colour, general style, paddings. A pair that does not fit whole is left out. With
 * `skipZeroWidths`, sides whose width (or, without CSS, the border attribute) begins with
 * '0' are left out. The output is empty when nothing applies. */
void CalculateBorderSettingFromHTML(html_import_context *context, Node *element, char *output, size_t size,
                                    int skipZeroWidths);

ZVP_END_DECLS

#endif
