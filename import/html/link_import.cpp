// Links of imported HTML: the preparation of an a element, the choice of what it stands
// for, and the anchor, in-page, database, other-database and URL links (attachment links
// are in attachment_links.cpp).
#include "import/html/link_import.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "import/html/attachment_links.h"
#include "import/html/font_mapping.h"
#include "import/html/import_context.h"
#include "import/html/in_page_targets.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/text_runs.h"
#include "import/html/tree_queries.h"
#include "toolkit/session/charsets.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/note.h"

namespace {

using zvwriter::Put16;

constexpr WORD kIconLink = 1;
constexpr WORD kTextLink = 3;
constexpr size_t kUnidDigits = 32;
constexpr size_t kReplicaDigits = 16;
constexpr size_t kNotesScheme = 8;  // "notes://"
constexpr size_t kLinkTextMax = 0xFFFF;
// Longest URL a link hotspot stores, in bytes of the platform's character set.
constexpr size_t kUrlMax = 0xFFFE;
// Longest text an anchor or target record carries: its length word holds the record's.
constexpr size_t kRecordTextMax = 0xFFFF - 13;
constexpr char kZeroUnid[] = "00000000000000000000000000000000";
constexpr char kClipboardPrefix[] = "~clipbrd.ncf";
constexpr char kDefaultLinkStyle[] = "BLUE +UNDERLINE";


bool BeginsNoCase(const std::string &text, const char *prefix, size_t at = 0) {
    const size_t n = std::strlen(prefix);
    return text.size() >= at + n && strncasecmp(text.c_str() + at, prefix, n) == 0;
}

bool Holds(const std::string &text, const char *what) { return stristr(text.c_str(), what) != nullptr; }

// The character at i, or the end of text past the end.
char At(const std::string &text, size_t i) { return i < text.size() ? text[i] : '\0'; }

std::string Upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}


// A record of a 12-byte header whose length word at byte 4 counts the text after it
// (anchor 0xFFCB, target 0xFFF2). The anchor's own length is rounded up to even.
STATUS WriteTextRecord(html_import_context *context, WORD signature, const std::string &text, bool evenLength) {
    const size_t n = text.size() < kRecordTextMax ? text.size() : kRecordTextMax;
    const size_t length = evenLength ? (12 + n + 1) & ~size_t(1) : 12 + n;
    std::string record(length, '\0');
    BYTE *data = reinterpret_cast<BYTE *>(record.data());
    Put16(data, signature);
    Put16(data + 2, static_cast<WORD>(length));
    Put16(data + 4, static_cast<WORD>(n));
    std::memcpy(data + 12, text.data(), n);
    return CopyCDUpdatedToRec(data, signature, static_cast<DWORD>(record.size()), context);
}

// The text nodes below the element joined, in document order.
std::string JoinedText(const html_import_context *context, Node *element) {
    std::string text;
    for (Node *n = element->content; n && text.size() < kLinkTextMax; n = NextNodeBelow(element, n, 0))
        if (NodeIsText(n)) text += LinkNodeText(context, n);
    if (text.size() > kLinkTextMax) text.resize(kLinkTextMax);
    return text;
}

std::string ReplicaIdText(DBHANDLE db) {
    DBREPLICAINFO info{};
    if (db) NSFDbReplicaInfoGet(db, &info);
    char text[kReplicaDigits + 1];
    std::snprintf(text, sizeof text, "%.8lx%.8lx", static_cast<unsigned long>(info.ID.Innards[1]),
                  static_cast<unsigned long>(info.ID.Innards[0]));
    return text;
}

// The UNID of the database's default view, looked up once per import.
const char *DefaultViewUnid(html_import_context *context, DBHANDLE db) {
    if (context->default_view_unid[0]) return context->default_view_unid;
    NOTEID id = 0;
    NOTEHANDLE view = 0;
    if (db && NSFDbGetSpecialNoteID(db, SPECIAL_ID_DEFAULT_VIEW, &id) == NOERROR && id &&
        NSFNoteOpen(db, id, 0, &view) == NOERROR) {
        NoteUniversalIdText(view, context->default_view_unid);
        NSFNoteClose(view);
    } else {
        std::memcpy(context->default_view_unid, kZeroUnid, sizeof kZeroUnid);
    }
    return context->default_view_unid;
}

// The chunk's link strings filled for one generator call and cleared after it, whatever
// the call did.
class LinkEventData {
public:
    LinkEventData(chunk_context *chunk, WORD kind, const std::string &target, const std::string &view,
                  const std::string &note, const std::string *popup, const char *hint, const std::string *anchor)
        : chunk_(chunk->chunk) {
        if (!chunk_) return;
        Clear();
        chunk_->link_kind = kind;
        Set(1, &target);
        Set(2, &view);
        Set(3, &note);
        Set(4, popup);
        if (hint) {
            const std::string h(hint);
            Set(5, &h);
        }
        Set(6, anchor);
        // The generators measure the texts themselves.
        chunk->p1 = chunk->p2 = chunk->p3 = chunk->p4 = 0;
    }
    ~LinkEventData() { Clear(); }
    LinkEventData(const LinkEventData &) = delete;
    LinkEventData &operator=(const LinkEventData &) = delete;

private:
    void Set(WORD slot, const std::string *text) {
        if (text) chunk_->SetEventRetString(slot, text->data(), static_cast<WORD>(std::min<size_t>(text->size(), 0xFFFE)));
    }
    void Clear() {
        if (!chunk_) return;
        for (WORD slot = 1; slot <= 6; ++slot) chunk_->CleanupEventRetString(slot);
    }
    TavixRTChunk *chunk_;
};

// What the preparation of an element found.
struct link_element {
    Node *element;
    std::string href;         // without a leading "~clipbrd.ncf"
    bool has_href;
    std::string title;
    std::string target;
    bool has_target;
    std::string fragment;     // after the first '#', each "%20" a blank; empty for none
    bool has_fragment;
    std::string link_text;    // the joined texts below the element, as parsed
    bool has_text;
    char unid[kUnidDigits + 1];
};

const std::string *Fragment(const link_element &link) { return link.has_fragment ? &link.fragment : nullptr; }

// "Text" shown in a link whose records the generator writes itself: the document's text
// translated into LMBCS.
std::string GeneratorText(const html_import_context *context, const std::string &text) {
    return LinkTextToLMBCS(text, ImportCharset(context), kLinkTextMax);
}

// Form A: a link to an anchor of this document. Without text below it (a picture alone)
// no link is written and nothing is lost: the walk imports the element's content as plain
// content, so the call reports no failure.
STATUS InPageLink(chunk_context *chunk, html_import_context *context, DBHANDLE db, const link_element &link) {
    if (!link.has_text) return NOERROR;
    const std::string text = GeneratorText(context, link.link_text);
    const std::string anchor = link.href.substr(1);
    const std::string replica = ReplicaIdText(db);
    const std::string view = DefaultViewUnid(context, db);
    STATUS status;
    {
        LinkEventData data(chunk, kTextLink, replica, view, link.unid, &text, "*NONE*", &anchor);
        status = GenerateLinkFromEventData(text.c_str(), static_cast<WORD>(text.size()), chunk);
    }
    context->link_open = 0;
    context->suppress_text = 1;
    return status;
}

std::string SkipSlash(std::string rest) {
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest;
}

// Form B: a link into this or another database by the platform's URL forms.
STATUS DatabaseLink(chunk_context *chunk, html_import_context *context, DBHANDLE db, const link_element &link) {
    const std::string &href = link.href;
    const size_t base = std::strlen(context->base_path);
    std::string replica, rest;
    if (base && BeginsNoCase(href, context->base_path, 1)) {
        replica = ReplicaIdText(db);
        rest = href.size() > base + 2 ? href.substr(base + 2) : std::string();
    } else {
        replica = href.substr(3, kReplicaDigits);
        rest = href.size() > 23 ? href.substr(23) : std::string();
    }
    rest = SkipSlash(rest);

    std::string view = kZeroUnid, note = kZeroUnid;
    const char r32 = At(rest, kUnidDigits);
    const bool viewFirst = rest.size() > kUnidDigits &&
                           ((Holds(rest, "OpenDocument") && r32 == '/') ||
                            (Holds(rest, "OpenView") && (r32 == '?' || r32 == '!')) ||
                            (rest.size() > 64 && r32 == '/' && (At(rest, 65) == '\0' || At(rest, 65) == '#')));
    // The note after a view: ending the path or before '#'; or before '?' or '!' of an
    // OpenDocument URL.
    auto noteOf = [](const std::string &r) -> std::string {
        if (r.size() < kUnidDigits) return {};
        const char c = At(r, kUnidDigits);
        if (c == '\0' || c == '#' || ((c == '?' || c == '!') && Holds(r, "OpenDocument")))
            return Upper(r.substr(0, kUnidDigits));
        return {};
    };
    if (viewFirst) {
        view = Upper(rest.substr(0, kUnidDigits));
        const std::string found = noteOf(rest.substr(kUnidDigits + 1));
        if (!found.empty()) note = found;
    } else if (rest.size() > kUnidDigits && Holds(rest, "OpenDocument") && rest.compare(0, 2, "0/") == 0) {
        view = DefaultViewUnid(context, db);
        const std::string found = noteOf(rest.substr(2));
        if (!found.empty()) note = found;
    }

    Node *first = link.element->content;
    const bool icon = !first || IsElementNamed(first, "img");
    const std::string text = icon ? std::string() : GeneratorText(context, link.link_text);
    const std::string popup = link.title;
    STATUS status;
    {
        LinkEventData data(chunk, icon ? kIconLink : kTextLink, replica, view, note, popup.empty() ? nullptr : &popup,
                           nullptr, Fragment(link));
        status = GenerateLinkFromEventData(icon ? nullptr : text.c_str(), static_cast<WORD>(text.size()), chunk);
    }
    // The generator closed a text link's hotspot and opens none for an icon link.
    context->link_open = 0;
    if (!icon) context->suppress_text = 1;
    context->skip_next_image = 1;
    return status;
}

// Where the replica id of a notes:// URL begins: after the host ("notes://host/<replica>"),
// or right after the scheme when the URL names no host, as links written without a server
// hint do ("notes://<replica>/<view>/<note>": 16 hexadecimal digits not followed by a
// second run of 16). npos without one.
size_t NotesReplicaAt(const std::string &href) {
    auto replicaRun = [&](size_t at) {
        const char end = At(href, at + kReplicaDigits);
        return href.size() >= at + kReplicaDigits && IsAllHex(href.c_str() + at, kReplicaDigits) &&
               (end == '\0' || end == '/' || end == '?' || end == '!' || end == '#');
    };
    if (replicaRun(kNotesScheme) && !replicaRun(kNotesScheme + kReplicaDigits + 1)) return kNotesScheme;
    const size_t slash = href.find('/', kNotesScheme);
    return slash == std::string::npos ? slash : slash + 1;
}

// The span that holds nothing but the text node, as the element's first child.
Node *LoneWrappingSpan(Node *element, Node *text) {
    Node *first = element->content;
    if (first && IsElementNamed(first, "span") && first->content == text && !text->next) return first;
    return nullptr;
}

// Form C: a link into another database ("/__<replica>.nsf/..." or "notes://host/<replica>/...").
STATUS OtherDatabaseLink(chunk_context *chunk, html_import_context *context, const link_element &link) {
    const std::string &href = link.href;
    std::string replica, rest;
    const size_t replicaForm = href.find("/__");
    if (replicaForm != std::string::npos && href.size() - replicaForm > 21 &&
        strncasecmp(href.c_str() + replicaForm + 19, ".nsf", 4) == 0) {
        replica = href.substr(replicaForm + 3, kReplicaDigits);
        rest = href.substr(replicaForm + 23);
    } else {
        const size_t at = NotesReplicaAt(href);
        replica = href.substr(at, kReplicaDigits);
        rest = href.size() > at + kReplicaDigits ? href.substr(at + kReplicaDigits) : std::string();
    }
    rest = SkipSlash(rest);

    // What the content shows decides between an icon link and a text link.
    Node *element = link.element;
    Node *textNode = nullptr;
    if (element->content && !FindTagRecursively(element->content, "img", nullptr, nullptr, nullptr)) {
        Node *text = FindTextBelow(element, nullptr, 0);
        if (!text) return 0;
        const std::string shown = LinkNodeText(context, text);
        const char *doclink = context->doclink_text;
        if (doclink && *doclink && shown.size() == std::strlen(doclink) &&
            strncasecmp(shown.c_str(), doclink, shown.size()) == 0) {
            // The export's own doclink text: the icon stands for it.
            Node *span = LoneWrappingSpan(element, text);
            FreeNode(span ? span : text);
        } else {
            textNode = text;
        }
    }

    std::string view = kZeroUnid, note = kZeroUnid;
    const char r32 = At(rest, kUnidDigits);
    const std::string after = rest.size() > kUnidDigits ? rest.substr(kUnidDigits + 1) : std::string();
    const char a32 = At(after, kUnidDigits);
    if (BeginsNoCase(href, "notes:") && rest.size() >= kUnidDigits && (r32 == '/' || r32 == '?' || r32 == '\0')) {
        view = rest.substr(0, kUnidDigits);
        if (after.size() >= kUnidDigits && (a32 == '\0' || a32 == '?' || a32 == '!' || a32 == '#'))
            note = after.substr(0, kUnidDigits);
    } else if (rest.size() > kUnidDigits && ((Holds(rest, "OpenDocument") && r32 == '/') ||
                                             (Holds(rest, "OpenView") && (r32 == '?' || r32 == '!')))) {
        view = rest.substr(0, kUnidDigits);
        if (after.size() >= kUnidDigits && Holds(after, "OpenDocument") && (a32 == '?' || a32 == '!' || a32 == '#'))
            note = after.substr(0, kUnidDigits);
    }

    const std::string popup = link.title;
    std::string text;
    if (textNode) {
        text = GeneratorText(context, LinkNodeText(context, textNode));
        if (!context->font_color_text[0])
            std::snprintf(context->font_color_text, sizeof context->font_color_text, "%s", kDefaultLinkStyle);
        // The generator imports this node with its own styling as the link's text.
        context->link_text_node = textNode;
    }
    STATUS status;
    {
        LinkEventData data(chunk, textNode ? kTextLink : kIconLink, replica, view, note,
                           popup.empty() ? nullptr : &popup, nullptr, Fragment(link));
        status = GenerateLinkFromEventData(textNode ? text.c_str() : nullptr, static_cast<WORD>(text.size()), chunk);
    }
    // The element stays an open link for its content, but its generator wrote the whole
    // link: its end writes no hotspot end.
    context->link_open = 1;
    context->link_closed = 1;
    if (textNode) context->suppress_text = 1;
    context->skip_next_image = 1;
    context->link_text_node = nullptr;
    return status;
}

// Appends a piece to the link style when it fits whole.
void AddStylePiece(char *style, size_t size, const char *piece) {
    const size_t used = std::strlen(style), n = std::strlen(piece);
    if (used + n < size) std::memcpy(style + used, piece, n + 1);
}

// The link style text of a URL link from the element's CSS.
void BuildLinkStyle(chunk_context *chunk, html_import_context *context, Node *element) {
    char *style = context->font_color_text;
    const size_t size = sizeof context->font_color_text;
    style[0] = '\0';
    auto value = [&](const char *name, BOOL *copied) {
        *copied = 0;
        return FindStyleValue(element, name, copied, context->css_rules, context->css_rules_extra);
    };
    auto release = [](char *v, BOOL copied) {
        if (v && copied) MemFree(v);
    };
    BOOL copied = 0;
    char *v = value("color", &copied);
    const char *colour = v && *v ? v : FindAttrValuePtr(element, "link");
    std::snprintf(style, size, "%.63s", colour && *colour ? colour : "Blue");
    release(v, copied);

    v = value("text-decoration", &copied);
    if (!v) {
        AddStylePiece(style, size, " +Underline");
    } else if (strcasecmp(v, "none") == 0) {
        AddStylePiece(style, size, " -Underline -Strikethrough");
    } else {
        if (stristr(v, "underline")) AddStylePiece(style, size, " +Underline");
        if (stristr(v, "line-through")) AddStylePiece(style, size, " +Strikethrough");
    }
    release(v, copied);

    v = value("font-size", &copied);
    if (v) {
        const BYTE current = FONT_SIZE(ItemTextFont(zvgen::ContextItem(chunk), FONT_MAKE(FONT_FACE_SANS, 0, 0, 10)));
        char piece[16];
        std::snprintf(piece, sizeof piece, " %dpt",
                      PointSizeFromCSSFontSize(context, v, current, current, CSS_PICA_TIMES_12));
        AddStylePiece(style, size, piece);
    }
    release(v, copied);

    v = value("font-style", &copied);
    if (v && stristr(v, "normal")) AddStylePiece(style, size, " -italic");
    else if (v && stristr(v, "italic")) AddStylePiece(style, size, " +italic");
    release(v, copied);

    v = value("font-weight", &copied);
    if (v && (stristr(v, "normal") || stristr(v, "lighter"))) AddStylePiece(style, size, " -bold");
    else if (v && stristr(v, "bold")) AddStylePiece(style, size, " +bold");
    release(v, copied);
}

// Form G: a URL hotspot around the element's content. A relative href takes the base path
// in front, unless that is the imported file's folder: the link then stays relative
// rather than name a folder of the machine that imported it. The URL is stored in the
// platform's character set, as every text.
STATUS UrlLink(chunk_context *chunk, html_import_context *context, const link_element &link) {
    const std::string &href = link.href;
    const char *base = context->import_flags & IMPORT_BASE_IS_FOLDER ? "" : context->base_path;
    const bool absolute = href.find(':') != std::string::npos;
    const bool rooted = At(href, 0) == '/' && At(href, 1) != '/' && !(base[0] && BeginsNoCase(href, base, 1));
    const bool relative = std::isalnum(static_cast<unsigned char>(At(href, 0))) != 0;
    const std::string url = LinkTextToLMBCS(!absolute && (rooted || relative) ? std::string(base) + href : href,
                                            ImportCharset(context), kUrlMax);

    BuildLinkStyle(chunk, context, link.element);
    const WORD urlLength = static_cast<WORD>(std::min<size_t>(url.size(), 0xFFFF));
    STATUS status = GenerateURLBeginFromReference(link.link_text.c_str(), static_cast<WORD>(link.link_text.size()),
                                                  url.c_str(), urlLength, chunk, 1);
    const STATUS text = GenerateCDTextToRec("", 0, zvgen::ItemTemplate(chunk), context);
    if (!status) status = text;
    context->link_open = 1;
    if (link.has_target) status = WriteTextRecord(context, SIG_CD_TARGET, link.target, false);
    return status;
}

bool ReplicaForm(const std::string &href) {
    return At(href, 1) == '_' && At(href, 2) == '_' && href.size() > 21 && BeginsNoCase(href, ".nsf", 19);
}

bool DatabaseForm(const html_import_context *context, const std::string &href) {
    if (!context->resolve_doclinks || At(href, 0) != '/' || At(href, 1) == '/' || Holds(href, "$FILE")) return false;
    return (context->base_path[0] && BeginsNoCase(href, context->base_path, 1)) || ReplicaForm(href);
}

bool OtherDatabaseForm(const html_import_context *context, const std::string &href) {
    if (!context->resolve_doclinks) return false;
    const size_t form = href.find("/__");
    if (form != std::string::npos && href.size() - form > 21 && BeginsNoCase(href, ".nsf", form + 19)) return true;
    if (!BeginsNoCase(href, "notes://")) return false;
    const size_t at = NotesReplicaAt(href);
    return at != std::string::npos && href.size() - at > (at == kNotesScheme ? 15 : 16);
}

// The attachment name at the end of href is one of the note's attachments or, in the
// XPages form, of the MIME body's image parts.
bool NamesAttachment(chunk_context *chunk, const std::string &name, bool parts) {
    if (name.empty()) return false;
    if (parts && ImageAttachmentFromPackets(ChunkImageParts(chunk), name.c_str())) return true;
    std::string buffer = name;
    return FileAttachmentExistsFromInternal(zvgen::ContextNote(chunk), buffer.data(), 0, 1) != 0;
}

bool XPagesForm(chunk_context *chunk, const link_element &link) {
    const std::string &href = link.href;
    if (!BeginsNoCase(href, XPAGES_ATTACHMENT_PREFIX) || href.find('?') != std::string::npos ||
        !Holds(href, link.unid))
        return false;
    return NamesAttachment(chunk, href.substr(href.rfind('/') + 1), true);
}

bool NoteAttachmentForm(chunk_context *chunk, const html_import_context *context, const link_element &link) {
    const std::string &href = link.href;
    const char *file = stristr(href.c_str(), "$File/");
    if (!context->auto_attach_files || !file || href.find('?') != std::string::npos || !Holds(href, link.unid))
        return false;
    return NamesAttachment(chunk, file + 6, false);
}

bool ResourceForm(const html_import_context *context, const std::string &href) {
    return context->auto_attach_files && context->image_view[0] && Holds(href, "$File") &&
           Holds(href, context->image_view) && context->base_path[0] && Holds(href, context->base_path);
}

}  // namespace

WORD ImportCharset(const html_import_context *context) { return context && context->csid ? context->csid : NLS_CS_UTF8; }

std::string LinkTextToLMBCS(const std::string &text, WORD csid, size_t limit) {
    if (text.empty()) return text;
    if (limit > 0xFFFE) limit = 0xFFFE;
    const WORD source = static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFE));
    // An LMBCS character takes at most three bytes for each byte of its source, so the
    // output needs room for the text's own length times that, not for the whole limit.
    const size_t room = std::min<size_t>(limit + 1, 4 * static_cast<size_t>(source) + 16);
    std::string out(room, '\0');
    const WORD n = ConvertToLMBCS(nullptr, text.data(), source, out.data(), static_cast<WORD>(room), csid);
    if (n == 0) return text.substr(0, limit);
    out.resize(n);
    return out;
}

std::string LinkNodeText(const html_import_context *context, const Node *node) {
    DWORD length = 0;
    const char *text = context ? NodeText(context->lexer, node, &length) : nullptr;
    return text ? std::string(text, length) : std::string();
}

STATUS ImportHTMLHotspot(chunk_context *chunk, html_import_context *context, Node *element, WORD) {
    if (!chunk || !context || !element) return 0;
    TavixRTItem *item = zvgen::ContextItem(chunk);
    const DBHANDLE db = item ? item->db_handle : 0;

    link_element link{};
    link.element = element;
    link.link_text = JoinedText(context, element);
    link.has_text = !link.link_text.empty();
    const char *href = FindAttrValuePtr(element, "href");
    link.has_href = href != nullptr;
    if (href) {
        if (strncasecmp(href, kClipboardPrefix, sizeof kClipboardPrefix - 1) == 0) href += sizeof kClipboardPrefix - 1;
        link.href = href;
    }
    const char *name = FindAttrValuePtr(element, "name");
    const char *title = FindAttrValuePtr(element, "title");
    const char *target = FindAttrValuePtr(element, "target");
    if (title) link.title = title;
    link.has_target = target != nullptr;
    if (target) link.target = target;
    const NOTEHANDLE note = zvgen::ContextNote(chunk);
    link.unid[0] = '\0';
    if (note) NoteUniversalIdText(note, link.unid);
    // Links this import writes carry no element attributes.
    if (chunk->session && chunk->session->priv) chunk->session->priv->link_attributes = nullptr;

    const size_t hash = link.href.find('#');
    if (hash != std::string::npos && hash + 1 < link.href.size()) {
        link.has_fragment = true;
        link.fragment = link.href.substr(hash + 1);
        for (size_t at = 0; (at = link.fragment.find("%20", at)) != std::string::npos; ++at)
            link.fragment.replace(at, 3, " ");
    }

    STATUS status = 0;
    // A named anchor marks a place; the text it encloses is imported as page text.
    if (name && *name) status = WriteNamedAnchor(chunk, context, name);
    chunk->p1 = chunk->p2 = chunk->p3 = chunk->p4 = 0;
    if (status || !link.has_href || (!element->content && !Holds(link.href, "$FILE"))) return status;

    // Sources of a web editor's files point two folders up, or one.
    if (context->import_flags & 1) {
        if (link.href.compare(0, 6, "../../") == 0) link.href.erase(0, 5);
        else if (link.href.compare(0, 3, "../") == 0) link.href.erase(0, 2);
    }

    if (At(link.href, 0) == '#') return InPageLink(chunk, context, db, link);
    if (DatabaseForm(context, link.href)) return DatabaseLink(chunk, context, db, link);
    if (OtherDatabaseForm(context, link.href)) return OtherDatabaseLink(chunk, context, link);
    if (XPagesForm(chunk, link)) return ImportXPagesAttachmentLink(chunk, context, element, link.href);
    if (NoteAttachmentForm(chunk, context, link)) return ImportNoteAttachmentLink(chunk, context, element, link.href);
    if (ResourceForm(context, link.href)) return ImportResourceAttachmentLink(chunk, context, element, link.href);
    return UrlLink(chunk, context, link);
}

STATUS WriteNamedAnchor(chunk_context *chunk, html_import_context *context, const char *name) {
    if (context->in_page_targets) context->in_page_targets->names.erase(name);
    STATUS status = WriteTextRecord(context, SIG_CD_ANCHOR, name, true);
    const STATUS text = GenerateCDTextToRec("", 0, zvgen::ItemTemplate(chunk), context);
    return status ? status : text;
}
