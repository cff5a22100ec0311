// The tables of contents of a collection's EPUB book: one contents page per category
// ("EPUB/xhtml/toc<n>.xhtml") and the navigation document ("EPUB/xhtml/nav.xhtml"), in
// the plain layout or, with UseTheme=, in the themed one (a title bar with the first
// database's title, boxes and rows). The navigation document's table of contents is an
// ordered list in a toc nav element, as EPUB 3 reading systems read it: the categories,
// or the documents nested by level.
#include <cstring>
#include <string>
#include <vector>

#include "collections/epub_book.h"
#include "toolkit/api/epub_package.h"
#include "zvp/database.h"
#include "zvp/status.h"

namespace zvcollections {

namespace {

constexpr size_t kIndentMax = 99;  // blanks before a list item

// ---- The themed layout ----

// The title bar, after "<body>"; in navigation documents the first table's style reads a
// little differently.
void Banner(EPubEntryText &out, const std::string &databaseTitle, bool navigation) {
    out.Line(std::string("<div><table style='") +
             (navigation ? "border-collapse: collapse; " : "border-collapse:collapse;") +
             "border-spacing:0;'><tr style='vertical-align:top;'><td style='width:719px;border:1px solid #000000;"
             "background:rgb(206,225,252);padding:0;'><div><span style='font-size:140%;color:rgb(128,128,128);"
             "font-family:Arial;'><br /></span></div>");
    out.Line("<div style='margin-left:auto;margin-right:auto;width:94%;'><table style='border:0;border-spacing:0;'>"
             "<tr style='vertical-align:top;'><td style='width:672px;background-image:url(../icons/titlebarLeft.jpg);"
             "background-repeat:repeat-x;background-position:left top;border:0px solid #000000;padding:0;'><div><span "
             "style='font-size:140%;color:rgb(128,128,128);font-family:Arial;'><br /></span></div><div></div></td></tr>");
    out.Line("<tr style='vertical-align:middle;'><td style='width:672px;"
             "background-image:url(../icons/GradientTitleBar.jpg);background-repeat:repeat-x;"
             "background-position:left top;border:0px solid #000000;padding:0;'><div><span style='font-size:110%;"
             "font-family:Arial;'>  </span><span style='font-size:110%;font-family:Arial;color:rgb(128,128,128);'>" +
             databaseTitle + "</span><span style='font-size:110%;font-family:Arial;'> </span></div>");
    out.Line("</td></tr>");
    out.Line("</table>");
    out.Line("</div>");
    out.Line("<div><span style='font-size: 80%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div>");
}

// The box of the contents with its heading, and the separator row under the heading.
void BoxStart(EPubEntryText &out, const std::string &heading, bool navigation) {
    out.Line(std::string("<div style='margin-left:auto;margin-right:auto;width:94%;'><table style='") +
             (navigation ? "border-collapse: separate; " : "border-collapse: separate;") +
             "border-spacing:0;border:0;'><tr style='vertical-align:top;'><td style='width:671px;border:1px solid "
             "#e1e1e1;background:rgb(255,255,255);padding:0;'><div><span style='font-size:140%;font-family:Arial;'>" +
             heading + "</span></div></td></tr>");
    out.Line("<tr style='vertical-align:top;'><td style='width:672px;border-top:1px solid #e1e1e1;border-left:none;"
             "border-right:none;border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);padding:0;'>&#160;</td></tr>");
}

void EntryRow(EPubEntryText &out, const std::string &target, const std::string &label) {
    out.Line("<tr style='vertical-align:top;'><td style='width:671px;border: 1px solid #e1e1e1; "
             "background:rgb(255,255,255);padding:0;'><div><span style='font-size: 80%; font-family: Arial;'><a href='" +
             target + "'>" + label + "</a> </span></div></td></tr>");
}

void SeparatorRow(EPubEntryText &out) {
    out.Line("<tr style='vertical-align:top;'><td style='width:672px;border-top:1px solid #e1e1e1;border-left:none;"
             "border-right:none;border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);padding:0;'></td></tr>");
}

void ThemedEnd(EPubEntryText &out) {
    out.Line("<tr style='vertical-align:top;'><td style='width:672px;border-top: 1px solid #e1e1e1; border-left: none; "
             "border-right: none; border-bottom: none;background:rgb(206,225,252);padding:0;'><div></div></td></tr>"
             "</table></div>");
    out.Line("<div><span style='font-size:80%;color:rgb(128,128,128);font-family: Arial;'><br /></span></div>");
    out.Line("</td></tr></table></div>");
}

// The navigation of a themed navigation document: a row of the box holding the toc nav.
void ThemedNavStart(EPubEntryText &out) {
    out.Line("<tr style='vertical-align:top;'><td style='width:671px;padding:0;'><nav epub:type=\"toc\" id=\"toc\">");
}
void ThemedNavEnd(EPubEntryText &out) { out.Line("</nav></td></tr>"); }

// A list item of the themed layout, styled as an entry row; separated: with the
// separator row's colour under it.
std::string ThemedItem(const std::string &target, const std::string &label, bool separated) {
    return std::string("<li style='border:1px solid #e1e1e1;background:rgb(255,255,255);") +
           (separated ? "border-bottom:4px solid rgb(206,225,252);" : "") + "'><a href='" + target +
           "'><span style='font-size:80%;font-family:Arial;'>" + label + "</span></a>";
}

// The title of the collection's first database, as markup.
std::string DatabaseTitle(const epub_book &b) {
    const DBHANDLE db = b.collection->DatabaseHandles[0];
    char info[NSF_INFO_SIZE + 1] = "", title[NSF_INFO_SIZE] = "";
    if (!db || NSFDbInfoGet(db, info) != NOERROR) return std::string();
    NSFDbInfoParse(info, INFOPARSE_TITLE, title, sizeof title);
    return EPubMarkupText(b.session, title, strnlen(title, sizeof title - 1));
}

// ---- Pages ----

void PageStart(EPubEntryText &out, bool navigation) {
    out.Line("<?xml version='1.0' encoding='utf-8'?>");
    out.Line(navigation ? "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
                          "xml:lang=\"en\" lang=\"en\">"
                        : "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
                          "xml:lang=\"en\">");
    out.Line("<head>");
}

void PageEnd(EPubEntryText &out) {
    out.Line("</body>");
    out.Line("</html>");
    out.Finish();
}

// The next entry of the category's chain that has a page, from e on: the entries that are
// not linked first, then the linked ones.
const tavix_collection *NextOnPage(const epub_book &b, const collection_category *k, const tavix_collection *e,
                                   bool &linked) {
    for (;;) {
        for (; e; e = static_cast<const collection_annotation *>(e->data)->next_in_category)
            if (HasPage(b, e) && IsLinked(e) == linked) return e;
        if (linked) return nullptr;
        linked = true;
        e = k->first;
    }
}
const tavix_collection *Following(const epub_book &b, const collection_category *k, const tavix_collection *e,
                                  bool linked) {
    return NextOnPage(b, k, static_cast<const collection_annotation *>(e->data)->next_in_category, linked);
}

void ContentsPage(epub_book &b, const collection_category *k, int number, const std::string &databaseTitle) {
    const std::string entry = "EPUB/xhtml/toc" + std::to_string(number) + ".xhtml";
    const std::string heading = CategoryHeading(k);
    EPubEntryText out(b, entry.c_str());
    PageStart(out, false);
    out.Line("<title>TOC - " + heading + "</title>");
    out.Line("</head>");
    out.Line("<body>");
    if (b.themed) {
        Banner(out, databaseTitle, false);
        BoxStart(out, "Contents - " + heading, false);
    } else {
        out.Line("<nav epub:type=\"toc\" id=\"toc\">");
        out.Line("<h2>Contents - " + heading + "</h2>");
    }
    bool linked = false;
    for (const tavix_collection *e = NextOnPage(b, k, k->first, linked); e;) {
        bool nextLinked = linked;
        const tavix_collection *next = Following(b, k, e, nextLinked);
        const std::string target = PageFile(b, e), label = EntryLabel(e, true);
        if (b.themed) {
            EntryRow(out, target, label);
            if (next && next->indent_level <= e->indent_level) SeparatorRow(out);
        } else {
            out.Line("<div style=\"padding-bottom:8px;\"><a href=\"" + target + "\">" + label + "</a></div>");
        }
        e = next;
        linked = nextLinked;
    }
    if (b.themed)
        ThemedEnd(out);
    else
        out.Line("</nav>");
    PageEnd(out);
}

// The categorised navigation: each category's heading leading to its contents page.
void CategorisedNavigation(epub_book &b, EPubEntryText &out, const std::string &databaseTitle) {
    out.Line("<title>EPub File Generated By Orvin ZAD</title>");
    out.Line("</head>");
    if (b.themed) {
        out.Line("<body>");
        Banner(out, databaseTitle, true);
        BoxStart(out, b.toc_title, true);
        ThemedNavStart(out);
        out.Line("<ol style='list-style-type:none;margin:0;padding:0;'>");
    } else {
        out.Line("<body style=\"font-size: 100%; font-family: Arial;\">");
        if (b.toc_title != "Table of Contents") out.Line("<h1>" + b.toc_title + "</h1>");
        out.Line("<nav epub:type=\"toc\" id=\"toc\">");
        out.Line("<h2>Table of Contents</h2>");
        out.Line("<ol>");
    }
    int c = 0;
    for (const collection_category *k = b.collection->CategoryHead; k; k = k->next) {
        const std::string target = "toc" + std::to_string(++c) + ".xhtml", heading = CategoryHeading(k);
        if (b.themed)
            out.Line(ThemedItem(target, heading, true) + "</li>");
        else
            out.Line("<li style=\"padding-bottom:8px;\"><a href=\"" + target + "\">" + heading + "</a></li>");
    }
    out.Line("</ol>");
    if (b.themed) {
        ThemedNavEnd(out);
        ThemedEnd(out);
    } else {
        out.Line("</nav>");
    }
}

// The next entry of the flat list after e: shown and not linked.
const tavix_collection *NextListed(const epub_book &b, const tavix_collection *e) {
    for (; e; e = e->next)
        if (IsShown(b, e) && !IsLinked(e)) return e;
    return nullptr;
}

// The flat navigation: the documents that are not linked, nested by level. Levels count
// from the first listed entry's; none is taken lower than that, and an entry deeper than
// the one before nests one list deeper, so that every nested list opens inside an item.
void FlatNavigation(epub_book &b, EPubEntryText &out, const std::string &databaseTitle) {
    out.Line("<title>EPub File Generated By Orvin</title>");
    out.Line("</head>");
    out.Line("<body>");
    const bool themed = b.themed && b.toc_threshold;
    const char *list = "<ol>";
    const char *nested = "<ol>";
    if (themed) {
        Banner(out, databaseTitle, true);
        BoxStart(out, b.toc_title, true);
        ThemedNavStart(out);
        list = "<ol style='list-style-type:none;margin:0;padding:0;'>";
        nested = "<ol style='list-style-type:none;margin:0;padding:0 0 0 24px;'>";
    } else {
        out.Line("<h1>" + b.toc_title + "</h1>");
        out.Line("<nav epub:type=\"toc\" id=\"toc\">");
    }
    out.Line(list);
    long d = 0;
    bool written = false;
    // The levels of the open lists as the entries give them: a deeper entry opens one
    // list whatever its distance, a shallower one closes those deeper than it.
    std::vector<WORD> open{b.base_level};
    for (const tavix_collection *e = NextListed(b, b.collection->EntryHead); e;) {
        const tavix_collection *next = NextListed(b, e->next);
        const WORD given = e->indent_level < b.base_level ? b.base_level : e->indent_level;
        while (open.size() > 1 && given < open.back()) open.pop_back();
        if (given > open.back()) open.push_back(given);
        const long level = static_cast<long>(open.size()) - 1;
        if (written) {
            for (; level < d; --d) {
                out.Line("</li>");
                out.Line("</ol>");
            }
            if (level == d) out.Line("</li>");
        }
        for (; d < level; ++d) out.Line(nested);
        const std::string target = PageFile(b, e), label = EntryLabel(e, false);
        const std::string indent(static_cast<size_t>(3 * level) < kIndentMax ? static_cast<size_t>(3 * level) : kIndentMax,
                                 ' ');
        if (themed)
            out.Line(indent + ThemedItem(target, label, next && next->indent_level <= e->indent_level));
        else
            out.Line(indent + "<li><a href=\"" + target + "\">" + label + "</a>");
        written = true;
        e = next;
    }
    if (written) {
        for (long i = 0; i <= d; ++i) {
            out.Line("</li>");
            out.Line("</ol>");
        }
    } else {
        out.Line("</ol>");
    }
    if (themed) {
        ThemedNavEnd(out);
        ThemedEnd(out);
    } else {
        out.Line("</nav>");
    }
}

}  // namespace

void WriteContentsPages(epub_book &b) {
    if (!b.toc_threshold || !b.collection->CategoryHead) return;
    const std::string databaseTitle = b.themed ? DatabaseTitle(b) : std::string();
    int c = 0;
    for (const collection_category *k = b.collection->CategoryHead; k; k = k->next) ContentsPage(b, k, ++c, databaseTitle);
}

void WriteNavigationDocument(epub_book &b) {
    const std::string databaseTitle = b.themed ? DatabaseTitle(b) : std::string();
    EPubEntryText out(b, "EPUB/xhtml/nav.xhtml");
    PageStart(out, true);
    // Without a table of contents the book still carries the flat list of its documents.
    if (b.toc_threshold && b.collection->CategoryHead)
        CategorisedNavigation(b, out, databaseTitle);
    else
        FlatNavigation(b, out, databaseTitle);
    PageEnd(out);
}

}  // namespace zvcollections
