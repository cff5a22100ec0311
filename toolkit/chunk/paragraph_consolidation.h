/* Paragraph consolidation: groups the paragraph definitions an item references into
 * definitions that render alike, so that a renderer writes one style per group. */
#ifndef ZV_TOOLKIT_CHUNK_PARAGRAPH_CONSOLIDATION_H
#define ZV_TOOLKIT_CHUNK_PARAGRAPH_CONSOLIDATION_H

#include <vector>

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/render_options.h"

/* Most definitions collected and hide-when formula ids noted in one run. */
#define CONSOLIDATE_MAX_DEFINITIONS 2048
#define CONSOLIDATE_MAX_HIDE_IDS 511

/* What consolidation needs to know of a body, learnt in one walk over its records in item
 * order: the ids with a hide-when formula, the position of the last reference to each
 * paragraph id, and the first definition of each id. Reads the data of those three record
 * types only. A scan describes the body as it was walked: once the body changes it is
 * stale and must not be used. */
class ParagraphScan {
public:
    /* Notes the next record of the walk. */
    void Note(record_storage *node) {
        switch (node->signature) {
        case SIG_CD_PABHIDE: NoteHide(node); break;
        case SIG_CD_PABREFERENCE: NoteReference(node); break;
        case SIG_CD_PABDEFINITION: NoteDefinition(node); break;
        default: break;
        }
        ++position_;
    }
    /* Walks the whole body. */
    void Walk(body_context *body);
    /* The hide-when ids in item order, at most CONSOLIDATE_MAX_HIDE_IDS. */
    const std::vector<WORD> &HideIds() const { return hide_ids_; }
    /* Fills `list` with the definitions that a later reference uses, the first of each id
     * only, in item order, at most `capacity` of them; returns their number. */
    DWORD Referenced(record_storage **list, DWORD capacity) const;

private:
    struct Definition {
        record_storage *node;
        DWORD position;
        WORD id;
    };
    void NoteHide(const record_storage *node);
    void NoteReference(const record_storage *node);
    void NoteDefinition(record_storage *node);

    DWORD position_ = 0;
    std::vector<WORD> hide_ids_;
    /* Last reference position per id, plus one (0: none). Ids index flat tables as long as
     * the highest id seen. */
    std::vector<DWORD> last_reference_;
    std::vector<bool> defined_;
    std::vector<Definition> first_definitions_;
};

/* As ConsolidateParagraphForXML, from a scan of the chunk's item made since its body last
 * changed (NULL: the body is walked here). */
STATUS ConsolidateScannedParagraphs(chunk_context *context, xml_properties *block, const ParagraphScan *scan);

ZVP_BEGIN_DECLS

/* Collects the referenced definitions of the chunk's item into block->pabdef_nodes (in
 * item order) and maps each definition's id to its group's first (block->pabid_old to
 * block->pabid_new, pabid_count pairs ascending by old id) and indexes the definitions by
 * mapped id (block->pabdef_by_id). The records are not changed. 0, or 263 when
 * memory runs out (the list and map are then empty). */
STATUS ConsolidateParagraphForXML(chunk_context *context, xml_properties *block);
/* The id `id` maps to through `pairs` pairs from[i] -> to[i] ordered by from (as
 * consolidation leaves block->pabid_old and pabid_new); an id not among them maps to
 * itself, as it does when from or to is NULL. */
WORD MappedParagraphId(const WORD *from, const WORD *to, WORD pairs, WORD id);
/* Groups the item's definitions with the space-saving test and points every reference,
 * hide-when, formula-reference and style-name record at its group's first definition;
 * the definitions themselves stay. 0, or 263. */
STATUS ConsolidateParagraphForSpace(chunk_context *context);
/* Posts "Inside ActOnIterText"; 0. */
STATUS ActOnIterText();

ZVP_END_DECLS

#endif
