/* Doclinks: a link to a document, view or database (a link record, a link kept in the
 * note's "$Links", or a resource record that points to a note) written as an HTML anchor,
 * standalone with a link icon or as the start of a link hotspot. Internal to render/html. */
#ifndef ZV_RENDER_HTML_DOCLINKS_H
#define ZV_RENDER_HTML_DOCLINKS_H

#include <stddef.h>

#include "toolkit/session/render_options.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Writes the anchor of the link record that is current: with showIcon the whole anchor
 * around the link icon, else only the start tag (the caller writes the content and the
 * closing tag). currentNote, when given, is set to 1 when the link became an anchor into
 * the rendered note. On an EPUB page a link that leads nowhere (an anchor its page lacks)
 * opens no anchor: nothing is written, or with showIcon the icon alone. opened, when given,
 * says whether an anchor was opened. Always 0. */
WORD ProcessXMLDoclink(xml_properties *ctx, WORD beginSignature, WORD level, int showIcon, LONG *currentNote,
                       bool *opened = nullptr);

/* Appends the path of a link (database, view and note parts, as the render's options
 * shape them) to the text in output (size bytes in all, cut to fit). Always 0. */
WORD DumpNotelink(const NOTELINK *link, char *output, size_t size, WORD action, xml_properties *ctx);

/* 1 when the link points at the note: its originator id, or the UNID its "$KeepSent" item
 * names, has the link's note part; else 0. */
int NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK *link);

ZVP_END_DECLS

#endif
