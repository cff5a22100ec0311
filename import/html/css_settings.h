/* One CSS rule's declarations as rich-text settings: a font id (face, attributes, colour,
 * size) with its RGB colour, and paragraph property text (" Below=DOUBLE", " +BULLET").
 * Only the rule's own declarations count: no inheritance, no other rules. */
#ifndef ZV_IMPORT_HTML_CSS_SETTINGS_H
#define ZV_IMPORT_HTML_CSS_SETTINGS_H

#include <stddef.h>

#include "toolkit/css/css_rules.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

ZVP_BEGIN_DECLS

/* Changes *font by the rule (headings, links and pre by their element; font-family,
 * text-decoration, font-weight, font-style, font-size, color and font); *rgb (may be NULL)
 * receives the colour of a color declaration. Faces new to the chunk's item are defined in
 * its font table. 1 when anything was set, 0 for none or without rule, chain or font. */
int CalculateFontSettingFromCSSStyle(html_import_context *context, chunk_context *chunk, _CSSRules *rule,
                                     FONTID *font, DWORD *rgb);
/* Writes the rule's paragraph properties into output (size bytes with its NUL): list
 * flags of ol and ul, spacing below, above and between lines, alignment, margins, the first
 * line's indent and list styles. A property that does not fit whole is left out. */
void CalculateParagraphSettingFromCSSStyle(html_import_context *context, _CSSRules *rule, char *output,
                                           size_t size);

ZVP_END_DECLS

#endif
