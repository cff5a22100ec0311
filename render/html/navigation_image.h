/* The navigation bar picture of combined collection documents ("capsulenavbar.jpg"): a
 * 95 x 24 pixel progressive JPEG, written once per render beside the output unless the
 * render places it inline. The collection exports and the MIME writer use the same
 * picture and the same decision. */
#ifndef ZV_RENDER_HTML_NAVIGATION_IMAGE_H
#define ZV_RENDER_HTML_NAVIGATION_IMAGE_H

#include "toolkit/session/render_options.h"

/* The picture as Base64 text (the MIME writer's navigation bar part). */
const char *NavigationImageBase64();
/* True when a page with this "DataImages=" limit (0: none) carries the picture inline as
 * a data URL; otherwise it refers to the file or the MIME part. */
bool NavigationImageInline(DWORD dataImageLimit);

/* Writes the picture file into the image directory (made when needed) or the base path,
 * unless the "DataImages=" limit takes the picture inline; marks it written. 0, or the
 * status of the failed write (257 for a path too long). */
WORD WriteNavigationImage(xml_properties *ctx);

#endif
