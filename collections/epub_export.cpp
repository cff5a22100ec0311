// The EPUB book of a collection: every document of the collection rendered as one XHTML
// page of an EPUB 3 package that is written straight to its file, with the front and end
// pages, the images and attached files of the pages, the package document, the tables of
// contents, a title page with its cover, the icons and the image resources.
//
// The export works on its own copy of the caller's options (a page's colour is added to
// that copy alone, and each page starts without the colour and form of the one before),
// restores GlobalSuppressMessages, which every item it renders sets, and leaves no file
// behind when the package cannot be written whole.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "collections/collection_log.h"
#include "collections/combined_export.h"
#include "collections/epub_book.h"
#include "collections/export_support.h"
#include "render/html/epub_links.h"
#include "render/html/rules_anchors.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/records/canonical.h"
#include "toolkit/encode/image_resource.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/records/colors.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/compound.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

using zvcollections::AddTextToBook;
using zvcollections::AddToBook;
using zvcollections::Compound;
using zvcollections::FormMode;
using zvcollections::HasPage;
using zvcollections::LeftOutUnread;
using zvcollections::ItemText;
using zvcollections::NumberValue;
using zvcollections::OpenNote;
using zvcollections::Option;
using zvcollections::PostAndLog;
using zvcollections::PostRenderWithForm;
using zvcollections::SuppressGuard;
using zvcollections::TitleOf;

namespace {

constexpr char kDefaultFile[] = "export.epub";
constexpr char kPageFolder[] = "EPUB/xhtml/";
constexpr char kBookFolder[] = "EPUB/";
constexpr size_t kFormMax = 131;           // characters of a document's "Form" item
constexpr DWORD kTrimEvery = 100;          // documents between two trims of the session pool
constexpr DWORD kTrimCutOff = 4096;
constexpr WORD kPackageFailed = 257;
constexpr WORD kNothingRendered = 546;  // no document of the collection got a page

const char *const kRefused[] = {".mht", ".eml", ".json", ".csv", ".htm", ".html", nullptr};
constexpr char kRefusedMessage[] = "ORVIN: Invalid extension '%s' for EPUB file. Should be '.epub'";

std::string UnidKey(const UNIVERSALNOTEID &unid) {
    return std::string(reinterpret_cast<const char *>(&unid), sizeof unid);
}

// A document of the book: its database and UNID.
std::string DocumentKey(DBHANDLE db, const UNIVERSALNOTEID &unid) {
    return zvfiles::OutputNames::DatabaseName(db) + '\n' + UnidKey(unid);
}

bool HasFilePart(const UNIVERSALNOTEID &unid) {
    static const TIMEDATE kZero{};
    return std::memcmp(&unid.File, &kZero, sizeof kZero) != 0;
}

// The collection's RunningBook while the export runs.
class RunningBookGuard {
public:
    RunningBookGuard(TavixCollection *c, epub_book *b) : c_(c), saved_(c->RunningBook) { c->RunningBook = b; }
    ~RunningBookGuard() { c_->RunningBook = saved_; }
    RunningBookGuard(const RunningBookGuard &) = delete;
    RunningBookGuard &operator=(const RunningBookGuard &) = delete;

private:
    TavixCollection *c_;
    epub_book *saved_;
};

// Readies an item for its render: its messages, the chunk, the pictures, the records.
void PrepareItem(TavixRTItem *item) {
    zvcollections::SuppressItemMessages(item);
    if (TavixRTChunk *chunk = EnsureDefaultChunk(item)) chunk->ConvertBitmaps("");
    PrepareItemRecords(item);
}

// The options of one page: the export's copy, with the page's colour when it is one of
// seven characters other than white.
std::string PageOptions(const epub_book &b, const char *color) {
    if (std::strlen(color) == 7 && strcasecmp(color, "#ffffff") != 0)
        return b.options + zvcollections::PropertyPair("bgcolor=", color);
    return b.options;
}

// The colour of an item's note: its form's paper colour when it holds a form ("$Info"),
// else its own.
void NoteColor(NOTEHANDLE note, char *color) {
    if (NSFItemIsPresent(note, "$Info", 5))
        GetBackgroundFormColor(note, color, COLL_COLOR_SIZE);
    else
        GetBackgroundColor(note, color);
}

// The extension of a cover by the first of ".jp", ".png" and ".gif" its name holds
// (without regard to case); "" for none.
std::string CoverKind(const std::string &name) {
    if (strcasestr(name.c_str(), ".jp")) return ".jpg";
    if (strcasestr(name.c_str(), ".png")) return ".png";
    if (strcasestr(name.c_str(), ".gif")) return ".gif";
    return std::string();
}

// ---- Options ----

void ReadTocOptions(epub_book &b) {
    TavixCollection *c = b.collection;
    std::string value;
    b.toc_threshold = zvcollections::IncludeTocThreshold(b.options, c->DocCount);
    if (b.toc_threshold && Option(b.options, "TOCPositionAfter=", &value))
        b.toc_position = static_cast<WORD>(NumberValue(value));
    if (Option(b.options, "Expand=", &value)) b.expand = static_cast<WORD>(NumberValue(value));
    if (!b.expand) b.expand = 1;
    if (b.toc_threshold && Option(b.options, "Threadmap=", &value)) b.threadmap = strcasecmp(value.c_str(), "No") != 0;
}

void ReadPageOptions(epub_book &b) {
    std::string value;
    if (Option(b.options, "ReportInterval=", &value))
        b.report_interval = static_cast<DWORD>(NumberValue(value));
    if (b.toc_threshold && Option(b.options, "UseTheme=", &value)) b.themed = !value.empty();
    switch (zvcollections::ReadRenderWithForm(b.collection, b.options)) {
    case FormMode::No: b.render_with_form = false; break;
    case FormMode::Exact: b.exact_form = true; break;
    default: break;
    }
    EPubOptionText(b.session, b.options.c_str(), "TitlePage=", &b.title_page);
    if (EPubOptionText(b.session, b.options.c_str(), "TOCTitle=", &value)) b.toc_title = value;
}

// ---- The pages of the documents ----

// Which documents get a page: document entries of a document in a database the
// collection can open, each document once. The renderer's links to other documents of
// the book lead to these pages.
void PlanPages(epub_book &b) {
    TavixCollection *c = b.collection;
    std::unordered_map<std::string, std::string> pageOf;  // by document
    for (const tavix_collection *e = c->EntryHead; e; e = e->next) {
        if (!(e->flags & COLL_DOCUMENT) || (e->flags & COLL_VIEW_CURSOR) || !HasFilePart(e->link.Note)) continue;
        if (!c->GetAvailableDatabase(&e->link.File, 1) || !c->DatabaseHandles[c->CurrentSlot]) continue;
        const DBHANDLE db = c->DatabaseHandles[c->CurrentSlot];
        const std::string key = DocumentKey(db, e->link.Note);
        if (const auto known = pageOf.find(key); known != pageOf.end()) {
            b.page_files.emplace(e, known->second);
            continue;
        }
        NOTEID id = 0;
        if (NSFDbGetNoteInfoByUNID(db, &e->link.Note, &id, nullptr, nullptr, nullptr) != NOERROR) continue;
        // The page takes the document's stem, the first document of a UNID the UNID.
        const std::string unid = zvcollections::UnidText(e->link.Note);
        const std::string page =
            b.zip->names.Give("page\n" + key, kPageFolder + b.zip->names.Stem(db, unid) + ".xhtml");
        if (page.empty()) continue;
        pageOf.emplace(key, page.substr(std::strlen(kPageFolder)));
        b.page_files.emplace(e, page.substr(std::strlen(kPageFolder)));
        b.planned.insert(key);
        b.planned_unids.insert(UnidKey(e->link.Note));
        b.page_entries.emplace(page, e);
    }
}

// An anchor record of a stored item: its name, under the key the renderer finds it by.
STATUS CollectAnchor(const BYTE *record, WORD signature, DWORD length, void *state) {
    DWORD native = 0;
    if (signature != SIG_CD_ANCHOR || !CanonicalNativeLength(signature, record, length, &native)) return NOERROR;
    std::vector<BYTE> form(native);
    ConvertFromCanonicalInto(signature, record, length, form.data());
    static_cast<std::unordered_set<std::string> *>(state)->insert(
        EPubAnchorKey(AnchorRecordName(form.data(), native)));
    return NOERROR;
}

// The anchor names of an entry's document, read from the item its page is rendered from
// ("BodyEpub" or "Body"; through a form, the form shows the document's "Body") without
// loading it. The collection's database slot stays the one the render works in.
std::unordered_set<std::string> DocumentAnchors(epub_book &b, const tavix_collection *e) {
    std::unordered_set<std::string> names;
    TavixCollection *c = b.collection;
    const WORD slot = c->CurrentSlot;
    const DBHANDLE db = c->GetAvailableDatabase(&e->link.File, 0) ? c->DatabaseHandles[c->CurrentSlot] : NULLHANDLE;
    c->CurrentSlot = slot;
    OpenNote note;
    if (!db || NSFNoteOpenByUNID(db, &e->link.Note, 0, note.out()) != NOERROR) return names;
    const bool own = !b.render_with_form &&
                     NSFItemInfo(note.get(), "BodyEpub", 8, nullptr, nullptr, nullptr, nullptr) == NOERROR;
    const stored_walk walk{b.session, note.get(), own ? "BodyEpub" : "Body", nullptr, 1, nullptr};
    WalkStoredRecords(&walk, CollectAnchor, &names);
    return names;
}

// The attached files written beside a document's page (the entries under its folder written
// since the last look), for the manifest.
void NoteAttachedFiles(epub_book &b, const std::string &folder) {
    const zip_item_storage *e = b.entries_seen ? b.entries_seen->next : b.zip->entries;
    for (; e; e = e->next) {
        b.entries_seen = e;
        if (std::strncmp(e->name, folder.c_str(), folder.size()) == 0) b.attached_files.push_back(e->name);
    }
}

// The image resources of a front or end page, from the item's own database, under the
// entries the book's table gives them, as the page names them ("imageres/<name>"); each
// resource once.
void AddOwnResources(epub_book &b, TavixRTItem *item, _Image_Offset_Info *resources) {
    for (_Image_Offset_Info *n = resources; n; n = n->next) {
        if (!n->resource) continue;
        const std::string name = EPubFileName(n->name);
        if (!EPubPlainName(name.c_str()) || name.size() > IMAGE_LIST_NAME_MAX) continue;
        bool listed = false;
        _Image_Offset_Info **end = &b.images;
        for (; *end; end = &(*end)->next)
            listed |= (*end)->resource && (*end)->tag == 0 && strcasecmp((*end)->name, n->name) == 0;
        const std::string entry = kBookFolder + b.resources.Entry(0, name);
        if (listed || b.zip->FindEntry(entry)) continue;  // each entry once
        if (TavixAddImageResourceToZipFile(b.session, b.zip, entry.c_str(), item->server_name, item->database_path,
                                           n->name))
            continue;
        auto *node = new _Image_Offset_Info{};
        std::memcpy(node->name, n->name, sizeof node->name);
        node->resource = 1;
        *end = node;
    }
}

// The front or end page (connected items only).
void WriteItemPage(epub_book &b, TavixRTItem *item, const char *entry) {
    PrepareItem(item);
    _Image_Offset_Info *resources = nullptr;
    ListRTImages(item, &resources, 0);
    ORIGINATORID origin{};
    EPubAddItemImages(item, b.zip, kBookFolder, 0, &b.images, &origin);
    const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
    if (!HasFilePart(UNIVERSALNOTEID{origin.File, origin.Note})) NSFNoteGetInfo(note, _NOTE_OID, &origin);
    char color[COLL_COLOR_SIZE] = "";
    if (item->Handle) NoteColor(item->Handle, color);
    const std::string options = PageOptions(b, color);
    if (TavixRTChunk *chunk = item->default_chunk)
        chunk->GenerateHTMLToEPub(b.zip, entry, options.c_str(), 0, nullptr, nullptr, b.collection, nullptr, b.links,
                                  &b.section, nullptr, &origin, 0, &b.resources);
    EPubAddAttachmentIcons(item, b.zip, kPageFolder, EPubUnidText(origin), 0, &b.images);
    AddOwnResources(b, item, resources);
    FreeImageList(resources);
}

// Where the next node of the image list goes, sought from the last node found before, so
// that no document walks the list from its head.
_Image_Offset_Info **ImagesEnd(epub_book &b) {
    _Image_Offset_Info **end = b.images_last ? &b.images_last->next : &b.images;
    for (; *end; end = &(*end)->next) b.images_last = *end;
    return end;
}

// The progress message and the pool's trim after each opened document.
void Progress(epub_book &b) {
    TavixCollection *c = b.collection;
    ++b.rendered;
    if (b.report_interval && (b.rendered % b.report_interval == 0 || b.rendered == c->DocCount)) {
        char text[128];
        std::snprintf(text, sizeof text, "%ld of %ld rendered to EPUB", static_cast<long>(b.rendered),
                      static_cast<long>(c->DocCount));
        PostAndLog(text);
    }
    if (b.rendered % kTrimEvery == 0) TavixFreeUpExcess(b.session, 0, kTrimCutOff);
}

// The platform's rendering of the document through its render form into a new note's
// "Body"; the item is bound to it. False when a step fails (the entry gets no page).
bool RenderThroughForm(epub_book &b, const tavix_collection *e, NOTEHANDLE document, OpenNote &output,
                       TavixRTItem *item, char *color) {
    TavixCollection *c = b.collection;
    if (NSFNoteCreate(c->DatabaseHandles[c->CurrentSlot], output.out()) != NOERROR) return false;
    const std::string title = TitleOf(e);
    Compound compound;
    if (STATUS status = compound.Create(output.get())) {
        PostRenderWithForm(title, status);
        return false;
    }
    const std::string form = ItemText(document, "Form", kFormMax);
    NOTEHANDLE formNote = NULLHANDLE;
    if (!form.empty() || (c->RenderWithForm && *c->RenderWithForm))
        formNote = c->RenderFormHandle(form.c_str(), b.exact_form ? "" : "-EPUB", color);
    if (STATUS status = CompoundTextAddRenderedNote(compound.get(), document, formNote, 0)) {
        PostRenderWithForm(title, status);
        return false;
    }
    if (compound.Close() != NOERROR) return false;
    item->ConnectBackend(output.get(), "Body", 1);
    item->evaluation_note = document;
    return true;
}

// One document's page (steps 7.1 to 7.5).
void WriteDocument(epub_book &b, const tavix_collection *e) {
    TavixCollection *c = b.collection;
    if (!c->GetAvailableDatabase(&e->link.File, 1) || !c->DatabaseHandles[c->CurrentSlot]) return;
    const DBHANDLE db = c->DatabaseHandles[c->CurrentSlot];
    const std::string key = DocumentKey(db, e->link.Note);
    if (!b.planned.count(key) || b.written.count(key)) return;
    OpenNote document;
    if (const STATUS opened = NSFNoteOpenByUNID(db, &e->link.Note, 0, document.out())) {
        const STATUS lost = LeftOutUnread(b.session, "Document " + zvcollections::UnidText(e->link.Note), "EPUB file",
                                          opened);
        if (lost && !b.unread) b.unread = lost;
        return;
    }
    Progress(b);

    // Each document starts without the form and the colour of the one before.
    char color[COLL_COLOR_SIZE] = "";
    OpenNote output;
    TavixRTItem item(b.session);
    if (b.render_with_form) {
        if (!RenderThroughForm(b, e, document.get(), output, &item, color)) return;
    } else {
        const bool own = NSFItemInfo(document.get(), "BodyEpub", 8, nullptr, nullptr, nullptr, nullptr) == NOERROR;
        const char *name = own ? "BodyEpub" : "Body";
        item.ConnectBackend(document.get(), name, 1);
    }
    if (!item.IsConnected || !item.default_chunk) return;

    PrepareItem(&item);
    c->RaiseActOnResult(&item);
    ListRTImages(&item, &b.images, static_cast<WORD>(c->CurrentSlot + 1));
    if (!b.links[0]) {
        TavixRTChunk *doclink = item.DefineChunk("Doclink 1");
        if (doclink && doclink->Exists())
            for (LONG &flag : b.links) flag = 1;
        delete doclink;
    }
    ORIGINATORID origin{};
    EPubAddItemImages(&item, b.zip, kBookFolder, c->CurrentSlot, ImagesEnd(b), &origin);
    if (HasFilePart(UNIVERSALNOTEID{origin.File, origin.Note})) b.identifier = EPubUnidText(origin);
    const std::string unid = zvcollections::UnidText(e->link.Note);
    // The document's files go into the folder of its stem.
    const std::string folder = kPageFolder + b.zip->names.Stem(db, unid);
    item.default_chunk->AddAttachmentsToZip(b.zip, folder.c_str());
    NoteAttachedFiles(b, folder + "/");
    const std::string entry = kPageFolder + zvcollections::PageFile(b, e);
    const std::string options = PageOptions(b, color);
    item.default_chunk->GenerateHTMLToEPub(b.zip, entry.c_str(), options.c_str(), 0, nullptr, nullptr, c, nullptr,
                                           b.links, &b.section, nullptr, &origin,
                                           static_cast<WORD>(c->CurrentSlot + 1), &b.resources);
    EPubAddAttachmentIcons(&item, b.zip, kPageFolder, unid, c->CurrentSlot, ImagesEnd(b));
    b.written.insert(key);
    b.pages.insert(e);
}

// ---- The fixed files ----

// Whether a cover can be written, settled before the title page: CoverImg= names a file
// of a known kind that opens and is not empty; else CoverImgRes= names an image resource
// of the first database.
void SettleCover(epub_book &b) {
    std::string file, resource;
    Option(b.options, "CoverImg=", &file);
    Option(b.options, "CoverImgRes=", &resource);
    const std::string kind = CoverKind(file);
    struct stat st {};
    if (!kind.empty()) {
        // A name that finds no file (a typing error), or finds a folder or an empty file,
        // leaves the book without the cover; a file the system failed to read fails the
        // book's status.
        auto cause = [](int error) {
            const bool missing = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
            return missing ? static_cast<STATUS>(ERR_NOEXIST) : OSStatusFromErrno(error);
        };
        STATUS why = ERR_NOEXIST;
        if (stat(file.c_str(), &st) != 0) {
            why = cause(errno);
        } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
            if (std::FILE *f = OpenInputFile(file.c_str())) {
                std::fclose(f);
                b.cover_extension = kind;
                b.cover_file = file;
                b.cover_alt = EPubMarkupText(b.session, file.c_str(), file.size());
                return;
            }
            why = cause(errno);
        }
        if (const STATUS lost = LeftOutUnread(b.session, "The cover " + file, "EPUB file", why); lost && !b.unread)
            b.unread = lost;
    }
    TavixCollection *c = b.collection;
    if (resource.empty() || !c->DatabasePaths[0]) return;
    LoadedResource loaded(b.session);
    const STATUS read = loaded.LoadFromPath(c->ServerNames[0] ? c->ServerNames[0] : "", c->DatabasePaths[0],
                                            resource.c_str(), IMAGE_RESOURCE_PATTERN, IMAGE_RESOURCE_ITEM);
    const record_storage *header = read ? nullptr : loaded.First(SIG_CD_IMAGEHEADER);
    if (!header || !header->next || header->next->signature != SIG_CD_IMAGESEGMENT) {
        const STATUS lost =
            LeftOutUnread(b.session, "The cover image resource " + resource, "EPUB file", read ? read : ERR_NOT_FOUND);
        if (lost && !b.unread) b.unread = lost;
        return;
    }
    std::string extension = CoverKind(resource);
    if (extension.empty()) {
        // A name that does not say the kind: the picture's own.
        const WORD type = NodeWord(header, offsetof(CDIMAGEHEADER, ImageType));
        extension = type == CDIMAGETYPE_JPEG ? ".jpg" : type == CDIMAGETYPE_PNG ? ".png" : ".gif";
    }
    b.cover_extension = extension;
    b.cover_resource = resource;
    b.cover_alt = EPubMarkupText(b.session, resource.c_str(), resource.size());
}

std::string TitlePage(const epub_book &b) {
    std::string s;
    auto line = [&s](const std::string &text) { s += text + "\r\n"; };
    line("<?xml version='1.0' encoding='utf-8'?>");
    line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">");
    line("    <head>");
    line("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
    line("        <title>" + b.title_page + "</title>");
    line("        <style type=\"text/css\" title=\"override_css\">");
    line("            @page {padding: 0pt; margin:0pt}");
    line("            body { text-align: center; padding:0pt; margin: 0pt; }");
    line("            div { margin: 0pt; padding: 0pt; text-align: center; }");
    line("        </style>");
    line("    </head>");
    line("    <body>");
    line("        <div style='text-align:center;'>");
    if (!b.cover_extension.empty())
        line("            <img src=\"../images/cover" + b.cover_extension + "\" alt=\"" + b.cover_alt +
             "\" style=\"height: 100%\"/>");
    line("            <br /><br /><span style=\"text-size: 1.4em;\"><b>" + b.title_page + "</b></span><br /><br />");
    line("        </div>");
    line("    </body>");
    line("</html>");
    return s;
}

// Resources that cannot be written (a name that would leave its folder, a slot without a
// database, no image in it) are taken off the list before the package document lists it,
// and so is a second node of a resource already listed. Each resource keeps the entry the
// book's table gave it when a page named it (names that differ only in a blank and a '_'
// are numbered apart there).
void SettleResources(epub_book &b) {
    TavixCollection *c = b.collection;
    std::unordered_set<std::string> paths;
    for (_Image_Offset_Info **link = &b.images; *link;) {
        _Image_Offset_Info *n = *link;
        bool keep = true;
        if (n->resource && n->tag > 0) {
            const WORD slot = static_cast<WORD>(n->tag - 1);
            const std::string name = EPubFileName(n->name);
            keep = slot <= COLL_MAX_DATABASES && c->DatabasePaths[slot] && EPubPlainName(name.c_str()) &&
                   name.size() <= IMAGE_LIST_NAME_MAX && paths.insert(b.resources.Entry(n->tag, name)).second;
            if (keep) {
                zipstorage scratch(b.session);
                STATUS read = TavixStartZip(&scratch, 0, nullptr) == 0 ? NOERROR : ERR_MEMORY;
                if (!read)
                    read = TavixAddImageResourceToZipFile(b.session, &scratch, "resource",
                                                          c->ServerNames[slot] ? c->ServerNames[slot] : "",
                                                          c->DatabasePaths[slot], n->name);
                TavixStopZip(&scratch);
                keep = read == NOERROR;
                if (!keep) {
                    const STATUS lost =
                        LeftOutUnread(b.session, "The image resource " + std::string(n->name), "EPUB file", read);
                    if (lost && !b.unread) b.unread = lost;
                }
            }
        }
        if (keep) {
            link = &n->next;
        } else {
            *link = n->next;
            n->next = nullptr;
            FreeImageList(n);
        }
    }
}

// Step 11: the cover, the icons and the image resources.
void WriteImagesAndIcons(epub_book &b) {
    TavixCollection *c = b.collection;
    if (!b.cover_extension.empty()) {
        const std::string entry = std::string(kBookFolder) + "images/cover" + b.cover_extension;
        if (!b.cover_file.empty()) {
            TavixAddFromGraphicFileToZipFile(b.session, b.zip, entry.c_str(), b.cover_file.c_str());
        } else {
            TavixAddImageResourceToZipFile(b.session, b.zip, entry.c_str(), c->ServerNames[0] ? c->ServerNames[0] : "",
                                           c->DatabasePaths[0], b.cover_resource.c_str());
        }
    }
    for (int i = 0; i < 4; ++i)
        if (b.links[i]) EPubAddIcon(b.session, b.zip, kBookFolder, static_cast<EPubIcon>(EPUB_ICON_DOCLINK + i));
    if (b.threadmap) EPubAddIcon(b.session, b.zip, kBookFolder, EPUB_ICON_TOC);
    EPubAddIcon(b.session, b.zip, kBookFolder, EPUB_ICON_BROKENLINK);
    if (b.section) EPubAddIcon(b.session, b.zip, kBookFolder, EPUB_ICON_COLLAPSE);
    if (b.themed) {
        EPubAddIcon(b.session, b.zip, kBookFolder, EPUB_ICON_TITLEBAR_LEFT);
        EPubAddIcon(b.session, b.zip, kBookFolder, EPUB_ICON_TITLEBAR_GRADIENT);
    }
    for (const _Image_Offset_Info *n = b.images; n; n = n->next) {
        if (!n->resource || n->tag == 0) continue;
        const WORD slot = static_cast<WORD>(n->tag - 1);
        const std::string entry = kBookFolder + b.resources.Entry(n->tag, EPubFileName(n->name));
        TavixAddImageResourceToZipFile(b.session, b.zip, entry.c_str(), c->ServerNames[slot] ? c->ServerNames[slot] : "",
                                       c->DatabasePaths[slot], n->name);
    }
}

// Closes the archive; false when anything of the package was not written.
bool FinishArchive(epub_book &b) {
    zipstorage *zip = b.zip;
    // An entry any writer failed to add (an attachment, a picture, a page) fails the book.
    if (!b.failure && zip->add_failure) {
        b.failure = zip->add_failure;
        b.failed_entry = zip->failed_entry;
    }
    bool written = !b.failure;
    if (zip->file && std::ferror(zip->file)) written = false;
    TavixStopZip(zip);
    if (zip->error || zip->io_error) written = false;
    if (zip->io_error && !b.io_error) b.io_error = zip->io_error;
    return written;
}

// A package that was not written whole: the status, a log line, and no file left. A write
// the file system refused (a full disk) is named as the other exports name it.
void PackageFailed(epub_book &b, zvfiles::WholeFile &book) {
    std::string line = std::string(b.session->product_name) + ": Unable to write the EPUB file " + b.file;
    STATUS status = kPackageFailed;
    if (b.io_error) {
        line += " (" + zvfiles::WriteErrorText(b.io_error) + ")";
        status = ERR_IO;
    } else if (!b.failed_entry.empty()) {
        line += " (entry " + b.failed_entry + ", zip status " + std::to_string(b.failure) + ")";
    }
    AddInLogMessageText("%s", status, line.substr(0, 1023).c_str());
    b.collection->LastStatus = b.io_error ? OSStatusFromErrno(b.io_error) : status;
    book.Discard();
}

// Steps 6 to 13 on an open first database.
void WriteBook(epub_book &b, TavixRTItem *front, TavixRTItem *end) {
    TavixCollection *c = b.collection;
    // The book is written under a temporary name and renamed into place when complete, so
    // that a run killed meanwhile leaves no cut book under its name; what such a run left
    // beside it (a hidden temporary) goes first.
    const size_t slash = b.file.rfind('/');
    zvfiles::RemoveLeftovers(slash == std::string::npos ? "." : b.file.substr(0, slash ? slash : 1), false);
    zvfiles::WholeFile book;
    zipstorage zip(b.session);
    b.zip = &zip;
    b.buffer.reserve(EPUB_BUFFER_SIZE);
    // A book whose temporary cannot be made fails with the cause, never written in place.
    if (const int error = book.Begin(b.file)) b.io_error = error;
    if (b.io_error || TavixStartZipInto(&zip, &book) != 0) {
        b.failure = -1;
        PackageFailed(b, book);
        return;
    }
    AddToBook(b, EPUB_MIMETYPE_ENTRY, EPUB_MIMETYPE, sizeof EPUB_MIMETYPE - 1, 1, 1, 1);
    PlanPages(b);

    // Front and end pages.
    if (front && front->IsConnected) {
        WriteItemPage(b, front, "EPUB/xhtml/FrontPages.xhtml");
        b.front = true;
    }
    if (end && end->IsConnected) {
        WriteItemPage(b, end, "EPUB/xhtml/EndPages.xhtml");
        b.end = true;
    }

    // The documents.
    if (c->EntryHead) b.identifier = zvcollections::UnidText(c->EntryHead->link.Note);
    for (const tavix_collection *e = c->EntryHead; e; e = e->next) WriteDocument(b, e);
    if (b.pages.empty()) {
        // A book without a document page has nothing its navigation could list, which no
        // reader takes: the export fails and leaves no file.
        FinishArchive(b);
        const std::string line = std::string(b.session->product_name) +
                                 ": No document of the collection could be rendered to the EPUB file " + b.file;
        PostAndLog(line.substr(0, 1023).c_str(), kNothingRendered);
        c->LastStatus = kNothingRendered;
        book.Discard();
        b.zip = nullptr;
        return;
    }
    for (const tavix_collection *e = c->EntryHead; e; e = e->next)
        if (HasPage(b, e)) {
            b.base_level = e->indent_level;
            break;
        }

    // The fixed files, the package document and the tables of contents.
    AddTextToBook(b, EPUB_CONTAINER_ENTRY, EPubContainerFile("EPUB/content.opf"));
    AddTextToBook(b, "EPUB/css/stylesheet.css", EPubStylesheet());
    SettleCover(b);
    if (!b.title_page.empty()) AddTextToBook(b, "EPUB/xhtml/titlepage.xhtml", TitlePage(b));
    SettleResources(b);
    zvcollections::WritePackageDocument(b);
    if (b.toc_threshold) zvcollections::WriteContentsPages(b);
    zvcollections::WriteNavigationDocument(b);
    WriteImagesAndIcons(b);
    zvcollections::WriteNavigationControlFile(b);

    if (FinishArchive(b)) {
        if (const int error = book.Commit()) {
            b.io_error = error;
            PackageFailed(b, book);
        } else if (b.unread) {
            // The book is written with what could be read; what the system failed to read
            // fails the export.
            c->LastStatus = b.unread;
        }
    } else {
        PackageFailed(b, book);
    }
    b.zip = nullptr;
}

}  // namespace

namespace zvcollections {

bool AddToBook(epub_book &b, const char *entry, const void *bytes, DWORD count, int open, int close, int store) {
    static const BYTE kNothing = 0;
    const int status = TavixAddToZipFile(b.zip, entry, bytes ? bytes : &kNothing, count, open, close, store);
    if (status && !b.failure) {
        b.failure = status;
        b.failed_entry = entry ? entry : "";
    }
    return status == 0;
}

EPubEntryText::EPubEntryText(epub_book &b, const char *entry) : book_(b), entry_(entry) { book_.buffer.clear(); }

EPubEntryText::~EPubEntryText() { Finish(); }

void EPubEntryText::Line(const std::string &text) {
    book_.buffer += text;
    book_.buffer += "\r\n";
    if (book_.buffer.size() <= EPUB_FLUSH_AT) return;
    AddToBook(book_, entry_.c_str(), book_.buffer.data(), static_cast<DWORD>(book_.buffer.size()), !opened_, 0, 0);
    opened_ = true;
    book_.buffer.clear();
}

void EPubEntryText::Finish() {
    if (finished_) return;
    finished_ = true;
    AddToBook(book_, entry_.c_str(), book_.buffer.data(), static_cast<DWORD>(book_.buffer.size()), !opened_, 1, 0);
    book_.buffer.clear();
}

bool BookHasPage(const epub_book &b, const UNIVERSALNOTEID &unid) { return b.planned_unids.count(UnidKey(unid)) != 0; }

int BookPage(epub_book &b, const char *entry, const char *anchor) {
    const auto page = entry ? b.page_entries.find(entry) : b.page_entries.end();
    if (page == b.page_entries.end()) return -1;
    if (!anchor || !*anchor) return 1;
    const std::string key = page->first;
    auto names = b.page_anchors.find(key);
    if (names == b.page_anchors.end()) names = b.page_anchors.emplace(key, DocumentAnchors(b, page->second)).first;
    return names->second.count(anchor) ? 1 : 0;
}

}  // namespace zvcollections

void TavixCollection::SaveAsEPubInternal(const char *fileName, const char *, const char *options, WORD length,
                                         CollectionQueryLinkDataProc queryLinkData, TavixRTItem *front,
                                         TavixRTItem *end) {
    // Step 1.
    if (!Session || !Session->ready) {
        LastToolkitStatus = zvcollections::kSessionNotReady;
        LastStatus = zvcollections::kNotReady;
        return;
    }
    SuppressGuard suppressed;
    epub_book b;
    b.collection = this;
    b.session = Session;
    // Step 2: the path (the session's temporary directory without one) and the export's
    // own copy of the options.
    b.file = fileName && *fileName ? std::string(fileName) : std::string(temp_directory) + kDefaultFile;
    if (options) b.options.assign(options, length ? strnlen(options, length) : std::strlen(options));
    if (queryLinkData) QueryLinkData = queryLinkData;

    // Steps 3 and 4. Options that title, categorise or sort the collection apply whatever
    // titles its entries have (from an earlier export, say); without them a collection keeps
    // the titles and the order it has (a caller's own SortCollection holds), and one without
    // titles is titled.
    bool retitle = false;
    std::string value;
    for (const char *key : {"Title=", "Category1=", "Category2=", "Sort=", "TitleSort=", "Cat1Sort=", "Cat2Sort="})
        retitle = retitle || Option(b.options, key, &value);
    if (EntryHead && (retitle || (TitleOf(EntryHead).empty() && TitleOf(EntryTail).empty())))
        SortCollection(nullptr, nullptr, nullptr, b.options.c_str());
    ReadTocOptions(b);
    // Step 5.
    if (!EntryHead || !GetAvailableDatabase(&EntryHead->link.File, 1) || !DatabaseHandles[CurrentSlot]) return;
    ReadPageOptions(b);

    RunningBookGuard running(this, &b);
    WriteBook(b, front, end);
    // Step 13.
    CloseAllDatabases();
    FreeImageList(b.images);
    b.images = nullptr;
    TavixFreeUpExcess(Session, 1, kTrimCutOff);
}

void TavixCollection::ExportToEPub(const char *fileName, const char *spare, const char *options, WORD length,
                                   CollectionQueryLinkDataProc queryLinkData, TavixRTItem *front, TavixRTItem *end) {
    if (zvcollections::RefusedExtension(this, fileName, kRefused, kRefusedMessage)) return;
    SaveAsEPubInternal(fileName, spare, options, length, queryLinkData, front, end);
}
