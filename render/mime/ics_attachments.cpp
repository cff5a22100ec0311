// ATTACH lines of the iCalendar export: the note's file attachments, the images of its
// rich text, and the icons that stand for its links, each as Base64 in folded lines.
//
// An image is the picture that starts at a graphic record: the records after it, up to
// the first END or text record, hold its image header, alternate text and shared-image
// reference. Pictures inside an attachment hotspot are the attachments' icons. A picture
// with no image data to encode (an icon kept in another form) writes no ATTACH line: an
// empty value would take the next line in as its continuation.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/session/charsets.h"
#include "render/html/stream.h"
#include "render/mime/ics_export.h"
#include "render/mime/ics_link_icons.h"
#include "render/mime/mime_related_records.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/notelink_lookup.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_storage.h"

namespace {

constexpr WORD kUTF8 = 171;
constexpr WORD kFileHotspot = HOTSPOTREC_TYPE_FILE;
constexpr WORD kOleHotspot = 10;

// A file name as an X-FILENAME parameter: UTF-8, without control characters or quotes.
std::string ParameterName(std::string_view lmbcs) {
    char utf8[ATTACHMENT_NAME_MAX * 4 + 1];
    const WORD n = ConvertFromLMBCS(nullptr, lmbcs.data(), static_cast<WORD>(lmbcs.size()), utf8, sizeof utf8, kUTF8,
                                    0);
    std::string out;
    for (WORD i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != 0x7F && c != '"') out += utf8[i];
    }
    return out;
}

bool IsResource(WORD s) {
    return s == SIG_CD_RESOURCE || s == SIG_CD_RESOURCE_FF71 || s == SIG_CD_RESOURCE_FF78 ||
           s == SIG_CD_BACKGROUNDRESOURCE;
}

// ---- Images ----

bool IsImageExtension(const record_storage *node) { return node && node->signature == SIG_CD_IMAGEEXT; }

// Whether the picture is written. `inAttachment`: it lies in an attachment hotspot.
bool Wanted(const picture_records &p, bool inAttachment) {
    if (!p.header) return inAttachment;
    if (IsImageExtension(p.header->next))
        return NodeDword(p.header->next, offsetof(CDIMAGEEXT, DataSize)) != 0 || (inAttachment && p.shared_image);
    if (p.shared_image || NodeDword(p.header, offsetof(CDIMAGEHEADER, ImageDataSize)) == 0) return false;
    return !IsLinkIconAltText(p.alt);
}

// "<item>_<segment>_<offset>.<ext>" from where the graphic was stored.
std::string ImageName(const TavixRTItem *item, const record_storage *graphic, const record_storage *header) {
    const auto *position = static_cast<const image_position *>(graphic->side);
    const WORD type = NodeWord(header, offsetof(CDIMAGEHEADER, ImageType));
    const char *extension = type == CDIMAGETYPE_GIF ? "gif" : type == CDIMAGETYPE_PNG ? "png" : "jpg";
    char name[320];
    std::snprintf(name, sizeof name, "%s_%d_%x.%s", item->item_name ? item->item_name : "",
                  position ? position->item_index : 0, position ? position->offset : 0u, extension);
    return ParameterName(name);
}

void WriteImage(ZADLsiSession *session, FILE *file, const std::string &name, record_storage *header) {
    if (!header || Base64StreamLengthFromCDRecords(header, 1, 0) == 0) return;
    std::fprintf(file, "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"%s\":%s ", name.c_str(), "\n");
    GenerateBase64StreamFromCDRecords(session, nullptr, header, file, B64_MODE_ICAL, 1, nullptr);
}

// ---- Link icons ----

// The link a record stands for and its anchor text; false when it carries none.
struct LinkRef {
    NOTELINK link{};
    bool anchor = false;
};

// The NUL-ended texts after a link record's fixed part: comment, server hint, anchor.
bool HasAnchorText(const record_storage *node, size_t fixed) {
    if (node->length <= fixed) return false;
    const char *p = reinterpret_cast<const char *>(node->data) + fixed;
    const char *end = reinterpret_cast<const char *>(node->data) + node->length;
    for (int text = 0; text < 2; ++text) {
        const void *nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
        if (!nul) return false;
        p = static_cast<const char *>(nul) + 1;
    }
    return p < end && *p != '\0';
}

// Link number `id` from the item's evaluation note, then from its own note.
bool LinkByNumber(const TavixRTItem *item, WORD id, NOTELINK *link) {
    if (item->evaluation_note && GetNotelinkUsingLinkID(item->evaluation_note, link, id, 1, 1) == 0) return true;
    return item->Handle && item->Handle != item->evaluation_note &&
           GetNotelinkUsingLinkID(item->Handle, link, id, 1, 1) == 0;
}

bool ReadLink(const TavixRTItem *item, const record_storage *node, LinkRef *out) {
    if (node->signature == SIG_CD_LINK) {
        if (node->length < sizeof(CDLINK2) || !LinkByNumber(item, NodeWord(node, offsetof(CDLINK2, LinkID)), &out->link))
            return false;
        out->anchor = HasAnchorText(node, sizeof(CDLINK2));
        return true;
    }
    if (node->signature == SIG_CD_LINKEXPORT2) {
        if (node->length < sizeof(CDLINKEXPORT2)) return false;
        std::memcpy(&out->link, node->data + offsetof(CDLINKEXPORT2, NoteLink), sizeof(NOTELINK));
        out->anchor = HasAnchorText(node, sizeof(CDLINKEXPORT2));
        return true;
    }
    if (!IsResource(node->signature) || node->length < sizeof(CDRESOURCE) ||
        NodeWord(node, offsetof(CDRESOURCE, Type)) != CDRESOURCE_TYPE_NOTELINK)
        return false;
    const bool inline_ = NodeDword(node, offsetof(CDRESOURCE, Flags)) & CDRESOURCE_FLAGS_NOTELINKINLINE;
    const size_t at = sizeof(CDRESOURCE) + NodeWord(node, offsetof(CDRESOURCE, ServerHintLength)) +
                      NodeWord(node, offsetof(CDRESOURCE, FileHintLength));
    const size_t linkSize = inline_ ? sizeof(NOTELINK) : sizeof(WORD);
    if (at + linkSize > node->length) return false;
    if (inline_) std::memcpy(&out->link, node->data + at, sizeof(NOTELINK));
    else if (!LinkByNumber(item, NodeWord(node, static_cast<DWORD>(at)), &out->link)) return false;
    out->anchor = NodeWord(node, offsetof(CDRESOURCE, Length1)) != 0 && at + linkSize < node->length;
    return true;
}

bool IsSet(const TIMEDATE &t) { return t.Innards[0] || t.Innards[1]; }

// The icon of a link: a document (or an anchor in one), a view, a database; none when the
// link names nothing.
bool IconOf(const LinkRef &ref, IcsLinkIcon *icon) {
    const NOTELINK &l = ref.link;
    if (IsSet(l.Note.File) || IsSet(l.Note.Note)) *icon = ref.anchor ? ICS_ICON_TEXT : ICS_ICON_DOCUMENT;
    else if (IsSet(l.View.File) || IsSet(l.View.Note)) *icon = ICS_ICON_VIEW;
    else if (IsSet(l.File)) *icon = ICS_ICON_DATABASE;
    else return false;
    return true;
}

void WriteIcon(ZADLsiSession *session, FILE *file, IcsLinkIcon icon) {
    const char *text = ICSLinkIconBase64(icon);
    std::fprintf(file, "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"%s\":\n ", ICSLinkIconName(icon));
    IncludeBase64Stream(session, nullptr, text, static_cast<DWORD>(std::strlen(text)), file, B64_MODE_ICAL, 1);
}

}  // namespace

STATUS ExportImagesToICS(TavixRTItem *item, FILE *file, int attachmentLinks) {
    if (!item || !file || !item->priv) return 0;
    body_context *body = item->priv->current_body;
    bool inAttachment = false;
    int attachmentIcons = 0;
    bool iconWritten[ICS_ICON_COUNT] = {};
    for (record_storage *node = GetNextCDRecord(body, nullptr); node; node = GetNextCDRecord(body, node)) {
        const WORD s = node->signature;
        if (s == SIG_CD_HOTSPOTBEGIN) {
            const WORD type = NodeWord(node, offsetof(CDHOTSPOTBEGIN, Type));
            if ((type == kFileHotspot || type == kOleHotspot) && NodeWord(node, offsetof(CDHOTSPOTBEGIN, DataLength)))
                inAttachment = true;
        } else if (s == SIG_CD_HOTSPOTEND) {
            inAttachment = false;
        } else if (s == SIG_CD_GRAPHIC && node->side) {
            if (inAttachment && !attachmentLinks) continue;
            const picture_records picture = ScanPictureRecords(node);
            if (!Wanted(picture, inAttachment)) continue;
            // Attachment icons are named as the HTML description refers to them.
            std::string name;
            if (inAttachment) name = "ATTIMG_" + std::to_string(++attachmentIcons) + ".gif";
            else if (picture.header) name = ImageName(item, node, picture.header);
            WriteImage(item->session, file, name, picture.header);
        } else {
            LinkRef ref;
            IcsLinkIcon icon;
            if (ReadLink(item, node, &ref) && IconOf(ref, &icon) && !iconWritten[icon]) {
                iconWritten[icon] = true;
                WriteIcon(item->session, file, icon);
            }
        }
    }
    return 0;
}

STATUS ExportAttachmentsToICS(ZADLsiSession *session, NOTEHANDLE note, FILE *file) {
    if (!file || !note) return 0;
    STATUS failure = 0;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        const std::string stored(cursor.name().substr(0, ATTACHMENT_NAME_MAX));
        cursor.Unlock();
        std::fprintf(file, "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"%s\":\n",
                     ParameterName(stored).c_str());
        // The read logs its failure; one of the system (a store that changed under the
        // note among them) fails the calendar entry, one of a damaged note does not.
        const DWORD status = GenerateBase64StreamFromAttachment(session, note, nullptr, stored.c_str(), nullptr, file,
                                                                B64_MODE_ICAL);
        if (!failure && status <= 0xFFFF && RenderSystemFailure(static_cast<STATUS>(status)))
            failure = static_cast<STATUS>(status);
    }
    return failure;
}
