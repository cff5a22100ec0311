/* The printer: a node and its subtree as HTML, XHTML or XML text through an output stream,
 * with the parser's printing options (gLumbrixOptions): indented content (an element whose
 * children are all blocks gets one child per line, indented up to eight levels; deeper
 * blocks follow each other on one line), XHTML output, optional end tags left
 * out, upper-case element names, numeric references, and the line length of wrapping.
 * Markup characters are escaped, characters the stream's encoding cannot hold become
 * references, preformatted content is printed byte for byte and script-like content as it
 * is. */
#ifndef ZV_IMPORT_HTML_PRINTER_H
#define ZV_IMPORT_HTML_PRINTER_H

#include "import/html/output_stream.h"
#include "import/html/parse_tree.h"
#include "zvp/types.h"

/* Print modes. */
#define PRINT_PREFORMATTED 1u     /* the node lies inside preformatted content */

ZVP_BEGIN_DECLS

/* Prints the node (not its following siblings) as HTML, or XHTML with the XHTML option.
 * `indent` is the number of spaces the node's lines start with; `lexer` holds the tree's
 * texts. */
void PPrintTree(Out *out, unsigned int mode, unsigned int indent, Lexer *lexer, Node *node);
/* The same as XML: every element closed, an element without content written "<x />",
 * attributes without value written with their name as value. Script-like content of HTML
 * trees stays as it is. */
void PPrintXMLTree(Out *out, unsigned int mode, unsigned int indent, Lexer *lexer, Node *node);

ZVP_END_DECLS

#endif
