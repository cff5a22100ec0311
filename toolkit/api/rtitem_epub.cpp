// The item's EPUB export: one rich-text item written as a small EPUB 2 book, and the Base64
// text of one of its images for callers that build such pages themselves.
//
// The book is built in memory and saved at the end:
//   mimetype                       stored, first
//   META-INF/container.xml         names content.opf
//   stylesheet.css, titlepage.xhtml
//   images/<UNID>-<item><offset>   the item's JPEG, GIF and PNG images
//   imageres/<name>                the image resources its pictures name
//   xhtml/<UNID>.html              the item, rendered by the renderer's EPUB form
//   xhtml/<UNID>/<name>.gif        the icons of its attached files
//   icons/<name>.gif               the link icons the page shows, the broken-link icon
//                                  when it holds links
//   content.opf, toc.ncx           written last, so that the manifest lists every file
//                                  the page refers to
// Every text from the options and the note is escaped once for markup. The outcome is
// left in last_error and last_status: 20014 with 263 (no records), with the platform's
// status (no work buffer), with 257 (no chunk to render, or the book not made) or with the
// platform's status of the system's failure that kept the book from being saved
// (OSStatusFromErrno); no book is written then, and an earlier file of its name stays as it
// was.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/api/epub_package.h"
#include "toolkit/api/item_export.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr char kDefaultFile[] = "export.epub";
constexpr char kActOnTextCache[] = "ActOnText";
constexpr char kNavPointId[] = "cc58dae4-df40-4062-90bd-113bd1154bd4";
constexpr WORD kExportFailed = 20014;
constexpr WORD kNoRecords = 263;
constexpr WORD kBase64Mode = 2;
constexpr DWORD kBase64Breaks = 1;

const char *const kEnd = "\r\n";

// The options as one NUL-terminated text (the caller's may run past length).
std::string OptionsText(const char *properties, WORD length) {
    if (!properties) return std::string();
    return std::string(properties, length ? strnlen(properties, length) : std::strlen(properties));
}

// "EvalHandle=": the evaluation note when it names an open note, else none.
NOTEHANDLE EvaluationNoteOption(const std::string &options) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (options.empty() || !ExtractProperty(options.c_str(), "EvalHandle=", value)) return 0;
    const auto note = static_cast<NOTEHANDLE>(std::strtoul(value, nullptr, 10));
    DBHANDLE db = 0;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    return db ? note : 0;
}

// The title text: the note's Title or Subject, else "Document 1".
std::string TitleText(TavixRTItem *item) {
    const std::string title = EPubNoteTitle(item->session, item->Handle);
    return title.empty() ? "Document 1" : title;
}

std::string UnidOf(NOTEHANDLE note) {
    ORIGINATORID oid{};
    if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    return EPubUnidText(oid);
}

// Whether the item holds links to notes, any of which may show the broken-link icon.
bool HasLinks(TavixRTItem *item) {
    for (record_storage *r = GetNextCDRecord(item->priv->current_body, nullptr); r; r = r->next) {
        if (r->signature == SIG_CD_LINK || r->signature == SIG_CD_LINKEXPORT2) return true;
        const bool resource = r->signature == SIG_CD_RESOURCE || r->signature == SIG_CD_RESOURCE_FF78;
        if (resource && NodeWord(r, offsetof(CDRESOURCE, Type)) == CDRESOURCE_TYPE_NOTELINK) return true;
    }
    return false;
}

class Book {
public:
    Book(TavixRTItem *item, const std::string &options) : item_(item), options_(options) {}
    ~Book() {
        FreeImageList(images_);
        delete zip_;
    }

    // 0, or why the book could not be written: the system's failure of its file, else 257.
    STATUS Write(const char *path, QueryLinkDataProc queryLinkData) {
        ZADLsiSession *session = item_->session;
        zip_ = new zipstorage(session);
        if (TavixStartZip(zip_, 0, nullptr)) return RTITEM_STATUS_FAILED;
        // The page and the book are named by the note; the page's pictures and attached
        // files by the note the renderer reads them from, the evaluation note.
        unid_ = UnidOf(item_->Handle);
        document_ = "xhtml/" + unid_ + ".html";

        TavixAddToZipFile(zip_, EPUB_MIMETYPE_ENTRY, EPUB_MIMETYPE, std::strlen(EPUB_MIMETYPE), 1, 1, 1);
        Add(EPUB_CONTAINER_ENTRY, EPubContainerFile("content.opf"));
        Add("stylesheet.css", EPubStylesheet());
        Add("titlepage.xhtml", TitlePage());

        EPubAddItemImages(item_, zip_, "", 0, &images_, nullptr);
        AddImageResources();
        TavixRTChunk *chunk = item_->default_chunk;
        chunk->GenerateHTMLToEPub(zip_, document_.c_str(), options_.c_str(), 0, nullptr, nullptr, nullptr,
                                  queryLinkData, links_, &section_, nullptr, nullptr, 0, &resources_);
        EPubAddAttachmentIcons(item_, zip_, "xhtml/",
                               UnidOf(item_->evaluation_note ? item_->evaluation_note : item_->Handle), 0, &images_);
        for (int i = 0; i < 4; ++i)
            if (links_[i]) EPubAddIcon(session, zip_, "", static_cast<EPubIcon>(EPUB_ICON_DOCLINK + i));
        if (section_) EPubAddIcon(session, zip_, "", EPUB_ICON_COLLAPSE);
        // A link that does not resolve shows the broken-link icon.
        broken_ = HasLinks(item_);
        if (broken_) EPubAddIcon(session, zip_, "", EPUB_ICON_BROKENLINK);

        const std::string title = TitleText(item_);
        Add("content.opf", Package(title));
        Add("toc.ncx", Navigation(title));
        TavixStopZip(zip_);
        if (!zip_->length) return RTITEM_STATUS_FAILED;
        // Saved whole or not at all: a failed save leaves the earlier file of the name.
        int error = 0;
        if (SaveZipFileToDisk(zip_, path, &error) == 0) return 0;
        return error ? OSStatusFromErrno(error) : RTITEM_STATUS_FAILED;
    }

private:
    void Add(const char *entry, const std::string &text) {
        TavixAddToZipFile(zip_, entry, text.data(), static_cast<DWORD>(text.size()), 1, 1, 0);
    }

    // The image resources the item's pictures name, from the item's database, each under
    // the entry the book's table gives it (which the page then names); a resource that does
    // not load, or whose name would leave its folder, is left out.
    void AddImageResources() {
        _Image_Offset_Info *resources = nullptr;
        ListRTImages(item_, &resources, 0);
        for (_Image_Offset_Info *n = resources; n; n = n->next) {
            const std::string name = EPubFileName(n->name);
            if (!n->resource || !EPubPlainName(name.c_str()) || name.size() > IMAGE_LIST_NAME_MAX) continue;
            const std::string entry = resources_.Entry(0, name);
            if (zip_->FindEntry(entry)) continue;  // each entry once
            if (TavixAddImageResourceToZipFile(item_->session, zip_, entry.c_str(), item_->server_name,
                                               item_->database_path, n->name))
                continue;
            auto *node = new _Image_Offset_Info{};
            std::memcpy(node->name, name.c_str(), name.size() + 1);
            node->resource = 1;
            _Image_Offset_Info **end = &images_;
            while (*end) end = &(*end)->next;
            *end = node;
        }
        FreeImageList(resources);
    }

    std::string TitlePage() const {
        std::string s;
        for (const char *line :
             {"<?xml version='1.0' encoding='utf-8'?>", "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">",
              "    <head>", "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>",
              "        <title>Default EPub Cover</title>", "        <style type=\"text/css\" title=\"override_css\">",
              "            @page {padding: 0pt; margin:0pt}",
              "            body { text-align: center; padding:0pt; margin: 0pt; }",
              "            div { margin: 0pt; padding: 0pt; }", "        </style>", "    </head>", "    <body>",
              "        <div>", "        </div>", "    </body>", "</html>"})
            s += std::string(line) + kEnd;
        return s;
    }

    std::string Package(const std::string &titleText) const {
        ZADLsiSession *session = item_->session;
        std::string s, value;
        auto line = [&s](const std::string &text) { s += text + kEnd; };
        line("<?xml version='1.0' encoding='utf-8'?>");
        line("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uuid_id\">");
        line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
        line("    <dc:publisher>Orvin ZAD</dc:publisher>");
        if (EPubOptionText(session, options_.c_str(), "dc:description=", &value))
            line("    <dc:description>" + value + "</dc:description>");
        if (!EPubOptionText(session, options_.c_str(), "dc:language=", &value)) value = "en";
        line("    <dc:language>" + value + "</dc:language>");
        if (EPubOptionText(session, options_.c_str(), "dc:creator=", &value) || EPubUserName(session, &value))
            line("    <dc:creator opf:role=\"aut\">" + value + "</dc:creator>");
        if (!EPubOptionText(session, options_.c_str(), "dc:title=", &value)) value = titleText;
        line("    <dc:title>" + value + "</dc:title>");
        line("    <meta name=\"cover\" content=\"cover\"/>");
        if (EPubOptionText(session, options_.c_str(), "BookProducedBy=", &value))
            line("    <dc:contributor opf:role=\"bkp\">" + value + "</dc:contributor>");
        line("    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">" + EPubIdentifier(unid_) + "</dc:identifier>");
        line("  </metadata>");
        line("  <manifest>");
        line("    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>");
        line("    <item href=\"titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
        line("    <item href=\"" + document_ + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>");
        int number = 0;
        for (const _Image_Offset_Info *n = images_; n; n = n->next) line(EPubImageManifestLine(*n, ++number, "", 0, &resources_));
        for (int i = 0; i < 4; ++i)
            if (links_[i]) line(EPubIconManifestLine(static_cast<EPubIcon>(EPUB_ICON_DOCLINK + i)));
        if (section_) line(EPubIconManifestLine(EPUB_ICON_COLLAPSE));
        if (broken_) line(EPubIconManifestLine(EPUB_ICON_BROKENLINK));
        line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
        line("  </manifest>");
        line("  <spine toc=\"ncx\">");
        line("    <itemref idref=\"titlepage\"/>");
        line("    <itemref idref=\"html1\"/>");
        line("  </spine>");
        line("  <guide>");
        line("    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
        line("  </guide>");
        line("</package>");
        return s;
    }

    std::string Navigation(const std::string &titleText) const {
        std::string s;
        auto line = [&s](const std::string &text) { s += text + kEnd; };
        line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
        line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">");
        line("  <head>");
        line("    <meta content=\"" + EPubIdentifier(unid_) + "\" name=\"dtb:uid\"/>");
        line("    <meta content=\"2\" name=\"dtb:depth\"/>");
        line("    <meta content=\"Orvin ZAD\" name=\"dtb:generator\"/>");
        line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>");
        line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>");
        line("  </head>");
        line("  <docTitle>");
        line("    <text>Trial EPub</text>");
        line("  </docTitle>");
        line(std::string("  <navMap><navPoint id=\"") + kNavPointId + "\" playOrder=\"1\"><navLabel><text>" +
             titleText + "</text></navLabel><content src=\"" + document_ + "\"/></navPoint></navMap>");
        line("</ncx>");
        return s;
    }

    TavixRTItem *item_;
    const std::string &options_;
    zipstorage *zip_ = nullptr;
    _Image_Offset_Info *images_ = nullptr;
    EPubResourceEntries resources_;  // the entries of the image resources
    std::string unid_, document_;
    LONG links_[4] = {0, 0, 0, 0};  // document, view, database and anchor links shown
    LONG section_ = 0;              // a collapsible section shown
    bool broken_ = false;           // the broken-link icon written
};

}  // namespace

void TavixRTItem::SaveAsEPubInternal(const char *path, const char *, const char *properties, WORD length,
                                     QueryLinkDataProc queryLinkData) {
    if (!session || !priv) return;
    // The file goes to the session's temporary directory when no path is given.
    const std::string file = path && *path ? std::string(path) : std::string(temp_directory) + kDefaultFile;
    const std::string options = OptionsText(properties, length);
    evaluation_note = EvaluationNoteOption(options);
    if (!PrepareItemRecords(this)) return FailItemExport(this, kExportFailed, kNoRecords);
    ExportWorkBuffer work;
    if (STATUS status = work.Allocate()) return FailItemExport(this, kExportFailed, static_cast<WORD>(status));
    EnsureDefaultChunk(this);
    RebindDefaultChunk(this);
    if (!DefaultChunkReady(this)) return FailItemExport(this, kExportFailed, RTITEM_STATUS_FAILED);
    ConvertChunkBitmaps(default_chunk, "");
    if (!PrepareItemRecords(this)) return FailItemExport(this, kExportFailed, kNoRecords);
    // A book that cannot be saved is reported, not passed over, with the cause.
    if (const STATUS status = Book(this, options).Write(file.c_str(), queryLinkData))
        FailItemExport(this, kExportFailed, static_cast<WORD>(status));
}

void TavixRTItem::ExportToEPub(const char *path, const char *format, const char *properties, WORD length,
                               QueryLinkDataProc queryLinkData) {
    SaveAsEPubInternal(path, format, properties, length, queryLinkData);
}

int TavixRTItem::RetrieveImageForHTML(WORD number, DWORD *length) {
    if (length) *length = 0;
    if (!session || !priv) return 0;
    session->CleanUpCachedStuff(kActOnTextCache);
    if (number == 0) return 0;
    if (!PrepareItemRecords(this)) {
        FailItemExport(this, kExportFailed, kNoRecords);
        return 0;
    }
    EnsureDefaultChunk(this);
    RebindDefaultChunk(this);
    if (IsConnected && !DefaultChunkReady(this)) return 0;
    WORD seen = 0;
    for (record_storage *r = GetNextCDRecord(priv->current_body, nullptr); r; r = r->next) {
        if (r->signature != SIG_CD_GRAPHIC || ++seen < number) continue;
        // The image header of this graphic's run.
        record_storage *header = r->next;
        while (header && header->signature != SIG_CD_IMAGEHEADER && header->signature != SIG_CD_GRAPHIC)
            header = header->next;
        if (!header || header->signature != SIG_CD_IMAGEHEADER) return 0;
        const DWORD written =
            GenerateBase64StreamFromCDRecordsToCache(session, kActOnTextCache, header, kBase64Mode, kBase64Breaks);
        if (length) *length = written;
        return 1;
    }
    return 0;
}
