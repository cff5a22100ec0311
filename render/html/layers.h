/* Positioned content: layers (a BEGIN/END construct of CDLAYER) and layout regions
 * (CDLAYOUT up to CDLAYOUTEND) rendered as absolutely or relatively placed divisions.
 * Internal to render/html. */
#ifndef ZV_RENDER_HTML_LAYERS_H
#define ZV_RENDER_HTML_LAYERS_H

#include "render/html/stream_dispatch.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Renders the layer whose BEGIN (or CDLAYER record) is the current record, contents
 * included; the current record ends after the layer's END. The status of the walk of its
 * contents, 0 for an empty layer. */
WORD ProcessXMLLayer(xml_properties *ctx, WORD beginSignature, WORD level);
/* Renders the layout region whose CDLAYOUT is the current record; the current record ends
 * after its CDLAYOUTEND. 0, or the status of a text of the region. */
WORD ProcessXMLLayout(xml_properties *ctx, WORD level);

ZVP_END_DECLS

namespace stream {
// The stream driver's layer branch at a layer's BEGIN, and at its END.
WORD LayerBegin(xml_properties *ctx, StreamCall &call);
WORD LayerEnd(xml_properties *ctx, StreamCall &call);
}  // namespace stream

#endif
