/* Links of EPUB pages. A book holds a link only where a reader can follow it: to an absolute
 * URL with a scheme (which leads out of the book, the reader's business), or to a file of
 * the book, and into an anchor only when the page it leads to holds that anchor. The
 * renderers ask before they open a link; one that leads nowhere is written as its text.
 * Internal to render/html. */
#ifndef ZV_RENDER_HTML_EPUB_LINKS_H
#define ZV_RENDER_HTML_EPUB_LINKS_H

#include <string>
#include <string_view>

#include "toolkit/session/render_options.h"

/* Whether a link to href leads somewhere from the page being rendered (to the page, when a
 * page of the book lacks its anchor: EPubLinkHref); always true outside EPUB pages. href is the link as the page will hold it (platform text, escapes as they
 * stand): "#name" into this page, a path relative to the page's folder, or a URL. The
 * page's own anchors are read from its records at the first link into the page. */
bool EPubLinkLeads(xml_properties *ctx, std::string_view href);
/* The href an EPUB page holds for a link that leads somewhere: href itself, or, for a link
 * into an anchor that a page of the book lacks, the link to that page (its fragment left
 * out; the page's own file name for a link into the page being rendered). "" when the link
 * leads nowhere (it is then written as its text). Outside EPUB pages href itself. */
std::string EPubLinkHref(xml_properties *ctx, std::string_view href);
/* The file name of the EPUB page being rendered, as a link from the page names it. */
std::string EPubOwnPage(const xml_properties *ctx);

/* The id an EPUB page writes for an anchor of that name (UTF-8), and the fragment of every
 * link into it: the name itself when it is an XML name of ASCII letters, digits, '_', '-'
 * and '.' that starts with a letter or '_'; otherwise each other character (or byte of one)
 * as "_" and two hex digits, '_' included, behind a leading "_" where the name starts with
 * a digit, '-' or '.'. */
std::string EPubAnchorId(std::string_view name);
/* Whether the page being rendered writes the id for the first time (an anchor of the same
 * name again writes none). */
bool EPubFirstId(xml_properties *ctx, const std::string &id);

/* The key under which an anchor's name (platform text) is found: its UTF-8 form. Both the
 * page's anchors and those of the other pages of a book are kept under it. */
std::string EPubAnchorKey(std::string_view name);

#endif
