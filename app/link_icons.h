/* The icons of the link kinds (1 database, 2 view, 3 document): 12 x 14 GIF images. */
#ifndef ZV_APP_LINK_ICONS_H
#define ZV_APP_LINK_ICONS_H

#include "zvp/types.h"

#define ZV_LINK_ICON_MAX 926 /* bytes of the largest icon */
#define ZV_LINK_ICON_WIDTH 12
#define ZV_LINK_ICON_HEIGHT 14

/* Decodes the icon of a link kind into target (room bytes) and points *altText at its
 * alternate text; returns the icon's size, 0 for another kind or too little room. */
WORD ZVLinkIcon(WORD kind, BYTE *target, WORD room, const char **altText);

#endif
