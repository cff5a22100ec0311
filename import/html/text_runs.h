/* Text runs of imported HTML: each text node becomes text records whose font (face,
 * attributes, colour, size) comes from the node's ancestors (headings, font elements,
 * elements that imply a style such as b or i), their CSS declarations and their HTML
 * attributes, with a colour record for a text colour or a highlight bracketed around them.
 *
 * The item's current text font (its text template) is the font of the run being written;
 * font_stack and font_level follow the enclosing font elements. */
#ifndef ZV_IMPORT_HTML_TEXT_RUNS_H
#define ZV_IMPORT_HTML_TEXT_RUNS_H

#include "import/html/import_services.h"
#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;
class TavixRTItem;

ZVP_BEGIN_DECLS

/* ImportHTMLText, the run of one text node, is declared in import_services.h. */


/* The font of an element from its own style attribute (no rule stores, no ancestors) and
 * its first child: font-family, font-size, color (into the colour value too: flag 0x0001
 * and the red, green and blue bytes), text-decoration, a first child u (underline), s or
 * strike (strikeout) or em (bold). With reset the font starts as face 1, plain, colour 0,
 * 10 points and the colour value zeroed. Nothing without font, context or element. */
void CalculateFontIDFromSpan(chunk_context *chunk, html_import_context *context, Node *element, FONTID *font,
                             COLOR_VALUE *colour, int reset);

ZVP_END_DECLS

/* The FONTID of the item's current text font (its text template); `fallback` without an
 * item. */
FONTID ItemTextFont(const TavixRTItem *item, FONTID fallback);
/* Makes the font the item's current text font. */
void SetItemTextFont(TavixRTItem *item, FONTID font);

#endif
