/* Element identifiers and attributes: the HTML identity an author gave a table, layer,
 * hotspot, graphic or image map (a CDIDNAME record) written as attributes of the start tag
 * the caller is building. */
#ifndef ZV_RENDER_HTML_ELEMENT_IDS_H
#define ZV_RENDER_HTML_ELEMENT_IDS_H

#include <stddef.h>

#include "toolkit/session/render_options.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Writes at the write cursor, in this order and each only when not empty, id, name, class,
 * style and title as attributes with escaped values in double quote marks, then the other
 * attributes: otherText when given (changed in place), else the record's; without the
 * pseudo-properties (Caption=, OrvinDataTable=, OrvinTH=, OrvinTHEAD=, OrvinTBODY=,
 * OrvinTFOOT=) and src=, or, with AutoQuoteHTMLParams=, the record's text with its bare
 * values quoted. Their "<" and ">" are escaped and a quoted value left open is closed.
 * With styleDest (styleSize bytes) the style is appended there, escaped, instead of being
 * written. Returns 0; 263 when the working copy of the record's other attributes cannot
 * be allocated, or when the output buffer is full (the attribute that did not fit is left
 * out whole). The record's texts are read only as far as its length goes. */
WORD CalculateXMLIDName(const BYTE *record, xml_properties *block, char *otherText, char *styleDest,
                        size_t styleSize);

ZVP_END_DECLS

#endif
