// The link icons of the iCalendar export: a page with lines for a document link, a page
// with a letter for a link to an anchor in a document, rows of a list for a view link and
// a cylinder for a database link. Each is a 4-colour GIF (colour 0 transparent).
#include "render/mime/ics_link_icons.h"

namespace {

struct IconText {
    const char *name;
    const char *base64;
};

const IconText kIcons[ICS_ICON_COUNT] = {
    {"doclink.gif",
    "R0lGODlhDAAOAIEAAP///wAAAAAAwMAAACH5BAEAAAAALAAAAAAMAA4AAAJfBJgwYcKAAAEGBAgwIUCAAQECDBgQYECAABMm"
    "BBgQIECACAEGlChRIkKAAQECBIgQYECJEiUiBBgQIECACAEGlChRIkKAAQECBIgQYECJEgEiBBgQIECACAEmTJgwYVIAOw=="},
    {"textlink.gif",
    "R0lGODlhDAAOAIEAAP///wAAAAAAwMAAACH5BAEAAAAALAAAAAAMAA4AAAJfBJgwYcKAAAEGBAgwIUCAAQECDBgQYECAABMm"
    "BBgQIECACAEG3LhxI0KAAQFuBIgQYECAGwEiBBgQ4EaACAEGBLgRIEKAAQFuBIgQYECAAAEiBBgQIECACAEmTJgwYVIAOw=="},
    {"viewlink.gif",
    "R0lGODlhDAAOAIEAAP///wAAAAAAwMAAACH5BAEAAAAALAAAAAAMAA4AAAJfTJgwYcKECSNKlChRosKECRMmTJgwIEKAAAEi"
    "TJgwYcKECQMiBAgQIMKECRMmTJgwIEKAAAEiTJgwYcKECQMiBAgQIMKECRMmTJgwIEKAAAEiTJgwYcKECQECBAgQIFAAOw=="},
    {"dblink.gif",
    "R0lGODlhDAAOAIEAAP///wAAAAAAwMAAACH5BAEAAAAALAAAAAAMAA4AAAJfBIgwYcKAABEGBAgQYcCAAAECBIgQYUCAABEG"
    "DJgwYcKECAMCBAgQIMKAEiVKlIgwIECAAAEiDChRokSJCAMCBAgQIMKAEiVKlIgwIECAAAEiRBgQIECEAQEiTJgwIFAAOw=="},
};

}  // namespace

const char *ICSLinkIconName(IcsLinkIcon icon) { return icon < ICS_ICON_COUNT ? kIcons[icon].name : ""; }

const char *ICSLinkIconBase64(IcsLinkIcon icon) { return icon < ICS_ICON_COUNT ? kIcons[icon].base64 : ""; }
