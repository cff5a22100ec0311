/* The options the parser binding gives the HTML parser library for a parse: the source's tree
 * kept (empty elements and paragraphs, attribute values and style elements as written, the
 * first of repeated attributes), UTF-8 input, the importer's added elements declared, every
 * message reported to the message callback. Also what a comparison with the library's own
 * parse sets (bench/html_parse_bench.cpp). */
#ifndef ZV_IMPORT_HTML_PARSER_LIBRARY_H
#define ZV_IMPORT_HTML_PARSER_LIBRARY_H

#include <tidy/tidy.h>

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Sets the options on the library's document, for an HTML or (xml) an XML parse. */
void SetParserLibraryOptions(TidyDoc doc, BOOL xml);

ZVP_END_DECLS

#endif
