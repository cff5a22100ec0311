/* The loaders: HTML from the text records of a loaded rich-text body, from a text in
 * memory or from a file, parsed into an import context (its `lexer` and `document`),
 * checked and cleaned for processing (html_processing.h).
 *
 * A load sets the parser's options from its option text: the words indent, xml, asxml or
 * asxhtml, omit, upper, clean, numeric, change, errors, quiet and slides, and the keys
 * Wrap= and CharEncoding= (the in-memory loader also Charset=, DoclinkText=). A text or a
 * file whose option text names no encoding takes the caller's (the context's properties:
 * CharEncoding=, else Charset=), else lets its bytes decide (input_encoding.h). It parses
 * (as XML with the word xml, then nothing is checked or cleaned), checks the tree's
 * integrity, looks for images from the web (in-memory loader) and tables nested deeper
 * than eight, runs the clean-up passes of its kind, checks the integrity again and fixes
 * the document type. Statuses: 0; 259 no body, no text or a file that does not open; 257
 * the tree lost its integrity ("Panic - HTML tree has lost its integrity" logged); 14409
 * tables nested too deep, or input nested too deep for the parser (logged); 263 no memory
 * (or a fatal parser error). Whatever the status, the input stream is freed (the file
 * closed), and the lexer and any tree stay in the context until processing or the caller
 * frees them (FreeImportDocument). The parser's options and totals are process-wide: one
 * load at a time per process. */
#ifndef ZV_IMPORT_HTML_HTML_LOADERS_H
#define ZV_IMPORT_HTML_HTML_LOADERS_H

#include "import/html/import_context.h"
#include "zvp/types.h"

struct body_context;
struct chunk_context;

/* Statuses of the loaders. */
#define LOAD_STATUS_NO_INPUT 259
#define LOAD_STATUS_INTEGRITY 257
#define LOAD_STATUS_NO_MEMORY 263
#define LOAD_STATUS_NESTED_TOO_DEEP 14409

/* The clean-up passes differ by loader. */
enum html_loader_kind { HTML_LOAD_BODY, HTML_LOAD_INLINE, HTML_LOAD_FILE };

ZVP_BEGIN_DECLS

/* HTML held as text in the body's records, read from the record after the body's current
 * one. With MarkPassthruHTML=Yes in the context's `properties`, the text between the
 * PassthruHTMLStart= and PassthruHTMLEnd= markers is marked as passthru HTML in the body
 * first (263 when either marker is missing or cannot be copied). */
STATUS LoadAndParseHTMLFromBodyContext(body_context *body, void *bodyExtra, const char *options,
                                       html_import_context *context);

/* `length` bytes of HTML text (0: up to its NUL), read as Charset= (or, without it,
 * CharEncoding=) of the option text, else of the caller's properties, says, else as its
 * bytes decide. Sets the context's `doclink_text` (NOTES.INI
 * ZuvoLinksDocLinkText, else DoclinkText=, else "Link"; quotes around it removed, at most
 * 64 characters) and `word2000`. When the HTML has images from the web and the chunk's item
 * is bound to a note, the note's "$DelayedImages" is set to 17, or deleted when the note
 * has a non-empty "$DelayedImagesOK". */
STATUS LoadAndParseHTMLInline(const char *text, DWORD length, const char *options, html_import_context *context,
                              chunk_context *chunk);

/* An HTML file. */
STATUS LoadAndParseHTML(const char *path, const char *options, html_import_context *context);

/* What every loader does with a tree it parsed as HTML: the integrity check; for the
 * in-memory loader the remote-image step for the chunk's note; the nested-table check;
 * the clean-up passes of the loader's kind (and with the clean word the clean option's
 * clean-up); the integrity check again; the document type fix. The same statuses. */
STATUS CheckAndCleanParsedHTML(html_import_context *context, chunk_context *chunk, enum html_loader_kind kind);

ZVP_END_DECLS

#endif
