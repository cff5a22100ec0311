// The mixed section of a message: the attachment parts (those the body shows as file
// hotspots first, then the note's others), the parts of the link files that stand in for
// doclinks, the closing of the mixed level and the end of the JSON form.
#include "render/mime/mime_conversion.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"

namespace {

// The attachment and link-file parts. Not built yet: a message with attachments goes out
// without them, and the log says so.
void WriteAttachmentParts(mime_conversion *c) {
    if (!c->need_mixed || (c->part_number >= 0 && !c->call->act_on_text)) return;
    if (c->call->attachment_count) *c->call->attachment_count = 0;
    if (c->item->priv->attachment_chain || c->call->link_files)
        ReportUnavailable(c->session, "The attachment parts of a MIME message");
}

void CloseMixedLevel(mime_conversion *c) {
    if (c->json_mode || !c->need_mixed || c->part_number > 0) return;
    if (c->target == MIME_TARGET_IN_PLACE) {
        mime_part_builder part(c, MIME_PART_EPILOG);
        part.Boundary("--%s--\r\n\r\n\r\n", c->mixed_boundary);
        part.Append();
        return;
    }
    MimeWriteFormat(c, "--%s--\n\n", c->mixed_boundary);
    MimeHandlerFlush(c);
}

}  // namespace

void WriteMimeMixedSection(mime_conversion *c) {
    WriteAttachmentParts(c);
    CloseMixedLevel(c);
    if (c->json_mode) MimeWrite(c, "]}");
}
