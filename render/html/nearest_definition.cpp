// The paragraph definition in force at a paragraph reference: the nearest definition of
// its id before it. The walk back stops where the last walk for the same id started: no
// definition of the id lies between the two references, so the answer found then holds.
// The render changes neither the record list nor, within one stream pass, the id mapping.
#include "render/html/nearest_definition.h"

#include <cstddef>
#include <new>

#include "render/html/style_block.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

const record_storage *NearestDefinition(xml_properties *ctx, const record_storage *reference, WORD id,
                                        DefinitionId compare) {
    if (!reference) return nullptr;
    // Without a render, or without room for the answers, the walk goes back as far as it must.
    if (ctx && !ctx->definitions_found) ctx->definitions_found = new (std::nothrow) found_definitions;
    found_definition *known = nullptr;
    if (ctx && ctx->definitions_found) {
        known = &(*ctx->definitions_found)[DWORD(compare == DefinitionId::kMapped) << 16 | id];
        if (known->reference == reference) return known->definition;
    }
    const record_storage *definition = nullptr;
    for (const record_storage *r = reference->prev; r; r = r->prev) {
        if (known && r == known->reference) {
            definition = known->definition;
            break;
        }
        if (r->signature != SIG_CD_PABDEFINITION) continue;
        const WORD own = NodeWord(r, offsetof(CDPABDEFINITION, PABID));
        if ((compare == DefinitionId::kMapped ? ConvertPABIDToMapping(ctx, own) : own) == id) {
            definition = r;
            break;
        }
    }
    if (known) *known = {reference, definition};
    return definition;
}

void ForgetNearestDefinitions(xml_properties *ctx) {
    if (ctx && ctx->definitions_found) ctx->definitions_found->clear();
}
