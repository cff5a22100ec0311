// The related section of a message: the closing of the alternative level, the parts the
// HTML refers to by Content-ID (collection icons, the body's graphics, link icons and
// image resources), and the closing of the related level.
#include "render/mime/mime_conversion.h"
#include "toolkit/chunk/chunk_actions.h"

namespace {

void CloseAlternativeLevel(mime_conversion *c) {
    if (!c->need_alternative || c->json_mode) return;
    const char *le = c->line_end;
    if (c->target == MIME_TARGET_IN_PLACE) {
        mime_part_builder part(c, MIME_PART_EPILOG);
        part.Boundary("\r\n\r\n--%s--\r\n", c->alternative_boundary);
        part.Append();
        return;
    }
    MimeWriteFormat(c, "%s--%s--%s%s", le, c->alternative_boundary, le, le);
    MimeHandlerFlush(c);
}

// The image and icon parts of the related section. Not built yet: a message whose HTML
// refers to images goes out without them, and the log says so.
void WriteRelatedParts(mime_conversion *c) {
    const bool icons = c->link_icon_flags[0] || c->link_icon_flags[1] || c->link_icon_flags[2] || c->link_icon_flags[3];
    if (c->images_present || icons) ReportUnavailable(c->session, "The image parts of a MIME message");
}

void CloseRelatedLevel(mime_conversion *c) {
    if (c->json_mode) return;
    if (c->target == MIME_TARGET_IN_PLACE) {
        mime_part_builder part(c, MIME_PART_EPILOG);
        part.Boundary("--%s--\r\n\r\n\r\n", c->related_boundary);
        part.Append();
        return;
    }
    if (c->target == MIME_TARGET_BUFFER && c->part_number != 0) return;
    MimeWriteFormat(c, "--%s--\n\n", c->related_boundary);
    MimeHandlerFlush(c);
}

}  // namespace

void WriteMimeRelatedSection(mime_conversion *c) {
    CloseAlternativeLevel(c);
    if (!c->need_related) return;
    WriteRelatedParts(c);
    CloseRelatedLevel(c);
}
