// The package document ("EPUB/content.opf") and the navigation control file
// ("EPUB/toc.ncx") of a collection's EPUB book, composed line by line in the book's
// output buffer. Both list only the pages the book holds, each document once; the
// package document lists every other file of the book as well. The identifier of the
// package is also the navigation control file's.
#include <algorithm>
#include <cstring>
#include <string>

#include "collections/epub_book.h"
#include "collections/export_support.h"
#include "toolkit/session/date_format.h"
#include "toolkit/api/epub_package.h"
#include "zvp/time.h"

namespace zvcollections {

namespace {

constexpr char kUntitled[] = "Untitled collection";
constexpr char kSubject[] = "Dudivi content";
constexpr int kLevelsMax = 32;            // levels of nested navigation points
constexpr size_t kIndentMax = 99;         // blanks of an indentation

bool Categorised(const epub_book &b) { return b.collection->CategoryHead != nullptr; }
bool WithContentsPages(const epub_book &b) { return b.toc_threshold && Categorised(b); }

// The navigation document's item, and the contents pages' items after it.
void NavigationItems(const epub_book &b, EPubEntryText &out) {
    out.Line("    <item href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
             "properties=\"nav\"/>");
    if (!WithContentsPages(b)) return;
    int c = 0;
    for (const collection_category *k = b.collection->CategoryHead; k; k = k->next) {
        const std::string n = std::to_string(++c);
        out.Line("    <item href=\"xhtml/toc" + n + ".xhtml\" id=\"html_toc" + n +
                 "\" media-type=\"application/xhtml+xml\"/>");
    }
}

// The navigation document's and the contents pages' references in the spine.
void NavigationReferences(const epub_book &b, EPubEntryText &out) {
    if (!b.toc_threshold) return;
    out.Line("    <itemref idref=\"html_toc\"/>");
    if (!WithContentsPages(b)) return;
    int c = 0;
    for (const collection_category *k = b.collection->CategoryHead; k; k = k->next)
        out.Line("    <itemref idref=\"html_toc" + std::to_string(++c) + "\"/>");
}

// The title of the package: dc:title=, else the one entry's title, else (package
// document only, dc:title= absent) "EPub File: " and the file name.
std::string BookTitle(const epub_book &b, bool package) {
    std::string title;
    if (EPubOptionText(b.session, b.options.c_str(), "dc:title=", &title)) return title;
    const TavixCollection *c = b.collection;
    if (c->EntryHead && c->EntryHead == c->EntryTail) {
        title = TitleOf(c->EntryHead);
        title = MarkupOf(title.c_str(), title.size());
    } else if (package && !Option(b.options, "dc:title=", &title)) {
        title = "EPub File: " + EPubMarkupText(b.session, b.file.c_str(), b.file.size());
    }
    return title.empty() ? kUntitled : title;
}

std::string ModifiedTime() {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    char text[kDateTextSize] = "";
    WORD length = 0;
    if (!ConvertTIMEDATEToISODate(&now, text, &length, 7)) ConvertTIMEDATEToSMTPDate(&now, text);
    return text;
}

std::string Blanks(size_t n) { return std::string(n < kIndentMax ? n : kIndentMax, ' '); }

}  // namespace

void WritePackageDocument(epub_book &b) {
    ZADLsiSession *session = b.session;
    const TavixCollection *c = b.collection;
    EPubEntryText out(b, "EPUB/content.opf");
    std::string value;
    out.Line("<?xml version='1.0' encoding='utf-8'?>");
    out.Line("<package xmlns=\"http://www.idpf.org/2007/opf\" prefix=\"dc: http://purl.org/dc/elements/1.1/\"");
    out.Line("       version=\"3.0\" xml:lang=\"en\" unique-identifier=\"uuid_id\">");
    out.Line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
    out.Line("    <dc:publisher>Orvin ZAD</dc:publisher>");
    if (EPubOptionText(session, b.options.c_str(), "dc:description=", &value))
        out.Line("    <dc:description>" + value + "</dc:description>");
    else
        out.Line("    <dc:description>Collection of documents creating using the Orvin ZAD.</dc:description>");
    if (!EPubOptionText(session, b.options.c_str(), "dc:language=", &value)) value = "en";
    out.Line("    <dc:language>" + value + "</dc:language>");
    out.Line("    <meta property=\"dcterms:modified\">" + ModifiedTime() + "</meta>");
    if (EPubOptionText(session, b.options.c_str(), "dc:creator=", &value) || EPubUserName(session, &value)) {
        out.Line("    <dc:creator id=\"author\">" + value + "</dc:creator>");
        out.Line("    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>");
    }
    out.Line("    <dc:title>" + BookTitle(b, true) + "</dc:title>");
    if (!b.cover_extension.empty()) out.Line("    <meta name=\"cover\" content=\"cover\"/>");
    if (EPubOptionText(session, b.options.c_str(), "BookProducedBy=", &value)) {
        out.Line("    <dc:contributor id=\"bkp\">" + value + "</dc:contributor>");
        out.Line("    <meta refines=\"#bkp\" property=\"role\" scheme=\"marc:relators\">bkp</meta>");
    }
    out.Line("    <dc:identifier id=\"uuid_id\">" + EPubIdentifier(b.identifier) + "</dc:identifier>");
    out.Line(std::string("    <dc:subject>") + kSubject + "</dc:subject>");
    out.Line("  </metadata>");

    out.Line("  <manifest>");
    if (!b.cover_extension.empty())
        out.Line("    <item href=\"images/cover" + b.cover_extension + "\" id=\"cover\" media-type=\"" +
                 EPubImageMediaType(b.cover_extension.c_str()) + "\"/>");
    if (b.themed) {
        out.Line(EPubIconManifestLine(EPUB_ICON_TITLEBAR_LEFT));
        out.Line(EPubIconManifestLine(EPUB_ICON_TITLEBAR_GRADIENT));
    }
    // Without a table of contents the navigation document still stands first.
    if (!b.toc_threshold || b.toc_position == 0) NavigationItems(b, out);
    if (!b.title_page.empty())
        out.Line("    <item href=\"xhtml/titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
    if (b.front)
        out.Line("    <item href=\"xhtml/FrontPages.xhtml\" id=\"frontpages\" media-type=\"application/xhtml+xml\"/>");
    DWORD j = 0;
    for (const tavix_collection *e = c->EntryHead; e; e = e->next) {
        if (!HasPage(b, e)) continue;
        out.Line("    <item href=\"xhtml/" + PageFile(b, e) + "\" id=\"html" + std::to_string(++j) +
                 "\" media-type=\"application/xhtml+xml\"/>");
        if (b.toc_threshold && b.toc_position == j) NavigationItems(b, out);
    }
    if (b.toc_threshold && b.toc_position > j) NavigationItems(b, out);
    if (b.end)
        out.Line("    <item href=\"xhtml/EndPages.xhtml\" id=\"endpages\" media-type=\"application/xhtml+xml\"/>");
    for (int i = 0; i < 4; ++i)
        if (b.links[i]) out.Line(EPubIconManifestLine(static_cast<EPubIcon>(EPUB_ICON_DOCLINK + i)));
    if (b.threadmap) out.Line(EPubIconManifestLine(EPUB_ICON_TOC));
    out.Line(EPubIconManifestLine(EPUB_ICON_BROKENLINK));
    if (b.section) out.Line(EPubIconManifestLine(EPUB_ICON_COLLAPSE));
    int m = 0;
    for (const _Image_Offset_Info *n = b.images; n; n = n->next) {
        if (!n->resource) {
            out.Line(EPubImageManifestLine(*n, ++m, "EPUB/", 0));
            continue;
        }
        // Resources are listed under the names their entries have.
        _Image_Offset_Info named{};
        const std::string name = EPubFileName(n->name);
        std::memcpy(named.name, name.c_str(), std::min(name.size(), sizeof named.name - 1));
        named.resource = 1;
        named.tag = n->tag;
        out.Line(EPubImageManifestLine(named, ++m, "EPUB/", 0, &b.resources));
    }
    // The attached files beside the pages, under the types of their extensions.
    int f = 0;
    for (const std::string &file : b.attached_files)
        out.Line("    <item href=\"" + EPubHref(file.substr(std::strlen("EPUB/"))) + "\" id=\"file" + std::to_string(++f) +
                 "\" media-type=\"" + EPubAttachmentMediaType(file) + "\"/>");
    out.Line("    <item href=\"css/stylesheet.css\" id=\"default_css\" media-type=\"text/css\"/>");
    out.Line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
    out.Line("  </manifest>");

    out.Line("  <spine toc=\"ncx\">");
    if (!b.title_page.empty()) out.Line("    <itemref idref=\"titlepage\"/>");
    if (b.front) out.Line("    <itemref idref=\"frontpages\"/>");
    if (b.toc_position == 0) NavigationReferences(b, out);
    for (DWORD i = 1; i <= j; ++i) {
        out.Line("    <itemref idref=\"html" + std::to_string(i) + "\"/>");
        if (b.toc_position == i) NavigationReferences(b, out);
    }
    if (b.toc_position > j) NavigationReferences(b, out);
    if (b.end) out.Line("    <itemref idref=\"endpages\"/>");
    out.Line("  </spine>");

    out.Line("  <guide>");
    if (!b.title_page.empty())
        out.Line("    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
    if (b.front) out.Line("    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>");
    if (b.end) out.Line("    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>");
    out.Line("    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>");
    out.Line("  </guide>");
    out.Line("</package>");
    out.Finish();
}

namespace {

// A navigation point with its label and target, left open.
void OpenPoint(EPubEntryText &out, size_t indent, DWORD id, DWORD order, const std::string &label,
               const std::string &target) {
    out.Line(Blanks(indent) + "<navPoint id=\"olsx-" + std::to_string(id) + "\" playOrder=\"" +
             std::to_string(order) + "\">");
    out.Line(Blanks(indent + 4) + "<navLabel>");
    out.Line(Blanks(indent + 6) + "<text>" + label + "</text>");
    out.Line(Blanks(indent + 4) + "</navLabel>");
    out.Line(Blanks(indent + 2) + "<content src=\"" + target + "\"/>");
}

// The end of the point a stack level above the base stands for.
void ClosePoint(EPubEntryText &out, WORD top) {
    out.Line(Blanks(2 * static_cast<size_t>(top)) + Blanks(2 * static_cast<size_t>(top) + 2) + "</navPoint>");
}

// The next entry of the pass after e (linked or not) that the file lists, or NULL.
const tavix_collection *NextShown(const epub_book &b, const tavix_collection *e, bool linked) {
    for (; e; e = e->next)
        if (IsShown(b, e) && IsLinked(e) == linked) return e;
    return nullptr;
}

// The points of the documents: the entries that are not linked, then the linked ones,
// each pass nesting deeper entries inside the point before them. A point is left open
// only for the next point of its pass when that one is deeper, so that every point
// closes.
void DocumentPoints(epub_book &b, EPubEntryText &out, DWORD &n, DWORD &order) {
    for (const bool linked : {false, true}) {
        WORD levels[kLevelsMax] = {b.base_level};
        int d = 0;
        bool leftOpen = false;
        for (const tavix_collection *e = NextShown(b, b.collection->EntryHead, linked); e;) {
            const tavix_collection *next = NextShown(b, e->next, linked);
            const WORD level = e->indent_level;
            if (leftOpen && level > levels[d] && d < kLevelsMax - 1) {
                levels[++d] = level;
            } else {
                for (; level < levels[d] && d > 0; --d) ClosePoint(out, levels[d]);
            }
            const size_t v = 2 * static_cast<size_t>(levels[d]);
            OpenPoint(out, v + 2, ++n, ++order, EntryLabel(e, false), "xhtml/" + PageFile(b, e));
            leftOpen = next && next->indent_level > level && next->indent_level > levels[d] && d < kLevelsMax - 1;
            if (!leftOpen) out.Line(Blanks(v + 2) + "</navPoint>");
            e = next;
        }
        for (; d > 0; --d) ClosePoint(out, levels[d]);
    }
}

// The points of the categories, each leading to its contents page; a second category
// text is a point of its own inside, on the same page and in the same play order.
void CategoryPoints(epub_book &b, EPubEntryText &out, DWORD &n, DWORD &order) {
    int c = 0;
    for (const collection_category *k = b.collection->CategoryHead; k; k = k->next) {
        const std::string page = "xhtml/toc" + std::to_string(++c) + ".xhtml";
        const std::string first = k->category1[0] ? MarkupOf(k->category1, sizeof k->category1) : "n/a";
        out.Line("    <navPoint id=\"olsx-" + std::to_string(++n) + "\" playOrder=\"" + std::to_string(++order) + "\">");
        out.Line("      <navLabel>");
        out.Line("        <text>" + first + "</text>");
        out.Line("      </navLabel>");
        out.Line("    <content src=\"" + page + "\"/>");
        if (k->category2[0]) {
            out.Line("    <navPoint id=\"olsx-" + std::to_string(++n) + "\" playOrder=\"" + std::to_string(order) + "\">");
            out.Line("      <navLabel>");
            out.Line("        <text>" + MarkupOf(k->category2, sizeof k->category2) + "</text>");
            out.Line("      </navLabel>");
            out.Line("    <content src=\"" + page + "\"/>");
            out.Line("    </navPoint>");
        }
        out.Line("    </navPoint>");
    }
}

}  // namespace

void WriteNavigationControlFile(epub_book &b) {
    EPubEntryText out(b, "EPUB/toc.ncx");
    out.Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    out.Line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">");
    out.Line("  <head>");
    out.Line("    <meta content=\"" + EPubIdentifier(b.identifier) + "\" name=\"dtb:uid\"/>");
    out.Line("    <meta content=\"2\" name=\"dtb:depth\"/>");
    out.Line("    <meta content=\"Orvin ZAD\" name=\"dtb:generator\"/>");
    out.Line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>");
    out.Line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>");
    out.Line("  </head>");
    out.Line("  <docTitle>");
    out.Line("    <text>" + BookTitle(b, false) + "</text>");
    out.Line("  </docTitle>");
    out.Line("  <navMap>");
    DWORD n = 0, order = 0;
    if (b.toc_threshold) {
        out.Line("    <navPoint id=\"olsx-" + std::to_string(++n) + "\" playOrder=\"" + std::to_string(++order) + "\">");
        out.Line("      <navLabel>");
        out.Line("        <text>" + b.toc_title + "</text>");
        out.Line("      </navLabel>");
        out.Line("      <content src=\"xhtml/nav.xhtml\"/>");
        out.Line("    </navPoint>");
    }
    if (WithContentsPages(b))
        CategoryPoints(b, out, n, order);
    else
        DocumentPoints(b, out, n, order);
    out.Line("  </navMap>");
    out.Line("</ncx>");
    out.Finish();
}

}  // namespace zvcollections
