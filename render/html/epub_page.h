/* The frame of an EPUB page: the renderer's EPUB form writes each page as a complete XHTML
 * document (XML declaration, html element with the XHTML and EPUB namespaces and its
 * language, a head with a title and the style block, the body), which other renders leave
 * to their caller. Each call writes nothing outside the EPUB form. */
#ifndef ZV_RENDER_HTML_EPUB_PAGE_H
#define ZV_RENDER_HTML_EPUB_PAGE_H

#include "toolkit/session/render_options.h"
#include "zvp/types.h"

/* True in a render of the EPUB entry. */
inline bool EPubPage(const xml_properties *ctx) { return ctx && (ctx->feature_flags & XFEATURE_PACKAGE); }
/* True on a page of an EPUB 2 book: the item's book, whose render has no collection (a
 * collection's book is EPUB 3). Its pages are XHTML 1.1 as the EPUB 2 content documents
 * take it, which holds no form controls. */
inline bool EPub2Page(const xml_properties *ctx) { return EPubPage(ctx) && !ctx->collection; }

/* The direction of an element of an EPUB page, whose style sheets may not give it: the
 * attribute " dir=\"rtl\"" (" dir=\"ltr\"" when asked for) on an EPUB page, else "". */
inline const char *EPubDirection(const xml_properties *ctx, bool rtl, bool ltr = false) {
    if (!EPubPage(ctx)) return "";
    return rtl ? " dir=\"rtl\"" : ltr ? " dir=\"ltr\"" : "";
}

/* The XML declaration and the html start tag, with xml:lang from "dc:language=" ("en"
 * when absent). */
WORD EPubPageStart(xml_properties *ctx);
/* "<head>" and the page's title: the evaluation note's (else the item's note's) Title or
 * Subject, else the file name of the page's entry. */
WORD EPubHeadStart(xml_properties *ctx);
/* "</head>", after the style block. */
WORD EPubHeadEnd(xml_properties *ctx);
/* "<body>" and the block that holds the body's content: what the rich text puts between
 * paragraphs (line breaks, links, pictures) then stands inside a block, as XHTML 1.1 asks
 * of a body. Its class keeps the section markup from taking it for a paragraph's element. */
WORD EPubBodyStart(xml_properties *ctx);
/* The end of the body's block, "</body></html>", at the end of the document. */
WORD EPubPageEnd(xml_properties *ctx);

#endif
