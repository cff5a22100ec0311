/* Horizontal rules and named anchors of the body, each rendered as one element: an "hr"
 * with the alignment of its paragraph, its size and colour, and an empty "span" that
 * carries the anchor's name as its id. Internal to render/html. */
#ifndef ZV_RENDER_HTML_RULES_ANCHORS_H
#define ZV_RENDER_HTML_RULES_ANCHORS_H

#include <string_view>

#include "toolkit/session/render_options.h"

/* The rule at the current record; the current record moves past it. 0 or 263. */
WORD ProcessXMLHorizontalRule(xml_properties *ctx);
/* The anchor at the current record; the current record moves past it. 0 or 263. */
WORD ProcessXMLAnchor(xml_properties *ctx);
/* The name an anchor record gives its place (platform text), from the record in its native
 * form (header included, length bytes), never past the record's end. */
std::string_view AnchorRecordName(const BYTE *record, DWORD length);

#endif
