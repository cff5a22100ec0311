/* Sections: the markup of a collapsible section's title bar (CDBAR) that the stream driver
 * meets in its own walk, and the closing of sections at a hotspot end. Internal to
 * render/html. */
#ifndef ZV_RENDER_HTML_SECTIONS_H
#define ZV_RENDER_HTML_SECTIONS_H

#include "render/html/stream_dispatch.h"

ZVP_BEGIN_DECLS

/* The title bar at the current record: a section container with its header and content
 * elements ("ZuvoLinksSections="), or the expand and collapse tags; moves past the bar. */
WORD ProcessXMLSectionBar(xml_properties *ctx, stream::StreamCall &call);
/* A hotspot end record: closes the section that it ends; above level 0 it ends the
 * driver's call. */
WORD ProcessXMLSectionEnd(xml_properties *ctx, stream::StreamCall &call);

ZVP_END_DECLS

#endif
