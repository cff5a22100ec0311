// The HTML importer's entry points: calls through the table, which holds the importer's
// entries, and the answer of an entry a test left empty.
#include "toolkit/chunk/html_import_entry.h"

#include "toolkit/chunk/chunk_actions.h"

// The importer puts its entries in when the program starts (RegisterHtmlImporter).
html_import_entries gHtmlImportEntries = {};

namespace {
STATUS Unavailable(const chunk_context *context, const char *what) {
    return ReportUnavailable(context ? context->session : nullptr, what);
}
}  // namespace

STATUS GenerateCDRecordsFromHTMLFile(const char *path, const char *options, chunk_context *context) {
    if (!gHtmlImportEntries.from_file) return Unavailable(context, "Importing an HTML file");
    return gHtmlImportEntries.from_file(path, options, context);
}

STATUS GenerateCDRecordsFromHTMLInline(const char *html, DWORD length, const char *options, chunk_context *context,
                                       void *loaded, WORD phase) {
    if (!gHtmlImportEntries.from_inline) return Unavailable(context, "Importing HTML text");
    return gHtmlImportEntries.from_inline(html, length, options, context, loaded, phase);
}

STATUS GenerateCDRecordsFromHTMLBodyContext(body_context *body, void *source, const char *options,
                                            chunk_context *context) {
    if (!gHtmlImportEntries.from_body) return Unavailable(context, "Importing a body as HTML");
    return gHtmlImportEntries.from_body(body, source, options, context);
}

STATUS GenerateCDRecordsFromTextFile(const char *path, WORD lineLength, chunk_context *context) {
    if (!gHtmlImportEntries.from_text_file) return Unavailable(context, "Importing a text file");
    return gHtmlImportEntries.from_text_file(path, lineLength, context);
}
