// Attachment links of imported HTML: the XPages, note and resource-document forms of an
// attachment URL turned into file hotspots, the export's icon attachments detached, and
// the item's attachment list marked for the attachments the hotspots use.
#include "import/html/attachment_links.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "import/html/import_context.h"
#include "import/html/link_import.h"
#include "import/html/note_access.h"
#include "import/html/record_list.h"
#include "import/html/tree_queries.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/filters.h"
#include "toolkit/encode/image_headers.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "toolkit/session/view_selection.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/charset.h"
#include "zvp/search.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/view.h"

namespace {

using zvwriter::Put16;
using zvwriter::Put32;

constexpr WORD kFileHotspotFlags = 8;
constexpr WORD kDeleteFlags = 0x0200;
constexpr size_t kKeyMax = 31;
constexpr size_t kStatusTextMax = 1024;
constexpr WORD kResolveDebugLevel = 3;
constexpr char kIconSuffix[] = ".icon.gif";
constexpr char kViewIcon[] = "vwicn005.gif";
constexpr char kResourceIcon[] = "icon.gif";


std::string Cut(const std::string &text, size_t max = ATTACHMENT_LINK_NAME_MAX) { return text.substr(0, max); }

std::string ToLMBCS(const html_import_context *context, const std::string &text, WORD csid = 0) {
    return LinkTextToLMBCS(text, csid ? csid : ImportCharset(context), ATTACHMENT_LINK_NAME_MAX);
}

// BEGIN naming 0xFFAD and the file hotspot begin with the stored and the shown name
// (LMBCS, each NUL-terminated); the hotspot stays open for the element's content.
STATUS WriteFileHotspotBegin(html_import_context *context, const std::string &stored, const std::string &shown) {
    STATUS status = GenerateCDBeginToRec(SIG_CD_V4HOTSPOTBEGIN, 0, context);
    std::string data = Cut(stored);
    data.push_back('\0');
    data += Cut(shown);
    data.push_back('\0');
    std::vector<BYTE> record(16 + data.size());
    Put16(record.data(), SIG_CD_HOTSPOTBEGIN);
    Put16(record.data() + 2, static_cast<WORD>(record.size()));
    Put16(record.data() + 4, HOTSPOTREC_TYPE_FILE);
    Put32(record.data() + 8, kFileHotspotFlags);
    Put16(record.data() + 12, static_cast<WORD>(data.size()));
    std::memcpy(record.data() + 16, data.data(), data.size());
    const STATUS begin = CopyCDUpdatedToRec(record.data(), SIG_CD_HOTSPOTBEGIN, static_cast<DWORD>(record.size()), context);
    if (begin) status = begin;
    context->link_open = 1;
    return begin ? begin : status;
}

// The hotspot's names from the matching entry of the attachment list, else from the
// link's own names.
STATUS WriteNamedHotspot(html_import_context *context, const attachment_info *entry, const std::string &name,
                         const std::string &shown) {
    if (entry)
        return WriteFileHotspotBegin(context, entry->stored_name,
                                     entry->display_name.empty() ? entry->stored_name : entry->display_name);
    return WriteFileHotspotBegin(context, ToLMBCS(context, name), ToLMBCS(context, shown));
}

attachment_info *AttachmentList(chunk_context *chunk) {
    TavixRTItem *item = zvgen::ContextItem(chunk);
    return item && item->priv ? item->priv->attachment_chain : nullptr;
}

// Detaches the export's icon attachment that an image source names ("<name>.icon.gif"
// after its last '/'); a source without '/' names none. Only an icon's name is taken, so
// that a source cannot name any other attachment of the note for removal.
void DetachIconAttachment(chunk_context *chunk, const html_import_context *context, const char *src, WORD csid) {
    const char *slash = std::strrchr(src, '/');
    if (!slash || !slash[1]) return;
    const size_t length = std::strlen(slash + 1), suffix = sizeof kIconSuffix - 1;
    if (length <= suffix || strcasecmp(slash + 1 + length - suffix, kIconSuffix) != 0) return;
    std::string name = ToLMBCS(context, slash + 1, csid);
    RemoveAttachmentByInternal(zvgen::ContextNote(chunk), name.data(), 0);
}

bool NamesIcon(const char *src) { return src && std::strlen(src) > 9 && stristr(src, kIconSuffix); }

// The image an attachment link shows: the attachment-image flag is set, its alt may give
// the shown name (while `keep` says the shown name is still to be given) and an icon
// source is detached. Reading ends after the second attribute so used.
void ReadLinkImage(chunk_context *chunk, html_import_context *context, Node *image, std::string *shown,
                   bool (*keep)(const std::string &shown, const std::string &name), const std::string &name,
                   WORD iconCsid) {
    context->attachment_image = 1;
    int used = 0;
    for (AttVal *a = image->attributes; a && used < 2; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (strcasecmp(a->attribute, "alt") == 0 && a->value[0]) {
            if (keep(*shown, name)) *shown = Cut(a->value);
            ++used;
        } else if (strcasecmp(a->attribute, "src") == 0 && NamesIcon(a->value)) {
            DetachIconAttachment(chunk, context, a->value, iconCsid);
            ++used;
        }
    }
}

std::string AfterFile(const std::string &href) {
    const char *file = stristr(href.c_str(), "$File/");
    return file ? std::string(file + 6) : std::string();
}

// The records of the built-in file icon, written through the import's record list.
STATUS CopyToImport(void *target, const BYTE *record, WORD signature, DWORD length) {
    return CopyCDUpdatedToRec(record, signature, length, static_cast<html_import_context *>(target));
}

STATUS WriteBuiltInIcon(html_import_context *context) {
    const std::vector<BYTE> gif = DefaultFileIconGif();
    record_output out{&CopyToImport, context};
    return GenerateCDRecordsFromGraphicBuffer(context->session, gif.data(), static_cast<DWORD>(gif.size()),
                                              IMAGE_TYPE_GIF, &out, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, 1);
}

void Resolution(const char *text, STATUS status = 0) {
    if (CheckDebugLevel() >= kResolveDebugLevel) AddInLogMessageText("%s", status, text);
}

// The resource document a view look-up finds for the link, and its attachment copied
// into the note being imported.
struct resource_lookup {
    DBHANDLE user_db = 0;     // the item's database opened for the process's user
    NOTEHANDLE document = 0;  // opened through it, so that its readers hold
    NOTEID id = 0;
    std::string received;     // the attachment's name in this note
    bool copied = false;      // the copy into this note succeeded
    ~resource_lookup() {
        if (document) NSFNoteClose(document);
        if (user_db) NSFDbClose(user_db);
    }
};

void LookUpResource(chunk_context *chunk, html_import_context *context, const std::string &href,
                    resource_lookup *found) {
    // The resource document is another note than the imported one: read (and perhaps
    // deleted) only when the caller allows other notes.
    if (!context->resolve_other_notes) return;
    const char *view = context->image_view;
    const char *at = stristr(href.c_str(), view);
    const char *file = stristr(href.c_str(), "$File");
    // The key stands between the '/' after the view name and the '/' before "$File".
    const char *keyStart = at ? at + std::strlen(view) + 1 : nullptr;
    const char *keyEnd = file ? file - 1 : nullptr;
    if (!keyStart || !keyEnd || keyStart >= keyEnd) {
        Resolution("Resolved as note id but error", ERR_NOT_FOUND);
        return;
    }
    const std::string key(keyStart, std::min<size_t>(static_cast<size_t>(keyEnd - keyStart), kKeyMax));
    TavixRTItem *item = zvgen::ContextItem(chunk);
    const DBHANDLE db = item ? item->db_handle : 0;
    ZADLsiSession *session = context->session;
    DHANDLE table = NULLHANDLE;
    if (session && session->priv) session->priv->view_collection = 0;
    const STATUS status = ViewSelection(session, db, view, key.c_str(), nullptr, &table, 0);
    if (session && session->priv && session->priv->view_collection) {
        NIFCloseCollection(session->priv->view_collection);
        session->priv->view_collection = 0;
    }
    if (status) {
        Resolution("Resolved as note id but error", status);
        if (table) IDDestroyTable(table);
        return;
    }
    Resolution("File Resolved as note id");
    NOTEID id = 0;
    if (!table || !IDScan(table, TRUE, &id)) {
        Resolution("Resolved as note id but no note id");
    } else if (ReopenDbForProcessUser(db, &found->user_db) == NOERROR &&
               OpenNoteForUser(found->user_db, nullptr, id, 0, &found->document) == NOERROR) {
        found->id = id;
        char first[256] = "";
        char received[256] = "";
        if (GetFirstFileAttachmentName(found->document, first) == NOERROR && first[0]) {
            found->copied = CopyAttachmentBackend(db, found->document, zvgen::ContextNote(chunk), first, received) ==
                            NOERROR;
            found->received = received;
            Resolution("Resolved to generate inline");
        }
    }
    if (table) IDDestroyTable(table);
}

}  // namespace

const mime_image_packet *ImageAttachmentFromPackets(const mime_image_packet *first, const char *name) {
    if (!name || !*name) return nullptr;
    for (const mime_image_packet *p = first; p; p = p->next) {
        if (!p->from_attachment) continue;
        if ((p->attachment_name && std::strcmp(p->attachment_name, name) == 0) ||
            (p->second_name && std::strcmp(p->second_name, name) == 0))
            return p;
    }
    return nullptr;
}

const mime_image_packet *ChunkImageParts(const chunk_context *chunk) {
    return chunk && chunk->chunk && chunk->chunk->priv ? chunk->chunk->priv->mime_images : nullptr;
}

STATUS ImportXPagesAttachmentLink(chunk_context *chunk, html_import_context *context, Node *element,
                                  const std::string &href) {
    const std::string name = href.substr(href.rfind('/') + 1);
    std::string shown;
    const char *title = FindAttrValuePtr(element, "title");
    if (title && std::strchr(title, '.')) shown = Cut(title);

    for (Node *n = element->content; n;) {
        if (NodeIsText(n) && n->next) {
            n = n->next;
            continue;
        }
        if (IsElementNamed(n, "img")) {
            ReadLinkImage(chunk, context, n, &shown, [](const std::string &s, const std::string &) { return s.empty(); },
                          name, 0);
            break;
        }
        n = n->content;
    }
    if (shown.empty()) shown = Cut(name);

    attachment_info *match = nullptr;
    for (attachment_info *e = AttachmentList(chunk); e; e = e->next) {
        if (strcasecmp(e->stored_name_converted.c_str(), name.c_str()) != 0) continue;
        if (e->display_name_converted.empty()) {
            e->display_name_converted = shown;
            e->display_name = LinkTextToLMBCS(shown, ImportCharset(context), ATTACHMENT_LINK_NAME_MAX + 1);
        }
        if (e->display_name_converted == shown) {
            match = e;
            break;
        }
    }
    if (match) match->flag = 1;
    return WriteNamedHotspot(context, match, name, shown);
}

STATUS ImportNoteAttachmentLink(chunk_context *chunk, html_import_context *context, Node *element,
                                const std::string &href) {
    const std::string name = AfterFile(href);
    std::string shown = Cut(name);
    context->attachment_image = 1;
    for (Node *n = element->content; n; n = n->content) {
        if (IsElementNamed(n, "img")) {
            ReadLinkImage(chunk, context, n, &shown,
                          [](const std::string &s, const std::string &full) { return full.compare(0, s.size(), s) == 0; },
                          name, NLS_CS_UTF8);
            break;
        }
        if (NodeIsText(n)) {
            const std::string text = LinkNodeText(context, n);
            if (!text.empty()) {
                shown = Cut(text);
                break;
            }
        }
    }

    attachment_info *match = nullptr;
    for (attachment_info *e = AttachmentList(chunk); e && !match; e = e->next) {
        if (strcasecmp(e->stored_name_converted.c_str(), name.c_str()) != 0) continue;
        const std::string &label = e->display_name_converted;
        if ((label.empty() && shown == name) || label == shown) match = e;
    }
    if (match) match->flag = 1;
    return WriteNamedHotspot(context, match, name, shown);
}

STATUS ImportResourceAttachmentLink(chunk_context *chunk, html_import_context *context, Node *element,
                                    const std::string &href) {
    resource_lookup found;
    LookUpResource(chunk, context, href, &found);

    std::string shown = Cut(AfterFile(href));
    bool image = false, viewIcon = false;
    for (Node *n = element->content; n; n = n->next ? n->next : n->content) {
        if (NodeIsText(n)) {
            const std::string text = LinkNodeText(context, n);
            if (!text.empty()) {
                shown = Cut(text);
                break;
            }
        } else if (IsElementNamed(n, "img")) {
            image = true;
            const char *src = FindAttrValuePtr(n, "src");
            viewIcon = src && stristr(src, kViewIcon);
            context->attachment_image = viewIcon ? 1 : 0;
        }
    }

    const std::string shownLMBCS = ToLMBCS(context, shown);
    STATUS status = WriteFileHotspotBegin(context, found.received, shownLMBCS);
    if (!image) {
        status = WriteBuiltInIcon(context);
    } else if (!viewIcon && found.document) {
        record_output out{&CopyToImport, context};
        TavixRTItem *item = zvgen::ContextItem(chunk);
        status = GenerateCDRecordsFromGraphicAttachment(context->session, item ? item->db_handle : 0, found.document,
                                                        kResourceIcon, IMAGE_TYPE_GIF, &out, 0, 0,
                                                        shownLMBCS.c_str(), nullptr, nullptr, nullptr, nullptr);
        NSFNoteClose(found.document);
        found.document = 0;
        // The resource document goes only when the caller asks for it, and only once its
        // attachment is safely in this note.
        if (found.copied && context->delete_image_notes && !context->preserve_image_notes) {
            const STATUS deleted = NSFNoteDelete(found.user_db, found.id, kDeleteFlags);
            if (deleted) {
                status = deleted;
                if (context->session)
                    OSLoadString(0, deleted, context->session->scratch2,
                                 static_cast<WORD>(std::min<size_t>(kStatusTextMax, ZV_SCRATCH_SIZE)));
            }
        }
    }
    return status;
}
