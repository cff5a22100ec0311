/* Style sheets named by link elements, loaded into the import's rule store: from the
 * session's HTML package when there is one, else from a file beside the document. The
 * sheet reaches the CSS parser rule by rule, comments removed and white space folded. */
#ifndef ZV_IMPORT_HTML_LINKED_STYLESHEET_H
#define ZV_IMPORT_HTML_LINKED_STYLESHEET_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct chunk_context;

/* Room of the collector: text without '}' is loaded in pieces of at most this less one. */
#define LINKED_SHEET_PIECE 2048

ZVP_BEGIN_DECLS

/* Loads the sheet of a link element (rel absent or "stylesheet") into context->css_rules.
 * Archive mode reads the package entry named by href (not for http: or https: links); file
 * mode opens a regular file inside the folder of the context's base_path only: the href
 * relative to a base path of drive-letter or '\' form, or an absolute href within it, both
 * read with '\' as '/' and compared as canonical paths. 0 (also for another rel, or a
 * missing package entry), 259 without href or a file to open, 263 out of memory. chunk
 * and depth are not used. */
STATUS ImportHTMLStylesheet(chunk_context *chunk, html_import_context *context, Node *link, int depth);

ZVP_END_DECLS

#endif
