// The render action: its per-record and per-part work (each part, as it ends, is
// consolidated and handed to the renderer's stream driver), the index of paragraph
// definitions and style names it builds before the walk, and the final pass of a
// continued render.
#include "toolkit/chunk/render_handoff.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/paragraph_consolidation.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rendhand";
ChunkRenderStreamProc gStreamDriver = nullptr;

xml_properties *Block(const chunk_context *context) {
    return context->chunk && context->chunk->priv ? context->chunk->priv->render_options : nullptr;
}

TavixRTItem *Item(const chunk_context *context) { return context->chunk ? context->chunk->item : nullptr; }

STATUS Unavailable(const chunk_context *context) { return ReportUnavailable(context->session, "Rendering"); }

// True while the render action runs with its own hooks: its walk then only reads the body,
// so a scan made before the walk still holds when the first part ends. Hooks installed in
// their place might change the body.
bool OwnHooks(const chunk_context *context) {
    const chunk_action *row = FindChunkAction(context->action);
    return row && row->hooks == &kRenderActions;
}

// The part's replica information comes from the item's database, read only when the
// renderer asks for it (RenderReplicaInfo).
void NameReplicaSource(const chunk_context *context, xml_properties *block) {
    TavixRTItem *item = Item(context);
    block->replica_db = item ? item->db_handle : NULLHANDLE;
    block->replica_info_read = 0;
}

// Notes one record, in item order, in the block's index of paragraph definitions and style
// names, and in the scan for the first part's consolidation when there is one.
void IndexRecord(chunk_context *context, xml_properties *block, record_storage *n) {
    if (ParagraphScan *scan = context->paragraph_scan) scan->Note(n);
    if (n->signature == SIG_CD_PABDEFINITION && block->pabdef_index_count < RENDER_PABDEF_SLOTS - 1) {
        static_cast<record_storage **>(block->pabdef_table)[++block->pabdef_index_count] = n;
    } else if (n->signature == SIG_CD_STYLENAME && block->style_name_count < RENDER_STYLE_NAMES) {
        block->style_names[++block->style_name_count] = n;
    }
}

// Every record of a part is kept: the first as the part's start, each as the current one.
STATUS RenderRecord(chunk_context *context, chunk_record *) {
    xml_properties *block = Block(context);
    if (!block) return CHUNK_STATUS_FAILED;
    if (!context->part_first) context->part_first = context->node;
    block->current_record = context->node;
    return NOERROR;
}

// Where a part ends: consolidate, then render the part.
STATUS RenderPart(chunk_context *context, chunk_record *) {
    xml_properties *block = Block(context);
    if (!block) return CHUNK_STATUS_FAILED;
    if (!gStreamDriver) return Unavailable(context);
    block->end_record = context->part_first ? block->current_record : nullptr;
    block->current_record = context->part_first;
    // The index is whole before the driver reads it. The first part uses the scan made with
    // it; later parts walk the body again, since the stream driver may have changed it.
    CompleteRenderIndex(context);
    const std::unique_ptr<ParagraphScan> scan(std::exchange(context->paragraph_scan, nullptr));
    ConsolidateScannedParagraphs(context, block, OwnHooks(context) ? scan.get() : nullptr);  // the render's status replaces it
    NameReplicaSource(context, block);
    const DWORD mode = block->continued_render ? CHUNK_RENDER_CONTINUED : CHUNK_RENDER_DOCUMENT;
    const STATUS status = gStreamDriver(block, 0, 0, mode);
    context->part_first = nullptr;
    return status;
}

}  // namespace

const chunk_action_hooks kRenderActions = {nullptr, nullptr, RenderRecord, RenderPart};

ChunkRenderStreamProc SetChunkRenderStream(ChunkRenderStreamProc driver) {
    ChunkRenderStreamProc previous = gStreamDriver;
    gStreamDriver = driver;
    return previous;
}

void PrepareRender(chunk_context *context, int extraDefinition) {
    xml_properties *block = Block(context);
    if (!block) return;
    if (extraDefinition) block->continued_render = 1;
    // The last clause's target, for a plain target or a Starts With clause.
    const chunkdef_info *last = context->def_head;
    while (last && last->work_next) last = last->work_next;
    if (last && (last->position == CHUNKDEF_CONTAINS || last->position == CHUNKDEF_STARTS_WITH))
        block->chunk_target_type = last->target_type;
}

STATUS IndexRenderRecords(chunk_context *context) {
    xml_properties *block = Block(context);
    TavixRTItem *item = Item(context);
    if (!block || !item || !item->priv) return NOERROR;
    if (!block->pabdef_table) {
        // Not zero-filled: slots 1 to pabdef_index_count are the ones written and read.
        block->pabdef_table = TavixAllocatePtr(context->session, __LINE__, kFileTag,
                                               int(RENDER_PABDEF_SLOTS * sizeof(record_storage *)), 0);
        if (!block->pabdef_table) return CHUNK_STATUS_NO_MEMORY;
    }
    block->style_names[std::min<WORD>(block->style_name_count, RENDER_STYLE_NAMES)] = nullptr;
    block->style_name_count = std::min<WORD>(block->style_name_count + 1, RENDER_STYLE_NAMES);
    delete std::exchange(context->paragraph_scan, nullptr);
    body_context *body = item->priv->current_body;
    context->index_next = GetNextCDRecord(body, nullptr);
    if (!OwnHooks(context)) {
        // Other hooks may change the body during the walk: the index is made now, and the
        // consolidation walks the body itself.
        context->index_in_walk = 1;
        CompleteRenderIndex(context);
        return NOERROR;
    }
    // The render's own walk only reads the body: it fills the index, and the scan for the
    // first part's consolidation, as it passes the records (IndexWalkedRecord), and the
    // first part's end completes them; no walk of its own is needed.
    context->paragraph_scan = new ParagraphScan;
    context->index_in_walk = 1;
    context->defer_text_template = 1;
    return NOERROR;
}

void IndexWalkedRecord(chunk_context *context, record_storage *node) {
    if (node != context->index_next) {
        // Not the record that follows the last one indexed: index the rest in one go.
        CompleteRenderIndex(context);
        return;
    }
    IndexRecord(context, Block(context), node);
    context->index_next = node->next;
}

void CompleteRenderIndex(chunk_context *context) {
    if (!context->index_in_walk) return;
    context->index_in_walk = 0;
    xml_properties *block = Block(context);
    for (record_storage *n = context->index_next; n; n = n->next) IndexRecord(context, block, n);
    context->index_next = nullptr;
}

STATUS FinishRender(chunk_context *context, STATUS status) {
    // When no part ended, the index is completed for the final pass; a scan no part used
    // is not used after the walk.
    CompleteRenderIndex(context);
    delete std::exchange(context->paragraph_scan, nullptr);
    xml_properties *block = Block(context);
    if (!block || !block->continued_render) return status;
    status = ConsolidateParagraphForXML(context, block);
    if (!gStreamDriver) return Unavailable(context);
    if (NLS_load_charset(block->charset_id, &block->output_charset) != NLS_SUCCESS || !block->output_charset)
        return status;
    NameReplicaSource(context, block);
    status = gStreamDriver(block, 0, 0, CHUNK_RENDER_FINAL);
    NLS_unload_charset(block->output_charset);
    return status;
}
