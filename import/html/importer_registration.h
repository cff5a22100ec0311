/* The importer's services that lower floors call through tables of their own: the chunk
 * engine's import entries (gHtmlImportEntries) and the record store's MIME part rebuilder
 * (gRebuildMimeHtmlPart). The toolkit registers them when the program starts. */
#ifndef ZV_IMPORT_HTML_IMPORTER_REGISTRATION_H
#define ZV_IMPORT_HTML_IMPORTER_REGISTRATION_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Fills both tables with the importer's functions. */
void RegisterHtmlImporter(void);

ZVP_END_DECLS

#endif
