/* Processing of a loaded import context (html_loaders.h): the unit factors and the
 * document's character set, the head walk (title, meta data, style sheets), the body walk
 * into the import's record list, and the copy of that list into the chunk's record
 * writer. */
#ifndef ZV_IMPORT_HTML_HTML_PROCESSING_H
#define ZV_IMPORT_HTML_HTML_PROCESSING_H

#include "import/html/import_context.h"
#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct chunk_context;

/* Results of ProcessParsedHTML besides a record status. */
#define PROCESS_RESULT_WARNINGS 1     /* the parse had warnings: the entries report 0 */
#define PROCESS_RESULT_ERRORS 2       /* the parse had errors, nothing was imported: 257 */

/* Longest document title stored, in bytes. */
#define IMPORT_TITLE_MAX 1024

ZVP_BEGIN_DECLS

/* Processes the context's tree into the chunk's writer. Unless the parse had errors or the
 * option word errors was given, the head and the body are walked and the records copied
 * into the writer in list order (numbered 1, 2, ... first), the first with the writer's
 * mark existing records switch on when `body_starts_with_block` is set; the item's
 * automatic text merging is off afterwards and the writer no longer routes records to the
 * context. In every case the tree, the lexer, the rule stores and any records left are
 * freed and the parser torn down. Returns 263 when an emitter or the copy ran out of
 * memory, else 2 after parse errors, 1 after parse warnings, else the context's `status`.
 * `name` is the caller's label of the import and is not used. */
STATUS ProcessParsedHTML(const char *name, chunk_context *chunk, html_import_context *context);

/* The head walk over the node, its following siblings and their descendants (depth 1 at
 * the top): style elements' texts and, at depth 1 first, the chunk's style text into the
 * context's rule store; the title into the note item TitleField= names; with
 * StoreMetaData=Yes the named meta elements' contents appended to text-list items of their
 * names (never Form, the imported item, From, Principal, SendTo, CopyTo, BlindCopyTo,
 * Recipients or ReplyTo, only names of letters, digits, '_', '-' and '.' beginning with a
 * letter, and never over an item that is not text); text outside the head as text runs.
 * It stops after a head or body element and before a body element. */
void RecurseOnParsedHTMLHead(chunk_context *chunk, html_import_context *context, Node *node, WORD depth);

/* The character set of a loaded document's texts, which processing keeps as the context's
 * csid: the platform's own when the parser passed the bytes through raw, else UTF-8, into
 * which every other input reaches the tree whatever character set it named or declared
 * (input_encoding.h). */
WORD LoadedTextCharset(const html_import_context *context);

ZVP_END_DECLS

#endif
