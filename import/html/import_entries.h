/* The importer's entries: HTML held as text in a loaded body, HTML text in memory (whole, or
 * loaded now and converted later), an HTML file and a plain text file, each into the chunk
 * operation's record writer. The chunk engine reaches them through gHtmlImportEntries
 * (toolkit/chunk/html_import_entry.h).
 *
 * Each HTML entry builds an import context from its property string (font sizes, heading
 * fonts, image resources, editor settings, base path, option flags), has the HTML loaded and
 * cleaned (html_loaders.h) and processed (html_processing.h), and frees what it built.
 * Statuses: 0 (also after parser warnings); 257 after parse errors or a tree that lost its
 * integrity; 259 with the chunk's error detail 20029 for no input; 263 out of memory; 14409
 * for content the importer does not take (tables nested too deep). */
#ifndef ZV_IMPORT_HTML_IMPORT_ENTRIES_H
#define ZV_IMPORT_HTML_IMPORT_ENTRIES_H

#include "import/html/import_context.h"
#include "zvp/types.h"

struct body_context;
struct chunk_context;
class cachedstuff_info;
class ZADLsiSession;
class TavixRTItem;

/* Phases of the in-memory import. */
#define HTML_INLINE_WHOLE 0   /* load, convert, clean up */
#define HTML_INLINE_LOAD 1    /* load only: the caller keeps the loaded context */
#define HTML_INLINE_CONVERT 2 /* convert and clean up a context phase 1 loaded */

/* The chunk's error detail for no input. */
#define HTML_IMPORT_DETAIL_NO_INPUT 20029

/* Longest line of the text-file import: the session's general text buffer. */
#define HTML_TEXT_FILE_LINE_MAX 65342

ZVP_BEGIN_DECLS

/* The item's body (its text records) as HTML. The body source is kept for the image import. */
STATUS ImportHTMLFromBody(body_context *body, void *bodySource, const char *properties, chunk_context *chunk);

/* HTML text (length 0: up to its NUL). `loaded` is NULL (the entry makes and frees its own
 * context) or a session cache segment whose data is the context, at least
 * sizeof(html_import_context) bytes: phase 0 and 1 zero it, phase 1 leaves it loaded, phase
 * 2 converts it and frees what it holds (the segment's used length becomes 0). The parse
 * takes the option word indent, and CharEncoding='raw' when the property string holds it
 * (text already in the platform's character set, as the MIME extraction leaves it). */
STATUS ImportHTMLInline(const char *text, DWORD length, const char *properties, chunk_context *chunk,
                        void *loaded, WORD phase);

/* An HTML file, parsed with the option words of the property string. */
STATUS ImportHTMLFile(const char *path, const char *properties, chunk_context *chunk);

/* A plain text file: one text record per line of at most lineSize characters (cut to
 * HTML_TEXT_FILE_LINE_MAX), each line cut at its first CR or LF, a paragraph between lines. */
STATUS ImportTextFile(const char *path, WORD lineSize, chunk_context *chunk);

/* Frees what a loaded context holds (tree, lexer, texts, rule stores, a resource database it
 * opened) without freeing the context itself. Safe on a zeroed or already freed context. */
void ReleaseImportContext(html_import_context *context);

/* Releases the session cache segment "CONTEXT8" after freeing what the context it holds
 * still owns (a phase-1 context that phase 2 never converted). */
void ReleaseLoadedImportContext(ZADLsiSession *session);

/* The text of the file-resource design element of that name in the item's database
 * ("$FileData", comments and white space kept), into *text (new[]; the caller deletes it)
 * with its length. 0 when the resource was read; 259 when there is none; 263 without memory. */
STATUS ReadFileResourceText(ZADLsiSession *session, TavixRTItem *item, const char *name, char **text,
                            DWORD *length);

ZVP_END_DECLS

#endif
