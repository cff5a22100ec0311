/* The XPages dependency scan: an XPage's or custom control's XML source is parsed and
 * walked for the design elements it uses (JavaScript libraries, file resources, forms,
 * views, image resources, custom controls). Each is looked up in the source database
 * (design_lookup.h). Without a target database the outcome becomes a result text appended
 * to the name, posted to the status-message sink for some kinds; with one, a dependency
 * that the target also holds is replaced there by the source's copy when the context's
 * overwrite flag is set, and every outcome is written to the server log.
 *
 * The context (import_context.h) carries the session, the source and target databases, the
 * overwrite flag and the ids handed to the platform's note copy. The parser's settings are
 * process-wide: one scan or import at a time in a process. */
#ifndef ZV_IMPORT_HTML_XSP_SCAN_H
#define ZV_IMPORT_HTML_XSP_SCAN_H

#include "import/html/import_context.h"
#include "zvp/types.h"

/* Status of a loader that has nothing to parse: no text, or a file that does not open. */
#define XSP_STATUS_NO_SOURCE 259

/* A dependency's name and its result text share a buffer of this size; a name that would
 * not fit with the longest result text is refused (nothing is looked up for it). */
#define XSP_NAME_BUFFER 256

ZVP_BEGIN_DECLS

/* Loaders: set the parser up for XML (write back on, indenting off, XML tags and XHTML
 * output on), read the option text (CharEncoding=, Wrap=, the words numeric, change,
 * errors, quiet and slides; words the parser cannot honour change nothing), parse the
 * source as XML and keep lexer and tree in the context. 0; 259 for a NULL text or a file
 * that does not open; 263 or 14409 when the parse fails (no memory, nesting too deep). On
 * any failure the context holds no tree and the parser is torn down, ready for the next
 * load. length 0 means up to the terminating NUL. */
STATUS LoadAndParseXSPInline(const char *text, DWORD length, const char *options, html_import_context *context);
STATUS LoadAndParseXSP(const char *path, const char *options, html_import_context *context);

/* Walks the loaded tree (unless the option word errors was given or the source is not
 * well-formed XML), frees tree and lexer and tears the parser down. Returns 2 when the
 * parser's error total is not 0, else 1 when its warning total is not 0, else the
 * context's status (0). The loaders do not add to those totals. The first argument is not
 * used. */
STATUS ProcessParsedXSP(void *unused, html_import_context *context);

/* Examines the node, its following siblings and everything below them, in document order.
 * The depth is not used. */
void RecurseOnParsedXSP(html_import_context *context, Node *node, WORD depth);

ZVP_END_DECLS

#endif
