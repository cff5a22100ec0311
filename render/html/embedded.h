/* Embedded views and controls of forms, written as static placeholders: a view as a block
 * holding a row of its column titles, a control as a disabled input, a read-only text area
 * or the disabled choices of its keyword list. Internal to render/html. */
#ifndef ZV_RENDER_HTML_EMBEDDED_H
#define ZV_RENDER_HTML_EMBEDDED_H

#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* The embedded-view hotspot (0xFFAD, type 19) that is current. 0, or 1028 when the view's
 * design cannot be read (nothing written). */
WORD ProcessXMLEmbeddedView(xml_properties *ctx, WORD signature);

/* The embedded-control hotspot (0xFFAD, type 28) that is current. 0, or 257 for a control
 * it cannot render (nothing written). */
WORD ProcessXMLEmbeddedCtl(xml_properties *ctx, WORD signature);

ZVP_END_DECLS

#endif
