/* The clean option's clean-up of presentational markup: center, font and list-indent
 * markup becomes div and span elements with style declarations, nested divs merge,
 * adjacent spans of the same attributes join, and every style attribute is replaced by a
 * generated class ("c1", "c2", ...) whose rule goes into a style element at the end of the
 * head. The element helpers are shared with the other clean-up passes. */
#ifndef ZV_IMPORT_HTML_CLEAN_MARKUP_H
#define ZV_IMPORT_HTML_CLEAN_MARKUP_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Renames the element after the dictionary entry (name and entry). 0, changing nothing,
 * when memory runs out. */
BOOL RenameElement(Node *node, const Dict *tag);

/* Adds the declaration "name: value" to the element's first style attribute: its
 * declarations and the new one are written again sorted by name ("a: 1; b: 2"), a name
 * already there keeping its value; without a style attribute a new one goes first in the
 * attribute list. 0, changing nothing, when memory runs out. */
BOOL AddStyleProperty(Node *node, const char *property);

/* Cleans the tree below the document, children before their parents. Each element first
 * loses its "-moz" declarations; then rounds of these transformations run, the first that
 * applies ending the round, until none applies: a dir, ul or ol holding only an inferred
 * li becomes an indented div; a list whose only item holds only a list of its kind is
 * replaced by the inner list (moved into the last item of a list right before it); center
 * becomes a centred div; a div holding only a div takes in its attributes (not when both
 * have ids); a span holding only a text takes in the text of a next span of agreeing
 * attributes; a block element holding only b, i or font takes its style (not div, p,
 * table, tr, li); an inline element holding only a font takes its style; font becomes
 * span; a span holding only a text takes in a following one-space text. Then style
 * attributes become classes and the body's colour and background attributes become
 * rules. */
void CleanDocument(Lexer *lexer, Node *document);

ZVP_END_DECLS

#endif
