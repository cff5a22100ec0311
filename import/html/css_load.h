/* The importer's entry of the style-sheet loader: CSS text into the rule store of an import
 * context, or of a render-options block (the rules of "UseStyleSheet="). */
#ifndef ZV_IMPORT_HTML_CSS_LOAD_H
#define ZV_IMPORT_HTML_CSS_LOAD_H

#include "toolkit/css/css_rules.h"
#include "zvp/types.h"

struct html_import_context;
class xml_properties;

ZVP_BEGIN_DECLS

/* Parses CSS text into the rule store of the import context, or without one into the
 * render-options block's store, creating the store (also when no rule results). Reads no
 * byte at or beyond `length`. Always 0: what is not understood is passed over. */
STATUS ParseAndLoadCSS(html_import_context *context, xml_properties *block, const char *text, WORD length);

ZVP_END_DECLS

#endif
