/* The clean-up passes the loaders run over a parsed tree before it is processed. Each pass
 * works on a node, its following siblings and their descendants, visiting a node before
 * its children, without recursion: trees of any depth are safe. */
#ifndef ZV_IMPORT_HTML_CLEANUP_PASSES_H
#define ZV_IMPORT_HTML_CLEANUP_PASSES_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* A b or i element whose parent is the same element is replaced by its children. */
void NestedEmphasis(Node *node);

/* A ul, ol, dir or menu whose only child is an inferred li becomes an inferred blockquote
 * holding the li's children. */
void List2BQ(Node *node);

/* An inferred blockquote, with the inferred blockquotes it holds as only children, becomes
 * one div with "margin-left: %dem" of twice the nesting. */
void BQ2Div(Node *node);

/* Every thead, tbody and tfoot element is replaced by its rows. */
void CleanTGROUP(Node *node);

/* A div without attributes whose first child is a p is replaced by its children. */
void NestedDivP(Node *node);

/* NestedEmphasis, NestedDivP (with divsAroundP), List2BQ, BQ2Div and CleanTGROUP, with the
 * result of running them one after another in that order, in one walk. */
void CleanNestingAndGroups(Node *node, BOOL divsAroundP);

/* Line breaks that would end a table cell, a list item or the body with an empty line go:
 * a cell's last br, or a last font, span, div or p holding only a br or an empty text (or
 * a div or p holding only such a font or span); a li's last br; the same at the end of the
 * body, where a last empty text goes too. A text of one blank between a br and a block
 * element goes as well. */
void StripTrailingBR(Lexer *lexer, Node *node);

/* A td or th whose rowspan reaches past the last row of its table gets the rows there are
 * (the attribute goes when that is one); a rowspan of 1 or less, or without value, goes. */
void CleanRowSpan(Lexer *lexer, Node *node);

/* The document type for the output options: with XHTML output an XHTML document type (an
 * HTML 4 one is replaced by its XHTML 1.0 kind) and the XHTML name space on the html
 * element; otherwise the HTML document type when the document has none. Nothing for an
 * XML parse or an empty document. */
void FixDocumentType(Lexer *lexer, Node *document);

ZVP_END_DECLS

#endif
