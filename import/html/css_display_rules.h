/* Style-sheet rules that may hide an element (display): those a reader's screen always
 * applies, kept apart from the import's other rules so that the body walk can leave out what
 * the page's sheets hide. Rules inside an @media block with conditions (a width, print, ...)
 * are not among them, since a reader's screen may never apply them; rules of an @media block
 * for all media or the screen alone are. */
#ifndef ZV_IMPORT_HTML_CSS_DISPLAY_RULES_H
#define ZV_IMPORT_HTML_CSS_DISPLAY_RULES_H

#include <stddef.h>

#include <string>

#include "zvp/types.h"

struct html_import_context;

/* The rules of the CSS text that declare display and that every screen applies, as CSS
 * text: each "selector{declarations}" as written, at-rules and comments left out. */
std::string UnconditionalDisplayRules(const char *text, size_t length);

/* Adds those rules of the CSS text to the context's css_display_rules store (made when
 * absent and some rule results). Always 0: what is not understood is passed over. */
STATUS LoadDisplayRules(html_import_context *context, const char *text, size_t length);

#endif
