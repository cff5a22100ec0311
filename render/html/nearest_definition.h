/* The paragraph definition in force at a paragraph reference, found as a walk back from the
 * reference finds it, for the renderers that ask it at every table cell or rule. Internal
 * to render/html. */
#ifndef ZV_RENDER_HTML_NEAREST_DEFINITION_H
#define ZV_RENDER_HTML_NEAREST_DEFINITION_H

#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

/* How a definition's PABID is compared with the id asked for: after ConvertPABIDToMapping,
 * or as it stands in the record. */
enum class DefinitionId { kMapped, kStored };

/* The nearest CDPABDEFINITION before `reference` whose id (compared as `compare` says)
 * equals `id`; NULL when none. Each answer is remembered by id, so that the next question
 * for the same id walks back only as far as this reference: a table's cells or a page's
 * rules that ask in turn pass each record once. */
const record_storage *NearestDefinition(xml_properties *ctx, const record_storage *reference, WORD id,
                                        DefinitionId compare);
/* Forgets every remembered answer: the start of a stream pass, whose consolidation may map
 * the ids anew. */
void ForgetNearestDefinitions(xml_properties *ctx);

#endif
