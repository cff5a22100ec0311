/* Percent-encoding of text that goes into a URL: a link a document holds, and the name of a
 * file a page or a package document refers to. Both work on UTF-8 (or ASCII) text and give
 * ASCII, with every byte a URL cannot hold as it stands written "%XX" (upper-case digits). */
#ifndef ZV_RENDER_HTML_URL_ESCAPE_H
#define ZV_RENDER_HTML_URL_ESCAPE_H

#include <string>
#include <string_view>

/* A URL as pure ASCII that means what it meant: the host name of a URL with an authority
 * ("scheme://host/...") in its IDNA form ("xn--..."), every other byte beyond ASCII and
 * every control character percent-encoded; the rest of ASCII stays as it is. Output that is
 * translated into another character set afterwards leaves such a URL unchanged. */
std::string AsciiUrl(std::string_view url);

/* A URL as AsciiUrl gives it, with blanks and the characters no URL holds ('"', '<', '>',
 * '\', '^', '`', '{', '|', '}') encoded as well; a '%' stays when it begins an escape (two
 * hexadecimal digits follow) and is encoded otherwise. What the URL means is kept: its
 * reserved characters ('/', '?', '#', '&', ...) stay. */
std::string PercentEncodedUrl(std::string_view url);

/* A name as one segment of a path: every byte but letters, digits and "-._~" is encoded,
 * '%' and '/' included, so that the URL names the file whatever its name holds. */
std::string PercentEncodedName(std::string_view name);

/* The bytes the "%XX" escapes of a text stand for; a '%' that begins no escape stays. */
std::string PercentDecoded(std::string_view text);

#endif
