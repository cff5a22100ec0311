/* Writing back the HTML part of a MIME body from its rewritten parse tree (the record
 * store's MIME save calls it through gRebuildMimeHtmlPart while the body refers to a tree).
 * The body refers to a tree through AttachParsedHtmlToBody: `html_document` is then the
 * import context holding the tree and its lexer, `html_first_node` the tree's first
 * top-level node. */
#ifndef ZV_IMPORT_HTML_REBUILD_MIME_PART_H
#define ZV_IMPORT_HTML_REBUILD_MIME_PART_H

#include "import/html/import_context.h"
#include "zvp/types.h"

struct body_context;
struct item_segment;
class TavixRTItem;

ZVP_BEGIN_DECLS

/* Appends the part of `segment` rebuilt from the tree as a MIME part item of the body's
 * field: the loaded boundary and headers, then the printed tree (the session's text buffer,
 * when not empty, right after the body start tag; the buffer is emptied) in the part's
 * charset (through ICU for a set the platform's table does not name) and transfer encoding
 * (base64 or quoted-printable); the tree's meta charset declarations name the set printed
 * (the head gets one when it has none). A body longer than one item holds goes into a
 * "$FILE" attachment the part names (flags 0x0004 and 0x0008; a Base64 part's bytes), under
 * a name no attachment of the note has; the attachment that held the part before is then
 * removed. The append's status; *abort is set, with 257 or 263, when the part cannot be
 * made. */
STATUS RebuildMimeHtmlPart(body_context *body, TavixRTItem *item, const item_segment *segment, BOOL *abort);

/* Lets the body refer to the context's tree (NULL: to none). */
void AttachParsedHtmlToBody(body_context *body, html_import_context *context);

ZVP_END_DECLS

#endif
