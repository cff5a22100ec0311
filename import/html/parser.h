/* The HTML parser binding: the parser's process-wide options and totals, its set-up and
 * teardown, and the parse of an input stream into the importer's own tree (parse_tree.h).
 *
 * The binding parses with the HTML parser library (HTML, or XML for the xml option), copies
 * its tree into the importer's nodes and releases the library's document at once; every
 * later pass, query, walk and print works on the copy. What the importer needs beyond the
 * library's own behaviour is done here: the character reading of the input streams, named
 * nbsp entities as plain spaces that do not merge, numeric 160 entities by encoding, kept
 * leading spaces of monospace and highlighted spans, raw (LMBCS) input, the elements the
 * importer adds, empty buttons, silent diagnostics counted as the importer counts them,
 * refusal of input nested too deep for the library, and a fatal path that frees the parse
 * and returns instead of ending the process.
 *
 * Options, totals and the parse are process-wide: one parse at a time per process. */
#ifndef ZV_IMPORT_HTML_PARSER_H
#define ZV_IMPORT_HTML_PARSER_H

#include "import/html/import_context.h"
#include "import/html/parse_tree.h"
#include "zvp/types.h"

/* Character encodings of input and output. */
#define ENC_RAW 0        /* the platform's LMBCS bytes passed through */
#define ENC_ASCII 1
#define ENC_LATIN1 2
#define ENC_UTF8 3
#define ENC_ISO2022 4
#define ENC_MACROMAN 5

/* Deepest element nesting a parse accepts, counted as the library would get it once nesting
 * past PARSE_MAX_TREE_DEPTH is flattened (only elements that cannot be flattened, such as
 * table cells and open fonts, reach it). Deeper input is refused before the library sees
 * it: the library recurses once per level and would run out of stack. */
#define PARSE_MAX_NESTING 10000

/* Deepest element nesting the library's tree gets, as browsers bound theirs. An element
 * that would open deeper opens as the next sibling of the deepest open element, which is
 * closed for it (a list or list item that cannot stand there: of the element holding it),
 * its attributes and content kept (parse_input.h). Deep trees cost the
 * library time for every text node and level (its white-space clean-up walks from each
 * text node to the root); no page nests anywhere near this deep for its layout. */
#define PARSE_MAX_TREE_DEPTH 512

/* Most attributes one element keeps. Those after them are dropped before the library reads
 * the input (and the drop logged): its attribute handling takes time in the square of their
 * number, and no page needs more. */
#define PARSE_MAX_ATTRIBUTES 2000

/* Longest attribute name an element keeps. Attributes with longer names are dropped before
 * the library reads the input (and the drop logged): the library takes time in the square
 * of a name's length, and no page needs such names. */
#define PARSE_MAX_ATTRIBUTE_NAME 256

/* Most font elements the library has open at once (in a table cell, or outside tables). The
 * library opens every open font again inside each later block, so that each block costs as
 * many elements as fonts are open. Before the library reads the input, a font open across
 * blocks that can change nothing its text shows (no attribute, or only the face, size and
 * colour in effect; no style rule or font shorthand of the page that a font element changes)
 * is dropped with its end tag, and only the fonts kept count: past the bound a font
 * opening first ends one open, one whose values the fonts above it set again where there is
 * one (else the innermost), which opens again once they close (the ends logged). Only where none can be ended
 * (an inline element between them, a start tag too long to copy) is the new font dropped. */
#define PARSE_MAX_OPEN_FONTS 16

/* Statuses a parse leaves in its lexer. */
#define PARSE_STATUS_NO_MEMORY 263
#define PARSE_STATUS_TOO_DEEP 14409

/* Most errors a lexer counts. */
#define PARSE_MAX_ERRORS 7

/* The parser's options (lumbrix_options) are declared with the lexer (parse_tree.h). */

ZVP_BEGIN_DECLS

extern lumbrix_options gLumbrixOptions;
/* Errors and warnings of the loads since the last InitLumbrix(0). */
extern DWORD gParseErrorTotal;
extern DWORD gParseWarningTotal;

/* With 1: prepares what a parse needs (translation tables, the library's message codes).
 * With 0: resets the per-parse options and the totals. Each load calls it with 1, then 0. */
void InitLumbrix(int flag);
/* Frees what a parse left of the library's state. Trees and lexers stay valid. */
void DeInitLumbrix(void);

/* The encoding of a name ("raw", "ascii", "latin1", "utf8" or "utf-8", "iso2022", "mac",
 * compared without case); -1 for any other name. */
int CharEncodingFromName(const char *name);

/* Logs "<product>: HTML import aborted due to unsupported <what>" (formatted in the
 * session's message buffer; without a session the process's) and posts it. */
void ReportImportAborted(ZADLsiSession *session, const char *what);
/* Logs and posts that a page is refused for its parse errors, naming the first and its
 * line (when the parser gave one); nothing for a lexer without errors. */
void ReportParseErrors(ZADLsiSession *session, const Lexer *lexer);

/* Frees the context's tree, then its lexer, and clears both (nothing for NULL). */
void FreeImportDocument(html_import_context *context);

/* Parses the lexer's input stream as HTML (ParseDocument) or XML (ParseXMLDocument) with
 * the current options and returns the root of the tree: text of text nodes in the lexer's
 * buffer, the lexer's errors and warnings counted. NULL when the parse fails, with the
 * lexer's status telling why: 14409 for input nested deeper than PARSE_MAX_NESTING (logged
 * as "<product>: HTML import aborted due to unsupported deeply nested elements"), 263 after
 * a fatal parser error (written to standard error; every block of the parse is freed and
 * the input's file closed), among them memory passing the bound the input's size sets
 * (parser_memory.h). Markup the library would parse for ever is repaired first, and nesting
 * past PARSE_MAX_TREE_DEPTH flattened (parse_input.h). The lexer's input stays the caller's. */
Node *ParseDocument(Lexer *lexer);
Node *ParseXMLDocument(Lexer *lexer);

ZVP_END_DECLS

#endif
