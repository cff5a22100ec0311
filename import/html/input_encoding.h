/* The character set of a load's input, decided before the parse, and input the parser has no
 * reader for turned into UTF-8.
 *
 * The parser reads UTF-8 and a few single-byte encodings itself (parser.h ENC_*). A load
 * that names another character set (Charset= "shift_jis", say) has its input translated
 * into UTF-8 first. A file or text load that names none lets the input decide, as a
 * browser does: a byte-order mark; else UTF-8 when the bytes are valid UTF-8 (the parse as
 * it has always been for such input); else the charset the page declares in a meta
 * element; else windows-1252. Translations go through the platform's character sets, so
 * every text reaches the tree as UTF-8 and is translated into LMBCS once, where it is
 * imported. */
#ifndef ZV_IMPORT_HTML_INPUT_ENCODING_H
#define ZV_IMPORT_HTML_INPUT_ENCODING_H

#include <stddef.h>

#include "import/html/input_stream.h"
#include "zvp/types.h"

/* gLumbrixOptions.input_csid: the input is in that platform character set and is
 * translated into UTF-8 before the parse; 0: the parser reads it as its encoding says;
 * INPUT_CSID_DETECT: the input itself decides (see above). */
#define INPUT_CSID_DETECT 0xFFFF

ZVP_BEGIN_DECLS

/* The platform character set a charset name stands for (the names pages and mail use, such
 * as "Shift_JIS", "cp1251", "iso-8859-1", which is read as windows-1252 as browsers do);
 * 0 for a name of none. */
WORD InputCharsetFromName(const char *name, size_t length);

/* The charset a page declares in its first meta element that names one (charset=, or
 * http-equiv or name "content-type" with a content holding charset=), looked for before the
 * body starts. Copies at most `size` - 1 bytes of the name into out; 0 when none. */
size_t DeclaredCharset(const char *text, size_t length, char *out, size_t size);

/* Whether the bytes are well-formed UTF-8. */
BOOL IsUtf8Text(const BYTE *text, size_t length);

/* Decides the stream's input as gLumbrixOptions.input_csid says. Returns the input as UTF-8
 * (a block of the parse, ParserFree frees it; its length in *length) when it had to be
 * translated, or read whole to be looked at (a file); NULL when the stream is read as it
 * stands. */
char *InputAsUtf8(StreamIn *in, size_t *length);

ZVP_END_DECLS

#endif
