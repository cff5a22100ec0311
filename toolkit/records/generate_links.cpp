// Link generators: popups, URL links and note links (doclinks) with their hotspots and
// visible text, and the link state they leave for the doclink rewrite.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

// Writes popups, URL links and note links as hotspot records followed by their visible text. The
// functions with Begin in their name leave the hotspot open, and their counterparts add the link
// end once the begin has succeeded. The event data path reads its strings from the chunk and
// either hands over to the URL path or builds a note link from replica, view and note ids. On the
// way it leaves those ids in the session, and the flags and texts in these globals. A failed
// status ends the sequence at once, without closing what was opened.
char to_doclink[6] = {};
// These three pointers borrow: they refer to the chunk's event strings or to string literals, so
// they hold good only while the chunk's strings do.
const char *to_popup = nullptr;
const char *to_hint = nullptr;
const char *to_anchor = nullptr;

using namespace zvgen;

namespace {

constexpr const char *kDefaultLinkFont = "BLUE +UNDERLINE";
constexpr const char *kDefaultPopupFont = "+Highlight";
constexpr const char *kDefaultPopupText = "Click here to view...";
constexpr STATUS kNoReference = 1028;
constexpr STATUS kBadReplicaId = 257;
// Working room for the record while attributes are applied, 26 + 6 * 4096 = 24602 bytes.
// WriteLinkAttributes cuts it to the real length before writing.
constexpr size_t kIdNameRoom = 26 + 6 * 4096;

// The chunk's link strings: target, view id, note id, popup, hint, anchor.
enum LinkString { kTarget, kView, kNote, kPopup, kHint, kAnchor };

// The enum value is the index into event_strings, so the order of LinkString must match the order
// of the strings in the chunk. The result is null without a chunk.
const char *LinkText(const chunk_context *context, LinkString which) {
    const TavixRTChunk *chunk = context->chunk;
    return chunk ? chunk->event_strings[which] : nullptr;
}

size_t Length(const char *text) { return text ? std::strlen(text) : 0; }

// A text of the chunk with the length the operation gives for it (0: its own, stored
// back), never beyond the text itself.
std::string_view Sized(const char *text, DWORD *length) {
    const size_t own = Length(text);
    // For the text "Report", a given length of 0 or 50 becomes 6, while 4 stays and yields "Repo".
    // A null text always ends with length 0.
    if (*length == 0 || *length > own) *length = static_cast<DWORD>(own);
    return std::string_view(text ? text : "", *length);
}

html_import_context *Import(const chunk_context *context) { return context->writer.import; }

// Checks both hooks along with the import, so a caller that gets true may call import_text without
// testing it again.
bool ImportAtText(const chunk_context *context) {
    html_import_context *import = Import(context);
    return import && gHtmlImportHooks.current_is_text && gHtmlImportHooks.import_text &&
           gHtmlImportHooks.current_is_text(import);
}

// An IDNAME record from the session's link attributes, when they name HTML attributes.
STATUS WriteLinkAttributes(chunk_context *context) {
    const _internal_SESS *s = context->session ? context->session->priv : nullptr;
    if (!s || !s->link_attributes || !stristr(s->link_attributes, "HTML")) return NOERROR;
    Record r = WordRecord(SIG_CD_IDNAME, kIdNameRoom);
    // When no attributes could be applied, the record is dropped and the link still counts as
    // successful.
    if (!ApplyPropertiesToIDNAMERecord(context->session, reinterpret_cast<CDIDNAME *>(r.data()), r.size(), nullptr,
                                       "", s->link_attributes, nullptr))
        return NOERROR;
    // The record's length stands in bytes 2 and 3, low byte first: 0x2C and 0x01 give 300. Without
    // the cut the whole working room would be written.
    r.resize(static_cast<size_t>(r[2] | (r[3] << 8)));
    return Write(r, SIG_CD_IDNAME, &context->writer);
}

}  // namespace

// Opens the popup hotspot and, unless beginOnly is set, writes the link text in the popup font.
// The caller has to end the hotspot, as GeneratePopupFromReference does.
STATUS GeneratePopupBeginFromReference(const char *linkText, const char *popupText, const char *properties,
                                       chunk_context *context, DWORD beginOnly) {
    writer_context *writer = &context->writer;
    char message[ZV_MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "Adding popup text to %s...", linkText ? linkText : "");
    TavixPostMessage(message);

    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
    char work[PROPERTY_VALUE_MAX + 1];
    const WORD type = properties && ExtractProperty(properties, "Hotspot=", work) && strcasecmp(work, "Mouseover") == 0
                          ? HOTSPOTREC_TYPE_MOUSEOVER_POPUP
                          : HOTSPOTREC_TYPE_POPUP;
    DWORD flags = 4;
    if (properties && ExtractProperty(properties, "Style=", work)) {
        // The style values share no bits with the base value 4, so adding works like combining
        // flags: "Highlight" gives 0x10000C and "None" gives 12. Any other style leaves 4.
        if (strcasecmp(work, "Highlight") == 0) flags += 0x100008;
        else if (strcasecmp(work, "None") == 0) flags += 8;
    }
    std::string_view popup(popupText ? popupText : "");
    std::string data(popup);
    // The closing zero byte is part of the data and of its length, so "Hi" is passed on as 3
    // bytes.
    data.push_back('\0');
    if (!status)
        status = WriteHotspotBegin(SIG_CD_HOTSPOTBEGIN, type, flags, data, static_cast<WORD>(data.size()), writer);
    if (status || beginOnly) return status;

    TavixRTItem *item = ContextItem(context);
    BYTE templ[8];
    // The item may be missing or have no popup font of its own; the default font covers both
    // cases.
    status = FontFromText(context, item && item->PopUpFont ? item->PopUpFont : kDefaultPopupFont, templ);
    if (status) return status;
    return GenerateCDText(linkText, static_cast<DWORD>(Length(linkText)), templ, writer);
}

STATUS GeneratePopupFromReference(const char *linkText, const char *popupText, const char *properties,
                                  chunk_context *context) {
    STATUS status = GeneratePopupBeginFromReference(linkText, popupText, properties, context, 0);
    return status ? status : GenerateLinkEnd(context, GENERATE_HOTSPOT_CONSTRUCT);
}

STATUS GenerateURLBeginFromReference(const char *linkText, WORD linkLength, const char *url, WORD urlLength,
                                     chunk_context *context, DWORD beginOnly) {
    writer_context *writer = &context->writer;
    // A length of 0 means "measure the text". The cap keeps the cast in range, as a text of 65536
    // bytes would otherwise wrap to 0.
    if (urlLength == 0) urlLength = static_cast<WORD>(std::min<size_t>(Length(url), 0xFFFF));
    if (linkLength == 0 && !beginOnly) linkLength = static_cast<WORD>(std::min<size_t>(Length(linkText), 0xFFFF));
    std::string_view target(url ? url : "", url ? urlLength : 0);

    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
    // Two hotspot records surround the resource: a link hotspot without data first, then below a
    // URL hotspot that repeats the target as its data.
    if (!status) status = WriteHotspotBegin(SIG_CD_HOTSPOTBEGIN_FF7E, HOTSPOTREC_TYPE_LINK, 8, {}, 0, writer);
    if (!status) status = WriteUrlResource(target, writer);
    if (!status) {
        std::string data(target);
        // Three zero bytes are appended, but the length passed below counts only one of them: a 20
        // character URL makes 23 bytes of data with a length of 21.
        data.append(3, '\0');
        status = WriteHotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1008, data,
                                   static_cast<WORD>(target.size() + 1), writer);
    }
    if (status) return status;

    if (!beginOnly) {
        // During an import that stands on text, the import writes the visible text itself, and
        // linkText is not used.
        if (ImportAtText(context)) {
            status = gHtmlImportHooks.import_text(context, Import(context));
        } else {
            const char *font = nullptr;
            if (Import(context) && gHtmlImportHooks.link_style) font = gHtmlImportHooks.link_style(Import(context));
            TavixRTItem *item = ContextItem(context);
            // The font is chosen in this order: the import's link style, the item's URL font, the
            // default. An empty style string counts as none.
            if (!font || !*font) font = item && item->URLFont ? item->URLFont : kDefaultLinkFont;
            BYTE templ[8];
            status = FontFromText(context, font, templ);
            if (!status)
                status = WriteTextRun(context, std::string_view(linkText ? linkText : "", linkText ? linkLength : 0),
                                      templ, true);
        }
        if (status) return status;
    }
    // The attribute record follows the visible text and precedes the link end. It is also written
    // when only the beginning was asked for.
    return WriteLinkAttributes(context);
}

STATUS GenerateURLFromReference(const char *linkText, WORD linkLength, const char *url, WORD urlLength,
                                chunk_context *context) {
    STATUS status = GenerateURLBeginFromReference(linkText, linkLength, url, urlLength, context, 0);
    return status ? status : GenerateLinkEnd(context, GENERATE_HOTSPOT_CONSTRUCT);
}

// Needs a context with a session, which is used without a test once the target string is known to
// exist. The popup, hint and anchor lengths come in through p2, p3 and p4, where 0 means the full
// text.
STATUS GenerateLinkBeginFromEventData(const char *linkText, WORD linkLength, chunk_context *context, DWORD beginOnly) {
    TavixRTChunk *chunk = context->chunk;
    const char *reference = LinkText(context, kTarget);
    if (!chunk || !reference || !*reference) return kNoReference;
    writer_context *writer = &context->writer;
    _internal_SESS *s = context->session->priv;

    if (linkText && linkLength == 0) linkLength = static_cast<WORD>(std::min<size_t>(std::strlen(linkText), 0xFFFF));
    // A target such as "example.com/a" is taken as a URL, while a replica id of 16 hex digits
    // holds none of these characters. The kind is stored in the chunk because
    // GenerateLinkFromEventData reads it afterwards. Without link text the kind stays as it was.
    if (linkText && linkLength && std::strpbrk(reference, ":/.")) chunk->link_kind = 4;
    s->to_replica_id = {};
    if (chunk->link_kind != 4) {
        if (std::strlen(reference) != 16) return kBadReplicaId;
        // The first eight digits are the high half: "0123456789ABCDEF" puts 0x01234567 in
        // Innards[1] and 0x89ABCDEF in Innards[0].
        s->to_replica_id.Innards[1] = Hex8(reference);
        s->to_replica_id.Innards[0] = Hex8(reference + 8);
        to_doclink[0] = 'Y';
    }
    if (chunk->link_kind == 4)
        return GenerateURLBeginFromReference(linkText, linkLength, reference, 0, context, beginOnly);

    s->to_view_unid = {};
    s->to_note_unid = {};
    const bool view = ReadUnid(LinkText(context, kView), &s->to_view_unid);
    if (view) to_doclink[1] = 'Y';
    // A note id is read only under a valid view id. Otherwise it is zeroed below, and the link
    // then points at the view or the database.
    const bool note = view && ReadUnid(LinkText(context, kNote), &s->to_note_unid);
    if (!note) s->to_note_unid = {};
    if (note) to_doclink[2] = 'Y';

    const char *popupText = LinkText(context, kPopup);
    if (!popupText || !*popupText) popupText = kDefaultPopupText;
    const char *hintText = LinkText(context, kHint);
    // A hint that starts with "*NONE*", in upper or lower case, means no hint, just like a missing
    // one.
    if (!hintText || strncasecmp(hintText, "*NONE*", 6) == 0) hintText = "";
    const char *anchorText = note ? LinkText(context, kAnchor) : "";
    if (!anchorText) anchorText = "";
    to_popup = popupText;
    to_hint = hintText;
    to_anchor = anchorText;
    // Sized writes the lengths it settled on back into the context, so p2, p3 and p4 hold real
    // lengths from here on.
    const std::string_view popup = Sized(popupText, &context->p2);
    const std::string_view hint = Sized(hintText, &context->p3);
    const std::string_view anchor = Sized(anchorText, &context->p4);

    NOTELINK link{};
    link.File = s->to_replica_id;
    link.View = s->to_view_unid;
    link.Note = s->to_note_unid;

    STATUS status = NOERROR;
    // Only kind 3 and a begin-only call open a hotspot here. The export record further down is
    // written in either case, after the hotspot if there is one.
    if (chunk->link_kind == 3 || beginOnly) {
        status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
        if (!status) status = WriteHotspotBegin(SIG_CD_HOTSPOTBEGIN_FF7E, HOTSPOTREC_TYPE_LINK, 8, {}, 0, writer);
        if (!status) status = WriteNoteLinkResource(link, hint, popup, anchor, writer);
        if (!status) {
            std::string data(popup);
            data.push_back('\0');
            status = WriteHotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 8, data,
                                       static_cast<WORD>(data.size()), writer);
        }
        if (status) return status;
    }
    status = GenerateCDBegin(SIG_CD_LINKEXPORT2, 0, writer);
    if (!status) status = WriteLinkExport(link, popup, hint, anchor, writer);
    if (!status) status = GenerateCDEnd(SIG_CD_LINKEXPORT2, 0, writer);
    if (status) return status;

    if (chunk->link_kind == 3 && !beginOnly) {
        if (ImportAtText(context)) return gHtmlImportHooks.import_text(context, Import(context));
        TavixRTItem *item = ContextItem(context);
        BYTE templ[8];
        status = FontFromText(context, item && item->HyperlinkFont ? item->HyperlinkFont : kDefaultLinkFont, templ);
        if (!status) status = GenerateCDText(linkText, linkText ? linkLength : 0, templ, writer);
    }
    return status;
}

STATUS GenerateLinkFromEventData(const char *linkText, WORD linkLength, chunk_context *context) {
    STATUS status = GenerateLinkBeginFromEventData(linkText, linkLength, context, 0);
    // The kind is read after the begin call because that call may turn it into 4, whose hotspot
    // needs an end. A link still of kind 1 opened no hotspot, so there is nothing to close.
    if (status || (context->chunk && context->chunk->link_kind == 1)) return status;
    return GenerateLinkEnd(context, GENERATE_HOTSPOT_CONSTRUCT);
}
