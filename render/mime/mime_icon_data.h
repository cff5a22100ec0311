// The built-in images a message's related section may carry, with their Content-IDs and
// the line layout of their Base64 text.
#pragma once

enum MimeIcon {
    MIME_ICON_NAVIGATION_BAR,
    MIME_ICON_CONTENTS,
    MIME_ICON_DOCLINK,  // the four link icons, in the order of the renderer's link icon flags
    MIME_ICON_VIEWLINK,
    MIME_ICON_DBLINK,
    MIME_ICON_ANCHORLINK,
    MIME_ICON_COUNT
};

struct mime_builtin_icon {
    const char *content_id;  // with its angle brackets
    const char *kind;        // "jpeg" or "gif"
    const char *base64;      // without line breaks
    bool lf_lines;           // lines end in LF whatever the target's line end
    bool closing_line_end;   // one more line end after the last line (link icons)
};

const mime_builtin_icon &MimeBuiltinIcon(MimeIcon icon);
