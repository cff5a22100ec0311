/* Pictures of the rich text: the img element of a graphic run (its source, size, border,
 * alignment and style), the image map before it, and the offset of a record in its stored
 * item that image URLs and file names carry. */
#ifndef ZV_RENDER_HTML_IMAGES_H
#define ZV_RENDER_HTML_IMAGES_H

#include "toolkit/records/body_context.h"
#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Renders the picture whose CDGRAPHIC is the current record: its image map, then one img
 * element, then the closing of a file hotspot whose icon it is. A picture whose file the
 * disk modes could not write (and of which none lies at its path) is written as its
 * alternate text instead, never as an element naming a missing file. The current record
 * stays (except where suppressed pictures are passed over). 0, 263 when the author
 * attributes cannot be copied, else the status of the last look-up, flush or file
 * written. */
WORD ProcessXMLGraphic(xml_properties *ctx, WORD beginSignature, WORD level);

/* Writes the map element of an image map: node is a CDMAPELEMENT or a BEGIN that opens
 * one; one area element per CDAREAELEMENT after it. Always 0. */
WORD ProcessXMLMap(xml_properties *ctx, record_storage *node, WORD signature, WORD level);

/* The offset, in the stored item value, of the byte after `node`: the item's type word and
 * the stored (even) lengths of the records of the segment up to and including node. */
WORD CalculateImageOffsetWord(xml_properties *ctx, const item_segment *segment, const record_storage *node);

ZVP_END_DECLS

#endif
