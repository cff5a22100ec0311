// Hypertext links that link matching puts around matched text: a link to a document of
// the link database found by note id, or to each document a view selection yields.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/records/generator_support.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/view_selection.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/search.h"

using namespace zvgen;

namespace {

// Writes links to notes of the session's link database, one for a note id or one for each note in
// a view selection. Both entry points read the note's originator id, announce the link, turn the
// id into a NOTELINK and have WriteLinkedText put the matched text into a hotspot, which they then
// close themselves. Links by note id can also carry properties, which add an outer bracket, a
// second hotspot begin with the link resource, and an attribute record.
std::string_view View(const char *text) { return text ? std::string_view(text) : std::string_view(); }

void PostAdding(ZADLsiSession *session, const char *text) {
    // With messages suppressed the session's message buffer is left as it was, too.
    if (GlobalSuppressMessages) return;
    std::snprintf(session->message_buffer, sizeof session->message_buffer, "Adding hypertext link to %s...",
                  text ? text : "");
    TavixPostMessage(session->message_buffer);
}

// The link to a note of the link database, by its originator id.
NOTELINK LinkTo(const _internal_SESS *s, const ORIGINATORID &oid) {
    NOTELINK link{};
    // Replica and view come from the session and are the same for each link; only the note part
    // differs.
    link.File = s->lm_link_replica.ID;
    link.View = s->lm_link_view_unid;
    link.Note.File = oid.File;
    link.Note.Note = oid.Note;
    return link;
}

// The matched text as a hotspot: hotspot begin, link record, the text in the operation's
// font. Stops at the first failing record.
STATUS WriteLinkedText(chunk_context *context, const NOTELINK &link, std::string_view text,
                       std::string_view display, std::string_view anchor) {
    writer_context *writer = &context->writer;
    // The zero byte belongs to the hotspot data only: "Plan" makes 5 data bytes, but 4 characters
    // are shown.
    std::string data(text);
    data.push_back('\0');
    STATUS status =
        WriteHotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 8, data, static_cast<WORD>(data.size()), writer);
    if (!status) status = WriteLinkExport(link, display, {}, anchor, writer);
    if (status) return status;
    BYTE templ[8];
    FontFromContext(context, templ);
    // The hotspot is left open on purpose of the layout: callers must write the hotspot end, and
    // can put an attribute record before it.
    return GenerateCDText(text.data(), static_cast<DWORD>(text.size()), templ, writer);
}

// The IDNAME record of a link from ID=, Class=, Style=, Title=, Other=, Name=.
STATUS WriteLinkIdName(chunk_context *context, const char *properties, const char *linkText, const char *title) {
    // The order of the keys is the order of the lengths and strings in the record, so it can't be
    // changed freely. Missing keys give empty strings.
    static const char *const kKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
    std::string pieces[6];
    char value[PROPERTY_VALUE_MAX + 1];
    for (int i = 0; i < 6; ++i)
        if (ExtractProperty(properties, kKeys[i], value)) pieces[i] = value;
    // Placeholders count only as the whole value, in exact case. With str2 "Blue", "WikiLink$3"
    // becomes "WikiLinkBlue"; a null str2 leaves "WikiLink".
    if (pieces[1] == "WikiLink$3") pieces[1] = std::string("WikiLink") + (context->str2 ? context->str2 : "");
    if (pieces[3] == "$1") pieces[3] = linkText ? linkText : "";
    else if (pieces[3] == "$2") pieces[3] = title ? title : "";
    Record r = WordRecord(SIG_CD_IDNAME, 26);
    for (int i = 0; i < 6; ++i) {
        // Lengths sit at offsets 4 to 14 and the strings follow the 26 fixed bytes without
        // separators, so ID "a" and class "bc" give 1, 2, 0, 0, 0, 0 and "abc".
        zvwriter::Put16(r.data() + 4 + 2 * i, static_cast<WORD>(pieces[i].size()));
        Append(r, pieces[i]);
    }
    return Write(r, SIG_CD_IDNAME, &context->writer);
}

}  // namespace

STATUS GenerateHyperlinksFromNoteID(const char *linkText, const char *title, NOTEID noteId, const char *properties,
                                    chunk_context *context) {
    ZADLsiSession *session = context->session;
    _internal_SESS *s = session->priv;
    writer_context *writer = &context->writer;
    ORIGINATORID oid{};
    // Looked up before anything is written, so an unknown note id leaves the output untouched.
    STATUS status = NSFDbGetNoteInfo(s->lm_link_db, noteId, &oid, nullptr, nullptr);
    if (status) return status;
    PostAdding(session, linkText);

    const NOTELINK link = LinkTo(s, oid);
    // A title that is null or empty falls back to the link text, then to an empty string, so the
    // pointer is never null.
    const char *display = title && *title ? title : (linkText ? linkText : "");
    const bool withProperties = properties && *properties;
    char anchor[PROPERTY_VALUE_MAX + 1] = "";
    if (withProperties && !ExtractProperty(properties, "Anchor=", anchor)) anchor[0] = '\0';

    if (withProperties) {
        status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
        if (!status) status = WriteHotspotBegin(SIG_CD_HOTSPOTBEGIN_FF7E, HOTSPOTREC_TYPE_LINK, 8, {}, 0, writer);
        if (!status) status = WriteNoteLinkResource(link, {}, display, anchor, writer);
        if (status) return status;
    }
    status = WriteLinkedText(context, link, View(linkText), display, anchor);
    // The attributes must precede the hotspot end. From here on a failure skips the remaining
    // steps and its status is returned.
    if (!status && withProperties) status = WriteLinkIdName(context, properties, linkText, title);
    if (!status) status = WriteHotspotEnd(writer);
    if (!status && withProperties) status = GenerateCDEnd(GENERATE_HOTSPOT_CONSTRUCT, 0, writer);
    return status;
}

STATUS GenerateHyperlinksFromReference(const char *selection, const char *key, const char *display,
                                       chunk_context *context) {
    ZADLsiSession *session = context->session;
    _internal_SESS *s = session->priv;
    DHANDLE table = NULLHANDLE;
    STATUS status = ViewSelection(session, s->lm_link_db, selection, key, nullptr, &table, 0);
    if (status) return status;
    const char *shown = display && *display ? display : (key ? key : "");
    NOTEID id = 0;
    // The first call starts the scan and later ones continue it. A null table means no match,
    // which is not an error.
    for (BOOL first = TRUE; !status && table && IDScan(table, first, &id); first = FALSE) {
        ORIGINATORID oid{};
        // A note whose info can't be read is passed over, and the scan moves on to the next.
        if (NSFDbGetNoteInfo(s->lm_link_db, id, &oid, nullptr, nullptr)) continue;
        PostAdding(session, key);
        // The key is the visible text of each link, so three matching notes show it three times.
        status = WriteLinkedText(context, LinkTo(s, oid), View(key), shown, {});
        if (!status) status = WriteHotspotEnd(&context->writer);
    }
    // Reached after a failed write as well, so the table is freed either way.
    if (table) IDDestroyTable(table);
    return status;
}
