/* Paragraph consolidation: groups the paragraph definitions an item references into
 * definitions that render alike, so that a renderer writes one style per group. */
#ifndef ZV_TOOLKIT_CHUNK_PARAGRAPH_CONSOLIDATION_H
#define ZV_TOOLKIT_CHUNK_PARAGRAPH_CONSOLIDATION_H

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/session/render_options.h"

/* Most definitions collected and hide-when formula ids noted in one run. */
#define CONSOLIDATE_MAX_DEFINITIONS 2048
#define CONSOLIDATE_MAX_HIDE_IDS 511

ZVP_BEGIN_DECLS

/* Collects the referenced definitions of the chunk's item into block->pabdef_nodes (in
 * item order) and maps each definition's id to its group's first (block->pabid_old to
 * block->pabid_new, pabid_count pairs). The records are not changed. 0, or 263 when
 * memory runs out (the list and map are then empty). */
STATUS ConsolidateParagraphForXML(chunk_context *context, xml_properties *block);
/* Groups the item's definitions with the space-saving test and points every reference,
 * hide-when, formula-reference and style-name record at its group's first definition;
 * the definitions themselves stay. 0, or 263. */
STATUS ConsolidateParagraphForSpace(chunk_context *context);
/* Posts "Inside ActOnIterText"; 0. */
STATUS ActOnIterText();

ZVP_END_DECLS

#endif
