/* Attachment links of imported HTML: links that the system's own HTML export writes for
 * a note's attachments become file hotspots around those attachments again.
 *
 * Three forms: the XPages attachment URL ("xsp/.ibmmodres/dudivi/OpenAttachment/..."),
 * the platform's attachment URL of the note being imported (".../<UNID>/$File/<name>"),
 * and an attachment URL naming a view, a key and a resource document, whose attachment is
 * first copied into the note (only with the import's resolve_other_notes option: the
 * resource document is another note; without it the hotspot names no file). Each writes a
 * BEGIN naming 0xFFAD and a file hotspot begin (0xFFA9, type 4, flags 8, the stored and the
 * shown name as LMBCS), and leaves the hotspot open (link_open) for the body walk, which
 * imports the link's content and closes it. The icon attachments the export adds ("<name>.icon.gif") are detached. */
#ifndef ZV_IMPORT_HTML_ATTACHMENT_LINKS_H
#define ZV_IMPORT_HTML_ATTACHMENT_LINKS_H

#include <string>

#include "import/html/parse_tree.h"
#include "render/mime/mime_inline.h"
#include "zvp/types.h"

struct chunk_context;
struct html_import_context;

/* Start of the XPages attachment URL. */
#define XPAGES_ATTACHMENT_PREFIX "xsp/.ibmmodres/dudivi/OpenAttachment/"
/* Longest shown or stored name a file hotspot carries, in bytes. */
#define ATTACHMENT_LINK_NAME_MAX 255

ZVP_BEGIN_DECLS

/* The first image part from `first` on whose data lies in an attachment of the note and
 * whose attachment name or second name equals the name (with case); NULL for none and
 * for a NULL or empty name. */
const mime_image_packet *ImageAttachmentFromPackets(const mime_image_packet *first, const char *name);

ZVP_END_DECLS

/* The image parts of the MIME body the chunk is converting, or NULL. */
const mime_image_packet *ChunkImageParts(const chunk_context *chunk);

/* The three forms. href is the link's target as the link import prepared it, which the
 * link import has checked for the form. Each returns the status of its last write. */
STATUS ImportXPagesAttachmentLink(chunk_context *chunk, html_import_context *context, Node *element,
                                  const std::string &href);
STATUS ImportNoteAttachmentLink(chunk_context *chunk, html_import_context *context, Node *element,
                                const std::string &href);
STATUS ImportResourceAttachmentLink(chunk_context *chunk, html_import_context *context, Node *element,
                                    const std::string &href);

#endif
