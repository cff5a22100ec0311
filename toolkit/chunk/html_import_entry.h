/* The HTML importer's entry points as the chunk engine's insertion actions reach them.
 * The table holds the importer's entries, which the importer registers when the program
 * starts (import/html/importer_registration.h); a test may put its own in and must put the
 * table back. An entry left NULL answers with the status of a
 * service that is not available, and the action reports it. */
#ifndef ZV_TOOLKIT_CHUNK_HTML_IMPORT_ENTRY_H
#define ZV_TOOLKIT_CHUNK_HTML_IMPORT_ENTRY_H

#include "toolkit/chunk/chunk_context.h"
#include "zvp/types.h"

struct body_context;

/* Phases of an inline import. */
#define HTML_IMPORT_WHOLE 0      /* load, convert and clean up */
#define HTML_IMPORT_LOAD 1       /* load only: the caller keeps the loaded context */
#define HTML_IMPORT_CONVERT 2    /* convert and clean up a context loaded before */

/* Statuses of the importer that callers tell apart. */
#define HTML_IMPORT_UNSUPPORTED 14409

struct html_import_entries {
    /* An HTML file, with an option property string. */
    STATUS (*from_file)(const char *path, const char *options, chunk_context *context);
    /* HTML text (length 0: up to its NUL), or the import context loaded before (phase 2).
     * `loaded`: NULL, or the session cache segment ("CONTEXT8") whose data is the context. */
    STATUS (*from_inline)(const char *html, DWORD length, const char *options, chunk_context *context,
                          void *loaded, WORD phase);
    /* The item's loaded body read as HTML text; the source body (NULL: none) is kept for
     * the image import. */
    STATUS (*from_body)(body_context *body, void *source, const char *options, chunk_context *context);
    /* A plain text file, one text record per line of at most lineLength characters. */
    STATUS (*from_text_file)(const char *path, WORD lineLength, chunk_context *context);
};
extern html_import_entries gHtmlImportEntries;

ZVP_BEGIN_DECLS

/* Each entry through the table; 257 with a log line while the entry is not filled. */
STATUS GenerateCDRecordsFromHTMLFile(const char *path, const char *options, chunk_context *context);
STATUS GenerateCDRecordsFromHTMLInline(const char *html, DWORD length, const char *options, chunk_context *context,
                                       void *loaded, WORD phase);
STATUS GenerateCDRecordsFromHTMLBodyContext(body_context *body, void *source, const char *options,
                                            chunk_context *context);
STATUS GenerateCDRecordsFromTextFile(const char *path, WORD lineLength, chunk_context *context);

ZVP_END_DECLS

#endif
