// The HTML importer's entry points: calls through the table the importer fills, and the
// answer of an entry that is not filled.
#include "toolkit/chunk/html_import_entry.h"

#include "toolkit/chunk/chunk_actions.h"

html_import_entries gHtmlImportEntries = {nullptr, nullptr, nullptr, nullptr};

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

STATUS GenerateCDRecordsFromHTMLBodyContext(body_context *body, const char *options, chunk_context *context) {
    if (!gHtmlImportEntries.from_body) return Unavailable(context, "Importing a body as HTML");
    return gHtmlImportEntries.from_body(body, options, context);
}

STATUS GenerateCDRecordsFromTextFile(const char *path, WORD lineLength, chunk_context *context) {
    if (!gHtmlImportEntries.from_text_file) return Unavailable(context, "Importing a text file");
    return gHtmlImportEntries.from_text_file(path, lineLength, context);
}
