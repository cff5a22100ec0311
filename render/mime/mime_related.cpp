// The related section of a message: the closing of the alternative level, the parts the
// HTML refers to by Content-ID (collection icons, the body's graphics and attachment
// icons, link icons, image resources), and the closing of the related level. Large
// in-place image data is spilled to an attachment created in a private temporary
// directory.
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/html/image_names.h"
#include "render/mime/mime_attachments.h"
#include "render/mime/mime_conversion.h"
#include "render/mime/mime_related_parts.h"
#include "render/mime/mime_related_records.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"
#include "zvp/object.h"
#include "zvp/status.h"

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

// Whether the graphic gets a part: an attachment icon without image data does (with an
// empty body); images smaller than DataImages= are written inline by the renderer.
bool GraphicWanted(const mime_conversion *c, const picture_records &r, bool inHotspot) {
    if (!r.header) return inHotspot;
    const record_storage *next = r.header->next;
    if (next && next->signature == SIG_CD_IMAGEEXT) return NodeDword(next, offsetof(CDIMAGEEXT, DataSize)) != 0;
    const DWORD size = NodeDword(r.header, offsetof(CDIMAGEHEADER, ImageDataSize));
    return !r.shared_image && size && (c->data_images_limit == 0 || c->data_images_limit < size) &&
           !IsLinkIconAltText(r.alt);
}

const char *KindWord(const record_storage *header) {
    return ImageKindOf(header ? NodeWord(header, offsetof(CDIMAGEHEADER, ImageType)) : CDIMAGETYPE_GIF).subtype;
}

std::string GraphicContentId(const mime_conversion *c, const record_storage *graphic, const record_storage *header,
                             related_walk *w, bool inHotspot) {
    char id[96];
    if (inHotspot) {
        std::snprintf(id, sizeof id, "<ATTIMG_%d>", ++w->icon_counter);
    } else {
        const auto *position = static_cast<const image_position *>(graphic->side);
        const WORD type = header ? NodeWord(header, offsetof(CDIMAGEHEADER, ImageType)) : CDIMAGETYPE_GIF;
        const size_t unidLength = std::strlen(c->unid_text);
        const char *unidTail = c->unid_text + (unidLength > 16 ? unidLength - 16 : 0);
        // The renderer's "cid:" references are made by the same helper.
        char body[IMAGE_CONTENT_ID_SIZE];
        FormatImageContentId(body, sizeof body, type, position->item_index, position->offset, unidTail);
        FormatTexts(id, sizeof id, "<%s%s>", body, c->json_mode ? "@local" : "");
    }
    // The id is ASCII (hex digits, numbers and fixed words): its letters are raised as such.
    for (char *p = id; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    ++w->part_counter;
    return id;
}

// In place: the Base64 text in the part, or, when it is longer than the part allows, in
// an attachment named "mime<sequence>_<unid tail>.<kind>" that the part names.
void WriteGraphicInPlace(mime_conversion *c, record_storage *header, const std::string &id, const char *kind) {
    mime_part_builder part(c, MIME_PART_BODY);
    part.Boundary("--%s\r\n", c->related_boundary);
    part.Headers("Content-Type: image/%s\r\nContent-Transfer-Encoding: base64\r\nContent-ID: %s\r\n\r\n", kind,
                 id.c_str());
    const DWORD length = header ? Base64StreamLengthFromCDRecords(header, 0, 1) : 0;
    if (length <= MIME_IN_PLACE_BASE64_LIMIT) {
        if (length && length < part.BodyRoom())
            part.BodyWritten(GenerateBase64StreamFromCDRecords(c->session, part.BodyCursor(), header, nullptr,
                                                               B64_MODE_CRLF, 1, nullptr));
        part.Append();
        return;
    }
    const size_t unidLength = std::strlen(c->unid_text);
    char name[64];
    std::snprintf(name, sizeof name, "mime%ld_%s.%s", static_cast<long>(header->sequence),
                  c->unid_text + (unidLength > 8 ? unidLength - 8 : 0), kind);
    spill_file spill(name);
    if (!spill.file()) {
        c->status = ERR_NOEXIST;
        return;
    }
    GenerateBase64StreamFromCDRecords(c->session, nullptr, header, spill.file(), B64_MODE_LF, 1, nullptr);
    if (const STATUS status = spill.Attach(c->item->Handle, name)) {
        c->status = static_cast<WORD>(status);
        return;
    }
    part.BodyInAttachment(name);
    part.Append();
}

void WriteGraphicJson(mime_conversion *c, record_storage *header, const std::string &id, const char *kind) {
    const char *le = c->line_end;
    // The levels' elements and the text parts always come first, so a separator is due
    // even while the first-element mark is still set.
    MimeWriteFormat(c, ",%s", le);
    MimeWriteFormat(c, " {%s \"contentType\":\"image\\/%s\",%s \"contentID\":\"%s\",%s", le, kind, le, id.c_str(), le);
    MimeWriteFormat(c, " \"contentTransferEncoding\":\"base64\",%s \"contentDisposition\":\"inline\",%s", le, le);
    MimeWrite(c, " \"data\":\"");
    std::fflush(c->out_file);
    if (header) GenerateBase64StreamFromCDRecords(c->session, nullptr, header, c->out_file, B64_MODE_JSON, 1, nullptr);
    MimeWriteFormat(c, "\",%s \"boundary\":\"%s\"%s }", le, c->related_boundary, le);
}

void WriteGraphic(mime_conversion *c, record_storage *header, const std::string &id) {
    const char *kind = KindWord(header);
    const char *le = c->line_end;
    if (c->part_number == 0 && c->call->act_on_text) {
        MimeWriteFormat(c, "--%s%s", c->related_boundary, le);
        MimeWriteFormat(c, "Content-Type: image/%s%sContent-Transfer-Encoding: base64%sContent-ID: %s%s%s", kind, le,
                        le, id.c_str(), le, le);
        MimeHandlerFlush(c);
        if (header)
            GenerateBase64StreamFromCDRecordsToCache(c->session, ATTACHMENT_STREAM_CACHE, header, B64_MODE_ICAL, 1);
    } else if (c->out_file) {
        if (c->json_mode) {
            WriteGraphicJson(c, header, id, kind);
        } else {
            MimeWriteFormat(c, "--%s%s", c->related_boundary, le);
            std::fflush(c->out_file);
            MimeWriteFormat(c, "Content-Type: image/%s%sContent-Transfer-Encoding: base64%sContent-ID: %s%s%s", kind,
                            le, le, id.c_str(), le, le);
            std::fflush(c->out_file);
            if (header) GenerateBase64StreamFromCDRecords(c->session, nullptr, header, c->out_file, B64_MODE_LF, 1, nullptr);
            std::fflush(c->out_file);
        }
    } else {
        WriteGraphicInPlace(c, header, id, kind);
    }
    if (c->status) MimeRecordStatus(c, c->status);
}

// The link icon parts, written ahead of the image resources.
void WriteLinkIconParts(mime_conversion *c, related_walk *w) {
    for (int i = 0; i < 4; ++i)
        if (c->link_icon_flags[i]) WriteIconPart(c, static_cast<MimeIcon>(MIME_ICON_DOCLINK + i), w);
}

// One pass over the records: graphics are written in pass 0, link icons and image
// resources in pass 1 (graphics are passed over there: their ids and counts serve no part
// written after them). When `resources` is given, pass 0 also gathers there the resource
// records it meets, in order, so that pass 1 may write their parts without a walk.
void WalkRecords(mime_conversion *c, related_walk *w, int pass, const char *unidText,
                 std::vector<const record_storage *> *resources = nullptr) {
    body_context *body = c->item->priv->current_body;
    std::memcpy(c->unid_text, unidText, sizeof c->unid_text);
    w->in_file_hotspot = false;
    c->attachment_marks.StartWalk();
    if (pass == 1) WriteLinkIconParts(c, w);
    for (record_storage *node = GetNextCDRecord(body, nullptr); node && c->convert_first; node = node->next) {
        switch (node->signature) {
            case SIG_CD_GRAPHIC: {
                if (pass == 1 || (w->in_file_hotspot && !c->attachment_links) || !node->side) break;
                const picture_records r = ScanPictureRecords(node);
                if (!GraphicWanted(c, r, w->in_file_hotspot)) break;
                const std::string id = GraphicContentId(c, node, r.header, w, w->in_file_hotspot);
                if (pass == 0) {
                    WriteGraphic(c, r.header, id);
                    MimeNoteContentId(c, id.substr(1, id.size() - 2));  // without its angle brackets
                }
                w->in_file_hotspot = false;
                break;
            }
            case SIG_CD_HOTSPOTBEGIN: {
                std::string stored, display;
                if (!IsAttachmentHotspot(node)) break;
                w->in_file_hotspot = true;
                if (AttachmentHotspotNames(node, &stored, &display))
                    c->attachment_marks.MarkShown(stored);
                break;
            }
            case SIG_CD_HOTSPOTEND: w->in_file_hotspot = false; break;
            case SIG_CD_TEXT:
                if (c->call->collection) ApplyCollectionMarker(c, node, w);  // markers are a collection's
                break;
            case SIG_CD_RESOURCE:
            case SIG_CD_RESOURCE_FF71:
            case SIG_CD_RESOURCE_FF78:
            case SIG_CD_BACKGROUNDRESOURCE:
                if (pass == 1) WriteImageResourcePart(c, node, w);
                if (resources) resources->push_back(node);
                break;
            default: break;
        }
    }
    EndCollectionMarkers(c, w);
}

// A collection property of the second property string is on unless it says "No".
bool CollectionOption(const mime_conversion *c, const char *key, bool whenAbsent) {
    char value[64] = "";
    if (!c->properties2 || !ExtractProperty_s(c->properties2, key, value, sizeof value - 1)) return whenAbsent;
    return strcasecmp(value, "No") != 0;
}

// The icon and image parts of the related section, in order: the collection icons, the
// body's graphics, then link icons and image resources.
void WriteRelatedParts(mime_conversion *c) {
    related_walk w;
    char unidText[sizeof c->unid_text];
    std::memcpy(unidText, c->unid_text, sizeof unidText);
    const NOTEHANDLE evaluationNote = c->item->evaluation_note;
    if (c->call->collection) {
        if (CollectionOption(c, "Capsule=", true)) WriteIconPart(c, MIME_ICON_NAVIGATION_BAR, &w);
        if (CollectionOption(c, "Threadmap=", false) && CollectionOption(c, "IncludeTOC=", true))
            WriteIconPart(c, MIME_ICON_CONTENTS, &w);
    }
    // Without a collection nothing that pass 0 does changes the records or what pass 1
    // finds in them (graphics and attachment marks are written, no record is touched; a
    // collection's markers open notes and databases between the records), so pass 1 then
    // writes the parts of the resources pass 0 met instead of walking the body again.
    const bool graphics = c->images_present || (c->need_mixed && !c->links_only);
    const bool walkOnce = graphics && !c->call->collection;
    std::vector<const record_storage *> resources;
    if (graphics) WalkRecords(c, &w, 0, unidText, walkOnce ? &resources : nullptr);
    if (walkOnce) {
        std::memcpy(c->unid_text, unidText, sizeof c->unid_text);
        WriteLinkIconParts(c, &w);
        for (const record_storage *node : resources) WriteImageResourcePart(c, node, &w);
        EndCollectionMarkers(c, &w);
    } else {
        WalkRecords(c, &w, 1, unidText);
    }
    // A note marker's note stays the evaluation note; a database marker's was closed.
    if (!c->item->evaluation_note) c->item->evaluation_note = evaluationNote;
    std::memcpy(c->unid_text, unidText, sizeof unidText);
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
