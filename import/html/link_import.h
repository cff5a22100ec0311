/* Links of imported HTML: an a element becomes a named anchor, an in-page link, a
 * document, view or database link (from the platform's URL forms and from notes:// URLs),
 * a file hotspot around one of the note's attachments (attachment_links.h) or a URL
 * hotspot with its link style and target frame.
 *
 * The import's link state tells the body walk what follows: link_open while a hotspot
 * stays open until the a element ends (link_closed beside it when the link's generator
 * already wrote everything the link needs, so that no hotspot end follows), suppress_text
 * while the link records hold the link text already, skip_next_image when the link shows
 * its own icon, skip_children for a name-only anchor. */
#ifndef ZV_IMPORT_HTML_LINK_IMPORT_H
#define ZV_IMPORT_HTML_LINK_IMPORT_H

#include <string>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct chunk_context;
struct html_import_context;

ZVP_BEGIN_DECLS

/* Imports one a element at the insertion point (depth is not used). Returns the status
 * of the last record written; 263 when a copy cannot be made, and for an in-page link
 * without text (then nothing is written for the link); 0 when there is nothing to write. */
STATUS ImportHTMLHotspot(chunk_context *chunk, html_import_context *context, Node *element, WORD depth);

/* A named anchor at the insertion point: the anchor record of the name and an empty run
 * after it. The name is no longer an in-page target to write (in_page_targets.h). */
STATUS WriteNamedAnchor(chunk_context *chunk, html_import_context *context, const char *name);

ZVP_END_DECLS

/* ---- Shared with the attachment links ---- */

/* The character set the import's texts are in (UTF-8 when the document names none). */
WORD ImportCharset(const html_import_context *context);
/* Text translated into LMBCS from a character set, at most `limit` bytes cut at a
 * character boundary; the text unchanged when the translation yields nothing. */
std::string LinkTextToLMBCS(const std::string &text, WORD csid, size_t limit);
/* The whole text of a text node, as the parser holds it (UTF-8). */
std::string LinkNodeText(const html_import_context *context, const Node *node);

#endif
