// The four link icons an iCalendar export attaches for the links of a description: GIF
// images of 12 x 14 pixels, kept as Base64 text.
#pragma once

#include "zvp/types.h"

enum IcsLinkIcon { ICS_ICON_DOCUMENT, ICS_ICON_TEXT, ICS_ICON_VIEW, ICS_ICON_DATABASE, ICS_ICON_COUNT };

// The icon's file name ("doclink.gif", "textlink.gif", "viewlink.gif", "dblink.gif").
const char *ICSLinkIconName(IcsLinkIcon icon);
// The icon's GIF file as Base64 text without line breaks.
const char *ICSLinkIconBase64(IcsLinkIcon icon);
