/* The chunk's render entry points (TavixRTChunk::GenerateXML, GenerateHTMLToMime,
 * GenerateHTMLToEPub, GenerateHTML; declared in toolkit/api/rtchunk.h) and the services
 * of other subsystems that they use.
 *
 * A render entry chooses the render-options block (render_state.h), lets GenerateXML open
 * the document and hand the chunk to the chunk engine, whose render action calls the
 * stream driver (stream.h) for each part, then delivers what the flush left: an attached
 * part file, the caller's file, a zip entry, a copy of the text or the caller's buffer. */
#ifndef ZV_RENDER_HTML_RENDER_ENTRY_H
#define ZV_RENDER_HTML_RENDER_ENTRY_H

#include <stddef.h>
#include <stdio.h>

#include "toolkit/session/render_options.h"

/* Services the entries use from subsystems that build them; each fills its entry when it
 * is set up. Without one the step is left out: a style sheet from "UseStyleSheet=" is read
 * but adds no rules, no wrapped mail fields. */
struct RenderEntryServices {
    /* Adds the rules of a CSS text to the block's rule store. */
    STATUS (*parse_and_load_css)(xml_properties *ctx, const char *css, WORD length);
    /* Writes the item's wrapped mail fields (mode 1: the head part) at destination, which
     * holds room bytes, with the images beside basePath. */
    STATUS (*wrap_mail_fields)(TavixRTItem *item, const char *basePath, char *destination, size_t room, int mode);
};
extern RenderEntryServices gRenderEntryServices;

/* Room the attachment name argument of GenerateHTMLToMime holds. */
constexpr size_t XMIME_ATTACHMENT_NAME_SIZE = 64;

#endif
