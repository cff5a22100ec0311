/* The state of one EPUB export of a collection (TavixCollection::SaveAsEPubInternal) and
 * what its steps share: the archive with its failure record, the output buffer in which
 * the package files are composed, the pages the book holds, and the labels of its
 * tables of contents. Internal to collections/.
 *
 * The book, in the order its entries are written ("EPUB/" holds everything but the
 * first two):
 *   mimetype                            stored, first
 *   images/..., xhtml/FrontPages.xhtml  the front-pages item (its image resources as
 *   images/..., xhtml/EndPages.xhtml    imageres/<name>), then the end-pages item
 *   per document: images/<stem>-<item><offset>.<ext>, its attached files under
 *     xhtml/<stem>/, xhtml/<stem>.xhtml and the icons of its attached files (the
 *     package document lists every file); the stem is the document's UNID, or the
 *     book's numbered stem for a second document of that UNID (another database's), and
 *     every entry of a document's files is named through the archive's namer
 *   META-INF/container.xml, css/stylesheet.css, xhtml/titlepage.xhtml
 *   content.opf                         the package document
 *   xhtml/toc<n>.xhtml, xhtml/nav.xhtml contents pages per category, the navigation
 *   images/cover.<ext>, icons/..., imageres/db<n>/<name>
 *   toc.ncx                             the navigation control file, last
 * Pages lie in "xhtml/" and refer to images, icons and image resources as "../...", to
 * each other by file name. A document gets one page however often the collection holds
 * it; an entry without a page is listed nowhere. */
#ifndef ZV_COLLECTIONS_EPUB_BOOK_H
#define ZV_COLLECTIONS_EPUB_BOOK_H

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collections/collection.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/chunk/image_list.h"

class zipstorage;
class zip_item_storage;

/* The export's output buffer, and the length of text after which it is flushed. */
#define EPUB_BUFFER_SIZE 65406
#define EPUB_FLUSH_AT 32703

struct epub_book {
    TavixCollection *collection = nullptr;
    ZADLsiSession *session = nullptr;
    std::string file;                     /* the package's path */
    std::string options;                  /* the caller's options: the export's own copy */

    /* Tables of contents. */
    DWORD toc_threshold = 1;              /* 0: no tables of contents (the navigation stays) */
    WORD toc_position = 0;                /* documents before the navigation in the spine */
    WORD expand = 1;                      /* levels shown below the first listed entry's */
    bool threadmap = false;
    bool themed = false;
    std::string toc_title = "Table of Contents"; /* markup */
    WORD base_level = 0;                  /* the first listed entry's indent_level */

    /* Documents. */
    DWORD report_interval = 0;
    bool render_with_form = true;
    bool exact_form = false;
    DWORD rendered = 0;                   /* documents opened so far */
    std::string identifier;               /* 32 hexadecimal digits of a UNID */
    LONG links[4] = {0, 0, 0, 0};         /* document, view, database and anchor link icons */
    LONG section = 0;                     /* the section icon */
    _Image_Offset_Info *images = nullptr; /* images, attachment icons and image resources;
                                             a resource's tag is its database number */
    _Image_Offset_Info *images_last = nullptr; /* a node of the list at or near its end, from
                                             which the documents' images are appended (nodes
                                             are only appended while documents are written) */
    EPubResourceEntries resources;        /* the entries of the image resources, given as the
                                             pages name them (first met, plain name) */
    bool front = false;                   /* the front-pages page is in the book */
    bool end = false;
    /* The documents that get a page, by their database and UNID (the same document in two
     * databases is two documents, each with a page of its own): planned before the first
     * page is rendered (the renderer's links lead there), and written; and the UNIDs (their
     * 16 bytes) planned, which the renderer's links name. */
    std::unordered_set<std::string> planned;
    std::unordered_set<std::string> written;
    std::unordered_set<std::string> planned_unids;
    std::unordered_set<const tavix_collection *> pages; /* entries whose page is in the book */
    /* The page of each entry of a planned document, relative to "EPUB/xhtml/": the stem of
     * its document (its UNID, or the book's numbered stem for a second document of the
     * UNID) and ".xhtml", as the book's namer gave it. */
    std::unordered_map<const tavix_collection *, std::string> page_files;
    /* The entry names of the planned pages ("EPUB/xhtml/<stem>.xhtml"), each with the
     * first entry of its document; and the anchor names (UTF-8) of the documents whose
     * anchors a page's link asked about, read once each. */
    std::unordered_map<std::string, const tavix_collection *> page_entries;
    std::unordered_map<std::string, std::unordered_set<std::string>> page_anchors;
    /* The attached files written beside the pages (entry names), listed in the manifest;
     * and the last archive entry looked at for them. */
    std::vector<std::string> attached_files;
    const zip_item_storage *entries_seen = nullptr;

    /* Title page and cover. */
    std::string title_page;               /* TitlePage= as markup; "" for none */
    std::string cover_extension;          /* ".jpg", ".png" or ".gif"; "" without a cover */
    std::string cover_file;               /* CoverImg=, when the cover comes from it */
    std::string cover_resource;           /* CoverImgRes=, when the cover comes from it */
    std::string cover_alt;                /* markup */

    /* The archive, written straight to the file, and its first failure. */
    zipstorage *zip = nullptr;
    int failure = 0;
    std::string failed_entry;
    int io_error = 0;                     /* the errno of a write the file system refused */
    STATUS unread = 0;                    /* the first failure of the system that left a
                                             document, picture or cover out of the book */
    std::string buffer;                   /* the output buffer */
};

namespace zvcollections {

/* Writes a piece of an entry (TavixAddToZipFile); the book keeps its first failure. */
bool AddToBook(epub_book &b, const char *entry, const void *bytes, DWORD count, int open, int close, int store);
inline bool AddTextToBook(epub_book &b, const char *entry, const std::string &text) {
    return AddToBook(b, entry, text.data(), static_cast<DWORD>(text.size()), 1, 1, 0);
}

/* One text entry composed in the book's output buffer: each line (with CR LF) is
 * appended, and when the text passes 32,703 characters it is written to the entry, which
 * stays open; Finish writes the rest and closes the entry. */
class EPubEntryText {
public:
    EPubEntryText(epub_book &b, const char *entry);
    ~EPubEntryText();
    EPubEntryText(const EPubEntryText &) = delete;
    EPubEntryText &operator=(const EPubEntryText &) = delete;
    /* Text without a line end. */
    void Piece(const std::string &text) { book_.buffer += text; }
    /* The text and CR LF, then the flush rule. */
    void Line(const std::string &text);
    void Finish();

private:
    epub_book &book_;
    std::string entry_;
    bool opened_ = false;
    bool finished_ = false;
};

/* Whether the book holds a page for the document (the renderer's links ask). */
bool BookHasPage(const epub_book &b, const UNIVERSALNOTEID &unid);
/* Whether an entry of the book is the page of a document (written or still to come): 1
 * when it is and, given an anchor (UTF-8, may be NULL), the document holds that anchor
 * (its anchor records, in the item its page is rendered from); 0 when that anchor is
 * missing; -1 when the entry is no document's page. The renderer's links ask. */
int BookPage(epub_book &b, const char *entry, const char *anchor);
/* Whether the entry's page is in the book. */
inline bool HasPage(const epub_book &b, const tavix_collection *e) { return b.pages.count(e) != 0; }
/* An entry added through another document's links. */
bool IsLinked(const tavix_collection *e);
/* An entry listed in the flat navigation and the navigation control file: it has a page
 * and its level lies within the expansion depth. */
bool IsShown(const epub_book &b, const tavix_collection *e);
/* The page of an entry relative to "EPUB/xhtml/" (page_files): the stem of its document
 * and ".xhtml". */
std::string PageFile(const epub_book &b, const tavix_collection *e);
/* A title or category as the collection holds it, safe as markup: its character
 * references stay, any other '&', '<' and '>' are escaped, control characters left out. */
std::string MarkupOf(const char *text, size_t size);
/* The label of an entry: "Link: " and the title for a linked entry, else the title,
 * behind "&#160;&#160;&#160;" per indent level on contents pages. A label longer than
 * 72 characters keeps its first 70 (fewer where a reference or a character would be
 * split) and "&#8230;". */
std::string EntryLabel(const tavix_collection *e, bool contentsPage);
/* The category texts: category1 (or none: "[n/a]") and, when there is one, " / " and
 * category2. */
std::string CategoryHeading(const collection_category *c);

/* The package files and tables of contents (epub_package_files.cpp, epub_navigation.cpp). */
void WritePackageDocument(epub_book &b);
void WriteNavigationControlFile(epub_book &b);
void WriteContentsPages(epub_book &b);
void WriteNavigationDocument(epub_book &b);

}  // namespace zvcollections

#endif
