// Doclinks. A link record (0xFF91 by number into "$Links", 0xFF92 with its NOTELINK) or a
// resource record that points to a note becomes an anchor. The href is a path built from
// the link's replica, view and note ids as the render's options shape it (server hint, link
// URL directory, relative links, EPUB pages), an anchor into the rendered note, or what a
// QueryLinkData handler answers. Standalone links close the anchor around a link icon: a
// server path, a MIME "cid:" reference, an inline "data:" image, or a file written beside
// the output. Every text taken from the record is bounded by the record and escaped. On an
// EPUB page a link into an anchor its page lacks is no link (epub_links.h).
#include "render/html/doclinks.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "render/html/collection_hooks.h"
#include "render/html/epub_links.h"
#include "render/html/hotspots.h"
#include "render/html/image_run.h"
#include "render/html/markup.h"
#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "render/mime/ics_link_icons.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/notelink_lookup.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/builtin_icons.h"
#include "toolkit/encode/images.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"

namespace {

constexpr size_t kPathMax = ZV_SCRATCH_SIZE - 1;  // the link path's scratch string
constexpr size_t kTextMax = 255;                  // comment, server hint and anchor text
constexpr DWORD kIconInlineLimit = 1600;
constexpr WORD kUnset = 0xFFFF;
// The href of an EPUB page's link to a document outside the book (blanks escaped: a URI).
constexpr char kEPubOutsideLink[] = "javascript:alert('Linked%20document%20not%20included%20in%20collection');";

enum class Kind { None, Anchor, Document, View, Database, Broken };

// Slots of the render's link icon flags.
int FlagSlot(Kind kind) {
    switch (kind) {
        case Kind::Document: return 0;
        case Kind::View: return 1;
        case Kind::Database: return 2;
        case Kind::Anchor: return 3;
        default: return -1;
    }
}

struct Icon {
    const char *base64;
    const char *file;
};

Icon IconOf(Kind kind) {
    switch (kind) {
        case Kind::Document: return {ICSLinkIconBase64(ICS_ICON_DOCUMENT), "doclink.gif"};
        case Kind::View: return {ICSLinkIconBase64(ICS_ICON_VIEW), "viewlink.gif"};
        case Kind::Database: return {ICSLinkIconBase64(ICS_ICON_DATABASE), "dblink.gif"};
        case Kind::Anchor: return {ICSLinkIconBase64(ICS_ICON_TEXT), "textlink.gif"};
        default: return {kBuiltinBrokenLinkGif, "brokenlink.gif"};
    }
}

// One link as the record gives it.
struct Link {
    bool resolved = false;
    NOTELINK notelink{};
    std::string comment, hint, anchor;
};

std::string Hex8(DWORD value) {
    char text[9];
    std::snprintf(text, sizeof text, "%.8lX", static_cast<unsigned long>(value));
    return text;
}
std::string ReplicaText(const TIMEDATE &t) { return Hex8(t.Innards[1]) + Hex8(t.Innards[0]); }
std::string UnidText(const UNID &u) {
    return Hex8(u.File.Innards[1]) + Hex8(u.File.Innards[0]) + Hex8(u.Note.Innards[1]) + Hex8(u.Note.Innards[0]);
}
bool HasView(const NOTELINK &l) { return (l.View.File.Innards[0] & 0xFFFF) != 0; }
bool HasNote(const NOTELINK &l) { return (l.Note.File.Innards[0] & 0xFFFF) != 0; }
bool IsDatabaseLink(const NOTELINK &l) {
    return !(l.View.File.Innards[0] & 0xFFFF) && !(l.Note.File.Innards[0] & 0xFFFF) && !(l.Note.File.Innards[1] & 0xFFFF);
}
std::string ViewText(const NOTELINK &l) {
    if (!(l.View.File.Innards[0] & 0xFFFF) && !(l.View.File.Innards[1] & 0xFFFF)) return "0";
    return UnidText(l.View);
}

bool EPub(const xml_properties *ctx) { return ctx->feature_flags & XFEATURE_PACKAGE; }
bool Relative(const xml_properties *ctx) { return ctx->html_flags & XHTML_DOCLINKS_RELATIVE; }
bool EndsWith(const std::string &s, char c) { return !s.empty() && s.back() == c; }
// The link extension, "none" meaning no extension.
std::string Extension(const xml_properties *ctx) {
    return strcasecmp(ctx->extension, "none") == 0 ? std::string() : std::string(ctx->extension);
}
// An anchor name in an href: blanks as "%20".
std::string AnchorHref(const std::string &anchor) {
    std::string out;
    for (char c : anchor) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// Up to three NUL-ended texts from the text area of a link record: comment, then server
// hint and anchor text only where the area holds them.
void ReadTexts(const record_storage *r, size_t from, Link &link) {
    if (r->length <= from) return;
    const char *area = reinterpret_cast<const char *>(r->data + from);
    const size_t n = r->length - from;
    std::string *texts[3] = {&link.comment, &link.hint, &link.anchor};
    size_t at = 0;
    for (std::string *text : texts) {
        if (at >= n) break;
        const size_t length = strnlen(area + at, n - at);
        text->assign(area + at, std::min(length, kTextMax));
        at += length + 1;
    }
}

bool Lookup(xml_properties *ctx, WORD index, NOTELINK &out) {
    const NOTEHANDLE note = hotspot::EvaluationNote(ctx);
    if (note && GetNotelinkUsingLinkID(note, &out, index, 1, 1) == 0) return true;
    const NOTEHANDLE own = ctx->item ? ctx->item->Handle : 0;
    return own && own != note && GetNotelinkUsingLinkID(own, &out, index, 1, 1) == 0;
}

bool IsResourceRecord(WORD s) {
    return s == SIG_CD_RESOURCE || s == SIG_CD_BACKGROUNDRESOURCE || s == SIG_CD_RESOURCE_FF71 ||
           s == SIG_CD_RESOURCE_FF78;
}

Link Resolve(xml_properties *ctx, const record_storage *r) {
    Link link;
    if (!r) return link;
    if (r->signature == SIG_CD_LINK && r->length >= sizeof(CDLINK2)) {
        link.resolved = Lookup(ctx, NodeWord(r, offsetof(CDLINK2, LinkID)), link.notelink);
        if (link.resolved) ReadTexts(r, sizeof(CDLINK2), link);
    } else if (r->signature == SIG_CD_LINKEXPORT2 && r->length >= sizeof(CDLINKEXPORT2)) {
        std::memcpy(&link.notelink, r->data + offsetof(CDLINKEXPORT2, NoteLink), sizeof(NOTELINK));
        link.resolved = true;
        ReadTexts(r, sizeof(CDLINKEXPORT2), link);
    } else if (IsResourceRecord(r->signature) && NodeWord(r, offsetof(CDRESOURCE, Type)) == CDRESOURCE_TYPE_NOTELINK) {
        const size_t serverHint = NodeWord(r, offsetof(CDRESOURCE, ServerHintLength));
        const size_t fileHint = NodeWord(r, offsetof(CDRESOURCE, FileHintLength));
        const size_t anchor = NodeWord(r, offsetof(CDRESOURCE, Length1));
        const bool inline_ = NodeDword(r, offsetof(CDRESOURCE, Flags)) & CDRESOURCE_FLAGS_NOTELINKINLINE;
        const size_t linkSize = inline_ ? sizeof(NOTELINK) : sizeof(WORD);
        const size_t fixed = sizeof(CDRESOURCE);
        if (r->length < fixed + serverHint + fileHint + linkSize) return link;
        const char *area = reinterpret_cast<const char *>(r->data + fixed);
        link.hint.assign(area, strnlen(area, std::min(serverHint, kTextMax)));
        link.comment.assign(area + serverHint, strnlen(area + serverHint, std::min(fileHint, kTextMax)));
        const BYTE *at = r->data + fixed + serverHint + fileHint;
        if (inline_) {
            std::memcpy(&link.notelink, at, sizeof(NOTELINK));
            link.resolved = true;
        } else {
            WORD index;
            std::memcpy(&index, at, sizeof index);
            link.resolved = Lookup(ctx, index, link.notelink);
        }
        const size_t rest = r->length - (fixed + serverHint + fileHint + linkSize);
        const char *name = reinterpret_cast<const char *>(at + linkSize);
        link.anchor.assign(name, strnlen(name, std::min({anchor, rest, kTextMax})));
    }
    return link;
}

// The link path's prefix: "/server/" from the server hint, else "//"; empty in relative
// mode and in a collection's render.
std::string Prefix(const xml_properties *ctx, const Link &link) {
    if (Relative(ctx) || ctx->collection) return std::string();
    if (link.hint.empty()) return "//";
    std::string hint = link.hint;
    if (hint.size() > 3 && strncasecmp(hint.c_str(), "CN=", 3) == 0) hint.erase(0, 3);
    hint = hint.substr(0, hint.find('/'));
    return "/" + hint + "/";
}

// The three path components of an event: replica, view and note texts.
struct PathParts {
    std::string replica, view, note;
    bool hasView = false, hasNote = false;
};

PathParts SplitPath(const std::string &path) {
    PathParts p;
    size_t at = path.find_first_not_of('/');
    if (at == std::string::npos) return p;
    const size_t slash = path.find('/', at);
    p.replica = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (slash == std::string::npos) return p;
    const size_t second = path.find('/', slash + 1);
    p.view = path.substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1);
    p.hasView = true;
    if (second == std::string::npos) {
        p.view = p.view.substr(0, 32);
        return p;
    }
    p.note = path.substr(second + 1, 32);
    p.hasNote = true;
    return p;
}

// The parts of a link as a collection's event gets them: the link's own replica, view and
// note texts (a collection's link path holds none of them).
PathParts LinkParts(const NOTELINK &l) {
    PathParts p;
    p.replica = ReplicaText(l.File);
    p.hasView = HasView(l) || HasNote(l);
    if (p.hasView) p.view = ViewText(l);
    p.hasNote = HasNote(l);
    if (p.hasNote) p.note = UnidText(l.Note);
    return p;
}

// The href of the event branch from the handler's answer; false when no handler answered.
// A collection's render asks the collection's hook, any other the chunk's.
bool EventHref(xml_properties *ctx, const Link &link, const std::string &pathPart, std::string &href) {
    TavixRTChunk *chunk = ctx->chunk;
    const PathParts p = ctx->collection ? LinkParts(link.notelink) : SplitPath(pathPart);
    const char *view = p.hasView ? p.view.c_str() : nullptr, *note = p.hasNote ? p.note.c_str() : nullptr;
    WORD code = kUnset;
    const char *answers[3] = {nullptr, nullptr, nullptr};
    if (ctx->collection) {
        RenderLinkAnswer answer;
        if (!RenderQueryLinkData(ctx, 0, p.replica.c_str(), view, note, link.comment.c_str(), link.hint.c_str(),
                                 link.anchor.c_str(), &answer))
            return false;
        code = answer.kind;
        std::copy(answer.text, answer.text + 3, answers);
    } else {
        if (!chunk) return false;
        for (WORD slot = 1; slot <= 3; ++slot) chunk->CleanupEventRetString(slot);
        chunk->link_kind = kUnset;
        chunk->RaiseQueryLinkData("", 0, 0, p.replica.c_str(), view, note, link.comment.c_str(), link.hint.c_str(),
                                  link.anchor.c_str());
        code = chunk->link_kind;
        std::copy(chunk->event_strings, chunk->event_strings + 3, answers);
    }
    if (code == kUnset) return false;
    auto text = [&](int i) { return std::string(answers[i] ? answers[i] : ""); };
    if ((code == 2 || code == 4) && answers[0]) {
        href = text(0);
    } else if (code == 0) {
        const std::string dir = ctx->link_url_directory ? ctx->link_url_directory : "";
        href = dir + (EndsWith(dir, '/') ? "" : "/") + text(0);
        if (p.hasNote)
            href += "/" + text(1) + "/" + text(2) + (ctx->open_document_string ? ctx->open_document_string : "?OpenDocument");
        else if (p.hasView)
            href += "/" + text(1) + (ctx->open_view_string ? ctx->open_view_string : "?OpenView");
        else
            href += ctx->open_database_string ? ctx->open_database_string : "?OpenDatabase";
    }
    if (!link.anchor.empty()) href += "#" + AnchorHref(link.anchor);
    return true;
}

// The href of the ordinary branch: the link URL directory, then the link path, then the
// anchor name.
std::string OrdinaryHref(const xml_properties *ctx, const Link &link, const std::string &path) {
    std::string href;
    const bool withDirectory = ctx->link_url_directory && !EPub(ctx) && ctx->capsule_level == 0;
    const std::string dir = withDirectory ? ctx->link_url_directory : "";
    if (dir.empty())
        href = path;
    else if (EndsWith(dir, '/'))
        href = dir + (!path.empty() && path[0] == '/' ? path.substr(1) : path);
    else
        href = dir + "/" + path;
    if (!link.anchor.empty() && ctx->capsule_level == 0) href += "#" + AnchorHref(link.anchor);
    return href;
}

// Each resolved link shows the icon of its own kind: a note makes a document link (an
// anchor link with an anchor name), else a view a view link, else a database link.
Kind KindOf(const xml_properties *ctx, const Link &link) {
    if (EPub(ctx)) return link.anchor.empty() ? Kind::Document : Kind::Anchor;
    if (HasNote(link.notelink)) return link.anchor.empty() ? Kind::Document : Kind::Anchor;
    if (HasView(link.notelink)) return Kind::View;
    return Kind::Database;
}

// The icons of an EPUB page lie in the book's "icons" folder beside the pages' folder,
// under the names the books give them; each kind referred to sets its flag, so that the
// book adds the icon.
std::string EPubIconSource(xml_properties *ctx, Kind kind) {
    if (kind == Kind::Broken) return "../icons/brokenlink.gif";
    static const char *const kNames[] = {"anchorlink.gif", "doclink.gif", "viewlink.gif", "dblink.gif"};
    const int row = kind == Kind::Anchor ? 0 : kind == Kind::Document ? 1 : kind == Kind::View ? 2 : 3;
    ctx->link_icons[FlagSlot(kind)] = 1;
    return std::string("../icons/") + kNames[row];
}

std::string IconSource(xml_properties *ctx, Kind kind) {
    if (EPub(ctx)) return EPubIconSource(ctx, kind);
    if (kind == Kind::Broken) return ctx->local_symbols ? "icons/brokenlink.gif" : "/icons/actn116.gif";
    if (kind == Kind::Document && ctx->data_image_limit > kIconInlineLimit) return std::string();
    static const char *const kNames[] = {"textlink.gif", "doclink.gif", "viewlink.gif", "dblink.gif"};
    static const char *const kCids[] = {"cid:_an_anchorlink", "cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink"};
    const int row = kind == Kind::Anchor ? 0 : kind == Kind::Document ? 1 : kind == Kind::View ? 2 : 3;
    if (ctx->mime_mode && !ctx->local_symbols) {
        ctx->link_icons[FlagSlot(kind)] = 1;
        return kCids[row];
    }
    if (ctx->encoding_flags & XENC_ICS) return kNames[row];
    if (ctx->local_symbols) return std::string("icons/") + kNames[row];
    return std::string("/icons/") + kNames[row];
}

// A local icon's src as the page names the file: behind the image URL directory, as the
// pictures written beside the page are, and without "icons/" when the icons folder could
// not be made and the file went straight into the image directory.
std::string LocalIconSource(const xml_properties *ctx, const std::string &src) {
    constexpr std::string_view kFolder = "icons/";
    if (!ctx->local_symbols || src.compare(0, kFolder.size(), kFolder) != 0) return src;
    const bool inFolder = ctx->icons_directory_ready >= 0;
    const image_url_start u = ImageUrlStart(ctx);
    return std::string(u.file) + u.directory + u.slash + (inFolder ? src : src.substr(kFolder.size()));
}

// Writes the icon's file beside the output: into the "icons" folder of the image directory
// when it can be made, else into the image directory itself (the session's temporary
// directory without one).
void WriteIconFile(xml_properties *ctx, const Icon &icon) {
    char images[ZV_SCRATCH_SIZE];
    if (!images::ImageDirectory(ctx, images, sizeof images)) return;  // nowhere to write it
    const size_t n = std::strlen(icon.base64);
    std::vector<BYTE> bytes(n * 3 / 4 + 3);
    const DWORD length = B64ToBinaryL(icon.base64, bytes.data(), static_cast<DWORD>(n));
    const std::string icons = std::string(images) + "/icons";
    if (!ctx->icons_directory_ready && ctx->image_directory && *ctx->image_directory)
        ctx->icons_directory_ready = ctx->capsule_level == 0 && MakeDirectoryIfNecessary(icons.c_str()) ? 1 : -1;
    const std::string path = (ctx->icons_directory_ready > 0 ? icons : std::string(images)) + "/" + icon.file;
    if (debug_level) AddInLogMessageText("DBG: Saving image to '%s'", 0, path.c_str());
    // The page names the icon: an icon the system fails to write fails the page.
    KeepRenderSystemFailure(ctx, GenerateGraphicFileFromData(path.c_str(), bytes.data(),
                                                             static_cast<WORD>(std::min<DWORD>(length, 0xFFFF))));
}

// An inline image or a file for the icon, while this render has not referred to it yet.
void IconImage(xml_properties *ctx, Kind kind, std::string &src) {
    if (EPub(ctx)) return;  // the book holds the icons
    const int slot = FlagSlot(kind);
    const bool written = kind == Kind::Broken ? ctx->broken_link_icon_written : slot >= 0 && ctx->link_icons[slot];
    if (written) return;
    const bool local = ctx->local_symbols;
    const bool applies = (kind == Kind::Anchor || kind == Kind::Broken)
                             ? local
                             : local || ctx->data_image_limit > kIconInlineLimit;
    if (!applies) return;
    const Icon icon = IconOf(kind);
    if (ctx->data_image_limit && std::strlen(icon.base64) <= ctx->data_image_limit) {
        src = std::string("data:image/gif;base64,") + icon.base64;
        return;
    }
    WriteIconFile(ctx, icon);
    if (kind == Kind::Broken)
        ctx->broken_link_icon_written = 1;
    else
        ctx->link_icons[slot] = 1;
}

std::string AltWord(const xml_properties *ctx, const std::string &src, Kind kind) {
    const char *s = src.c_str();
    if (EPub(ctx) && kind == Kind::Anchor) return "anchor link";
    if (stristr(s, "doclink")) return "doclink";
    if (stristr(s, "textlink")) return "anchor link";
    if (stristr(s, "dblink")) return "database link";
    if (stristr(s, "viewlink")) return "view link";
    if (kind == Kind::Broken) return "Broken link";
    if (strncasecmp(s, "data:", 5) == 0) return "link";
    const size_t slash = src.rfind('/');
    return slash == std::string::npos ? src : src.substr(slash + 1);
}

WORD Put(xml_properties *ctx, const std::string &text) { return strcat_shift(ctx, XBUF_OUTPUT, text.c_str()); }
WORD PutValue(xml_properties *ctx, const std::string &text, bool urlForm = false) {
    return hotspot::PutAttributeText(ctx, text.data(), text.size(), urlForm);
}

// The link icon: an img element of the icon's source and its kind's alternate text.
WORD IconElement(xml_properties *ctx, Kind kind, std::string src) {
    if (src.empty()) src = "/icons/doclink.gif";
    const bool cid = strncasecmp(src.c_str(), "cid:", 4) == 0;
    const bool epub = EPub(ctx);
    WORD status = Put(ctx, cid ? "<img alt=\"" : "<img src=\"");
    if (!status && !cid) status = PutValue(ctx, src);
    if (!status && !cid) status = Put(ctx, "\" alt=\"");
    if (!status) status = PutValue(ctx, AltWord(ctx, src, kind));
    if (!status) status = Put(ctx, epub ? " icon\"  style=\"border:none;\"" : " icon\" border=\"0\"");
    if (!status && cid) status = Put(ctx, " src=\"" + src + "\"");
    const bool selfClosing = epub || ctx->generation_kind == XKIND_XHTML;
    if (!status) status = Put(ctx, selfClosing ? " />" : ">");
    return status;
}

// The comment as the link's title, the end of the start tag and, for a standalone link,
// the icon and the closing tag.
WORD Close(xml_properties *ctx, const Link &link, Kind kind, const std::string &src, int showIcon) {
    WORD status = 0;
    if (!link.comment.empty()) {
        std::vector<char> title(link.comment.size() * 8 + 64, '\0');
        CopyTranslatedTextToBuffer(ctx, link.comment.data(), static_cast<WORD>(link.comment.size()), title.data(),
                                   title.size(), 1, 0, 0, 0, 0);
        status = Put(ctx, std::string("\" title=\"") + title.data());
    }
    if (!showIcon) return status ? status : Put(ctx, "\">");
    if (!status) status = Put(ctx, "\" style=\"text-decoration:none;\">");
    if (!status) status = IconElement(ctx, kind, src);
    if (!status) status = Put(ctx, "</a>");
    return status;
}

}  // namespace

WORD DumpNotelink(const NOTELINK *link, char *output, size_t size, WORD action, xml_properties *ctx) {
    if (!link || !output || !size || !ctx || (action != 2419 && action != 2431)) return 0;
    const bool epub = EPub(ctx), relative = Relative(ctx), collection = ctx->collection != nullptr;
    std::string path;
    bool done = false;
    if (relative) {
        if (IsDatabaseLink(*link)) {
            path = ReplicaText(link->File);
            if (!collection) path += Extension(ctx);
            done = true;
        }
    } else if (*ctx->base_pathname && !std::memcmp(&link->File, &RenderReplicaInfo(ctx).ID, sizeof(TIMEDATE)) &&
               !(ctx->generation_flags & XGEN_LINK_EVENT_DOC) && !collection) {
        path = std::string("/") + ctx->base_pathname;
    } else if (!epub && !collection) {
        path = ReplicaText(link->File);
    }
    if (!done && (HasView(*link) || HasNote(*link))) {
        if (!epub && !collection && !relative) path += "/";
        if (!epub && !collection) path += ViewText(*link);
    }
    if (!done && HasNote(*link)) {
        if (!epub && !collection) path += "/";
        path += UnidText(link->Note);
        if (epub || collection) {
            if (!*ctx->extension) path += ".html";
            else path += Extension(ctx);
        }
    }
    const size_t used = strnlen(output, size - 1);
    const size_t room = size - 1 - used;
    const size_t n = std::min(room, path.size());
    std::memcpy(output + used, path.data(), n);
    output[used + n] = '\0';
    return 0;
}

int NotelinkIsCurrentNote(NOTEHANDLE note, const NOTELINK *link) {
    if (!note || !link) return 0;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    if (!std::memcmp(&oid.Note, &link->Note.Note, sizeof(TIMEDATE))) return 1;
    BLOCKID value{};
    DWORD length = 0;
    if (NSFItemInfo(note, "$KeepSent", 9, nullptr, nullptr, &value, &length) || length < 4 + sizeof(UNID)) return 0;
    const BYTE *data = OSLockBlock(BYTE, value);
    UNID kept;
    std::memcpy(&kept, data + 4, sizeof kept);
    OSUnlockBlock(value);
    return !std::memcmp(&kept.Note, &link->Note.Note, sizeof(TIMEDATE)) ? 1 : 0;
}

WORD ProcessXMLDoclink(xml_properties *ctx, WORD, WORD, int showIcon, LONG *currentNote, bool *opened) {
    if (opened) *opened = false;
    if (!ctx) return 0;
    if (ctx->autolink_start) stream::CloseAutomaticLink(ctx);
    const Link link = Resolve(ctx, ctx->current_record);
    Kind kind = Kind::Broken;
    std::string href;
    bool escaped = true;  // the href is written escaped (the fixed ones as they stand)
    bool intoNote = false;
    if (!link.resolved) {
        href = EPub(ctx) ? kEPubOutsideLink : "/";
        escaped = false;
    } else if (!link.anchor.empty() && !(ctx->encoding_flags & XENC_ICS) &&
               NotelinkIsCurrentNote(hotspot::EvaluationNote(ctx), &link.notelink)) {
        href = "#" + AnchorHref(link.anchor);
        intoNote = true;
        kind = Kind::Anchor;
    } else {
        // The path, in the session's link path scratch string.
        char *path = ctx->session ? ctx->session->scratch1 : nullptr;
        std::string prefix = Prefix(ctx, link), body;
        // A document of the collection: its page in an EPUB book, its anchor in a combined
        // document, else the output the export writes for it.
        const DWORD number = Relative(ctx) ? 0 : RenderDocumentNumber(ctx, link.notelink.Note);
        if (number && EPub(ctx)) {
            body = UnidText(link.notelink.Note) + ".xhtml";
        } else if (EPub(ctx) && NotelinkIsCurrentNote(hotspot::EvaluationNote(ctx), &link.notelink)) {
            // A link to the note being rendered, without an anchor: the page itself.
            body = EPubOwnPage(ctx);
            prefix.clear();
        } else if (EPub(ctx)) {
            body = kEPubOutsideLink;
            prefix.clear();
        } else if (number && ctx->capsule_level == 1) {
            body = "#capsuleDoc" + std::to_string(number);
        } else if (number && RenderDocumentHref(ctx, link.notelink.Note, body)) {
            // The link leads to the file of the document's output, relative to this one.
        } else if (path) {
            std::memset(path, 0, ZV_SCRATCH_SIZE);
            if (ctx->collection && ctx->capsule_level == 0 && ctx->collection_prefix)
                std::snprintf(path, ZV_SCRATCH_SIZE, "%s", ctx->collection_prefix);
            DumpNotelink(&link.notelink, path, ZV_SCRATCH_SIZE, 2419, ctx);
            body = path;
        }
        std::string full = (prefix + body).substr(0, kPathMax);
        if (!((ctx->generation_flags & XGEN_LINK_EVENT_DOC) && EventHref(ctx, link, body, href)))
            href = OrdinaryHref(ctx, link, full);
        href = href.substr(0, kPathMax);
        kind = KindOf(ctx, link);
    }
    // On an EPUB page a link into an anchor the page it leads to lacks is written as its
    // text: no anchor, and a standalone link shows its icon alone.
    // A link into a page of the book that lacks the anchor goes to the page.
    if (EPub(ctx) && escaped) href = EPubLinkHref(ctx, href);
    const bool leads = !href.empty() && EPubLinkLeads(ctx, href);
    if (!leads && !showIcon) return 0;
    // Only a link that shows its icon uses one: a link inside a hotspot shows the hotspot's
    // content, so no icon file is written and no icon part asked for it.
    std::string src;
    if (showIcon) {
        src = IconSource(ctx, kind);
        IconImage(ctx, kind, src);
        src = LocalIconSource(ctx, src);
    }
    if (!leads) return IconElement(ctx, kind, src);
    if (currentNote && intoNote) *currentNote = 1;
    if (opened) *opened = true;
    WORD status = Put(ctx, "<a href=\"");
    if (!status) status = escaped ? PutValue(ctx, href) : Put(ctx, href);
    const WORD closed = Close(ctx, link, kind, src, showIcon);
    if (!status) status = closed;
    return 0;
}
