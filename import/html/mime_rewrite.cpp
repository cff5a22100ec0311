// The rewrite of a MIME body's parsed HTML part: its walk and the four modes.
#include "import/html/mime_rewrite.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "toolkit/css/css_rules.h"
#include "import/html/html_processing.h"
#include "import/html/parser.h"
#include "import/html/tree_queries.h"
#include "render/html/attachments_html.h"
#include "toolkit/session/charsets.h"
#include "render/mime/mime_inline.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/status.h"
#include "zvp/note.h"

namespace {

constexpr char kOpenAttachment[] = "xsp/.ibmmodres/dudivi/OpenAttachment";
constexpr char kFileForm[] = "/$File/";
constexpr size_t kNameMax = 255;
constexpr WORD kLogDebugLevel = 4;

bool StartsNoCase(const char *text, const char *prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

const char *FindNoCase(const char *text, const char *needle) {
    return text ? strcasestr(text, needle) : nullptr;
}

bool Named(const Node *n, const char *name) { return NodeIsElement(n) && n->element && strcasecmp(n->element, name) == 0; }

TavixRTItem *WorkItem(chunk_context *work) {
    if (work->writer.item) return work->writer.item;
    return work->chunk ? work->chunk->item : nullptr;
}

// Text from the HTML's character set into the platform's.
std::string ToPlatform(const std::string &text, WORD csid) {
    if (text.empty()) return text;
    std::string out(std::min<size_t>(text.size() * 3 + 1, 0xFFFF), '\0');
    const WORD n = ConvertToLMBCS(nullptr, text.data(), static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFE)),
                                  out.data(), static_cast<WORD>(out.size()), csid);
    out.resize(n);
    return out;
}

// The file name an href of the OpenAttachment or the file form links to; false for others.
bool LinkedFileName(const char *href, std::string *name, size_t *at) {
    if (FindNoCase(href, kOpenAttachment)) {
        const char *slash = std::strrchr(href, '/');
        *at = static_cast<size_t>(slash + 1 - href);
    } else if (const char *file = std::strstr(href, kFileForm)) {
        *at = static_cast<size_t>(file + std::strlen(kFileForm) - href);
    } else {
        return false;
    }
    *name = href + *at;
    return true;
}

// ---- The attachment link ----

std::string DatabasePath(TavixRTItem *item) {
    char canonical[MAXPATH + 1] = "", expanded[MAXPATH + 1] = "";
    if (item && item->db_handle && NSFDbPathGet(item->db_handle, canonical, expanded) == NOERROR) return canonical;
    return item && item->database_path ? item->database_path : "";
}

std::string NoteUnid(TavixRTItem *item) {
    ORIGINATORID oid{};
    if (item && item->Handle) NSFNoteGetInfo(item->Handle, _NOTE_OID, &oid);
    char text[33];
    std::snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", static_cast<unsigned long>(oid.File.Innards[1]),
                  static_cast<unsigned long>(oid.File.Innards[0]), static_cast<unsigned long>(oid.Note.Innards[1]),
                  static_cast<unsigned long>(oid.Note.Innards[0]));
    return text;
}

// An a element linking the attachment, holding the attachment icon; NULL without memory.
Node *AttachmentLink(TavixRTItem *item, const std::string &database, const std::string &file,
                     const std::string &alt) {
    const std::string href = std::string(kOpenAttachment) + "/" + database + "/" + NoteUnid(item) + "/" +
                             (item && item->item_name ? item->item_name : "") + "/" + file;
    Node *a = NewNode(StartTag, "a", FALSE);
    Node *img = NewNode(StartTag, "img", FALSE);
    if (!a || !img || !AddAttribute(a, "href", href.c_str()) || !AddAttribute(img, "src", ALTER_ATTACHMENT_ICON) ||
        !AddAttribute(img, "border", "0") || !AddAttribute(img, "alt", alt.c_str())) {
        FreeNode(a);
        FreeNode(img);
        return nullptr;
    }
    InsertNodeAtEnd(a, img);
    return a;
}

// ---- Mode 1 ----

// Appends an entry for a link to the chain; false when it cannot be made.
bool AppendLinkEntry(attachment_info **head, const std::string &stored, const std::string &display, WORD csid) {
    auto *entry = new (std::nothrow) attachment_info;
    if (!entry) return false;
    entry->stored_name_converted = stored.substr(0, kNameMax);
    entry->stored_name = ToPlatform(entry->stored_name_converted, csid);
    if (!display.empty() && display.find('.') != std::string::npos &&
        display.substr(0, kNameMax) != entry->stored_name_converted) {
        entry->display_name_converted = display.substr(0, kNameMax);
        entry->display_name = ToPlatform(entry->display_name_converted, csid);
    }
    attachment_info **tail = head;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return true;
}

bool CollectLink(chunk_context *work, html_import_context *context, Node *a) {
    std::string name;
    size_t at = 0;
    const char *href = FindAttrValuePtr(a, "href");
    if (!href || !LinkedFileName(href, &name, &at)) return true;
    const char *title = FindAttrValuePtr(a, "title");
    std::string display = title ? title : "";
    if (!title && Named(a->content, "img")) {
        const char *alt = FindAttrValuePtr(a->content, "alt");
        display = alt ? alt : "";
    }
    auto **head = reinterpret_cast<attachment_info **>(const_cast<char *>(work->str1));
    return head && AppendLinkEntry(head, name, display, context->csid);
}

// The first attachment reference of a text: "((name))", "(See attached file: 'name')" or
// "(Attached file: 'name')", with at least one character after its close.
struct Reference {
    size_t open = 0, name_at = 0, name_length = 0, after = 0;
};
bool FindReference(const std::string &text, Reference *found) {
    static const char *const kQuoted[] = {"(See attached file: '", "(Attached file: '"};
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        if (text.size() - open - 1 < 4) return false;
        size_t nameAt = 0;
        const char *close = nullptr;
        if (text.compare(open, 2, "((") == 0) {
            nameAt = open + 2;
            close = "))";
        } else {
            for (const char *q : kQuoted)
                if (text.compare(open, std::strlen(q), q) == 0) {
                    nameAt = open + std::strlen(q);
                    close = "')";
                }
        }
        if (!close) continue;
        const size_t end = text.find(close, nameAt);
        if (end == std::string::npos || end == nameAt || end + 2 >= text.size()) continue;
        *found = {open, nameAt, end - nameAt, end + 2};
        return true;
    }
    return false;
}

// A text node with a reference: cut before it, the link and the rest after it. Returns the
// link (the walk visits it next), or NULL when there is none or memory ran out.
Node *SplitAtReference(chunk_context *work, html_import_context *context, Node *text) {
    DWORD length = 0;
    const char *bytes = NodeText(context->lexer, text, &length);
    if (!bytes || !length) return nullptr;
    const std::string whole(bytes, length);
    Reference r;
    if (!FindReference(whole, &r)) return nullptr;
    const std::string name = whole.substr(r.name_at, r.name_length);
    const std::string rest = whole.substr(r.after);
    TavixRTItem *item = WorkItem(work);
    Node *link = AttachmentLink(item, DatabasePath(item), name, name);
    if (!link) return nullptr;
    auto **head = reinterpret_cast<attachment_info **>(const_cast<char *>(work->str1));
    if (!head || !AppendLinkEntry(head, name, "", context->csid)) {
        FreeNode(link);
        return nullptr;
    }
    Node *after = rest.empty() ? nullptr : NewTextNode(context->lexer, rest.data(), static_cast<DWORD>(rest.size()));
    // The character before the '(' goes with the reference.
    text->end = text->start + static_cast<DWORD>(r.open > 0 ? r.open - 1 : 0);
    InsertNodeAfter(text, link);
    if (after) InsertNodeAfter(link, after);
    return link;
}

// ---- Mode 5 ----

// True when the link was one to swap (its children are then passed over).
bool SwapLink(chunk_context *work, Node *a) {
    AttVal *href = FindAttr(a, "href");
    if (!href || !href->value) return false;
    std::string name;
    size_t at = 0;
    if (LinkedFileName(href->value, &name, &at) && work->str1 && work->str2 &&
        strcasecmp(name.c_str(), work->str1) == 0) {
        const std::string swapped = std::string(href->value, at) + work->str2;
        char *copy = MemStrdup(swapped.c_str());
        if (copy) {
            MemFree(href->value);
            href->value = copy;
        }
    }
    return true;
}

// ---- Mode 3 ----

void AddLink(chunk_context *work, html_import_context *context, Node *body) {
    auto *entry = reinterpret_cast<attachment_info *>(const_cast<char *>(work->str1));
    if (!entry) return;
    entry->flag = 1;
    TavixRTItem *item = WorkItem(work);
    // The printer escapes the '&'; blanks are not allowed in a URL.
    std::string database;
    for (char c : DatabasePath(item)) {
        if (c == '\\') database += '/';
        else if (c == ' ') database += "%20";
        else database += c;
    }
    const std::string &stored = entry->stored_name_converted.empty() ? entry->stored_name
                                                                       : entry->stored_name_converted;
    std::string display = entry->display_name_converted.empty() ? entry->display_name : entry->display_name_converted;
    if (display.empty()) display = stored;
    Node *hr = NewNode(StartTag, "hr", FALSE);
    Node *link = AttachmentLink(item, database, stored, display);
    if (!hr || !link || !AddAttribute(link, "title", display.c_str()) ||
        !AddAttribute(link, "class", "xspLinkFileDownload")) {
        FreeNode(hr);
        FreeNode(link);
        context->status = 263;
        return;
    }
    InsertNodeAtEnd(body, hr);
    InsertNodeAtEnd(body, link);
}

// ---- Mode 6 ----

const mime_image_packet *FindImage(const mime_image_packet *list, const std::string &id) {
    for (const mime_image_packet *p = list; p && p->content_id; p = p->next)
        if (id == p->content_id) return p;
    return nullptr;
}

// The name and suffix of a content id: the program's own link icons ("_a_" without '.')
// are GIF files of their name.
void CidName(const std::string &cid, std::string *name, std::string *suffix) {
    if (cid.compare(0, 3, "_a_") == 0 && cid.find('.', 3) == std::string::npos) {
        *name = cid.substr(3);
        *suffix = ".gif";
    } else {
        *name = cid;
        suffix->clear();
    }
}

// True when a file of the export's set current on the thread is to go at path.
bool ToBeWritten(const std::string &path) {
    const zvfiles::SideFiles *set = zvfiles::SideFiles::Current();
    return set && set->Holds(path);
}

// Writes the bytes to a new file at path, whole and only where nothing stands: a file there
// (or one of the export's set that is to go there) is kept. The bytes go into a temporary
// first, which is linked at the name when whole, a link that fails when the name is taken;
// while an export's set of files is current it goes into place with the page instead. 0,
// or the cause of a file the system did not let be written (nothing is left under the name
// then); a name no file can be made under is passed over.
int WriteNewFile(const std::string &path, const BYTE *data, DWORD size) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || ToBeWritten(path)) return 0;
    zvfiles::SideFile file;
    int error = file.BeginNew(path, 0600);
    if (error) return zvfiles::SystemError(error) ? error : 0;
    error = file.Write(data, size);
    if (!error) error = file.FinishNew(path);
    return error != EEXIST && zvfiles::SystemError(error) ? error : 0;
}

// True when a file is at path, or is to go there with the export's set.
bool FileAt(const std::string &path) {
    struct stat sb {};
    return (stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) || ToBeWritten(path);
}

// The file in the folder that a content id names: the list's second name (with a suffix
// by its type when it has no '.') when the list holds the content id, else the content id
// (a link icon's with ".gif"), made a plain file name of at most 255 bytes, since it comes
// from the mail; the list's bytes are written there unless a file of that path is there
// already. The path, or empty when no file of that path is there afterwards: a reference
// then stays as it was rather than name a file that does not exist or is not whole. A file
// the system did not let be written fails the export's set of files, and its cause is kept
// in the work block's p1 for the conversion.
std::string CidFile(chunk_context *work, const std::string &cid) {
    const std::string folder = work->str1 ? work->str1 : "";
    std::string name, suffix;
    CidName(cid, &name, &suffix);
    const auto *list = reinterpret_cast<const mime_image_packet *>(work->str2);
    const mime_image_packet *image = FindImage(list, name);
    if (image && image->second_name) {
        name = image->second_name;
        if (name.find('.') != std::string::npos) suffix.clear();
        else if (image->image_type == MIME_IMAGE_JPEG) suffix = ".jpg";
        else if (image->image_type == MIME_IMAGE_PNG) suffix = ".png";
        else suffix = ".gif";
    }
    const std::string file = hotspot::DiskFileName(PlainFileName(name + suffix));
    const std::string path = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + file;
    if (image && image->data)
        if (const int error = WriteNewFile(path, image->data, image->size)) {
            zvfiles::FailCurrentSet(error);
            if (!work->p1) work->p1 = OSStatusFromErrno(error);
            return std::string();
        }
    return FileAt(path) ? path : std::string();
}

// Replaces an attribute's value; false without memory (the value stays).
bool Replace(AttVal *attribute, const std::string &value) {
    char *copy = MemStrdup(value.c_str());
    if (!copy) return false;
    MemFree(attribute->value);
    attribute->value = copy;
    return true;
}

// True when the element's attribute was rewritten.
bool CidImageToFile(chunk_context *work, Node *img) {
    AttVal *src = nullptr;
    for (AttVal *a = img->attributes; a; a = a->next)
        if (a->attribute && strcasecmp(a->attribute, "src") == 0) {
            src = a;
            break;
        }
    if (!src || !StartsNoCase(src->value, "cid:")) return false;
    const std::string path = CidFile(work, src->value + 4);
    if (path.empty()) return false;
    // The source names the file from the folder's own name on.
    const std::string folder = work->str1 ? work->str1 : "";
    const size_t slash = folder.rfind('/');
    if (!Replace(src, slash == std::string::npos ? path : path.substr(slash + 1))) return false;
    work->found = 1;
    return true;
}

// A background or a style's "(cid:" reference names the file by its path.
bool CidBackgroundToFile(chunk_context *work, Node *element) {
    for (AttVal *a = element->attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        std::string rewritten;
        if (strcasecmp(a->attribute, "background") == 0 && StartsNoCase(a->value, "cid:")) {
            rewritten = CidFile(work, a->value + 4);
        } else if (strcasecmp(a->attribute, "style") == 0) {
            const char *at = FindNoCase(a->value, "(cid:");
            if (!at) continue;
            const char *cid = at + 5;
            const size_t length = std::strcspn(cid, ")\"' \t\r\n");
            const std::string path = CidFile(work, std::string(cid, length));
            if (!path.empty())
                rewritten = std::string(a->value, static_cast<size_t>(at - a->value)) + "(" + path + (cid + length);
        } else {
            continue;
        }
        // The first such attribute decides; one naming no file stays as it was.
        if (rewritten.empty() || !Replace(a, rewritten)) return false;
        work->found = 1;
        return true;
    }
    return false;
}

// ---- The walk ----

// Handles one node; true when its children are to be passed over.
bool Visit(chunk_context *work, html_import_context *context, Node *n, Node **inserted) {
    context->skip_children = 0;
    if (n->type == CommentTag || n->type == ProcInsTag) {
        context->skip_children = 1;
        return true;
    }
    switch (work->action) {
    case ALTER_CID_TO_FILES:
        if (Named(n, "img")) return CidImageToFile(work, n);
        for (const char *name : {"table", "th", "tr", "td", "div", "p"})
            if (Named(n, name)) return CidBackgroundToFile(work, n);
        return false;
    case ALTER_COLLECT_LINKS:
        if (Named(n, "a")) {
            if (!CollectLink(work, context, n)) *inserted = nullptr, context->status = 263;
        } else if (NodeIsText(n)) {
            *inserted = SplitAtReference(work, context, n);
        }
        return false;
    case ALTER_SWAP_LINK: return Named(n, "a") && SwapLink(work, n);
    default: return false;
    }
}

void Finish(chunk_context *work, html_import_context *context, Node *n) {
    if (work->action == ALTER_ADD_LINK && n->type == StartTag && Named(n, "body")) AddLink(work, context, n);
    if (debug_level > kLogDebugLevel && n->type == StartTag && n->element)
        AddInLogMessageText("POSTPROCESS (RecurseAlter) StartTag done with %s", 0, n->element);
}

}  // namespace

std::string PlainFileName(const std::string &name) {
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += c == '/' || c == '\\' || u < 0x20 || u == 0x7F ? '_' : c;
    }
    for (size_t at = out.find(".."); at != std::string::npos; at = out.find("..")) out.replace(at, 2, "_");
    if (out.empty()) out = "_";
    return out;
}

void RecurseAlterParsedHTML(chunk_context *work, html_import_context *context, Node *node, WORD) {
    if (!work || !context) return;
    // An explicit stack of the elements whose children are being walked: trees of any
    // depth are safe.
    std::vector<Node *> open;
    Node *n = node;
    for (;;) {
        if (!n) {
            if (open.empty()) return;
            n = open.back();
            open.pop_back();
            Finish(work, context, n);
            n = n->next;
            continue;
        }
        Node *inserted = nullptr;
        const bool pass = Visit(work, context, n, &inserted);
        if (context->status == 263) return;
        if (!pass && !context->skip_children && n->content) {
            open.push_back(n);
            n = n->content;
            continue;
        }
        Finish(work, context, n);
        n = n->next;
    }
}

STATUS AlterParsedHTML(const char *, chunk_context *work, html_import_context *context) {
    if (!work || !context) return 257;
    context->csid = LoadedTextCharset(context);
    const bool errors = !context->lexer || context->lexer->errors > 0;
    const bool warnings = context->lexer && context->lexer->warnings > 0;
    if (!errors && context->document) {
        context->status = 0;
        if (work->action == ALTER_CID_TO_FILES) {
            work->p1 = 0;
            // What a writer killed before its files were whole left in the folder goes first.
            if (work->str1 && *work->str1 && work->str2) zvfiles::RemoveLeftovers(work->str1, false);
        }
        debug_level = CheckDebugLevel();
        RecurseAlterParsedHTML(work, context, context->document, 1);
        delete context->css_rules;
        delete context->css_rules_extra;
        delete context->css_display_rules;
        context->css_rules = context->css_rules_extra = context->css_display_rules = nullptr;
    }
    DeInitLumbrix();
    if (errors) return 2;
    if (warnings) return 1;
    return context->status;
}
