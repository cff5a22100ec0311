/* A text node's text as a short, trimmed copy in the platform's character set: tab labels,
 * captions and section titles. */
#ifndef ZV_IMPORT_HTML_TEXT_NODE_COPY_H
#define ZV_IMPORT_HTML_TEXT_NODE_COPY_H

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;

ZVP_BEGIN_DECLS

/* The character set of the parser's texts (text nodes and attribute values): UTF-8, into
 * which the parser decodes every document, unless it passed the bytes through raw; then
 * the document's own set (the context's csid, UTF-8 when 0). */
WORD ParsedTextCharset(const html_import_context *context);

/* Copies the text of a text node into `output` (room for `size` bytes): after skipping
 * `skip` bytes (only when fewer than the text holds), trimmed of blanks, CR and LF at both
 * ends when `trim` is set, translated from the parser's character set
 * (ParsedTextCharset) into LMBCS. A set that does not load, or a translation that fails or
 * gives nothing, leaves the text's own bytes. At most size - 1 bytes and a NUL; the cut
 * falls between whole characters when translated. Without a node, for a node that is no
 * text node, or when nothing is left, the default text (NULL: empty) is copied instead,
 * also within `size`. Returns the length copied; 0 and nothing written when size is 0. */
WORD CopyTranslatedTextNode(html_import_context *context, Node *node, char *output, WORD size, const char *dflt,
                            int trim, WORD skip);

ZVP_END_DECLS

#endif
