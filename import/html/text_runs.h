/* Text runs of imported HTML: each text node becomes text records whose font (face,
 * attributes, colour, size) comes from the node's ancestors (headings, font elements,
 * elements that imply a style such as b or i), their CSS declarations and their HTML
 * attributes, with a colour record for a text colour or a highlight bracketed around them.
 *
 * The item's current text font (its text template) is the font of the run being written;
 * font_stack and font_level follow the enclosing font elements. */
#ifndef ZV_IMPORT_HTML_TEXT_RUNS_H
#define ZV_IMPORT_HTML_TEXT_RUNS_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;
class TavixRTItem;

ZVP_BEGIN_DECLS

/* Imports the text node as a run appended to the import record list (at the insertion
 * point when one is set): the run's font is worked out and becomes the item's current text
 * font; the text, translated from UTF-8 into LMBCS when the document is UTF-8 (preformatted
 * text is copied as it stands, line ends becoming NUL line breaks), goes into one text
 * record, or into consecutive ones of the same font when it is longer than a record holds;
 * a colour record follows the text, and BEGIN and END enclose them, when the run has a
 * text colour or a highlight (its status is left in context->status). Nothing for an empty
 * node or one that is no text node; a lone blank after a span or font element is carried
 * by that element's run instead. 0, or the first failing status of the run's records (263
 * when one could not be made). */
STATUS ImportHTMLText(chunk_context *chunk, html_import_context *context, Node *node);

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
