/* The stages of an HTML import that processing (html_processing.h) hands its work to: the
 * style-sheet loader that fills an import's CSS rule store, the text-run importer that
 * turns one text node into text records, and the body walk that turns the body into the
 * import's record list.
 *
 * Processing calls them through gHtmlImportServices, which holds these functions; a test
 * may put its own in to see what processing hands on, and must put the table back. */
#ifndef ZV_IMPORT_HTML_IMPORT_SERVICES_H
#define ZV_IMPORT_HTML_IMPORT_SERVICES_H

#include "import/html/css_load.h"
#include "import/html/import_context.h"
#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct chunk_context;
class xml_properties;

ZVP_BEGIN_DECLS

/* ParseAndLoadCSS, the style-sheet loader, is declared in css_load.h. */
/* Imports one text node as a run appended to the import record list (at the insertion
 * point when one is set): the run's font is worked out and becomes the item's current text
 * font; the text, translated from UTF-8 into LMBCS when the document is UTF-8 (in
 * preformatted text line ends become NUL line breaks), goes into one text record, or into
 * consecutive ones of the same font when it is longer than a record holds; a colour record
 * follows the text, and BEGIN and END enclose them, when the run has a text colour or a
 * highlight (its status is left in context->status). Nothing for an empty node or one that
 * is no text node; outside preformatted text a lone blank after a span or font element is
 * carried by that element's run instead. 0, or the first failing status of the run's
 * records (263 when one could not be made). */
STATUS ImportHTMLText(chunk_context *chunk, html_import_context *context, Node *node);
/* Walks the node, its following siblings and their descendants into the import's record
 * list; the outcome is left in the context's `status`. At depth 1 the node's tables longer
 * than a rich-text table holds are cut first (table_limits.h). */
void RecurseOnParsedHTML(chunk_context *chunk, html_import_context *context, Node *node, WORD depth);

ZVP_END_DECLS

struct html_import_services {
    STATUS (*parse_and_load_css)(html_import_context *context, xml_properties *block, const char *text,
                                 WORD length);
    STATUS (*import_text)(chunk_context *chunk, html_import_context *context, Node *node);
    void (*walk_body)(chunk_context *chunk, html_import_context *context, Node *node, WORD depth);
};
extern html_import_services gHtmlImportServices;

#endif
