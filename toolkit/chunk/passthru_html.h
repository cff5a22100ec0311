/* Marking text of a loaded body as pass-through HTML before an HTML import: runs between
 * a start and an end marker are taken out of any pass-through region, bracketed and
 * escaped (EncodePassthruHTML), or runs written "[<" ... ">]" are wrapped in pass-through
 * records (MarkDelimitedHTML). Both change the body's record list in place. */
#ifndef ZV_TOOLKIT_CHUNK_PASSTHRU_HTML_H
#define ZV_TOOLKIT_CHUNK_PASSTHRU_HTML_H

#include "toolkit/records/body_context.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Longest text record the rewrite builds; text beyond it is left out (logged). */
#define PASSTHRU_TEXT_MAX 65406
/* Longest text record MarkDelimitedHTML builds; a longer marker leaves the text as it is. */
#define DELIMITED_TEXT_MAX 64

ZVP_BEGIN_DECLS

/* Text between the markers becomes "[", "<!-- -->" when it does not begin with '<', the
 * text with &, <, > and " escaped, and "]"; a run inside pass-through HTML is taken out
 * of the region (end before it, begin after it). Both markers are required: 257 without
 * them or the body, else 0. */
STATUS EncodePassthruHTML(body_context *body, ZADLsiSession *session, const char *startMarker, const char *endMarker);
/* Text records "[<" and ">]" outside and inside pass-through HTML become the markers
 * (NULL: "<!--DelimitedStart-->", "<!--DelimitedEnd-->") with "<" and ">" inside a region
 * opened before the first and closed after the second (or after the last record). 0. */
STATUS MarkDelimitedHTML(void *unused, body_context *body, const char *startMarker, const char *endMarker);

ZVP_END_DECLS

#endif
