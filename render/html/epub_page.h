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

/* The XML declaration and the html start tag, with xml:lang from "dc:language=" ("en"
 * when absent). */
WORD EPubPageStart(xml_properties *ctx);
/* "<head>" and the page's title: the evaluation note's (else the item's note's) Title or
 * Subject, else the file name of the page's entry. */
WORD EPubHeadStart(xml_properties *ctx);
/* "</head>", after the style block. */
WORD EPubHeadEnd(xml_properties *ctx);
/* "</body></html>", at the end of the document. */
WORD EPubPageEnd(xml_properties *ctx);

#endif
