/* Buttons: a button record inside a button hotspot, written as an inert control showing
 * its label and a note that it is disabled. Internal to render/html. */
#ifndef ZV_RENDER_HTML_BUTTONS_H
#define ZV_RENDER_HTML_BUTTONS_H

#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Renders the CDBUTTON that is current (anything else writes nothing). Always 0. */
WORD ProcessXMLButton(xml_properties *ctx, WORD signature);

ZVP_END_DECLS

#endif
