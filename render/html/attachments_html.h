/* File hotspots: the markup of an attached file by the render's attachment mode (a link to
 * the server, a copy written to disk and linked, a note naming the file, or a reference to
 * the MIME part that carries it). Internal to render/html. */
#ifndef ZV_RENDER_HTML_ATTACHMENTS_HTML_H
#define ZV_RENDER_HTML_ATTACHMENTS_HTML_H

#include <string>
#include <string_view>

#include "render/html/hotspots.h"

namespace hotspot {

// Renders the file hotspot whose begin record is current. `skipped` is set when the
// hotspot is passed over whole (suppressed, or not rendered in this mode): the current
// record is then its end record. 0, 263 when memory runs out, or the status of a lookup
// or extraction that failed (the markup is written all the same).
WORD ProcessFileHotspot(xml_properties *ctx, CallState &call, bool &skipped);

// Reduces a stored attachment name to a plain file name in place: the text after its last
// '/', '\' or ':', with a name of only dots (or none) becoming "attachment".
void PlainFileName(char *name);
// The same reduction of a name of any length. The MIME writer names attachments by it, so
// a message names a file as the page's copy of it is named.
std::string PlainFileName(std::string_view name);
// A plain file name the file system takes: at most 255 bytes, the part before the
// extension cut at a character boundary and the extension kept; never a name of the
// writers' own hidden kinds (zvfiles::DocumentFileName).
std::string DiskFileName(std::string_view name);
// A file name (already plain) cut to what the file system takes, as DiskFileName cuts it,
// or to fewer bytes (room), leaving space for what follows the name's stem.
std::string ShortenedFileName(std::string_view name, size_t room = 255);

}  // namespace hotspot

#endif
