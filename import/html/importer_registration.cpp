// The importer's entries and MIME part rebuilder put into the tables the chunk engine and
// the record store call through.
#include "import/html/importer_registration.h"

#include "import/html/import_entries.h"
#include "import/html/rebuild_mime_part.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/records/body_context.h"

void RegisterHtmlImporter(void) {
    gHtmlImportEntries = {&ImportHTMLFile, &ImportHTMLInline, &ImportHTMLFromBody, &ImportTextFile};
    gRebuildMimeHtmlPart = &RebuildMimeHtmlPart;
}
